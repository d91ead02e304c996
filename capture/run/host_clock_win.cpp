#include "capture/run/host_clock_win.h"

#include <windows.h>

namespace orvantelle {

CalendarTime utcNow()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

// PluginStartPose calls it with the addresses of its seven begin words.
const TimeSourceRoutine kUtcTimeSource = &timeSourceOf<utcNow>;

LocalTime localNow()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}
}   // namespace orvantelle
