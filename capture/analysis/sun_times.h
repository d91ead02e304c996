#pragma once
// Where the sun stands for a site, and when it next goes below an altitude: the start of a night
// given as "when the sun is 12 degrees below the horizon".
//
// The position comes from the low-precision solar coordinates (mean longitude and anomaly, the
// equation of the centre, nutation in longitude, the obliquity of the ecliptic) and the sidereal
// time at Greenwich: a hundredth of a degree, some seconds of time at sunset, between 1900 and
// 2100. Universal time stands in for dynamical time (their minute's difference moves the sun by
// a thousandth of a degree). The altitude is geometric, of the sun's centre, without refraction:
// the usual figures include it, -0.833 degrees for sunset (refraction at the horizon and the
// sun's radius), -6, -12 and -18 for the civil, nautical and astronomical twilights. The site's
// elevation is left out (its lower horizon makes sunset at most a few minutes later on a
// mountain).
#include <chrono>
#include <optional>
#include <string>

namespace orvantelle {

inline constexpr double kSunsetAltitude = -0.833;

// Degrees above the horizon of the sun's centre at `utc`, for a site at `latitude` (degrees,
// north positive) and `longitude` (degrees, east positive).
double sunAltitude(std::chrono::sys_seconds utc, double latitude, double longitude);

// How far ahead nextSunDescent looks: a whole evening whatever the hour now, and the next one's
// sunset when it comes a little later each day.
inline constexpr std::chrono::hours kSunSearchSpan{36};

struct SunDescent {
    // The first moment after `after` at which the sun, going down, passes below the altitude
    // (to the second); none when it does not within kSunSearchSpan.
    std::optional<std::chrono::sys_seconds> when;
    // The sun's lowest and highest altitude over the span searched, in degrees: with no moment,
    // the highest is below the altitude when the sun stays below it all along (a polar night:
    // it is as dark as asked already), the lowest above it when it never goes that low (a
    // summer night at high latitude).
    double lowest = 0;
    double highest = 0;
    // Why there is no moment, in a sentence for the user ("the sun does not go below -12 degrees
    // in the next 36 hours at latitude 65.00: its lowest is -8.3 degrees"); empty with one.
    std::string reason;
};

// The next time after `after` when the sun goes below `altitude` (degrees) at the site, looking
// up to kSunSearchSpan ahead. A sun already below the altitude at `after` has to rise above it
// first: the moment is then the next evening's. Latitude within -90 .. 90, longitude within
// -180 .. 180 (or any equivalent angle), altitude within -90 .. 90.
SunDescent nextSunDescent(std::chrono::sys_seconds after, double latitude, double longitude, double altitude);
}   // namespace orvantelle
