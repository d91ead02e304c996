// --start-at: its values, and the wait for a local time of day.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/plan/capture_options.h"
#include "capture/run/start_time.h"

namespace orvantelle {

// Checks the --start-at option from its text to the wait it causes. The first test sends values
// through parseCaptureOptions and reads either the optional startAt, holding a clock time or a sun
// altitude, or the error text left when options is empty. The second gives hand-built LocalTime
// and StartAt values to secondsUntilClock and countdownLine, so the current time is an input and
// the results do not depend on the machine's clock.
TEST(StartAt, TakesAClockTimeOrTheSunsAltitude)
{
    struct Case {
        const char* value;
        std::optional<std::string> clock;   // as clockText gives it; none for the sun or a refusal
        std::optional<double> sun;
    };
    const Case cases[] = {
        {"21:30", "21:30:00", std::nullopt},    {"00:00:05", "00:00:05", std::nullopt},
        {"23:59:59", "23:59:59", std::nullopt}, {"sun=-12", std::nullopt, -12.0},
        {"sun=-0.833", std::nullopt, -0.833},   {"sun=0", std::nullopt, 0.0},
    };
    for (const Case& c : cases) {
        // Both site coordinates are given for every row because a sun altitude is refused without
        // them; a clock time must parse with them too.
        const ParsedOptions p = parseCaptureOptions({"--start-at", c.value, "--site-lat", "48", "--site-long", "2"});
        ASSERT_TRUE(p.options) << c.value << ": " << p.error;
        ASSERT_TRUE(p.options->startAt) << c.value;
        EXPECT_EQ(p.options->startAt->sun, c.sun.has_value()) << c.value;
        if (c.clock) {
            EXPECT_EQ(clockText(*p.options->startAt), *c.clock) << c.value;
        }
        if (c.sun) {
            EXPECT_EQ(p.options->startAt->sunAltitude, *c.sun) << c.value;
        }
    }
    for (const char* bad :
         {"24:00", "21:60", "21:30:60", "9:30", "21", "21:30:00:00", "21:3", "sun=", "sun=-91", "sun=x", "dusk", ""}) {
        const ParsedOptions p = parseCaptureOptions({"--start-at", bad});
        EXPECT_FALSE(p.options) << bad;
        EXPECT_NE(p.error.find("HH:MM, HH:MM:SS or sun=DEGREES from -90 to 90"), std::string::npos)
            << bad << ": " << p.error;
    }
    // A latitude alone counts as no site.
    const ParsedOptions noSite = parseCaptureOptions({"--start-at", "sun=-12", "--site-lat", "48"});
    EXPECT_FALSE(noSite.options);
    EXPECT_EQ(noSite.error, "--start-at sun=... needs the site: --site-lat and --site-long");
}

TEST(StartAt, WaitsForTheNextSuchMomentOfTheLocalClock)
{
    struct Case {
        LocalTime now;
        StartAt start;
        double want;
    };
    // The braces of StartAt hold the sun flag, hour, minute, second and altitude. From 22:00 back
    // to 21:30 is 1800 s, so the wait is 86400 - 1800 = 84600.
    const Case cases[] = {
        {{2024, 3, 5, 20, 0, 0}, {false, 21, 30, 0, 0}, 5400},    // later today
        {{2024, 3, 5, 22, 0, 0}, {false, 21, 30, 0, 0}, 84600},   // past: tomorrow's
        {{2024, 3, 5, 21, 30, 0}, {false, 21, 30, 0, 0}, 0},      // now
        {{2024, 3, 5, 23, 59, 58}, {false, 0, 0, 5, 0}, 7},       // across midnight
        {{2024, 12, 31, 21, 29, 59}, {false, 21, 30, 0, 0}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(secondsUntilClock(c.now, c.start), c.want)
            << clockText(c.start) << " from " << c.now.hour << ":" << c.now.minute << ":" << c.now.second;
    // 3725 s is 1 h 2 min 5 s, and the seconds are dropped once hours show; a negative rest is
    // shown as zero.
    EXPECT_EQ(countdownLine("21:30:00", 3725), "waiting for 21:30:00: 1 h 02 min left");
    EXPECT_EQ(countdownLine("21:30:00", -2), "waiting for 21:30:00: 0 s left");
}
}   // namespace orvantelle
