/*
 * Collects from Windows the facts the report is made of: the system, the plug-in, the host folder
 * with its settings files, the registry mirror, the driver search and the traces. gatherFindings
 * runs the steps in a fixed order because later ones use earlier results: the plug-in's path helps
 * to find the host folder, and the host folder decides the driver search and where traces are
 * looked for. A file that is missing or cannot be read does not stop the run; the helpers note it
 * in the facts they return. Paths stay wide for the file calls and become ANSI text when stored in
 * the findings.
 */
#include "diagnose/gather_win.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/module_path.h"
#include "common/unique_handle.h"
#include "common/windows_error_text.h"
#include "diagnose/connection_account.h"
#include "diagnose/places.h"
#include "diagnose/report.h"
#include "diagnose/sha256.h"
#include "interface/driver_search.h"
#include "interface/driver_search_win.h"
#include "project_version.h"
#include "settings/settings_keys.h"
#include "trace/trace_format.h"

namespace orvantelle::diagnose {

namespace {
// The most of a file that is kept for its headers; a DLL's headers and export table lie far
// inside this, and a larger file is still digested whole, piece by piece.
constexpr size_t kKeptForHeaders = 32u << 20;
// A trace larger than this is not taken into the archive; its last lines are still shown.
constexpr uint64_t kLargestTraceTaken = 16u << 20;
constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PluginOrvantelle";

// Fields are padded with zeros, as in "2027-01-04 12:00:01", so such texts sort in order of time.
// That form takes 19 characters and its terminator, well inside the buffer.
std::string dateTimeText(const SYSTEMTIME& t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return text;
}

// GetCurrentDirectoryW takes the size before the buffer, the reverse of the callback's parameters,
// so the lambda swaps them.
std::string currentFolder()
{
    return ansiText(driver_search_detail::windowsText([](wchar_t* b, DWORD n) { return GetCurrentDirectoryW(n, b); }));
}

std::wstring environmentText(const wchar_t* name)
{
    return driver_search_detail::windowsText(
        [name](wchar_t* b, DWORD n) { return GetEnvironmentVariableW(name, b, n); });
}

bool isFolderAt(const std::wstring& path)
{
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so it must be ruled out
    // first or a missing path would pass for a folder.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Asks for type and size first, then for the text. A missing value and one of another type,
// REG_EXPAND_SZ included, both give none.
std::optional<std::wstring> registryText(HKEY key, const wchar_t* name)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    // One character more than the stored size: a value of 10 bytes gets room for 6 characters, or
    // 12 bytes. The second call is told this larger size.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    text.resize(size / sizeof(wchar_t));
    // The registry stores a string with or without its terminator, as the writer chose. Dropping
    // trailing zeros makes both the same: "abcd" stored in 10 bytes comes back as 5 characters and
    // leaves as 4.
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

// The record counts only when it names a plug-in folder; a missing PluginFolder is treated like an
// empty one. InstallLocation may be empty in a record that is returned.
std::optional<InstallRecord> installRecord()
{
    UniqueKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    InstallRecord record;
    record.pluginFolder = registryText(key.get(), L"PluginFolder").value_or(L"");
    record.installLocation = registryText(key.get(), L"InstallLocation").value_or(L"");
    if (record.pluginFolder.empty())
        return std::nullopt;
    return record;
}

// None when the file has no version resource or it cannot be loaded. A resource that lacks the
// fixed part or some of the names still gives a result, with those left out.
std::optional<VersionResource> versionResource(const std::wstring& path)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
        return std::nullopt;
    VersionResource version;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // VerQueryValueW returns pointers into data, not copies, so data must outlive them and the
    // texts are copied into version before the return.
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed != nullptr
        && length >= sizeof *fixed) {
        // Each 32-bit field packs two numbers: a high field of 0x00010002 reads as "1.2", and the
        // low field gives the last two in the same way.
        version.fixedVersion = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "."
            + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." + std::to_string(HIWORD(fixed->dwFileVersionLS))
            + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
    }
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    // The block for US English in Unicode, used when the file has no translation table to say
    // which one it holds.
    std::wstring block = L"\\StringFileInfo\\040904B0\\";
    if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &length)
        && translations != nullptr && length >= sizeof *translations) {
        // Only the first translation of the table is used. The name comes to 25 characters, such
        // as "\StringFileInfo\040904b0\", so 40 leaves room for the terminator.
        wchar_t name[40];
        std::swprintf(name, 40, L"\\StringFileInfo\\%04x%04x\\", translations->language, translations->codePage);
        block = name;
    }
    constexpr const wchar_t* kNames[] = {L"FileDescription", L"FileVersion",      L"ProductName",   L"ProductVersion",
                                         L"CompanyName",     L"OriginalFilename", L"LegalCopyright"};
    // The strings keep the order of kNames. A name the resource does not have is skipped, so a
    // reader must go by the name and not by the position.
    for (const wchar_t* name : kNames) {
        wchar_t* value = nullptr;
        if (VerQueryValueW(data.data(), (block + name).c_str(), reinterpret_cast<void**>(&value), &length)
            && value != nullptr && length > 0)
            version.strings.emplace_back(ansiText(name), ansiText(std::wstring_view(value, wcsnlen(value, length))));
    }
    return version;
}

