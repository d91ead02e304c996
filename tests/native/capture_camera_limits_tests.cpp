// What the camera accepts, found through the plug-in's setters, and how refusals say it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "capture/util/camera_limits.h"

namespace orvantelle {

// Each lambda stands for a setter whose ends are known, so the search is tested without a camera.
// The setter takes seconds, the range counts whole milliseconds: 50331.645 s is 50331645 ms.
TEST(ExposureRange, FindsTheEndsOfWhatTheSetterTakesInWholeMilliseconds)
{
    struct Case {
        const char* name;
        bool (*accepts)(double);
        std::optional<ExposureRange> want;
    };
    const Case cases[] = {
        // The plug-in's own rule: above 0, up to the Double nearest 50331.645.
        {"the plug-in", [](double t) { return t > 0 && t <= 50331.645; }, ExposureRange{1, 50331645}},
        {"from a tenth of a second", [](double t) { return t >= 0.1 && t <= 3600; }, ExposureRange{100, 3600000}},
        {"from 45 s", [](double t) { return t >= 45 && t <= 200000; }, ExposureRange{45000, 200000000}},
        {"no limit above", [](double t) { return t > 0; }, ExposureRange{1, kLongestProbedMs}},
        {"nothing", [](double) { return false; }, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = findExposureRange(c.accepts);
        // Asserted before either value is used: past the check below both optionals hold a range.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (!got)
            continue;
        EXPECT_EQ(got->shortestMs, c.want->shortestMs) << c.name;
        EXPECT_EQ(got->longestMs, c.want->longestMs) << c.name;
    }
}

TEST(ExposureRange, AsksTheSetterOnlyAFewTimes)
{
    // kLongestProbedMs stands for 10000000 s, that is 10^10 ms. Halving that span takes about 34
    // questions, so one search for each end stays near 68.
    int calls = 0;
    findExposureRange([&](double t) {
        ++calls;
        return t > 0 && t <= 50331.645;
    });
    EXPECT_LT(calls, 80) << "halving, not counting";
}

TEST(CameraLimits, DescribeWhatIsAccepted)
{
    EXPECT_EQ(describeRange({1, 50331645}), "0.001 to 50331.645 s");
    EXPECT_EQ(describeRange({100, kLongestProbedMs}), "0.1 to 10000000 s or more");
    EXPECT_EQ(describeWindowRule(768, 512), "1 <= X1 < X2 <= 768 and 1 <= Y1 < Y2 <= 512");
    EXPECT_EQ(describeBinnings({1, 2, 3}), "1, 2 and 3");
    EXPECT_EQ(describeBinnings({2}), "2");
    EXPECT_EQ(describeBinnings({}), "none");
    EXPECT_EQ(validBinnings([](int32_t b) { return b <= 3; }), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(formatSeconds(2.0), "2");
    EXPECT_EQ(formatSeconds(0.001), "0.001");
    EXPECT_EQ(formatSeconds(-1.0), "-1");
}
}   // namespace orvantelle
