#pragma once
// The order of a run's frames (steps in order, the whole repeated), how each is called in the
// report, and how long the run takes: the exposures, and an estimate of the rest that the
// frames already taken correct.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvantelle {

struct ScheduledFrame {
    int32_t cycle = 1;      // from 1, of the repeats
    std::size_t step = 0;   // from 0
    int32_t number = 1;     // in its step, from 1
};

// Every frame of a run: for each cycle, each step's frames in order.
std::vector<ScheduledFrame> scheduleFrames(const std::vector<int32_t>& framesPerStep, int32_t cycles);

// A run that goes on where an earlier one stopped (--resume): the frames the folder already
// holds count for the steps in the run's order, and only the others are taken. Steps that name
// their frames alike (`group`, per step) share what the folder holds of that name (`held`, per
// group).
struct ResumedFrames {
    std::vector<ScheduledFrame> toTake;   // in the run's order
    std::vector<int32_t> alreadyThere;    // per step, over every cycle
};
ResumedFrames resumeFrames(const std::vector<ScheduledFrame>& frames, const std::vector<std::size_t>& group,
                           std::vector<int32_t> held);

// "frame 2/3", "step 2/4, frame 3/10", "cycle 2/3, step 1/4, frame 3/10": only what tells
// frames of this run apart.
std::string scheduledFrameLabel(const ScheduledFrame& frame, int32_t framesInStep, std::size_t stepCount,
                                int32_t cycles);

// "45 s", "12 min 05 s", "2 h 03 min": rounded to the second, or to the minute beyond an hour.
std::string durationText(double seconds);

// What a frame takes beyond its exposure, before any is measured. The plug-in polls the camera
// every 100 ms, and waits a poll period after the poll that sees the exposure over and after the
// one that sees the readout over: two periods. The readout itself takes the camera's time for the
// frame's samples, guessed at a microsecond each (a million samples a second) until frames of
// the run are measured; then the time they took, for their samples, stands for the rate.
inline constexpr double kPollPeriodSeconds = 0.1;
inline constexpr double kPollsSeconds = 2 * kPollPeriodSeconds;
inline constexpr double kGuessedSecondsPerSample = 1e-6;

struct FrameCost {
    double exposureSeconds = 0;
    int64_t samples = 0;   // the frame as read out: the binned window's width times its height
};

class RunEstimate {
public:
    // Each frame in order; `delaySeconds` between two frames.
    RunEstimate(std::vector<FrameCost> frames, double delaySeconds);

    double totalExposure() const;
    // The whole run as expected before its first frame.
    double expectedSeconds() const;
    // What frame `index` takes beyond its exposure: its polls, and its samples at the guessed
    // rate, then at the rate the frames taken show.
    double overheadSeconds(std::size_t index) const;
    double secondsPerSample() const;
    bool measured() const { return measuredSamples_ > 0; }
    int64_t samples(std::size_t index) const { return index < frames_.size() ? frames_[index].samples : 0; }

    // Frame `index` (from 0) took `seconds` from its start to its readout's end.
    void frameTaken(std::size_t index, double seconds);
    // The time from the end of one frame to the start of the next, beyond the delay: the commands
    // before a frame, a wait for the files: from then on it comes between every two frames.
    void gapTaken(double seconds);
    // A frame's exposure, once it is known (a flat to a level finds its own).
    void exposureFound(std::size_t index, double seconds);

    // Left of the run while frame `index` is `elapsed` seconds in.
    double secondsLeft(std::size_t index, double elapsed) const;

private:
    double gapSeconds() const;

    std::vector<FrameCost> frames_;
    double delay_;
    double beyondPolls_ = 0;   // the readout times of the frames measured
    int64_t measuredSamples_ = 0;
    double gapSum_ = 0;
    int gaps_ = 0;
};

// "Total       40 frames, 20 min 00 s of exposure; about 20 min 27 s in all (a guess until frames
// are taken: 0.59 s a readout of 393216 samples, at 1 us a sample and the plug-in's polls of
// 0.1 s)", with the pauses when there are any.
std::string runTotalLine(const RunEstimate& estimate, std::size_t frames, double delaySeconds);
}   // namespace orvantelle
