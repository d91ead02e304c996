#pragma once
// The debug trace log in the current directory. Callers test Debug themselves, or through
// traceIf when the line is composed anyway.
#include <string_view>

namespace orvantelle {

// Where the lines go: the trace file in the plug-in (trace_log_win.cpp), memory in the native
// tests. One sink serves the process, installed before any line is written (by a static object
// of the file that implements it); without one, the lines go nowhere.
class TraceSink {
public:
    virtual void line(std::string_view text) = 0;
    virtual void reset() = 0;   // empties the log, at load

protected:
    ~TraceSink() = default;
};
void installTraceSink(TraceSink* sink);

void TraceLine(std::string_view text);
void ResetTraceLog();

// Writes the line only while debugging is on, as Debug stands at that moment.
inline void traceIf(bool debug, std::string_view text)
{
    if (debug)
        TraceLine(text);
}
}   // namespace orvantelle
