#pragma once
// The wait before PluginReadCCD: the call is placed so that the plug-in's first poll falls just
// after the exposure's expected end (readout_moment.h), and the thread's messages are dispatched
// meanwhile, as in the capture host's other waits.
#include <chrono>

#include "capture/run/frame_watch_win.h"

namespace orvantelle {

// Returns at that moment, or at once when a stop the camera accepted has ended the exposure.
void waitForTheReadoutMoment(const FrameWatch& watch, double exposureSeconds,
                             std::chrono::steady_clock::time_point started);
}   // namespace orvantelle
