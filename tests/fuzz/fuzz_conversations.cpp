// The three driver conversations (the connection's scan of its four replies, the exposure's
// start and abort, the readout's polls and image) against a fake driver whose every reply
// comes from the input, as a sloppy driver may give it (see fuzzed_reply.h), and which may also
// leave the floating-point unit in any state: exceptions unmasked, other rounding, values on
// the x87 stack. The host's side is the input too: the order of the calls, the window, the
// binning, the exposure time, the time of day, the limits of its image table, and the calls its
// handlers make from within a readout's waits (a byte of the input each, two levels deep): any
// of its own steps, a start, a stop, a re-open or another readout among them.
// The driver writes into a buffer it accepted until it reports a state other than
// "READOUT_in_PROGRESS" in a poll: at every later call it is handed, it writes the whole of
// each such buffer again, so that one released under its pen is a fault the sanitizer sees.
// What must hold after every call: no read or write outside what the driver and the host
// handed over (the sanitizers see that; the host's rows are blocks of exactly their size), the
// plug-in's own floating-point settings with an empty x87 stack (a driver's unmasked MXCSR left
// in force kills the process at the next inexact result), every trace line bounded and without
// a zero byte, and a failed open leaving no connection behind. After every readout: a false
// one left every host cell as it was, a true one wrote none outside the w x h cells of the
// window and limits it was called with, and none returned true after a course change nested in
// a wait that followed a poll reporting the readout still in progress.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fp_guard.h"
#include "driver_link/connection.h"
#include "driver_link/exchange.h"
#include "driver_link/exposure.h"
#include "driver_link/readout_conversation.h"
#include "driver_link/readout_frame.h"
#include "fuzzed_reply.h"
#include "host_interface/plugin_properties.h"
#include "readout_memory_capture.h"
#include "trace_capture.h"

