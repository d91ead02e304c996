/*
 * Each buffer is its own VirtualAlloc region, so releasing it takes its base address and a size of
 * 0.
 */
#include <windows.h>

#include "driver_link/readout_memory.h"

void* obtainReadoutMemory(size_t bytes) noexcept
{
    // Committed pages come zero-filled and page-aligned.
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void releaseReadoutMemory(void* memory) noexcept
{
    if (memory != nullptr)
        VirtualFree(memory, 0, MEM_RELEASE);
}
