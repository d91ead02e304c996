// Which CCD_Driver.dll the real plug-in loads, for a table of installs. Each case puts the probe
// driver (which names its own file in its camera name) into some of a case's folders, then
// starts a host copied into the case's program folder, with the case's current folder and PATH,
// and reads back which file the host's process holds and what the trace says.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../diagnose/diagnose_run.h"
#include "host_folder.h"
#include "project_version.h"
#include "release_line.h"

namespace orvantelle {

namespace {
namespace fs = std::filesystem;

// The folders of one case. Current is the host's current folder: a file there is a plant.
enum Place { Program, Current, OnPath, DllDirectory, Preloaded, kPlaces };
constexpr const char* kPlaceFolders[kPlaces] = {"prog", "images", "bin", "dlls", "preloaded"};

enum class Driver { Probe, NeedsHelper, NotALibrary };

struct Install {
    Place place;
    Driver driver = Driver::Probe;
};

struct Case {
    const char* name;
    std::vector<Install> drivers;
    bool helperOnPath = false;     // probe_helper.dll, which Driver::NeedsHelper imports
    const char* pathBefore = "";   // PATH entries before the case's own bin folder
    bool dllDirectory = false;     // the host calls SetDllDirectory(dlls) first
    bool preload = false;          // the host loads preloaded\CCD_Driver.dll itself first
    int loaded = -1;               // the Place whose driver the plug-in talks to; -1: none
};

// The file the diagnostics tool names as the one the plug-in loads, for a case: the first file
// the search finds, whether or not it then loads. A file the host loaded itself is no file of the
// search, and the tool sees no host's process: it names the search's, and its report says that
// a host's own load comes first.
std::string fileTheToolNames(const Case& c, const std::filesystem::path* folder)
{
    if (c.preload)
        return (folder[Program] / "CCD_Driver.dll").string();
    for (const Install& install : c.drivers)
        if (install.place == Program)
            return (folder[Program] / "CCD_Driver.dll").string();
    return c.loaded >= 0 ? (folder[c.loaded] / "CCD_Driver.dll").string() : "nothing: no folder holds CCD_Driver.dll";
}

const Case kCases[] = {
    {"beside the program", {{Program}}, false, "", false, false, Program},
    {"on PATH", {{OnPath}}, false, "", false, false, OnPath},
    {"beside the program and on PATH: beside wins", {{Program}, {OnPath}}, false, "", false, false, Program},
    {"planted in the current folder, the real one on PATH", {{Current}, {OnPath}}, false, "", false, false, OnPath},
    // Relative and empty entries on PATH would bring the current folder back in.
    {"planted, PATH with relative and empty entries",
     {{Current}, {OnPath}},
     false,
     ".;;..\\images;",
     false,
     false,
     OnPath},
    {"planted alone", {{Current}}, false, ".;", false, false, -1},
    // The first file found is the driver: one that does not load is not stood in for by the next.
    {"a damaged file beside the program, the real one on PATH",
     {{Program, Driver::NotALibrary}, {OnPath}},
     false,
     "",
     false,
     false,
     -1},
    {"beside the program, needing a DLL found only on PATH",
     {{Program, Driver::NeedsHelper}},
     true,
     "",
     false,
     false,
     Program},
    {"the host's DLL folder before PATH", {{DllDirectory}, {OnPath}}, false, "", true, false, DllDirectory},
    {"beside the program before the host's DLL folder", {{Program}, {DllDirectory}}, false, "", true, false, Program},
    {"one the process already holds, wherever it came from",
     {{Program}, {Preloaded}},
     false,
     "",
     false,
     true,
     Preloaded},
};

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

using diagnose_test::readFile;

// "key value" lines of the host's result file.
std::string resultValue(const std::string& result, const std::string& key)
{
    std::istringstream lines(result);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + " ", 0) == 0)
            return line.substr(key.size() + 1);
    return "(no " + key + ")";
}

// The trace's texts, time stamps off.
// The texts of the trace's lines after the release's line, which every load writes first.
std::vector<std::string> traceTexts(const fs::path& log)
{
    std::vector<std::string> texts;
    std::istringstream lines(readFile(log));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        texts.push_back(line.size() > 9 ? line.substr(9) : line);
    }
    EXPECT_FALSE(texts.empty()) << log;
    if (!texts.empty()) {
        EXPECT_TRUE(isReleaseLine(texts.front())) << log << ": " << texts.front();
        texts.erase(texts.begin());
    }
    return texts;
}

std::string systemFolder(UINT (*get)(char*, UINT))
{
    char folder[MAX_PATH] = "";
    get(folder, MAX_PATH);
    return folder;
}

UINT getSystemDirectory(char* b, UINT n) { return GetSystemDirectoryA(b, n); }
UINT getWindowsDirectory(char* b, UINT n) { return GetWindowsDirectoryA(b, n); }

