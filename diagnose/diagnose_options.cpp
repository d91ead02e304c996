/*
 * Turns the command line into a DiagnoseOptions value and builds the usage text, both from the one
 * table kRules. parseDiagnoseOptions looks up each argument with ruleFor, takes the next argument
 * as its value when the rule asks for one, and lets the rule's apply function store it or refuse
 * it with an error text. The first error ends the parse, and no options come back with it.
 * diagnoseUsage walks the same table, so a new row is both parsed and documented.
 */
#include "diagnose/diagnose_options.h"

#include <algorithm>

#include "diagnose/verdict.h"

namespace orvantelle::diagnose {

namespace {
// Used for error messages: ASCII is kept and each other UTF-16 unit becomes a question mark, so a
// character stored as a surrogate pair gives two of them.
std::string narrow(std::wstring_view text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Accepts decimal digits only; a sign, a blank or a unit gives no value. Leading zeros pass within
// four characters: "0060" is 60, while "00060" is refused for its length.
std::optional<unsigned> seconds(std::wstring_view text)
{
    // Four digits give at most 9999, so the sum below cannot overflow; the range check then
    // refuses 3601 to 9999.
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    unsigned value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    if (value < 1 || value > 3600)
        return std::nullopt;
    return value;
}

// An option's effect on the options; an error text when its value is refused.
using Apply = std::string (*)(DiagnoseOptions& o, const std::wstring& value);

struct OptionRule {
    const char* name;
    const char* valueName;   // null: the option takes no value
    const char* help;        // null: not in the usage text
    Apply apply;
};

// The order of the rows is the order of the usage text. The lambdas capture nothing, which lets
// them convert to the plain function pointer Apply; the comma form stores the value and then
// returns an empty string, meaning accepted.
constexpr OptionRule kRules[] = {
    {"--plugin", "PATH",
     "the plug-in to examine (else the one beside this tool, the installed one,\n"
     "or the one in the folder above this tool)",
     [](DiagnoseOptions& o, const std::wstring& v) { return o.plugin = v, std::string(); }},
    {"--host-folder", "FOLDER",
     "the imaging program's folder, where its .exe is (else the parent of the\n"
     "installed plug-in folder, else asked)",
     [](DiagnoseOptions& o, const std::wstring& v) { return o.hostFolder = v, std::string(); }},
    {"--dll-directory", "FOLDER", "a DLL folder that the imaging program sets for itself",
     [](DiagnoseOptions& o, const std::wstring& v) { return o.dllDirectory = v, std::string(); }},
    {"--trace", "FILE",
     "a SpyOrvantelle.log to look at besides those in the usual places\n"
     "(may be given more than once)",
     [](DiagnoseOptions& o, const std::wstring& v) { return o.traces.push_back(v), std::string(); }},
    {"--connect", nullptr,
     "also open the camera as the imaging program would, from a scratch folder\n"
     "with a copy of the settings and Debug on, and report each step (close\n"
     "the imaging program first)",
     [](DiagnoseOptions& o, const std::wstring&) { return o.connect = true, std::string(); }},
    {"--connect-timeout", "S", "seconds allowed for the connection, 1 to 3600 (default 60)",
     [](DiagnoseOptions& o, const std::wstring& v) {
         const std::optional<unsigned> s = seconds(v);
         if (!s)
             return "--connect-timeout takes 1 to 3600 seconds, not " + narrow(v);
         o.connectSeconds = *s;
         return std::string();
     }},
    {"--report", "FILE.zip",
     "also write the report, the settings files, the registry values, the\n"
     "traces and the driver's file information (not the driver) into FILE.zip",
     [](DiagnoseOptions& o, const std::wstring& v) { return o.report = v, std::string(); }},
    {"--language", "en|fr", "the report's language (else the user's Windows language)",
     [](DiagnoseOptions& o, const std::wstring& v) {
         if (v != L"en" && v != L"fr")
             return "--language takes en or fr, not " + narrow(v);
         o.language = v == L"fr" ? Language::French : Language::English;
         return std::string();
     }},
    {"--help", nullptr, "this text",
     [](DiagnoseOptions& o, const std::wstring&) { return o.help = true, std::string(); }},
    {"--version", nullptr, "the tool's version",
     [](DiagnoseOptions& o, const std::wstring&) { return o.version = true, std::string(); }},
    {kStandInOption, "RESULT", nullptr,
     [](DiagnoseOptions& o, const std::wstring& v) { return o.standInResult = v, std::string(); }},
};

// The match is exact and case-sensitive, so "--plugin=x" finds no rule. Null means an unknown
// option.
const OptionRule* ruleFor(const std::wstring& argument)
{
    // The short forms a Windows user tries first.
    if (argument == L"-h" || argument == L"/?")
        return ruleFor(L"--help");
    for (const OptionRule& rule : kRules)
        if (argument == std::wstring(rule.name, rule.name + std::char_traits<char>::length(rule.name)))
            return &rule;
    return nullptr;
}
}

ParsedOptions parseDiagnoseOptions(const std::vector<std::wstring>& arguments)
{
    DiagnoseOptions o;
    // A repeated option overwrites its earlier value, except --trace, which adds to the list.
    // --help does not end the loop, so an unknown option after it is still an error.
    for (size_t i = 0; i < arguments.size(); ++i) {
        const OptionRule* rule = ruleFor(arguments[i]);
        if (rule == nullptr)
            return {std::nullopt, "unknown option " + narrow(arguments[i])};
        std::wstring value;
        if (rule->valueName != nullptr) {
            // The value is whatever comes next, even if it begins with dashes; only a missing or
            // empty one is refused.
            if (i + 1 >= arguments.size() || arguments[i + 1].empty())
                return {std::nullopt, std::string(rule->name) + " needs " + rule->valueName};
            value = arguments[++i];
        }
        if (std::string error = rule->apply(o, value); !error.empty())
            return {std::nullopt, error};
    }
    return {o, {}};
}

std::string diagnoseUsage(std::string_view program)
{
    constexpr size_t kHelpColumn = 26;
    std::string text = "Usage: " + std::string(program)
        + " [OPTION]...\n"
          "Tells how PluginOrvantelle.dll would find its settings, its driver and its trace on\n"
          "this computer, and what stands in the way of a connection, with one line of advice\n"
          "for each problem found. It needs no camera, and changes nothing: --connect works in a\n"
          "scratch folder of its own and leaves the user's files and registry as they were.\n\n"
          "Options:\n";
    for (const OptionRule& rule : kRules) {
        if (rule.help == nullptr)
            continue;
        std::string left = std::string("  ") + rule.name;
        if (rule.valueName != nullptr)
            left += std::string(" ") + rule.valueName;
        // Pads to column 26 but keeps at least two blanks: "  --dll-directory FOLDER" has 24
        // characters and just reaches 26, and a longer left part would push its help text to the
        // right.
        left.resize(std::max(left.size() + 2, kHelpColumn), ' ');
        text += left;
        // The indent is repeated after each line break, so the rows of kRules hold their help
        // without any padding.
        for (const char* c = rule.help; *c != 0; ++c) {
            text += *c;
            if (*c == '\n')
                text.append(kHelpColumn, ' ');
        }
        text += '\n';
    }
    text += "\nExit status (the smallest of the problems found):\n";
    for (const ExitStatusRow& row : kExitStatuses)
        text += "  " + std::to_string(row.status) + "  " + row.meaning + "\n";
    return text;
}
}   // namespace orvantelle::diagnose
