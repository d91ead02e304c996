/*
 * Makes one trial connection in a child process, so that a plug-in or driver that crashes or hangs
 * takes only the child with it. tryConnection is the parent's side: it fills a new scratch folder,
 * starts the copied program there, waits a limited time, and gathers the result file, the trace
 * and the exit code before the folder is removed. runStandInHost is the child's side and answers
 * through the result file and its exit status. The registry mirror is read before the start and
 * again after the end, and written back only when the two differ.
 */
#include "diagnose/connect_win.h"

#include <windows.h>

#include <vector>

#include "common/module_path.h"
#include "common/unique_handle.h"
#include "common/windows_error_text.h"
#include "diagnose/diagnose_options.h"
#include "diagnose/gather_win.h"
#include "diagnose/places.h"
#include "diagnose/stand_in_result.h"
#include "interface/plugin_library.h"
#include "settings/settings_keys.h"
#include "trace/trace_format.h"

namespace orvantelle::diagnose {

namespace {
constexpr wchar_t kStandInName[] = L"orvantelle-diagnose.exe";
constexpr wchar_t kResultName[] = L"stand-in-result.txt";

// One registry value of the mirror as it was, type and bytes, to be put back as it was.
struct SavedValue {
    bool present = false;
    DWORD type = 0;
    std::vector<BYTE> data;
};
struct SavedMirror {
    bool keyExists = false;
    // One entry for each name of kMirrorValues, in that order, present or not: the index alone
    // ties an entry to its name.
    std::vector<SavedValue> values;
    bool operator==(const SavedMirror& o) const
    {
        if (keyExists != o.keyExists || values.size() != o.values.size())
            return false;
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i].present != o.values[i].present || values[i].type != o.values[i].type
                || values[i].data != o.values[i].data)
                return false;
        return true;
    }
};

SavedMirror saveMirror()
{
    SavedMirror saved;
    UniqueKey key;
    saved.keyExists = RegOpenKeyExA(HKEY_CURRENT_USER, kMirrorKeyPath, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
    for (const MirrorValueName& name : kMirrorValues) {
        SavedValue value;
        DWORD size = 0;
        // Asked twice: first without a buffer for the size, then for the bytes. An empty value
        // stays present with no data, which is not the same as an absent one.
        if (saved.keyExists
            && RegQueryValueExA(key.get(), name.name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
            value.data.resize(size);
            value.present = RegQueryValueExA(key.get(), name.name, nullptr, &value.type,
                                             value.data.empty() ? nullptr : value.data.data(), &size)
                == ERROR_SUCCESS;
            value.data.resize(size);
        }
        saved.values.push_back(std::move(value));
    }
    return saved;
}

bool restoreMirror(const SavedMirror& saved)
{
    UniqueKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kMirrorKeyPath, 0, KEY_READ | KEY_WRITE, key.put()) != ERROR_SUCCESS)
        return !saved.keyExists;   // it was not there before either, or cannot be opened to mend
    bool restored = true;
    for (size_t i = 0; i < saved.values.size(); ++i) {
        const SavedValue& v = saved.values[i];
        const char* name = kMirrorValues[i].name;
        if (!v.present) {
            // A name already gone is the wanted state, so ERROR_FILE_NOT_FOUND counts as restored.
            const LONG status = RegDeleteValueA(key.get(), name);
            restored = restored && (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND);
        } else {
            restored = restored
                && RegSetValueExA(key.get(), name, 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()))
                    == ERROR_SUCCESS;
        }
    }
    // Closed first, since Windows keeps a deleted key until its last open handle is closed.
    key.reset();
    if (!saved.keyExists)
        RegDeleteKeyA(HKEY_CURRENT_USER, kMirrorKeyPath);   // only an empty key goes
    return restored;
}

// Gives an empty string both for a file that cannot be opened and for an empty one, and the bytes
// so far when a read fails part way.
std::string readWholeFile(const std::wstring& path)
{
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return {};
    std::string bytes;
    char piece[65536];
    DWORD read = 0;
    while (ReadFile(file.get(), piece, sizeof piece, &read, nullptr) && read > 0)
        bytes.append(piece, read);
    return bytes;
}

