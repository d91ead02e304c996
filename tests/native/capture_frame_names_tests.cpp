// The file names of a run's frames.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "capture/frame_names.h"

// Checks how a name pattern becomes the file names of a run. expandNamePattern fills in one
// frame's number and type or refuses the pattern, runNamePattern adds a number where several
// frames would otherwise share a name, and frameNames numbers the frames of all steps. The last
// test chains the latter two, in that order, over generated plans and looks for repeated names.
TEST(NamePattern, Expands)
{
    struct Case {
        const char* pattern;
        int32_t n;
        FrameType type;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"{type}_{n:03}", 7, FrameType::Light, "light_007"},
        {"{type}_{n:03}", 7, FrameType::Dark, "dark_007"},
        {"{type}_{n:03}", 7, FrameType::Bias, "bias_007"},
        {"{type}_{n:03}", 7, FrameType::Flat, "flat_007"},
        {"frame_{n:03}", 1234, FrameType::Light, "frame_1234"},   // more digits than the width
        {"m31-{n}", 12, FrameType::Light, "m31-12"},
        {"plain", 3, FrameType::Light, "plain"},
        {"{n:3}", 1, FrameType::Light, std::nullopt},   // width needs its leading zero
        {"{n:00}", 1, FrameType::Light, std::nullopt},
        {"{type", 1, FrameType::Light, std::nullopt},
        {"a}b", 1, FrameType::Light, std::nullopt},
        {"{date}", 1, FrameType::Light, std::nullopt},
        {"a:b", 1, FrameType::Light, std::nullopt},
        {"a\\b", 1, FrameType::Light, std::nullopt},
        {"frame.", 1, FrameType::Light, std::nullopt},   // Windows would drop the dot
        {"", 1, FrameType::Light, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expandNamePattern(c.pattern, c.n, c.type), c.want) << "pattern \"" << c.pattern << '"';
}

TEST(NamePattern, GetsANumberWhenItWouldNameSeveralFramesAlike)
{
    struct Case {
        const char* pattern;
        int64_t frames;
        const char* want;
    };
    // Only a pattern without {n} is changed, and only for more than one frame. {type} alone gets a
    // number as well, since nothing but the frame count is passed in.
    const Case cases[] = {
        {"M42", 1, "M42"},
        {"M42", 3, "M42_{n:03}"},
        {"M42_{n}", 3, "M42_{n}"},
        {"{n:05}-{type}", 2, "{n:05}-{type}"},
        {"{type}", 2, "{type}_{n:03}"},   // a plan of one light and one dark would still do
    };
    for (const Case& c : cases)
        EXPECT_EQ(runNamePattern(c.pattern, c.frames), c.want) << c.pattern << ", " << c.frames << " frames";
}

TEST(FrameNames, CountFramesThatShareTheRestOfTheirName)
{
    const std::vector<StepFrames> plan = {
        {FrameType::Light, 2}, {FrameType::Dark, 2}, {FrameType::Light, 1}, {FrameType::Bias, 1}};
    // With {type} in the pattern, each type has its own count, and it runs on across steps: the
    // single light frame after the darks is 003.
    const auto byType = frameNames("{type}_{n:03}", plan);
    ASSERT_TRUE(byType);
    const std::vector<std::vector<std::string>> want = {
        {"light_001", "light_002"}, {"dark_001", "dark_002"}, {"light_003"}, {"bias_001"}};
    EXPECT_EQ(*byType, want);

    // Without {type} the rest of the name is the same for every frame, so one count runs from 1 to
    // 6 through all four steps.
    const auto oneCount = frameNames("M42_{n}", plan);
    ASSERT_TRUE(oneCount);
    const std::vector<std::vector<std::string>> shared = {{"M42_1", "M42_2"}, {"M42_3", "M42_4"}, {"M42_5"}, {"M42_6"}};
    EXPECT_EQ(*oneCount, shared);
    EXPECT_FALSE(frameNames("bad/{n}", plan));
}

// Whatever the steps and whatever pattern the user gives, a run never names two frames alike.
TEST(FrameNames, NeverNameTwoFramesOfARunAlike)
{
    const char* patterns[] = {"{type}_{n:03}", "x", "{n}", "{type}", "a{n}b{n:02}", "{n:02}{type}", "night-{type}"};
    uint64_t state = 20240305;
    auto next = [&](uint64_t bound) {
        // A fixed start and unsigned arithmetic that wraps give the same plans in each run. The
        // low bits of such a generator repeat quickly, so the upper 31 are used.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % bound;
    };
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<StepFrames> steps;
        int64_t total = 0;
        // The bound is drawn once, for 1 to 5 steps of 1 to 12 frames each, so a plan has at most
        // 60 frames.
        for (uint64_t s = next(5) + 1; s > 0; --s) {
            steps.push_back({static_cast<FrameType>(next(4)), static_cast<int32_t>(next(12) + 1)});
            total += steps.back().count;
        }
        for (const char* pattern : patterns) {
            // The pattern must go through runNamePattern first: "x" on its own would give each
            // frame of a plan the same name.
            const auto names = frameNames(runNamePattern(pattern, total), steps);
            ASSERT_TRUE(names) << pattern;
            std::set<std::string> seen;
            for (const auto& step : *names)
                for (const std::string& name : step)
                    EXPECT_TRUE(seen.insert(name).second)
                        << "seed 20240305, trial " << trial << ": \"" << pattern << "\" names two frames " << name;
        }
    }
}
