#pragma once
// A driver entry for the native tests: records every command block as a driver reads it and
// answers with the replies queued for the command (the rule of every scripted fake), or else
// through whatever the test put into `answer`, or else not at all.
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "interface/driver_contract.h"
#include "tests/common/scripted_replies.h"

namespace orvantelle {

struct ReceivedCommand {
    int32_t count = 0;
    std::vector<std::string> texts;        // slots 1..count, copied at the call
    std::vector<const char*> pointers;     // the slot pointers as received
};

struct FakeDriver {
    std::vector<ReceivedCommand> received;
    std::vector<const char*> replyPointersSeen;   // reply slots 1..100 as handed to the driver
    ScriptedReplies<std::vector<std::string>> replies;
    std::function<void(DriverBlock&)> answer;
};

inline FakeDriver& fakeDriver()
{
    static FakeDriver d;
    return d;
}

// Writes `texts` into the plug-in's buffers and sets the count to their number.
inline void writeTexts(DriverBlock& reply, const std::vector<std::string>& texts)
{
    for (size_t i = 0; i < texts.size(); ++i)
        std::strcpy(reply.text[i], texts[i].c_str());
    reply.count = static_cast<int32_t>(texts.size());
}

// An answer that writes `texts`, whatever the command.
inline std::function<void(DriverBlock&)> answerTexts(std::vector<std::string> texts)
{
    return [texts](DriverBlock& reply) { writeTexts(reply, texts); };
}

inline void ORV_STDCALL fakeEntry(DriverBlock* command, DriverBlock* reply)
{
    FakeDriver& d = fakeDriver();
    ReceivedCommand r;
    r.count = command->count;
    for (int i = 0; i < command->count && i < kMaxBlockStrings; ++i) {
        r.pointers.push_back(command->text[i]);
        r.texts.emplace_back(command->text[i] != nullptr ? command->text[i] : "<null>");
    }
    d.received.push_back(std::move(r));
    d.replyPointersSeen.assign(reply->text, reply->text + kMaxBlockStrings);
    const std::string name = d.received.back().texts.empty() ? std::string() : d.received.back().texts[0];
    if (const std::optional<std::vector<std::string>> queued = d.replies.next(name))
        writeTexts(*reply, *queued);
    else if (d.answer)
        d.answer(*reply);
}
}   // namespace orvantelle
