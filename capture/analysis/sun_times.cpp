// The sun's place from its low-precision coordinates and the sidereal time, and the search for
// the moment it passes below an altitude.
#include "sun_times.h"

#include <cmath>
#include <cstdio>

namespace orvantelle {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
constexpr int64_t kJ2000Unix = 946'728'000;   // 2000-01-01 12:00 UT, the epoch of the series
constexpr double kSecondsPerDay = 86'400.0;

double sinDegrees(double d) { return std::sin(d * kDegree); }
double cosDegrees(double d) { return std::cos(d * kDegree); }

struct SunCoordinates {
    double rightAscension = 0;   // degrees
    double declination = 0;      // degrees
};

// Days since J2000.0, from the seconds themselves: a Julian date's large whole part would cost
// the double some of its precision.
double daysSinceJ2000(std::chrono::sys_seconds utc)
{
    return static_cast<double>(utc.time_since_epoch().count() - kJ2000Unix) / kSecondsPerDay;
}

SunCoordinates sunCoordinates(double days)
{
    const double t = days / 36525.0;   // Julian centuries
    const double meanLongitude = 280.46646 + t * (36000.76983 + 0.0003032 * t);
    const double meanAnomaly = 357.52911 + t * (35999.05029 - 0.0001537 * t);
    const double centre = (1.914602 - t * (0.004817 + 0.000014 * t)) * sinDegrees(meanAnomaly)
        + (0.019993 - 0.000101 * t) * sinDegrees(2 * meanAnomaly) + 0.000289 * sinDegrees(3 * meanAnomaly);
    const double node = 125.04 - 1934.136 * t;   // the moon's ascending node: nutation and aberration
    const double longitude = meanLongitude + centre - 0.00569 - 0.00478 * sinDegrees(node);
    const double meanObliquity = 23.0 + (26.0 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60.0) / 60.0;
    const double obliquity = meanObliquity + 0.00256 * cosDegrees(node);
    const double sinLongitude = sinDegrees(longitude);
    SunCoordinates c;
    c.rightAscension = std::atan2(cosDegrees(obliquity) * sinLongitude, cosDegrees(longitude)) / kDegree;
    c.declination = std::asin(sinDegrees(obliquity) * sinLongitude) / kDegree;
    return c;
}

// Mean sidereal time at Greenwich, degrees (not reduced to a turn: only its sine and cosine
// are taken).
double greenwichSiderealTime(double days)
{
    const double t = days / 36525.0;
    return 280.46061837 + 360.98564736629 * days + t * t * (0.000387933 - t / 38710000.0);
}

double altitudeAt(double days, double latitude, double longitude)
{
    const SunCoordinates sun = sunCoordinates(days);
    const double hourAngle = greenwichSiderealTime(days) + longitude - sun.rightAscension;
    const double s = sinDegrees(latitude) * sinDegrees(sun.declination)
        + cosDegrees(latitude) * cosDegrees(sun.declination) * cosDegrees(hourAngle);
    return std::asin(std::fmax(-1.0, std::fmin(1.0, s))) / kDegree;
}

// "-12", "-0.833": the altitude as the user gave it, without trailing zeros.
std::string angleText(double degrees)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", degrees);
    std::string s = text;
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

std::string fixed(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}   // namespace

double sunAltitude(std::chrono::sys_seconds utc, double latitude, double longitude)
{
    return altitudeAt(daysSinceJ2000(utc), latitude, longitude);
}

SunDescent nextSunDescent(std::chrono::sys_seconds after, double latitude, double longitude, double altitude)
{
    using std::chrono::seconds;
    SunDescent d;
    if (!std::isfinite(latitude) || std::fabs(latitude) > 90.0 || !std::isfinite(longitude) || !std::isfinite(altitude)
        || std::fabs(altitude) > 90.0) {
        d.reason = "the site's latitude must lie within -90 .. 90 degrees, its longitude be a number, and the "
                   "sun's altitude lie within -90 .. 90 degrees";
        return d;
    }
    auto at = [&](std::chrono::sys_seconds t) { return sunAltitude(t, latitude, longitude); };
    // Going down at t: the altitude a little later is lower.
    auto falling = [&](std::chrono::sys_seconds t) { return at(t + seconds(30)) < at(t - seconds(30)); };
    // The sun's altitude has one turn a day: ten minutes between samples hold at most one
    // extremum, and a minimum between two samples above the altitude is looked for by its slope.
    constexpr seconds kStep{600};
    const auto end = after + std::chrono::duration_cast<seconds>(kSunSearchSpan);

    // The first whole second after `from` (altitude >= limit) at which the sun is below `limit`
    // (which it is at `to`).
    auto firstBelow = [&](std::chrono::sys_seconds from, std::chrono::sys_seconds to) {
        while (to - from > seconds(1)) {
            const auto mid = from + (to - from) / 2;
            (at(mid) < altitude ? to : from) = mid;
        }
        return to;
    };
    // The turning point between two samples (sign 1: the lowest, -1: the highest), by golden
    // section: the altitude has one extremum there.
    auto turnBetween = [&](std::chrono::sys_seconds from, std::chrono::sys_seconds to, double sign) {
        constexpr double kGolden = 0.6180339887498949;
        auto value = [&](double s) { return sign * at(from + seconds(std::llround(s))); };
        double a = 0, b = static_cast<double>((to - from).count());
        while (b - a > 1.0) {
            const double c = b - kGolden * (b - a);
            const double e = a + kGolden * (b - a);
            if (value(c) < value(e))
                b = e;
            else
                a = c;
        }
        return from + seconds(std::llround(a));
    };

    auto t = after;
    double previous = at(t);
    d.lowest = d.highest = previous;
    while (t < end) {
        const auto next = std::min(t + kStep, end);
        const double now = at(next);
        d.lowest = std::fmin(d.lowest, now);
        d.highest = std::fmax(d.highest, now);
        if (previous >= altitude && now < altitude) {
            d.when = firstBelow(t, next);
            return d;
        }
        // A dip below the altitude, or a rise above it and the fall below again, between two
        // samples on the same side: only where the sun turns between them.
        if (previous >= altitude && now >= altitude && falling(t) && !falling(next)) {
            const auto bottom = turnBetween(t, next, 1.0);
            d.lowest = std::fmin(d.lowest, at(bottom));
            if (at(bottom) < altitude) {
                d.when = firstBelow(t, bottom);
                return d;
            }
        } else if (previous < altitude && now < altitude && !falling(t) && falling(next)) {
            const auto top = turnBetween(t, next, -1.0);
            d.highest = std::fmax(d.highest, at(top));
            if (at(top) >= altitude) {
                d.when = firstBelow(top, next);
                return d;
            }
        }
        t = next;
        previous = now;
    }
    const std::string span = std::to_string(std::chrono::duration_cast<std::chrono::hours>(kSunSearchSpan).count());
    const std::string where = "at latitude " + fixed(latitude, 2);
    const std::string limit = angleText(altitude) + " degrees";
    if (d.lowest >= altitude) {
        d.reason = "the sun does not go below " + limit + " in the next " + span + " hours " + where
            + ": its lowest is " + fixed(d.lowest, 1) + " degrees";
    } else if (d.highest < altitude) {
        d.reason = "the sun stays below " + limit + " for the next " + span + " hours " + where + ": its highest is "
            + fixed(d.highest, 1) + " degrees";
    } else {
        d.reason =
            "the sun rises above " + limit + " but does not go below it again in the next " + span + " hours " + where;
    }
    return d;
}
}   // namespace orvantelle
