#include <windows.h>

#include "common/fp_guard.h"
#include "host_interface/PluginOrvantelleMain.h"
#include "trace/trace_log.h"
#include "util/fp_guard_slot.h"
#include "util/module_handle.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH: {
        // Before the first guard: each thread's innermost guard is kept in it. Without an index
        // the guards share one pointer, which serves a host that calls from one thread.
        openFpGuardSlot();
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
        {
            FpGuard guard;
            exportModuleShutdown();
        }
        closeFpGuardSlot();   // after the last guard: the index goes back to the process
        break;
    }
    default:
        break;
    }
    return TRUE;
}
