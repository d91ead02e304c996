// A console program for the tests of scripts/wine-run: it writes what its arguments say to its
// standard output and standard error, in their order, and ends with the status they say.
//   out TEXT      a line on the standard output
//   err TEXT      a line on the standard error
//   status N      the exit status (default 0)
//   console       after the lines, "waiting for the console" on the standard error, then
//                 waits for the console's control event and names it on the standard output;
//                 without one in a minute it says so and ends with status 3 (a runner that
//                 passed nothing on must not leave it waiting for ever)
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/unique_handle.h"

namespace orvantelle {

namespace {

struct EventName {
    DWORD event;
    const char* name;
};

constexpr EventName kEventNames[] = {
    {CTRL_C_EVENT, "CTRL_C_EVENT"},
    {CTRL_BREAK_EVENT, "CTRL_BREAK_EVENT"},
    {CTRL_CLOSE_EVENT, "CTRL_CLOSE_EVENT"},
    {CTRL_LOGOFF_EVENT, "CTRL_LOGOFF_EVENT"},
    {CTRL_SHUTDOWN_EVENT, "CTRL_SHUTDOWN_EVENT"},
};

constexpr DWORD kConsoleWaitMs = 60000;

// Shared with the console's thread, for the life of the process.
HANDLE arrived = nullptr;
DWORD arrivedEvent = 0;

BOOL WINAPI onConsoleControl(DWORD event)
{
    arrivedEvent = event;
    SetEvent(arrived);
    return TRUE;
}

void writeLine(DWORD which, const std::string& text)
{
    const std::string line = text + "\n";
    DWORD wrote = 0;
    WriteFile(GetStdHandle(which), line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
}

std::string eventName(DWORD event)
{
    for (const EventName& e : kEventNames)
        if (e.event == event)
            return e.name;
    return "event " + std::to_string(event);
}

}   // namespace

}   // namespace orvantelle
using namespace orvantelle;

int main(int argc, char** argv)
{
    int status = 0;
    bool console = false;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "out") == 0 && hasValue)
            writeLine(STD_OUTPUT_HANDLE, argv[++i]);
        else if (std::strcmp(argv[i], "err") == 0 && hasValue)
            writeLine(STD_ERROR_HANDLE, argv[++i]);
        else if (std::strcmp(argv[i], "status") == 0 && hasValue)
            status = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "console") == 0)
            console = true;
        else {
            writeLine(STD_ERROR_HANDLE, std::string("runner_probe: unknown argument ") + argv[i]);
            return 2;
        }
    }
    if (console) {
        UniqueKernelHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        arrived = event.get();
        SetConsoleCtrlHandler(onConsoleControl, TRUE);
        writeLine(STD_ERROR_HANDLE, "waiting for the console");
        const bool came = WaitForSingleObject(arrived, kConsoleWaitMs) == WAIT_OBJECT_0;
        SetConsoleCtrlHandler(onConsoleControl, FALSE);
        if (!came) {
            writeLine(STD_OUTPUT_HANDLE, "no console event");
            return 3;
        }
        writeLine(STD_OUTPUT_HANDLE, eventName(arrivedEvent));
    }
    return status;
}
