// The floating-point settings a host keeps through the DLL: the threads the host starts once
// the plug-in is loaded, and the host's own code that runs while an export is in progress. (The
// guards themselves are tested with the plug-in's own objects: tests/win/plugin_code.)
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <sstream>
#include <vector>

#include "abi_call.h"
#include "cfg_window_closer.h"
#include "fp_seen.h"
#include "interface/plugin_library.h"

namespace orvantelle {

namespace {
DWORD WINAPI recordThreadStart(void* out)
{
    *static_cast<Seen*>(out) = now();
    return 0;
}

// A plain system thread: the C++ run-time's threads reset the x87 state for themselves.
Seen settingsOfANewThread()
{
    Seen seen{};
    // The new thread writes into this function's local variable, so the wait must have no time
    // limit: returning earlier would leave the thread a dead address.
    HANDLE thread = CreateThread(nullptr, 0, recordThreadStart, &seen, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return seen;
}
}

TEST(FpSettings, ThreadsTheHostStartsOnceLoadedStartAsBefore)
{
    // Measured before the load, because Windows calls the entry point of a loaded DLL in each new
    // thread ahead of the thread's own routine. The second reading therefore includes whatever
    // that step does to the settings.
    const Seen before = settingsOfANewThread();
    PluginLibrary plugin;
    ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
    EXPECT_EQ(settingsOfANewThread(), before) << "a thread-attach step of the plug-in changed them";
}

namespace {
struct HostMessage {
    UINT message;
    Seen settings;
};
// Filled only by the two callbacks below, which Windows runs on the thread that owns the host
// window.
std::vector<HostMessage> gHostMessages;
std::atomic<bool> gRecording{false};
std::atomic<bool> gPostedSeen{false};
std::atomic<bool> gTimerSeen{false};
constexpr UINT kHostPosted = WM_APP + 7;

LRESULT CALLBACK hostWindowProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    // The settings are read before DefWindowProcA runs, so they are those the procedure was
    // entered with.
    if (gRecording) {
        gHostMessages.push_back({message, now()});
        if (message == kHostPosted)
            gPostedSeen = true;
    }
    return DefWindowProcA(window, message, w, l);
}

// DispatchMessage calls a timer procedure directly and bypasses the window procedure, so this one
// has to record WM_TIMER itself.
VOID CALLBACK hostTimerProc(HWND, UINT, UINT_PTR, DWORD)
{
    if (gRecording) {
        gHostMessages.push_back({WM_TIMER, now()});
        gTimerSeen = true;
    }
}
}

TEST(FpSettings, HostWindowProceduresDuringTheConfigurationWindowSeeTheHostsSettings)
{
    PluginLibrary plugin;
    ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();

    WNDCLASSA wc{};
    wc.lpfnWndProc = hostWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "AbiTestHostWindow";
    RegisterClassA(&wc);
    HWND host = CreateWindowA(wc.lpszClassName, "host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                              wc.hInstance, nullptr);
    ASSERT_NE(host, nullptr);
    ShowWindow(host, SW_SHOWNOACTIVATE);
    MSG m;
    // Empties the queue of what creating and showing the window left behind, so that it is not
    // recorded as part of the export's run.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&m);

    gHostMessages.clear();
    // The timer and the post only queue work here. Nothing on this thread dispatches it until the
    // export runs a message loop of its own.
    SetTimer(host, 1, 20, hostTimerProc);
    PostMessageA(host, kHostPosted, 0, 0);
    gRecording = true;
    bool sawWindow = false;
    AbiRecord r;
    {
        // The condition becomes true only when both the posted message and the timer have been
        // recorded.
        CfgWindowCloser closer([] { return gPostedSeen && gTimerSeen; });
        r = callAsHost(reinterpret_cast<const void*>(plugin.PluginShowCfgWindow), {}, ResultKind::Bool, kStrictHost);
        sawWindow = closer.sawWindow();
    }
    // Must come before DestroyWindow, which sends messages to the window procedure under the
    // test's own settings; recorded, they would fail the comparison below.
    gRecording = false;
    KillTimer(host, 1);
    DestroyWindow(host);
    UnregisterClassA(wc.lpszClassName, wc.hInstance);

    for (const std::string& fault : r.faults)
        ADD_FAILURE() << "PluginShowCfgWindow: " << fault;
    // The skip comes after the clean-up and the fault reports, so neither is lost when no window
    // appears.
    if (!sawWindow)
        GTEST_SKIP() << "PluginShowCfgWindow showed no window: nothing of the host's ran during it";
    EXPECT_TRUE(gPostedSeen) << "the host's posted message was not dispatched during the modal run";
    EXPECT_TRUE(gTimerSeen) << "the host's timer did not run during the modal run";
    // The comparison is with the control word as the processor gives it back, which can differ
    // from the word that was loaded.
    for (const HostMessage& hm : gHostMessages)
        EXPECT_EQ(hm.settings, kStrictSeen) << "host window message 0x" << std::hex << hm.message;
}
}   // namespace orvantelle
