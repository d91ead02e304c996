#pragma once
// The process's private bytes and open handles, for tests that look for growth over a run.
#include <windows.h>

#include <psapi.h>

#include <cstddef>
#include <cstdint>

namespace orvantelle {

struct ProcessUsage {
    size_t privateBytes = 0;
    DWORD handles = 0;
    const char* privateSource = "";
    const char* handleSource = "";
};

// Committed private memory, region by region: what "private bytes" counts, for a platform whose
// process counters leave PrivateUsage at 0 (Wine does).
inline size_t committedPrivateBytes()
{
    size_t total = 0;
    MEMORY_BASIC_INFORMATION info{};
    const char* at = nullptr;
    while (VirtualQuery(at, &info, sizeof info) == sizeof info) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE)
            total += info.RegionSize;
        const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        if (next <= at)
            break;
        at = next;
    }
    return total;
}

// Open handles, value by value, for a platform whose GetProcessHandleCount reports 0 (Wine
// does). Handle values are multiples of 4; a process of this size stays far below 65536.
inline DWORD probedHandleCount()
{
    DWORD count = 0;
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++count;
    }
    return count;
}

inline ProcessUsage processUsageNow()
{
    ProcessUsage u;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters)
        && counters.PrivateUsage > 0) {
        u.privateBytes = counters.PrivateUsage;
        u.privateSource = "PrivateUsage";
    } else {
        u.privateBytes = committedPrivateBytes();
        u.privateSource = "committed private regions";
    }
    if (GetProcessHandleCount(GetCurrentProcess(), &u.handles) && u.handles > 0) {
        u.handleSource = "GetProcessHandleCount";
    } else {
        u.handles = probedHandleCount();
        u.handleSource = "handle values probed";
    }
    return u;
}
}   // namespace orvantelle
