#pragma once
// The date-time value: a double count of days since 1899-12-30 00:00:00.000 whose fraction is the
// time of day. Conversions to and from calendar words. Free of Windows headers.
#include <cstdint>
#include <optional>

#include "interface/time_source.h"

namespace orvantelle {

// A date and time as seven unsigned 16-bit words, as the host's time source fills them.
using DateTimeWords = CalendarTime;

inline constexpr int64_t kMillisecondsPerDay = 86400000;

// Days since 1899-12-30 for year 1..9999, month 1..12, day 1..length of that month in the
// proleptic Gregorian calendar; nothing for any other date.
std::optional<int32_t> dayNumber(int year, int month, int day);

// The fraction of a day for hour 0..23, minute 0..59, second 0..59, millisecond 0..999; nothing
// for any other time.
std::optional<double> timeFraction(int hour, int minute, int second, int millisecond);

// Day number plus fraction; nothing when either is out of range.
std::optional<double> encodeDateTime(const DateTimeWords& words);

// Date and time from one millisecond count: value × 86400000 rounded half to even. The day is
// the count's quotient towards zero, the time of day its remainder's magnitude, so -1.25 is
// 1899-12-29 06:00. A day before 0001-01-01 or after 65535-12-31 (no 16-bit year holds it)
// decodes as year, month and day 0; a value that is not finite or lies beyond ±2^31 days
// decodes as all zeros.
DateTimeWords decodeDateTime(double value);

// value × factor rounded to the nearest integer, exactly halfway to the even one, judged on the
// exact product (not on its rounding to a double). factor must be a whole number of at most 26
// significant bits (1000 and 86400000 qualify). Exact while the product's magnitude stays below
// 2^52, where a double still holds its fraction (every caller stays far below: at most a day's
// milliseconds, or 50331645 ms); above that the double product's own rounding stands, up to
// ±2^62. Expects the plug-in's own floating-point settings (round to nearest).
int64_t roundedProduct(double value, double factor);
}   // namespace orvantelle
