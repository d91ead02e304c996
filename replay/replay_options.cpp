#include "replay/replay_options.h"

#include "project_version.h"

namespace orvantelle {

ParsedReplayOptions parseReplayOptions(const std::vector<std::string>& args)
{
    ReplayOptions options;
    bool haveLog = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--plugin") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return {std::nullopt, "--plugin needs the path of PluginOrvantelle.dll"};
            options.pluginPath = args[++i];
        } else if (arg.starts_with("--")) {
            return {std::nullopt, "unknown option " + arg};
        } else if (haveLog) {
            return {std::nullopt, "one log at a time: " + options.logPath + " and " + arg};
        } else {
            options.logPath = arg;
            haveLog = true;
        }
    }
    if (!haveLog && !options.help && !options.version)
        return {std::nullopt, "name the trace log to replay (SpyOrvantelle.log)"};
    return {options, {}};
}

std::string replayUsage(const std::string& program)
{
    return "Usage: " + program
        + " [--plugin PATH] LOG\n"
          "Replays a trace log of PluginOrvantelle.dll (SpyOrvantelle.log, written with \"Mode debug\"\n"
          "ticked): the plug-in is loaded as an imaging program loads it, with the replay driver\n"
          "CCD_Driver.dll beside this program answering every command as the log says the driver did,\n"
          "and the host's calls (open, start, stop, readout) made in the order of the log. The new\n"
          "trace is then compared with the log, time stamps aside.\n"
          "\n"
          "  --plugin PATH   the plug-in to replay (default: PluginOrvantelle.dll beside this program,\n"
          "                  else in the folder above it)\n"
          "  --version       print the program's version\n"
          "\n"
          "The replayed trace is left in the folder replayed\\ beside this program.\n"
          "Exit status: 0 replay identical, 1 a difference, 2 a bad command line, 3 a log that cannot be\n"
          "read or replayed, 4 the plug-in or the replay driver cannot be used, 5 the plug-in crashed.\n";
}

std::string replayVersionText() { return std::string("orvantelle-replay ") + ORVANTELLE_VERSION + "\n"; }
}   // namespace orvantelle