bool writeWholeFile(const std::wstring& path, std::string_view bytes)
{
    UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file && WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
        && written == bytes.size();
}

// The scratch folder and what was put into it, removed on every way out.
class ScratchFolder {
public:
    ScratchFolder()
    {
        wchar_t temp[MAX_PATH + 1] = L"";
        const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
        if (n == 0 || n > MAX_PATH)
            return;
        const std::wstring base = pathIn(temp,
                                         L"orvantelle-diagnose-" + std::to_wstring(GetCurrentProcessId()) + L"-"
                                             + std::to_wstring(GetTickCount()));
        // CreateDirectoryW fails on a name that exists, so the destructor only ever empties a
        // folder made here. On failure folder_ stays empty, which tryConnection tests.
        if (CreateDirectoryW(base.c_str(), nullptr))
            folder_ = base;
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder()
    {
        if (folder_.empty())
            return;
        // RemoveDirectoryW takes only an empty folder, so the files go first. The search handle
        // needs FindClose, not CloseHandle, and is closed before the removal because it holds the
        // folder open.
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW(pathIn(folder_, L"*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                    DeleteFileW(pathIn(folder_, found.cFileName).c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(folder_.c_str());
    }
    const std::wstring& folder() const { return folder_; }

private:
    std::wstring folder_;
};

std::wstring quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }
}

ConnectFacts tryConnection(const ConnectRequest& request)
{
    ConnectFacts facts;
    facts.secondsAllowed = request.seconds;
    const ScratchFolder scratch;
    if (scratch.folder().empty()) {
        facts.whyNotStarted = text(request.language, T::ConnectNoScratch, {windowsErrorText(GetLastError())});
        return facts;
    }
    facts.scratchFolder = ansiText(scratch.folder());
    const std::wstring standIn = pathIn(scratch.folder(), kStandInName);
    const std::optional<std::wstring> self = modulePath<wchar_t>(nullptr);
    if (!self || !CopyFileW(self->c_str(), standIn.c_str(), TRUE)) {
        facts.whyNotStarted = text(request.language, T::ConnectStandInNotCopied, {windowsErrorText(GetLastError())});
        return facts;
    }
    // The user's settings as the plug-in would read them, then Debug on for the attempt's trace.
    const std::wstring ini = pathIn(scratch.folder(), wideText(kSettingsFileName));
    if (request.settings != nullptr) {
        facts.settingsCopiedFrom = request.settings->path;
        if (!writeWholeFile(ini, request.settings->bytes)) {
            facts.whyNotStarted =
                text(request.language, T::ConnectSettingsNotCopied, {windowsErrorText(GetLastError())});
            return facts;
        }
    }
    // Without settings to copy, this call creates the file with this one entry. The next call,
    // with nulls before the path, flushes what Windows may still hold of the file in memory, so
    // that the child finds it on disk.
    WritePrivateProfileStringW(wideText(kSettingsSection).c_str(), L"Debug", L"True", ini.c_str());
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, ini.c_str());

    // The plug-in looks beside the program first: the scratch folder holds no driver, so the
    // host's own folder comes next as the DLL folder, where the host's search would have it
    // first. A DLL folder the host sets goes ahead of PATH.
    std::wstring commandLine = quoted(standIn) + L" " + wideText(kStandInOption) + L" " + quoted(kResultName)
        + L" --plugin " + quoted(request.pluginPath);
    // The host folder travels as the child's --dll-directory and ends in SetDllDirectoryW, while
    // request.dllDirectory goes in front of PATH below.
    if (!request.hostFolder.empty())
        commandLine += L" --dll-directory " + quoted(request.hostFolder);
    std::wstring oldPath(32768, L'\0');
    const DWORD oldLength = GetEnvironmentVariableW(L"PATH", oldPath.data(), static_cast<DWORD>(oldPath.size()));
    oldPath.resize(oldLength < oldPath.size() ? oldLength : 0);
    // The child inherits this process's environment, so PATH is changed here for the start alone
    // and put back right after it. With D:\cam and an old PATH of C:\a, the child sees
    // D:\cam;C:\a.
    if (request.dllDirectory)
        SetEnvironmentVariableW(L"PATH", (*request.dllDirectory + L";" + oldPath).c_str());

