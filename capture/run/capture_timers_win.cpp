/*
 * Passes the timer ticks and posted messages of a hidden window on to the FrameEvents attached to
 * it, on the thread that dispatches them; while none is attached they are dropped.
 */
#include "capture/run/capture_timers_win.h"

#include "common/message_window.h"

namespace orvantelle {

namespace {

constexpr char kTimerWindowClass[] = "OrvantelleCaptureTimers";

LRESULT CALLBACK timerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_TIMER && message != kInterruptMessage && message != kFilesWrittenMessage)
        return DefWindowProcA(window, message, wParam, lParam);
    auto* events = windowContext<FrameEvents>(window);
    if (events == nullptr)
        return 0;   // between frames: the run looks at the interrupt itself
    if (message == kInterruptMessage) {
        events->onInterrupt();
    } else if (message == kFilesWrittenMessage) {
        events->onFilesWritten();
    } else if (wParam == kAbortTimer) {
        // SetTimer repeats until killed, so this comes before the callback; ~ScopedTimer later
        // kills the same id and finds no timer.
        KillTimer(window, kAbortTimer);   // one stop per frame
        events->onAbortTimer();
    } else if (wParam == kProgressTimer) {
        events->onRefresh();
    }
    return 0;
}

}   // namespace

UniqueWindow createTimerWindow() { return createMessageOnlyWindow(kTimerWindowClass, timerWindowProc); }
}   // namespace orvantelle
