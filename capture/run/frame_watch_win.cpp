#include "capture/run/frame_watch_win.h"

#include "capture/util/number_text.h"

namespace orvantelle {

double FrameWatch::elapsed() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void FrameWatch::onRefresh()
{
    ++refreshes;
    progress_.refresh(elapsed(), stopAsked);
}

void FrameWatch::onAbortTimer() { stop(); }

void FrameWatch::onInterrupt()
{
    interrupted = true;
    stopForGood("interrupted");
}

// A file that cannot be written, or a failed command after a frame that is to stop the run,
// stops it: the exposure in progress need not go on.
void FrameWatch::onFilesWritten()
{
    if (writeFailed || !filesWritten_())
        return;
    writeFailed = true;
    stopForGood("an earlier frame stops the run");
}

// Once the exposure's time is over only the readout remains: it goes on, and the frame is a
// whole one.
void FrameWatch::stopForGood(const char* why)
{
    if (!stopAsked && elapsed() < exposureSeconds_)
        stop();
    else
        progress_.note(std::string(why) + ": the readout ends first");
}

void FrameWatch::stop()
{
    stopAsked = true;
    stopAccepted = plugin_.PluginStopPose() != 0;
    progress_.note("stop asked after " + tenths(elapsed()) + " s" + (stopAccepted ? "" : ", refused by the camera"));
}
}   // namespace orvantelle
