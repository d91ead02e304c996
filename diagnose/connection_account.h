#pragma once
// The steps of one connection attempt, read back from the stand-in host's result and the trace
// it left: which step the plug-in reached, what the driver answered at each, and where it
// stopped. No Windows header.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnose/findings.h"

namespace orvantelle::diagnose {

enum class ConnectStep { LoadPlugin, LoadDriver, ResolveEntry, GetDriverInfos, OpenDriver, GetCcdInfos, GetClockModes };

struct StepOutcome {
    ConnectStep step;
    enum class State {
        Done,
        Refused,   // the step failed: the driver's "FAILED", a file that did not load, ...
        Stopped,   // the attempt ended inside it: a crash or no answer in time
        NotReached,
    } state = State::NotReached;
    std::string detail;                 // what the plug-in said of a refusal, when it said more
    std::vector<std::string> replies;   // a command's reply texts, status first
};

struct ConnectionAccount {
    std::vector<StepOutcome> steps;   // every step, in order
    std::optional<ConnectStep> failedAt;
};

ConnectionAccount accountOfConnection(const ConnectFacts& connect);

// The name a step goes by in the report: the command's own for the four commands.
std::string_view commandOfStep(ConnectStep step);

// The trace's lines without their ends, and their texts without the time stamp ("hh:mm:ss ").
std::vector<std::string> traceLines(std::string_view bytes);
std::string traceText(std::string_view line);

// The last `count` lines of a trace (all of them when it has fewer).
std::vector<std::string> lastTraceLines(std::string_view bytes, size_t count);
}   // namespace orvantelle::diagnose