    const SavedMirror before = saveMirror();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the mutable buffer. The scratch folder
    // as current directory makes the bare kResultName land where the parent reads it.
    const BOOL started = CreateProcessW(standIn.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        scratch.folder().c_str(), &startup, &process);
    // Taken at once, as SetEnvironmentVariableW below may replace the error.
    const DWORD startError = GetLastError();
    if (request.dllDirectory)
        SetEnvironmentVariableW(L"PATH", oldLength > 0 ? oldPath.c_str() : nullptr);
    if (!started) {
        facts.whyNotStarted = text(request.language, T::ConnectStandInNotStarted, {windowsErrorText(startError)});
        return facts;
    }
    const UniqueKernelHandle processHandle(process.hProcess);
    const UniqueKernelHandle threadHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, request.seconds * 1000) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        // TerminateProcess can return before the process is gone. This wait, at most 10 seconds,
        // lets it end before its files and the registry are read.
        WaitForSingleObject(process.hProcess, 10000);
        facts.end = ConnectFacts::End::TimedOut;
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    facts.exitCode = exitCode;
    const std::optional<StandInResult> result =
        parseStandInResult(readWholeFile(pathIn(scratch.folder(), kResultName)));
    // A timeout stands even if a result was written. Otherwise the result file decides, not the
    // exit code: the child writes it last, so a run without a readable one counts as crashed.
    if (facts.end != ConnectFacts::End::TimedOut)
        facts.end = result ? ConnectFacts::End::Finished : ConnectFacts::End::Crashed;
    if (result)
        facts.result = *result;
    facts.trace = readWholeFile(pathIn(scratch.folder(), wideText(kTraceFileName)));

    const SavedMirror after = saveMirror();
    if (!(after == before)) {
        facts.mirrorChanged = true;
        facts.mirrorRestored = restoreMirror(before);
    }
    return facts;
}

int runStandInHost(const std::wstring& resultPath, const std::wstring& pluginPath,
                   const std::optional<std::wstring>& dllDirectory)
{
    // Set before the plug-in loads, so that DLL searches made while it loads and opens already see
    // the folder.
    if (dllDirectory)
        SetDllDirectoryW(dllDirectory->c_str());
    StandInResult result;
    PluginLibrary plugin;
    result.pluginLoaded = plugin.load(ansiText(pluginPath));
    if (!result.pluginLoaded) {
        result.pluginError = plugin.error();
    } else {
        result.opened = plugin.PluginOpen() != 0;
        // Finds the driver only if it is already loaded, and loads nothing itself. It is asked
        // before PluginClose, which might unload the driver, and also after a failed open, when
        // the driver's path still helps.
        if (const HMODULE driver = GetModuleHandleW(L"CCD_Driver.dll"))
            result.driverModule = ansiText(modulePath<wchar_t>(driver).value_or(L""));
        if (result.opened) {
            const char* name = plugin.PluginGetName();
            result.cameraName = name != nullptr ? name : "";
            result.width = plugin.PluginGetXSize();
            result.height = plugin.PluginGetYSize();
            result.pixelWidth = plugin.PluginGetXPixelSize();
            result.pixelHeight = plugin.PluginGetYPixelSize();
        }
        plugin.PluginClose();
    }
    // Written last, so a crash or hang above leaves no result file. Status 0 says only that the
    // result was written: a plug-in that did not load or open gives 0 as well.
    return writeWholeFile(resultPath, standInResultText(result)) ? 0 : 1;
}
}   // namespace orvantelle::diagnose
