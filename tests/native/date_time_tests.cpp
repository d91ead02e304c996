// The date-time value against the C++ calendar types as an independent oracle, plus the cases
// where the rounding rule decides.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "driver_link/date_time.h"

namespace orvantelle {

namespace {
using namespace std::chrono;

// Checks a date-time held in a double, whose whole part counts days from the date below and whose
// fraction is the time of day. Sweeps over the calendar test dayNumber; random instants test
// encodeDateTime and decodeDateTime, alone and with a duration added; tables hold the edge values,
// including those of timeFraction and roundedProduct. The wanted words of the random tests come
// from oracleWords, which counts in whole milliseconds, so no floating-point rounding enters the
// expected side. The random seeds are fixed, so a failing run can be repeated.
constexpr sys_days kDayZero = sys_days{year{1899} / December / 30};

std::string show(const DateTimeWords& w)
{
    std::ostringstream out;
    out << w.year << '-' << w.month << '-' << w.day << ' ' << w.hour << ':' << w.minute << ':'
        << w.second << '.' << w.millisecond;
    return out.str();
}

// The oracle's words for an instant given as milliseconds since the day zero.
DateTimeWords oracleWords(int64_t msSinceDayZero)
{
    const sys_time<milliseconds> t = kDayZero + milliseconds{msSinceDayZero};
    // floor goes towards the past, also for negative counts: -1 ms belongs to 1899-12-29 at
    // 23:59:59.999. Plain truncation would give the day zero and a negative time of day.
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<milliseconds> hms{t - day};
    return DateTimeWords{static_cast<uint16_t>(int(ymd.year())), static_cast<uint16_t>(unsigned(ymd.month())),
        static_cast<uint16_t>(unsigned(ymd.day())), static_cast<uint16_t>(hms.hours().count()),
        static_cast<uint16_t>(hms.minutes().count()), static_cast<uint16_t>(hms.seconds().count()),
        static_cast<uint16_t>(hms.subseconds().count())};
}

DateTimeWords words(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    // The casts are explicit because narrowing an int inside braces does not compile. A value
    // outside 16 bits would wrap, so callers pass only small non-negative numbers.
    return DateTimeWords{uint16_t(y), uint16_t(mo), uint16_t(d), uint16_t(h), uint16_t(mi), uint16_t(s), uint16_t(ms)};
}
}

TEST(DateTime, DayNumberOfEveryDayMatchesTheCalendar)
{
    // Every day of years 1 to 9999: the formula's day number, and the decode of that whole number.
    const sys_days first = sys_days{year{1} / January / 1};
    const sys_days last = sys_days{year{9999} / December / 31};
    for (sys_days d = first; d <= last; d += days{1}) {
        const year_month_day ymd{d};
        const int y = int(ymd.year());
        const int m = int(unsigned(ymd.month()));
        const int day = int(unsigned(ymd.day()));
        const int32_t want = static_cast<int32_t>((d - kDayZero).count());
        const std::optional<int32_t> got = dayNumber(y, m, day);
        // Fatal checks: the sweep covers 3652059 days, and one wrong rule would otherwise report a
        // failure for a large part of them.
        ASSERT_TRUE(got.has_value()) << y << '-' << m << '-' << day;
        ASSERT_EQ(*got, want) << y << '-' << m << '-' << day;
        // A whole number has no fraction, so the time words must all be zero.
        ASSERT_EQ(decodeDateTime(want), words(y, m, day)) << "day number " << want;
    }
}

TEST(DateTime, RefusesDatesTheCalendarDoesNotHave)
{
    // Every year's February 29th and 30th, and every month's day after its last, as the oracle sees them.
    for (int y = 1; y <= 9999; ++y) {
        const bool leap = year{y}.is_leap();
        EXPECT_EQ(dayNumber(y, 2, 29).has_value(), leap) << "year " << y;
        EXPECT_FALSE(dayNumber(y, 2, 30).has_value()) << "year " << y;
    }
    for (unsigned m = 1; m <= 12; ++m) {
        // The calendar's own last day of the month. 2003 is not a leap year, so February must end
        // at 28 here; leap years are covered by the loop above.
        const unsigned last = unsigned((year{2003} / month{m} / std::chrono::last).day());
        EXPECT_TRUE(dayNumber(2003, int(m), int(last)).has_value()) << "month " << m;
        EXPECT_FALSE(dayNumber(2003, int(m), int(last) + 1).has_value()) << "month " << m;
    }
    struct Case { int y, m, d; };
    // Years 0 and 10000 stand just outside the accepted range, as do months 0 and 13. Day 0 must
    // be refused, not taken as the last day of the month before.
    const Case refused[] = {{0, 1, 1}, {10000, 1, 1}, {-1, 1, 1}, {2004, 0, 1}, {2004, 13, 1}, {2004, 1, 0}, {2004, 1, -1}};
    for (const Case& c : refused)
        EXPECT_FALSE(dayNumber(c.y, c.m, c.d).has_value()) << c.y << '-' << c.m << '-' << c.d;
    EXPECT_EQ(dayNumber(1899, 12, 30), 0);
    // 0001-01-01 is day 1 of a count whose day 693594 is 1899-12-30, which gives -693593.
    EXPECT_EQ(dayNumber(1, 1, 1), 1 - 693594);
}

TEST(DateTime, TimeFractionRange)
{
    // Exact comparison is sound: 0.5 and 0.25 have exact binary forms, and the third value is a
    // single division of two whole numbers that a double holds exactly.
    EXPECT_EQ(timeFraction(12, 0, 0, 0), 0.5);
    EXPECT_EQ(timeFraction(6, 0, 0, 0), 0.25);
    EXPECT_EQ(timeFraction(23, 59, 59, 999), 86399999.0 / 86400000.0);
    struct Case { int h, m, s, ms; };
    const Case refused[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, -1}};
    for (const Case& c : refused)
        EXPECT_FALSE(timeFraction(c.h, c.m, c.s, c.ms).has_value()) << c.h << ':' << c.m << ':' << c.s << '.' << c.ms;
    // One bad part is enough to refuse the whole: first a date that does not exist, then a good
    // date with 1000 ms.
    EXPECT_FALSE(encodeDateTime(words(2004, 2, 30, 1, 0, 0, 0)).has_value());
    EXPECT_FALSE(encodeDateTime(words(2004, 2, 3, 1, 0, 0, 1000)).has_value());
    EXPECT_FALSE(encodeDateTime(DateTimeWords{}).has_value()) << "the begin words at load";
}

