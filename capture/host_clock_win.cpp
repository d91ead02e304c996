#include "host_clock_win.h"

namespace {

// PluginStartPose calls it with the addresses of its seven begin words: year, month and day in
// EAX, EDX and ECX (regparm(3)), hour, minute, second and millisecond pushed in that order and
// removed by the routine (stdcall), hence the last four parameters here in reverse order.
void __attribute__((regparm(3), stdcall)) utcTimeSource(uint16_t* year, uint16_t* month, uint16_t* day,
                                                        uint16_t* millisecond, uint16_t* second,
                                                        uint16_t* minute, uint16_t* hour)
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    *year = now.wYear;
    *month = now.wMonth;
    *day = now.wDay;
    *hour = now.wHour;
    *minute = now.wMinute;
    *second = now.wSecond;
    *millisecond = now.wMilliseconds;
}

}  // namespace

const TimeSourceRoutine kUtcTimeSource = &utcTimeSource;

CalendarTime utcNow()
{
    CalendarTime t;
    utcTimeSource(&t.year, &t.month, &t.day, &t.millisecond, &t.second, &t.minute, &t.hour);
    return t;
}