namespace orvantelle {

namespace {
constexpr char kTarget[] = "conversations";
[[noreturn]] void fail(const std::string& what) { fuzzed::fail(kTarget, what); }

FuzzedDataProvider* gIn = nullptr;
fuzzed::DriverTexts gDriverTexts;
// A readout polls again while the camera state says so: past this many calls in one step the
// driver answers "FAILED", which ends any conversation.
constexpr int kMostCallsPerStep = 12;
int gCallsThisStep = 0;
FpSettings gLeaveSettings = kPluginFpSettings;
int gLeaveValues = 0;

PluginState& fuzzState()
{
    // One state for the whole run, as in the plug-in's process: its blocks are never freed.
    static PluginState s;
    return s;
}

// A readout buffer as the driver sees it.
struct Block {
    uint8_t* bytes = nullptr;
    size_t size = 0;
};

// One runReadout in progress, the innermost last: the buffer it obtained last, and what the
// harness saw of its course.
struct ReadoutRun {
    Block buffer;
    bool startSent = false;          // its "StartReadoutCCD": a wait after it means accepted
    bool mayNotReturnTrue = false;   // a course change nested in a wait with the readout running
};
std::vector<ReadoutRun> gReadouts;

// The buffers the driver accepted with no report since that their readout is over.
std::vector<Block> gDriverWrites;
bool gLastPollInProgress = false;   // the plug-in's reading of the last "CCDStatus" reply
constexpr char kReadoutInProgress[] = "READOUT_in_PROGRESS";

// Readouts obtain their buffers only right before a driver call, so a buffer obtained since the
// last call is the innermost readout's.
void noteObtainedBuffer()
{
    ReadoutMemoryRecord& memory = readoutMemoryRecord();
    if (memory.lastObtained == nullptr)
        return;
    if (gReadouts.empty())
        fail("a readout buffer obtained outside any readout");
    gReadouts.back().buffer = {static_cast<uint8_t*>(memory.lastObtained), memory.lastBytes};
    memory.lastObtained = nullptr;
}

// The address "StartReadoutCCD" carries ("ImageAddress = <n>"), as its 32 bits.
uint32_t commandedAddress(const DriverBlock* command)
{
    const std::string_view text = command->count >= 3 ? command->text[2] : "";
    const size_t space = text.rfind(' ');
    const std::string_view number = space == std::string_view::npos ? text : text.substr(space + 1);
    int32_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc{} || end != number.data() + number.size())
        fail("StartReadoutCCD with the address text \"" + std::string(text) + "\"");
    return static_cast<uint32_t>(value);
}

// The buffer that "StartReadoutCCD" hands over: the innermost readout's, or none for address 0.
std::optional<Block> handedBuffer(const DriverBlock* command)
{
    if (gReadouts.empty())
        fail("StartReadoutCCD outside any readout");
    ReadoutRun& run = gReadouts.back();
    run.startSent = true;
    const uint32_t address = commandedAddress(command);
    if (address == 0)
        return std::nullopt;
    if (run.buffer.bytes == nullptr || address != static_cast<uint32_t>(reinterpret_cast<uintptr_t>(run.buffer.bytes)))
        fail("StartReadoutCCD carries an address that is not the readout's buffer");
    return run.buffer;
}

// The settings the driver leaves when it returns; whatever it chose, nothing of the plug-in's
// may run under them.
void chooseFpLeftovers(FuzzedDataProvider& in)
{
    constexpr uint32_t kMxcsrs[] = {0x1F80, 0x0000, 0x9FC0, 0x7F80, 0x1F80 | 0x3F};
    constexpr uint16_t kControlWords[] = {0x037F, 0x1332, 0x0C7F, 0x0040, 0x027F};
    gLeaveSettings = {kControlWords[in.ConsumeIntegralInRange<size_t>(0, std::size(kControlWords) - 1)],
                      kMxcsrs[in.ConsumeIntegralInRange<size_t>(0, std::size(kMxcsrs) - 1)]};
    gLeaveValues = in.ConsumeIntegralInRange<int>(0, 8);
}

void answer(DriverBlock* command, DriverBlock* reply)
{
    fuzzed::checkBlocksAsHanded(kTarget, command, reply);
    const std::string name = command->text[0];
    FuzzedDataProvider& in = *gIn;
    noteObtainedBuffer();
    for (const Block& block : gDriverWrites)
        std::memset(block.bytes, 0x5A, block.size);
    std::optional<Block> handed;
    if (name == "StartReadoutCCD") {
        handed = handedBuffer(command);
        if (handed) {
            // Any part of the buffer the plug-in obtained; the driver may write less than a frame.
            const size_t bytes = in.ConsumeIntegralInRange<size_t>(0, handed->size);
            const std::vector<uint8_t> image = in.ConsumeBytes<uint8_t>(bytes);
            if (!image.empty())
                std::memcpy(handed->bytes, image.data(), image.size());
        }
    }
    if (++gCallsThisStep > kMostCallsPerStep || in.remaining_bytes() == 0) {
        const fuzzed::Script failed{1, {{fuzzed::SlotKind::PluginBuffer, "FAILED"}}};
        gDriverTexts.answer(failed, reply);
        gLeaveSettings = kPluginFpSettings;
        gLeaveValues = 0;
    } else if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
        // A plain success with one of the camera's states, so that runs of polls that keep a
        // readout going (and the nested calls in its waits) are common, not one input in millions.
        constexpr const char* kStates[] = {"EXPOSURE_COMPLETED", kReadoutInProgress, "Idle", "FAILED"};
        const char* state = kStates[in.ConsumeIntegralInRange<size_t>(0, std::size(kStates) - 1)];
        const fuzzed::Script plain{
            2, {{fuzzed::SlotKind::PluginBuffer, "SUCCES"}, {fuzzed::SlotKind::PluginBuffer, state}}};
        gDriverTexts.answer(plain, reply);
        chooseFpLeftovers(in);
    } else {
        gDriverTexts.answer(fuzzed::readScript(in, 2 * kBlockTextSize), reply);
        chooseFpLeftovers(in);
    }
    // What the driver now holds, by the plug-in's reading of the answer it gave.
    const PluginState& s = fuzzState();
    if (handed && !ReplyFailed(s))
        gDriverWrites.push_back(*handed);
    if (name == "CCDStatus") {
        const bool succeeded = ReplySucceeded(s);
        gLastPollInProgress = succeeded && replyText(s, 2) == kReadoutInProgress;
        if (succeeded && !gLastPollInProgress)
            gDriverWrites.clear();
    }
}

// The last thing the driver does is to leave the floating-point unit as it chose.
void ORV_STDCALL fakeDriver(DriverBlock* command, DriverBlock* reply)
{
    answer(command, reply);
    for (int i = 0; i < gLeaveValues; ++i)
        asm volatile("fld1");
    applyFpSettings(gLeaveSettings);
}

