#include "driver_call_plain.h"

#include <utility>

#include "driver_link/driver_call.h"

NativeDriverCalls& nativeDriverCalls()
{
    static NativeDriverCalls calls;
    return calls;
}

DriverCallOutcome callDriverEntry(DriverEntryFn entry, DriverBlock* command, DriverBlock* reply) noexcept
{
    entry(command, reply);
    if (const std::optional<uint32_t> code = std::exchange(nativeDriverCalls().pendingFault, std::nullopt))
        return {true, *code};
    return {};
}
