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

// "frame 2/3", "step 2/4, frame 3/10", "cycle 2/3, step 1/4, frame 3/10": only what tells
// frames of this run apart.
std::string scheduledFrameLabel(const ScheduledFrame& frame, int32_t framesInStep, std::size_t stepCount,
                                int32_t cycles);

// "45 s", "12 min 05 s", "2 h 03 min": rounded to the second, or to the minute beyond an hour.
std::string durationText(double seconds);

// Before the first frame a run knows its exposures only: the readout and the plug-in's and the
// writer's work come on top, guessed at this much a frame until frames are taken.
inline constexpr double kEstimatedOverheadSeconds = 3.0;

class RunEstimate {
public:
    // The exposure of each frame in order; `delaySeconds` between two frames.
    RunEstimate(std::vector<double> exposures, double delaySeconds);

    double totalExposure() const;
    // The whole run as expected before its first frame.
    double expectedSeconds() const;
    // What a frame takes beyond its exposure: the guess, then the mean of the frames taken.
    double overheadSeconds() const;
    bool measured() const { return measuredFrames_ > 0; }

    // Frame `index` (from 0) took `seconds` from its start to its readout's end.
    void frameTaken(std::size_t index, double seconds);

    // Left of the run while frame `index` is `elapsed` seconds in.
    double secondsLeft(std::size_t index, double elapsed) const;

private:
    std::vector<double> exposures_;
    double delay_;
    double overheadSum_ = 0;
    int measuredFrames_ = 0;
};

// "Total       40 frames, 20 min 00 s of exposure; about 22 min 00 s with 3 s a frame for the
// readout and the rest (an estimate until frames are taken)", and the pauses when there are any.
std::string runTotalLine(const RunEstimate& estimate, std::size_t frames, double delaySeconds);
}   // namespace orvantelle
