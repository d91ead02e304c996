#pragma once
// Whether the upper halves of the YMM registers are in use, as the processor itself tracks it
// (XGETBV with ECX = 1, where the processor offers it). Code that leaves them in use slows the
// host's SSE code that runs next. No Windows header: the native tests and the Windows tests
// share it.
#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace orvantelle {

namespace ymm_state {

// The processor reports the registers in use: XSAVE enabled by the system and XGETBV's ECX = 1.
inline bool observable()
{
#if defined(__i386__) || defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & (1u << 27)) == 0)
        return false;
    return __get_cpuid_count(0xD, 1, &a, &b, &c, &d) != 0 && (a & (1u << 2)) != 0;
#else
    return false;
#endif
}

// Only where observable().
inline bool upperInUse()
{
#if defined(__i386__) || defined(__x86_64__)
    uint32_t low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
    return (low & (1u << 2)) != 0;
#else
    return false;
#endif
}

// Puts the upper halves in use, as AVX code without a vzeroupper leaves them, and reads the
// state at once; then clears them again. Shows that upperInUse can see a dirty state. Only
// where AVX runs.
inline bool seesADirtyState()
{
#if defined(__i386__) || defined(__x86_64__)
    asm volatile("vpcmpeqb %%ymm7, %%ymm7, %%ymm7" : : : "xmm7");
    const bool seen = upperInUse();
    asm volatile("vzeroupper");   // the lower halves, all the compiler knows of, stay as they are
    return seen;
#else
    return false;
#endif
}

}   // namespace ymm_state
}   // namespace orvantelle
