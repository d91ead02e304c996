#pragma once
// Everything the diagnostics tool found, as plain values: the Windows edge fills it, the verdict
// judges it and the report tells it. Texts are 8-bit, in the Windows ANSI code page, as the
// plug-in's own texts and files are; a path is given as Windows names it, converted to that code
// page. No Windows header.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diagnose/pe_image.h"

namespace orvantelle::diagnose {

struct WindowsFacts {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    std::string servicePack;   // empty when none
    std::string wine;          // the version of Wine when the tool runs under it, else empty
    bool windows64 = false;    // a 64-bit Windows (this 32-bit tool runs in its WOW64 layer)
    uint32_t ansiCodePage = 0;
    uint32_t oemCodePage = 0;
    std::string uiLanguage;   // as Windows names it: "fr-FR"
};

// A version resource, as Explorer's Properties > Details shows it.
struct VersionResource {
    std::string fixedVersion;                                   // the four numbers of the fixed part, "1.0.0.0"
    std::vector<std::pair<std::string, std::string>> strings;   // name and text, in a fixed order
};

// A file the tool examined: its size, its digest, its version resource, its headers.
struct FileFacts {
    std::string path;
    bool found = false;
    std::string readError;   // when found but not read: why
    uint64_t size = 0;
    std::string sha256;
    std::optional<VersionResource> version;
    PeFacts pe;
};

enum class PluginSource { Given, BesideTool, Installed, AboveTool, None };

struct PluginFacts {
    PluginSource source = PluginSource::None;
    FileFacts file;
    std::vector<std::string> looked;   // the places looked in, in order, when none was found
};

enum class HostFolderSource { Given, InstalledPluginFolder, Typed, Unknown };

// One [Orvantelle] key of a settings file: its text as the profile functions give it, or none
// when the key is absent.
struct SettingsKeyText {
    std::string key;
    std::optional<std::string> text;
};

struct SettingsFileFacts {
    std::string path;
    bool exists = false;
    std::string readError;
    uint64_t size = 0;
    std::string bytes;                   // the whole file, for the archive
    std::vector<SettingsKeyText> keys;   // the eight keys, in the plug-in's order
    bool writable = false;               // the file itself may be written (it exists)
};

struct HostFacts {
    HostFolderSource source = HostFolderSource::Unknown;
    std::string folder;   // without a trailing separator
    bool folderExists = false;
    bool writable = false;
    std::string writeError;
    SettingsFileFacts beside;
    std::string virtualStoreFolder;   // where Windows would keep the folder's copies; empty when none
    SettingsFileFacts virtualStore;
};

// A registry value of the mirror, as the plug-in's fallback reads it.
struct MirrorValueFacts {
    std::string name;
    enum class Kind { Missing, Text, OtherType, Unreadable } kind = Kind::Missing;
    std::string text;
};

struct MirrorFacts {
    bool keyExists = false;
    std::vector<MirrorValueFacts> values;   // IP1 to IP4
};

// Where a searched folder comes from.
enum class SearchPlace { ProgramFolder, DllDirectory, SystemFolder, WindowsFolder, Path };

struct SearchRow {
    std::string folder;
    SearchPlace place = SearchPlace::Path;
    bool holdsDriver = false;
};

// A CCD_Driver.dll that the search does not reach, and why.
struct UnusedDriver {
    enum class Where { CurrentFolder, BesidePlugin } where = Where::CurrentFolder;
    std::string path;
};

struct DriverSearchFacts {
    std::vector<SearchRow> rows;
    std::optional<size_t> chosen;   // the row whose file the plug-in loads
    bool dllDirectoryGiven = false;
    std::vector<UnusedDriver> unused;
};

struct TraceFileFacts {
    enum class Where { HostFolder, VirtualStore, CurrentFolder, Given } where = Where::HostFolder;
    std::string path;
    bool exists = false;
    std::string readError;
    uint64_t size = 0;
    std::string modified;   // local time, "2027-01-04 12:00:01"
    std::string bytes;      // for the archive; empty when too large to take
    bool tooLarge = false;
    std::vector<std::string> lastLines;
};

// What the stand-in host wrote of its one open, and what it could not.
struct StandInResult {
    bool pluginLoaded = false;
    std::string pluginError;
    bool opened = false;
    std::string driverModule;   // the CCD_Driver.dll the process held after the open; empty: none
    std::string cameraName;
    int32_t width = 0;
    int32_t height = 0;
    double pixelWidth = 0;   // as the host reads them, in micrometres
    double pixelHeight = 0;
};

struct ConnectFacts {
    enum class End {
        Finished,     // the stand-in host ran to its end and wrote its result
        NotStarted,   // the scratch folder or the stand-in host could not be made or started
        Crashed,      // it ended without its result (an exception in the driver, most likely)
        TimedOut,     // it was still in a call when the time was up, and was ended
    };
    End end = End::NotStarted;
    std::string whyNotStarted;
    uint32_t exitCode = 0;
    uint32_t secondsAllowed = 0;
    std::string scratchFolder;
    std::string settingsCopiedFrom;   // empty: there was no settings file to copy
    StandInResult result;
    std::string trace;             // the trace of the attempt, whole
    bool mirrorChanged = false;    // something changed the registry mirror during the attempt
    bool mirrorRestored = false;   // and it was put back as it was
};

struct ArchiveEntryFacts {
    std::string name;
    enum class What { Report, SettingsBeside, SettingsVirtualStore, Registry, DriverInfo, Trace, ConnectTrace } what;
    std::string source;   // the file it was taken from, when one
};

struct Findings {
    std::string toolVersion;
    std::string when;   // local time of the run
    std::string currentFolder;
    WindowsFacts windows;
    PluginFacts plugin;
    HostFacts host;
    MirrorFacts mirror;
    DriverSearchFacts search;
    std::optional<FileFacts> driver;   // the file the search gives
    std::vector<TraceFileFacts> traces;
    std::optional<ConnectFacts> connect;
    std::optional<std::string> archivePath;
    std::vector<ArchiveEntryFacts> archive;   // what the archive holds, when one is written
    std::string archiveError;                 // set when it could not be written
};
}   // namespace orvantelle::diagnose
