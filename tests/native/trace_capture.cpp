/*
 * Captured lines share one static list, built on first use and emptied by ResetTraceLog.
 */
#include "trace_capture.h"

#include "trace/trace_log.h"

std::vector<std::string>& capturedTraceLines()
{
    static std::vector<std::string> lines;
    return lines;
}

void TraceLine(std::string_view text) { capturedTraceLines().emplace_back(text); }
void ResetTraceLog() { capturedTraceLines().clear(); }
