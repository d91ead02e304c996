#include <windows.h>

#include "util/runtime_leftovers.h"

// The run-times' own release of the arena; no header declares it.
namespace __gnu_cxx {
void __freeres();
}

namespace orvantelle {

namespace {
// Every semaphore made in this module is the run-time's (the plug-in makes none of its own), so
// all of them are noted as they are made and struck off as they are closed: what is left at the
// end is what the run-time would have left behind. The run-times (libgcc's thread layer and
// unwinder, libstdc++) reach both functions only through their import slots; the link
// (plugin/CMakeLists.txt) points those slots of this module at the two functions below.
// Two threads of the host may each make a run-time's first lock at once: a slot is claimed by
// an interlocked exchange. Sixteen are far more than the run-time makes (three); a semaphore
// that finds none free is left as it would have been without this.
constexpr int kSlots = 16;
HANDLE volatile gSemaphores[kSlots] = {};

using CreateSemaphoreFunction = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR);
using CloseHandleFunction = BOOL(WINAPI*)(HANDLE);

HANDLE WINAPI createNotedSemaphore(LPSECURITY_ATTRIBUTES security, LONG initial, LONG maximum, LPCWSTR name);
BOOL WINAPI closeNotedHandle(HANDLE handle);
}   // namespace

}   // namespace orvantelle
using namespace orvantelle;

// The import slots as the linker names them: the real ones, and the ones that every reference
// of this module is sent to instead (-Wl,--wrap of both).
extern "C" {
extern CreateSemaphoreFunction realCreateSemaphore __asm__("___real__imp__CreateSemaphoreW@16");
extern CloseHandleFunction realCloseHandle __asm__("___real__imp__CloseHandle@4");
extern const CreateSemaphoreFunction wrappedCreateSemaphore __asm__("___wrap__imp__CreateSemaphoreW@16");
extern const CloseHandleFunction wrappedCloseHandle __asm__("___wrap__imp__CloseHandle@4");
const CreateSemaphoreFunction wrappedCreateSemaphore = createNotedSemaphore;
const CloseHandleFunction wrappedCloseHandle = closeNotedHandle;
}

namespace orvantelle {

namespace {
HANDLE WINAPI createNotedSemaphore(LPSECURITY_ATTRIBUTES security, LONG initial, LONG maximum, LPCWSTR name)
{
    const HANDLE made = realCreateSemaphore(security, initial, maximum, name);
    if (made == nullptr)
        return made;
    for (HANDLE volatile& slot : gSemaphores)
        if (InterlockedCompareExchangePointer(&slot, made, nullptr) == nullptr)
            break;
    return made;
}

BOOL WINAPI closeNotedHandle(HANDLE handle)
{
    if (handle != nullptr)
        for (HANDLE volatile& slot : gSemaphores)
            if (InterlockedCompareExchangePointer(&slot, nullptr, handle) == handle)
                break;
    return realCloseHandle(handle);
}
}   // namespace

void releaseRuntimeLeftovers() noexcept
{
    for (HANDLE volatile& slot : gSemaphores) {
        const HANDLE left = InterlockedExchangePointer(&slot, nullptr);
        if (left != nullptr)
            realCloseHandle(left);
    }
    __gnu_cxx::__freeres();
}
}   // namespace orvantelle
