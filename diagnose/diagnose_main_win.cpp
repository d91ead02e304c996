// orvantelle-diagnose.exe: what stands between the plug-in and the camera on this computer, as a
// report on the console (and in an archive with --report), with a verdict and its exit status.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "common/windows_error_text.h"
#include "diagnose/connect_win.h"
#include "diagnose/diagnose_options.h"
#include "diagnose/gather_win.h"
#include "diagnose/report.h"
#include "diagnose/settings_view.h"
#include "diagnose/verdict.h"
#include "diagnose/zip_writer.h"
#include "project_version.h"

using namespace orvantelle;
using namespace orvantelle::diagnose;

namespace {
bool isConsole(DWORD which)
{
    // GetConsoleMode fails for a file, a pipe or a missing handle, so its success alone marks a
    // console.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// Text in the ANSI code page: to a console as the letters it means (a console shows the OEM
// code page), to a file or a pipe as the bytes themselves, as the archive's report has them.
void write(DWORD which, std::string_view text)
{
    const HANDLE out = GetStdHandle(which);
    DWORD written = 0;
    if (isConsole(which)) {
        const std::wstring wide = wideText(text);
        WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
}

// Returns an empty string when the read fails, as it does for redirected input, and also for an
// empty line.
std::wstring readConsoleLine()
{
    std::wstring line;
    wchar_t buffer[1024];
    DWORD read = 0;
    if (!ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), buffer, 1024, &read, nullptr))
        return {};
    line.assign(buffer, read);
    // The line end and trailing spaces go before the quotes are looked at, so "C:\Cam" typed in
    // quotes with a space after it gives C:\Cam. The size test below keeps a lone quote from
    // counting as both ends.
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r' || line.back() == L' '))
        line.pop_back();
    if (line.size() >= 2 && line.front() == L'"' && line.back() == L'"')
        line = line.substr(1, line.size() - 2);
    return line;
}

// Asked only of a user at a console; a run from a script or a test has nobody to ask.
std::wstring askHostFolder(Language language)
{
    if (!isConsole(STD_INPUT_HANDLE) || !isConsole(STD_OUTPUT_HANDLE))
        return {};
    write(STD_OUTPUT_HANDLE, text(language, T::AskHostFolder));
    return readConsoleLine();
}

std::vector<std::wstring> arguments()
{
    int count = 0;
    // Taken from the wide command line, as main's own arguments would come in the ANSI code page.
    // Index 0 is the program's name and is skipped.
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> out;
    for (int i = 1; list != nullptr && i < count; ++i)
        out.emplace_back(list[i]);
    // The list and its strings are one block, and LocalFree accepts the null of a failed parse.
    LocalFree(list);
    return out;
}

std::wstring fullPath(const std::wstring& path)
{
    std::wstring full(32768, L'\0');
    // A result of at least the buffer's size is the room needed, not a length. On failure the path
    // is returned as given. The file itself need not exist.
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size())
        return path;
    full.resize(n);
    return full;
}

DosDateTime dosNow()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return dosDateTime(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
}

// The archive's entries in the plan's order; each entry's bytes are kept in `held`.
std::vector<ZipEntry> archiveEntries(const Findings& f, const std::string& report, Language language,
                                     std::vector<std::string>& held)
{
    held.clear();
    held.reserve(f.archive.size());
    std::vector<ZipEntry> entries;
    size_t trace = 0;
    std::vector<const TraceFileFacts*> taken;
    // Trace entries take these in turn, so the files must be picked here by the same rule as in
    // archivePlan. With A readable, B too large and C readable, the first Trace entry gets A and
    // the second C.
    for (const TraceFileFacts& t : f.traces)
        if (t.exists && !t.tooLarge && t.readError.empty())
            taken.push_back(&t);
    for (const ArchiveEntryFacts& e : f.archive) {
        // Each case pushes exactly one string, so held[i] belongs to f.archive[i] in the loop
        // below. A new kind without a push would shift later entries to the wrong bytes.
        switch (e.what) {
        case ArchiveEntryFacts::What::Report:
            held.push_back(report);
            break;
        case ArchiveEntryFacts::What::SettingsBeside:
            held.push_back(f.host.beside.bytes);
            break;
        case ArchiveEntryFacts::What::SettingsVirtualStore:
            held.push_back(f.host.virtualStore.bytes);
            break;
        case ArchiveEntryFacts::What::Registry:
            held.push_back(registryText(f.mirror));
            break;
        case ArchiveEntryFacts::What::DriverInfo:
            held.push_back(driverInfoText(f, language));
            break;
        case ArchiveEntryFacts::What::Trace:
            held.push_back(trace < taken.size() ? taken[trace++]->bytes : std::string());
            break;
        case ArchiveEntryFacts::What::ConnectTrace:
            held.push_back(f.connect ? f.connect->trace : std::string());
            break;
        }
    }
    const DosDateTime now = dosNow();
    for (size_t i = 0; i < f.archive.size(); ++i)
        entries.push_back({f.archive[i].name, held[i], now});
    return entries;
}

