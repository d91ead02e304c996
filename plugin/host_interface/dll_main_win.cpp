#include <windows.h>

#include "common/fp_guard.h"
#include "host_interface/PluginOrvantelleMain.h"
#include "trace/trace_log.h"
#include "util/module_handle.h"
#include "util/runtime_leftovers.h"

using namespace orvantelle;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH: {
        // The guards' TLS index is already taken: the run-time's start-up, which ran just before,
        // took it (common/fp_guard_slot_win.cpp), and its shutdown gives it back after detach.
        // The host's x87 control word and MXCSR are exactly as it had them once the load is
        // over. The C run-time's start-up before this point leaves both alone (it resets the x87
        // only in threads it starts itself, and the plug-in starts none); the guard covers the
        // plug-in's own start-up, and the one at detach its shutdown.
        FpGuard guard;
        setPluginModuleHandle(instance);
        exportModuleStartup();   // settings at their load-time values, then the log emptied
        ResetTraceLog();         // the library's own start-up step empties it once more
        // Thread notifications run nothing of the plug-in's own.
        DisableThreadLibraryCalls(instance);
        break;
    }
    case DLL_PROCESS_DETACH: {
        FpGuard guard;
        exportModuleShutdown(reserved == nullptr);   // null: freed by the host, not the process ending
        break;
    }
    default:
        break;
    }
    return TRUE;
}

// The C run-time's entry, which runs the static constructors, then DllMain; at detach DllMain,
// then the destructors and the run-time's own shutdown.
extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE instance, DWORD reason, LPVOID reserved);

// The module's entry (-Wl,-e in plugin/CMakeLists.txt): the run-time's, and once that has shut
// down for a library the host frees, what the run-time itself never gives back. Here and not in
// DllMain, which runs before the destructors and the unwinder's deregistration that still use it.
extern "C" BOOL WINAPI pluginModuleEntry(HANDLE instance, DWORD reason, LPVOID reserved)
{
    const BOOL result = DllMainCRTStartup(instance, reason, reserved);
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
        releaseRuntimeLeftovers();
    return result;
}
