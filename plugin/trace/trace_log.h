#pragma once
// The debug trace log in the current directory. Callers test Debug themselves.
#include <string_view>

void TraceLine(std::string_view text);
void ResetTraceLog();
