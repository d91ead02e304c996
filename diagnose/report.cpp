/*
 * Turns gathered findings into the report's text, the two smaller texts for the archive and the
 * archive's list of entries. renderReport works out once how the plug-in reads its settings, then
 * hands one Writer through the section functions, which append their lines; their call order is
 * the report's order. The small functions that return a T map an enumerator to the text that names
 * it, and Writer looks that text up in the chosen language. Nothing here gathers facts: the
 * findings and the troubles come from the caller and are only read.
 */
#include "diagnose/report.h"

#include <cstdio>

#include "diagnose/connection_account.h"
#include "diagnose/settings_view.h"
#include "interface/driver_contract.h"
#include "settings/settings_keys.h"

namespace orvantelle::diagnose {

namespace {
constexpr char kEnd[] = "\r\n";
constexpr size_t kLabelColumn = 26;

std::string bytesText(uint64_t n) { return std::to_string(n); }

// Micrometres as the host reads them, without trailing zeros: 9, 7.4, 5.86.
std::string micrometres(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    std::string s = text;
    // 9 is printed as "9.000": the zeros go first, then the point left bare. The point also stops
    // the loop, so 10 stays "10".
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

// Collects the text in one string and knows the language, so that a section needs neither; take
// moves the string out and must come last.
class Writer {
public:
    explicit Writer(Language language) : language_(language) {}

    std::string say(T id, std::initializer_list<std::string_view> args = {}) const { return text(language_, id, args); }

    void heading(T id)
    {
        out_ += kEnd;
        out_ += "== " + say(id) + kEnd;
    }
    void field(T label, std::string_view value)
    {
        std::string left = say(label) + (language_ == Language::French ? " :" : ":");
        // A label that with its colon is shorter than 26 characters is padded to that column; a
        // longer one still gets one space before its value, so 30 characters become 31.
        left.resize(std::max(left.size() + 1, kLabelColumn), ' ');
        out_ += left;
        out_ += value;
        out_ += kEnd;
    }
    void line(std::string_view text, size_t indent = 0)
    {
        out_.append(indent, ' ');
        out_ += text;
        out_ += kEnd;
    }
    // A value that a French sentence puts after " : ", an English one after ": ".
    std::string colon() const { return language_ == Language::French ? " : " : ": "; }
    Language language() const { return language_; }
    std::string take() { return std::move(out_); }

private:
    Language language_;
    std::string out_;
};

std::string versionText(const Writer& w, const std::optional<VersionResource>& version)
{
    if (!version)
        return w.say(T::NoVersionResource);
    std::string text = version->fixedVersion;
    for (const auto& [name, value] : version->strings)
        if (name == "FileDescription" && !value.empty())
            text += ", " + value;
    return text;
}

void versionStrings(Writer& w, const std::optional<VersionResource>& version)
{
    if (!version)
        return;
    for (const auto& [name, value] : version->strings)
        w.line(name + w.colon() + value, 4);
}

// The reading is settled first: for a file that is not PE the other fields hold their defaults,
// and dll = false would pass it off as a program. The DLL test then comes before the machine
// tests, so that a 32-bit program is not named a 32-bit DLL.
std::string kindText(const Writer& w, const PeFacts& pe)
{
    switch (pe.reading) {
    case PeFacts::Reading::NotPe:
        return w.say(T::KindNotPe);
    case PeFacts::Reading::Damaged:
        return w.say(T::KindDamaged, {pe.damage});
    case PeFacts::Reading::Read:
        break;
    }
    if (!pe.dll)
        return w.say(T::KindProgram, {machineName(pe.machine)});
    if (pe.machine == kMachineX86)
        return w.say(T::KindDll32);
    if (pe.machine == kMachineX64)
        return w.say(T::KindDll64);
    return w.say(T::KindDllOther, {machineName(pe.machine)});
}

// The file's common lines: version, size, digest, kind.
void fileFields(Writer& w, const FileFacts& file)
{
    // An unreadable file gets this one line, since its size, digest and headers would otherwise be
    // shown as if they had been read.
    if (!file.readError.empty()) {
        w.field(T::LabelRead, w.say(T::CannotBeRead, {file.readError}));
        return;
    }
    w.field(T::LabelVersion, versionText(w, file.version));
    versionStrings(w, file.version);
    w.field(T::LabelSize, w.say(T::Bytes, {bytesText(file.size)}));
    w.field(T::LabelSha256, file.sha256);
    w.field(T::LabelKind, kindText(w, file.pe));
}

void windowsSection(Writer& w, const WindowsFacts& win)
{
    w.heading(T::HeadingWindows);
    // 6, 1 and 7601 give "Windows 7 (6.1.7601)", and a service pack is added after the bracket.
    // The numbers stay visible for a Windows the table of names does not know.
    std::string version = windowsName(win.major, win.minor, win.build) + " (" + std::to_string(win.major) + "."
        + std::to_string(win.minor) + "." + std::to_string(win.build) + ")";
    if (!win.servicePack.empty())
        version += " " + win.servicePack;
    if (!win.wine.empty())
        version += ", " + w.say(T::UnderWine, {win.wine});
    w.field(T::LabelVersion, version);
    w.field(T::LabelWindowsBits, w.say(win.windows64 ? T::Bits64 : T::Bits32));
    w.field(T::LabelCodePages, "ANSI " + std::to_string(win.ansiCodePage) + ", OEM " + std::to_string(win.oemCodePage));
    w.field(T::LabelUiLanguage, win.uiLanguage);
}

// None has no text of its own: pluginSection returns before it asks. The return after the switch
// only gives that value a result.
T pluginSourceText(PluginSource source)
{
    switch (source) {
    case PluginSource::Given:
        return T::PluginGiven;
    case PluginSource::BesideTool:
        return T::PluginBesideTool;
    case PluginSource::Installed:
        return T::PluginInstalled;
    case PluginSource::AboveTool:
        return T::PluginAboveTool;
    case PluginSource::None:
        break;
    }
    return T::PluginGiven;
}

void pluginSection(Writer& w, const PluginFacts& plugin)
{
    w.heading(T::HeadingPlugin);
    // With no plug-in chosen there is no file to describe, so the places tried are listed instead,
    // joined by "; ".
    if (plugin.source == PluginSource::None) {
        std::string looked;
        for (const std::string& place : plugin.looked)
            looked += (looked.empty() ? "" : "; ") + place;
        w.field(T::LabelFile, w.say(T::PluginNoneFound, {looked}));
        return;
    }
    w.field(T::LabelFile, plugin.file.path + " (" + w.say(pluginSourceText(plugin.source)) + ")");
    if (!plugin.file.found) {
        w.line(w.say(T::FileNotFound), 2);
        return;
    }
    fileFields(w, plugin.file);
}

T hostSourceText(HostFolderSource source)
{
    switch (source) {
    case HostFolderSource::Given:
        return T::HostGiven;
    case HostFolderSource::InstalledPluginFolder:
        return T::HostFromInstall;
    case HostFolderSource::Typed:
        return T::HostTyped;
    case HostFolderSource::Unknown:
        break;
    }
    return T::HostGiven;
}

std::string switchWord(Boolean on) { return switchText(on != 0); }

// Used for the file beside the program and for the virtual store's copy. A missing or unreadable
// file ends at its one line; otherwise each key follows, with its text or with the value that
// holds in its absence.
void settingsFileLines(Writer& w, T label, const SettingsFileFacts& file)
{
    if (!file.exists) {
        w.field(label, file.path + w.colon() + w.say(T::NoFile));
        return;
    }
    if (!file.readError.empty()) {
        w.field(label, file.path + w.colon() + w.say(T::CannotBeRead, {file.readError}));
        return;
    }
    w.field(label, file.path + ", " + w.say(T::Bytes, {bytesText(file.size)}));
    for (const SettingsKeyText& key : file.keys) {
        if (key.text) {
            w.line(key.key + " = " + *key.text, 4);
            continue;
        }
        const char* fallback = "";
        // The fallback is looked up by the key's exact name in the table of settings; a key the
        // table lacks is printed with an empty one.
        for (const SettingKey& k : kSettingKeys)
            if (key.key == k.name)
                fallback = k.fallback;
        w.line(key.key + w.colon() + w.say(T::KeyAbsent, {fallback}), 4);
    }
    if (!file.writable)
        w.line(w.say(T::FileNotWritable), 4);
}

void hostSection(Writer& w, const Findings& f, const SettingsAsRead& read)
{
    const HostFacts& host = f.host;
    w.heading(T::HeadingHost);
    // Without a folder, or with one that does not exist, nothing below can be looked at, so the
    // section ends early, before the settings as the plug-in reads them.
    if (host.source == HostFolderSource::Unknown) {
        w.field(T::LabelFolder, w.say(T::HostUnknown));
        return;
    }
    w.field(T::LabelFolder, host.folder + " (" + w.say(hostSourceText(host.source)) + ")");
    if (!host.folderExists) {
        w.line(w.say(T::FolderMissing), 2);
        return;
    }
    w.field(T::LabelWritable, host.writable ? w.say(T::Yes) : w.say(T::NoBecause, {host.writeError}));
    settingsFileLines(w, T::LabelSettingsFile, host.beside);
    if (host.virtualStoreFolder.empty()) {
        w.field(T::LabelVirtualStore, w.say(T::NoVirtualStore));
    } else {
        settingsFileLines(w, T::LabelVirtualStore, host.virtualStore);
        if (host.virtualStore.exists)
            w.line(w.say(T::VirtualStoreReadInstead), 4);
    }
    // These are the effective values, after the choice of file, the defaults and the mirror, and
    // the lines below tell where they came from. They can differ from either file printed above.
    const PluginSettings& s = read.settings;
    w.field(T::LabelAsRead,
            w.say(T::SettingsValues,
                  {addressText(s), std::to_string(s.Port), switchWord(s.Debug), switchWord(s.InvObtu),
                   std::to_string(s.ReadSpeed)}));
    if (read.file != nullptr)
        w.line(w.say(T::SettingsFrom, {read.file->path}), 4);
    else
        w.line(w.say(T::SettingsDefaults), 4);
    // Separate from the line above, because the address alone can come from the mirror while the
    // other values come from a file or the defaults.
    if (read.addressFromMirror)
        w.line(w.say(T::AddressFromMirror), 4);
}

void mirrorSection(Writer& w, const Findings& f, const SettingsAsRead& read)
{
    w.heading(T::HeadingMirror);
    const std::string key = std::string("HKEY_CURRENT_USER\\") + kMirrorKeyPath;
    if (!f.mirror.keyExists) {
        w.field(T::LabelKey, key + w.colon() + w.say(T::NoKey));
    } else {
        w.field(T::LabelKey, key);
        for (const MirrorValueFacts& v : f.mirror.values) {
            // Each value states its own kind, so one that is missing or of another type is told
            // apart from one with an empty text.
            switch (v.kind) {
            case MirrorValueFacts::Kind::Text:
                w.line(v.name + " = " + v.text, 4);
                break;
            case MirrorValueFacts::Kind::Missing:
                w.line(v.name + w.colon() + w.say(T::ValueMissing), 4);
                break;
            case MirrorValueFacts::Kind::OtherType:
                w.line(v.name + w.colon() + w.say(T::ValueNotText), 4);
                break;
            case MirrorValueFacts::Kind::Unreadable:
                w.line(v.name + w.colon() + w.say(T::ValueUnreadable), 4);
                break;
            }
        }
    }
    // Compared even when the key is missing, so that the section closes with an agreement line in
    // that case too.
    const MirrorComparison c = compareMirror(read, f.mirror);
    switch (c.agreement) {
    case MirrorAgreement::NoMirror:
        w.field(T::LabelAgreement, w.say(T::MirrorNone));
        break;
    case MirrorAgreement::Agrees:
        w.field(T::LabelAgreement, w.say(T::MirrorAgrees, {c.fileAddress}));
        break;
    // Both addresses are printed here, the mirror's first and the file's second; swapping them
    // would blame the wrong side.
    case MirrorAgreement::Disagrees:
        w.field(T::LabelAgreement, w.say(T::MirrorDisagrees, {c.mirrorAddress, c.fileAddress}));
        break;
    case MirrorAgreement::MirrorStandsIn:
        w.field(T::LabelAgreement, w.say(T::MirrorStandsIn, {c.mirrorAddress}));
        break;
    case MirrorAgreement::FileUnknown:
        w.field(T::LabelAgreement, w.say(T::MirrorNothingToCompare));
        break;
    }
}

T searchPlaceText(SearchPlace place)
{
    switch (place) {
    case SearchPlace::ProgramFolder:
        return T::PlaceProgram;
    case SearchPlace::DllDirectory:
        return T::PlaceDllDirectory;
    case SearchPlace::SystemFolder:
        return T::PlaceSystem;
    case SearchPlace::WindowsFolder:
        return T::PlaceWindows;
    case SearchPlace::Path:
        break;
    }
    return T::PlacePath;
}

void searchSection(Writer& w, const Findings& f)
{
    const DriverSearchFacts& search = f.search;
    w.heading(T::HeadingSearch);
    w.line(w.say(T::SearchIntro));
    for (size_t i = 0; i < search.rows.size(); ++i) {
        const SearchRow& row = search.rows[i];
        T state = T::RowEmpty;
        // chosen is an index from 0, while the printed numbers start at 1: chosen 1 marks the line
        // "2.". Another row that holds the driver is shown as shadowed, and the chosen row must be
        // tested first because it may hold the driver too.
        if (search.chosen && *search.chosen == i)
            state = T::RowLoaded;
        else if (row.holdsDriver)
            state = T::RowShadowed;
        w.line(std::to_string(i + 1) + ". " + row.folder + " (" + w.say(searchPlaceText(row.place)) + ")" + w.colon()
                   + w.say(state),
               2);
    }
    if (f.host.source == HostFolderSource::Unknown)
        w.line(w.say(T::SearchProgramUnknown));
    if (!search.dllDirectoryGiven)
        w.line(w.say(T::SearchHostChoices));
    // chosen and f.driver are separate facts, so the driver is tested again before its path is
    // read; without it the value is left empty.
    if (search.chosen)
        w.field(T::LabelLoads, f.driver ? f.driver->path : std::string());
    else
        w.field(T::LabelLoads, w.say(T::LoadsNothing));
    for (const UnusedDriver& unused : search.unused)
        w.line(
            w.say(unused.where == UnusedDriver::Where::CurrentFolder ? T::UnusedInCurrentFolder : T::UnusedBesidePlugin,
                  {unused.path}));
}

// Serves the report and, through driverInfoText, a text of its own, so a change here shows in
// both.
void driverSection(Writer& w, const Findings& f)
{
    w.heading(T::HeadingDriver);
    if (!f.driver) {
        w.line(w.say(T::NoDriverFile));
        return;
    }
    const FileFacts& d = *f.driver;
    w.field(T::LabelFile, d.path);
    fileFields(w, d);
    // The entry is judged only from a complete export table. For a file read in part, a name not
    // found would prove nothing.
    if (!d.readError.empty() || d.pe.reading != PeFacts::Reading::Read)
        return;
    const EntryOffer offer = entryOffer(d.pe, kDriverEntryName);
    // exact must be tested first: entryOffer may also have filled nearName from a name earlier in
    // the table.
    if (offer.exact)
        w.field(T::LabelEntry, w.say(T::EntryExported, {kDriverEntryName}));
    else if (!offer.nearName.empty())
        w.field(T::LabelEntry, w.say(T::EntryNear, {kDriverEntryName, offer.nearName}));
    else
        w.field(T::LabelEntry, w.say(T::EntryMissing, {kDriverEntryName}));
}

T traceWhereText(TraceFileFacts::Where where)
{
    switch (where) {
    case TraceFileFacts::Where::HostFolder:
        return T::TraceInHostFolder;
    case TraceFileFacts::Where::VirtualStore:
        return T::TraceInVirtualStore;
    case TraceFileFacts::Where::CurrentFolder:
        return T::TraceInCurrentFolder;
    case TraceFileFacts::Where::Given:
        break;
    }
    return T::TraceGiven;
}

void traceSection(Writer& w, const Findings& f, const SettingsAsRead& read)
{
    w.heading(T::HeadingTrace);
    // With the folder unknown, the Debug value in read says nothing about the program's real
    // settings, so neither on nor off is claimed.
    if (!read.folderKnown)
        w.field(T::LabelDebug, w.say(T::DebugUnknown));
    else
        w.field(T::LabelDebug, w.say(read.settings.Debug != 0 ? T::DebugOn : T::DebugOff));
    w.field(T::LabelWhere, w.say(T::TraceWhere));
    if (!f.host.virtualStoreFolder.empty())
        w.line(w.say(T::TraceVirtualStore, {f.host.virtualStoreFolder}), 4);
    w.line(w.say(T::TraceEmptiedAtStart), 4);
    // Each place looked in gets a line, found or not, so that a reader sees where no trace was.
    for (const TraceFileFacts& t : f.traces) {
        const std::string where = " (" + w.say(traceWhereText(t.where)) + ")";
        if (!t.exists) {
            w.field(T::LabelLooked, t.path + where + w.colon() + w.say(T::NoFile));
            continue;
        }
        if (!t.readError.empty()) {
            w.field(T::LabelLooked, t.path + where + w.colon() + w.say(T::CannotBeRead, {t.readError}));
            continue;
        }
        w.field(T::LabelLooked, t.path + where + w.colon() + w.say(T::TraceFile, {bytesText(t.size), t.modified}));
        // Size does not end the entry: the last lines are still printed when there are any.
        // archivePlan does leave such a file out.
        if (t.tooLarge)
            w.line(w.say(T::TraceTooLarge), 4);
        if (t.lastLines.empty())
            continue;
        w.line(w.say(T::TraceLastLines), 4);
        for (const std::string& line : t.lastLines)
            w.line(line, 6);
    }
}

// Three steps have texts of their own; the default sends every other step to StepCommand, which
// stepTitle takes as the sign to print the command's own name.
T stepName(ConnectStep step)
{
    switch (step) {
    case ConnectStep::LoadPlugin:
        return T::StepLoadPlugin;
    case ConnectStep::LoadDriver:
        return T::StepLoadDriver;
    case ConnectStep::ResolveEntry:
        return T::StepResolveEntry;
    default:
        break;
    }
    return T::StepCommand;
}

std::string stepTitle(const Writer& w, ConnectStep step)
{
    const T name = stepName(step);
    if (name == T::StepCommand)
        return std::string(commandOfStep(step));
    return w.say(name, {kDriverEntryName});
}

// Called for a stopped step alone, so an end that is not a timeout is taken as a crash. The exit
// code is printed as eight hexadecimal digits: 3221225477 gives "0xC0000005", the form in which
// Windows exception codes are usually listed.
std::string endedHow(const Writer& w, const ConnectFacts& c)
{
    if (c.end == ConnectFacts::End::TimedOut)
        return w.say(T::EndedTimedOut, {std::to_string(c.secondsAllowed)});
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(c.exitCode));
    return w.say(T::EndedCrashed, {code});
}

void connectSection(Writer& w, const Findings& f)
{
    w.heading(T::HeadingConnect);
    // No connection facts at all means that no trial was asked for; NotStarted below means that
    // one was asked for and could not begin. Only the second has a reason to print.
    if (!f.connect) {
        w.line(w.say(T::ConnectNotAsked));
        return;
    }
    const ConnectFacts& c = *f.connect;
    if (c.end == ConnectFacts::End::NotStarted) {
        w.line(w.say(T::ConnectCouldNotTry, {c.whyNotStarted}));
        return;
    }
    if (c.settingsCopiedFrom.empty())
        w.line(w.say(T::ConnectHowNoSettings, {c.scratchFolder}));
    else
        w.line(w.say(T::ConnectHow, {c.scratchFolder, c.settingsCopiedFrom}));
    const ConnectionAccount account = accountOfConnection(c);
    for (size_t i = 0; i < account.steps.size(); ++i) {
        const StepOutcome& s = account.steps[i];
        std::string state;
        switch (s.state) {
        case StepOutcome::State::Done:
            state = w.say(T::StepDone);
            break;
        case StepOutcome::State::Refused:
            state = w.say(T::StepRefused);
            break;
        case StepOutcome::State::Stopped:
            state = w.say(T::StepStopped, {endedHow(w, c)});
            break;
        case StepOutcome::State::NotReached:
            state = w.say(T::StepNotReached);
            break;
        }
        if (!s.detail.empty())
            state += w.colon() + s.detail;
        w.line(std::to_string(i + 1) + ". " + stepTitle(w, s.step) + w.colon() + state, 2);
        for (const std::string& reply : s.replies)
            w.line(w.say(T::StepReply, {reply}), 6);
        if (s.state != StepOutcome::State::Done)
            continue;
        // A step can be done although a later one crashed or ran out of time; the result is used
        // only after a run that finished.
        if (s.step == ConnectStep::GetCcdInfos && c.end == ConnectFacts::End::Finished)
            w.line(w.say(T::CameraFound,
                         {c.result.cameraName, micrometres(c.result.pixelWidth), micrometres(c.result.pixelHeight)}),
                   6);
        if (s.step == ConnectStep::GetClockModes && c.end == ConnectFacts::End::Finished)
            w.line(w.say(T::SensorFound, {std::to_string(c.result.width), std::to_string(c.result.height)}), 6);
    }
    if (c.end == ConnectFacts::End::Finished)
        w.line(w.say(T::ConnectClosed));
    // Told however the trial ended, because a mirror that was changed and not put back concerns
    // the user's own registry.
    if (c.mirrorChanged)
        w.line(w.say(c.mirrorRestored ? T::MirrorPutBack : T::MirrorNotPutBack));
    w.line(w.say(T::ConnectTrace));
    const std::vector<std::string> lines = traceLines(c.trace);
    if (lines.empty())
        w.line(w.say(T::TraceEmpty), 4);
    for (const std::string& line : lines)
        w.line(line, 4);
}

// The three kinds of copied file share one text, which archiveSection completes with the entry's
// source path.
T archiveWhatText(ArchiveEntryFacts::What what)
{
    switch (what) {
    case ArchiveEntryFacts::What::Report:
        return T::ArchiveReport;
    case ArchiveEntryFacts::What::SettingsBeside:
    case ArchiveEntryFacts::What::SettingsVirtualStore:
    case ArchiveEntryFacts::What::Trace:
        return T::ArchiveCopyOf;
    case ArchiveEntryFacts::What::Registry:
        return T::ArchiveRegistry;
    case ArchiveEntryFacts::What::DriverInfo:
        return T::ArchiveDriverInfo;
    case ArchiveEntryFacts::What::ConnectTrace:
        break;
    }
    return T::ArchiveConnectTrace;
}

void archiveSection(Writer& w, const Findings& f)
{
    if (!f.archivePath)
        return;
    w.heading(T::HeadingArchive);
    w.line(w.say(T::ArchiveHolds, {*f.archivePath}));
    for (const ArchiveEntryFacts& e : f.archive)
        w.line(e.name + w.colon() + w.say(archiveWhatText(e.what), {e.source}), 2);
    if (!f.archiveError.empty())
        w.line(w.say(T::ArchiveNotWritten, {f.archiveError}));
}

// The problem's sentence and its advice, with what the problem names.
void troubleLines(Writer& w, size_t number, const Trouble& t)
{
    // A problem may bring fewer details than its text has room for; a missing one reads as empty
    // instead of past the vector's end. The views point into t, which outlives them.
    auto detail = [&](size_t i) { return i < t.details.size() ? std::string_view(t.details[i]) : std::string_view(); };
    std::string problem;
    std::string advice;
    // There is no default label, so that a compiler which warns of unhandled enumerators points
    // here when a Problem is added. Without its case a problem would be printed as a number with
    // no text.
    switch (t.problem) {
    case Problem::ArchiveNotWritten:
        problem = w.say(T::ProblemArchive, {detail(0), detail(1)});
        advice = w.say(T::AdviceArchive);
        break;
    case Problem::ConnectNotTried:
        problem = w.say(T::ProblemConnectNotTried, {detail(0)});
        advice = w.say(T::AdviceConnectNotTried);
        break;
    case Problem::PluginNotFound:
        problem = w.say(T::ProblemPluginNotFound, {detail(0)});
        advice = w.say(T::AdvicePluginNotFound);
        break;
    case Problem::NoDriver:
        problem = w.say(T::ProblemNoDriver, {detail(0)});
        advice = w.say(T::AdviceNoDriver);
        break;
    case Problem::DriverUnreadable:
        problem = w.say(T::ProblemDriverUnreadable, {detail(0), detail(1)});
        advice = w.say(T::AdviceDriverUnreadable);
        break;
    case Problem::DriverNotPe:
        problem = w.say(T::ProblemDriverNotPe, {detail(0)});
        advice = w.say(T::AdviceReplaceDriver);
        break;
    case Problem::DriverDamaged:
        problem = w.say(T::ProblemDriverDamaged, {detail(0), detail(1)});
        advice = w.say(T::AdviceReplaceDriver);
        break;
    case Problem::DriverNotDll:
        problem = w.say(T::ProblemDriverNotDll, {detail(0)});
        advice = w.say(T::AdviceReplaceDriver);
        break;
    case Problem::Driver64Bit:
        problem = w.say(T::ProblemDriver64Bit, {detail(0)});
        advice = w.say(T::AdviceDriver32Bit);
        break;
    case Problem::DriverOtherMachine:
        problem = w.say(T::ProblemDriverOtherMachine, {detail(0), detail(1)});
        advice = w.say(T::AdviceDriver32Bit);
        break;
    case Problem::DriverLacksEntry:
        // The second detail is the near name, if there was one, and its presence chooses between
        // the two sentences.
        problem = detail(1).empty() ? w.say(T::ProblemDriverLacksEntry, {detail(0), kDriverEntryName})
                                    : w.say(T::ProblemDriverNearEntry, {detail(0), kDriverEntryName, detail(1)});
        advice = w.say(T::AdviceDriverLacksEntry);
        break;
    // The braces give step and title a scope of their own; without them the later case labels
    // would jump over their initialisation, which C++ forbids.
    case Problem::ConnectionRefused: {
        // A refusal without a step is described as one of loading the plug-in.
        const ConnectStep step = t.step.value_or(ConnectStep::LoadPlugin);
        const std::string title = stepTitle(w, step);
        problem =
            detail(0).empty() ? w.say(T::ProblemRefused, {title}) : w.say(T::ProblemRefusedBecause, {title, detail(0)});
        // The sentence above is built the same way for any step, but the advice depends on it.
        // ResolveEntry reuses the advice of DriverLacksEntry, the same trouble found by reading
        // the file.
        switch (step) {
        case ConnectStep::LoadPlugin:
            advice = w.say(T::AdviceRefusedPlugin);
            break;
        case ConnectStep::LoadDriver:
            advice = w.say(T::AdviceRefusedDriverLoad);
            break;
        case ConnectStep::ResolveEntry:
            advice = w.say(T::AdviceDriverLacksEntry);
            break;
        case ConnectStep::GetDriverInfos:
            advice = w.say(T::AdviceRefusedDriverInfos);
            break;
        case ConnectStep::OpenDriver:
            advice = w.say(T::AdviceRefusedOpen);
            break;
        case ConnectStep::GetCcdInfos:
        case ConnectStep::GetClockModes:
            advice = w.say(T::AdviceRefusedCamera);
            break;
        }
        break;
    }
    case Problem::HostFolderUnknown:
        problem = w.say(T::ProblemHostUnknown);
        advice = w.say(T::AdviceHostFolder);
        break;
    case Problem::HostFolderMissing:
        problem = w.say(T::ProblemHostMissing, {detail(0)});
        advice = w.say(T::AdviceHostFolder);
        break;
    case Problem::SettingsOnlyInVirtualStore:
        problem = w.say(T::ProblemOnlyVirtualStore, {detail(0), detail(1)});
        advice = w.say(T::AdviceOnlyVirtualStore);
        break;
    case Problem::MirrorDisagrees:
        problem = w.say(T::ProblemMirrorDisagrees, {detail(0), detail(1)});
        advice = w.say(T::AdviceMirrorDisagrees);
        break;
    case Problem::NoAddress:
        problem = w.say(T::ProblemNoAddress);
        advice = w.say(T::AdviceNoAddress);
        break;
    case Problem::DebugOff:
        problem = w.say(T::ProblemDebugOff);
        advice = w.say(T::AdviceDebugOff);
        break;
    }
    w.line(std::to_string(number) + ". " + problem);
    w.line(advice, 3);
}

void verdictSection(Writer& w, const std::vector<Trouble>& troubles)
{
    w.heading(T::HeadingVerdict);
    if (troubles.empty())
        w.line(w.say(T::NothingWrong));
    else
        w.line(w.say(T::ProblemsFound, {std::to_string(troubles.size())}));
    // Troubles keep the order the caller gave them, and the count above and the numbers here
    // agree: three troubles are numbered 1 to 3.
    for (size_t i = 0; i < troubles.size(); ++i)
        troubleLines(w, i + 1, troubles[i]);
    w.line(w.say(T::ExitStatus, {std::to_string(exitStatus(troubles))}));
}
}

std::string windowsName(uint32_t major, uint32_t minor, uint32_t build)
{
    struct Row {
        uint32_t major, minor, fromBuild;
        const char* name;
    };
    // The real numbers, which RtlGetVersion gives whatever the program's manifest says; the
    // later row of the same numbers wins from its build on.
    constexpr Row kNames[] = {
        {5, 0, 0, "Windows 2000"},  {5, 1, 0, "Windows XP"},  {5, 2, 0, "Windows XP x64"},
        {6, 0, 0, "Windows Vista"}, {6, 1, 0, "Windows 7"},   {6, 2, 0, "Windows 8"},
        {6, 3, 0, "Windows 8.1"},   {10, 0, 0, "Windows 10"}, {10, 0, 22000, "Windows 11"},
    };
    // Stays for numbers no row matches, such as 6.4.
    const char* name = "Windows";
    // The loop runs on after a match, so the rows' order matters: 10.0.22631 first becomes
    // "Windows 10" and then "Windows 11", while 10.0.19045 stays at the first.
    for (const Row& row : kNames)
        if (row.major == major && row.minor == minor && build >= row.fromBuild)
            name = row.name;
    return name;
}

std::string renderReport(const Findings& f, const std::vector<Trouble>& troubles, Language language)
{
    Writer w(language);
    const SettingsAsRead read = settingsAsPluginReads(f.host, f.mirror);
    w.line(w.say(T::Title, {f.toolVersion, f.when}));
    w.line(w.say(T::ChangesNothing));
    w.field(T::LabelCurrentFolder, f.currentFolder);
    windowsSection(w, f.windows);
    pluginSection(w, f.plugin);
    hostSection(w, f, read);
    mirrorSection(w, f, read);
    searchSection(w, f);
    driverSection(w, f);
    traceSection(w, f, read);
    connectSection(w, f);
    archiveSection(w, f);
    verdictSection(w, troubles);
    return w.take();
}

std::string driverInfoText(const Findings& f, Language language)
{
    // A Writer of its own, so the text holds the driver section alone, with the blank line that
    // heading puts before it.
    Writer w(language);
    driverSection(w, f);
    return w.take();
}

// Written in fixed English whatever the report's language, with the value's type named as the
// registry names it. An absent key gives a single line.
std::string registryText(const MirrorFacts& mirror)
{
    std::string text =
        std::string("HKEY_CURRENT_USER\\") + kMirrorKeyPath + (mirror.keyExists ? "" : ": no key") + kEnd;
    if (!mirror.keyExists)
        return text;
    for (const MirrorValueFacts& v : mirror.values) {
        switch (v.kind) {
        case MirrorValueFacts::Kind::Text:
            text += v.name + " REG_SZ " + v.text + kEnd;
            break;
        case MirrorValueFacts::Kind::Missing:
            text += v.name + ": none" + kEnd;
            break;
        case MirrorValueFacts::Kind::OtherType:
            text += v.name + ": not a string value" + kEnd;
            break;
        case MirrorValueFacts::Kind::Unreadable:
            text += v.name + ": cannot be read" + kEnd;
            break;
        }
    }
    return text;
}

// Lists what the archive is to hold and the path each copied file comes from; an empty source
// means that there is no file to copy and the content is text made from the findings. The report
// and the registry text are in every plan; the rest depends on what was found and could be read.
std::vector<ArchiveEntryFacts> archivePlan(const Findings& f)
{
    using What = ArchiveEntryFacts::What;
    std::vector<ArchiveEntryFacts> plan;
    plan.push_back({"report.txt", What::Report, {}});
    if (f.host.source != HostFolderSource::Unknown && f.host.beside.exists && f.host.beside.readError.empty())
        plan.push_back({"settings/PluginOrvantelle.ini", What::SettingsBeside, f.host.beside.path});
    if (f.host.virtualStore.exists && f.host.virtualStore.readError.empty())
        plan.push_back(
            {"settings/VirtualStore/PluginOrvantelle.ini", What::SettingsVirtualStore, f.host.virtualStore.path});
    plan.push_back({"registry.txt", What::Registry, {}});
    if (f.driver)
        plan.push_back({"driver.txt", What::DriverInfo, {}});
    // Each place's trace in a folder of its own: they all have the same name.
    int given = 0;
    for (const TraceFileFacts& t : f.traces) {
        // A missing, unreadable or too large trace takes no entry and, as this test comes before
        // the numbering, no number: when the first given file is missing, the second becomes
        // "given-1".
        if (!t.exists || t.tooLarge || !t.readError.empty())
            continue;
        std::string folder;
        switch (t.where) {
        case TraceFileFacts::Where::HostFolder:
            folder = "program-folder";
            break;
        case TraceFileFacts::Where::VirtualStore:
            folder = "virtual-store";
            break;
        case TraceFileFacts::Where::CurrentFolder:
            folder = "current-folder";
            break;
        case TraceFileFacts::Where::Given:
            folder = "given-" + std::to_string(++given);
            break;
        }
        plan.push_back({"traces/" + folder + "/SpyOrvantelle.log", What::Trace, t.path});
    }
    // A trial that timed out or crashed still gets its trace; only one that never started has
    // none.
    if (f.connect && f.connect->end != ConnectFacts::End::NotStarted)
        plan.push_back({"traces/connect/SpyOrvantelle.log", What::ConnectTrace, {}});
    return plan;
}
}   // namespace orvantelle::diagnose
