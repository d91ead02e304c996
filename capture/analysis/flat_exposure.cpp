#include "flat_exposure.h"

namespace orvantelle {

FlatSearchResult findFlatExposure(const FlatExposureLimits&, double, double, const FlatMeasure&) { return {}; }
}   // namespace orvantelle
