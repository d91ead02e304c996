// The order of a run's frames, their labels, and the run's duration and time left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/run/run_schedule.h"

namespace orvantelle {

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

TEST(RunEstimate, GuessesTheOverheadUntilFramesAreTaken)
{
    // Three frames of 30, 30 and 60 s, 10 s between frames.
    RunEstimate estimate({30, 30, 60}, 10);
    EXPECT_EQ(estimate.totalExposure(), 120);
    EXPECT_FALSE(estimate.measured());
    EXPECT_EQ(estimate.overheadSeconds(), kEstimatedOverheadSeconds);
    EXPECT_EQ(estimate.expectedSeconds(), 120 + 3 * kEstimatedOverheadSeconds + 2 * 10);
    EXPECT_EQ(estimate.secondsLeft(0, 0), estimate.expectedSeconds()) << "before the first frame: all of it";
    EXPECT_EQ(estimate.secondsLeft(0, 12), estimate.expectedSeconds() - 12);
    // A frame long in its readout has nothing left of its own, never less.
    EXPECT_EQ(estimate.secondsLeft(2, 500), 0);

    // The first frame took 35 s: 5 s beyond its exposure, from then on the overhead.
    estimate.frameTaken(0, 35);
    EXPECT_TRUE(estimate.measured());
    EXPECT_EQ(estimate.overheadSeconds(), 5);
    EXPECT_EQ(estimate.secondsLeft(1, 0), (30 + 5) + 10 + (60 + 5));
    estimate.frameTaken(1, 31);   // 1 s: the mean of 5 and 1
    EXPECT_EQ(estimate.overheadSeconds(), 3);
    EXPECT_EQ(estimate.secondsLeft(2, 20), 60 + 3 - 20);
    // An aborted frame, shorter than its exposure, makes no negative overhead.
    RunEstimate aborted({30}, 0);
    aborted.frameTaken(0, 10);
    EXPECT_EQ(aborted.overheadSeconds(), 0);
}

TEST(RunEstimate, TheTotalLineStatesTheEstimate)
{
    EXPECT_EQ(runTotalLine(RunEstimate({600, 600}, 0), 2, 0),
              "Total       2 frames, 20 min 00 s of exposure; about 20 min 06 s with 3 s a frame for the readout and "
              "the rest (an estimate until frames are taken)\n");
    EXPECT_EQ(runTotalLine(RunEstimate({0.001}, 5), 1, 5),
              "Total       1 frame, 0 s of exposure; about 3 s with 3 s a frame for the readout and the rest (an "
              "estimate until frames are taken)\n")
        << "no pause for a single frame";
    EXPECT_EQ(runTotalLine(RunEstimate({30, 30, 30}, 10), 3, 10),
              "Total       3 frames, 1 min 30 s of exposure; about 1 min 59 s with 3 s a frame for the readout and the "
              "rest and 10 s between frames (an estimate until frames are taken)\n");
}
}   // namespace orvantelle
