#include "driver_link/readout_frame.h"

#include <algorithm>
#include <limits>

namespace orvantelle {

namespace {

// (last - first + 1) div binning, truncated toward zero; 64 bits so no window overflows it.
int64_t binnedSpan(int32_t first, int32_t last, int32_t binning)
{
    return (static_cast<int64_t>(last) - first + 1) / binning;
}

// A driver that counts a partial bin at the window's edge writes one more column or row: the
// buffer holds that too, so such a driver shears the picture at worst, never the host's memory.
int64_t binnedSpanRoundedUp(int32_t first, int32_t last, int32_t binning)
{
    const int64_t span = static_cast<int64_t>(last) - first + 1;
    return span > 0 ? (span + binning - 1) / binning : 0;
}

} // namespace

std::optional<DriverFrame> driverFrame(const PluginState& s)
{
    // Only an accepted "InitExposure" is recorded: a refused one left the driver with its frame.
    const ExposureFrame current{true, s.X1, s.Y1, s.X2, s.Y2, s.Binning};
    const ExposureFrame& told = s.lastExposure.valid ? s.lastExposure : current;
    // An "InitExposure" sent before any binning was set carried 0; a driver that takes that for
    // "no binning" writes the whole window, the largest frame it could mean.
    const int32_t binning = std::max(told.Binning, 1);

    const int64_t width = std::max<int64_t>(binnedSpan(told.X1, told.X2, binning), 0);
    const int64_t height = std::max<int64_t>(binnedSpan(told.Y1, told.Y2, binning), 0);
    const int64_t roomWidth = binnedSpanRoundedUp(told.X1, told.X2, binning);
    const int64_t roomHeight = binnedSpanRoundedUp(told.Y1, told.Y2, binning);
    constexpr int64_t kMaxSpan = std::numeric_limits<int32_t>::max();
    uint64_t samples = 0;
    if (roomWidth > kMaxSpan || roomHeight > kMaxSpan
        || __builtin_mul_overflow(static_cast<uint64_t>(roomWidth), static_cast<uint64_t>(roomHeight), &samples)
        || samples > std::numeric_limits<size_t>::max() / sizeof(uint16_t))
        return std::nullopt;   // a buffer this large has no address in this process
    return DriverFrame{static_cast<int32_t>(width), static_cast<int32_t>(height), static_cast<size_t>(samples)};
}

std::optional<HostExtent> hostExtent(const PluginState& s, int32_t maxWidth, int32_t maxHeight)
{
    if (s.Binning < 1)
        return std::nullopt;
    const int64_t w = std::min<int64_t>(binnedSpan(s.X1, s.X2, s.Binning), maxWidth);
    const int64_t h = std::min<int64_t>(binnedSpan(s.Y1, s.Y2, s.Binning), maxHeight);
    return HostExtent{static_cast<int32_t>(std::max<int64_t>(w, 0)), static_cast<int32_t>(std::max<int64_t>(h, 0))};
}

ReadoutPlan planWithin(const HostExtent& host, const DriverFrame& frame)
{
    // The host asked for its current window, and the driver delivers the frame it took on: the
    // cells written are those both cover.
    return ReadoutPlan{frame, std::min(host.w, frame.width), std::min(host.h, frame.height)};
}

std::optional<ReadoutPlan> planReadout(const PluginState& s, int32_t maxWidth, int32_t maxHeight)
{
    const std::optional<HostExtent> host = hostExtent(s, maxWidth, maxHeight);
    const std::optional<DriverFrame> frame = host ? driverFrame(s) : std::nullopt;
    if (!frame)
        return std::nullopt;
    return planWithin(*host, *frame);
}
}   // namespace orvantelle
