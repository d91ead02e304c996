// Reading values out of reply texts: the one integer conversion, the value cut and the key test.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "driver_link/reply_text.h"
#include "util/parse_integer.h"

namespace orvantelle {

namespace {

std::string show(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 32)
            out += "\\x" + std::to_string(static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out + "\"";
}

TEST(ParseInteger, AcceptsAndRefuses)
{
    struct Case {
        std::string_view text;
        std::optional<int32_t> want;
    };
    const Case cases[] = {
        // decimal, with and without sign
        {"0", 0},
        {"7", 7},
        {"+7", 7},
        {"-7", -7},
        {"-0", 0},
        {"007", 7},
        {"-000000000000000000012", -12},   // leading zeros never count towards the range
        {"2147483647", INT32_MAX},
        {"+2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},      // one past the range
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"4294967295", std::nullopt},      // does not wrap to -1
        // blanks: leading code 32 only, nothing after the digits
        {"  12", 12},
        {" -5", -5},
        {"12 ", std::nullopt},
        {" 12 ", std::nullopt},
        {"\t12", std::nullopt},
        {"- 5", std::nullopt},
        {"1 2", std::nullopt},
        {"12\r", std::nullopt},
        // empty, sign or prefix alone, junk
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"$", std::nullopt},
        {"x", std::nullopt},
        {"0x", std::nullopt},
        {"12a", std::nullopt},
        {"1.5", std::nullopt},
        {"TRUE", std::nullopt},
        // hexadecimal prefixes
        {"0x10", 16},
        {"0X10", 16},
        {"x10", 16},
        {"X1f", 31},
        {"$FF", 255},
        {"$ff", 255},
        {" $10", 16},
        {"0x7FFFFFFF", INT32_MAX},
        {"$80000000", INT32_MIN},          // the 32 bits taken as a signed value
        {"$FFFFFFFF", -1},
        {"0xFFFFFFFE", -2},
        {"$00000000FFFFFFFF", -1},         // leading zeros are not significant
        {"$100000000", std::nullopt},      // nine significant digits
        {"0x123456789", std::nullopt},
        {"$0", 0},
        {"-$10", std::nullopt},            // no sign with a prefix
        {"+0x10", std::nullopt},
        {"-0x10", std::nullopt},
        {"$1G", std::nullopt},
        {"0x10 ", std::nullopt},
        {"00x10", std::nullopt},           // "0x" only at the very start
        {"$ 10", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseInteger(c.text), c.want) << "text: " << show(c.text);
    }
}

TEST(ParseInteger, StopsAtTheViewEnd)
{
    // A view into a longer text: the bytes after it are not part of the number.
    const std::string_view text = std::string_view("1234", 2);
    EXPECT_EQ(ParseInteger(text), 12);
    const std::string withZero("12\0" "3", 4);
    EXPECT_EQ(ParseInteger(withZero), std::nullopt) << "an embedded zero byte is a character after the digits";
}

TEST(ExtractReplyValue, CutsAndTrims)
{
    struct Case {
        std::string_view text;
        int cuts;
        std::string_view want;
    };
    const Case cases[] = {
        {"WidthPixels = 4096", 2, "4096"},
        {"WidthPixels = 4096", 1, "4096"},
        {"TimeDone =  1234  ", 1, "1234"},
        {"a = b = c", 1, "b = c"},                 // one cut: only up to the first "="
        {"a = b = c", 2, "c"},                     // two cuts: only what follows the second
        {"InfoCCD_NAME=KX-16", 2, "KX-16"},
        {"no equals sign here", 2, "no equals sign here"},
        {"  padded \t", 1, "padded"},
        {"key=", 2, ""},
        {"", 2, ""},
        {"=", 1, ""},
        {"==x", 2, "x"},
        {"k = in  side = blanks ", 1, "in  side = blanks"},
        {"k =\x01\x1f value\x20\x0a", 1, "value"},  // every code 0..32 is trimmed
        {"k = \xa0v\xa0", 1, "\xa0v\xa0"},          // code 160 is not
        {"k = \x7f", 1, "\x7f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtractReplyValue(c.text, c.cuts), c.want) << show(c.text) << " with " << c.cuts << " cuts";
}

TEST(ExtractReplyValue, TrimsEmbeddedZeroBytesAtTheEnds)
{
    const std::string text("k =\0 5\0", 7);
    EXPECT_EQ(ExtractReplyValue(text, 1), "5");
}

TEST(FindFirstKey, TakesTheFirstKeyInTheCallersOrder)
{
    const std::string_view keys[] = {"InfoCCD_PixelsSizeX", "InfoCCD_NAME", "SizeX"};
    struct Case {
        std::string_view text;
        int want;
    };
    const Case cases[] = {
        {"InfoCCD_NAME = KX", 1},
        {"InfoCCD_PixelsSizeX = 9000", 0},         // also holds "SizeX": the earlier key wins
        {"PixelSizeX = 1", 2},                     // a key inside a longer word matches
        {"xxInfoCCD_NAMEyy", 1},
        {"infoccd_name = KX", -1},                 // case-sensitive
        {"InfoCCD_NAM", -1},
        {"", -1},
        {"SUCCES", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findFirstKey(c.text, keys, 3), c.want) << show(c.text);
    EXPECT_EQ(findFirstKey("InfoCCD_NAME", keys, 0), -1) << "no keys, no match";
}

} // namespace
}   // namespace orvantelle
