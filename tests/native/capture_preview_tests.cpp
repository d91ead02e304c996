// The automatic stretch of the capture host's PNG previews.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "capture/writing/preview_stretch.h"
#include "capture_collected_bytes.h"

namespace orvantelle {

namespace {

// A sky of 1000 +- a few counts with some stars (0.1 % of the pixels at 20000 and a core at
// 32767) and a few dead pixels at 0.
std::vector<uint16_t> skyWithStars()
{
    std::vector<uint16_t> frame(100000);
    // 7919 leaves 2 when divided by 21, so each run of 21 pixels holds each value from 990 to 1010
    // once. The median is therefore exactly 1000.
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint16_t>(990 + (i * 7919) % 21);   // 990 .. 1010, evenly spread
    for (std::size_t i = 0; i < 100; ++i)
        frame[i * 997] = 20000;
    frame[500] = 32767;
    // The steps 1009 and 997 with the offset 3 keep the dead pixels clear of the stars and of
    // pixel 500, so no assignment here undoes an earlier one.
    for (std::size_t i = 0; i < 50; ++i)
        frame[i * 1009 + 3] = 0;
    return frame;
}

}  // namespace

TEST(SampleStatistics, MedianSpreadAndMaximum)
{
    std::vector<uint16_t> ramp(1001);
    std::iota(ramp.begin(), ramp.end(), uint16_t{0});
    std::reverse(ramp.begin(), ramp.end());   // the order of the samples does not matter
    const SampleStatistics s = sampleStatistics(ramp);
    EXPECT_EQ(s.median, 500);
    // The deviations from 500 are one 0 and two each of 1 to 500, so the middle one of the 1001 is
    // 250. The factor 1.4826 turns a median deviation into the standard deviation of a normal
    // distribution.
    EXPECT_NEAR(s.sigma, 1.4826 * 250, 1e-9);   // half the samples lie within 250 of the median
    EXPECT_EQ(s.maximum, 1000);
    EXPECT_EQ(s.minimum, 0);

    const SampleStatistics sky = sampleStatistics(skyWithStars());
    EXPECT_EQ(sky.median, 1000) << "a few bright stars do not move the median";
    // Evenly spread values 990 to 1010 have a median deviation of 5, so the bound leaves one count
    // of slack. A plain standard deviation would be far larger because of the stars.
    EXPECT_LE(sky.sigma, 1.4826 * 6);
    EXPECT_EQ(sky.maximum, 32767);
    EXPECT_EQ(sky.minimum, 0) << "the dead pixels";
    const std::vector<uint16_t> flat(10, 1234);
    EXPECT_EQ(sampleStatistics(flat).minimum, 1234);

    // An empty frame has no middle sample to pick, so it must give zeros.
    const SampleStatistics none = sampleStatistics({});
    EXPECT_EQ(none.median, 0);
    EXPECT_EQ(none.maximum, 0);
}

TEST(AutomaticStretch, DarkBackgroundWhiteStars)
{
    const std::vector<uint16_t> frame = skyWithStars();
    const Stretch stretch = automaticStretch(frame);
    EXPECT_LT(stretch.black, 1000);
    EXPECT_GE(stretch.black, 960) << "black stays near the sky, not at the dead pixels";
    EXPECT_EQ(stretch.white, 32767);
    const std::vector<uint8_t> gray = stretchedGray(frame, stretch);
    // The search finds a pixel exactly at the median. On a straight line from 960 to 32767 it
    // would get gray 0, so the 25 to 50 checked next needs the midtone.
    const auto sky = std::find(frame.begin(), frame.end(), uint16_t{1000}) - frame.begin();
    EXPECT_GE(gray[sky], 25) << "the sky shows dark gray, not black";
    EXPECT_LE(gray[sky], 50);
    EXPECT_GE(gray[997], 240) << "a star stands out white";
    EXPECT_EQ(gray[500], 255);
}

TEST(AutomaticStretch, FlatFrameShowsBlack)
{
    const std::vector<uint16_t> flat(10, 700);
    for (uint8_t g : stretchedGray(flat, automaticStretch(flat)))
        EXPECT_EQ(g, 0) << "a flat frame shows black, not noise stretched to white";
}

TEST(Midtone, PutsTheValueAtTheTargetGray)
{
    for (const auto& [value, target] : {std::pair{0.001, 0.15}, std::pair{0.3, 0.5}, std::pair{0.9, 0.1}}) {
        const double m = midtoneFor(value, target);
        // With black 0 and white 10000 the sample stands at the fraction itself: 0.3 becomes 3000
        // and must come out near 127.5.
        const std::vector<uint16_t> sample{static_cast<uint16_t>(value * 10000)};
        const std::vector<uint8_t> gray = stretchedGray(sample, {0, 10000, m});
        EXPECT_NEAR(gray[0], 255 * target, 1.0) << "value " << value << " target " << target;
    }
    EXPECT_EQ(midtoneFor(0.0, 0.2), 0.5) << "no background to place: linear";
}

TEST(StretchToGray, BlackToWhiteMonotonic)
{
    // Each sample equals its index, so gray[500] is the gray of sample 500. The ramp runs past
    // both ends of the stretch to check the clamping.
    std::vector<uint16_t> values(2001);
    std::iota(values.begin(), values.end(), uint16_t{0});
    for (double midtone : {0.5, 0.01, 0.9}) {
        const std::vector<uint8_t> gray = stretchedGray(values, {500, 1500, midtone});
        ASSERT_EQ(gray.size(), values.size());
        EXPECT_EQ(gray[500], 0) << "midtone " << midtone;
        EXPECT_EQ(gray[1500], 255) << "midtone " << midtone;
        EXPECT_EQ(gray[2000], 255) << "midtone " << midtone;
        for (std::size_t i = 1; i < gray.size(); ++i)
            ASSERT_LE(gray[i - 1], gray[i]) << "midtone " << midtone << " at " << i;
    }
    const std::vector<uint8_t> linear = stretchedGray(values, {500, 1500, 0.5});
    // Sample 1000 is halfway, 127.5, which must round up; cutting off the decimals would give 127.
    EXPECT_EQ(linear[1000], 128) << "midtone 0.5 is linear";
    const std::vector<uint16_t> two{700, 701};
    // Black equal to white leaves a range of zero to divide by. The result is then a step: black
    // itself gives 0, the next count 255.
    const std::vector<uint8_t> g = stretchedGray(two, {700, 700, 0.5});
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[1], 255);
}
}   // namespace orvantelle
