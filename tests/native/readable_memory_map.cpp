/*
 * Answers how many bytes can be read at an address from a list of regions the tests declare,
 * through a probe that one global object installs while it is constructed.
 */
#include "readable_memory_map.h"

#include <cstdint>

#include "driver_link/readable_memory.h"

namespace orvantelle {

std::vector<DeclaredRegion>& declaredRegions()
{
    static std::vector<DeclaredRegion> regions;
    return regions;
}

namespace {
size_t declaredReadable(const void* address, size_t wanted) noexcept
{
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (const DeclaredRegion& r : declaredRegions()) {
        const auto begin = reinterpret_cast<uintptr_t>(r.begin);
        // Testing for an address below the region first keeps the unsigned subtraction from
        // wrapping; comparing offsets avoids begin + size, which could overflow.
        if (at < begin || at - begin >= r.size)
            continue;
        if (!r.readable)
            return 0;
        const size_t left = r.size - (at - begin);
        return left < wanted ? left : wanted;
    }
    constexpr uintptr_t kNeverMapped = 0x10000;
    return at < kNeverMapped ? 0 : wanted;
}

class DeclaredMemory final : public MemoryProbe {
public:
    DeclaredMemory() { installMemoryProbe(this); }
    size_t readableBytes(const void* address, size_t wanted) noexcept override
    {
        return declaredReadable(address, wanted);
    }
};
DeclaredMemory gDeclaredMemory;
}
}   // namespace orvantelle
