#include "driver_link/driver_call.h"

namespace orvantelle {

namespace {
DriverCaller* gCaller = nullptr;
}

void installDriverCaller(DriverCaller* caller) { gCaller = caller; }

DriverCallOutcome callDriverEntry(DriverEntryFn entry, DriverBlock* command, DriverBlock* reply) noexcept
{
    if (gCaller != nullptr)
        return gCaller->call(entry, command, reply);
    entry(command, reply);
    return {};
}
}   // namespace orvantelle
