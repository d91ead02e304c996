/*
 * Builds an ordered list of absolute folders without repeats, then forms the file path in one
 * folder and the message for a failed search. Fixed places and PATH entries alike pass through
 * addFolder, so the order of its calls is the search order and the first spelling of a folder is
 * the one kept. The code works on text alone and does not touch the disk.
 */
#include "interface/driver_search.h"

#include <algorithm>

namespace orvantelle {

namespace {
bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool isAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

wchar_t lowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// "C:\Prog\" and "c:\prog" are one folder: file names are compared without case, and a trailing
// separator says nothing (but "C:\" stays the root, not "C:").
std::wstring comparable(std::wstring_view folder)
{
    while (folder.size() > 3 && isSeparator(folder.back()))
        folder.remove_suffix(1);
    std::wstring key(folder);
    // Only A to Z change case, so two names that differ in the case of an accented letter keep
    // separate keys and are both listed.
    std::transform(key.begin(), key.end(), key.begin(),
                   [](wchar_t c) { return isSeparator(c) ? L'\\' : lowerAscii(c); });
    return key;
}

// Some installers put a folder on PATH in quotes; a quote is never part of a folder's name.
std::wstring_view unquoted(std::wstring_view entry)
{
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"')
        return entry.substr(1, entry.size() - 2);
    return entry;
}

// The two lists grow together, one key for each folder: after "C:\Prog\", the entry "c:/prog"
// gives the same key "c:\prog" and is dropped.
void addFolder(std::vector<std::wstring>& folders, std::vector<std::wstring>& keys, std::wstring_view folder)
{
    if (!isAbsoluteFolder(folder) || folder.find(L'"') != std::wstring_view::npos)
        return;
    std::wstring key = comparable(folder);
    if (std::find(keys.begin(), keys.end(), key) != keys.end())
        return;
    keys.push_back(std::move(key));
    folders.emplace_back(folder);
}
}

bool isAbsoluteFolder(std::wstring_view folder)
{
    if (folder.size() < 3)
        return false;
    const bool driveLetter = isAsciiLetter(folder[0]) && folder[1] == L':' && isSeparator(folder[2]);
    // The size test above makes index 2 valid; a third separator, as in "\\\x", leaves no server
    // name and is refused.
    const bool share = isSeparator(folder[0]) && isSeparator(folder[1]) && !isSeparator(folder[2]);
    return driveLetter || share;
}

std::vector<std::wstring> driverSearchFolders(const DriverSearchPlaces& places)
{
    std::vector<std::wstring> folders;
    std::vector<std::wstring> keys;
    for (std::wstring_view place :
         {places.programFolder, places.dllDirectory, places.systemFolder, places.windowsFolder})
        addFolder(folders, keys, place);
    std::wstring_view rest = places.path;
    while (!rest.empty()) {
        const size_t end = rest.find(L';');
        addFolder(folders, keys, unquoted(rest.substr(0, end)));
        // npos + 1 wraps to 0, so without this test the last entry would be taken again and again
        // and the loop would never end.
        rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
    }
    return folders;
}

std::wstring driverPathIn(std::wstring_view folder)
{
    std::wstring path(folder);
    if (!path.empty() && !isSeparator(path.back()))
        path += L'\\';
    return path + kDriverFileName;
}

std::wstring driverNotFoundLine(const std::vector<std::wstring>& folders)
{
    std::wstring line = std::wstring(kDriverFileName) + L" not found in";
    if (folders.empty())
        return line + L" any folder";
    for (size_t i = 0; i < folders.size(); ++i)
        line += (i == 0 ? L": " : L"; ") + folders[i];
    return line;
}
}   // namespace orvantelle
