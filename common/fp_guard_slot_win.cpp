// Each thread's innermost floating-point guard, in a TLS index of the binary's own: the one
// slot of every Windows binary that holds guards (the plug-in, the drivers of our own, and the
// test programs that run the guards in their own process), so that what the tests run is what
// the plug-in runs.
//
// The index is taken by a static object, when the C run-time starts the binary up (for a DLL:
// at the loader's attach notification, before DllMain and so before the first guard), and
// given back when the run-time shuts it down (after DllMain's detach, and so after the last
// guard). A host that loads and unloads the plug-in again and again never runs out of indexes,
// which thread_local (emulated by this compiler for 32-bit Windows) would leak at every load.
#include <windows.h>

#include "common/fp_guard.h"

namespace orvantelle {

namespace {
DWORD gSlot = TLS_OUT_OF_INDEXES;
// Where the guards are kept while there is no index: before the start-up and after the
// shutdown, and for the whole load when the process had none left. One pointer for every thread
// is right for the host the plug-in is made for, which calls from one thread; refusing to load
// for want of an index would be worse for it.
FpGuard* gSharedInnermost = nullptr;

class FpGuardSlot {
public:
    FpGuardSlot() { gSlot = TlsAlloc(); }   // every thread's value starts null
    ~FpGuardSlot()
    {
        if (gSlot != TLS_OUT_OF_INDEXES)
            TlsFree(gSlot);
        gSlot = TLS_OUT_OF_INDEXES;
        gSharedInnermost = nullptr;
    }
    FpGuardSlot(const FpGuardSlot&) = delete;
    FpGuardSlot& operator=(const FpGuardSlot&) = delete;
};
const FpGuardSlot gSlotOwner;
}   // namespace

bool fpGuardSlotIsPerThread() noexcept { return gSlot != TLS_OUT_OF_INDEXES; }

FpGuard* innermostFpGuard() noexcept
{
    if (gSlot == TLS_OUT_OF_INDEXES)
        return gSharedInnermost;
    // TlsGetValue clears the thread's last error when it succeeds: the caller's own (the host's,
    // or that of a failed call the plug-in has yet to report) is given back.
    const DWORD lastError = GetLastError();
    FpGuard* const guard = static_cast<FpGuard*>(TlsGetValue(gSlot));
    SetLastError(lastError);
    return guard;
}

void setInnermostFpGuard(FpGuard* guard) noexcept
{
    if (gSlot == TLS_OUT_OF_INDEXES)
        gSharedInnermost = guard;
    else
        TlsSetValue(gSlot, guard);
}
}   // namespace orvantelle
