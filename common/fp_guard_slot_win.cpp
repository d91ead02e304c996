#include <windows.h>

#include "common/fp_guard.h"
#include "util/fp_guard_slot.h"

namespace orvantelle {

namespace {
DWORD gSlot = TLS_OUT_OF_INDEXES;
// Where the guards are kept while there is no index: before the attach notification, after
// detach, and for the whole load when the process had none left. One pointer for every thread
// is right for the host the plug-in is made for, which calls from one thread; refusing to load
// for want of an index would be worse for it.
FpGuard* gSharedInnermost = nullptr;
}   // namespace

bool openFpGuardSlot() noexcept
{
    gSlot = TlsAlloc();   // every thread's value starts null
    return gSlot != TLS_OUT_OF_INDEXES;
}

void closeFpGuardSlot() noexcept
{
    if (gSlot != TLS_OUT_OF_INDEXES)
        TlsFree(gSlot);
    gSlot = TLS_OUT_OF_INDEXES;
    gSharedInnermost = nullptr;
}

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
