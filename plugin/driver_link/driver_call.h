#pragma once
// The one place that calls the driver's entry. The driver is a closed library built by another
// compiler: an access violation in it, or a C++ exception of its own run-time that it lets
// escape, would otherwise end the host's process (the host's frames know nothing of it). The
// plug-in makes the call inside a structured exception frame of its own (driver_call_win.cpp),
// so that such a fault ends only that call. The native tests put a plain call in its place that
// a test can tell to report a fault.
#include <cstdint>

#include "interface/driver_contract.h"

namespace orvantelle {

struct DriverCallOutcome {
    bool faulted = false;         // the call ended by an exception instead of returning
    uint32_t exceptionCode = 0;   // then: the exception's code (0xC0000005 for an access violation)
};

// The way the call is made: guarded in the plug-in, plain in the native tests. One serves the
// process, installed by a static object of the file that implements it; without one, the call
// is a plain one.
class DriverCaller {
public:
    virtual DriverCallOutcome call(DriverEntryFn entry, DriverBlock* command, DriverBlock* reply) noexcept = 0;

protected:
    ~DriverCaller() = default;
};
void installDriverCaller(DriverCaller* caller);

DriverCallOutcome callDriverEntry(DriverEntryFn entry, DriverBlock* command, DriverBlock* reply) noexcept;
}   // namespace orvantelle
