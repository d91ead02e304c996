#pragma once
// The capture host's clock: the time source it registers with the plug-in, and the same clock
// for its own marks. Both give UTC, as FITS dates are.
#include "capture/plan/frame_names.h"
#include "interface/time_source.h"

namespace orvantelle {

extern const TimeSourceRoutine kUtcTimeSource;

CalendarTime utcNow();

// The computer's local time, for the names' {date} and {time}.
LocalTime localNow();
}   // namespace orvantelle
