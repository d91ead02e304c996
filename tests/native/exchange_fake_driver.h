#pragma once
// A driver entry for the native tests: records every command block as a driver reads it and
// answers through whatever the test put into `answer`.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "interface/driver_contract.h"

struct ReceivedCommand {
    int32_t count = 0;
    std::vector<std::string> texts;        // slots 1..count, copied at the call
    std::vector<const char*> pointers;     // the slot pointers as received
};

struct FakeDriver {
    std::vector<ReceivedCommand> received;
    std::vector<const char*> replyPointersSeen;   // reply slots 1..100 as handed to the driver
    std::function<void(DriverBlock&)> answer;
};

inline FakeDriver& fakeDriver()
{
    static FakeDriver d;
    return d;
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
    if (d.answer)
        d.answer(*reply);
}

// An answer that writes `texts` into the plug-in's buffers and sets the count to their number.
inline std::function<void(DriverBlock&)> answerTexts(std::vector<std::string> texts)
{
    return [texts](DriverBlock& reply) {
        for (size_t i = 0; i < texts.size(); ++i)
            std::strcpy(reply.text[i], texts[i].c_str());
        reply.count = static_cast<int32_t>(texts.size());
    };
}
