// Angles as observers type them and as FITS headers carry them.
#include <gtest/gtest.h>

#include <string>

#include "capture/util/sky_angles.h"

namespace orvantelle {

// Several fields mean hours and are multiplied by 15; a single number is taken as degrees. Both
// forms accept 0 and refuse the full turn, 24 h or 360.
TEST(SkyAngles, ReadsRightAscensionAsHoursOrDegrees)
{
    struct Case {
        const char* text;
        std::optional<double> degrees;
    };
    const Case cases[] = {
        {"05:35:17.3", 15.0 * (5 + 35.0 / 60 + 17.3 / 3600)},
        {"5 35 17.3", 15.0 * (5 + 35.0 / 60 + 17.3 / 3600)},
        {"5h35m17.3s", 15.0 * (5 + 35.0 / 60 + 17.3 / 3600)},
        {"5:35", 15.0 * (5 + 35.0 / 60)},
        {"83.822", 83.822},   // a plain number is degrees
        {"0", 0.0},
        {"23:59:59.9", 15.0 * (23 + 59.0 / 60 + 59.9 / 3600)},
        {"24:00:00", std::nullopt},
        {"360", std::nullopt},
        {"-1:00:00", std::nullopt},
        {"5:60:00", std::nullopt},
        {"5:35:60", std::nullopt},
        {"5.5:10:00", std::nullopt},   // only the last field has decimals
        {"5:35:17:2", std::nullopt},
        {"", std::nullopt},
        {"east", std::nullopt},
        {"1e2", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = parseRightAscension(c.text);
        // The ASSERT leaves the test on a mismatch, so the expected value is sure to exist when it
        // is read below.
        ASSERT_EQ(got.has_value(), c.degrees.has_value()) << '"' << c.text << '"';
        if (got) {
            EXPECT_NEAR(*got, *c.degrees, 1e-9) << '"' << c.text << '"';
        }
    }
}

TEST(SkyAngles, ReadsSignedAnglesWithTheSignOverTheWholeAngle)
{
    struct Case {
        const char* text;
        double limit;
        std::optional<double> degrees;
    };
    // The sign must be kept apart from the first field: adding 23' 28" to -5 would give -4.609
    // instead of -5.391, and -00 as a number loses its sign altogether. The limit itself is
    // allowed, anything beyond it is not.
    const Case cases[] = {
        {"-05:23:28", 90, -(5 + 23.0 / 60 + 28.0 / 3600)},
        {"-00:30:00", 90, -0.5},
        {"+48 51 24", 90, 48 + 51.0 / 60 + 24.0 / 3600},
        {"-5d23m28s", 90, -(5 + 23.0 / 60 + 28.0 / 3600)},
        {"-5.391", 90, -5.391},
        {"90", 90, 90.0},
        {"90:00:01", 90, std::nullopt},
        {"-180", 180, -180.0},
        {"180.5", 180, std::nullopt},
        {"--5", 90, std::nullopt},
        {"+", 90, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = parseSignedAngle(c.text, c.limit);
        ASSERT_EQ(got.has_value(), c.degrees.has_value()) << '"' << c.text << '"';
        if (got) {
            EXPECT_NEAR(*got, *c.degrees, 1e-9) << '"' << c.text << '"';
        }
    }
}

TEST(SkyAngles, WritesSexagesimalWithCarry)
{
    struct Case {
        double value;
        int whole, decimals;
        bool sign;
        const char* want;
    };
    // Rounding has to come before the split into fields, or 59.96 s at one decimal would print as
    // 60.0. The carry does not wrap: 23.999999 gives 24 00 00.00, an hour that parseRightAscension
    // refuses. The width counts digits without the sign.
    const Case cases[] = {
        {5 + 35.0 / 60 + 17.3 / 3600, 2, 2, false, "05 35 17.30"},
        {-(5 + 23.0 / 60 + 28.0 / 3600), 2, 1, true, "-05 23 28.0"},
        {2.352083333, 3, 1, true, "+002 21 07.5"},
        {-0.5, 2, 1, true, "-00 30 00.0"},
        {59.0 / 60 + 59.96 / 3600, 2, 1, true, "+01 00 00.0"},   // 59.96 s rounds up into the next degree
        {23.999999, 2, 2, false, "24 00 00.00"},
        {12.0, 2, 0, false, "12 00 00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sexagesimal(c.value, c.whole, c.decimals, c.sign), c.want) << c.value;
}

TEST(SkyAngles, WhatIsWrittenReadsBack)
{
    // The steps run from -89.9 to 85.3, through both signs. The text has spaces between its fields
    // and a plus sign, so the parser must accept both.
    for (double degrees = -89.9; degrees < 90; degrees += 7.3) {
        const auto back = parseSignedAngle(sexagesimal(degrees, 2, 1, true), 90);
        ASSERT_TRUE(back) << degrees;
        // One decimal of a second can be off by half a tenth, 0.05 / 3600 of a degree; the 1e-12
        // is for floating-point error.
        EXPECT_NEAR(*back, degrees, 0.05 / 3600 + 1e-12) << degrees;
    }
}
}   // namespace orvantelle
