#include "replay/recorded_session.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "interface/driver_contract.h"
#include "interface/driver_protocol.h"

namespace orvantelle {

namespace {

// The lines the plug-in writes around its exchanges, as the protocol's table spells them. A
// change of wording in the plug-in shows as a difference in every golden trace that holds the
// line, which is what they are for.
using protocol::kCountLine;
using protocol::kReplyLine;
using protocol::kReplyLineInfix;
using protocol::kSendLine;
using protocol::kTimeDoneLine;
using protocol::kTimeDoneLineEnd;
using protocol::kTimeDoneRefusedLine;

// The first line of every PluginOpen with "Mode debug" on, whether the driver loads or not.
constexpr std::string_view kConnectionStarts[] = {protocol::kDriverLoadedLine, protocol::kDriverNotLoadedLine};

constexpr std::string_view kAbortExposure = protocol::kAbortExposure.name;
constexpr std::string_view kInitExposure = protocol::kInitExposure.name;
constexpr std::string_view kCcdStatus = protocol::kCcdStatus.name;
constexpr std::string_view kStartReadout = protocol::kStartReadout.name;

// Empty where a refusal leaves only the send line (a poll's), or for a command of no name known.
std::string_view failureLineOf(std::string_view command)
{
    const protocol::Command* c = protocol::commandNamed(command);
    return c != nullptr && c->refusalLine != nullptr ? std::string_view(c->refusalLine) : std::string_view();
}

bool isConnectionStart(const TraceEntry& entry)
{
    return !entry.cutShort
        && std::find(std::begin(kConnectionStarts), std::end(kConnectionStarts), entry.text)
        != std::end(kConnectionStarts);
}

std::optional<std::string_view> sentCommand(const TraceEntry& entry)
{
    if (entry.cutShort || !entry.text.starts_with(kSendLine))
        return std::nullopt;
    return std::string_view(entry.text).substr(kSendLine.size());
}

template <typename Number>
std::optional<Number> wholeNumber(std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::optional<int32_t> countLineValue(std::string_view text)
{
    if (!text.starts_with(kCountLine))
        return std::nullopt;
    return wholeNumber<int32_t>(text.substr(kCountLine.size()));
}

struct ReplyLine {
    int32_t index;
    std::string_view text;
};

std::optional<ReplyLine> replyLine(std::string_view text)
{
    if (!text.starts_with(kReplyLine))
        return std::nullopt;
    const std::string_view rest = text.substr(kReplyLine.size());
    const size_t infix = rest.find(kReplyLineInfix);
    if (infix == std::string_view::npos)
        return std::nullopt;
    const std::string_view digits = rest.substr(0, infix);
    const std::optional<int32_t> index =
        digits.empty() || digits[0] == '-' || digits[0] == '+' ? std::nullopt : wholeNumber<int32_t>(digits);
    if (!index || *index >= kMaxBlockStrings)
        return std::nullopt;
    return ReplyLine{*index, rest.substr(infix + kReplyLineInfix.size())};
}

// The reply string that a "TimeDone" line of "AbortExposure" was made from.
std::optional<std::string> timeDoneString(std::string_view text)
{
    if (const std::optional<int64_t> ms = timeDoneMilliseconds(text))
        return protocol::keyValue(protocol::kTimeDone, *ms);
    // A value the plug-in refused is traced as it was cut out of the string: put back behind the
    // key, it is cut out and refused again.
    if (text.starts_with(kTimeDoneRefusedLine))
        return protocol::keyValue(protocol::kTimeDone, text.substr(kTimeDoneRefusedLine.size()));
    return std::nullopt;
}

RecordedReply failedReply(std::optional<int32_t> count)
{
    return RecordedReply{count.value_or(1), {std::string(protocol::kFailed)}};
}

// The reply of the exchange whose send line is entries[send], from the lines up to `end`.
RecordedReply rebuildReply(std::string_view command, const std::vector<TraceEntry>& entries, size_t send, size_t end)
{
    std::optional<int32_t> count;
    std::vector<std::string> texts;
    std::vector<std::string> timeDone;
    bool failed = false;
    bool replyLines = false;
    const std::string_view failureLine = failureLineOf(command);
    for (size_t i = send + 1; i < end; ++i) {
        const TraceEntry& entry = entries[i];
        if (entry.cutShort)
            continue;
        const std::string_view text = entry.text;
        if (const std::optional<int32_t> n = countLineValue(text); n && !count) {
            count = n;
        } else if (const std::optional<ReplyLine> reply = replyLine(text)) {
            if (static_cast<size_t>(reply->index) >= texts.size())
                texts.resize(static_cast<size_t>(reply->index) + 1);
            texts[static_cast<size_t>(reply->index)] = std::string(reply->text);
            replyLines = true;
        } else if (!failureLine.empty() && text == failureLine) {
            failed = true;
        } else if (command == kAbortExposure) {
            if (std::optional<std::string> s = timeDoneString(text))
                timeDone.push_back(std::move(*s));
        }
    }
    if (failed)
        return failedReply(count);
    if (command == kAbortExposure && !replyLines) {
        if (!count && timeDone.empty())
            return failedReply(std::nullopt);   // the log ends at the send line
        const size_t scanned = static_cast<size_t>(std::clamp<int32_t>(count.value_or(0), 0, kMaxBlockStrings));
        // Only when the reply had no room for a status of its own did the status hold a duration.
        std::vector<std::string> strings;
        if (!count || timeDone.empty() || scanned != timeDone.size())
            strings.emplace_back(protocol::kSucceeded);
        strings.insert(strings.end(), timeDone.begin(), timeDone.end());
        strings.resize(std::min(strings.size(), static_cast<size_t>(kMaxBlockStrings)));
        const int32_t placed = static_cast<int32_t>(strings.size());
        return RecordedReply{count.value_or(placed), std::move(strings)};
    }
    if (!count && !replyLines)
        return failedReply(std::nullopt);   // a failed poll, or a log that ends at the send line
    const int32_t placed = static_cast<int32_t>(texts.size());
    return RecordedReply{count.value_or(placed), std::move(texts)};
}

// The index of the entry that ends the exchange begun at `send`: the next send line or the next
// connection, whichever comes first.
size_t exchangeEnd(const std::vector<TraceEntry>& entries, size_t send)
{
    size_t i = send + 1;
    while (i < entries.size() && !sentCommand(entries[i]) && !isConnectionStart(entries[i]))
        ++i;
    return i;
}

bool succeededPoll(const RecordedReply& reply)
{
    return !reply.texts.empty() && reply.texts[0] == protocol::kSucceeded;
}

std::string_view cameraState(const RecordedReply& reply)
{
    return reply.texts.size() > 1 ? std::string_view(reply.texts[1]) : std::string_view();
}

// Where a readout stands, as the plug-in's two waits see it.
enum class ReadoutPhase { None, ExposureWait, StartDue, ReadoutWait };

}   // namespace

std::optional<int64_t> timeDoneMilliseconds(std::string_view text)
{
    if (!text.starts_with(kTimeDoneLine) || !text.ends_with(kTimeDoneLineEnd)
        || text.size() < kTimeDoneLine.size() + kTimeDoneLineEnd.size())
        return std::nullopt;
    std::string_view number =
        text.substr(kTimeDoneLine.size(), text.size() - kTimeDoneLine.size() - kTimeDoneLineEnd.size());
    const bool negative = number.starts_with('-');
    if (negative)
        number.remove_prefix(1);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const size_t wholeEnd = std::find_if_not(number.begin(), number.end(), isDigit) - number.begin();
    const std::string_view whole = number.substr(0, wholeEnd);
    std::string_view fraction;
    if (wholeEnd < number.size()) {
        // The user's regional separator, whatever it is, but no exponent ("1e-05") and no sign.
        const std::string_view rest = number.substr(wholeEnd);
        const size_t digits = std::find_if(rest.begin(), rest.end(), isDigit) - rest.begin();
        const std::string_view separator = rest.substr(0, digits);
        fraction = rest.substr(digits);
        if (digits == 0 || separator.find_first_of("eE+- ") != std::string_view::npos || fraction.empty()
            || fraction.size() > 3 || std::find_if_not(fraction.begin(), fraction.end(), isDigit) != fraction.end())
            return std::nullopt;
    }
    if (whole.empty() || whole.size() > 10)
        return std::nullopt;
    int64_t ms = *wholeNumber<int64_t>(whole) * 1000;
    int64_t scale = 100;
    for (const char c : fraction) {
        ms += (c - '0') * scale;
        scale /= 10;
    }
    if (negative)
        ms = -ms;
    if (ms < INT32_MIN || ms > INT32_MAX)
        return std::nullopt;
    return ms;
}

std::vector<RecordedExchange> recordedExchanges(const TraceLog& log)
{
    std::vector<RecordedExchange> exchanges;
    const std::vector<TraceEntry>& entries = log.entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::optional<std::string_view> command = sentCommand(entries[i]);
        if (!command)
            continue;
        const size_t end = exchangeEnd(entries, i);
        exchanges.push_back(
            RecordedExchange{std::string(*command), entries[i].line, rebuildReply(*command, entries, i, end)});
    }
    return exchanges;
}

std::optional<RecordedSession> analyseSession(const TraceLog& log, SessionRefusal* refusal)
{
    const auto first =
        std::find_if(log.entries.begin(), log.entries.end(), [](const TraceEntry& e) { return !e.cutShort; });
    if (first == log.entries.end() || !isConnectionStart(*first)) {
        if (refusal != nullptr) {
            if (first != log.entries.end())
                *refusal = SessionRefusal{first->line, first->text};
            else if (!log.entries.empty())   // only an entry cut short
                *refusal = SessionRefusal{log.entries.front().line, log.entries.front().text};
            else   // no entry at all: nothing stands at any line
                *refusal = SessionRefusal{0, {}};
        }
        return std::nullopt;
    }

    RecordedSession session;
    session.exchanges = recordedExchanges(log);
    size_t exchange = 0;
    ReadoutPhase phase = ReadoutPhase::None;
    for (const TraceEntry& entry : log.entries) {
        if (isConnectionStart(entry)) {
            session.conversations.push_back({HostCall::Open, entry.line});
            phase = ReadoutPhase::None;
            continue;
        }
        const std::optional<std::string_view> command = sentCommand(entry);
        if (!command)
            continue;
        const RecordedReply& reply = session.exchanges[exchange++].reply;
        if (*command == kInitExposure) {
            session.conversations.push_back({HostCall::StartPose, entry.line});
            phase = ReadoutPhase::None;
        } else if (*command == kAbortExposure) {
            session.conversations.push_back({HostCall::StopPose, entry.line});
            phase = ReadoutPhase::None;
        } else if (*command == kCcdStatus) {
            // A poll outside a readout begins one.
            if (phase == ReadoutPhase::None) {
                session.conversations.push_back({HostCall::ReadCcd, entry.line});
                phase = ReadoutPhase::ExposureWait;
            }
            // The camera states that end the plug-in's two waits.
            const std::string_view state = cameraState(reply);
            if (!succeededPoll(reply))
                phase = ReadoutPhase::None;
            else if (phase == ReadoutPhase::ExposureWait
                     && (state == protocol::kStateExposureCompleted || state == protocol::kStateIdle))
                phase = ReadoutPhase::StartDue;
            else if (phase == ReadoutPhase::ReadoutWait && state != protocol::kStateReadingOut)
                phase = ReadoutPhase::None;
        } else if (*command == kStartReadout && phase == ReadoutPhase::StartDue) {
            phase = isRefusal(reply) ? ReadoutPhase::None : ReadoutPhase::ReadoutWait;
        }
        // The connection's own commands belong to the open before them; anything else in the
        // wrong place is left to the replay, which reports it as the plug-in not sending it.
    }
    return session;
}

const char* hostCallName(HostCall call)
{
    switch (call) {
    case HostCall::Open:
        return "PluginOpen";
    case HostCall::StartPose:
        return "PluginStartPose";
    case HostCall::StopPose:
        return "PluginStopPose";
    case HostCall::ReadCcd:
        return "PluginReadCCD";
    }
    return "?";
}

bool isRefusal(const RecordedReply& reply) { return !reply.texts.empty() && reply.texts[0] == protocol::kFailed; }
}   // namespace orvantelle
