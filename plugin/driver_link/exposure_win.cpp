#include <windows.h>

#include "driver_link/exposure.h"

namespace orvantelle {

namespace {
DateTimeWords pcLocalClock()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}
}

bool startPose(PluginState& s) { return startPose(s, pcLocalClock); }

void readRegionalDecimalSeparator()
{
    // The regional decimal separator is at most three characters; a failed read keeps ".".
    char text[8] = {};
    const int length = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, text, sizeof text);
    if (length > 1)
        setDecimalSeparator(std::string_view(text, static_cast<size_t>(length - 1)));
}
}   // namespace orvantelle
