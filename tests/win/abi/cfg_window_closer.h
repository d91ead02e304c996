#pragma once
// Closes the plug-in's modal configuration window from a second thread, as a user pressing the
// close box would, so that a test can call PluginShowCfgWindow and get control back.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/common/cfg_window_caption.h"

namespace orvantelle {

class CfgWindowCloser {
public:
    // readyToClose: polled once the window is found; the window is closed when it says so (or
    // after a while, so that a test never hangs on a window left open).
    explicit CfgWindowCloser(std::function<bool()> readyToClose = [] { return true; })
        : ready_(std::move(readyToClose)), thread_([this] { run(); })
    {
    }
    ~CfgWindowCloser()
    {
        stop_ = true;
        thread_.join();
    }
    CfgWindowCloser(const CfgWindowCloser&) = delete;
    CfgWindowCloser& operator=(const CfgWindowCloser&) = delete;

    // Whether the window appeared at all (a configuration window still to be built shows none).
    bool sawWindow() const { return found_; }

private:
    void run()
    {
        using namespace std::chrono;
        const auto giveUp = steady_clock::now() + seconds(20);
        while (!stop_ && steady_clock::now() < giveUp) {
            HWND window = FindWindowA(nullptr, kCfgCaption);
            if (window != nullptr && IsWindowVisible(window)) {
                found_ = true;
                const auto latest = steady_clock::now() + seconds(5);
                while (!stop_ && !ready_() && steady_clock::now() < latest)
                    std::this_thread::sleep_for(milliseconds(10));
                // Again until the call returns: a close that arrives before the modal run has
                // begun may be lost.
                while (!stop_ && steady_clock::now() < giveUp) {
                    PostMessageA(window, WM_CLOSE, 0, 0);
                    std::this_thread::sleep_for(milliseconds(150));
                }
                return;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
    }

    std::function<bool()> ready_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> found_{false};
    std::thread thread_;
};
}   // namespace orvantelle
