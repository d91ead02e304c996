// Numbers as the capture host's users write them.
#include <gtest/gtest.h>

#include <string>

#include "capture/util/number_text.h"

namespace orvantelle {

// Each text goes through both parsers, so one row pins the integer and the floating reading
// together. "2e3" is 2000 as a number but no int32, because an exponent or a point rules out the
// integer reading even when the value is whole.
TEST(NumberText, TheWholeTextIsTheNumberOrThereIsNone)
{
    struct Case {
        const char* text;
        std::optional<int32_t> int32;
        std::optional<double> number;
    };
    const Case cases[] = {
        {"42", 42, 42.0},
        {"+30", 30, 30.0},
        {"-7", -7, -7.0},
        {"0.5", std::nullopt, 0.5},
        {".5", std::nullopt, 0.5},
        {"2e3", std::nullopt, 2000.0},
        {"-1e-3", std::nullopt, -0.001},
        {"2147483648", std::nullopt, 2147483648.0},   // past the 32-bit range
        {"0x10", std::nullopt, std::nullopt},         // no hexadecimal
        {"nan", std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt},
        {"1e999", std::nullopt, std::nullopt},
        {"2s", std::nullopt, std::nullopt},
        {" 2", std::nullopt, std::nullopt},
        {"+-2", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseInt32(c.text), c.int32) << '"' << c.text << '"';
        EXPECT_EQ(parseNumber(c.text), c.number) << '"' << c.text << '"';
    }
    // 9223372036854775807 is 2^63 - 1, the largest int64_t. The next whole number must come back
    // as no value, neither wrapped to a negative one nor held at the maximum.
    EXPECT_EQ(parseInteger("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parseInteger("9223372036854775808"), std::nullopt);
}
}   // namespace orvantelle
