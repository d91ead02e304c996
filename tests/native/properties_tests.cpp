// The exports that test, record or report a value, on the plug-in state itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "host_interface/plugin_properties.h"

namespace orvantelle {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Negated, this is the negative value closest to zero, so the cases reach both sides of zero at
// the finest step a double has.
constexpr double kSmallest = std::numeric_limits<double>::denorm_min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Gives the exact bit pattern, because == on doubles calls 0.0 and -0.0 equal and never finds a
// NaN equal to itself.
uint64_t bitsOf(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// The fields the setters may write, to show that a call changed only its own.
struct Written {
    int32_t X1, Y1, X2, Y2, Binning;
    // Held as bits rather than doubles, so that the defaulted comparison below demands identical
    // bytes, not merely equal values.
    uint64_t PoseSeconds, EmptyingDelay, ReadingDelay, ShutterCloseDelay;
    bool operator==(const Written&) const = default;
};

// Takes a snapshot for comparison before and after a call. The braces fill Written by position, so
// this list must keep the order in which its fields are declared; two delays swapped here would
// still compile.
Written writtenOf(const PluginState& s)
{
    return {s.X1, s.Y1, s.X2, s.Y2, s.Binning, bitsOf(s.PoseSeconds), bitsOf(s.EmptyingDelay),
            bitsOf(s.ReadingDelay), bitsOf(s.ShutterCloseDelay)};
}

struct Window {
    int32_t x1, y1, x2, y2;
};

std::string text(const Window& w)
{
    return "(" + std::to_string(w.x1) + ", " + std::to_string(w.y1) + ", " + std::to_string(w.x2) + ", "
         + std::to_string(w.y2) + ")";
}

// A sensor of 1000 by 800 pixels with a window accepted earlier, as after an open.
class SetWindowOnASensor : public ::testing::Test {
protected:
    void SetUp() override
    {
        s.XSize = 1000;
        s.YSize = 800;
        // No refused case in the table below shares a coordinate with this window in the same
        // position, so even a refusal that wrote just one of the four fields would show. The
        // assertion stops the test if the baseline itself is not accepted.
        ASSERT_TRUE(setWindow(s, 2, 3, 40, 50));
    }
    PluginState s;
};
}

// Each bound is crossed on its own where possible, so a failing row points at one condition: 1001
// against a width of 1000, 801 against a height of 800, 0 against the lowest coordinate 1.
TEST_F(SetWindowOnASensor, AcceptsExactlyTheWindowsInsideTheSensor)
{
    struct Case { Window w; bool accepted; };
    const Case cases[] = {
        {{1, 1, 1000, 800}, true},     // the whole sensor, bounds inclusive
        {{1, 1, 2, 2}, true},          // two columns and two rows: the smallest window
        {{999, 799, 1000, 800}, true},
        {{1, 1, 1001, 800}, false},
        {{1, 1, 1000, 801}, false},
        {{1001, 1, 1002, 10}, false},
        {{1, 801, 10, 802}, false},
        {{0, 1, 10, 10}, false},
        {{1, 0, 10, 10}, false},
        {{-3, 1, 10, 10}, false},
        {{1, -3, 10, 10}, false},
        {{5, 1, 5, 10}, false},        // one column
        {{1, 7, 10, 7}, false},        // one row
        {{10, 20, 5, 30}, false},      // columns reversed
        {{1, 30, 10, 20}, false},      // rows reversed
        {{kMin, 1, 10, 10}, false},
        {{1, 1, kMax, 10}, false},
        {{1, 1, 10, kMax}, false},
    };
    for (const Case& c : cases) {
        const Written before = writtenOf(s);
        EXPECT_EQ(setWindow(s, c.w.x1, c.w.y1, c.w.x2, c.w.y2), c.accepted) << text(c.w);
        if (c.accepted) {
            EXPECT_EQ(s.X1, c.w.x1) << text(c.w);
            EXPECT_EQ(s.Y1, c.w.y1) << text(c.w);
            EXPECT_EQ(s.X2, c.w.x2) << text(c.w);
            EXPECT_EQ(s.Y2, c.w.y2) << text(c.w);
            // Back to the baseline, so that the next refusal is not compared with values left by
            // an accepted row.
            ASSERT_TRUE(setWindow(s, 2, 3, 40, 50));
        } else {
            EXPECT_EQ(writtenOf(s), before) << text(c.w) << " was refused, yet the state changed";
        }
    }
}

TEST(SetWindow, SensorSizesAtTheLargestIntegerDoNotOverflow)
{
    // "x < XSize + 1" computed as written overflows here and would refuse everything.
    PluginState s;
    s.XSize = kMax;
    s.YSize = kMax;
    EXPECT_TRUE(setWindow(s, 1, 1, kMax, kMax));
    EXPECT_EQ(s.X2, kMax);
    EXPECT_EQ(s.Y2, kMax);
    // The smallest window again, now in the far corner: both of its upper bounds equal the sensor
    // size and none of the checks may step past it.
    EXPECT_TRUE(setWindow(s, kMax - 1, kMax - 1, kMax, kMax));
    EXPECT_FALSE(setWindow(s, kMax, 1, kMax, 2));
    // The order of the corners is right and the upper bounds fit, so only the lower bound can
    // refuse this. A width computed as x2 - x1 would overflow here.
    EXPECT_FALSE(setWindow(s, kMin, kMin, kMax, kMax));
}

TEST(SetWindow, RefusesEveryWindowBeforeTheSensorSizeIsKnown)
{
    // Zero and negative sizes both count as unknown. With kMin, a check that computed the size
    // minus one would overflow.
    for (const int32_t size : {0, -1, kMin}) {
        PluginState s;
        s.XSize = size;
        s.YSize = size;
        // The last window is ordered and wholly negative, so a negative sensor size must not make
        // it acceptable.
        for (const Window w : {Window{1, 1, 2, 2}, Window{1, 1, kMax, kMax}, Window{-2, -2, -1, -1}})
            EXPECT_FALSE(setWindow(s, w.x1, w.y1, w.x2, w.y2)) << text(w) << " with the sensor size " << size;
        // The sensor sizes are not part of Written, so a fresh state is the right reference
        // although XSize and YSize were set above.
        EXPECT_EQ(writtenOf(s), writtenOf(PluginState{}));
    }
    PluginState wideOnly;   // one known dimension is not enough
    wideOnly.XSize = 1000;
    EXPECT_FALSE(setWindow(wideOnly, 1, 1, 2, 2));
}

// The setter judges the whole integer: 257 and 258 end in the bytes 1 and 2, and a check of the
// low byte alone would let them through. isValidBinning, tested next, does look at that byte
// alone.
TEST(SetBinning, KeepsOneToFourAndRefusesTheRest)
{
    struct Case { int32_t b; bool accepted; };
    const Case cases[] = {
        {1, true}, {2, true}, {3, true}, {4, true},
        {0, false}, {5, false}, {-1, false}, {257, false}, {258, false},   // 257: low 8 bits are 1
        {kMin, false}, {kMax, false},
    };
    PluginState s;
    ASSERT_TRUE(setBinning(s, 2));
    for (const Case& c : cases) {
        const Written before = writtenOf(s);
        EXPECT_EQ(setBinning(s, c.b), c.accepted) << c.b;
        if (c.accepted) {
            EXPECT_EQ(s.Binning, c.b);
            ASSERT_TRUE(setBinning(s, 2));
        } else {
            EXPECT_EQ(writtenOf(s), before) << c.b << " was refused, yet the state changed";
        }
    }
}

// The upper 24 bits are ignored: 513 is 2 * 256 + 1 and counts as 1, while 0xFFFFFF04 counts as 4
// and is refused.
TEST(IsValidBinning, LooksAtTheLowEightBitsOnly)
{
    struct Case { uint32_t slot; bool valid; };
    const Case cases[] = {
        {1, true}, {2, true}, {3, true},
        {0, false}, {4, false},          // 4 is stored by PluginSetBinning, yet not reported valid
        {256, false},                    // low 8 bits 0
        {257, true}, {513, true},        // low 8 bits 1
        {0x102, true}, {0xFFFFFF03, true},
        {0xFFFFFF04, false}, {0xFFFFFFFF, false}, {0x80000000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isValidBinning(c.slot), c.valid) << "slot 0x" << std::hex << c.slot;
}

// NaN compares false with everything, so a setter that refused only on "t <= 0" or "t > limit"
// would let it in. The two nextafter rows pin the limit to the exact double: the limit itself is
// accepted and its upper neighbour refused.
TEST(SetPose, AcceptsUpToTheLongestExposureAndStoresTheBytesUnchanged)
{
    const double limit = kLongestPoseSeconds;
    struct Case { double t; bool accepted; const char* what; };
    const Case cases[] = {
        {0.0, false, "0.0"},
        {-0.0, false, "-0.0"},
        {-1.0, false, "-1.0"},
        {-kSmallest, false, "the largest negative"},
        {kNaN, false, "NaN"},
        {-kNaN, false, "negative NaN"},
        {kInf, false, "+inf"},
        {-kInf, false, "-inf"},
        {kSmallest, true, "the smallest positive"},
        {std::numeric_limits<double>::min(), true, "the smallest normal"},
        {0.001, true, "0.001"},
        {1.0, true, "1.0"},
        {limit, true, "50331.645, the Double nearest to it"},
        {std::nextafter(limit, 0.0), true, "the Double below 50331.645"},
        {std::nextafter(limit, kInf), false, "the Double above 50331.645"},
        {50331.646, false, "50331.646"},
        {std::numeric_limits<double>::max(), false, "the largest Double"},
    };
    PluginState s;
    // 2.5 is in none of the rows, so an accepted value has to be stored to pass.
    ASSERT_TRUE(setPose(s, 2.5));
    for (const Case& c : cases) {
        const Written before = writtenOf(s);
        EXPECT_EQ(setPose(s, c.t), c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(bitsOf(s.PoseSeconds), bitsOf(c.t)) << c.what;
            ASSERT_TRUE(setPose(s, 2.5));
        } else {
            EXPECT_EQ(writtenOf(s), before) << c.what << " was refused, yet the state changed";
        }
    }
}

// Unlike the pose, a delay has no upper limit, hence +inf is accepted; NaN is still refused.
TEST(SetDelay, AcceptsEveryPositiveValueIncludingInfinity)
{
    struct Case { double d; bool accepted; const char* what; };
    const Case cases[] = {
        {0.0, false, "0.0"}, {-0.0, false, "-0.0"}, {-0.5, false, "-0.5"}, {-kInf, false, "-inf"},
        {kNaN, false, "NaN"}, {-kNaN, false, "negative NaN"},
        {0.5, true, "0.5"}, {kSmallest, true, "the smallest positive"}, {kInf, true, "+inf"},
        {1e300, true, "1e300"},
    };
    // Pointers to members let one table run against all three delays, since setDelay is handed the
    // field to write.
    double PluginState::*const fields[] = {&PluginState::EmptyingDelay, &PluginState::ReadingDelay,
                                           &PluginState::ShutterCloseDelay};
    for (double PluginState::*field : fields) {
        PluginState s;
        ASSERT_TRUE(setDelay(s.*field, 7.0));
        for (const Case& c : cases) {
            const Written before = writtenOf(s);
            EXPECT_EQ(setDelay(s.*field, c.d), c.accepted) << c.what;
            if (c.accepted) {
                EXPECT_EQ(bitsOf(s.*field), bitsOf(c.d)) << c.what;
                // Only the tested field is put back by hand; if the snapshot then matches, the
                // call wrote nothing else in it.
                s.*field = 7.0;
                EXPECT_EQ(writtenOf(s), before) << c.what << ": another field changed";
            } else {
                EXPECT_EQ(writtenOf(s), before) << c.what << " was refused, yet the state changed";
            }
        }
    }
}

// Bits are compared, so the result must be the double nearest to the true quotient, as a single
// division by 1000.0 gives. Integer division would turn -500 into 0 instead of -0.5.
TEST(PixelSize, IsTheDriversValueInThousandsRoundedToADouble)
{
    struct Case { int32_t driverValue; double want; };
    const Case cases[] = {
        {0, 0.0},
        {9000, 9.0},
        {-500, -0.5},
        {1, 0.001},                     // not exact: the Double nearest to one thousandth
        {6800, 6.8},
        {kMax, 2147483.647},
        {kMin, -2147483.648},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bitsOf(pixelSizeMicrons(c.driverValue)), bitsOf(c.want)) << c.driverValue;
}

// The 4000-character name would show a fixed buffer cutting the text short. In the literals, a hex
// escape runs on over any hex digits that follow; here an "r" or a blank ends each one.
TEST(ComposeName, IsThePrefixAndTheCameraNameInStorageThePluginOwns)
{
    struct Case { std::string ccdName; std::string want; };
    const Case cases[] = {
        {"", "Orvantelle "},                      // trailing blank included
        {"KAF-1603ME", "Orvantelle KAF-1603ME"},
        {"Cam\xE9ra \xE0 2", "Orvantelle Cam\xE9ra \xE0 2"},   // Windows-1252 bytes unchanged
        {std::string(4000, 'x'), "Orvantelle " + std::string(4000, 'x')},
    };
    for (const Case& c : cases) {
        PluginState s;
        s.CcdName = c.ccdName;
        const char* first = composeName(s);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(std::string(first), c.want);
        // Copied before the second call, which may rewrite or move the storage that first points
        // to.
        const std::string kept = first;
        const char* second = composeName(s);
        EXPECT_EQ(std::string(second), kept) << "two calls in a row give the same text";
        EXPECT_EQ(s.CcdName, c.ccdName) << "the camera name itself is left alone";
    }
}

TEST(ComposeName, FollowsANewCameraName)
{
    PluginState s;
    EXPECT_STREQ(composeName(s), "Orvantelle ");
    s.CcdName = "Second";
    EXPECT_STREQ(composeName(s), "Orvantelle Second");
    // Going from a longer name back to none shows that no tail of the earlier text remains.
    s.CcdName.clear();
    EXPECT_STREQ(composeName(s), "Orvantelle ");
}
}   // namespace orvantelle
