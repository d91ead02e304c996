#include <windows.h>

#include "driver_link/readout_memory.h"

namespace orvantelle {

namespace {
class VirtualMemory final : public ReadoutMemory {
public:
    VirtualMemory() { installReadoutMemory(this); }   // a static object: before DllMain runs

    void* obtain(size_t bytes) noexcept override
    {
        // Committed pages come zero-filled and page-aligned.
        return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    }

    void release(void* memory) noexcept override
    {
        if (memory != nullptr)
            VirtualFree(memory, 0, MEM_RELEASE);
    }
};
VirtualMemory gVirtualMemory;
}
}   // namespace orvantelle
