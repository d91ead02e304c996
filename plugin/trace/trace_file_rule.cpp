#include "trace/trace_file_rule.h"

#include "trace/trace_format.h"

namespace orvantelle {

namespace {
wchar_t lowerAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Both paths come from the same resolution, so only the letters' case may differ (a log made
// as "spyorvantelle.log" is the same file).
bool sameText(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]) && !(isSeparator(a[i]) && isSeparator(b[i])))
            return false;
    return true;
}

// The log's final path as it must be: the folder's, one separator, the log's name.
bool isTheLogIn(std::wstring_view folder, std::wstring_view file)
{
    while (!folder.empty() && isSeparator(folder.back()))
        folder.remove_suffix(1);
    constexpr std::string_view name = kTraceFileName;
    if (file.size() != folder.size() + 1 + name.size() || !isSeparator(file[folder.size()]))
        return false;
    const std::wstring_view fileName = file.substr(folder.size() + 1);
    for (size_t i = 0; i < name.size(); ++i)
        if (lowerAscii(fileName[i]) != lowerAscii(static_cast<wchar_t>(name[i])))
            return false;
    return sameText(folder, file.substr(0, folder.size()));
}
}

bool traceFileLeadsElsewhere(const TraceFileFacts& facts)
{
    if (facts.reparsePoint || facts.links > 1)
        return true;
    if (facts.finalPath.empty() || facts.finalFolderPath.empty())
        return false;   // nothing more to go by: the two marks above are what Windows gives
    return !isTheLogIn(facts.finalFolderPath, facts.finalPath);
}
}   // namespace orvantelle
