#pragma once
// Reading a trace log back: the plug-in's SpyOrvantelle.log as a list of entries, one per
// TraceLine call, with its time stamp set aside. No Windows header.
//
// The plug-in ends every line with CR LF and puts "HH:MM:SS " in front of it. A text that
// itself holds a line break (a reply string, say) spans several lines of the file, and only its
// first one carries a stamp: an unstamped line continues the entry before it. A log whose line
// ends were turned into bare LF (by a mail program or an editor) is read with LF line ends.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvantelle {

struct TraceEntry {
    std::string text;        // what the plug-in handed to TraceLine, byte for byte
    int32_t line = 0;        // the file's line (from 1) where the entry begins
    bool cutShort = false;   // the file ends inside this entry, without its line end
};

struct TraceLog {
    std::vector<TraceEntry> entries;
    int32_t lineCount = 0;
    std::string lineEnd;   // "\r\n", or "\n" for a converted log
    // The first line when it names the plug-in's release ("PluginOrvantelle 1.0.0", or with the
    // date, the Windows and the host after it: "PluginOrvantelle 1.0.0, 2027-03-14, ..."), set aside
    // like a time stamp: a log of another release, or of one that wrote no such line, replays
    // the same. Empty when the log has none. Kept as an entry when nothing follows it.
    std::string versionLine;
};

enum class TraceRefusalKind {
    Empty,         // no byte at all: "Mode debug" was off, or the log of another folder
    NoTimeStamp,   // the first line is not stamped: not a trace log
};

struct TraceRefusal {
    TraceRefusalKind kind;
};

// The entries, or why the bytes are not a trace log.
std::variant<TraceLog, TraceRefusal> parseTraceLog(std::string_view bytes);

// "PluginOrvantelle " and a version, digits and dots, alone or followed by ", " and more: the line
// a trace opens with.
bool isVersionLine(std::string_view text);

// "HH:MM:SS " at the start of a line: digits, colons and the blank where the plug-in puts them.
bool hasTimeStamp(std::string_view line);

// The log written back with the stamp "00:00:00 ": parsing it gives the same entries.
std::string formatTraceLog(const TraceLog& log);

// A text as one printable line: control characters and backslashes as C escapes.
std::string printable(std::string_view text);
}   // namespace orvantelle