// Each early return leaves the later facts at their defaults: for a file that cannot be opened or
// read, keys stays empty and writable stays false, and readError tells why.
SettingsFileFacts settingsFileFacts(const std::wstring& path)
{
    SettingsFileFacts facts;
    facts.path = ansiText(path);
    if (!isFileAt(path))
        return facts;
    facts.exists = true;
    // Sharing read, write and delete lets the open succeed beside a program that has the file open
    // for writing, and does not keep that program from replacing it.
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        facts.readError = windowsErrorText(GetLastError());
        return facts;
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(file.get(), &size);
    facts.size = static_cast<uint64_t>(size.QuadPart);
    // A settings file is a few hundred bytes; one of megabytes is damage, and is not taken whole.
    facts.bytes.resize(static_cast<size_t>(std::min<uint64_t>(facts.size, 1u << 20)));
    DWORD read = 0;
    // An empty file skips the read, so read stays 0 and that is no error; the keys below are then
    // all absent.
    if (!facts.bytes.empty()
        && !ReadFile(file.get(), facts.bytes.data(), static_cast<DWORD>(facts.bytes.size()), &read, nullptr)) {
        facts.readError = windowsErrorText(GetLastError());
        return facts;
    }
    facts.bytes.resize(read);
    // The keys as the profile functions give them, the plug-in's way to read the file; a text
    // no value can hold stands for an absent key.
    constexpr wchar_t kAbsent[] = L"\x01\x02";
    const std::wstring section = wideText(kSettingsSection);
    for (const SettingKey& key : kSettingKeys) {
        std::wstring value(kSettingsValueReadCap + 2, L'\0');
        const DWORD n = GetPrivateProfileStringW(section.c_str(), wideText(key.name).c_str(), kAbsent, value.data(),
                                                 static_cast<DWORD>(value.size()), path.c_str());
        value.resize(n);
        SettingsKeyText text{key.name, std::nullopt};
        // A key that is present with nothing after its equals sign gives an empty text, which
        // differs from no text at all. The marker given as the default keeps the two apart.
        if (value != kAbsent)
            text.text = ansiText(value);
        facts.keys.push_back(std::move(text));
    }
    // Opened for writing and closed again, nothing written: whether a save would reach it.
    UniqueFile writable(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    facts.writable = static_cast<bool>(writable);
    return facts;
}

// Whether the folder takes a new file, by making one that is gone again on its close.
bool folderTakesFile(const std::wstring& folder, std::string& why)
{
    // The process id in the name keeps two runs of the tool from meeting in the same folder.
    // CREATE_NEW fails if the name exists, so no file already there is overwritten.
    const std::wstring probe =
        pathIn(folder, L"orvantelle-diagnose-" + std::to_wstring(GetCurrentProcessId()) + L".tmp");
    UniqueFile file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file) {
        why = windowsErrorText(GetLastError());
        return false;
    }
    return true;
}

