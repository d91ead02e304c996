#include "host_interface/plugin_properties.h"

#include <new>

namespace orvantelle {

bool setWindow(PluginState& s, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    // "x < XSize + 1" written as "x <= XSize": the same test without overflowing at INT32_MAX.
    const bool inside = x1 > 0 && x2 > 0 && x1 <= s.XSize && x2 <= s.XSize
                     && y1 > 0 && y2 > 0 && y1 <= s.YSize && y2 <= s.YSize;
    if (!inside || !(x1 < x2) || !(y1 < y2))
        return false;
    s.X1 = x1;
    s.Y1 = y1;
    s.X2 = x2;
    s.Y2 = y2;
    return true;
}

bool setBinning(PluginState& s, int32_t b)
{
    if (b < 1 || b > 4)
        return false;
    s.Binning = b;
    return true;
}

bool isValidBinning(uint32_t slot)
{
    const uint8_t low = static_cast<uint8_t>(slot & 0xFF);
    return low >= 1 && low <= 3;
}

bool setPose(PluginState& s, double seconds)
{
    // Written so that NaN fails both tests; the bound is the Double nearest to the limit, and
    // for a Double argument "below the extended value nearest to it" is "at most this Double".
    if (!(seconds > 0.0) || !(seconds <= kLongestPoseSeconds))
        return false;
    s.PoseSeconds = seconds;
    return true;
}

bool setDelay(double& field, double d)
{
    if (!(d > 0.0))
        return false;
    field = d;
    return true;
}

double pixelSizeMicrons(int32_t driverValue)
{
    return static_cast<double>(driverValue) / 1000.0;
}

const char* composeName(PluginState& s)
{
    try {
        std::string text;
        text.reserve(sizeof kNamePrefix + s.CcdName.size());
        text.append(kNamePrefix).append(s.CcdName);
        s.nameText.swap(text);
        return s.nameText.c_str();
    } catch (const std::bad_alloc&) {
        // Static storage stays valid whatever the host does with the address.
        return kNamePrefix;
    }
}
}   // namespace orvantelle
