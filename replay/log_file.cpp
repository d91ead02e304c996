/*
 * Gets a trace log off the disk in two stages: the whole file is read into one string under a size
 * bound, then parseTraceLog makes entries of it. A refusal at either stage is returned as a value,
 * and the text functions word the file refusals.
 */
#include "replay/log_file.h"

#include <fstream>

namespace orvantelle {

std::variant<std::string, LogFileRefusal> readLogFile(const std::string& path)
{
    return readLogFileUpTo(path, kMaxLogBytes);
}

std::variant<std::string, LogFileRefusal> readLogFileUpTo(const std::string& path, long long maxBytes)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return LogFileRefusal::Unreadable;
    // Opened at its end, so the position is the file's size; tellg gives -1 when it fails.
    const std::streamoff size = file.tellg();
    if (size < 0)
        return LogFileRefusal::Unreadable;
    if (size > maxBytes)
        return LogFileRefusal::TooLarge;   // told before a byte of it is held
    std::string bytes(static_cast<size_t>(size), '\0');
    // Without this the read would start at the end and get nothing.
    file.seekg(0);
    file.read(bytes.data(), static_cast<std::streamsize>(size));   // at most maxBytes
    // A read that comes up short sets the fail state. An empty file passes as an empty string,
    // which parseTraceLog then refuses as Empty.
    if (!file && size > 0)
        return LogFileRefusal::Unreadable;
    return bytes;
}

std::string logFileRefusalText(const std::string& path, LogFileRefusal refusal)
{
    switch (refusal) {
    case LogFileRefusal::Unreadable:
        break;
    case LogFileRefusal::TooLarge:
        // The shift turns bytes into MiB: 64LL << 20 prints as 64.
        return path + " is too large to replay: a trace log of more than " + std::to_string(kMaxLogBytes >> 20)
            + " MiB is refused";
    }
    return "cannot read the log " + path;
}

std::string logTooLargeForMemoryText(const std::string& path)
{
    return path + " is too large to replay: the memory left cannot hold it";
}

std::variant<TraceLog, LogFileRefusal, TraceRefusal> readTraceFile(const std::string& path, const LogFileReader& read)
{
    const std::variant<std::string, LogFileRefusal> bytes = read(path);
    if (const LogFileRefusal* refusal = std::get_if<LogFileRefusal>(&bytes))
        return *refusal;
    std::variant<TraceLog, TraceRefusal> parsed = parseTraceLog(std::get<std::string>(bytes));
    if (const TraceRefusal* refusal = std::get_if<TraceRefusal>(&parsed))
        return *refusal;
    // Moved, since returning the variant's member by name would copy every entry.
    return std::move(std::get<TraceLog>(parsed));
}
}   // namespace orvantelle
