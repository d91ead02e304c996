#include "trace/trace_version.h"

#include <cstdio>

#include "project_version.h"
#include "trace/trace_format.h"

namespace orvantelle {

namespace {
// One per process, like the log itself; the plug-in starts no thread, and the host calls it on
// one thread at a time.
bool gVersionLinePending = false;

std::string padded(int value, int width)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return text;
}

std::string windowsText(const WindowsRelease& windows)
{
    std::string text = "Windows " + std::to_string(windows.major) + "." + std::to_string(windows.minor) + "."
        + std::to_string(windows.build);
    if (!windows.servicePack.empty())
        text += " " + windows.servicePack;
    if (!windows.wine.empty())
        text += " (Wine " + windows.wine + ")";
    return text;
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

std::string codePointMark(char32_t codePoint)
{
    char text[16];
    std::snprintf(text, sizeof text, "<U+%04X>", static_cast<unsigned>(codePoint));
    return text;
}
}

std::string_view traceVersionText() { return "PluginOrvantelle " ORVANTELLE_VERSION; }

std::string traceVersionText(const LocalDate& date, const HostFacts& facts)
{
    const std::string day = padded(date.year, 4) + "-" + padded(date.month, 2) + "-" + padded(date.day, 2);
    const std::string host = facts.hostPath.empty() ? std::string("(unknown)") : facts.hostPath;
    return std::string(traceVersionText()) + ", " + day + ", " + windowsText(facts.windows) + ", host " + host;
}

void armTraceVersionLine() { gVersionLinePending = true; }

std::string takeTraceVersionLine(const LocalMoment& now, HostFactsSource facts)
{
    if (!gVersionLinePending)
        return {};
    gVersionLinePending = false;
    return formatTraceLine(now.hour, now.minute, now.second, traceVersionText(now.date, facts()));
}

std::string traceTextFromWide(std::u16string_view text, CodePointEncoder encode)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t codePoint = text[i];
        if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            codePoint = 0x10000 + ((static_cast<char32_t>(text[i]) - 0xD800) << 10)
                + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        const bool lone = codePoint >= 0xD800 && codePoint <= 0xDFFF;
        const std::optional<std::string> bytes = lone ? std::nullopt : encode(codePoint);
        out += bytes && !bytes->empty() ? *bytes : codePointMark(codePoint);
    }
    return out;
}
}   // namespace orvantelle
