// One exchange through ExecuteCommand with a fake driver entry that answers whatever the input
// says: any reply count (negative, zero, above 100), slots left in the plug-in's buffers with
// texts of up to 1023 bytes, slots set to null, slots pointed at the driver's own texts (longer
// than a buffer, even). Then the reading side: the count the scans use, every reply text, the
// status tests, the key scan with the connection keys, value extraction and the reply lines.
// AddressSanitizer catches any read past a text or a slot; the checks catch wrong answers.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver_link/command_set.h"
#include "driver_link/exchange.h"
#include "driver_link/reply_text.h"
#include "trace_capture.h"

namespace {
enum class SlotKind { PluginBuffer, Null, DriverOwned };

struct ScriptedSlot {
    SlotKind kind = SlotKind::PluginBuffer;
    std::string text;
};

struct Script {
    int32_t count = 0;
    std::vector<ScriptedSlot> slots;   // reply slots 1..slots.size()
};

const Script* currentScript = nullptr;
std::vector<std::string> driverTexts;   // the driver's own texts live until its next answer
// What the driver leaves in a buffer it does not answer in.
constexpr std::string_view kUntouched = "u";

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "reply scan: %s\n", what.c_str());
    std::abort();
}

void ORV_STDCALL fakeDriver(DriverBlock* command, DriverBlock* reply)
{
    // The command block as a driver reads it: a count, then that many terminated texts.
    if (command->count < 1 || command->count > kMaxBlockStrings)
        fail("command count " + std::to_string(command->count));
    for (int i = 0; i < command->count; ++i)
        if (command->text[i] == nullptr)
            fail("command slot " + std::to_string(i + 1) + " is null");
        else
            (void)std::strlen(command->text[i]);

    // Every reply slot must be a plug-in buffer of the full size, also after an earlier answer
    // replaced some pointers: write each one to its last byte, then leave a short mark.
    for (int i = 0; i < kMaxBlockStrings; ++i) {
        if (reply->text[i] == nullptr)
            fail("reply slot " + std::to_string(i + 1) + " handed to the driver as null");
        std::memset(reply->text[i], 'u', kBlockTextSize);
        reply->text[i][kUntouched.size()] = '\0';
    }

    driverTexts.clear();
    driverTexts.reserve(currentScript->slots.size());
    for (size_t i = 0; i < currentScript->slots.size(); ++i) {
        const ScriptedSlot& slot = currentScript->slots[i];
        switch (slot.kind) {
        case SlotKind::PluginBuffer: {
            const size_t n = std::min(slot.text.size(), static_cast<size_t>(kBlockTextSize - 1));
            std::memcpy(reply->text[i], slot.text.data(), n);
            reply->text[i][n] = '\0';
            break;
        }
        case SlotKind::Null:
            reply->text[i] = nullptr;
            break;
        case SlotKind::DriverOwned:
            driverTexts.push_back(slot.text);
            reply->text[i] = driverTexts.back().data();
            break;
        }
    }
    reply->count = currentScript->count;
}

// The text a reader must see in reply slot i (1-based): up to the first zero byte.
std::string_view expectedText(const Script& script, int32_t i)
{
    if (i > static_cast<int32_t>(script.slots.size()))
        return kUntouched;
    const ScriptedSlot& slot = script.slots[i - 1];
    std::string_view text(slot.text);
    text = text.substr(0, text.find('\0'));
    switch (slot.kind) {
    case SlotKind::PluginBuffer: return text.substr(0, kBlockTextSize - 1);
    case SlotKind::Null: return {};
    case SlotKind::DriverOwned: return text;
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

Script readScript(FuzzedDataProvider& in)
{
    Script script;
    // Mostly counts around the interesting range, sometimes any 32-bit value.
    script.count = in.ConsumeBool() ? in.ConsumeIntegral<int32_t>() : in.ConsumeIntegralInRange<int32_t>(-2, 102);
    const int placed = in.ConsumeIntegralInRange<int>(0, kMaxBlockStrings);
    for (int i = 0; i < placed && in.remaining_bytes() > 0; ++i) {
        ScriptedSlot slot;
        slot.kind = static_cast<SlotKind>(in.ConsumeIntegralInRange<int>(0, 2));
        slot.text = in.ConsumeRandomLengthString(4 * kBlockTextSize);
        script.slots.push_back(std::move(slot));
    }
    return script;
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    PluginState& s = fuzzState();
    // Two exchanges in a row: the second must not be handed the first one's pointers.
    for (int round = 0; round < 2; ++round) {
        const CommandText command = pickCommand(in.ConsumeIntegral<uint8_t>());
        const Script script = readScript(in);
        currentScript = &script;
        if (!ExecuteCommand(s, command))
            fail("ExecuteCommand refused with a driver and blocks present");
        currentScript = nullptr;

        if (replyCount(s) != script.count)
            fail("replyCount " + std::to_string(replyCount(s)) + ", driver set " + std::to_string(script.count));
        const int32_t scanned = scannedReplyCount(s);
        if (scanned != std::clamp<int32_t>(script.count, 0, kMaxBlockStrings))
            fail("scannedReplyCount " + std::to_string(scanned) + " for count " + std::to_string(script.count));

        for (int32_t i = 1; i <= kMaxBlockStrings; ++i)
            if (replyText(s, i) != expectedText(script, i))
                fail("replyText(" + std::to_string(i) + ") differs from what the driver wrote");
        if (!replyText(s, 0).empty() || !replyText(s, kMaxBlockStrings + 1).empty())
            fail("a slot outside 1..100 reads as non-empty");

        const std::string_view status = expectedText(script, 1);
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
        if (lines.size() != static_cast<size_t>(1 + scanned))
            fail(std::to_string(lines.size()) + " trace lines for " + std::to_string(scanned) + " strings");
        if (lines[0] != "Number of Param Out = " + std::to_string(script.count))
            fail("count line \"" + lines[0] + "\"");
        for (int32_t i = 0; i < scanned; ++i)
            if (lines[1 + i] != "ParamOut" + std::to_string(i) + " = " + std::string(expectedText(script, i + 1)))
                fail("reply line " + std::to_string(i) + " differs");
        lines.clear();
    }
    return 0;
}
