#pragma once
// The diagnostics tool's command line. No Windows header.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnose/report_texts.h"

namespace orvantelle::diagnose {

struct DiagnoseOptions {
    std::optional<std::wstring> plugin;
    std::optional<std::wstring> hostFolder;
    std::optional<std::wstring> dllDirectory;
    std::vector<std::wstring> traces;
    std::optional<std::wstring> report;
    bool connect = false;
    unsigned connectSeconds = 60;
    std::optional<Language> language;
    bool help = false;
    bool version = false;
    // The copy of the tool that stands in for the imaging program during --connect: where it
    // writes what it met. Not in the usage text: the tool starts it, a user does not.
    std::optional<std::wstring> standInResult;
};

struct ParsedOptions {
    std::optional<DiagnoseOptions> options;
    std::string error;   // when options is empty
};

// The arguments after the program's name.
ParsedOptions parseDiagnoseOptions(const std::vector<std::wstring>& arguments);

inline constexpr char kStandInOption[] = "--stand-in-host";

std::string diagnoseUsage(std::string_view program);
}   // namespace orvantelle::diagnose