class FuzzedPlatform final : public ConnectionPlatform {
public:
    void loadSettings(PluginSettings& settings) override
    {
        settings = PluginSettings{10, 1, 2, 3, 5000, toBoolean(gIn->ConsumeBool()), toBoolean(gIn->ConsumeBool()), 4};
    }
    void* loadLibrary() override
    {
        return gIn->ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : reinterpret_cast<void*>(1);
    }
    DriverEntryFn resolveEntry(void*) override
    {
        return gIn->ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : fakeDriver;
    }
    void releaseLibrary(void*) override {}
};
FuzzedPlatform kPlatform;

DateTimeWords fuzzedClock()
{
    FuzzedDataProvider& in = *gIn;
    DateTimeWords w;
    // Mostly a real time of day, sometimes words no clock gives.
    const bool sane = in.ConsumeBool();
    w.year = sane ? in.ConsumeIntegralInRange<uint16_t>(1900, 2100) : in.ConsumeIntegral<uint16_t>();
    w.month = sane ? in.ConsumeIntegralInRange<uint16_t>(1, 12) : in.ConsumeIntegral<uint16_t>();
    w.day = sane ? in.ConsumeIntegralInRange<uint16_t>(1, 28) : in.ConsumeIntegral<uint16_t>();
    w.hour = sane ? in.ConsumeIntegralInRange<uint16_t>(0, 23) : in.ConsumeIntegral<uint16_t>();
    w.minute = sane ? in.ConsumeIntegralInRange<uint16_t>(0, 59) : in.ConsumeIntegral<uint16_t>();
    w.second = sane ? in.ConsumeIntegralInRange<uint16_t>(0, 59) : in.ConsumeIntegral<uint16_t>();
    w.millisecond = sane ? in.ConsumeIntegralInRange<uint16_t>(0, 999) : in.ConsumeIntegral<uint16_t>();
    return w;
}

void checkFpSettings(const char* after)
{
    const FpSettings now = currentFpSettings();
    if (x87ValuesInUse() != 0 || now.x87ControlWord != kPluginFpSettings.x87ControlWord
        || (now.mxcsr & ~0x3Fu) != kPluginFpSettings.mxcsr)
        fail(std::string("the driver's floating-point settings or x87 values outlived its call, after ") + after);
}

constexpr int kStepKinds = 7;
void step(PluginState& s, FuzzedDataProvider& in, int kind);

// Steps run inside a readout's wait, as the host's handlers run them from its message loop.
constexpr int kDeepestNesting = 2;
int gNesting = 0;

void nestingWait(int32_t)
{
    const size_t self = gReadouts.size() - 1;   // the innermost readout is the one waiting
    FuzzedDataProvider& in = *gIn;
    if (gNesting >= kDeepestNesting || in.remaining_bytes() == 0)
        return;
    const int kind = in.ConsumeIntegral<uint8_t>() % (kStepKinds + 1);
    if (kind == kStepKinds)
        return;   // a wait in which the host runs nothing
    // Its "StartReadoutCCD" accepted (a wait after it says so) and its last poll reporting it
    // still running: a course change from here on must end it without a copy.
    const bool running = gReadouts[self].startSent && gLastPollInProgress;
    PluginState& nested = fuzzState();
    const uint32_t courseBefore = nested.courseChanges;
    const int callsBefore = gCallsThisStep;
    gCallsThisStep = 0;
    ++gNesting;
    step(nested, in, kind);
    --gNesting;
    gCallsThisStep = callsBefore;
    checkFpSettings("a call nested in a readout wait");
    if (running && nested.courseChanges != courseBefore)
        gReadouts[self].mayNotReturnTrue = true;
}

