// A host for one driver search: copied into a folder of its own (the program's folder), started
// with the current folder and PATH the case chooses. It opens the plug-in once, with debugging
// on, and writes to the file named by its first argument what the open gave and which
// CCD_Driver.dll the process then holds.
//   search_host.exe RESULT [--dll-directory FOLDER] [--preload DRIVER]
#include <windows.h>

#include <fstream>
#include <string>

#include "common/module_path.h"
#include "interface/plugin_library.h"
#include "plugin_session.h"

using namespace orvantelle;

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    std::ofstream result(argv[1], std::ios::binary);
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--dll-directory" && !SetDllDirectoryA(argv[i + 1]))
            return 3;
        if (option == "--preload" && LoadLibraryA(argv[i + 1]) == nullptr)
            return 4;
    }
    writeSettings();
    PluginLibrary plugin;
    if (!plugin.load(PLUGIN_DLL_PATH)) {
        result << "plug-in: " << plugin.error() << "\n";
        return 5;
    }
    const bool opened = plugin.PluginOpen() != 0;
    const HMODULE driver = GetModuleHandleA("CCD_Driver.dll");
    result << "open " << (opened ? "true" : "false") << "\n";
    result << "module " << (driver != nullptr ? modulePath(driver).value_or("?") : "none") << "\n";
    result << "name " << (opened ? plugin.PluginGetName() : "") << "\n";
    return 0;
}
