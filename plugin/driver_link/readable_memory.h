#pragma once
// Whether memory that the driver points at can be read. The plug-in asks the platform's virtual
// memory (readable_memory_win.cpp): a driver's own reply text may end at a page the process
// cannot read, or its slot may hold an address where nothing is mapped at all. The native tests
// put a stand-in in its place that knows the regions a test declared.
#include <cstddef>

namespace orvantelle {

// How many of the `wanted` bytes from `address` on the process can read without a fault, counted
// from `address` and stopping at the first byte that cannot be read: 0 when that is the first.
size_t readableBytes(const void* address, size_t wanted) noexcept;

// Who answers readableBytes: one serves the process, installed by a static object of the file
// that implements it; without one, no byte counts as readable.
class MemoryProbe {
public:
    virtual size_t readableBytes(const void* address, size_t wanted) noexcept = 0;

protected:
    ~MemoryProbe() = default;
};
void installMemoryProbe(MemoryProbe* probe);
}   // namespace orvantelle