// Facts are filled only as far as they make sense: an unknown source gives only the source, and a
// folder that does not exist gives its path as well but no probe and no settings files.
HostFacts hostFacts(HostFolderSource source, const std::wstring& folder)
{
    HostFacts host;
    host.source = source;
    if (source == HostFolderSource::Unknown)
        return host;
    host.folder = ansiText(folder);
    host.folderExists = isFolderAt(folder);
    if (!host.folderExists)
        return host;
    host.writable = folderTakesFile(folder, host.writeError);
    host.beside = settingsFileFacts(pathIn(folder, wideText(kSettingsFileName)));
    // The settings file in the virtual store is examined as well as the one beside the host, and
    // the store's folder is recorded even when no settings file lies in it.
    if (const std::optional<std::wstring> store = virtualStoreFolder(environmentText(L"LOCALAPPDATA"), folder)) {
        host.virtualStoreFolder = ansiText(*store);
        host.virtualStore = settingsFileFacts(pathIn(*store, wideText(kSettingsFileName)));
    }
    return host;
}

// The order of the tests settles a folder that fills two roles: if the host's folder is also the
// DLL directory, it is reported as the program folder. A folder that matches none of the four came
// from the path.
SearchPlace placeOf(const std::wstring& folder, const GatheredSearchPlaces& places)
{
    if (sameFolder(folder, places.programFolder))
        return SearchPlace::ProgramFolder;
    if (sameFolder(folder, places.dllDirectory))
        return SearchPlace::DllDirectory;
    if (sameFolder(folder, places.systemFolder))
        return SearchPlace::SystemFolder;
    if (sameFolder(folder, places.windowsFolder))
        return SearchPlace::WindowsFolder;
    return SearchPlace::Path;
}

// The plug-in's search for a host in `hostFolder` that set `dllDirectory`: the same folders and
// the same first file found, with the host's folder in place of this tool's.
DriverSearchFacts driverSearch(const std::wstring& hostFolder, const std::optional<std::wstring>& dllDirectory,
                               const std::wstring& pluginPath, std::optional<std::wstring>& chosenPath)
{
    // The places are gathered for this process and then two are replaced, so the system folders
    // and the path are those this tool sees.
    GatheredSearchPlaces places = gatherDriverSearchPlaces();
    places.programFolder = hostFolder;
    places.dllDirectory = dllDirectory.value_or(L"");
    const std::vector<std::wstring> folders = driverSearchFolders(places.view());
    DriverSearchFacts search;
    search.dllDirectoryGiven = dllDirectory.has_value();
    search.chosen = firstDriverFolder(folders, [](const std::wstring& path) { return isFileAt(path); });
    // One row for each folder, in the same order, so that search.chosen, an index into folders, is
    // also the index of its row. Later rows are checked too, which shows drivers that an earlier
    // folder hides.
    for (size_t i = 0; i < folders.size(); ++i)
        search.rows.push_back({ansiText(folders[i]), placeOf(folders[i], places), isFileAt(driverPathIn(folders[i]))});
    // Left untouched when no folder holds the driver, so the caller's empty optional means not
    // found.
    if (search.chosen)
        chosenPath = driverPathIn(folders[*search.chosen]);

    // A folder already in the rows is not reported as unused, since its row tells whether it holds
    // a driver.
    auto searched = [&](const std::wstring& folder) {
        return std::any_of(folders.begin(), folders.end(),
                           [&](const std::wstring& f) { return sameFolder(f, folder); });
    };
    const std::wstring current =
        driver_search_detail::windowsText([](wchar_t* b, DWORD n) { return GetCurrentDirectoryW(n, b); });
    if (!current.empty() && !searched(current) && isFileAt(driverPathIn(current)))
        search.unused.push_back({UnusedDriver::Where::CurrentFolder, ansiText(driverPathIn(current))});
    const std::wstring pluginFolder = folderOf(pluginPath);
    // When the plug-in lies in the current folder, the comparison with current keeps the same
    // driver from being listed twice.
    if (!pluginFolder.empty() && !searched(pluginFolder) && !sameFolder(pluginFolder, current)
        && isFileAt(driverPathIn(pluginFolder)))
        search.unused.push_back({UnusedDriver::Where::BesidePlugin, ansiText(driverPathIn(pluginFolder))});
    return search;
}
}

