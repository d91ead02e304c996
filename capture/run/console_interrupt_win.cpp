#include "capture/run/console_interrupt_win.h"

#include <atomic>

#include "capture/run/capture_session.h"
#include "capture/run/capture_timers_win.h"
#include "capture/writing/frame_writer_win.h"

namespace orvantelle {

namespace {

// Shared with the console's thread.
std::atomic<bool> watching{false};
std::atomic<int> requests{0};
std::atomic<HWND> target{nullptr};
std::atomic<HANDLE> endOfCommands{nullptr};

void sayOnStandardError(const char* text)
{
    DWORD wrote = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(lstrlenA(text)), &wrote, nullptr);
}

}   // namespace

BOOL WINAPI captureConsoleControl(DWORD event)
{
    // A closed console, a logoff or a shutdown end the process as they always do.
    if (!watching || (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT))
        return FALSE;
    if (++requests == 1) {
        // The users' commands wait on the event, on whichever thread runs them.
        if (HANDLE ending = endOfCommands.load())
            SetEvent(ending);
        if (HWND window = target.load())
            PostMessageA(window, kInterruptMessage, 0, 0);
        return TRUE;
    }
    sayOnStandardError("orvantelle-capture: interrupted again: ending at once, the frame in progress is lost\n");
    discardFilesInProgress();
    ExitProcess(static_cast<UINT>(CaptureStatus::Interrupted));
}

ConsoleInterrupt::ConsoleInterrupt() : commandsEnd_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    requests = 0;
    target = nullptr;
    endOfCommands = commandsEnd_.get();
    watching = true;
    SetConsoleCtrlHandler(captureConsoleControl, TRUE);
}

ConsoleInterrupt::~ConsoleInterrupt()
{
    SetConsoleCtrlHandler(captureConsoleControl, FALSE);
    watching = false;
    target = nullptr;
    endOfCommands = nullptr;
}

bool ConsoleInterrupt::requested() const { return requests > 0; }

void ConsoleInterrupt::postTo(HWND window) { target = window; }
}   // namespace orvantelle
