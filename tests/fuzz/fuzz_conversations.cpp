// The three driver conversations (the connection's scan of its four replies, the exposure's
// start and abort, the readout's polls and image) against a fake driver whose every reply
// comes from the input, as a sloppy driver may give it (see fuzzed_reply.h), and which may also
// leave the floating-point unit in any state: exceptions unmasked, other rounding, values on
// the x87 stack. The host's side is the input too: the order of the calls, the window, the
// binning, the exposure time, the time of day, the limits of its image table.
// What must hold after every call: no read or write outside what the driver and the host
// handed over (the sanitizers see that; the host's rows are blocks of exactly their size), the
// plug-in's own floating-point settings with an empty x87 stack (a driver's unmasked MXCSR left
// in force kills the process at the next inexact result), every trace line bounded and without
// a zero byte, and a failed open leaving no connection behind.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/fp_guard.h"
#include "driver_link/connection.h"
#include "driver_link/exchange.h"
#include "driver_link/exposure.h"
#include "driver_link/readout_conversation.h"
#include "fuzzed_reply.h"
#include "host_interface/plugin_properties.h"
#include "readout_memory_capture.h"
#include "trace_capture.h"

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
    if (name == "StartReadoutCCD" && readoutMemoryRecord().lastObtained != nullptr) {
        // Any part of the buffer the plug-in obtained; the driver may write less than a frame.
        const size_t bytes = in.ConsumeIntegralInRange<size_t>(0, readoutMemoryRecord().lastBytes);
        const std::vector<uint8_t> image = in.ConsumeBytes<uint8_t>(bytes);
        std::memcpy(readoutMemoryRecord().lastObtained, image.data(), image.size());
    }
    if (++gCallsThisStep > kMostCallsPerStep || in.remaining_bytes() == 0) {
        const fuzzed::Script failed{1, {{fuzzed::SlotKind::PluginBuffer, "FAILED"}}};
        gDriverTexts.answer(failed, reply);
        gLeaveSettings = kPluginFpSettings;
        gLeaveValues = 0;
        return;
    }
    gDriverTexts.answer(fuzzed::readScript(in, 2 * kBlockTextSize), reply);
    chooseFpLeftovers(in);
}

// The last thing the driver does is to leave the floating-point unit as it chose.
void ORV_STDCALL fakeDriver(DriverBlock* command, DriverBlock* reply)
{
    answer(command, reply);
    for (int i = 0; i < gLeaveValues; ++i)
        asm volatile("fld1");
    applyFpSettings(gLeaveSettings);
}

void loadSettings(PluginSettings& settings)
{
    settings = PluginSettings{10, 1, 2, 3, 5000, toBoolean(gIn->ConsumeBool()), toBoolean(gIn->ConsumeBool()), 4};
}
void* loadLibrary() { return gIn->ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : reinterpret_cast<void*>(1); }
DriverEntryFn resolveEntry(void*) { return gIn->ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : fakeDriver; }
void releaseLibrary(void*) {}
constexpr ConnectionPlatform kPlatform{loadSettings, loadLibrary, resolveEntry, releaseLibrary};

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

void noWait(int32_t) {}

// The host's image table: maxHeight rows of maxWidth cells, each row a block of its own.
void readOut(PluginState& s, FuzzedDataProvider& in)
{
    const int32_t maxWidth = in.ConsumeIntegralInRange<int32_t>(-2, 70);
    const int32_t maxHeight = in.ConsumeIntegralInRange<int32_t>(-2, 70);
    std::vector<std::unique_ptr<uint16_t[]>> cells;
    std::vector<uint16_t*> rows;
    for (int32_t r = 0; r < std::max(maxHeight, 1); ++r) {
        cells.push_back(std::make_unique<uint16_t[]>(static_cast<size_t>(std::max(maxWidth, 1))));
        rows.push_back(cells.back().get());
    }
    uint16_t** table = rows.data();
    (void)runReadout(s, &table, maxWidth, maxHeight, noWait);
    readoutMemoryRecord().lastObtained = nullptr;   // released: the next readout obtains its own
}

void step(PluginState& s, FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 6)) {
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

PluginState& fuzzState()
{
    // One state for the whole run, as in the plug-in's process: its blocks are never freed.
    static PluginState s;
    return s;
}
}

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
    resetFpEnvironment(kPluginFpSettings);
    for (int n = 0; n < 24 && in.remaining_bytes() > 0; ++n) {
        gCallsThisStep = 0;
        step(s, in);
        const FpSettings now = currentFpSettings();
        if (x87ValuesInUse() != 0 || now.x87ControlWord != kPluginFpSettings.x87ControlWord
            || (now.mxcsr & ~0x3Fu) != kPluginFpSettings.mxcsr)
            fail("the driver's floating-point settings or x87 values outlived its call");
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
