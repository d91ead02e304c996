#include "driver_link/readout_conversation.h"

#include <new>
#include <optional>
#include <string>
#include <utility>

#include "driver_link/command_set.h"
#include "driver_link/exchange.h"
#include "driver_link/readout_buffer.h"
#include "driver_link/readout_copy.h"
#include "driver_link/readout_frame.h"
#include "interface/driver_protocol.h"

namespace orvantelle {

namespace {

using protocol::kStateExposureCompleted;
using protocol::kStateIdle;
using protocol::kStateReadingOut;
constexpr int32_t kPollIntervalMs = 100;

// One "CCDStatus" poll. The camera state is copied out of the reply at once: the wait that
// follows runs the host's handlers, and any export they call overwrites the shared reply block.
// Nothing when the poll failed (its send line is then the only trace).
std::optional<std::string> pollCameraState(PluginState& s)
{
    // No count line: a long wait writes its polls as short as they can be.
    if (!converse(s, ccdStatusCommand(), {.count = false}).accepted)
        return std::nullopt;
    std::string cameraState(replyText(s, protocol::kCameraStateSlot));
    // A driver that reports anything else is not writing into any buffer: those that earlier
    // failed readouts left with it can go.
    if (cameraState != kStateReadingOut)
        heldReadoutBuffers().releaseAll();
    return cameraState;
}

// From an accepted "StartReadoutCCD" on, the driver may write into the buffer until it reports
// a state other than "READOUT_in_PROGRESS". On every way out before that (a failed poll, an
// exception) the plug-in keeps the buffer instead of releasing it under the driver's pen.
class BufferInDriverHands {
public:
    BufferInDriverHands(HeldReadoutBuffers& held, ReadoutBuffer& buffer) : held_(held), buffer_(buffer) {}
    BufferInDriverHands(const BufferInDriverHands&) = delete;
    BufferInDriverHands& operator=(const BufferInDriverHands&) = delete;
    ~BufferInDriverHands()
    {
        if (!returned_)
            held_.hold(std::move(buffer_));
    }
    void returned() { returned_ = true; }

private:
    HeldReadoutBuffers& held_;
    ReadoutBuffer& buffer_;
    bool returned_ = false;
};

// The buffer's address as the command carries it: its 32 bits as a signed number.
int32_t addressValue(const ReadoutBuffer& buffer)
{
    return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer.data())));
}

// The buffer the frame needs as it stands now: `buffer` when it is large enough, else a new one
// in its place (the driver never had the old one). No buffer at all for an empty frame, so that
// the driver gets the address 0 it expects then. False when the memory cannot be had.
bool bufferFor(const DriverFrame& frame, ReadoutBuffer& buffer)
{
    if (frame.capacity <= buffer.samples() && (frame.capacity == 0) == (buffer.samples() == 0))
        return true;
    std::optional<ReadoutBuffer> fresh = ReadoutBuffer::obtain(frame.capacity);
    if (!fresh)
        return false;
    buffer = std::move(*fresh);
    return true;
}

} // namespace

HeldReadoutBuffers& heldReadoutBuffers()
{
    // Never destroyed, not even when the library is unloaded: the driver module stays loaded
    // for the life of the process and may still be writing into a held buffer then (the blocks,
    // which it touches only inside its call, go with the library). Built in place in
    // static storage, which allocates nothing and registers no destructor: its first use may
    // come right after the driver took a buffer, where an allocation that threw would unwind
    // and release that buffer under the driver's pen.
    static_assert(noexcept(HeldReadoutBuffers()));
    alignas(HeldReadoutBuffers) static unsigned char storage[sizeof(HeldReadoutBuffers)];
    static HeldReadoutBuffers* const held = ::new (static_cast<void*>(storage)) HeldReadoutBuffers;
    return *held;
}

bool runReadout(PluginState& s, uint16_t** const* imageRef, int32_t maxWidth, int32_t maxHeight, PollWait wait)
{
    // Before a successful open there is no driver to ask; without a table there is nowhere to
    // put the image; a binning below 1 cannot divide the window. None of these sends anything.
    if (!sessionReady(s))
        return false;
    if (imageRef == nullptr || *imageRef == nullptr)
        return false;
    // The host's cells are fixed by the window and limits of this call, whatever a handler sets
    // during the waits; the frame is the driver's, and is taken again after the first loop.
    const std::optional<HostExtent> host = hostExtent(s, maxWidth, maxHeight);
    if (!host)
        return false;
    std::optional<DriverFrame> frame = driverFrame(s);
    if (!frame)
        return false;
    std::optional<ReadoutBuffer> buffer = ReadoutBuffer::obtain(frame->capacity);
    if (!buffer)
        return false;

    for (;;) {
        const std::optional<std::string> cameraState = pollCameraState(s);
        if (!cameraState)
            return false;
        wait(kPollIntervalMs);
        if (*cameraState == kStateExposureCompleted || *cameraState == kStateIdle)
            break;
    }

    // A handler run by the waits may have started an exposure that the driver accepted (the
    // user pressed Start again, or changed the window and started): the driver writes the
    // frame of that one. Nothing can run between here and "StartReadoutCCD".
    frame = driverFrame(s);
    if (!frame || !bufferFor(*frame, *buffer))
        return false;
    const ReadoutPlan plan = planWithin(*host, *frame);

    const uint32_t courseBeforeStart = s.courseChanges;
    const Conversed sent = converse(s, startReadoutCommand(addressValue(*buffer)));
    if (!sent.accepted) {
        // Refused, the driver never took the buffer. Faulted, it had the address and may have
        // set a readout going into it before it fell: the buffer is held as after a failed poll,
        // until a later poll reports the driver done with it.
        if (sent.end == ExchangeEnd::Faulted)
            heldReadoutBuffers().hold(std::move(*buffer));
        return false;
    }
    const uint32_t course = s.courseChanges;   // this readout's own start counted

    BufferInDriverHands inDriverHands(heldReadoutBuffers(), *buffer);
    // A driver may run a message loop of its own inside "StartReadoutCCD" (a message box, a
    // wait on the network), and the host's handlers then run inside the call: a start, a stop,
    // an open or another readout the driver accepted there has changed the camera's course
    // before this readout's own start was counted. Its polls would then report that course
    // ("EXPOSURE_in_PROGRESS" ends the readout wait), and a half-written frame would pass for a
    // whole one.
    if (course != courseBeforeStart + 1)
        return false;
    for (;;) {
        const std::optional<std::string> cameraState = pollCameraState(s);
        if (!cameraState)
            return false;
        // A command the driver accepted from a call nested in the last wait (a start, a stop, an
        // open, another readout) may have ended this readout unfinished or sent the driver to
        // another buffer: what this one holds can no longer be trusted, and the host's rows are
        // left alone. Once a poll has reported the readout over, the buffer is whole, and what
        // the last wait runs cannot change it.
        if (s.courseChanges != course)
            return false;
        wait(kPollIntervalMs);
        if (*cameraState != kStateReadingOut)
            break;
    }
    inDriverHands.returned();

    // The table is read again here: the host's handlers ran during the waits.
    uint16_t* const* rows = *imageRef;
    if (rows == nullptr)
        return false;
    copySwapped(buffer->data(), plan.frame.width, rows, plan.w, plan.h);
    return true;
}
}   // namespace orvantelle
