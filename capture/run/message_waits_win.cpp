#include "capture/run/message_waits_win.h"

#include <algorithm>
#include <chrono>

namespace orvantelle {

void dispatchMessagesWithin(DWORD timeoutMs)
{
    MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

bool waitUnlessInterrupted(double seconds, const ConsoleInterrupt& interrupt)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!interrupt.requested()) {
        const double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return true;
        // The interrupt is a posted message to the timer window: it ends the sleep at once.
        dispatchMessagesWithin(static_cast<DWORD>(std::min(left * 1000.0, 1000.0)) + 1);
    }
    return false;
}
}   // namespace orvantelle
