#pragma once
// The replay host's command line and exit statuses. No Windows header.
#include <optional>
#include <string>
#include <vector>

namespace orvantelle {

// Also the program's exit status.
enum class ReplayStatus : int {
    Identical = 0,
    Differs = 1,   // the replayed trace or image differs from what the log implies
    BadCommandLine = 2,
    LogRefused = 3,       // the log cannot be read, is not a trace, or holds no connection
    ReplayUnusable = 4,   // the plug-in or the replay driver cannot be loaded, or a file not written
    PluginCrashed = 5,    // an exception left an export: the replay reproduced a crash
};

struct ReplayOptions {
    std::string logPath;
    std::string pluginPath;   // empty: beside the program, else in the folder above it
    bool help = false;
    bool version = false;   // --version: the program's name and release, and nothing else
};

struct ParsedReplayOptions {
    std::optional<ReplayOptions> options;
    std::string error;
};

ParsedReplayOptions parseReplayOptions(const std::vector<std::string>& args);

std::string replayUsage(const std::string& program);

// "orvantelle-replay <version>" and a line end: what --version prints.
std::string replayVersionText();
}   // namespace orvantelle
