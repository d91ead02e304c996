#pragma once
// A driver's answer made from fuzz input, as a sloppy driver may give it: any reply count, texts
// in the plug-in's buffers (cut to 1023 bytes, or filling a buffer to its end without
// terminator), null slots, slots pointed at the driver's own texts (longer than a buffer, even;
// or without terminator, in a heap block of exactly their size that ends where readable memory
// ends), and slots pointed at memory that cannot be read. Shared by the fuzz targets that talk
// to a fake driver.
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

#include "interface/driver_contract.h"
#include "readable_memory_map.h"

namespace orvantelle {

namespace fuzzed {

enum class SlotKind { PluginBuffer, Null, DriverOwned, PluginBufferFull, DriverUnterminated, Unreadable };
inline constexpr int kSlotKinds = 6;

struct ScriptedSlot {
    SlotKind kind = SlotKind::PluginBuffer;
    std::string text;
};

struct Script {
    int32_t count = 0;
    std::vector<ScriptedSlot> slots;   // reply slots 1..slots.size()
};

// What the driver leaves in a buffer it does not answer in.
inline constexpr std::string_view kUntouched = "u";

[[noreturn]] inline void fail(const char* target, const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n", target, what.c_str());
    std::abort();
}

inline Script readScript(FuzzedDataProvider& in, size_t longestText)
{
    Script script;
    // Mostly counts around the interesting range, sometimes any 32-bit value.
    script.count = in.ConsumeBool() ? in.ConsumeIntegral<int32_t>() : in.ConsumeIntegralInRange<int32_t>(-2, 102);
    const int placed = in.ConsumeIntegralInRange<int>(0, kMaxBlockStrings);
    for (int i = 0; i < placed && in.remaining_bytes() > 0; ++i) {
        ScriptedSlot slot;
        slot.kind = static_cast<SlotKind>(in.ConsumeIntegralInRange<int>(0, kSlotKinds - 1));
        slot.text = in.ConsumeRandomLengthString(longestText);
        if (slot.kind == SlotKind::DriverUnterminated && slot.text.empty())
            slot.text = "x";   // a block of no bytes at all is no text the driver could hand over
        script.slots.push_back(std::move(slot));
    }
    return script;
}

// The command block as a driver reads it: a count, then that many terminated texts. Every reply
// slot must be a plug-in buffer of the full size, also after an earlier answer replaced some
// pointers: each is written to its last byte, then left with a short mark.
inline void checkBlocksAsHanded(const char* target, DriverBlock* command, DriverBlock* reply)
{
    if (command->count < 1 || command->count > kMaxBlockStrings)
        fail(target, "command count " + std::to_string(command->count));
    for (int i = 0; i < command->count; ++i)
        if (command->text[i] == nullptr)
            fail(target, "command slot " + std::to_string(i + 1) + " is null");
        else
            (void)std::strlen(command->text[i]);
    for (int i = 0; i < kMaxBlockStrings; ++i) {
        if (reply->text[i] == nullptr)
            fail(target, "reply slot " + std::to_string(i + 1) + " handed to the driver as null");
        std::memset(reply->text[i], 'u', kBlockTextSize);
        reply->text[i][kUntouched.size()] = '\0';
    }
}

// The driver's own texts, kept until its next answer as a driver keeps them.
class DriverTexts {
public:
    void answer(const Script& script, DriverBlock* reply)
    {
        terminated_.clear();
        terminated_.reserve(script.slots.size());
        blocks_.clear();
        declaredRegions() = {{unreadable_, sizeof unreadable_, false}};
        for (size_t i = 0; i < script.slots.size(); ++i) {
            const ScriptedSlot& slot = script.slots[i];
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
                terminated_.push_back(slot.text);
                reply->text[i] = terminated_.back().data();
                break;
            case SlotKind::PluginBufferFull:
                std::memcpy(reply->text[i], filledBuffer(slot.text).data(), kBlockTextSize);
                break;
            case SlotKind::DriverUnterminated: {
                auto block = std::make_unique<char[]>(slot.text.size());
                std::memcpy(block.get(), slot.text.data(), slot.text.size());
                declaredRegions().push_back({block.get(), slot.text.size(), true});
                reply->text[i] = block.get();
                blocks_.push_back(std::move(block));
                break;
            }
            case SlotKind::Unreadable:
                reply->text[i] = slot.text.size() % 2 == 0 ? unreadable_ : reinterpret_cast<char*>(uintptr_t{0x10});
                break;
            }
        }
        reply->count = script.count;
    }

    // A plug-in buffer filled to its last byte with the text repeated: no terminator unless the
    // text has one.
    static std::string filledBuffer(std::string_view text)
    {
        std::string filled(kBlockTextSize, 'f');
        for (size_t b = 0; b < filled.size() && !text.empty(); ++b)
            filled[b] = text[b % text.size()];
        return filled;
    }

private:
    std::vector<std::string> terminated_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char unreadable_[8] = "hidden";   // declared unreadable: reading it is a fault
};

}   // namespace fuzzed
}   // namespace orvantelle
