/*
 * Turns the timer ticks and messages that reach a hidden window into calls on the FrameEvents
 * object of the current frame. The window holds that object as a bare pointer in GWLP_USERDATA, so
 * the pointer must be reset before the object goes away. Handlers run only while the window's
 * thread dispatches messages.
 */
#include "capture_timers_win.h"

namespace {

constexpr char kTimerWindowClass[] = "OrvantelleCaptureTimers";

LRESULT CALLBACK timerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Creation messages must take the default route: a 0 for WM_NCCREATE would make
    // CreateWindowExA fail.
    if (message != WM_TIMER && message != kInterruptMessage && message != kFilesWrittenMessage)
        return DefWindowProcA(window, message, wParam, lParam);
    auto* events = reinterpret_cast<FrameEvents*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (events == nullptr)
        return 0;   // between frames: the run looks at the interrupt itself
    if (message == kInterruptMessage) {
        events->onInterrupt();
    } else if (message == kFilesWrittenMessage) {
        events->onFilesWritten();
    } else if (wParam == kAbortTimer) {
        // A Win32 timer repeats until it is killed.
        KillTimer(window, kAbortTimer);   // one stop per frame
        events->onAbortTimer();
    } else if (wParam == kProgressTimer) {
        events->onRefresh();
    }
    return 0;
}

}  // namespace

UniqueWindow createTimerWindow()
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = timerWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kTimerWindowClass;
    RegisterClassA(&windowClass);   // fails harmlessly when an earlier run registered it
    return UniqueWindow(CreateWindowExA(0, kTimerWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        windowClass.hInstance, nullptr));
}
