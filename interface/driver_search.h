#pragma once
// Where the driver library is looked for, as plain folder texts (wide, as Windows names any
// folder): the plug-in's search, and the diagnostics tool's account of it, are this one piece.
// The Windows calls that give the places are in driver_search_win.h; the plug-in's load of the
// file found stays in its connection.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvantelle {

// The places a host relies on, as Windows gives them; an empty text is a place that is not set.
struct DriverSearchPlaces {
    std::wstring_view programFolder;   // the host executable's folder
    std::wstring_view dllDirectory;    // the folder the host set with SetDllDirectory
    std::wstring_view systemFolder;
    std::wstring_view windowsFolder;
    std::wstring_view path;   // the PATH variable, entries separated by ";"
};

// The driver's file name in every folder: the module name with the library extension.
inline constexpr wchar_t kDriverFileName[] = L"CCD_Driver.dll";

// The folders to look in, in order: the program's, the host's DLL folder, the system folder, the
// Windows folder, then PATH's entries. Never the current folder: a file of that name in a folder
// of downloaded images must not stand in for the camera's driver, so a relative place (".", a
// PATH entry without a drive, a folder on the current drive "\x", "C:x") is skipped, as is an
// empty one. A folder already listed is not listed again.
std::vector<std::wstring> driverSearchFolders(const DriverSearchPlaces& places);

// True for "C:\x", "C:/x" and "\\server\share": a folder that names its drive or share.
bool isAbsoluteFolder(std::wstring_view folder);

// The driver's full path in a folder, with one separator between them.
std::wstring driverPathIn(std::wstring_view folder);

// The first folder, in the search's order, that holds the driver's file (`holdsDriver` is asked
// with the file's full path, folder by folder, and never past the first yes); none when no
// folder holds it. The first one found is the driver: a later one is never tried in its place,
// so that what loads does not depend on whether an earlier one happened to fail.
template <typename HoldsDriver>
std::optional<size_t> firstDriverFolder(const std::vector<std::wstring>& folders, HoldsDriver&& holdsDriver)
{
    for (size_t i = 0; i < folders.size(); ++i)
        if (holdsDriver(driverPathIn(folders[i])))
            return i;
    return std::nullopt;
}

// The trace line when no folder holds the driver: each folder searched, in order.
std::wstring driverNotFoundLine(const std::vector<std::wstring>& folders);
}   // namespace orvantelle
