#pragma once
// The capture host's command line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CaptureWindow {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;   // sensor pixels from 1, bounds included
};

struct CaptureOptions {
    double exposureSeconds = 2.0;
    int32_t binning = 1;
    std::optional<CaptureWindow> window;      // none: the whole sensor
    bool dark = false;
    int32_t frames = 1;
    std::string outputDir = ".";
    std::string namePattern = "{type}_{n:03}";
    bool showConfig = false;
    std::optional<double> abortAfterSeconds;
    std::string pluginPath;                   // empty: PluginOrvantelle.dll beside the program
    bool dumpRaw = false;                     // also write each frame's cells as they arrived
    bool help = false;
};

struct ParsedOptions {
    std::optional<CaptureOptions> options;    // none: error says what is wrong
    std::string error;
};

// args are the arguments after the program name.
ParsedOptions parseCaptureOptions(const std::vector<std::string>& args);

std::string captureUsage(std::string_view program);

// The file name, without extension, of frame number n (from 1): "{n}" is the number, "{n:03}"
// the number on at least 3 digits, "{type}" "light" or "dark". nullopt for an unknown
// placeholder, an unclosed brace, a character a file name cannot hold, or an empty name.
std::optional<std::string> expandNamePattern(std::string_view pattern, int32_t n, bool dark);
