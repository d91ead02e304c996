#include "frame_watch_win.h"

double FrameWatch::elapsed() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void FrameWatch::onRefresh()
{
    ++refreshes;
    progress_.refresh(elapsed(), stopAsked);
}

void FrameWatch::onAbortTimer()
{
    stop();
}

// Stops the exposure. Once its time is over only the readout remains: it goes on, and the
// frame is a whole one.
void FrameWatch::onInterrupt()
{
    interrupted = true;
    if (!stopAsked && elapsed() < exposureSeconds_)
        stop();
    else
        progress_.note("interrupted: the readout ends first");
}

void FrameWatch::stop()
{
    stopAsked = true;
    stopAccepted = plugin_.PluginStopPose() != 0;
    progress_.note("stop asked after " + tenths(elapsed()) + " s" + (stopAccepted ? "" : ", refused by the camera"));
}
