#include "capture/run/run_schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "capture/util/camera_limits.h"

namespace orvantelle {

std::vector<ScheduledFrame> scheduleFrames(const std::vector<int32_t>& framesPerStep, int32_t cycles)
{
    std::vector<ScheduledFrame> frames;
    for (int32_t cycle = 1; cycle <= cycles; ++cycle)
        for (std::size_t step = 0; step < framesPerStep.size(); ++step)
            for (int32_t n = 1; n <= framesPerStep[step]; ++n)
                frames.push_back({cycle, step, n});
    return frames;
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
    const auto whole = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
    char text[64];
    if (whole >= 3600) {
        const long long minutes = (whole + 30) / 60;
        std::snprintf(text, sizeof text, "%lld h %02lld min", minutes / 60, minutes % 60);
    } else if (whole >= 60) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld s", whole);
    }
    return text;
}

RunEstimate::RunEstimate(std::vector<double> exposures, double delaySeconds)
    : exposures_(std::move(exposures)), delay_(delaySeconds)
{}

double RunEstimate::totalExposure() const
{
    double total = 0;
    for (double e : exposures_)
        total += e;
    return total;
}

double RunEstimate::expectedSeconds() const
{
    const double frames = static_cast<double>(exposures_.size());
    return totalExposure() + frames * overheadSeconds() + std::max(frames - 1, 0.0) * delay_;
}

double RunEstimate::overheadSeconds() const
{
    return measuredFrames_ > 0 ? overheadSum_ / measuredFrames_ : kEstimatedOverheadSeconds;
}

void RunEstimate::frameTaken(std::size_t index, double seconds)
{
    if (index >= exposures_.size())
        return;
    overheadSum_ += std::max(seconds - exposures_[index], 0.0);
    ++measuredFrames_;
}

double RunEstimate::secondsLeft(std::size_t index, double elapsed) const
{
    if (index >= exposures_.size())
        return 0;
    // This frame's rest: a frame late in its readout has little left, never less than nothing.
    double left = std::max(exposures_[index] + overheadSeconds() - elapsed, 0.0);
    for (std::size_t i = index + 1; i < exposures_.size(); ++i)
        left += delay_ + exposures_[i] + overheadSeconds();
    return left;
}

std::string runTotalLine(const RunEstimate& estimate, std::size_t frames, double delaySeconds)
{
    std::string line = "Total       " + std::to_string(frames) + (frames == 1 ? " frame, " : " frames, ")
        + durationText(estimate.totalExposure()) + " of exposure; about " + durationText(estimate.expectedSeconds())
        + " with " + formatSeconds(estimate.overheadSeconds()) + " s a frame for the readout and the rest";
    if (delaySeconds > 0 && frames > 1)
        line += " and " + formatSeconds(delaySeconds) + " s between frames";
    return line + " (an estimate until frames are taken)\n";
}
}   // namespace orvantelle
