#pragma once
// The places of the driver search as this process's Windows gives them, and whether a folder's
// file is there: what the plug-in's connection searches, and what the diagnostics tool shows
// for a host it is not (it puts the host's own folder in place of its own).
#include <windows.h>

#include <optional>
#include <string>

#include "common/module_path.h"
#include "interface/driver_search.h"

namespace orvantelle {

// DriverSearchPlaces with texts of their own.
struct GatheredSearchPlaces {
    std::wstring programFolder;
    std::wstring dllDirectory;
    std::wstring systemFolder;
    std::wstring windowsFolder;
    std::wstring path;

    DriverSearchPlaces view() const { return {programFolder, dllDirectory, systemFolder, windowsFolder, path}; }
};

namespace driver_search_detail {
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
}

// The folder of this process's executable, without its trailing separator; empty when it
// cannot be had.
inline std::wstring programFolder()
{
    const std::optional<std::wstring> path = modulePath<wchar_t>(nullptr);
    const size_t separator = path ? path->find_last_of(L"\\/") : std::wstring::npos;
    return separator == std::wstring::npos ? std::wstring() : path->substr(0, separator);
}

// The places as they stand now in this process.
inline GatheredSearchPlaces gatherDriverSearchPlaces()
{
    using driver_search_detail::windowsText;
    GatheredSearchPlaces places;
    places.programFolder = programFolder();
    places.dllDirectory = windowsText([](wchar_t* b, DWORD n) { return GetDllDirectoryW(n, b); });
    places.systemFolder = windowsText([](wchar_t* b, DWORD n) { return GetSystemDirectoryW(b, n); });
    places.windowsFolder = windowsText([](wchar_t* b, DWORD n) { return GetWindowsDirectoryW(b, n); });
    places.path = windowsText([](wchar_t* b, DWORD n) { return GetEnvironmentVariableW(L"PATH", b, n); });
    return places;
}

// A file (not a folder) stands at the path.
inline bool isFileAt(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}
}   // namespace orvantelle
