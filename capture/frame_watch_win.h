#pragma once
// The frame being taken, as its timers and an interrupt see it. Their messages arrive only
// while the plug-in's readout wait dispatches the thread's messages, so every refresh shows
// that they keep flowing; a stop is asked from there, on the capture thread.
#include <chrono>

#include "capture_timers_win.h"
#include "console_progress.h"
#include "interface/plugin_library.h"

class FrameWatch final : public FrameEvents {
public:
    FrameWatch(PluginLibrary& plugin, ProgressLine& progress, double exposureSeconds)
        : plugin_(plugin), progress_(progress), exposureSeconds_(exposureSeconds)
    {
    }

    void begin() { start_ = std::chrono::steady_clock::now(); }
    double elapsed() const;

    void onRefresh() override;
    void onAbortTimer() override;
    void onInterrupt() override;

    int refreshes = 0;
    bool stopAsked = false;
    bool stopAccepted = false;
    bool interrupted = false;

private:
    void stop();

    PluginLibrary& plugin_;
    ProgressLine& progress_;
    double exposureSeconds_;
    std::chrono::steady_clock::time_point start_;
};
