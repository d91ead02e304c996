#include "star_figures.h"

namespace orvantelle {

StarFigures measureStars(std::span<const uint16_t>, int32_t, int32_t, int32_t) { return {}; }
}   // namespace orvantelle
