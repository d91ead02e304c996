// The order of a run's frames, their labels, and the run's duration and time left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/run/run_schedule.h"

namespace orvantelle {

TEST(RunSchedule, AResumedRunTakesOnlyWhatTheFolderLacksInTheRunsOrder)
{
    const auto order = [](const std::vector<ScheduledFrame>& frames) {
        std::string text;
        for (const ScheduledFrame& f : frames)
            text += std::to_string(f.cycle) + ":" + std::to_string(f.step) + "." + std::to_string(f.number) + " ";
        return text;
    };
    struct Case {
        const char* what;
        std::vector<int32_t> framesPerStep;
        int32_t cycles;
        std::vector<std::size_t> group;
        std::vector<int32_t> held;
        const char* toTake;
        std::vector<int32_t> already;
    };
    const Case cases[] = {
        {"an empty folder", {2, 2}, 2, {0, 1}, {0, 0}, "1:0.1 1:0.2 1:1.1 1:1.2 2:0.1 2:0.2 2:1.1 2:1.2 ", {0, 0}},
        {"stopped after the first step", {2, 2}, 2, {0, 1}, {2, 0}, "1:1.1 1:1.2 2:0.1 2:0.2 2:1.1 2:1.2 ", {2, 0}},
        {"stopped in the second cycle", {2, 2}, 2, {0, 1}, {3, 1}, "1:1.2 2:0.2 2:1.1 2:1.2 ", {3, 1}},
        {"stopped within the first step", {2, 2}, 1, {0, 1}, {1, 0}, "1:0.2 1:1.1 1:1.2 ", {1, 0}},
        {"complete", {2, 2}, 2, {0, 1}, {4, 4}, "", {4, 4}},
        {"more than the plan asks", {2, 2}, 2, {0, 1}, {9, 7}, "", {4, 4}},
        {"two steps of one name share its frames", {2, 2}, 1, {0, 0}, {3}, "1:1.2 ", {2, 1}},
    };
    for (const Case& c : cases) {
        const ResumedFrames resumed = resumeFrames(scheduleFrames(c.framesPerStep, c.cycles), c.group, c.held);
        EXPECT_EQ(order(resumed.toTake), c.toTake) << c.what;
        EXPECT_EQ(resumed.alreadyThere, c.already) << c.what;
    }
}

TEST(RunSchedule, RepeatsTheStepsInOrder)
{
    // An LRGB cycle of two steps, L x2 then R x1, three times.
    const std::vector<ScheduledFrame> frames = scheduleFrames({2, 1}, 3);
    ASSERT_EQ(frames.size(), 9u);
    std::string order;
    for (const ScheduledFrame& f : frames)
        order += std::to_string(f.cycle) + ":" + std::to_string(f.step) + "." + std::to_string(f.number) + " ";
    EXPECT_EQ(order, "1:0.1 1:0.2 1:1.1 2:0.1 2:0.2 2:1.1 3:0.1 3:0.2 3:1.1 ");
    EXPECT_TRUE(scheduleFrames({4}, 0).empty());
}

TEST(RunSchedule, ALabelSaysOnlyWhatTellsFramesApart)
{
    struct Case {
        ScheduledFrame frame;
        int32_t framesInStep;
        std::size_t steps;
        int32_t cycles;
        const char* want;
    };
    const Case cases[] = {
        {{1, 0, 2}, 3, 1, 1, "frame 2/3"},
        {{1, 1, 3}, 10, 4, 1, "step 2/4, frame 3/10"},
        {{2, 0, 3}, 10, 4, 3, "cycle 2/3, step 1/4, frame 3/10"},
        {{3, 0, 1}, 5, 1, 3, "cycle 3/3, frame 1/5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scheduledFrameLabel(c.frame, c.framesInStep, c.steps, c.cycles), c.want) << c.want;
}

TEST(RunSchedule, DurationsAsPeopleReadThem)
{
    struct Case {
        double seconds;
        const char* want;
    };
    const Case cases[] = {
        {0, "0 s"},           {0.4, "0 s"},
        {59.4, "59 s"},       {59.6, "1 min 00 s"},
        {754, "12 min 34 s"}, {3599.4, "59 min 59 s"},
        {3600, "1 h 00 min"}, {3629, "1 h 00 min"},
        {3631, "1 h 01 min"}, {36000, "10 h 00 min"},
        {-5, "0 s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(durationText(c.seconds), c.want) << c.seconds;
}

TEST(RunEstimate, GuessesTheReadoutFromThePollsAndTheSamplesUntilFramesAreTaken)
{
    // Three frames of 30, 30 and 60 s, 10 s between frames; the last one binned to a quarter.
    RunEstimate estimate({{30, 1'000'000}, {30, 1'000'000}, {60, 250'000}}, 10);
    EXPECT_EQ(estimate.totalExposure(), 120);
    EXPECT_FALSE(estimate.measured());
    // The plug-in's two polls, and a microsecond a sample.
    EXPECT_DOUBLE_EQ(estimate.overheadSeconds(0), 0.2 + 1.0);
    EXPECT_DOUBLE_EQ(estimate.overheadSeconds(2), 0.2 + 0.25);
    EXPECT_NEAR(estimate.expectedSeconds(), 120 + 1.2 + 1.2 + 0.45 + 2 * 10, 1e-9);
    EXPECT_DOUBLE_EQ(estimate.secondsLeft(0, 12), estimate.expectedSeconds() - 12);
    // A frame long in its readout has nothing left of its own, never less.
    EXPECT_EQ(estimate.secondsLeft(2, 500), 0);

    // The first frame took 32.2 s: 2 s of readout for its million samples, 2 us a sample, which
    // the smaller frame takes for its own samples.
    estimate.frameTaken(0, 32.2);
    EXPECT_TRUE(estimate.measured());
    EXPECT_NEAR(estimate.secondsPerSample(), 2e-6, 1e-15);
    EXPECT_NEAR(estimate.secondsLeft(1, 0), (30 + 2.2) + 10 + (60 + 0.7), 1e-9);
    // The small frame read out in 0.25 s: 2.25 s for 1.25 million samples over the two.
    estimate.frameTaken(2, 60.45);
    EXPECT_NEAR(estimate.secondsPerSample(), 1.8e-6, 1e-15);
    // Each gap between frames beyond the delay (the commands before a frame) counts from then on.
    estimate.gapTaken(3);
    EXPECT_NEAR(estimate.secondsLeft(0, 0), (30 + 2.0) + 2 * (10 + 3) + (30 + 2.0) + (60 + 0.65), 1e-9);
    // A flat to a level finds its time once the step begins.
    estimate.exposureFound(1, 5);
    EXPECT_NEAR(estimate.secondsLeft(1, 0), (5 + 2.0) + (10 + 3) + (60 + 0.65), 1e-9);

    // An aborted frame, shorter than its exposure, makes no negative readout.
    RunEstimate aborted({{30, 1000}}, 0);
    aborted.frameTaken(0, 10);
    EXPECT_EQ(aborted.secondsPerSample(), 0);
    EXPECT_DOUBLE_EQ(aborted.overheadSeconds(0), 0.2);
}

TEST(RunEstimate, TheTotalLineStatesTheEstimate)
{
    struct Case {
        const char* name;
        std::vector<FrameCost> frames;
        double delay;
        const char* want;
    };
    const Case cases[] = {
        {"two long frames",
         {{600, 393216}, {600, 393216}},
         0,
         "Total       2 frames, 20 min 00 s of exposure; about 20 min 01 s in all (a guess until frames are taken: "
         "0.59 s a readout of 393216 samples, at 1 us a sample and the plug-in's polls of 0.1 s)\n"},
        {"no pause for a single frame",
         {{0.001, 393216}},
         5,
         "Total       1 frame, 0 s of exposure; about 1 s in all (a guess until frames are taken: 0.59 s a readout "
         "of 393216 samples, at 1 us a sample and the plug-in's polls of 0.1 s)\n"},
        {"pauses",
         {{30, 1000000}, {30, 1000000}, {30, 1000000}},
         10,
         "Total       3 frames, 1 min 30 s of exposure and 10 s between frames; about 1 min 54 s in all (a guess "
         "until frames are taken: 1.20 s a readout of 1000000 samples, at 1 us a sample and the plug-in's polls of "
         "0.1 s)\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runTotalLine(RunEstimate(c.frames, c.delay), c.frames.size(), c.delay), c.want) << c.name;
}
}   // namespace orvantelle
