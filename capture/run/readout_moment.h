#pragma once
// When the capture host calls PluginReadCCD. The plug-in polls the camera's state as soon as it
// is called, then again after each of its waits of a poll period, and notices the end of the
// exposure at the first poll that comes after it. Called at an arbitrary moment, that poll
// comes anywhere up to a whole period after the end; called at the right one, a poll falls
// just after it.
#include <chrono>
#include <cstdint>

namespace orvantelle {

struct ReadoutTiming {
    std::chrono::microseconds exposure{0};     // as the host asked for it
    std::chrono::microseconds pollPeriod{0};   // the plug-in's wait after each poll
    // After the expected end: a camera may end a little late, and a poll that just misses
    // the end costs a whole period.
    std::chrono::microseconds margin{0};
    // Each of the plug-in's periods runs a little over (the exchange, the wake-up), and those
    // overruns add up: a poll aimed many periods ahead lands late by their sum. So the call is
    // made at most this many periods before the end; the host waits out the rest itself.
    int64_t mostPeriodsAhead = 0;
};

// How long to wait before calling, given the time since the exposure started (the writer's
// work on the frame before, which the call waits for, included): zero to call at once. The
// call then comes a whole number of poll periods, at most `mostPeriodsAhead`, before the end
// plus the margin, or at once when that moment has passed (the first poll is immediate).
std::chrono::microseconds readoutCallDelay(const ReadoutTiming& timing, std::chrono::microseconds sinceStart);
}   // namespace orvantelle
