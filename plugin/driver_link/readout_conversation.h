#pragma once
// The readout conversation with the driver, free of Windows: the wait between polls is handed
// in (WaitPumping in the plug-in, a scripted stand-in in the native tests).
#include <cstdint>

#include "driver_link/readout_buffer.h"
#include "state/plugin_state.h"

namespace orvantelle {

using PollWait = void (*)(int32_t milliseconds);

// Polls until the exposure is over, has the driver read the frame into a buffer, polls until it
// is done, and copies the host's part of the frame into its rows with the bytes exchanged.
// Calls nested in the waits: before "StartReadoutCCD" they may change the frame, and the buffer
// follows; from it on, a course-changing command the driver accepts from one of them before the
// readout is reported over makes this call return false with the rows untouched. That holds for
// calls nested in "StartReadoutCCD" itself too, when the driver runs a message loop of its own.
bool runReadout(PluginState& s, uint16_t** const* imageRef, int32_t maxWidth, int32_t maxHeight, PollWait wait);

// The buffers that failed readouts left with the driver. Process-wide, like the driver
// connection itself, and kept past the library's unload as the blocks are.
HeldReadoutBuffers& heldReadoutBuffers();
}   // namespace orvantelle