// Returns an empty string on success and otherwise the reason in words, which main stores as
// archiveError.
std::string writeArchive(const std::wstring& path, std::span<const ZipEntry> entries, Language language)
{
    const std::optional<std::string> bytes = zipArchive(entries);
    if (!bytes)
        return text(language, T::ArchiveTooLarge);
    UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return windowsErrorText(GetLastError());
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes->data(), static_cast<DWORD>(bytes->size()), &written, nullptr)
        || written != bytes->size())
        return windowsErrorText(GetLastError());
    return {};
}

// A window of its own (started from its shortcut) closes with the program: keep it until the
// user has read the report.
void holdOwnConsole(Language language)
{
    // A count of 1 means that no other process, such as a shell, shares the console, so the window
    // is this program's own. Room for two is enough, as only 1 matters; 0 is a failure and returns
    // too.
    DWORD processes[2];
    if (!isConsole(STD_INPUT_HANDLE) || GetConsoleProcessList(processes, 2) != 1)
        return;
    write(STD_OUTPUT_HANDLE, "\r\n" + text(language, T::PressEnter));
    readConsoleLine();
}
}

// Gathers the findings, adds the connection attempt if asked, then judges and renders. The order
// matters, as each step reads what the ones before it put into the findings.
int main()
{
    const ParsedOptions parsed = parseDiagnoseOptions(arguments());
    if (!parsed.options) {
        write(STD_ERROR_HANDLE, "orvantelle-diagnose: " + parsed.error + "\r\nTry orvantelle-diagnose --help.\r\n");
        return kStatusBadCommandLine;
    }
    const DiagnoseOptions& o = *parsed.options;
    // The child started by tryConnection comes in here and leaves before anything is gathered; its
    // exit status is runStandInHost's, not a verdict.
    if (o.standInResult) {
        if (!o.plugin)
            return kStatusBadCommandLine;
        return runStandInHost(*o.standInResult, *o.plugin, o.dllDirectory);
    }
    if (o.help) {
        write(STD_OUTPUT_HANDLE, diagnoseUsage("orvantelle-diagnose"));
        return kStatusNothingWrong;
    }
    if (o.version) {
        write(STD_OUTPUT_HANDLE, "orvantelle-diagnose " ORVANTELLE_VERSION "\r\n");
        return kStatusNothingWrong;
    }

    const Language language = o.language.value_or(userLanguage());
    Gathered gathered = gatherFindings(o, askHostFolder, language);
    Findings& f = gathered.findings;
    if (o.connect) {
        if (!f.plugin.file.found) {
            // Set even though nothing was tried, so that the findings carry the reason.
            f.connect = ConnectFacts{};
            f.connect->whyNotStarted = text(language, T::ConnectNoPlugin);
        } else {
            // The request borrows its settings pointer from here, so what it points to must live
            // until tryConnection returns.
            const SettingsAsRead read = settingsAsPluginReads(f.host, f.mirror);
            ConnectRequest request;
            request.pluginPath = gathered.pluginPath;
            request.hostFolder = f.host.source == HostFolderSource::Unknown ? std::wstring() : gathered.hostFolder;
            request.dllDirectory = o.dllDirectory;
            request.settings = read.file;
            request.seconds = o.connectSeconds;
            request.language = language;
            f.connect = tryConnection(request);
        }
    }

    std::vector<Trouble> troubles;
    std::string report;
    if (o.report) {
        const std::wstring archive = fullPath(*o.report);
        // The path and the plan go into the findings before judging and rendering, because the
        // report is itself an entry of the archive and must be ready before that is written.
        f.archivePath = ansiText(archive);
        f.archive = archivePlan(f);
        troubles = judge(f);
        report = renderReport(f, troubles, language);
        std::vector<std::string> held;
        const std::vector<ZipEntry> entries = archiveEntries(f, report, language, held);
        f.archiveError = writeArchive(archive, entries, language);
        if (!f.archiveError.empty()) {
            DeleteFileW(archive.c_str());
            // The findings now hold archiveError, so the verdict and the report are made anew, and
            // exitStatus below works from the new troubles.
            troubles = judge(f);
            report = renderReport(f, troubles, language);
        } else {
            // Added once the archive is written, so only the printed report has this line, not the
            // archived one.
            report += text(language, T::ArchiveWritten, {*f.archivePath}) + "\r\n";
        }
    } else {
        troubles = judge(f);
        report = renderReport(f, troubles, language);
    }
    write(STD_OUTPUT_HANDLE, report);
    holdOwnConsole(language);
    return exitStatus(troubles);
}
