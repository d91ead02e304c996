#include <windows.h>

#include "common/fp_guard.h"
#include "driver_link/readout.h"
#include "driver_link/readout_conversation.h"

namespace orvantelle {

bool readCcd(PluginState& s, uint16_t** const* imageRef, int32_t maxWidth, int32_t maxHeight)
{
    return runReadout(s, imageRef, maxWidth, maxHeight, WaitPumping);
}

namespace {

// Milliseconds on the performance counter: monotonic, and finer than the 10 to 16 ms steps of
// GetTickCount64, so a 100 ms wait is not cut short by a tick.
class MonotonicClock {
public:
    MonotonicClock()
    {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        frequency_ = f.QuadPart > 0 ? f.QuadPart : 1;
        QueryPerformanceCounter(&start_);
    }
    // Whole milliseconds since construction, rounded down: never more than has elapsed.
    int64_t elapsedMs() const
    {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        const int64_t ticks = now.QuadPart - start_.QuadPart;
        return ticks / frequency_ * 1000 + ticks % frequency_ * 1000 / frequency_;
    }

private:
    LARGE_INTEGER start_{};
    int64_t frequency_ = 1;
};

} // namespace

void WaitPumping(int32_t ms)
{
    if (ms <= 0)
        return;
    const MonotonicClock clock;
    // Everything in here is either the platform's waiting or the host's own window procedures,
    // which run under the host's floating-point settings.
    HostFpScope hostCode;
    bool quitSeen = false;
    WPARAM quitCode = 0;
    for (int64_t elapsed = clock.elapsedMs(); elapsed < ms; elapsed = clock.elapsedMs()) {
        // Sleeps until a message arrives or the time is up: a long exposure must not hold a
        // processor. MWMO_INPUTAVAILABLE wakes at once for input already in the queue.
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(ms - elapsed), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quitSeen = true;
                quitCode = msg.wParam;
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // A quit taken from the queue here was meant for the host's own message loop: it is posted
    // again once the wait is over, so that the host still ends when the readout returns. Posting
    // it inside the loop would only hand it back to the next PeekMessage.
    if (quitSeen)
        PostQuitMessage(static_cast<int>(quitCode));
}
}   // namespace orvantelle