// The first conversion call only measures and the second writes. The length is passed explicitly,
// so the text needs no terminator and none is counted in the result. A character that the code
// page lacks is replaced, so the result may differ from the original.
std::string ansiText(std::wstring_view text)
{
    // The conversion call treats a length of zero as an error, so empty text is answered here.
    if (text.empty())
        return {};
    const int n =
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The reverse of ansiText, with the same two calls, for the 8-bit names of settings, keys and
// files that go to wide functions.
std::wstring wideText(std::string_view text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(std::max(n, 0)), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string localTimeNow()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return dateTimeText(now);
}

WindowsFacts windowsFacts()
{
    WindowsFacts facts;
    // The real numbers: GetVersionEx would give those of the newest Windows the manifest names.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW version{};
    // The caller must set the structure's size before the call. If the function is missing or
    // reports anything but 0, the version numbers stay 0.
    version.dwOSVersionInfoSize = sizeof version;
    if (const auto get =
            reinterpret_cast<RtlGetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
        get != nullptr && get(&version) == 0) {
        facts.major = version.dwMajorVersion;
        facts.minor = version.dwMinorVersion;
        facts.build = version.dwBuildNumber;
        facts.servicePack = ansiText(version.szCSDVersion);
    }
    using WineVersion = const char*(CDECL*)();
    // Wine's ntdll exports this function and that of Windows does not, so a null address leaves
    // facts.wine empty.
    if (const auto wine =
            reinterpret_cast<WineVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version"))))
        facts.wine = wine();
    BOOL wow64 = FALSE;
    // The flag is true only for a 32-bit process on a 64-bit Windows, so this test holds for a
    // 32-bit build of the tool alone.
    facts.windows64 = IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
    facts.ansiCodePage = GetACP();
    facts.oemCodePage = GetOEMCP();
    const LCID locale = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
    wchar_t language[16] = L"";
    wchar_t country[16] = L"";
    GetLocaleInfoW(locale, LOCALE_SISO639LANGNAME, language, 16);
    GetLocaleInfoW(locale, LOCALE_SISO3166CTRYNAME, country, 16);
    // Joins "fr" and "FR" into "fr-FR"; without a country the language stands alone, with no dash.
    facts.uiLanguage = ansiText(language) + (country[0] != 0 ? "-" + ansiText(country) : std::string());
    return facts;
}

Language userLanguage() { return reportLanguageFor(GetUserDefaultUILanguage(), GetACP()); }

// Reads the file once in pieces of 1 MiB, feeding the digest and keeping the beginning for the
// headers. If a read fails midway, size holds the bytes read so far and sha256, pe and version
// stay empty, with the reason in readError.
FileFacts fileFacts(const std::wstring& path)
{
    FileFacts facts;
    facts.path = ansiText(path);
    if (!isFileAt(path))
        return facts;
    facts.found = true;
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        facts.readError = windowsErrorText(GetLastError());
        return facts;
    }
    Sha256 hash;
    std::string kept;
    std::vector<char> piece(1u << 20);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), piece.data(), static_cast<DWORD>(piece.size()), &read, nullptr)) {
            facts.readError = windowsErrorText(GetLastError());
            return facts;
        }
        // A read that succeeds with no bytes is the end of the file; an empty file ends here at
        // once and still gets a digest.
        if (read == 0)
            break;
        hash.update(std::string_view(piece.data(), read));
        facts.size += read;
        // A file of 40 MiB is digested whole but keeps its first 32 MiB. The minimum trims the
        // piece that would go over the limit.
        if (kept.size() < kKeptForHeaders)
            kept.append(piece.data(), std::min<size_t>(read, kKeptForHeaders - kept.size()));
    }
    facts.sha256 = hexDigest(hash.finish());
    facts.pe = readPeFacts(kept);
    facts.version = versionResource(path);
    return facts;
}

