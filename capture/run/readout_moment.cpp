#include "capture/run/readout_moment.h"

#include <algorithm>

namespace orvantelle {

std::chrono::microseconds readoutCallDelay(const ReadoutTiming& timing, std::chrono::microseconds sinceStart)
{
    using std::chrono::microseconds;
    // The poll to place: the first one after the end plus the margin.
    const microseconds room = timing.exposure + timing.margin - sinceStart;
    if (room <= microseconds{0})
        return microseconds{0};
    if (timing.pollPeriod <= microseconds{0})
        return room;
    const int64_t periods = std::min(room / timing.pollPeriod, std::max<int64_t>(timing.mostPeriodsAhead, 0));
    return room - periods * timing.pollPeriod;
}
}   // namespace orvantelle
