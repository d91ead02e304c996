// orvantelle-replay: replays a user's trace log through PluginOrvantelle.dll and the replay
// driver, and says whether the plug-in still does what the log shows.
#include <iostream>
#include <string>
#include <vector>

#include "replay/replay_host.h"
#include "replay/replay_options.h"

using namespace orvantelle;

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParsedReplayOptions parsed = parseReplayOptions(args);
    if (!parsed.options) {
        std::cerr << "orvantelle-replay: " << parsed.error << "\nTry 'orvantelle-replay --help'.\n";
        return static_cast<int>(ReplayStatus::BadCommandLine);
    }
    if (parsed.options->version && !parsed.options->help) {
        std::cout << replayVersionText();
        return 0;
    }
    if (parsed.options->help) {
        std::cout << replayUsage("orvantelle-replay");
        return 0;
    }
    const ReplayStatus status = runReplay(*parsed.options, std::cout, std::cerr);
    std::cout.flush();
    return static_cast<int>(status);
}
