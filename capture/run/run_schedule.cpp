/*
 * Lays out a run's frames, drops those a resumed run already has, and estimates the time.
 * RunEstimate starts from guesses; frameTaken, gapTaken and exposureFound only update its sums and
 * exposures, and the figures are worked out anew at each question, so the next answer reflects
 * every measurement so far.
 */
#include "capture/run/run_schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "capture/util/camera_limits.h"

namespace orvantelle {

// Steps of 2 and 1 frames over 2 cycles give six frames, as (cycle, step, number): (1,0,1),
// (1,0,2), (1,1,1), then the same for cycle 2. A step of 0 frames adds none.
std::vector<ScheduledFrame> scheduleFrames(const std::vector<int32_t>& framesPerStep, int32_t cycles)
{
    std::vector<ScheduledFrame> frames;
    for (int32_t cycle = 1; cycle <= cycles; ++cycle)
        for (std::size_t step = 0; step < framesPerStep.size(); ++step)
            for (int32_t n = 1; n <= framesPerStep[step]; ++n)
                frames.push_back({cycle, step, n});
    return frames;
}

// `held` is a copy because it is counted down. Two steps of 2 frames sharing a group that holds 3
// give alreadyThere {2, 1}, and only the second step's last frame is left to take.
ResumedFrames resumeFrames(const std::vector<ScheduledFrame>& frames, const std::vector<std::size_t>& group,
                           std::vector<int32_t> held)
{
    ResumedFrames resumed;
    resumed.alreadyThere.assign(group.size(), 0);
    for (const ScheduledFrame& frame : frames) {
        int32_t& left = held[group[frame.step]];
        if (left > 0) {
            --left;
            ++resumed.alreadyThere[frame.step];
        } else {
            resumed.toTake.push_back(frame);
        }
    }
    return resumed;
}

std::string scheduledFrameLabel(const ScheduledFrame& frame, int32_t framesInStep, std::size_t stepCount,
                                int32_t cycles)
{
    std::string label;
    if (cycles > 1)
        label = "cycle " + std::to_string(frame.cycle) + "/" + std::to_string(cycles) + ", ";
    if (stepCount > 1)
        label += "step " + std::to_string(frame.step + 1) + "/" + std::to_string(stepCount) + ", ";
    return label + "frame " + std::to_string(frame.number) + "/" + std::to_string(framesInStep);
}

std::string durationText(double seconds)
{
    // Rounded before the unit is chosen, so 59.7 reads "1 min 00 s" and not "60 s". Negative times
    // read "0 s".
    const auto whole = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
    char text[64];
    if (whole >= 3600) {
        // Rounding the whole to minutes first carries into the hours: 7170 s becomes 120 minutes,
        // "2 h 00 min".
        const long long minutes = (whole + 30) / 60;
        std::snprintf(text, sizeof text, "%lld h %02lld min", minutes / 60, minutes % 60);
    } else if (whole >= 60) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld s", whole);
    }
    return text;
}

RunEstimate::RunEstimate(std::vector<FrameCost> frames, double delaySeconds)
    : frames_(std::move(frames)), delay_(delaySeconds)
{}

double RunEstimate::totalExposure() const
{
    double total = 0;
    for (const FrameCost& f : frames_)
        total += f.exposureSeconds;
    return total;
}

double RunEstimate::expectedSeconds() const { return secondsLeft(0, 0); }

double RunEstimate::secondsPerSample() const
{
    return measuredSamples_ > 0 ? beyondPolls_ / static_cast<double>(measuredSamples_) : kGuessedSecondsPerSample;
}

double RunEstimate::overheadSeconds(std::size_t index) const
{
    return kPollsSeconds + static_cast<double>(samples(index)) * secondsPerSample();
}

// A 10 s exposure that took 11 s leaves 0.8 s after the polls' 0.2 s; over 400000 samples that is
// 2 us a sample.
void RunEstimate::frameTaken(std::size_t index, double seconds)
{
    if (index >= frames_.size() || frames_[index].samples <= 0)
        return;
    // An aborted frame, shorter than its exposure, says nothing less than nothing of the readout.
    beyondPolls_ += std::max(seconds - frames_[index].exposureSeconds - kPollsSeconds, 0.0);
    measuredSamples_ += frames_[index].samples;
}

void RunEstimate::gapTaken(double seconds)
{
    gapSum_ += std::max(seconds, 0.0);
    ++gaps_;
}

// frameTaken subtracts the exposure stored here, so a found exposure must be set before that frame
// is reported taken.
void RunEstimate::exposureFound(std::size_t index, double seconds)
{
    if (index < frames_.size())
        frames_[index].exposureSeconds = seconds;
}

double RunEstimate::gapSeconds() const { return gaps_ > 0 ? gapSum_ / gaps_ : 0.0; }

// With two 10 s frames of 200000 samples at the guessed rate, each has 0.4 s of overhead. At 4 s
// into the first, with a 5 s delay and no gap measured, 6.4 + 5 + 10.4 = 21.8 s are left.
double RunEstimate::secondsLeft(std::size_t index, double elapsed) const
{
    if (index >= frames_.size())
        return 0;
    // This frame's rest: a frame late in its readout has little left, never less than nothing.
    double left = std::max(frames_[index].exposureSeconds + overheadSeconds(index) - elapsed, 0.0);
    for (std::size_t i = index + 1; i < frames_.size(); ++i)
        left += delay_ + gapSeconds() + frames_[i].exposureSeconds + overheadSeconds(i);
    return left;
}

// The readout quoted is the first frame's, while the total sums every frame's own.
std::string runTotalLine(const RunEstimate& estimate, std::size_t frames, double delaySeconds)
{
    char readout[160];
    std::snprintf(readout, sizeof readout, "%.2f s a readout of %lld samples, at %s us a sample",
                  estimate.overheadSeconds(0), static_cast<long long>(estimate.samples(0)),
                  formatSeconds(estimate.secondsPerSample() * 1e6).c_str());
    std::string line = "Total       " + std::to_string(frames) + (frames == 1 ? " frame, " : " frames, ")
        + durationText(estimate.totalExposure()) + " of exposure";
    if (delaySeconds > 0 && frames > 1)
        line += " and " + formatSeconds(delaySeconds) + " s between frames";
    return line + "; about " + durationText(estimate.expectedSeconds()) + " in all (a guess until frames are taken: "
        + readout + " and the plug-in's polls of " + formatSeconds(kPollPeriodSeconds) + " s)\n";
}
}   // namespace orvantelle
