#include "driver_link/readable_memory.h"

namespace orvantelle {

namespace {
MemoryProbe* gProbe = nullptr;
}

void installMemoryProbe(MemoryProbe* probe) { gProbe = probe; }

size_t readableBytes(const void* address, size_t wanted) noexcept
{
    return gProbe != nullptr ? gProbe->readableBytes(address, wanted) : 0;
}
}   // namespace orvantelle
