#pragma once
// The host's message handlers, as far as a test needs them: calls posted to run when the thread
// next dispatches its messages (inside the plug-in's waits, which keep the messages flowing), and
// a timer whose ticks run a function. A message-only window of the calling thread.
#include <windows.h>

#include <deque>
#include <functional>
#include <utility>

#include "common/message_window.h"

namespace orvantelle {

class HostHandlers {
public:
    HostHandlers() : window_(createMessageOnlyWindow("OrvantelleTestHostHandlers", procedure, this)) {}
    HostHandlers(const HostHandlers&) = delete;
    HostHandlers& operator=(const HostHandlers&) = delete;

    bool ready() const { return static_cast<bool>(window_); }

    // Runs `call` when the thread next dispatches messages.
    void post(std::function<void()> call)
    {
        posted_.push_back(std::move(call));
        PostMessageA(window_.get(), kRunPosted, 0, 0);
    }

    // Runs `tick` every `ms` milliseconds while messages are dispatched, until stopTicks.
    void every(UINT ms, std::function<void()> tick)
    {
        tick_ = std::move(tick);
        SetTimer(window_.get(), kTimer, ms, nullptr);
    }
    void stopTicks()
    {
        KillTimer(window_.get(), kTimer);
        tick_ = nullptr;
    }

private:
    static constexpr UINT kRunPosted = WM_APP + 40;
    static constexpr UINT_PTR kTimer = 40;

    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = windowContext<HostHandlers>(hwnd);
        if (self != nullptr && message == kRunPosted && !self->posted_.empty()) {
            std::function<void()> call = std::move(self->posted_.front());
            self->posted_.pop_front();
            call();
            return 0;
        }
        if (self != nullptr && message == WM_TIMER && wParam == kTimer) {
            if (self->tick_) {
                std::function<void()> tick = self->tick_;   // a tick may stop the ticks
                tick();
            }
            return 0;
        }
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }

    UniqueWindow window_;
    std::deque<std::function<void()>> posted_;
    std::function<void()> tick_;
};
}   // namespace orvantelle
