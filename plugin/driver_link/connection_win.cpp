#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "common/module_path.h"
#include "common/windows_error_text.h"
#include "driver_link/connection.h"
#include "interface/driver_search.h"
#include "interface/driver_search_win.h"
#include "util/ansi_text.h"

namespace orvantelle {

namespace {
// What the last load that found no driver met, until openConnection writes it to the trace.
// One export call at a time: nothing else writes it in between.
std::string gLoadFailure;

// By its full path, so that the driver's own DLLs are looked for beside it first.
HMODULE loadByPath(const std::wstring& path)
{
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* loadDriverLibrary()
{
    gLoadFailure.clear();
    // A driver the process already holds is the one a load by name gives: one more reference.
    if (HMODULE loaded = GetModuleHandleW(kDriverFileName)) {
        if (const std::optional<std::wstring> path = modulePath<wchar_t>(loaded))
            return loadByPath(*path);
    }
    const GatheredSearchPlaces places = gatherDriverSearchPlaces();
    const std::vector<std::wstring> folders = driverSearchFolders(places.view());
    if (const std::optional<size_t> found = firstDriverFolder(folders, isFileAt)) {
        const std::wstring candidate = driverPathIn(folders[*found]);
        HMODULE module = loadByPath(candidate);
        if (module == nullptr)
            gLoadFailure = ansiFromWide(candidate) + " did not load: " + windowsErrorText(GetLastError());
        return module;
    }
    gLoadFailure = ansiFromWide(driverNotFoundLine(folders));
    return nullptr;
}

// The Windows loader, with the settings loaded as the exports hand in.
class WindowsConnection final : public ConnectionPlatform {
public:
    explicit WindowsConnection(void (*settingsLoader)(PluginSettings& settings)) : loadSettings_(settingsLoader) {}

    void loadSettings(PluginSettings& settings) override { loadSettings_(settings); }
    void* loadLibrary() override { return loadDriverLibrary(); }
    DriverEntryFn resolveEntry(void* module) override
    {
        return reinterpret_cast<DriverEntryFn>(
            reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), kDriverEntryName)));
    }
    void releaseLibrary(void* module) override { FreeLibrary(static_cast<HMODULE>(module)); }
    std::optional<std::string> loadFailure() override { return gLoadFailure; }

private:
    void (*loadSettings_)(PluginSettings& settings);
};
}

bool pluginOpen(PluginState& s, void (*loadSettings)(PluginSettings& settings))
{
    WindowsConnection windows(loadSettings);
    return openConnection(s, windows);
}
}   // namespace orvantelle
