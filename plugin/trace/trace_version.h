#pragma once
// The trace's first line after the log is emptied at load tells a support desk what wrote the
// trace, where and when: the release, the local date, the Windows version and build, and the
// host program's path, in one line. No Windows header.
//
//   PluginOrvantelle 1.0.0, 2027-03-14, Windows 6.1.7601 Service Pack 1, host C:\Imaging\imaging.exe
//
// Debug is not known at load: the settings are read at every PluginOpen, and until then they
// hold their load-time values (Debug off). So the load only arms the line, and the first line
// written after it (with Debug on, as every line is) comes after it. A log the host never writes
// to stays empty, as it did. The host's facts are asked for only then, never at load.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvantelle {

// "PluginOrvantelle <version>": how the line begins, whatever follows.
std::string_view traceVersionText();

// The Windows that runs the host, as the system itself reports it: a host without a manifest
// is told 6.2 by the version functions from Windows 8.1 on, which would hide the real one.
struct WindowsRelease {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    std::string servicePack;   // "Service Pack 1", or empty
    std::string wine;          // the Wine version when the "Windows" is Wine's, else empty
};

struct HostFacts {
    WindowsRelease windows;
    std::string hostPath;   // 8-bit, as traceTextFromWide writes it; empty when it cannot be had
};

struct LocalDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

// "PluginOrvantelle 1.0.0, 2027-03-14, Windows 10.0.19045, host C:\...\imaging.exe". The path
// comes last: it may hold commas and blanks.
std::string traceVersionText(const LocalDate& date, const HostFacts& facts);

// The log was emptied: the next line written is preceded by the version line.
void armTraceVersionLine();

// The version line as formatTraceLine writes it, the first time after armTraceVersionLine
// (asking `facts` then); empty otherwise.
using HostFactsSource = HostFacts (*)();
struct LocalMoment {
    LocalDate date;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
std::string takeTraceVersionLine(const LocalMoment& now, HostFactsSource facts);

// The running host's facts, from Windows (trace_version_win.cpp).
HostFacts currentHostFacts();

// The trace is 8-bit text in the ANSI code page. A character of a wide text (a path) that the
// code page holds is written as its bytes there; one it lacks is written "<U+XXXX>" (four to
// six hexadecimal digits, upper case), never as "?" or a look-alike, so that the path stays
// readable and cannot be taken for another. No Windows file name holds "<" or ">". A lone
// surrogate (a name Windows allows) is written the same way. `encode` gives the code page's
// bytes of one code point, or nothing when it lacks it.
using CodePointEncoder = std::optional<std::string> (*)(char32_t codePoint);
std::string traceTextFromWide(std::u16string_view text, CodePointEncoder encode);
}   // namespace orvantelle