// Gives one entry for each name in kMirrorValues, in that order, even when the key itself is
// absent; the entries are then all Missing.
MirrorFacts mirrorFacts()
{
    MirrorFacts mirror;
    UniqueKey key;
    mirror.keyExists = RegOpenKeyExA(HKEY_CURRENT_USER, kMirrorKeyPath, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
    for (const MirrorValueName& name : kMirrorValues) {
        MirrorValueFacts value{name.name};
        if (mirror.keyExists) {
            DWORD type = 0;
            DWORD size = 0;
            const LONG status = RegQueryValueExA(key.get(), name.name, nullptr, &type, nullptr, &size);
            // Only this status means the value is not there. Any other failure, such as refused
            // access, is told apart as Unreadable.
            if (status == ERROR_FILE_NOT_FOUND) {
                value.kind = MirrorValueFacts::Kind::Missing;
            } else if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
                value.kind = MirrorValueFacts::Kind::Unreadable;
            } else if (type != REG_SZ) {
                value.kind = MirrorValueFacts::Kind::OtherType;
            } else {
                // One spare byte, and trailing zeros removed after the read, for the same reason
                // as in registryText: the stored text may lack its terminator or include it.
                std::string text(size + 1, '\0');
                size = static_cast<DWORD>(text.size());
                if (RegQueryValueExA(key.get(), name.name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size)
                    != ERROR_SUCCESS) {
                    value.kind = MirrorValueFacts::Kind::Unreadable;
                } else {
                    text.resize(size);
                    while (!text.empty() && text.back() == '\0')
                        text.pop_back();
                    value.kind = MirrorValueFacts::Kind::Text;
                    value.text = text;
                }
            }
        }
        mirror.values.push_back(std::move(value));
    }
    return mirror;
}

TraceFileFacts traceFileFacts(const std::wstring& path, TraceFileFacts::Where where)
{
    TraceFileFacts t;
    t.where = where;
    t.path = ansiText(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Size and time come from the folder entry, before any open, so they are known even for a
    // trace that cannot be opened. A folder with the trace's name counts as no trace.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)
        || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return t;
    t.exists = true;
    t.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    FILETIME local{};
    SYSTEMTIME modified{};
    if (FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) && FileTimeToSystemTime(&local, &modified))
        t.modified = dateTimeText(modified);
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        t.readError = windowsErrorText(GetLastError());
        return t;
    }
    // A trace too large to take is still shown by its end.
    t.tooLarge = t.size > kLargestTraceTaken;
    // A trace of exactly 16 MiB is still taken whole. From a larger one only the last 64 KiB are
    // read: for 20 MiB, 20971520 bytes, reading starts at 20905984.
    const uint64_t taken = t.tooLarge ? 64u << 10 : t.size;
    if (t.tooLarge) {
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(t.size - taken);
        SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN);
    }
    std::string bytes(static_cast<size_t>(taken), '\0');
    DWORD read = 0;
    if (!bytes.empty() && !ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
        t.readError = windowsErrorText(GetLastError());
        return t;
    }
    // The trace may be shorter by now than when its size was asked, so only the bytes really read
    // are kept.
    bytes.resize(read);
    t.lastLines = lastTraceLines(bytes, kTraceLinesShown);
    if (t.tooLarge && !t.lastLines.empty() && bytes.size() == taken)
        t.lastLines.erase(t.lastLines.begin());   // the first line read is most likely cut
    // The bytes are moved out only after lastLines has been made from them. They stay empty for a
    // large trace, so that a mere tail is not archived as the whole.
    if (!t.tooLarge)
        t.bytes = std::move(bytes);
    return t;
}

