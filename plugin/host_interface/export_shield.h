#pragma once
// Every export runs its work through shielded(): the floating-point guard is held, and no
// exception ever reaches the host (it would unwind through frames that know nothing of it).
#include <utility>

#include "host_interface/fp_guard.h"

template <typename Result, typename Work>
Result shielded(Result fallback, Work&& work) noexcept
{
    FpGuard guard;
    try {
        return std::forward<Work>(work)();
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
