#include <windows.h>

#include <cstdint>

#include "driver_link/readable_memory.h"

namespace orvantelle {

namespace {
// Committed pages that can be read without a fault. A guard page is left alone: touching it
// would raise its one-time exception and take the guard away from whoever placed it (a stack's
// growth, say).
bool readable(const MEMORY_BASIC_INFORMATION& region)
{
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ
        | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return region.State == MEM_COMMIT && (region.Protect & kReadable) != 0
        && (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

size_t virtualMemoryReadable(const void* address, size_t wanted) noexcept
{
    // Region by region: a text may run from one allocation into the next.
    size_t counted = 0;
    auto at = reinterpret_cast<uintptr_t>(address);
    while (counted < wanted) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == 0 || !readable(region))
            break;
        const uintptr_t end = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (end <= at)
            break;   // the top of the address space
        const size_t here = end - at;
        if (here >= wanted - counted)
            return wanted;
        counted += here;
        at = end;
    }
    return counted;
}

class VirtualMemoryProbe final : public MemoryProbe {
public:
    VirtualMemoryProbe() { installMemoryProbe(this); }   // a static object: before DllMain runs
    size_t readableBytes(const void* address, size_t wanted) noexcept override
    {
        return virtualMemoryReadable(address, wanted);
    }
};
VirtualMemoryProbe gVirtualMemoryProbe;
}
}   // namespace orvantelle
