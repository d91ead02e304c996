#pragma once
// Every export that does floating-point work runs it through shielded(): the floating-point guard
// is held, and no exception ever reaches the host (it would unwind through frames that know
// nothing of it).
#include <utility>

#include "common/fp_guard.h"

namespace orvantelle {

template <typename Result, typename Work>
Result shielded(Result fallback, Work&& work) noexcept
{
    FpGuard guard;
    try {
        Result result = std::forward<Work>(work)();
        // Computed under the plug-in's settings, before the guard gives the host its own back; a
        // Double is then loaded into ST(0) from memory after the restore, which changes no
        // setting and leaves exactly one value on the x87 stack.
        fpSettled(result);
        return result;
    } catch (...) {
        return fallback;
    }
}

template <typename Work>
void shieldedVoid(Work&& work) noexcept
{
    FpGuard guard;
    try {
        std::forward<Work>(work)();
    } catch (...) {
    }
}
}   // namespace orvantelle
