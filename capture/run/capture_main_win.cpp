// orvantelle-capture: takes frames through PluginOrvantelle.dll as an imaging program does.
#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "capture/plan/capture_options.h"
#include "capture/run/capture_session.h"
#include "common/module_path.h"
#include "project_version.h"

namespace orvantelle {

namespace {

std::string besideThisProgram(const char* fileName) { return moduleFolder(nullptr) + fileName; }

// A console gets one progress line rewritten in place; a pipe or a file gets plain lines.
bool isConsole(DWORD standardHandle)
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(standardHandle), &mode) != 0;
}

}  // namespace

}   // namespace orvantelle
using namespace orvantelle;

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParsedOptions parsed = parseCaptureOptions(args);
    if (!parsed.options) {
        std::cerr << "orvantelle-capture: " << parsed.error << "\nTry 'orvantelle-capture --help'.\n";
        return static_cast<int>(CaptureStatus::BadCommandLine);
    }
    const CaptureOptions& options = *parsed.options;
    if (options.help) {
        std::cout << captureUsage("orvantelle-capture");
        return 0;
    }
    if (options.helpPlan) {
        std::cout << capturePlanHelp();
        return 0;
    }
    if (options.version) {
        std::cout << "orvantelle-capture " ORVANTELLE_VERSION "\n";
        return 0;
    }
    const std::string plugin =
        options.pluginPath.empty() ? besideThisProgram("PluginOrvantelle.dll") : options.pluginPath;
    // With --json the progress goes where the report goes, to the standard error.
    const bool live = isConsole(options.json ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    const CaptureStatus status = runCapture(options, plugin, {std::cout, std::cerr, live});
    std::cout.flush();
    return static_cast<int>(status);
}
