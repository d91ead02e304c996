#pragma once
// The frame being taken, as its timers and an interrupt see it. Their messages arrive only
// while the plug-in's readout wait dispatches the thread's messages, so every refresh shows
// that they keep flowing; a stop is asked from there, on the capture thread.
#include <chrono>
#include <functional>

#include "capture/run/capture_timers_win.h"
#include "capture/run/console_progress.h"
#include "interface/plugin_library.h"

namespace orvantelle {

class FrameWatch final : public FrameEvents {
public:
    // `filesWritten` reports the files of the frames written so far; true when one failed and
    // the run must stop.
    FrameWatch(PluginLibrary& plugin, ProgressLine& progress, double exposureSeconds,
               std::function<bool()> filesWritten)
        : plugin_(plugin), progress_(progress), exposureSeconds_(exposureSeconds),
          filesWritten_(std::move(filesWritten))
    {}

    void begin() { start_ = std::chrono::steady_clock::now(); }
    double elapsed() const;

    void onRefresh() override;
    void onAbortTimer() override;
    void onInterrupt() override;
    void onFilesWritten() override;

    int refreshes = 0;
    bool stopAsked = false;
    bool stopAccepted = false;
    bool interrupted = false;
    bool writeFailed = false;   // an earlier frame's file: this one is not to be written

private:
    // Stops the exposure if it still runs, else notes why the readout goes on.
    void stopForGood(const char* why);
    void stop();

    PluginLibrary& plugin_;
    ProgressLine& progress_;
    double exposureSeconds_;
    std::function<bool()> filesWritten_;
    std::chrono::steady_clock::time_point start_;
};
}   // namespace orvantelle
