// The sun's altitude and the next moment it goes below an altitude, against published times and
// against a plain scan of the altitude.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>

#include "capture/analysis/sun_times.h"
#include "tests/common/test_seeds.h"

namespace orvantelle {

namespace {

using std::chrono::sys_seconds;

sys_seconds utc(int year, unsigned month, unsigned day, int hour, int minute, int second = 0)
{
    using namespace std::chrono;
    return sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} + hours{hour}
    + minutes{minute} + seconds{second};
}

std::string text(sys_seconds t)
{
    const auto days = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day date{days};
    const std::chrono::hh_mm_ss time{t - days};
    char s[40];
    std::snprintf(s, sizeof s, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    return s;
}

}   // namespace

// The moments come from an independent implementation, astropy 5.2.1 (its own solar ephemeris and
// Earth rotation, without refraction, the sun's centre at the altitude given), stepped to the
// second. Rows checked against times published for those days (local times): Greenwich sunset
// 21:21 BST on 21 June and 15:53 GMT on 21 December, New York 20:31 EDT on 21 June, Sydney
// 20:05 AEDT on 21 December, Reykjavik 00:04 on the night of 21 to 22 June.
TEST(SunTimes, TheNextDescentMatchesPublishedTimes)
{
    struct Case {
        const char* site;
        double latitude, longitude;
        sys_seconds after;
        double altitude;
        std::optional<sys_seconds> want;
    };
    const Case cases[] = {
        {"Greenwich, summer sunset", 51.4779, -0.0015, utc(2022, 6, 21, 12, 0), -0.833, utc(2022, 6, 21, 20, 20, 53)},
        {"Greenwich, summer nautical", 51.4779, -0.0015, utc(2022, 6, 21, 12, 0), -12, utc(2022, 6, 21, 22, 23, 2)},
        // Just after sunset: the sun has to rise first, so the next evening's.
        {"Greenwich, after sunset", 51.4779, -0.0015, utc(2022, 6, 21, 20, 30), -0.833, utc(2022, 6, 22, 20, 21, 4)},
        {"Greenwich, winter sunset", 51.4779, -0.0015, utc(2022, 12, 21, 12, 0), -0.833, utc(2022, 12, 21, 15, 53, 0)},
        {"Greenwich, winter astronomical", 51.4779, -0.0015, utc(2022, 12, 21, 12, 0), -18,
         utc(2022, 12, 21, 17, 57, 17)},
        {"New York, sunset on the next UTC day", 40.7128, -74.0060, utc(2022, 6, 21, 16, 0), -0.833,
         utc(2022, 6, 22, 0, 30, 45)},
        {"Sydney, summer sunset", -33.8688, 151.2093, utc(2022, 12, 21, 2, 0), -0.833, utc(2022, 12, 21, 9, 5, 22)},
        {"Sydney, winter civil", -33.8688, 151.2093, utc(2022, 6, 20, 23, 0), -6, utc(2022, 6, 21, 7, 21, 33)},
        {"Quito, equinox sunset", -0.1807, -78.4678, utc(2022, 3, 20, 17, 0), -0.833, utc(2022, 3, 20, 23, 24, 31)},
        {"Paris, equinox sunset", 48.8566, 2.3522, utc(2021, 3, 20, 12, 0), -0.833, utc(2021, 3, 20, 18, 3, 37)},
        {"Cape Town, summer nautical", -33.9249, 18.4241, utc(2022, 12, 21, 10, 0), -12, utc(2022, 12, 21, 19, 2, 0)},
        {"Auckland, winter sunset", -36.8485, 174.7633, utc(2022, 6, 21, 0, 0), -0.833, utc(2022, 6, 21, 5, 11, 39)},
        {"Honolulu, winter astronomical", 21.3069, -157.8583, utc(2022, 12, 21, 22, 0), -18,
         utc(2022, 12, 22, 5, 14, 12)},
        {"Reykjavik, sunset after midnight", 64.1466, -21.9426, utc(2022, 6, 21, 12, 0), -0.833,
         utc(2022, 6, 22, 0, 3, 58)},
        {"Tromso, civil in the polar night", 69.6492, 18.9553, utc(2022, 12, 21, 6, 0), -6,
         utc(2022, 12, 21, 12, 53, 7)},
        {"Ushuaia, civil in summer", -54.8019, -68.3030, utc(2022, 12, 21, 18, 0), -6, utc(2022, 12, 22, 2, 8, 47)},
        // The noon sun peaks at -11.66 degrees: above -12 for about two hours only.
        {"Longyearbyen, nautical at noon", 78.2232, 15.6267, utc(2022, 12, 21, 0, 0), -12,
         utc(2022, 12, 21, 11, 52, 30)},
        // No descent: the sun never goes that low, or it never rises above the altitude.
        {"Greenwich, no astronomical night in June", 51.4779, -0.0015, utc(2022, 6, 21, 12, 0), -18, std::nullopt},
        {"Reykjavik, no civil night", 64.1466, -21.9426, utc(2022, 6, 21, 12, 0), -6, std::nullopt},
        {"Tromso, midnight sun", 69.6492, 18.9553, utc(2022, 6, 21, 12, 0), -0.833, std::nullopt},
        {"Tromso, polar night", 69.6492, 18.9553, utc(2022, 12, 21, 6, 0), -0.833, std::nullopt},
        {"Ushuaia, no nautical night in December", -54.8019, -68.3030, utc(2022, 12, 21, 18, 0), -12, std::nullopt},
        {"Longyearbyen, below civil all day", 78.2232, 15.6267, utc(2022, 12, 21, 0, 0), -6, std::nullopt},
    };
    for (const Case& c : cases) {
        const SunDescent got = nextSunDescent(c.after, c.latitude, c.longitude, c.altitude);
        ASSERT_EQ(got.when.has_value(), c.want.has_value())
            << c.site << ": " << (got.when ? text(*got.when) : got.reason);
        if (c.want) {
            EXPECT_LE(std::chrono::abs(*got.when - *c.want), std::chrono::seconds(60))
                << c.site << ": " << text(*got.when) << ", expected " << text(*c.want);
            EXPECT_TRUE(got.reason.empty()) << c.site;
        } else {
            EXPECT_FALSE(got.reason.empty()) << c.site;
        }
    }
}

TEST(SunTimes, ANightWithoutDescentSaysWhichWayAndHowFar)
{
    struct Case {
        const char* site;
        double latitude;
        sys_seconds after;
        double altitude;
        const char* want;
    };
    const Case cases[] = {
        {"Ushuaia in December", -54.8019, utc(2022, 12, 21, 18, 0), -12,
         "the sun does not go below -12 degrees in the next 36 hours at latitude -54.80: its lowest is -11.8 degrees"},
        {"Tromso in December", 69.6492, utc(2022, 12, 21, 6, 0), -0.833,
         "the sun stays below -0.833 degrees for the next 36 hours at latitude 69.65: its highest is -3.1 degrees"},
    };
    const double longitudes[] = {-68.3030, 18.9553};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const SunDescent got = nextSunDescent(c.after, c.latitude, longitudes[i], c.altitude);
        EXPECT_FALSE(got.when) << c.site;
        EXPECT_EQ(got.reason, c.want) << c.site;
    }
    // The last night before the midnight sun (astropy: -0.866 degrees at 22:40, -0.647 the next
    // night): below the altitude at first, then up for good.
    const SunDescent lastNight = nextSunDescent(utc(2022, 5, 17, 22, 40), 69.6492, 18.9553, -0.833);
    EXPECT_FALSE(lastNight.when) << text(*lastNight.when);
    EXPECT_EQ(lastNight.reason.rfind("the sun rises above -0.833 degrees but does not go below it again", 0), 0u)
        << lastNight.reason;
}

