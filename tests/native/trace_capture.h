#pragma once
// The native tests' stand-in for the trace file: every TraceLine call is kept in memory.
#include <string>
#include <vector>

namespace orvantelle {

std::vector<std::string>& capturedTraceLines();
}   // namespace orvantelle
