/*
 * Works on path texts and opens no file itself, so a place it returns need not exist. folderOf and
 * pathIn take paths apart and join them, sameFolder compares them, and the functions after them
 * use these to build the plug-in's places, the imaging program's folder and the virtual store's
 * folder.
 */
#include "diagnose/places.h"

#include "interface/driver_search.h"

namespace orvantelle::diagnose {

namespace {
bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

wchar_t lowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Without trailing separators, except the one of a drive's root ("C:\").
std::wstring_view trimmed(std::wstring_view folder)
{
    while (folder.size() > 3 && isSeparator(folder.back()))
        folder.remove_suffix(1);
    return folder;
}
}

std::wstring folderOf(std::wstring_view path)
{
    const size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring_view::npos)
        return {};
    // "C:\x" gives the root with its separator, never the bare "C:" (the drive's current folder).
    if (separator == 2 && path.size() > 1 && path[1] == L':')
        return std::wstring(path.substr(0, 3));
    return std::wstring(path.substr(0, separator));
}

std::wstring pathIn(std::wstring_view folder, std::wstring_view name)
{
    std::wstring path(folder);
    if (!path.empty() && !isSeparator(path.back()))
        path += L'\\';
    return path + std::wstring(name);
}

bool sameFolder(std::wstring_view a, std::wstring_view b)
{
    a = trimmed(a);
    b = trimmed(b);
    if (a.size() != b.size())
        return false;
    // Only the letters A to Z are matched without case: "C:/Data/" and "c:\data" are one folder,
    // but other letters must be equal.
    for (size_t i = 0; i < a.size(); ++i) {
        const bool bothSeparators = isSeparator(a[i]) && isSeparator(b[i]);
        if (!bothSeparators && lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    }
    return true;
}

std::vector<PluginPlace> pluginPlaces(std::wstring_view toolFolder, const std::optional<InstallRecord>& installed)
{
    constexpr wchar_t kPlugin[] = L"PluginOrvantelle.dll";
    std::vector<PluginPlace> places;
    if (!toolFolder.empty())
        places.push_back({PluginPlace::Kind::BesideTool, pathIn(toolFolder, kPlugin)});
    if (installed && isAbsoluteFolder(installed->pluginFolder))
        places.push_back({PluginPlace::Kind::Installed, pathIn(installed->pluginFolder, kPlugin)});
    // Trimmed first, or "D:\kit\tools\" would give itself instead of "D:\kit". A drive's root is
    // its own folder above, so the next test leaves it out.
    const std::wstring above = folderOf(trimmed(toolFolder));
    if (!above.empty() && !sameFolder(above, toolFolder))
        places.push_back({PluginPlace::Kind::AboveTool, pathIn(above, kPlugin)});
    return places;
}

std::optional<std::wstring> hostFolderOfInstalledPlugin(std::wstring_view pluginFolder,
                                                        const std::optional<InstallRecord>& installed)
{
    if (!installed || !sameFolder(pluginFolder, installed->pluginFolder))
        return std::nullopt;
    if (!installed->installLocation.empty()
        && sameFolder(pluginFolder, pathIn(installed->installLocation, kDefaultPluginSubfolder)))
        return std::nullopt;
    // With the plug-in in "D:\Imaging\Plugins" this gives "D:\Imaging".
    const std::wstring parent = folderOf(trimmed(pluginFolder));
    if (parent.empty() || sameFolder(parent, pluginFolder))
        return std::nullopt;   // a drive's root has no parent
    return parent;
}

std::optional<std::wstring> virtualStoreFolder(std::wstring_view localAppData, std::wstring_view folder)
{
    // A share such as "\\server\data" fails the drive test. The three characters required here
    // also make substr(3) below valid, as trimmed cuts none of them.
    if (!isAbsoluteFolder(localAppData) || folder.size() < 3 || folder[1] != L':' || !isSeparator(folder[2]))
        return std::nullopt;
    std::wstring_view rest = trimmed(folder).substr(3);
    std::wstring store = pathIn(localAppData, L"VirtualStore");
    // "C:\Apps\Cam" becomes "VirtualStore\Apps\Cam" under the local folder; a drive's root becomes
    // VirtualStore itself.
    return rest.empty() ? store : pathIn(store, rest);
}
}   // namespace orvantelle::diagnose
