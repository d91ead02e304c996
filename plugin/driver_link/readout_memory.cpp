/*
 * Passes readout memory requests to the provider installed last.
 */
#include "driver_link/readout_memory.h"

namespace orvantelle {

namespace {
// Null before any constructor runs, so a static object's install is not overwritten.
ReadoutMemory* gMemory = nullptr;
}

void installReadoutMemory(ReadoutMemory* memory) { gMemory = memory; }

void* obtainReadoutMemory(size_t bytes) noexcept { return gMemory != nullptr ? gMemory->obtain(bytes) : nullptr; }

void releaseReadoutMemory(void* memory) noexcept
{
    if (gMemory != nullptr)
        gMemory->release(memory);
}
}   // namespace orvantelle
