/*
 * Installs, during static initialisation, a caller that runs the driver's entry directly, then
 * moves any fault the fake set in the shared state into the outcome, so that one setting reaches
 * one call only.
 */
#include "driver_call_plain.h"

#include <utility>

#include "driver_link/driver_call.h"

namespace orvantelle {

NativeDriverCalls& nativeDriverCalls()
{
    static NativeDriverCalls calls;
    return calls;
}

namespace {
class PlainCaller final : public DriverCaller {
public:
    PlainCaller() { installDriverCaller(this); }
    DriverCallOutcome call(DriverEntryFn entry, DriverBlock* command, DriverBlock* reply) noexcept override
    {
        entry(command, reply);
        if (const std::optional<uint32_t> code = std::exchange(nativeDriverCalls().pendingFault, std::nullopt))
            return {true, *code};
        return {};
    }
};
PlainCaller gPlainCaller;
}
}   // namespace orvantelle
