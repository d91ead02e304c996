#pragma once
// --start-at: the moment the first exposure waits for, a local time of day or the sun's descent
// below an altitude, and the countdown shown meanwhile.
#include <string>

#include "capture/plan/capture_options.h"
#include "capture/plan/name_pattern.h"

namespace orvantelle {

// Seconds from `now` to the next moment the local clock shows the start's time: later today, or
// tomorrow when that time is past (0 when it is now). The clock's own day, whatever a change of
// daylight saving time does to it overnight.
double secondsUntilClock(const LocalTime& now, const StartAt& start);

// "HH:MM:SS" of the start's clock time.
std::string clockText(const StartAt& start);

// The countdown's line: "waiting for 21:30:00: 1 h 02 min left".
std::string countdownLine(const std::string& what, double secondsLeft);
}   // namespace orvantelle