// Runs the host with its current folder and PATH; its exit status.
DWORD runHost(const fs::path& host, const fs::path& current, const std::string& path, const std::string& arguments)
{
    std::string commandLine = "\"" + host.string() + "\" " + arguments;
    char oldPath[32768] = "";
    const DWORD oldLength = GetEnvironmentVariableA("PATH", oldPath, sizeof oldPath);
    SetEnvironmentVariableA("PATH", path.c_str());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessA(host.string().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        current.string().c_str(), &startup, &process);
    SetEnvironmentVariableA("PATH", oldLength > 0 ? oldPath : nullptr);
    if (!started)
        return 1000 + GetLastError();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 999;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode;
}
}

TEST(DriverSearch, EachInstallLoadsTheDriverItShouldAndNeverOneFromTheCurrentFolder)
{
    const fs::path parts = fs::path(hostFolder()) / "parts";
    const std::string system = systemFolder(getSystemDirectory);
    const std::string windows = systemFolder(getWindowsDirectory);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path root = fs::path(hostFolder()) / "cases" / c.name;
        std::error_code ignored;
        fs::remove_all(root, ignored);
        fs::path folder[kPlaces];
        for (int p = 0; p < kPlaces; ++p) {
            folder[p] = root / kPlaceFolders[p];
            fs::create_directories(folder[p]);
        }
        const fs::path host = folder[Program] / "search_host.exe";
        fs::copy_file(parts / "search_host.exe", host);
        bool damaged = false;
        for (const Install& install : c.drivers) {
            const fs::path to = folder[install.place] / "CCD_Driver.dll";
            if (install.driver == Driver::NotALibrary) {
                std::ofstream(to, std::ios::binary) << "not a library";
                damaged = true;
            } else {
                fs::copy_file(parts / (install.driver == Driver::Probe ? "probe" : "needs_helper") / "CCD_Driver.dll",
                              to);
            }
        }
        if (c.helperOnPath)
            fs::copy_file(parts / "probe_helper.dll", folder[OnPath] / "probe_helper.dll");

        const std::string path = std::string(c.pathBefore) + folder[OnPath].string() + ";" + system + ";" + windows;
        std::string arguments = "result.txt";
        if (c.dllDirectory)
            arguments += " \"--dll-directory\" \"" + folder[DllDirectory].string() + "\"";
        if (c.preload)
            arguments += " \"--preload\" \"" + (folder[Preloaded] / "CCD_Driver.dll").string() + "\"";
        ASSERT_EQ(runHost(host, folder[Current], path, arguments), 0u) << readFile(folder[Current] / "result.txt");

        const std::string result = readFile(folder[Current] / "result.txt");

        // The diagnostics tool, started in the same folders with the same PATH, makes the same
        // search: the same code, the host's folder in place of its own.
        std::vector<std::string> toolArguments = {
            "--plugin", PLUGIN_DLL_PATH, "--host-folder", folder[Program].string(), "--language", "en"};
        if (c.dllDirectory) {
            toolArguments.push_back("--dll-directory");
            toolArguments.push_back(folder[DllDirectory].string());
        }
        const diagnose_test::DiagnoseRun report =
            diagnose_test::runDiagnose(fs::path(DIST_DIR_PATH) / "orvantelle-diagnose.exe", toolArguments,
                                       folder[Current], path, root / "appdata");
        const std::vector<std::string> reportLines = diagnose_test::reportLines(report.report);
        EXPECT_EQ(lower(diagnose_test::fieldValue(reportLines, "The plug-in loads")),
                  lower(fileTheToolNames(c, folder)))
            << report.report;
        if (c.preload) {
            EXPECT_TRUE(diagnose_test::hasLineWith(reportLines,
                                                   "one that loads a CCD_Driver.dll itself makes the "
                                                   "plug-in use that one"))
                << report.report;
        }
        const std::vector<std::string> trace = traceTexts(folder[Current] / "SpyOrvantelle.log");
        if (c.loaded >= 0) {
            const std::string want = (folder[c.loaded] / "CCD_Driver.dll").string();
            EXPECT_EQ(resultValue(result, "open"), "true");
            EXPECT_EQ(lower(resultValue(result, "module")), lower(want));
            // The camera name is the answering driver's own path: the plug-in talks to that one.
            std::string name = lower(resultValue(result, "name"));
            if (c.helperOnPath) {
                EXPECT_NE(name.find(" (helper 42)"), std::string::npos) << name;
            }
            EXPECT_NE(name.find(lower(want)), std::string::npos) << name;
            EXPECT_FALSE(trace.empty() || trace[0] != "CCD_Driver Loaded") << result;
        } else {
            EXPECT_EQ(resultValue(result, "open"), "false");
            EXPECT_EQ(resultValue(result, "module"), "none") << "the plant was loaded";
            const std::string folders =
                folder[Program].string() + "; " + system + "; " + windows + "; " + folder[OnPath].string();
            const std::string why = damaged ? (folder[Program] / "CCD_Driver.dll").string() + " did not load: "
                                            : "CCD_Driver.dll not found in: " + folders;
            ASSERT_EQ(trace.size(), 2u) << result;
            EXPECT_EQ(trace[0], "Error loading CCD_Driver");
            if (damaged) {
                EXPECT_EQ(trace[1].substr(0, why.size()), why);
                EXPECT_NE(trace[1].find("(error "), std::string::npos) << trace[1];
            } else {
                EXPECT_EQ(trace[1], why);
            }
        }
    }
}
}   // namespace orvantelle
