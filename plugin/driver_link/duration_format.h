#pragma once
// The one fractional number the plug-in writes: a duration in seconds for the trace log.
// Free of Windows headers.
#include <string>
#include <string_view>

namespace orvantelle {

// The value rounded to 15 significant digits in plain decimal notation: no trailing zeros, no
// separator when whole, "0" before the separator below 1, "-" before negative values, "0" for
// zero. Magnitudes below 0.0001 or from 10^15 on take an exponent ("1e-05"); no millisecond
// count of a 32-bit number reaches them. The separator is the caller's (the regional one).
std::string formatDuration(double seconds, std::string_view decimalSeparator);
}   // namespace orvantelle
