#include "driver_link/date_time.h"

#include <cmath>

namespace orvantelle {

namespace {
// Day 1 is 0001-01-01; day number 0 (1899-12-30) is ordinal 693594.
constexpr int32_t kOrdinalOfDayZero = 693594;
constexpr int32_t kDaysPer400Years = 146097;
constexpr int32_t kDaysPer100Years = 36524;
constexpr int32_t kDaysPer4Years = 1461;
constexpr int32_t kDaysPerYear = 365;
constexpr int32_t kLastYear = 9999;
constexpr int32_t kLargestDecodedYear = 65535;   // the largest a 16-bit year word holds

constexpr int kMonthLengths[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

constexpr bool isLeapYear(int32_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Splits an ordinal day >= 1 into year, month and day by whole 400, 100, 4 and 1-year cycles.
DateTimeWords dateOfOrdinal(int64_t ordinal)
{
    int64_t t = ordinal - 1;
    int64_t year = 1 + 400 * (t / kDaysPer400Years);
    t %= kDaysPer400Years;
    int64_t centuries = t / kDaysPer100Years;
    if (centuries == 4)   // the 400th year's last day belongs to the fourth century
        centuries = 3;
    t -= centuries * kDaysPer100Years;
    year += 100 * centuries + 4 * (t / kDaysPer4Years);
    t %= kDaysPer4Years;
    int64_t years = t / kDaysPerYear;
    if (years == 4)       // the leap year's last day belongs to the fourth year
        years = 3;
    t -= years * kDaysPerYear;
    year += years;

    DateTimeWords words;
    if (year > kLargestDecodedYear)
        return words;
    const int* lengths = kMonthLengths[isLeapYear(static_cast<int32_t>(year)) ? 1 : 0];
    int month = 0;
    while (t >= lengths[month]) {
        t -= lengths[month];
        ++month;
    }
    words.year = static_cast<uint16_t>(year);
    words.month = static_cast<uint16_t>(month + 1);
    words.day = static_cast<uint16_t>(t + 1);
    return words;
}
}

std::optional<int32_t> dayNumber(int year, int month, int day)
{
    if (year < 1 || year > kLastYear || month < 1 || month > 12 || day < 1)
        return std::nullopt;
    const int* lengths = kMonthLengths[isLeapYear(year) ? 1 : 0];
    if (day > lengths[month - 1])
        return std::nullopt;
    int32_t n = day;
    for (int m = 0; m < month - 1; ++m)
        n += lengths[m];
    const int32_t y = year - 1;
    return 365 * y + y / 4 - y / 100 + y / 400 + n - kOrdinalOfDayZero;
}

std::optional<double> timeFraction(int hour, int minute, int second, int millisecond)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59
        || millisecond < 0 || millisecond > 999)
        return std::nullopt;
    const int32_t ms = hour * 3600000 + minute * 60000 + second * 1000 + millisecond;
    return static_cast<double>(ms) / static_cast<double>(kMillisecondsPerDay);
}

std::optional<double> encodeDateTime(const DateTimeWords& w)
{
    const std::optional<int32_t> day = dayNumber(w.year, w.month, w.day);
    const std::optional<double> fraction = timeFraction(w.hour, w.minute, w.second, w.millisecond);
    if (!day || !fraction)
        return std::nullopt;
    return static_cast<double>(*day) + *fraction;
}

int64_t roundedProduct(double value, double factor)
{
    const double product = value * factor;
    double whole = std::floor(product);
    const double above = product - whole;   // exact
    if (above > 0.5) {
        whole += 1.0;
    } else if (above == 0.5) {
        // The double product is halfway, but the exact one may lie just off the half (0.0005 s
        // is a little more than half a millisecond). Split value into two halves of 26 bits:
        // each half times factor is exact, and so is the rounding error they give.
        const double scaled = 134217729.0 * value;   // 2^27 + 1
        const double high = scaled - (scaled - value);
        const double low = value - high;
        const double error = (high * factor - product) + low * factor;
        if (error > 0.0 || (error == 0.0 && std::fmod(whole, 2.0) != 0.0))
            whole += 1.0;
    }
    return static_cast<int64_t>(whole);
}

DateTimeWords decodeDateTime(double value)
{
    constexpr double kDayLimit = 2147483648.0;   // 2^31 days: the count stays far inside 64 bits
    if (!std::isfinite(value) || std::fabs(value) >= kDayLimit)
        return {};
    // Whole days apart from the fraction: both exact, and the product of the fraction alone
    // keeps the sub-millisecond digits that a product of the whole value would lose.
    const double days = std::trunc(value);
    const int64_t count = static_cast<int64_t>(days) * kMillisecondsPerDay
        + roundedProduct(value - days, static_cast<double>(kMillisecondsPerDay));
    const int64_t dayCount = count / kMillisecondsPerDay;
    int64_t msOfDay = count % kMillisecondsPerDay;
    if (msOfDay < 0)
        msOfDay = -msOfDay;

    const int64_t ordinal = dayCount + kOrdinalOfDayZero;
    DateTimeWords words;
    if (ordinal >= 1)
        words = dateOfOrdinal(ordinal);
    words.hour = static_cast<uint16_t>(msOfDay / 3600000);
    words.minute = static_cast<uint16_t>(msOfDay / 60000 % 60);
    words.second = static_cast<uint16_t>(msOfDay / 1000 % 60);
    words.millisecond = static_cast<uint16_t>(msOfDay % 1000);
    return words;
}
}   // namespace orvantelle
