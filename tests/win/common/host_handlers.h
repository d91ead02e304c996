#pragma once
// The host's message handlers, as far as a test needs them: calls posted to run when the thread
// next dispatches its messages (inside the plug-in's waits, which keep the messages flowing), and
// a timer whose ticks run a function. A message-only window of the calling thread.
#include <windows.h>

#include <deque>
#include <functional>
#include <utility>

class HostHandlers {
public:
    HostHandlers()
    {
        WNDCLASSA wc{};
        wc.lpfnWndProc = procedure;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "OrvantelleTestHostHandlers";
        RegisterClassA(&wc);   // a second registration fails harmlessly
        hwnd_ = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~HostHandlers()
    {
        if (hwnd_ != nullptr)
            DestroyWindow(hwnd_);
    }
    HostHandlers(const HostHandlers&) = delete;
    HostHandlers& operator=(const HostHandlers&) = delete;

    bool ready() const { return hwnd_ != nullptr; }

    // Runs `call` when the thread next dispatches messages.
    void post(std::function<void()> call)
    {
        posted_.push_back(std::move(call));
        PostMessageA(hwnd_, kRunPosted, 0, 0);
    }

    // Runs `tick` every `ms` milliseconds while messages are dispatched, until stopTicks.
    void every(UINT ms, std::function<void()> tick)
    {
        tick_ = std::move(tick);
        SetTimer(hwnd_, kTimer, ms, nullptr);
    }
    void stopTicks()
    {
        KillTimer(hwnd_, kTimer);
        tick_ = nullptr;
    }

private:
    static constexpr UINT kRunPosted = WM_APP + 40;
    static constexpr UINT_PTR kTimer = 40;

    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<HostHandlers*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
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

    HWND hwnd_ = nullptr;
    std::deque<std::function<void()>> posted_;
    std::function<void()> tick_;
};
