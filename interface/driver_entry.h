#pragma once
// The body of the driver entry as the project's own drivers (the simulator, the replay) keep it:
// a call without a reply block does nothing, nothing unwinds into the plug-in, and the caller's
// floating-point settings come back as they were.
#include "common/fp_guard.h"
#include "interface/driver_contract.h"

namespace orvantelle {

// `answer(reply)` fills the reply; when it throws (out of memory, most likely), `refuse(reply)`
// writes a refusal, which must not throw itself.
template <typename Answer, typename Refuse>
void answerDriverCall(DriverBlock* reply, Answer&& answer, Refuse&& refuse) noexcept
{
    if (reply == nullptr)
        return;
    FpGuard guard;
    try {
        answer(*reply);
    } catch (...) {
        refuse(*reply);
    }
}
}   // namespace orvantelle
