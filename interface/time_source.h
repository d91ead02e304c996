#pragma once
// The host's time source, as both sides of the exports' edge see it: the routine's type, the
// seven words it fills, and the routine made from a function that reads a clock, so that the
// register convention is written once for every host of the project. No Windows header here.
#include <cstdint>

namespace orvantelle {

// First three arguments in EAX, EDX and ECX, the other four pushed left to right and removed by
// the routine. regparm(3) with stdcall gives that when the four stack parameters are declared in
// reverse order.
#if defined(__i386__)
#define ORV_TIME_SOURCE_CONVENTION __attribute__((regparm(3), stdcall))
#else
#define ORV_TIME_SOURCE_CONVENTION
#endif
using TimeSourceRoutine = void(ORV_TIME_SOURCE_CONVENTION*)(uint16_t* year, uint16_t* month, uint16_t* day,
                                                            uint16_t* millisecond, uint16_t* second, uint16_t* minute,
                                                            uint16_t* hour);

// What the routine gives: a date and a time of day, to the millisecond.
struct CalendarTime {
    uint16_t year = 0, month = 0, day = 0;
    uint16_t hour = 0, minute = 0, second = 0, millisecond = 0;
    friend bool operator==(const CalendarTime&, const CalendarTime&) = default;
};

// The time source of a host whose clock is `Now`, a function that returns a CalendarTime:
// &timeSourceOf<Now> is what the host registers with PluginSetHourServer.
template <CalendarTime (*Now)()>
void ORV_TIME_SOURCE_CONVENTION timeSourceOf(uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* millisecond,
                                             uint16_t* second, uint16_t* minute, uint16_t* hour)
{
    const CalendarTime t = Now();
    *year = t.year;
    *month = t.month;
    *day = t.day;
    *hour = t.hour;
    *minute = t.minute;
    *second = t.second;
    *millisecond = t.millisecond;
}
}   // namespace orvantelle
