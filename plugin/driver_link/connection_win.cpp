#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "common/module_path.h"
#include "common/windows_error_text.h"
#include "driver_link/connection.h"
#include "driver_link/driver_search.h"
#include "util/ansi_text.h"

namespace orvantelle {

namespace {
// What the last load that found no driver met, until openConnection writes it to the trace.
// One export call at a time: nothing else writes it in between.
std::string gLoadFailure;

// A text that a Windows function writes into a buffer and whose length it returns, or the size
// it needs when the buffer is too small; empty when it fails or the place is not set.
template <typename Get>
std::wstring windowsText(Get get)
{
    std::wstring text(MAX_PATH, L'\0');
    for (int tries = 0; tries < 3; ++tries) {
        const DWORD n = get(text.data(), static_cast<DWORD>(text.size()));
        if (n < text.size()) {
            text.resize(n);
            return text;
        }
        text.resize(n + 1);
    }
    return {};
}

std::wstring programFolder()
{
    const std::optional<std::wstring> path = modulePath<wchar_t>(nullptr);
    const size_t separator = path ? path->find_last_of(L"\\/") : std::wstring::npos;
    return separator == std::wstring::npos ? std::wstring() : path->substr(0, separator);
}

bool isFile(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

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
    const std::wstring program = programFolder();
    const std::wstring dllDirectory = windowsText([](wchar_t* b, DWORD n) { return GetDllDirectoryW(n, b); });
    const std::wstring system = windowsText([](wchar_t* b, DWORD n) { return GetSystemDirectoryW(b, n); });
    const std::wstring windows = windowsText([](wchar_t* b, DWORD n) { return GetWindowsDirectoryW(b, n); });
    const std::wstring path = windowsText([](wchar_t* b, DWORD n) { return GetEnvironmentVariableW(L"PATH", b, n); });
    const std::vector<std::wstring> folders = driverSearchFolders({program, dllDirectory, system, windows, path});
    for (const std::wstring& folder : folders) {
        const std::wstring candidate = driverPathIn(folder);
        if (!isFile(candidate))
            continue;
        // The first one found is the driver: a later one is not tried in its place, so that
        // what loads never depends on whether an earlier one happened to fail.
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
