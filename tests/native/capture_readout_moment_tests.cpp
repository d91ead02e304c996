// When the capture host calls PluginReadCCD: a poll of the plug-in's just after the exposure's
// expected end plus the margin.
#include <gtest/gtest.h>

#include <chrono>

#include "capture/run/readout_moment.h"

namespace orvantelle {

using namespace std::chrono_literals;
using std::chrono::microseconds;

TEST(ReadoutMoment, PutsAPollJustAfterTheEndPlusTheMargin)
{
    constexpr microseconds kPeriod = 100ms;
    constexpr microseconds kMargin = 5ms;
    constexpr int64_t kAny = 1'000'000'000;   // as many periods ahead as fit
    struct Case {
        const char* name;
        microseconds exposure;
        microseconds sinceStart;   // when asked: the writer's work on the frame before is done
        int64_t mostPeriodsAhead;
        microseconds pollPeriod;
        microseconds margin;
        microseconds want;
    };
    const Case cases[] = {
        // The host as it runs: no period ahead, the call's own poll is the one placed.
        {"1 ms, the writer idle", 1ms, 200us, 0, kPeriod, kMargin, 5800us},
        {"1 ms, the writer done long after the end", 1ms, 120ms, 0, kPeriod, kMargin, 0us},
        {"1 s, the writer idle", 1s, 0us, 0, kPeriod, kMargin, 1005ms},
        {"1 s, the writer done 590 ms in", 1s, 590ms, 0, kPeriod, kMargin, 415ms},
        {"1 s, the writer done inside the margin", 1s, 1003ms, 0, kPeriod, kMargin, 2ms},
        {"1 s, the writer done at the end plus the margin", 1s, 1005ms, 0, kPeriod, kMargin, 0us},
        {"1 s, the writer done half a second late", 1s, 1500ms, 0, kPeriod, kMargin, 0us},
        {"1 s, no margin, asked at the end", 1s, 1s, 0, kPeriod, 0us, 0us},
        {"1 s, no margin, asked just before it", 1s, 999'999us, 0, kPeriod, 0us, 1us},
        {"1 h, the writer done after 150 ms", 3600s, 150ms, 0, kPeriod, kMargin, 3'599'855ms},
        {"1 h, asked 1 us before the end plus the margin", 3600s, 3'600'004'999us, 0, kPeriod, kMargin, 1us},
        {"1 h, the writer done after the end", 3600s, 3601s, 0, kPeriod, kMargin, 0us},
        // Periods ahead: the call comes a whole number of periods before the end plus the margin.
        {"1 s, 590 ms in, periods ahead", 1s, 590ms, kAny, kPeriod, kMargin, 15ms},
        {"1 s, the writer idle, periods ahead", 1s, 0us, kAny, kPeriod, kMargin, 5ms},
        {"1 s, exactly 8 periods left", 1s, 205ms, kAny, kPeriod, kMargin, 0us},
        {"1 s, less than a period left", 1s, 950ms, kAny, kPeriod, kMargin, 55ms},
        {"1 h, at most 3 periods ahead", 3600s, 150ms, 3, kPeriod, kMargin, 3'599'555ms},
        {"1 h, at most 3 periods ahead, 250 ms left", 3600s, 3'599'755ms, 3, kPeriod, kMargin, 50ms},
        {"1 ms, periods ahead, nothing left", 1ms, 10ms, kAny, kPeriod, kMargin, 0us},
        {"a period of 250 ms", 1s, 0us, kAny, 250ms, kMargin, 5ms},
        // Nonsense settings give the plain wait for the end, never a negative one.
        {"no poll period", 1s, 590ms, kAny, 0us, kMargin, 415ms},
        {"a negative count of periods", 1s, 590ms, -3, kPeriod, kMargin, 415ms},
    };
    for (const Case& c : cases) {
        const ReadoutTiming timing{c.exposure, c.pollPeriod, c.margin, c.mostPeriodsAhead};
        EXPECT_EQ(readoutCallDelay(timing, c.sinceStart).count(), c.want.count()) << c.name;
    }
}
}   // namespace orvantelle
