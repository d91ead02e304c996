#include "diagnose/connection_account.h"

#include "interface/driver_contract.h"
#include "interface/driver_protocol.h"

namespace orvantelle::diagnose {

namespace {
using State = StepOutcome::State;

const protocol::Command* commandFor(ConnectStep step)
{
    switch (step) {
    case ConnectStep::GetDriverInfos:
        return &protocol::kGetDriverInfos;
    case ConnectStep::OpenDriver:
        return &protocol::kOpenDriver;
    case ConnectStep::GetCcdInfos:
        return &protocol::kGetCcdInfos;
    case ConnectStep::GetClockModes:
        return &protocol::kGetClockModes;
    default:
        return nullptr;
    }
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "ParamOut<i> = <text>": the text; none for another line.
std::optional<std::string> replyOfLine(std::string_view line)
{
    if (!startsWith(line, protocol::kReplyLine))
        return std::nullopt;
    std::string_view rest = line.substr(protocol::kReplyLine.size());
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    if (digits == 0 || !startsWith(rest.substr(digits), protocol::kReplyLineInfix))
        return std::nullopt;
    return std::string(rest.substr(digits + protocol::kReplyLineInfix.size()));
}

std::optional<size_t> findLine(const std::vector<std::string>& texts, std::string_view line, size_t from = 0)
{
    for (size_t i = from; i < texts.size(); ++i)
        if (texts[i] == line)
            return i;
    return std::nullopt;
}
}

std::string_view commandOfStep(ConnectStep step)
{
    const protocol::Command* command = commandFor(step);
    return command != nullptr ? std::string_view(command->name) : std::string_view();
}

std::vector<std::string> traceLines(std::string_view bytes)
{
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    }
    return lines;
}

std::string traceText(std::string_view line)
{
    const bool stamped = line.size() >= 9 && line[2] == ':' && line[5] == ':' && line[8] == ' ';
    return std::string(stamped ? line.substr(9) : line);
}

std::vector<std::string> lastTraceLines(std::string_view bytes, size_t count)
{
    std::vector<std::string> lines = traceLines(bytes);
    if (lines.size() > count)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    return lines;
}

ConnectionAccount accountOfConnection(const ConnectFacts& connect)
{
    ConnectionAccount account;
    std::vector<std::string> texts;
    for (const std::string& line : traceLines(connect.trace))
        texts.push_back(traceText(line));
    const StandInResult& result = connect.result;
    const bool endedInside = connect.end == ConnectFacts::End::Crashed || connect.end == ConnectFacts::End::TimedOut;

    // Each step is done, refused, or not found in the trace: then the attempt either ended in
    // it (the first such step of an attempt that crashed or timed out) or never came to it.
    auto add = [&](ConnectStep step, State state, std::string detail = {}, std::vector<std::string> replies = {}) {
        const bool earlierFailed = account.failedAt.has_value();
        if (earlierFailed)
            state = State::NotReached;
        else if (state == State::NotReached && endedInside)
            state = State::Stopped;
        else if (state == State::NotReached)
            state = State::Refused;   // the attempt went on past it, yet it is not in the trace
        if (state != State::Done && !earlierFailed)
            account.failedAt = step;
        account.steps.push_back({step, state, std::move(detail), std::move(replies)});
    };

    if (connect.end == ConnectFacts::End::NotStarted) {
        for (ConnectStep step :
             {ConnectStep::LoadPlugin, ConnectStep::LoadDriver, ConnectStep::ResolveEntry, ConnectStep::GetDriverInfos,
              ConnectStep::OpenDriver, ConnectStep::GetCcdInfos, ConnectStep::GetClockModes})
            account.steps.push_back({step, State::NotReached, {}, {}});
        return account;
    }

    // Only a loaded plug-in writes a trace: an attempt that ended without its result, yet left
    // lines, got past the load.
    if (result.pluginLoaded || (!texts.empty() && connect.end != ConnectFacts::End::Finished))
        add(ConnectStep::LoadPlugin, State::Done);
    else
        add(ConnectStep::LoadPlugin, result.pluginError.empty() ? State::NotReached : State::Refused,
            result.pluginError);

    if (findLine(texts, protocol::kDriverLoadedLine)) {
        add(ConnectStep::LoadDriver, State::Done, result.driverModule);
    } else if (const std::optional<size_t> at = findLine(texts, protocol::kDriverNotLoadedLine)) {
        // The plug-in's next line tells the folders it searched, or the file that did not load.
        add(ConnectStep::LoadDriver, State::Refused, *at + 1 < texts.size() ? texts[*at + 1] : std::string());
    } else {
        add(ConnectStep::LoadDriver, State::NotReached);
    }

    const std::string entry = kDriverEntryName;
    if (findLine(texts, entry + " loaded"))
        add(ConnectStep::ResolveEntry, State::Done);
    else if (findLine(texts, entry + " cannot be loaded"))
        add(ConnectStep::ResolveEntry, State::Refused);
    else
        add(ConnectStep::ResolveEntry, State::NotReached);

    for (ConnectStep step :
         {ConnectStep::GetDriverInfos, ConnectStep::OpenDriver, ConnectStep::GetCcdInfos, ConnectStep::GetClockModes}) {
        const protocol::Command& command = *commandFor(step);
        const std::optional<size_t> sent = findLine(texts, std::string(protocol::kSendLine) + command.name);
        if (!sent) {
            add(step, State::NotReached);
            continue;
        }
        bool counted = false;
        bool refused = false;
        std::string detail;
        std::vector<std::string> replies;
        for (size_t i = *sent + 1; i < texts.size() && !startsWith(texts[i], protocol::kSendLine); ++i) {
            if (startsWith(texts[i], protocol::kCountLine))
                counted = true;
            else if (startsWith(texts[i], protocol::kDriverFaultLine))
                detail = texts[i];   // the driver crashed in the call, and the plug-in survived it
            else if (command.refusalLine != nullptr && texts[i] == command.refusalLine)
                refused = true;
            else if (std::optional<std::string> reply = replyOfLine(texts[i]))
                replies.push_back(std::move(*reply));
        }
        // Sent, and no count of replies after it: the driver never came back from the call.
        const State state = refused ? State::Refused : !counted ? State::NotReached : State::Done;
        add(step, state, std::move(detail), std::move(replies));
    }

    // An open that answered true passed every step, whatever became of its trace.
    if (connect.end == ConnectFacts::End::Finished && result.opened) {
        for (StepOutcome& outcome : account.steps)
            outcome.state = State::Done;
        account.failedAt.reset();
        return account;
    }
    // A run that finished with the open refused, where the trace shows no refusal: the open's
    // own answer is the last word.
    if (!account.failedAt && connect.end == ConnectFacts::End::Finished && !result.opened) {
        account.failedAt = ConnectStep::GetClockModes;
        account.steps.back().state = State::Refused;
    }
    return account;
}
}   // namespace orvantelle::diagnose
