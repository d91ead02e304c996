#pragma once
// The capture thread's waits outside the plug-in's own: the thread's messages (the frame's
// timers, an interrupt, the writer's notices) are dispatched meanwhile, as they are inside the
// plug-in's readout wait.
#include <windows.h>

#include "capture/run/console_interrupt_win.h"

namespace orvantelle {

// Sleeps until a message comes or `timeoutMs` has passed, then dispatches what came.
void dispatchMessagesWithin(DWORD timeoutMs);

// Waits `seconds`, dispatching messages: false when an interrupt ended the wait first.
bool waitUnlessInterrupted(double seconds, const ConsoleInterrupt& interrupt);
}   // namespace orvantelle
