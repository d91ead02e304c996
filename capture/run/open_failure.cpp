/*
 * Looks for known failure texts in a trace and turns one into advice. Both public functions search
 * the same table, so a line that lastTraceFailure returns, its time already cut off, is found
 * again by traceFailureAdvice.
 */
#include "capture/run/open_failure.h"

#include <algorithm>

namespace orvantelle {

namespace {

// The failure lines the plug-in writes, by a part of their text, and what each means.
struct FailureLine {
    std::string_view text;
    bool suffix;   // the text ends the line; else it begins it
    std::string_view advice;
};

// The first match wins, so the general ending comes last: "OPEN_Driver Failed" also ends in "
// Failed" and must meet its own entry first.
constexpr FailureLine kFailureLines[] = {
    {"Error loading CCD_Driver", false, "CCD_Driver.dll is missing beside the program, or does not load"},
    {"AskForExecuteCCDCommand cannot be loaded", false, "CCD_Driver.dll is not the camera interface's driver"},
    {"OPEN_Driver Failed", false, "the driver did not reach the camera interface: --config sets its address"},
    {" Failed", true, "the driver refused the command"},
};

const FailureLine* failureLine(std::string_view text)
{
    for (const FailureLine& line : kFailureLines) {
        if (line.suffix ? text.ends_with(line.text) : text.starts_with(line.text))
            return &line;
    }
    return nullptr;
}

}   // namespace

std::optional<std::string> lastTraceFailure(std::string_view trace)
{
    std::optional<std::string> last;
    while (!trace.empty()) {
        const std::size_t end = trace.find('\n');
        std::string_view line = trace.substr(0, end);
        // A last line without a newline gives npos: substr took all the rest, and dropping as much
        // ends the loop.
        trace.remove_prefix(end == std::string_view::npos ? trace.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // "HH:MM:SS text"
        if (line.size() > 9 && line[2] == ':' && line[5] == ':' && line[8] == ' ')
            line.remove_prefix(9);
        // Each match replaces the one before, so the latest stays.
        if (failureLine(line) != nullptr)
            last = std::string(line);
    }
    return last;
}

std::string traceFailureAdvice(std::string_view failure)
{
    const FailureLine* line = failureLine(failure);
    return line != nullptr ? std::string(line->advice) : std::string();
}
}   // namespace orvantelle