// The caller gets the findings together with the wide paths of the plug-in and the host folder.
// ask may be null, for a run that must not put a question; it is called at most once.
Gathered gatherFindings(const DiagnoseOptions& options, std::wstring (*ask)(Language), Language language)
{
    Gathered g;
    Findings& f = g.findings;
    f.toolVersion = ORVANTELLE_VERSION;
    f.when = localTimeNow();
    f.currentFolder = currentFolder();
    f.windows = windowsFacts();

    const std::optional<InstallRecord> installed = installRecord();
    const std::wstring toolFolder = folderOf(modulePath<wchar_t>(nullptr).value_or(L""));
    // A path given by the user is taken as it stands and no other place is tried; if there is no
    // such file, f.plugin.file.found says so.
    if (options.plugin) {
        f.plugin.source = PluginSource::Given;
        g.pluginPath = *options.plugin;
    } else {
        // The first place that holds the file wins. Each place is noted before its test, so the
        // list shows the order of the search.
        for (const PluginPlace& place : pluginPlaces(toolFolder, installed)) {
            f.plugin.looked.push_back(ansiText(place.path));
            if (!isFileAt(place.path))
                continue;
            g.pluginPath = place.path;
            f.plugin.source = place.kind == PluginPlace::Kind::BesideTool ? PluginSource::BesideTool
                : place.kind == PluginPlace::Kind::Installed              ? PluginSource::Installed
                                                                          : PluginSource::AboveTool;
            break;
        }
    }
    if (!g.pluginPath.empty()) {
        // The full path, as the plug-in's own module would name itself.
        std::wstring full(32768, L'\0');
        const DWORD n = GetFullPathNameW(g.pluginPath.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        // On success n is the length without the terminator; if the buffer were too small it would
        // be the size needed, and 0 means failure. In both of those cases the path stays as it was
        // given.
        if (n > 0 && n < full.size()) {
            full.resize(n);
            g.pluginPath = full;
        }
        f.plugin.file = fileFacts(g.pluginPath);
        // The list of places serves only to explain a failed search, so it is dropped once a file
        // is found.
        if (f.plugin.file.found)
            f.plugin.looked.clear();
    }

    HostFolderSource hostSource = HostFolderSource::Unknown;
    if (options.hostFolder) {
        hostSource = HostFolderSource::Given;
        g.hostFolder = *options.hostFolder;
    } else if (const auto fromInstall = hostFolderOfInstalledPlugin(folderOf(g.pluginPath), installed)) {
        hostSource = HostFolderSource::InstalledPluginFolder;
        g.hostFolder = *fromInstall;
    } else if (std::wstring typed = ask != nullptr ? ask(language) : std::wstring(); !typed.empty()) {
        hostSource = HostFolderSource::Typed;
        g.hostFolder = typed;
    }
    // Trailing separators are removed, but the limit of 3 keeps "C:\" whole, since "C:" alone
    // would mean the current folder of that drive.
    while (g.hostFolder.size() > 3 && (g.hostFolder.back() == L'\\' || g.hostFolder.back() == L'/'))
        g.hostFolder.pop_back();
    f.host = hostFacts(hostSource, g.hostFolder);
    f.mirror = mirrorFacts();

    std::optional<std::wstring> driverPath;
    f.search = driverSearch(hostSource == HostFolderSource::Unknown ? std::wstring() : g.hostFolder,
                            options.dllDirectory, g.pluginPath, driverPath);
    // With no driver found, f.driver stays empty, which differs from a driver that was found but
    // could not be read.
    if (driverPath)
        f.driver = fileFacts(*driverPath);

    const std::wstring traceName = wideText(kTraceFileName);
    std::vector<std::wstring> seen;
    // Adds each folder once, under the role it is first added with: when the tool runs in the
    // host's folder, that trace is listed as HostFolder and not again as CurrentFolder.
    auto addTrace = [&](const std::wstring& folder, TraceFileFacts::Where where) {
        for (const std::wstring& s : seen)
            if (sameFolder(s, folder))
                return;
        seen.push_back(folder);
        f.traces.push_back(traceFileFacts(pathIn(folder, traceName), where));
    };
    if (hostSource != HostFolderSource::Unknown && f.host.folderExists)
        addTrace(g.hostFolder, TraceFileFacts::Where::HostFolder);
    if (!f.host.virtualStoreFolder.empty())
        addTrace(wideText(f.host.virtualStoreFolder), TraceFileFacts::Where::VirtualStore);
    addTrace(driver_search_detail::windowsText([](wchar_t* b, DWORD n) { return GetCurrentDirectoryW(n, b); }),
             TraceFileFacts::Where::CurrentFolder);
    // Files named by the user are added without that comparison, so one that was already listed
    // appears again as Given.
    for (const std::wstring& given : options.traces)
        f.traces.push_back(traceFileFacts(given, TraceFileFacts::Where::Given));
    return g;
}
}   // namespace orvantelle::diagnose
