#pragma once
// What one readout asks of the driver and hands to the host: the frame the driver writes and the
// part of it the host gets (the byte-swapping copy is readout_copy.h). Plain values; no Windows
// header.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "state/plugin_state.h"

namespace orvantelle {

// The image the driver writes into the readout buffer: the binned window of the last
// "InitExposure", row after row.
struct DriverFrame {
    int32_t width = 0;     // samples per row: the row length by which the buffer is read
    int32_t height = 0;    // rows
    size_t capacity = 0;   // samples the buffer must hold; 0 means no buffer at all
};

struct ReadoutPlan {
    DriverFrame frame;
    int32_t w = 0;   // cells written per host row, 0 .. frame.width
    int32_t h = 0;   // host rows written, 0 .. frame.height
};

// The cells the host asks for: its current window divided by its current binning, cut to its
// limits (0 or more each). Nothing when the binning is below 1.
struct HostExtent {
    int32_t w = 0;
    int32_t h = 0;
};
std::optional<HostExtent> hostExtent(const PluginState& s, int32_t maxWidth, int32_t maxHeight);

// The frame that the driver will write: the window and binning of the last "InitExposure" it
// accepted, or the current ones while it accepted none. Nothing when its buffer could not be
// addressed.
std::optional<DriverFrame> driverFrame(const PluginState& s);

// The host's cells that the frame covers, so that the copy never reads past the frame's rows.
ReadoutPlan planWithin(const HostExtent& host, const DriverFrame& frame);

// hostExtent within driverFrame. Nothing when either is nothing.
std::optional<ReadoutPlan> planReadout(const PluginState& s, int32_t maxWidth, int32_t maxHeight);
}   // namespace orvantelle