TEST(SunTimes, AltitudeAtKnownPlaces)
{
    // Astropy as above, the same day and sites; a hundredth of a degree is some seconds of time.
    struct Case {
        const char* what;
        sys_seconds at;
        double latitude, longitude;
        double want;
    };
    const Case cases[] = {
        {"Greenwich at its June sunset", utc(2022, 6, 21, 20, 20, 53), 51.4779, -0.0015, -0.833},
        {"Sydney at its December sunset", utc(2022, 12, 21, 9, 5, 22), -33.8688, 151.2093, -0.833},
        // A longitude written past 180 is the same meridian.
        {"Sydney, its longitude as -208.79", utc(2022, 12, 21, 9, 5, 22), -33.8688, 151.2093 - 360, -0.833},
        {"Honolulu in astronomical twilight", utc(2022, 12, 22, 5, 14, 12), 21.3069, -157.8583, -18},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(sunAltitude(c.at, c.latitude, c.longitude), c.want, 0.02) << c.what;
}

TEST(SunTimes, RefusesASiteOrAnAltitudeOutOfRange)
{
    struct Case {
        const char* what;
        double latitude, longitude, altitude;
    };
    const Case cases[] = {
        {"latitude beyond the pole", 90.5, 0, -12},
        {"longitude not a number", 45, std::nan(""), -12},
        {"altitude below the nadir", 45, 0, -91},
        {"latitude infinite", -INFINITY, 0, -12},
    };
    for (const Case& c : cases) {
        const SunDescent got = nextSunDescent(utc(2022, 6, 21, 12, 0), c.latitude, c.longitude, c.altitude);
        EXPECT_FALSE(got.when) << c.what;
        EXPECT_FALSE(got.reason.empty()) << c.what;
    }
}

// For any site, day and altitude: the moment found is the first descent a minute-by-minute scan
// of the altitude finds, to the second, and there is none where the scan finds none.
TEST(SunTimes, TheDescentIsTheFirstAScanFinds)
{
    for (const uint32_t seed : seedsFrom("SUN_TIMES_SEED", {1, 2, 3})) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> latitude(-89.0, 89.0), longitude(-180.0, 180.0);
        std::uniform_real_distribution<double> altitude(-20.0, 2.0);
        std::uniform_int_distribution<int64_t> second(utc(2000, 1, 1, 0, 0).time_since_epoch().count(),
                                                      utc(2040, 1, 1, 0, 0).time_since_epoch().count());
        for (int i = 0; i < 60; ++i) {
            const double lat = latitude(random), lon = longitude(random), alt = altitude(random);
            const sys_seconds after{std::chrono::seconds(second(random))};
            const SunDescent got = nextSunDescent(after, lat, lon, alt);
            const auto place = "seed " + std::to_string(seed) + " case " + std::to_string(i) + ": latitude "
                + std::to_string(lat) + ", longitude " + std::to_string(lon) + ", altitude " + std::to_string(alt)
                + ", after " + text(after);

            std::optional<sys_seconds> scanned;
            double before = sunAltitude(after, lat, lon);
            for (auto t = after + std::chrono::minutes(1); t <= after + kSunSearchSpan; t += std::chrono::minutes(1)) {
                const double now = sunAltitude(t, lat, lon);
                if (before >= alt && now < alt) {
                    scanned = t;
                    break;
                }
                before = now;
            }
            if (scanned) {
                ASSERT_TRUE(got.when) << place << ": " << got.reason;
                EXPECT_LE(*got.when, *scanned) << place;
            }
            if (!got.when) {
                EXPECT_FALSE(got.reason.empty()) << place;
                continue;
            }
            EXPECT_LT(sunAltitude(*got.when, lat, lon), alt) << place;
            EXPECT_GE(sunAltitude(*got.when - std::chrono::seconds(1), lat, lon), alt) << place;
            EXPECT_GT(*got.when, after) << place;
            // Earlier than the scan's only for a graze the scan stepped over, under a minute long.
            if (!scanned || *got.when <= *scanned - std::chrono::minutes(1)) {
                EXPECT_GT(sunAltitude(*got.when, lat, lon), alt - 0.01) << place << ": " << text(*got.when);
            }
        }
    }
}
}   // namespace orvantelle
