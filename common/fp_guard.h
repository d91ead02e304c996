#pragma once
// Floating-point settings around the plug-in's own work.
//
// Hosts of this kind often run with x87 exceptions unmasked (control word 0x1332 is common) and
// with a precision and rounding of their own. One x87 instruction that raises an unmasked
// exception (a comparison with a NaN, an out-of-range conversion) stops the host with a
// floating-point error, and a plug-in that leaves the control word or MXCSR changed silently
// changes the host's arithmetic. So every export runs under settings the plug-in chooses, and the
// host's own come back, exactly, on every way out.
//
// No Windows header here: the pure logic includes this too (HostFpScope around the call of the
// host's time source), and the native build compiles it for x86-64, where the same instructions
// exist. Elsewhere the guards do nothing.
#include <cstdint>

namespace orvantelle {

struct FpSettings {
    uint16_t x87ControlWord;
    uint32_t mxcsr;
};

// All x87 and SSE exceptions masked, round to nearest, no flush-to-zero, no denormals-are-zero.
// x87 precision 64 bits (0x037F, the state that FNINIT gives): the plug-in's double arithmetic
// runs on SSE, so the x87 precision only governs long double work and the run-time library's x87
// helpers; with 64 bits those keep the extended precision that the system's bounds are stated in
// (the exposure limit is "the extended value nearest to 50331.645"), instead of silently
// computing in 53 bits.
inline constexpr FpSettings kPluginFpSettings{0x037F, 0x1F80};

#if defined(__i386__) || defined(__x86_64__)
inline FpSettings currentFpSettings() noexcept
{
    FpSettings s{};
    // Both stores are non-waiting: a pending x87 exception does not fire here.
    asm volatile("fnstcw %0" : "=m"(s.x87ControlWord) : : "memory");
#if defined(__SSE__)
    asm volatile("stmxcsr %0" : "=m"(s.mxcsr) : : "memory");
#endif
    return s;
}

// The x87 status flags are cleared first: flags that the work before raised (an x87 comparison
// in the run-time library, say) would otherwise fire as an exception at the next x87 instruction
// once a control word that unmasks them is in force. Neither instruction touches the x87
// register stack or its tag word, so a Double result already in ST(0) stays as it is. MXCSR
// flags never fire on a load: restoring the host's MXCSR gives it back its own flags too.
inline void applyFpSettings(const FpSettings& s) noexcept
{
    asm volatile("fnclex\n\tfldcw %0" : : "m"(s.x87ControlWord) : "memory");
#if defined(__SSE__)
    asm volatile("ldmxcsr %0" : : "m"(s.mxcsr) : "memory");
#endif
}

// What foreign code left in the x87 unit: how many of its eight registers hold a value.
inline int x87ValuesInUse() noexcept
{
    // FNSTENV masks every x87 exception as a side effect: callers reset the unit afterwards.
    uint16_t environment[14] = {};
    asm volatile("fnstenv %0" : "=m"(environment) : : "memory");
    const uint16_t tags = environment[4];
    int inUse = 0;
    for (int r = 0; r < 8; ++r)
        inUse += ((tags >> (2 * r)) & 3) != 3;
    return inUse;
}

// The x87 unit as FNINIT leaves it (stack empty, flags clear), then `s`. For the way back from
// code that is not the plug-in's own and may leave anything behind: values on the x87 stack
// would make the next Double result overflow it (the host then reads NaN), and a control word or
// MXCSR with exceptions unmasked would stop the host at the plug-in's next inexact result.
inline void resetFpEnvironment(const FpSettings& s) noexcept
{
    asm volatile("fninit" : : : "memory");
    applyFpSettings(s);
}
#else
inline FpSettings currentFpSettings() noexcept { return kPluginFpSettings; }
inline void applyFpSettings(const FpSettings&) noexcept {}
inline int x87ValuesInUse() noexcept { return 0; }
inline void resetFpEnvironment(const FpSettings&) noexcept {}
#endif

// Makes a computed value exist (in memory) before what follows: the compiler may otherwise sink a
// register-only computation past the guard's restore of the host's settings, and run it under
// them. Volatile asm statements keep their order among themselves.
template <typename T>
inline void fpSettled(T& value) noexcept
{
    asm volatile("" : "+m"(value));
}

class FpGuard;

// Where the guard of the export running now is kept: one slot per thread, so that a host that
// calls from two threads (a getter on its user-interface thread while a worker waits out a
// readout) never has one thread's guard found by the other, which would write into a stack
// frame that may already be gone and hand one thread's settings to the other.
//
// On Windows the slot is a TLS index of the binary's own (common/fp_guard_slot_win.cpp, linked
// into every Windows binary that holds guards, the plug-in and the tests alike): thread_local,
// emulated by this compiler for 32-bit Windows, would take an index at first use and never give
// it back, and hosts unload the plug-in and load it again. The native build, which tests the
// pure logic on another system, keeps thread_local.
#if defined(_WIN32)
FpGuard* innermostFpGuard() noexcept;
void setInnermostFpGuard(FpGuard* guard) noexcept;
// False when the process had no TLS index left for the binary: its guards then share one
// pointer, which serves a host that calls from one thread.
bool fpGuardSlotIsPerThread() noexcept;
#else
namespace fp_guard_detail {
inline thread_local FpGuard* innermost = nullptr;
}
inline FpGuard* innermostFpGuard() noexcept { return fp_guard_detail::innermost; }
inline void setInnermostFpGuard(FpGuard* guard) noexcept { fp_guard_detail::innermost = guard; }
#endif

class HostFpScope;

// Held at the top of every export that does floating-point work: the plug-in's settings while it
// runs, the host's back on every way out. Guards nest (an export called from a host window
// procedure that the plug-in's message loop dispatched): each one gives back what it found.
// Guards of different threads never meet: each thread has its own innermost one.
class FpGuard {
public:
    FpGuard() noexcept : host_(currentFpSettings()), outer_(innermostFpGuard())
    {
        applyFpSettings(kPluginFpSettings);
        setInnermostFpGuard(this);
    }
    ~FpGuard()
    {
        setInnermostFpGuard(outer_);
        applyFpSettings(host_);
    }
    FpGuard(const FpGuard&) = delete;
    FpGuard& operator=(const FpGuard&) = delete;

private:
    friend class HostFpScope;
    FpSettings host_;
    FpGuard* outer_;
    bool hostCodeRunning_ = false;   // a HostFpScope of this guard is open
};

// Held around every call back into the host (its time source, its window procedures): the
// host's own settings are in force while its code runs, the plug-in's own again afterwards.
// Whatever the host's code leaves in force becomes what the export gives back at its end: it is
// the host's own doing. What was in force when the scope began is never taken back: that may be
// a driver's leftovers, not the plug-in's choice. A scope inside another of the same export (the
// configuration window's message box inside its modal run) finds the host's settings already in
// force and leaves them to the outer one. Outside any export (no guard held) it changes nothing.
class HostFpScope {
public:
    HostFpScope() noexcept : guard_(innermostFpGuard())
    {
        if (guard_ == nullptr || guard_->hostCodeRunning_) {
            guard_ = nullptr;
            return;
        }
        guard_->hostCodeRunning_ = true;
        applyFpSettings(guard_->host_);
    }
    ~HostFpScope()
    {
        if (guard_ == nullptr)
            return;
        guard_->host_ = currentFpSettings();
        guard_->hostCodeRunning_ = false;
        resetFpEnvironment(kPluginFpSettings);
    }
    HostFpScope(const HostFpScope&) = delete;
    HostFpScope& operator=(const HostFpScope&) = delete;

private:
    FpGuard* guard_;
};
}   // namespace orvantelle
