// A host for the trace log's own tests: it makes FOLDER its current folder, loads the plug-in
// (which empties the log there), optionally waits for the test to change what stands at the
// log's name, then opens the camera N times with debugging on, each open writing its lines.
//   trace_host.exe FOLDER [--wait-for FILE] OPENS
// With --wait-for it writes FILE.ready once the plug-in is loaded and goes on when FILE exists.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "interface/plugin_library.h"
#include "plugin_session.h"

namespace orvantelle {

namespace {
bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
}

}   // namespace orvantelle
using namespace orvantelle;

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 5 && std::string(argv[2]) == "--wait-for"))
        return 2;
    const std::string waitFor = argc == 5 ? argv[3] : "";
    const int opens = std::atoi(argv[argc - 1]);
    writeSettings();
    if (!SetCurrentDirectoryA(argv[1]))
        return 3;
    PluginLibrary plugin;
    if (!plugin.load(PLUGIN_DLL_PATH))
        return 4;
    if (!waitFor.empty()) {
        CloseHandle(CreateFileA((waitFor + ".ready").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        for (int i = 0; i < 1200 && !exists(waitFor); ++i)   // the test's own timeout ends a lost one
            Sleep(50);
        if (!exists(waitFor))
            return 5;
    }
    for (int i = 0; i < opens; ++i)
        if (plugin.PluginOpen() == 0)
            return 6;
    return 0;
}
