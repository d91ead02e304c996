/*
 * Turns the bytes of a trace log into entries and back. The parser walks the lines once: a stamped
 * line begins an entry, an unstamped one is folded into the entry before it, and a leading version
 * line is set aside at the end. The writer puts the same form out again under a zero stamp. Stamps
 * and version lines are known by their shape alone.
 */
#include "replay/recorded_trace.h"

#include <cstdio>

namespace orvantelle {

namespace {

constexpr size_t kStampLength = 9;   // "HH:MM:SS "

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}   // namespace

bool hasTimeStamp(std::string_view line)
{
    if (line.size() < kStampLength)
        return false;
    // The length check above keeps these indices in range. Only digits are asked for, so "99:99:99
    // " passes too.
    for (size_t i : {0, 1, 3, 4, 6, 7})
        if (!isDigit(line[i]))
            return false;
    return line[2] == ':' && line[5] == ':' && line[8] == ' ';
}

std::variant<TraceLog, TraceRefusal> parseTraceLog(std::string_view bytes)
{
    if (bytes.empty())
        return TraceRefusal{TraceRefusalKind::Empty};
    TraceLog log;
    // One CR LF anywhere settles it for the whole log; a lone LF then stays inside its entry's
    // text.
    log.lineEnd = bytes.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    const std::string_view lineEnd = log.lineEnd;

    size_t start = 0;
    int32_t line = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find(lineEnd, start);
        const bool terminated = end != std::string_view::npos;
        const std::string_view piece = bytes.substr(start, terminated ? end - start : std::string_view::npos);
        ++line;
        if (hasTimeStamp(piece)) {
            log.entries.push_back(TraceEntry{std::string(piece.substr(kStampLength)), line, false});
        } else if (log.entries.empty()) {
            // Only the first line can end here, as it either makes an entry or refuses the log.
            return TraceRefusal{TraceRefusalKind::NoTimeStamp};
        } else {
            // The rest of a text that held a line break.
            TraceEntry& previous = log.entries.back();
            // The break goes back in as it stood: "12:00:00 a", CR LF, "b" becomes one entry, with
            // the line number of its stamped line.
            previous.text.append(lineEnd);
            previous.text.append(piece);
        }
        if (!terminated) {
            // There is an entry by now, as a first line without a stamp has already returned.
            log.entries.back().cutShort = true;
            break;
        }
        start = end + lineEnd.size();
    }
    log.lineCount = line;
    if (log.entries.size() > 1 && !log.entries.front().cutShort && isVersionLine(log.entries.front().text)) {
        log.versionLine = std::move(log.entries.front().text);
        log.entries.erase(log.entries.begin());
    }
    return log;
}

bool isVersionLine(std::string_view text)
{
    constexpr std::string_view kName = "PluginOrvantelle ";
    // The release alone (as 1.0.0 wrote it), or followed by ", " and what a later release adds
    // (the date, the Windows, the host).
    constexpr std::string_view kMore = ", ";
    if (!text.starts_with(kName) || text.size() == kName.size())
        return false;
    std::string_view version = text.substr(kName.size());
    const size_t more = version.find(kMore);
    if (more != std::string_view::npos) {
        if (more + kMore.size() == version.size())
            return false;
        version = version.substr(0, more);
    }
    return !version.empty() && isDigit(version.front()) && isDigit(version.back())
        && version.find_first_not_of("0123456789.") == std::string_view::npos;
}

std::string formatTraceLog(const TraceLog& log)
{
    std::string bytes;
    if (!log.versionLine.empty())
        bytes += "00:00:00 " + log.versionLine + log.lineEnd;
    // An entry cut short gets no line end, so that parsing marks it cut short again.
    for (const TraceEntry& entry : log.entries) {
        bytes += "00:00:00 ";
        bytes += entry.text;
        if (!entry.cutShort)
            bytes += log.lineEnd;
    }
    return bytes;
}

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and count as a control
        // character; as unsigned it passes through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}
}   // namespace orvantelle