TEST(DateTime, EncodeDecodeRoundTripsRandomInstants)
{
    // Instants from 0001-01-01 to 9999-12-31 at random milliseconds. From the day zero on a
    // value is day number + fraction; before it the decode takes the fraction's magnitude, so
    // such an instant is written day number - fraction.
    std::mt19937_64 random(20040229);
    const int64_t firstDay = (sys_days{year{1} / January / 1} - kDayZero).count();
    const int64_t lastDay = (sys_days{year{9999} / December / 31} - kDayZero).count();
    std::uniform_int_distribution<int64_t> pickDay(firstDay, lastDay);
    // The upper bound of this distribution is included, hence the - 1; a full day of milliseconds
    // would belong to the next date.
    std::uniform_int_distribution<int64_t> pickMs(0, kMillisecondsPerDay - 1);
    for (int i = 0; i < 200000; ++i) {
        // The first thousand rows use days -500 to 499, so both sides of the sign change are
        // tested closely.
        const int64_t day = i < 1000 ? (i - 500) : pickDay(random);   // the first rows around the day zero
        // Every seventh row takes one of the last three milliseconds of the day, 86399997 to
        // 86399999, where a rounding error would carry into the next date.
        const int64_t ms = i % 7 == 0 ? kMillisecondsPerDay - 1 - i % 3 : pickMs(random);
        const DateTimeWords want = oracleWords(day * kMillisecondsPerDay + ms);
        const double fraction = double(ms) / double(kMillisecondsPerDay);
        if (day >= 0) {
            const std::optional<double> value = encodeDateTime(want);
            ASSERT_TRUE(value.has_value()) << show(want);
            ASSERT_EQ(*value, double(day) + fraction) << show(want);
            ASSERT_EQ(decodeDateTime(*value), want) << show(want);
        } else {
            // Day -1 at 06:00 is written -1 - 0.25 = -1.25, not -0.75. Only the decode is tested
            // on this side.
            ASSERT_EQ(decodeDateTime(double(day) - fraction), want) << show(want);
        }
    }
}

TEST(DateTime, EndInstantMatchesCalendarArithmetic)
{
    // What PluginStartPose and PluginStopPose compute: begin + seconds ÷ 24 ÷ 3600, decoded.
    // Carries over midnight, month ends, leap days and year ends come from the oracle.
    std::mt19937_64 random(19991231);
    // Begins from the day zero on, where adding a duration to the value moves the time forward;
    // before it the fraction counts the other way.
    std::uniform_int_distribution<int64_t> pickDay(0, (sys_days{year{9999} / December / 31} - kDayZero).count());
    std::uniform_int_distribution<int64_t> pickMs(0, kMillisecondsPerDay - 1);
    // The longest duration, INT32_MAX ms, is a little under 25 days.
    std::uniform_int_distribution<int64_t> pickDuration(0, INT32_MAX);
    for (int i = 0; i < 200000; ++i) {
        const int64_t begin = pickDay(random) * kMillisecondsPerDay + pickMs(random);
        // Short durations near the end of a day test the carry; long ones cross months and years.
        const int64_t duration = i % 2 == 0 ? pickDuration(random) % 5000 : pickDuration(random);
        // Every fourth row moves the begin into the last second of its day: the remainder is cut
        // off to reach midnight, then one day less 1 to 997 ms is added. Those rows have an even i
        // and so get a duration under 5 s.
        const int64_t start = i % 4 == 0 ? begin - begin % kMillisecondsPerDay + kMillisecondsPerDay - 1 - i % 1000 : begin;
        const DateTimeWords beginWords = oracleWords(start);
        const std::optional<double> value = encodeDateTime(beginWords);
        ASSERT_TRUE(value.has_value()) << show(beginWords);
        const double end = *value + double(duration) / 1000.0 / 24 / 3600;
        // The sum is not exact: near the year 9999 neighbouring doubles lie about 0.04 ms apart.
        // The decode has to round to the nearest millisecond to meet the oracle.
        ASSERT_EQ(decodeDateTime(end), oracleWords(start + duration)) << show(beginWords) << " + " << duration << " ms";
    }
}

