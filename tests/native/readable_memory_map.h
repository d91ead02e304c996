#pragma once
// The native tests' stand-in for the platform's answer to "can this memory be read": a test
// declares the regions it means, readable or not. An address in a readable region can be read
// to that region's end; one in an unreadable region, or in the lowest 64 KiB (where Windows never
// maps anything), cannot be read at all; any other address is ordinary memory of the test,
// readable for as far as asked, where the texts end at their terminator.
#include <cstddef>
#include <vector>

namespace orvantelle {

struct DeclaredRegion {
    const void* begin;
    size_t size;
    bool readable;
};

// Cleared by the test that declared them.
std::vector<DeclaredRegion>& declaredRegions();
}   // namespace orvantelle
