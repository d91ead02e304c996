#pragma once
// Starting orvantelle-diagnose.exe as a user would from a prompt: in a current folder, with a
// PATH and a local application data folder of the case's own, its report read back from its
// standard output.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace orvantelle::diagnose_test {

namespace fs = std::filesystem;

struct DiagnoseRun {
    DWORD status = 999;
    std::string report;
};

inline std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline std::string systemFolder(bool windows)
{
    char folder[MAX_PATH] = "";
    if (windows)
        GetWindowsDirectoryA(folder, MAX_PATH);
    else
        GetSystemDirectoryA(folder, MAX_PATH);
    return folder;
}

// The environment variable set for the child and put back after its start.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name)
    {
        char old[32768] = "";
        const DWORD n = GetEnvironmentVariableA(name, old, sizeof old);
        had_ = n > 0 && n < sizeof old;
        old_ = had_ ? old : "";
        SetEnvironmentVariableA(name, value.c_str());
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() { SetEnvironmentVariableA(name_, had_ ? old_.c_str() : nullptr); }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

inline DiagnoseRun runDiagnose(const fs::path& tool, const std::vector<std::string>& arguments, const fs::path& current,
                               const std::string& path, const fs::path& localAppData)
{
    DiagnoseRun run;
    std::string commandLine = "\"" + tool.string() + "\"";
    for (const std::string& a : arguments)
        commandLine += " \"" + a + "\"";
    const fs::path out = current / "diagnose-output.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileA(out.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE input = CreateFileA("NUL", GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    BOOL started = FALSE;
    {
        const ScopedVariable pathVariable("PATH", path);
        const ScopedVariable appData("LOCALAPPDATA", localAppData.string());
        started = CreateProcessA(tool.string().c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 current.string().c_str(), &startup, &process);
    }
    CloseHandle(output);
    CloseHandle(input);
    if (!started) {
        run.status = 1000 + GetLastError();
        return run;
    }
    WaitForSingleObject(process.hProcess, 120000);
    GetExitCodeProcess(process.hProcess, &run.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.report = readFile(out);
    fs::remove(out);
    return run;
}

// The report's lines with every run of blanks made one and the indentation dropped, so that a
// wanted line does not depend on the label column.
inline std::vector<std::string> reportLines(const std::string& report)
{
    std::vector<std::string> lines;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        std::string squeezed;
        for (char c : line) {
            if (c == '\r')
                continue;
            if (c == ' ' && (squeezed.empty() || squeezed.back() == ' '))
                continue;
            squeezed += c;
        }
        while (!squeezed.empty() && squeezed.back() == ' ')
            squeezed.pop_back();
        lines.push_back(squeezed);
    }
    return lines;
}

inline bool hasLineWith(const std::vector<std::string>& lines, const std::string& wanted)
{
    for (const std::string& line : lines)
        if (line.find(wanted) != std::string::npos)
            return true;
    return false;
}

// The value after "label: " on the report's line that starts with it; "(none)" when none does.
inline std::string fieldValue(const std::vector<std::string>& lines, const std::string& label)
{
    for (const std::string& line : lines)
        if (line.rfind(label + ": ", 0) == 0)
            return line.substr(label.size() + 2);
    return "(none)";
}
}   // namespace orvantelle::diagnose_test
