/*
 * Turns a StandInResult into text of one "key value" line per field and reads it back. The reader
 * takes all or nothing: it first looks for the closing line, then needs each field present and
 * well formed before it fills the result. Lines are looked up by key, so their order matters only
 * for the closing one, which is written last to show that the text is whole.
 */
#include "diagnose/stand_in_result.h"

#include <cstdio>
#include <cstdlib>

namespace orvantelle::diagnose {

namespace {
// The last key closes the file: its line is written only when every other one is.
constexpr char kEndKey[] = "end";

// Seventeen significant digits bring the same double back: 5.4 is written as 5.4000000000000004.
// The longest such text fits the buffer with room to spare.
std::string doubleText(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The first line with the key wins, and the view returned points into text. A key followed by a
// space and nothing more gives an empty value; nullopt means that no line has the key.
std::optional<std::string_view> valueOf(std::string_view text, std::string_view key)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ' ')
            return line.substr(key.size() + 1);
        if (line == key)
            return std::string_view();
        // The npos case is handled apart because npos + 1 wraps to 0, which would scan the same
        // text forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return std::nullopt;
}

std::optional<bool> flag(std::string_view value)
{
    if (value == "true")
        return true;
    if (value == "false")
        return false;
    return std::nullopt;
}

std::optional<int32_t> integer(std::string_view value)
{
    // Eleven characters hold "-2147483648", the longest plain int32_t, and keep strtoll far from
    // its own overflow.
    if (value.empty() || value.size() > 11)
        return std::nullopt;
    const std::string copy(value);
    char* end = nullptr;
    const long long n = std::strtoll(copy.c_str(), &end, 10);
    // The end check refuses trailing characters, as in "12px".
    if (end != copy.c_str() + copy.size() || n < INT32_MIN || n > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(n);
}

// strtod follows the C locale as snprintf does, so writer and reader need the same decimal mark.
std::optional<double> real(std::string_view value)
{
    if (value.empty() || value.size() > 39)
        return std::nullopt;
    const std::string copy(value);
    char* end = nullptr;
    const double d = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size())
        return std::nullopt;
    return d;
}

// A text field may hold any byte but the line's end.
std::string oneLine(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}
}

// Text fields go through oneLine because a line break inside one would start a new line: a camera
// name of "X\nend" would otherwise plant a false closing line.
std::string standInResultText(const StandInResult& r)
{
    std::string text;
    auto line = [&](const char* key, const std::string& value) { text += std::string(key) + " " + value + "\n"; };
    line("plugin-loaded", r.pluginLoaded ? "true" : "false");
    line("plugin-error", oneLine(r.pluginError));
    line("opened", r.opened ? "true" : "false");
    line("driver-module", oneLine(r.driverModule));
    line("camera-name", oneLine(r.cameraName));
    line("width", std::to_string(r.width));
    line("height", std::to_string(r.height));
    line("pixel-width", doubleText(r.pixelWidth));
    line("pixel-height", doubleText(r.pixelHeight));
    text += std::string(kEndKey) + "\n";
    return text;
}

std::optional<StandInResult> parseStandInResult(std::string_view text)
{
    if (!valueOf(text, kEndKey))
        return std::nullopt;
    StandInResult r;
    const auto loaded = valueOf(text, "plugin-loaded");
    const auto error = valueOf(text, "plugin-error");
    const auto opened = valueOf(text, "opened");
    const auto module = valueOf(text, "driver-module");
    const auto name = valueOf(text, "camera-name");
    const auto width = valueOf(text, "width");
    const auto height = valueOf(text, "height");
    const auto pixelWidth = valueOf(text, "pixel-width");
    const auto pixelHeight = valueOf(text, "pixel-height");
    // Only presence is tested here; an empty error or name passes, while an empty number fails in
    // the conversions below.
    if (!loaded || !error || !opened || !module || !name || !width || !height || !pixelWidth || !pixelHeight)
        return std::nullopt;
    const auto loadedFlag = flag(*loaded);
    const auto openedFlag = flag(*opened);
    const auto w = integer(*width);
    const auto h = integer(*height);
    const auto pw = real(*pixelWidth);
    const auto ph = real(*pixelHeight);
    if (!loadedFlag || !openedFlag || !w || !h || !pw || !ph)
        return std::nullopt;
    r.pluginLoaded = *loadedFlag;
    r.pluginError = std::string(*error);
    r.opened = *openedFlag;
    r.driverModule = std::string(*module);
    r.cameraName = std::string(*name);
    r.width = *w;
    r.height = *h;
    r.pixelWidth = *pw;
    r.pixelHeight = *ph;
    return r;
}
}   // namespace orvantelle::diagnose
