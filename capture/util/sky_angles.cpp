#include "capture/util/sky_angles.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "capture/util/number_text.h"

namespace orvantelle {

namespace {

bool isSeparator(char c) { return c == ':' || c == ' ' || c == 'h' || c == 'd' || c == 'm' || c == 's'; }

// A field of an angle: digits with at most a point, no sign and no exponent.
std::optional<double> wholeNumber(std::string_view text)
{
    if (text.find_first_not_of("0123456789.") != std::string_view::npos)
        return std::nullopt;
    return parseNumber(text);
}

bool allDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

struct Parsed {
    double magnitude = 0;   // in the unit of the first field
    bool negative = false;
    bool sexagesimal = false;
};

// "[+-]A[:B[:C]]" with ':', blanks or unit letters between the fields, or "[+-]A.a". The first
// and second fields are whole numbers; minutes and seconds lie below 60.
std::optional<Parsed> parseAngleText(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    Parsed p;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        p.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_of("+-") != std::string_view::npos)
        return std::nullopt;   // one sign, in front
    std::vector<std::string_view> fields;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool cut = i == text.size() || isSeparator(text[i]);
        if (cut && start != std::string_view::npos) {
            fields.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!cut && start == std::string_view::npos) {
            start = i;
        }
    }
    p.sexagesimal = fields.size() > 1 || text.find_first_of(": hdms") != std::string_view::npos;
    if (!p.sexagesimal) {
        const auto value = wholeNumber(text);
        if (!value)
            return std::nullopt;
        p.magnitude = *value;
        return p;
    }
    if (fields.empty() || fields.size() > 3 || !allDigits(fields[0]) || (fields.size() == 3 && !allDigits(fields[1])))
        return std::nullopt;
    double scale = 1.0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto value = wholeNumber(fields[i]);
        if (!value || (i > 0 && *value >= 60.0))
            return std::nullopt;
        p.magnitude += *value / scale;
        scale *= 60.0;
    }
    return p;
}

}   // namespace

std::optional<double> parseRightAscension(std::string_view text)
{
    const auto p = parseAngleText(text);
    if (!p || p->negative)
        return std::nullopt;
    const double degrees = p->sexagesimal ? p->magnitude * 15.0 : p->magnitude;
    if (degrees >= 360.0)
        return std::nullopt;
    return degrees;
}

std::optional<double> parseSignedAngle(std::string_view text, double limit)
{
    const auto p = parseAngleText(text);
    if (!p || p->magnitude > limit)
        return std::nullopt;
    return p->negative ? -p->magnitude : p->magnitude;
}

std::string sexagesimal(double value, int wholeDigits, int decimals, bool sign)
{
    // Whole units of the last field's last decimal, so that rounding carries into the minutes
    // and the first field instead of writing 60 seconds.
    double unit = 1.0;
    for (int i = 0; i < decimals; ++i)
        unit *= 10.0;
    const bool negative = value < 0;
    const auto ticks = static_cast<long long>(std::llround(std::fabs(value) * 3600.0 * unit));
    const long long perMinute = static_cast<long long>(60 * unit);
    const long long perWhole = 60 * perMinute;
    const long long whole = ticks / perWhole;
    const long long minutes = ticks % perWhole / perMinute;
    const double seconds = static_cast<double>(ticks % perMinute) / unit;
    char text[64];
    std::snprintf(text, sizeof text, "%s%0*lld %02lld %0*.*f", negative ? "-" : (sign ? "+" : ""), wholeDigits, whole,
                  minutes, decimals > 0 ? decimals + 3 : 2, decimals, seconds);
    return text;
}
}   // namespace orvantelle
