#pragma once
// The debug trace log in the current directory. Callers test Debug themselves, or through
// traceIf when the line is composed anyway.
#include <string_view>

void TraceLine(std::string_view text);
void ResetTraceLog();

// Writes the line only while debugging is on, as Debug stands at that moment.
inline void traceIf(bool debug, std::string_view text)
{
    if (debug)
        TraceLine(text);
}
