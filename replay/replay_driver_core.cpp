#include "replay/replay_driver_core.h"

#include <new>
#include <variant>

#include "interface/driver_protocol.h"

namespace orvantelle {

DriverAnswer ReplayDriverCore::execute(std::span<const std::string_view> command)
{
    DriverAnswer out;
    const std::string_view name = command.empty() ? std::string_view() : command[0];
    const std::span<const std::string_view> parameters = command.empty() ? command : command.subspan(1);
    if (!unusable_.empty()) {
        current_ = mismatchReply();
        out.reply = &current_;
        if (!unusableReported_) {
            unusableReported_ = true;
            out.report = unusable_ + "; every command is answered FAILED";
        }
        return out;
    }

    ReplayAnswer answer = script_.answer(name);
    current_ = std::move(answer.reply);
    out.reply = &current_;
    out.report = std::move(answer.report);
    if (!answer.recorded || isRefusal(current_))
        return out;
    if (name == protocol::kInitExposure.name) {
        acceptedFrame_ = requestedFrame(parameters);
    } else if (name == protocol::kStartReadout.name && acceptedFrame_) {
        const std::optional<std::string_view> text = protocol::findParameter(parameters, protocol::kImageAddress);
        const std::optional<int64_t> address = text ? protocol::parseDecimal(*text) : std::nullopt;
        if (address && *address != 0 && *address >= INT32_MIN && *address <= INT32_MAX) {
            out.pattern = PatternWrite{static_cast<int32_t>(*address), *acceptedFrame_};
            ++patternCount_;
            lastPattern_ = *acceptedFrame_;
        }
    }
    return out;
}

std::unique_ptr<ReplayDriverCore> driverForLog(const std::string& path, const LogFileReader& read)
{
    try {
        std::variant<TraceLog, LogFileRefusal, TraceRefusal> trace = readTraceFile(path, read);
        if (const LogFileRefusal* refusal = std::get_if<LogFileRefusal>(&trace))
            return std::make_unique<ReplayDriverCore>(logFileRefusalText(path, *refusal));
        if (std::holds_alternative<TraceRefusal>(trace))
            return std::make_unique<ReplayDriverCore>(path + " is not a trace log");
        return std::make_unique<ReplayDriverCore>(recordedExchanges(std::get<TraceLog>(trace)));
    } catch (const std::bad_alloc&) {
        // What was made of the log is let go by now: the refusal has room.
        return std::make_unique<ReplayDriverCore>(logTooLargeForMemoryText(path));
    }
}
}   // namespace orvantelle
