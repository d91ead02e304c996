#include "capture/run/readout_wait_win.h"

#include "capture/run/message_waits_win.h"
#include "capture/run/readout_moment.h"

namespace orvantelle {

namespace {
// The plug-in's first poll comes at once on the call, and is placed 2 ms after the exposure's
// expected end, counted from PluginStartPose's return (the camera started no later): enough for
// the exposure rounded to whole milliseconds and a camera that counts in them. A camera that
// reports its end later loses up to one poll period, as any call at an arbitrary moment did; a
// larger margin would cost every frame its size. No period ahead: each of the plug-in's periods
// runs over its 100 ms (about 1.1 ms under Wine, up to a timer tick under Windows), so a poll
// aimed several periods ahead lands late by their sum.
ReadoutTiming readoutTiming(double exposureSeconds)
{
    return {std::chrono::round<std::chrono::microseconds>(std::chrono::duration<double>(exposureSeconds)),
            std::chrono::milliseconds(100), std::chrono::milliseconds(2), 0};
}
}

void waitForTheReadoutMoment(const FrameWatch& watch, double exposureSeconds,
                             std::chrono::steady_clock::time_point started)
{
    using namespace std::chrono;
    const steady_clock::time_point now = steady_clock::now();
    const steady_clock::time_point callAt =
        now + readoutCallDelay(readoutTiming(exposureSeconds), duration_cast<microseconds>(now - started));
    for (auto left = callAt - now; left > left.zero() && !watch.stopAccepted; left = callAt - steady_clock::now())
        dispatchMessagesWithin(static_cast<DWORD>(ceil<milliseconds>(left).count()));
}
}   // namespace orvantelle
