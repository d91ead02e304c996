#include "driver_link/duration_format.h"

#include <charconv>

namespace orvantelle {

std::string formatDuration(double seconds, std::string_view decimalSeparator)
{
    if (seconds == 0.0)
        return "0";   // negative zero too
    // to_chars ignores the C library's locale, which a host may have changed: the separator
    // written is only the one given here.
    char digits[64];
    const std::to_chars_result r =
        std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::general, 15);
    std::string text(digits, r.ec == std::errc() ? r.ptr : digits);
    const size_t point = text.find('.');
    if (point != std::string::npos)
        text.replace(point, 1, decimalSeparator);
    return text;
}
}   // namespace orvantelle
