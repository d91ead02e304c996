#pragma once
// Where readout buffers come from. The plug-in takes them straight from the platform's virtual
// memory (readout_memory_win.cpp): whole pages, away from the heap, so that a driver still
// writing into a buffer can never scribble over heap bookkeeping, and a released buffer is
// really gone. The native tests put a counting stand-in in its place.
#include <cstddef>

namespace orvantelle {

// Zero-filled memory of at least `bytes` bytes, aligned to 16 or more; null when none is had.
void* obtainReadoutMemory(size_t bytes) noexcept;
void releaseReadoutMemory(void* memory) noexcept;

// Who gives and takes that memory: one serves the process, installed by a static object of the
// file that implements it; without one, no memory is had.
class ReadoutMemory {
public:
    virtual void* obtain(size_t bytes) noexcept = 0;
    virtual void release(void* memory) noexcept = 0;

protected:
    ~ReadoutMemory() = default;
};
void installReadoutMemory(ReadoutMemory* memory);
}   // namespace orvantelle
