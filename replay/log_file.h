#pragma once
// A trace log from its file, for the replay host and the replay driver alike. Standard C++ only.
#include <functional>
#include <string>
#include <variant>

#include "replay/recorded_trace.h"

namespace orvantelle {

// A night's trace is a few megabytes; the bound keeps a wrong file from exhausting memory. The
// replay's one 32-bit process holds a log several times over (its bytes while they are read,
// its entries and its exchanges in the host, the same again in the replay driver, then the
// replayed trace), beside the plug-in and its images, in 2 GiB of address space: a bound of
// 512 MiB let a large log end the process instead of being refused.
inline constexpr long long kMaxLogBytes = 64LL << 20;

enum class LogFileRefusal {
    Unreadable,   // it cannot be opened or read
    TooLarge,     // more than the bound
};

// The whole file, or why not.
std::variant<std::string, LogFileRefusal> readLogFile(const std::string& path);

// The same with a bound of its own, for the tests of the bound.
std::variant<std::string, LogFileRefusal> readLogFileUpTo(const std::string& path, long long maxBytes);

// Why a log is refused, in the words of both the replay host and the replay driver.
std::string logFileRefusalText(const std::string& path, LogFileRefusal refusal);

// A log within the bound that the memory left could not hold all the same.
std::string logTooLargeForMemoryText(const std::string& path);

using LogFileReader = std::function<std::variant<std::string, LogFileRefusal>(const std::string& path)>;

// The log's entries, or why there are none. The file's bytes are let go before it returns, so
// that they are not held beside all that is made of the entries. `read` stands in for
// readLogFile in the tests.
std::variant<TraceLog, LogFileRefusal, TraceRefusal> readTraceFile(const std::string& path,
                                                                   const LogFileReader& read = readLogFile);
}   // namespace orvantelle
