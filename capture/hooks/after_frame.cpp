/*
 * Turns a user's command and a set of variables into the two strings a process start takes, with
 * no system call of its own. The name of an entry, cut by nameOf and folded by upper, is the key
 * of environmentBlock twice over: to drop the inherited entries that `set` replaces, and to sort
 * what is left.
 */
#include "capture/hooks/after_frame.h"

#include <algorithm>
#include <cwctype>

namespace orvantelle {

namespace {

std::wstring upper(std::wstring_view text)
{
    std::wstring out(text);
    for (wchar_t& c : out) {
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return out;
}

// The name of "NAME=value"; the drive entries ("=C:=C:\\x") keep their leading '='.
std::wstring_view nameOf(std::wstring_view entry)
{
    // Searching from index 1 gives "=C:" for "=C:=C:\x", where a search from 0 would give an empty
    // name.
    const std::size_t eq = entry.find(L'=', 1);
    return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

}   // namespace

std::wstring afterFrameCommandLine(std::wstring_view interpreter, std::wstring_view command)
{
    return L"\"" + std::wstring(interpreter) + L"\" /d /s /c \"" + std::wstring(command) + L"\"";
}

std::wstring environmentBlock(const std::vector<std::wstring>& inherited, const std::vector<EnvironmentVariable>& set)
{
    std::vector<std::wstring> entries;
    for (const std::wstring& entry : inherited) {
        const std::wstring name = upper(nameOf(entry));
        const bool replaced =
            std::any_of(set.begin(), set.end(), [&](const EnvironmentVariable& v) { return upper(v.first) == name; });
        if (!replaced && !entry.empty())
            entries.push_back(entry);
    }
    for (const EnvironmentVariable& v : set)
        entries.push_back(v.first + L"=" + v.second);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::wstring& a, const std::wstring& b) { return upper(nameOf(a)) < upper(nameOf(b)); });
    std::wstring block;
    for (const std::wstring& entry : entries)
        block += entry + L'\0';
    // The closing NUL alone would make one; an empty block gets two.
    if (entries.empty())
        block += L'\0';
    return block + L'\0';
}
}   // namespace orvantelle
