#include "replay/replay_script.h"

#include "interface/driver_protocol.h"

namespace orvantelle {

RecordedReply mismatchReply() { return RecordedReply{1, {protocol::kFailed}}; }

ReplayAnswer ReplayScript::answer(std::string_view command)
{
    if (next_ < exchanges_.size() && exchanges_[next_].command == command)
        return ReplayAnswer{exchanges_[next_++].reply, true, std::nullopt};

    ReplayAnswer answer{mismatchReply(), false, std::nullopt};
    if (!reported_) {
        reported_ = true;
        std::string text = "the plug-in sent \"" + std::string(command) + "\" ";
        if (next_ < exchanges_.size())
            text += "where the log has \"Send " + exchanges_[next_].command + "\" at line "
                + std::to_string(exchanges_[next_].line);
        else if (!exchanges_.empty())
            text += "after the log's last send line (line " + std::to_string(exchanges_.back().line) + ")";
        else
            text += "but the log holds no send line";
        answer.report = text + "; answered FAILED";
    }
    return answer;
}
}   // namespace orvantelle
