/*
 * Reads a whole text as a number, or gives nothing, and writes a number with one decimal. The
 * parsers drop a leading plus and refuse whatever from_chars leaves unread, so "12 " is no number.
 */
#include "capture/util/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvantelle {

namespace {

// from_chars takes a "-" but no "+".
std::string_view withoutPlus(std::string_view text)
{
    // Without the test of the second character "+-5" would pass as -5. A lone "+" stays and is
    // refused by from_chars.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    return text;
}

}   // namespace

std::optional<int64_t> parseInteger(std::string_view text)
{
    text = withoutPlus(text);
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::optional<int32_t> parseInt32(std::string_view text)
{
    const auto value = parseInteger(text);
    // 3000000000 fits 64 bits but not 32, so it is refused before the cast could change it.
    if (!value || *value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(*value);
}

std::optional<double> parseNumber(std::string_view text)
{
    text = withoutPlus(text);
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // from_chars also reads "inf" and "nan", which only the isfinite test keeps out.
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string tenths(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}
}   // namespace orvantelle
