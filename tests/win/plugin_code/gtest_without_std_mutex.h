#pragma once
// GoogleTest under the plug-in's compiler, whose win32 thread model has no std::mutex: the one
// class of GoogleTest that needs it (a notification between threads, which only GoogleTest's own
// thread helpers use) is given here in its place, before gtest-port.h would define it. Included
// ahead of every source of the programs built with that compiler (plugin_code_tests.cmake).
#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing::internal {
class Notification {
public:
    Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { notified_.store(true, std::memory_order_release); }
    void WaitForNotification()
    {
        while (!notified_.load(std::memory_order_acquire))
            __builtin_ia32_pause();
    }

private:
    std::atomic<bool> notified_{false};
};
}   // namespace testing::internal
