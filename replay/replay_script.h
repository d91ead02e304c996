#pragma once
// The replay driver's rule, free of Windows: each command the plug-in sends is answered with the
// reply recorded for the next send line of the log that has not been answered yet, when it names
// the same command. Polls are no exception: the plug-in polls again only as long as the recorded
// camera states tell it to, so every recorded poll is used by exactly one poll of the replay.
//
// A command that is not the next recorded one (or comes after the last) is answered "FAILED",
// and the recorded one stays next: a plug-in that sends one command more still finds the rest
// of the log in step. The first such mismatch is reported, once; what follows it is its echo.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replay/recorded_session.h"

namespace orvantelle {

struct ReplayAnswer {
    RecordedReply reply;
    bool recorded = false;               // false: the mismatch answer
    std::optional<std::string> report;   // set for the first mismatch only
};

class ReplayScript {
public:
    explicit ReplayScript(std::vector<RecordedExchange> exchanges) : exchanges_(std::move(exchanges)) {}

    ReplayAnswer answer(std::string_view command);

    size_t answered() const { return next_; }
    size_t recorded() const { return exchanges_.size(); }

private:
    std::vector<RecordedExchange> exchanges_;
    size_t next_ = 0;
    bool reported_ = false;
};

// The reply to a command that does not match the log.
RecordedReply mismatchReply();
}   // namespace orvantelle
