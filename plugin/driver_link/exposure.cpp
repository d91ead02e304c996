#include "driver_link/exposure.h"

// First version: no driver conversation yet; the getters report the load-time values.
bool startPose(PluginState&) { return false; }
bool stopPose(PluginState&) { return false; }

void getDateBegin(const PluginState& s, uint16_t* year, uint16_t* month, uint16_t* day)
{
    *year = s.BeginYear;
    *month = s.BeginMonth;
    *day = s.BeginDay;
}

void getTimeBegin(const PluginState& s, uint16_t* hour, uint16_t* minute, uint16_t* second, uint16_t* millisecond)
{
    *hour = s.BeginHour;
    *minute = s.BeginMin;
    *second = s.BeginSec;
    *millisecond = s.BeginMSec;
}

void getDateEnd(const PluginState&, uint16_t* year, uint16_t* month, uint16_t* day)
{
    *year = 1899;
    *month = 12;
    *day = 30;
}

void getTimeEnd(const PluginState&, uint16_t* hour, uint16_t* minute, uint16_t* second, uint16_t* millisecond)
{
    *hour = *minute = *second = *millisecond = 0;
}
