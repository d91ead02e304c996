#pragma once
#include <cstdint>
#include <string_view>

#include "driver_link/date_time.h"
#include "state/plugin_state.h"

namespace orvantelle {

// The PC's local date and time, for an exposure started while no time source is registered.
using LocalClock = DateTimeWords (*)();

// "InitExposure", the begin time from the host's time source (or localClock when none is
// registered) and the end instant. False, sending nothing, before any PluginOpen succeeded or
// while the entry or the blocks are missing.
bool startPose(PluginState& s, LocalClock localClock);
bool startPose(PluginState& s);   // with the PC's clock (exposure_win.cpp)

// "AbortExposure", and the duration the driver reports in "TimeDone". False when refused, and
// (sending nothing) when startPose would send nothing.
bool stopPose(PluginState& s);

// The exposure time in whole milliseconds as "InitExposure" carries it.
int64_t exposureMilliseconds(double seconds);

// The decimal separator of the "TimeDone" trace line; "." until set and when set empty.
void setDecimalSeparator(std::string_view separator);
// Reads the user's regional separator into setDecimalSeparator (exposure_win.cpp); run once at load.
void readRegionalDecimalSeparator();

// The four getters write each word whose address is not null.
void getDateBegin(const PluginState& s, uint16_t* year, uint16_t* month, uint16_t* day);
void getTimeBegin(const PluginState& s, uint16_t* hour, uint16_t* minute, uint16_t* second, uint16_t* millisecond);
void getDateEnd(const PluginState& s, uint16_t* year, uint16_t* month, uint16_t* day);
void getTimeEnd(const PluginState& s, uint16_t* hour, uint16_t* minute, uint16_t* second, uint16_t* millisecond);
}   // namespace orvantelle
