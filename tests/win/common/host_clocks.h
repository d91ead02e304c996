#pragma once
// The host's time sources of the test programs and benchmarks, in C++ (asm_time_source.h has
// the one written in assembly): the PC's local time, and instants that stand still.
#include <windows.h>

#include "interface/time_source.h"

namespace orvantelle {

inline CalendarTime localTime()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

// Every field of the time of day set, none at its limit.
inline CalendarTime fixedEvening() { return {2024, 3, 14, 21, 30, 5, 250}; }

// Midnight: the end time the plug-in reports is then the exposure's duration itself, to the
// millisecond.
inline CalendarTime fixedMidnight() { return {2024, 3, 14, 0, 0, 0, 0}; }

inline constexpr TimeSourceRoutine kLocalTimeSource = &timeSourceOf<localTime>;
inline constexpr TimeSourceRoutine kEveningTimeSource = &timeSourceOf<fixedEvening>;
inline constexpr TimeSourceRoutine kMidnightTimeSource = &timeSourceOf<fixedMidnight>;
}   // namespace orvantelle
