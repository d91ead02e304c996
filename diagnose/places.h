#pragma once
// Where the tool looks, as plain path texts (wide, as Windows names any folder): the plug-in it
// examines when none is given, the imaging program's folder an installed plug-in folder gives,
// and the virtual store's copy of a folder. No Windows header.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvantelle::diagnose {

// The folder part of a path, without its trailing separator ("C:\a\b.dll" gives "C:\a", "C:\a"
// gives "C:\"); empty when the path names no folder.
std::wstring folderOf(std::wstring_view path);

// A folder and a name with one separator between them.
std::wstring pathIn(std::wstring_view folder, std::wstring_view name);

// One folder, whatever the letters' case and a trailing separator.
bool sameFolder(std::wstring_view a, std::wstring_view b);

// The installer's record of its last install, from its uninstall key: the plug-in folder the
// user chose and the folder of the tools and documents.
struct InstallRecord {
    std::wstring pluginFolder;
    std::wstring installLocation;
};

// The plug-in's places when none is given, in the order they are tried: beside the tool (a
// build's dist folder, a copy by hand), the installed one, the folder above the tool (the
// release's zip, whose tools are one folder down).
struct PluginPlace {
    enum class Kind { BesideTool, Installed, AboveTool } kind;
    std::wstring path;
};
std::vector<PluginPlace> pluginPlaces(std::wstring_view toolFolder, const std::optional<InstallRecord>& installed);

// The imaging program's folder, for a plug-in in `pluginFolder`: the parent of the plug-in
// folder the installer was given (an imaging program keeps its plug-ins in a folder of its own),
// unless that is the installer's own default, which lies among the tools, not in a program.
std::optional<std::wstring> hostFolderOfInstalledPlugin(std::wstring_view pluginFolder,
                                                        const std::optional<InstallRecord>& installed);

// Where Windows keeps the copy of a folder's files that a virtualised program writes:
// %LOCALAPPDATA%\VirtualStore followed by the folder without its drive. None for a folder on a
// share, or when the local application data folder is not known.
std::optional<std::wstring> virtualStoreFolder(std::wstring_view localAppData, std::wstring_view folder);

// The installer's default plug-in folder under its install location: "plug-in".
inline constexpr wchar_t kDefaultPluginSubfolder[] = L"plug-in";
}   // namespace orvantelle::diagnose
