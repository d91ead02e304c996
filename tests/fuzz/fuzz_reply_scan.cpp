// One exchange through ExecuteCommand with a fake driver entry that answers whatever the input
// says: any reply count (negative, zero, above 100), slots left in the plug-in's buffers with
// texts of up to 1023 bytes or filled to their end without terminator, slots set to null, slots
// pointed at the driver's own texts (longer than a buffer, even; or without terminator, in a heap
// block of exactly their size that ends where readable memory ends), slots pointed at memory
// that cannot be read. Then the reading side: the count the scans use, every reply text and
// where its reading stopped, the status tests, the key scan with the connection keys, value
// extraction and the reply lines with their notes. AddressSanitizer catches any read past a text
// or a slot; the checks catch wrong answers.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver_link/command_set.h"
#include "driver_link/exchange.h"
#include "driver_link/reply_text.h"
#include "fuzzed_reply.h"
#include "trace_capture.h"
#include "util/parse_integer.h"

namespace orvantelle {

namespace {
using fuzzed::kUntouched;
using fuzzed::Script;
using fuzzed::ScriptedSlot;
using fuzzed::SlotKind;

const Script* currentScript = nullptr;
fuzzed::DriverTexts driverTexts;

[[noreturn]] void fail(const std::string& what) { fuzzed::fail("reply scan", what); }

void ORV_STDCALL fakeDriver(DriverBlock* command, DriverBlock* reply)
{
    fuzzed::checkBlocksAsHanded("reply scan", command, reply);
    driverTexts.answer(*currentScript, reply);
}

struct Expected {
    std::string text;
    bool cut = false;   // the reading stopped short of a terminator: a note follows the reply line
};

// Up to the first zero byte within `bytes`; cut when there is none.
Expected upToZero(std::string_view bytes)
{
    const size_t zero = bytes.find('\0');
    if (zero == std::string_view::npos)
        return {std::string(bytes), true};
    return {std::string(bytes.substr(0, zero)), false};
}

// What a reader must see in reply slot i (1-based).
Expected expectedText(const Script& script, int32_t i)
{
    if (i > static_cast<int32_t>(script.slots.size()))
        return {std::string(kUntouched)};
    const ScriptedSlot& slot = script.slots[static_cast<size_t>(i - 1)];
    const std::string_view text(slot.text);
    switch (slot.kind) {
    case SlotKind::PluginBuffer:
        return {upToZero(text).text.substr(0, kBlockTextSize - 1)};
    case SlotKind::Null: return {};
    case SlotKind::DriverOwned: {
        // Terminated by the string's own zero; past the limit it is cut all the same.
        Expected e = upToZero(std::string(text) + '\0');
        if (e.text.size() > kDriverTextLimit) {
            e.text.resize(kDriverTextLimit);
            e.cut = true;
        }
        return e;
    }
    case SlotKind::PluginBufferFull:
        return upToZero(fuzzed::DriverTexts::filledBuffer(text));
    case SlotKind::DriverUnterminated:
        return upToZero(text.substr(0, kDriverTextLimit));
    case SlotKind::Unreadable:
        return {{}, true};
    }
    return {};
}

CommandText pickCommand(uint8_t which)
{
    switch (which % 8) {
    case 0: return getDriverInfosCommand();
    case 1: return openDriverCommand(PluginSettings{192, 168, 0, 200, 192, 1, 0, 4});
    case 2: return getCcdInfosCommand();
    case 3: return getClockModesCommand();
    case 4: return initExposureCommand(1500, ExposureFrame{true, 1, 1, 4096, 4096, 1}, 0);
    case 5: return abortExposureCommand();
    case 6: return ccdStatusCommand();
    default: return startReadoutCommand(-123456);
    }
}

constexpr std::string_view kKeys[] = {"InfoCCD_NAME", "InfoCCD_HasRegulationTempCaps", "InfoCCD_HasEmbeddedShutter",
                                      "InfoCCD_PixelsSizeX", "InfoCCD_PixelsSizeY", "WidthPixels",
                                      "HeightPixels", "TimeDone"};
constexpr int kKeyCount = static_cast<int>(std::size(kKeys));

int referenceFirstKey(std::string_view text)
{
    for (int k = 0; k < kKeyCount; ++k)
        if (std::search(text.begin(), text.end(), kKeys[k].begin(), kKeys[k].end()) != text.end())
            return k;
    return -1;
}

PluginState& fuzzState()
{
    // One pair of blocks for the whole run, as in the plug-in's process.
    static PluginState s = [] {
        PluginState init;
        init.DriverEntry = fakeDriver;
        if (!AllocateBlocks(init))
            fail("no blocks");
        init.settings.Debug = 1;
        return init;
    }();
    return s;
}
}

}   // namespace orvantelle
using namespace orvantelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    PluginState& s = fuzzState();
    // Two exchanges in a row: the second must not be handed the first one's pointers.
    for (int round = 0; round < 2; ++round) {
        const CommandText command = pickCommand(in.ConsumeIntegral<uint8_t>());
        const Script script = fuzzed::readScript(in, 4 * kBlockTextSize);
        currentScript = &script;
        if (!ExecuteCommand(s, command))
            fail("ExecuteCommand refused with a driver and blocks present");
        currentScript = nullptr;

        if (replyCount(s) != script.count)
            fail("replyCount " + std::to_string(replyCount(s)) + ", driver set " + std::to_string(script.count));
        const int32_t scanned = scannedReplyCount(s);
        if (scanned != std::clamp<int32_t>(script.count, 0, kMaxBlockStrings))
            fail("scannedReplyCount " + std::to_string(scanned) + " for count " + std::to_string(script.count));

        for (int32_t i = 1; i <= kMaxBlockStrings; ++i) {
            const ReplyRead read = readReplyText(s, i);
            const Expected want = expectedText(script, i);
            if (read.text != want.text)
                fail("replyText(" + std::to_string(i) + ") differs from what the driver wrote");
            if ((read.end != TextEnd::Terminator) != want.cut)
                fail("reply text " + std::to_string(i) + (want.cut ? " not marked as cut" : " marked as cut"));
        }
        if (!replyText(s, 0).empty() || !replyText(s, kMaxBlockStrings + 1).empty())
            fail("a slot outside 1..100 reads as non-empty");

        const std::string status = expectedText(script, 1).text;
        if (ReplyFailed(s) != (status == "FAILED") || ReplySucceeded(s) != (status == "SUCCES"))
            fail("status test wrong for \"" + std::string(status) + "\"");

        for (int32_t i = 1; i <= scanned; ++i) {
            const std::string_view text = replyText(s, i);
            const int key = findFirstKey(text, kKeys, kKeyCount);
            if (key != referenceFirstKey(text))
                fail("findFirstKey gave " + std::to_string(key) + " in slot " + std::to_string(i));
            (void)ParseInteger(ExtractReplyValue(text, key == kKeyCount - 1 ? 1 : 2));
        }

        capturedTraceLines().clear();
        traceCount(s);
        traceReplyLines(s);
        std::vector<std::string>& lines = capturedTraceLines();
        if (lines.empty() || lines[0] != "Number of Param Out = " + std::to_string(script.count))
            fail("no count line, or a wrong one");
        // Each reply line as the driver left it, and after a cut one more line about that slot.
        size_t at = 1;
        for (int32_t i = 0; i < scanned; ++i) {
            const Expected want = expectedText(script, i + 1);
            const std::string name = "ParamOut" + std::to_string(i);
            if (at >= lines.size() || lines[at] != name + " = " + want.text)
                fail("reply line " + std::to_string(i) + " differs");
            ++at;
            if (want.cut) {
                if (at >= lines.size() || lines[at].rfind(name + " ", 0) != 0 || lines[at].rfind(name + " = ", 0) == 0)
                    fail("no note after the cut reply line " + std::to_string(i));
                ++at;
            }
        }
        if (at != lines.size())
            fail(std::to_string(lines.size()) + " trace lines, " + std::to_string(at) + " expected");
        lines.clear();
    }
    return 0;
}
