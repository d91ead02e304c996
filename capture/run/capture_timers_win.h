#pragma once
// The timers of the frame in progress, on a hidden message-only window of the capture host's
// thread. Their messages arrive only while the plug-in's readout wait dispatches the thread's
// messages, as an imaging program's do.
#include <windows.h>

#include "common/unique_handle.h"

namespace orvantelle {

// What the frame in progress does when a message for it arrives.
class FrameEvents {
public:
    virtual void onRefresh() = 0;        // the progress timer
    virtual void onAbortTimer() = 0;     // --abort-after: once per frame
    virtual void onInterrupt() = 0;      // Ctrl+C or Ctrl+Break, posted from the console's thread
    virtual void onFilesWritten() = 0;   // an earlier frame's files, posted from the writer's thread

protected:
    ~FrameEvents() = default;
};

inline constexpr UINT_PTR kProgressTimer = 1;
inline constexpr UINT_PTR kAbortTimer = 2;
inline constexpr UINT kInterruptMessage = WM_APP + 1;
inline constexpr UINT kFilesWrittenMessage = WM_APP + 2;

UniqueWindow createTimerWindow();

class ScopedTimer {
public:
    ScopedTimer(HWND window, UINT_PTR id, UINT periodMs) : window_(window), id_(id)
    {
        SetTimer(window_, id_, periodMs, nullptr);
    }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;
    ~ScopedTimer() { KillTimer(window_, id_); }

private:
    HWND window_;
    UINT_PTR id_;
};

// The frame whose events the window's messages reach, for as long as this lives.
class ScopedFrameEvents {
public:
    ScopedFrameEvents(HWND window, FrameEvents& events) : window_(window)
    {
        SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&events));
    }
    ScopedFrameEvents(const ScopedFrameEvents&) = delete;
    ScopedFrameEvents& operator=(const ScopedFrameEvents&) = delete;
    ~ScopedFrameEvents() { SetWindowLongPtrA(window_, GWLP_USERDATA, 0); }

private:
    HWND window_;
};
}   // namespace orvantelle