// The host's image table: maxHeight rows of maxWidth cells, each row a block of its own, every
// cell holding a mark that the plug-in writes only into the cells it copies.
void readOut(PluginState& s, FuzzedDataProvider& in)
{
    constexpr uint16_t kUnwritten = 0xA5C3;
    const int32_t maxWidth = in.ConsumeIntegralInRange<int32_t>(-2, 70);
    const int32_t maxHeight = in.ConsumeIntegralInRange<int32_t>(-2, 70);
    const int32_t width = std::max(maxWidth, 1), height = std::max(maxHeight, 1);
    std::vector<std::unique_ptr<uint16_t[]>> cells;
    std::vector<uint16_t*> rows;
    for (int32_t r = 0; r < height; ++r) {
        cells.push_back(std::make_unique<uint16_t[]>(static_cast<size_t>(width)));
        std::fill_n(cells.back().get(), width, kUnwritten);
        rows.push_back(cells.back().get());
    }
    uint16_t** table = rows.data();
    // The cells of this call, whatever its nested calls set: the window and limits as they are now.
    const std::optional<HostExtent> host = hostExtent(s, maxWidth, maxHeight);
    gReadouts.emplace_back();
    const bool copied = runReadout(s, &table, maxWidth, maxHeight, nestingWait);
    const ReadoutRun run = gReadouts.back();
    gReadouts.pop_back();
    readoutMemoryRecord().lastObtained = nullptr;   // released: the next readout obtains its own

    if (copied && run.mayNotReturnTrue)
        fail("a readout returned true after a course change nested in a wait that followed a poll reporting "
             + std::string(kReadoutInProgress));
    if (copied && !host)
        fail("a readout returned true with no cells to fill");
    const int32_t w = copied ? host->w : 0, h = copied ? host->h : 0;
    for (int32_t r = 0; r < height; ++r)
        for (int32_t c = 0; c < width; ++c)
            if ((r >= h || c >= w) && cells[static_cast<size_t>(r)][static_cast<size_t>(c)] != kUnwritten)
                fail("a readout that returned " + std::string(copied ? "true" : "false") + " wrote cell ("
                     + std::to_string(c) + ", " + std::to_string(r) + ") outside its " + std::to_string(w) + " x "
                     + std::to_string(h) + " cells");
}

void step(PluginState& s, FuzzedDataProvider& in, int kind)
{
    switch (kind) {
    case 0: {
        // Connected from the first open that succeeds on: a refused re-open keeps the session.
        const bool before = s.connected;
        const bool opened = openConnection(s, kPlatform);
        if (s.connected != (before || opened))
            fail(std::string("connected is ") + (s.connected ? "true" : "false") + " after an open that "
                 + (opened ? "succeeded" : "failed") + (before ? ", once connected" : ", never connected before"));
        break;
    }
    case 1: {
        const int32_t x1 = in.ConsumeIntegralInRange<int32_t>(-1, 80), y1 = in.ConsumeIntegralInRange<int32_t>(-1, 80);
        const int32_t x2 = in.ConsumeIntegralInRange<int32_t>(-1, 80), y2 = in.ConsumeIntegralInRange<int32_t>(-1, 80);
        (void)setWindow(s, x1, y1, x2, y2);
        break;
    }
    case 2:
        (void)setBinning(s, in.ConsumeIntegralInRange<int32_t>(-1, 5));
        break;
    case 3:
        (void)setPose(s, in.ConsumeFloatingPoint<double>());
        break;
    case 4:
        (void)startPose(s, fuzzedClock);
        break;
    case 5:
        (void)stopPose(s);
        break;
    default:
        readOut(s, in);
        break;
    }
}

}

}   // namespace orvantelle
using namespace orvantelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    gIn = &in;
    PluginState& s = fuzzState();
    s = PluginState{};
    s.settings = kLoadTimeSettings;
    heldReadoutBuffers().releaseAll();
    readoutMemoryRecord().mostBytes = 1 << 20;   // a sensor of a few hundred thousand pixels
    readoutMemoryRecord().lastObtained = nullptr;
    gReadouts.clear();
    gDriverWrites.clear();
    gLastPollInProgress = false;
    gNesting = 0;
    resetFpEnvironment(kPluginFpSettings);
    for (int n = 0; n < 24 && in.remaining_bytes() > 0; ++n) {
        gCallsThisStep = 0;
        step(s, in, in.ConsumeIntegralInRange<int>(0, kStepKinds - 1));
        checkFpSettings("a step");
        for (const std::string& line : capturedTraceLines()) {
            if (line.find('\0') != std::string::npos)
                fail("a trace line holds a zero byte");
            if (line.size() > kDriverTextLimit + 128)
                fail("a trace line of " + std::to_string(line.size()) + " characters");
        }
        capturedTraceLines().clear();
    }
    heldReadoutBuffers().releaseAll();
    gIn = nullptr;
    return 0;
}
