// ParseInteger against a reference written from the accepted forms, so that a wrong value is
// caught as surely as a crash. The reference leans on strtoll/strtoul for the arithmetic and
// checks every byte itself, since those functions accept forms that ParseInteger must refuse
// (inner blanks, tabs, a sign before a hexadecimal prefix, a stop at a zero byte).
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "util/parse_integer.h"

namespace orvantelle {

namespace {
bool allOf(std::string_view s, int (*pred)(int))
{
    for (char c : s)
        if (!pred(static_cast<unsigned char>(c)))
            return false;
    return true;
}

std::optional<int32_t> referenceParse(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);

    std::string_view hex;
    bool isHex = false;
    if (!text.empty() && (text[0] == '$' || text[0] == 'x' || text[0] == 'X')) {
        hex = text.substr(1);
        isHex = true;
    } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        hex = text.substr(2);
        isHex = true;
    }
    if (isHex) {
        if (hex.empty() || !allOf(hex, isxdigit))
            return std::nullopt;
        while (!hex.empty() && hex.front() == '0')
            hex.remove_prefix(1);
        if (hex.size() > 8)
            return std::nullopt;
        if (hex.empty())
            return 0;
        const std::string digits(hex);
        return static_cast<int32_t>(static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16)));
    }

    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-'))
        digits.remove_prefix(1);
    if (digits.empty() || !allOf(digits, isdigit))
        return std::nullopt;
    const std::string whole(text);
    errno = 0;
    const long long value = std::strtoll(whole.c_str(), nullptr, 10);
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::string show(std::optional<int32_t> v) { return v ? std::to_string(*v) : std::string("failure"); }
}

}   // namespace orvantelle
using namespace orvantelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<int32_t> got = ParseInteger(text);
    const std::optional<int32_t> want = referenceParse(text);
    if (got != want) {
        std::fprintf(stderr, "ParseInteger(\"%.*s\") gave %s, expected %s\n", static_cast<int>(size),
                     text.data(), show(got).c_str(), show(want).c_str());
        std::abort();
    }
    // Whatever parses must come back from its own decimal text, the form SaveSettings writes.
    if (got && ParseInteger(std::to_string(*got)) != got) {
        std::fprintf(stderr, "%d does not survive its decimal text\n", *got);
        std::abort();
    }
    return 0;
}