TEST(DateTime, DecodeCases)
{
    struct Case { const char* what; double value; DateTimeWords want; };
    // Read without a test because the date and time are valid.
    const double beforeMidnight = *encodeDateTime(words(2004, 2, 28, 23, 59, 59, 999));
    // Rounding to a millisecond can change the date: 0.6 ms after 23:59:59.999 gives 2004-02-29 at
    // midnight, 0.4 ms after it stays on the 28th. 1/2048 of a day is 86400000 / 2048 = 42187.5
    // ms, and the fraction is exact in binary, so the tie is real. A date outside the words' range
    // gives zeros for the date, while a value that is not finite or passes 2^31 days gives zeros
    // throughout.
    const Case cases[] = {
        {"the value at load", 0.0, words(1899, 12, 30)},
        {"negative: the fraction's magnitude", -1.25, words(1899, 12, 29, 6)},
        {"between -1 and 0 stays on the day zero", -0.25, words(1899, 12, 30, 6)},
        {"begin 2004-02-28 23:59:59.900 + 0.2 s", *encodeDateTime(words(2004, 2, 28, 23, 59, 59, 900)) + 0.2 / 24 / 3600,
            words(2004, 2, 29, 0, 0, 0, 100)},
        {"under half a millisecond before midnight", beforeMidnight + 0.0006 / 24 / 3600, words(2004, 2, 29)},
        {"a little less stays before midnight", beforeMidnight + 0.0004 / 24 / 3600, words(2004, 2, 28, 23, 59, 59, 999)},
        {"exactly half of 42187 and 42188 ms: to the even", 1.0 / 2048, words(1899, 12, 30, 0, 0, 42, 188)},
        {"exactly half of 126562 and 126563 ms: to the even", 3.0 / 2048, words(1899, 12, 30, 0, 2, 6, 562)},
        {"the last day of 9999", *encodeDateTime(words(9999, 12, 31, 23, 59, 59, 999)), words(9999, 12, 31, 23, 59, 59, 999)},
        {"past 9999 the year goes on", *encodeDateTime(words(9999, 12, 31, 12)) + 1.0, words(10000, 1, 1, 12)},
        {"the day before 0001-01-01: date zeros, time kept", -693594.5, words(0, 0, 0, 12)},
        {"far before year 1", -1e9, words(0, 0, 0)},
        {"past a 16-bit year", 1e9, words(0, 0, 0)},
        {"beyond 2^31 days", 3e9, DateTimeWords{}},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), DateTimeWords{}},
        {"infinity", std::numeric_limits<double>::infinity(), DateTimeWords{}},
        {"minus infinity", -std::numeric_limits<double>::infinity(), DateTimeWords{}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeDateTime(c.value), c.want) << c.what << ": got " << show(decodeDateTime(c.value));
}

TEST(DateTime, RoundedProductJudgesTheExactProduct)
{
    struct Case { double value; double factor; int64_t want; const char* why; };
    // Ties go to the even number, but only when the exact product is a tie. The double nearest
    // 0.0025 lies a little above it; multiplied by 1000 in double arithmetic it becomes 2.5 and
    // would round to 2, whereas the exact product is above 2.5 and must give 3. A version that
    // multiplies first and rounds afterwards therefore fails here.
    const Case cases[] = {
        {0.0625, 1000, 62, "62.5 exactly: to the even"},
        {0.1875, 1000, 188, "187.5 exactly: to the even"},
        {2.5, 1000, 2500, "whole"},
        {0.0, 1000, 0, "zero"},
        {0.0005, 1000, 1, "the double 0.0005 is a little above half a millisecond"},
        {0.0025, 1000, 3, "a little above 2.5"},
        {0.0045, 1000, 4, "a little below 4.5"},
        {1.0005, 1000, 1000, "a little below 1000.5"},
        {50331.6445, 1000, 50331645, "a little above 50331644.5"},
        {50331.645, 1000, 50331645, "the largest exposure"},
        {-0.0625, 1000, -62, "negative halfway: to the even"},
        {-0.0005, 1000, -1, "negative, a little beyond half"},
        {0.2496, 1000, 250, "plain rounding up"},
        {0.2494, 1000, 249, "plain rounding down"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(roundedProduct(c.value, c.factor), c.want) << c.value << " x " << c.factor << ": " << c.why;
}
}   // namespace orvantelle
