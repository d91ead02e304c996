#pragma once
// What a trace log says happened: each command the plug-in sent with the reply it got, and the
// host's calls (open, start, stop, readout) that made the plug-in send them. No Windows header.
//
// A reply is rebuilt from the lines that follow its "Send <command>" line, up to the next send
// line or the next connection:
// - "Number of Param Out = n" gives the count; "ParamOut<i> = <text>" gives reply string i + 1,
//   byte for byte. Without a count line (the "CCDStatus" polls) the count is the number of
//   reply lines.
// - The command's failure line ("OPEN_Driver Failed", "AbortEposure Failed" ...) means the
//   status was "FAILED"; the other strings of a refused reply are never traced nor read.
// - "AbortExposure" traces no reply lines: its "TimeDone = <seconds> s." lines give back the
//   strings that held "TimeDone", in milliseconds.
// - A send line with nothing after it (a poll that failed, which leaves only its send line, or a
//   log that ends there) is answered with the status "FAILED".
// An entry cut short by the end of the file holds no reliable text and is not used.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replay/recorded_trace.h"

namespace orvantelle {

struct RecordedReply {
    int32_t count = 0;                // reply slot 0, as the driver set it
    std::vector<std::string> texts;   // reply slots 1 .. texts.size(), at most 100
};

// A reply whose status is "FAILED": the driver refused the command.
bool isRefusal(const RecordedReply& reply);

struct RecordedExchange {
    std::string command;   // the text after "Send "
    int32_t line = 0;      // the send line's line in the log
    RecordedReply reply;
};

// The host's calls that a replay makes, in the order the log shows their conversations.
enum class HostCall { Open, StartPose, StopPose, ReadCcd };

struct Conversation {
    HostCall call;
    int32_t line = 0;   // where its first line stands in the log
};

struct RecordedSession {
    std::vector<RecordedExchange> exchanges;
    std::vector<Conversation> conversations;
};

// Why a trace cannot be replayed although it is one.
struct SessionRefusal {
    int32_t line = 0;   // 0 for a log of no entry
    std::string text;   // the entry that stands where the connection should begin
};

// Every exchange of the log, in order.
std::vector<RecordedExchange> recordedExchanges(const TraceLog& log);

// The conversations, or a refusal when the log does not begin with the plug-in's connection:
// without it the replayed plug-in would have no driver to talk to.
std::optional<RecordedSession> analyseSession(const TraceLog& log, SessionRefusal* refusal = nullptr);

// The export that a host call makes: "PluginOpen" ...
const char* hostCallName(HostCall call);

// "TimeDone = 1,5 s." (any decimal separator) as milliseconds; none for another line, or for a
// number that no whole count of milliseconds gives.
std::optional<int64_t> timeDoneMilliseconds(std::string_view text);
}   // namespace orvantelle
