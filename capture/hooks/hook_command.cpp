/*
 * Prepares, as pure text work, what a hook's process is started with and what is said of how it
 * went. hookFrameVariables describes the frame as variables, which environmentBlock can merge into
 * the inherited ones; hookCommandLine wraps the user's command for the interpreter; hookProblem
 * words the outcome. An empty value stays in the variable list as it is and turns into an absent
 * variable only in environmentBlock.
 */
#include "capture/hooks/hook_command.h"

#include <algorithm>

#include "capture/util/camera_limits.h"

namespace orvantelle {

namespace {

std::wstring upper(std::wstring_view text)
{
    std::wstring out(text);
    // Only a to z are folded; an accented letter in a name is compared as it stands.
    for (wchar_t& c : out) {
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return out;
}

// The name of "NAME=value"; the drive entries ("=C:=C:\\x") keep their leading '='.
std::wstring_view nameOf(std::wstring_view entry)
{
    const std::size_t eq = entry.find(L'=', 1);
    return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

// Widens char by char, which is right only for ASCII; the filter and object, free texts, go
// through `widen` in hookFrameVariables instead.
std::wstring ascii(std::string_view text) { return std::wstring(text.begin(), text.end()); }

}   // namespace

std::vector<EnvironmentVariable> hookFrameVariables(HookKind kind, const HookFrame& frame, Widen widen)
{
    const auto number = [](int32_t n) { return ascii(std::to_string(n)); };
    return {
        {L"ORVANTELLE_HOOK", ascii(hookInfo(kind).name)},
        {L"ORVANTELLE_TYPE", ascii(frameTypeInfo(frame.type).word)},
        {L"ORVANTELLE_FILTER", widen(frame.filter)},
        {L"ORVANTELLE_OBJECT", widen(frame.object)},
        {L"ORVANTELLE_EXPOSURE", ascii(formatSeconds(frame.exposureSeconds))},
        {L"ORVANTELLE_BINNING", number(frame.binning)},
        {L"ORVANTELLE_FRAME", number(frame.frame)},
        {L"ORVANTELLE_FRAMES", number(frame.frames)},
        {L"ORVANTELLE_STEP", number(frame.step)},
        {L"ORVANTELLE_STEPS", number(frame.steps)},
        {L"ORVANTELLE_CYCLE", number(frame.cycle)},
        {L"ORVANTELLE_CYCLES", number(frame.cycles)},
    };
}

std::wstring hookCommandLine(std::wstring_view interpreter, std::wstring_view command)
{
    return L"\"" + std::wstring(interpreter) + L"\" /d /s /c \"" + std::wstring(command) + L"\"";
}

std::wstring environmentBlock(const std::vector<std::wstring>& inherited, const std::vector<EnvironmentVariable>& set)
{
    std::vector<std::wstring> entries;
    for (const std::wstring& entry : inherited) {
        const std::wstring name = upper(nameOf(entry));
        // A variable of `set` with an empty value counts here too, so that its inherited namesake
        // goes although nothing takes its place.
        const bool replaced =
            std::any_of(set.begin(), set.end(), [&](const EnvironmentVariable& v) { return upper(v.first) == name; });
        if (!replaced && !entry.empty())
            entries.push_back(entry);
    }
    for (const EnvironmentVariable& v : set) {
        if (!v.second.empty())
            entries.push_back(v.first + L"=" + v.second);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::wstring& a, const std::wstring& b) { return upper(nameOf(a)) < upper(nameOf(b)); });
    std::wstring block;
    for (const std::wstring& entry : entries)
        block += entry + L'\0';
    // Without entries the loop added no NUL, and the block must still end in two.
    if (entries.empty())
        block += L'\0';
    return block + L'\0';
}

std::string hookProblem(HookKind kind, std::string_view label, HookEnd end, std::string_view detail)
{
    // For BeforeFrame and the label "frame 2/3" this gives "the command before frame 2/3", to
    // which the cases below add the end.
    const std::string command = "the command " + std::string(hookInfo(kind).word) + " " + std::string(label);
    switch (end) {
    case HookEnd::Succeeded:
        return {};
    case HookEnd::Failed:
        return command + " failed with exit status " + std::string(detail);
    case HookEnd::NotStarted:
        return command + " did not start: " + std::string(detail);
    case HookEnd::Interrupted:
        return command + " was ended by the interrupt, with every process it started";
    }
    // Reached only by a value outside the enumerators, since each of the four returns above.
    return command;
}
}   // namespace orvantelle
