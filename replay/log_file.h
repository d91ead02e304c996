#pragma once
// A trace log's bytes from its file, for the replay host and the replay driver alike. Standard
// C++ only.
#include <optional>
#include <string>

// A night's trace is a few megabytes; the bound only keeps a wrong file from exhausting memory.
inline constexpr long long kMaxLogBytes = 512LL << 20;

// The whole file, or none when it cannot be opened or read, or is larger than kMaxLogBytes.
std::optional<std::string> readLogFile(const std::string& path);
