/*
 * Each setter tests its arguments before storing anything, so a false return leaves the earlier
 * values in force.
 */
#pragma once
// The exports of the host interface that only read, test or record state values.
#include <cstdint>

#include "state/plugin_state.h"

namespace orvantelle {

inline constexpr int32_t kSaturationLevel = 32767;
inline constexpr int32_t kNbPlans = 1;
inline constexpr int32_t kTypeData = 2;
inline constexpr double kFixedTemperature = -40.0;
inline constexpr double kDelayToSwitchOffAmpli = 1.0;
inline constexpr double kDelayToSwitchOnAmpli = 4.0;
inline constexpr double kLongestPoseSeconds = 50331.645;
inline constexpr char kNamePrefix[] = "Orvantelle ";

bool setWindow(PluginState& s, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
bool setBinning(PluginState& s, int32_t b);
// Tests the low byte alone: 0x102 passes as 2, 0x100 fails as 0.
bool isValidBinning(uint32_t slot);
bool setPose(PluginState& s, double seconds);
bool setDelay(double& field, double d);
double pixelSizeMicrons(int32_t driverValue);
// The result points into s.nameText and dies with the next successful call; when memory runs out
// it is the bare prefix.
const char* composeName(PluginState& s);
}   // namespace orvantelle
