/*
 * Turns a start time of day into seconds of waiting and into the texts shown meanwhile, from
 * values the caller passes in.
 */
#include "capture/run/start_time.h"

#include <cstdio>

#include "capture/run/run_schedule.h"

namespace orvantelle {

double secondsUntilClock(const LocalTime& now, const StartAt& start)
{
    const int target = start.hour * 3600 + start.minute * 60 + start.second;
    const int current = now.hour * 3600 + now.minute * 60 + now.second;
    const int until = target - current;
    // At 23:00:00 a start at 01:30:00 gives 5400 - 82800 = -77400; adding a day makes 9000 s.
    return until >= 0 ? until : until + 86400;
}

std::string clockText(const StartAt& start)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", start.hour % 100, start.minute % 100, start.second % 100);
    return text;
}

std::string countdownLine(const std::string& what, double secondsLeft)
{
    return "waiting for " + what + ": " + durationText(secondsLeft > 0 ? secondsLeft : 0) + " left";
}
}   // namespace orvantelle
