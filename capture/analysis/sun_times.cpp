#include "sun_times.h"

namespace orvantelle {

double sunAltitude(std::chrono::sys_seconds, double, double) { return 0; }

SunDescent nextSunDescent(std::chrono::sys_seconds, double, double, double) { return {}; }
}   // namespace orvantelle
