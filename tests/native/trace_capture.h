#pragma once
// The native tests' stand-in for the trace file: every TraceLine call is kept in memory.
#include <string>
#include <vector>

std::vector<std::string>& capturedTraceLines();
