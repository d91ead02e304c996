#pragma once
// The native tests' stand-in for the plug-in's guarded call of the driver's entry: a plain call.
// A fake driver that stands for one that faults sets `pendingFault` inside its call (after
// writing whatever part of a reply it means to leave); the call then reports that fault, as the
// plug-in's exception frame would, and the setting is used up.
#include <cstdint>
#include <optional>

namespace orvantelle {

struct NativeDriverCalls {
    std::optional<uint32_t> pendingFault;
};

NativeDriverCalls& nativeDriverCalls();
}   // namespace orvantelle
