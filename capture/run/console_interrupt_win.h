#pragma once
// Ctrl+C and Ctrl+Break during a run (under Wine, SIGINT). The console calls the handler on a
// thread of its own, and the plug-in must only be called from the capture thread: the handler
// records the request and posts a message to the capture thread's timer window, whose dispatch
// inside the plug-in's readout wait stops the exposure. A second request ends the process at
// once, removing the temporary file of a write in progress. The first also sets an event that
// ends a user's command in progress (--before-frame and the others) with all it started.
#include <windows.h>

#include "common/unique_handle.h"

namespace orvantelle {

// Registers the handler for its life; one at a time.
class ConsoleInterrupt {
public:
    ConsoleInterrupt();
    ~ConsoleInterrupt();
    ConsoleInterrupt(const ConsoleInterrupt&) = delete;
    ConsoleInterrupt& operator=(const ConsoleInterrupt&) = delete;

    bool requested() const;
    // Where the handler posts kInterruptMessage; null: nowhere yet.
    void postTo(HWND window);
    // Set at the first request: the users' commands end at once.
    HANDLE commandsEnd() const { return commandsEnd_.get(); }

private:
    UniqueKernelHandle commandsEnd_;
};

// The handler as SetConsoleCtrlHandler calls it. The in-process tests call it too, from a thread
// of their own as the console does.
BOOL WINAPI captureConsoleControl(DWORD event);
}   // namespace orvantelle
