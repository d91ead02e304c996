// The diagnostics tool's judgement of what it found: the verdict's problems and exit status for
// a table of installs, the connection's steps as read from a trace, a DLL's headers as made byte
// by byte, the places it looks in, and the report's table of texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "diagnose/connection_account.h"
#include "diagnose/diagnose_options.h"
#include "diagnose/pe_image.h"
#include "diagnose/places.h"
#include "diagnose/report.h"
#include "diagnose/report_texts.h"
#include "diagnose/stand_in_result.h"
#include "diagnose/verdict.h"
#include "tests/common/pe_image_builder.h"

namespace orvantelle::diagnose {

namespace {
// Makes a file that exists and is writable, with an entry for each of the eight keys whether or
// not it was given. A key that was not given keeps nullopt, which stands for a line missing from
// the file.
SettingsFileFacts settingsFile(const std::string& path, std::vector<std::pair<const char*, const char*>> keys)
{
    SettingsFileFacts file;
    file.path = path;
    file.exists = true;
    file.writable = true;
    // The order matters: cases below change Debug as keys[5]. A pair whose name is not in this
    // list is dropped without notice, and of two pairs with the same name the later wins.
    for (const char* name : {"IP1", "IP2", "IP3", "IP4", "Port", "Debug", "InvObtu", "ReadSpeed"}) {
        SettingsKeyText key{name, std::nullopt};
        for (const auto& [k, v] : keys)
            if (std::string(k) == name)
                key.text = v;
        file.keys.push_back(key);
    }
    return file;
}

// An install with nothing wrong: a driver that serves, settings beside the program with an
// address and Debug on, no mirror.
Findings healthy()
{
    // Each case of the verdict's table starts from this and changes only what it is about, so
    // anything judged a problem here would show up in every row.
    Findings f;
    f.plugin.source = PluginSource::Given;
    f.plugin.file.path = "C:\\Astro\\Plugins\\PluginOrvantelle.dll";
    f.plugin.file.found = true;
    f.host.source = HostFolderSource::Given;
    f.host.folder = "C:\\Astro";
    f.host.folderExists = true;
    f.host.writable = true;
    f.host.beside = settingsFile("C:\\Astro\\PluginOrvantelle.ini",
                                 {{"IP1", "192"}, {"IP2", "168"}, {"IP3", "0"}, {"IP4", "200"}, {"Debug", "True"}});
    // Only the path is filled in. The cases that want a copy in the store read this path back and
    // build the file's facts around it.
    f.host.virtualStore.path = "C:\\Users\\u\\AppData\\Local\\VirtualStore\\Astro\\PluginOrvantelle.ini";
    f.mirror.keyExists = false;
    // The four entries must be there even though the key does not exist, since mirrorOf fills them
    // by index and adds none.
    for (const char* name : {"IP1", "IP2", "IP3", "IP4"})
        f.mirror.values.push_back({name});
    f.search.rows = {{"C:\\Astro", SearchPlace::ProgramFolder, true},
                     {"C:\\Windows\\system32", SearchPlace::SystemFolder, false}};
    // An index into the rows above: row 0, the program's folder, is the one marked as holding the
    // driver.
    f.search.chosen = 0;
    FileFacts driver;
    driver.path = "C:\\Astro\\CCD_Driver.dll";
    driver.found = true;
    // The image is built in memory and read by the same parser the tool uses. Its arguments are
    // the machine, whether it is 64-bit wide, whether it is a DLL, and the exported names.
    driver.pe = readPeFacts(test::peImage({kMachineX86, false, true, {"AskForExecuteCCDCommand"}}));
    f.driver = driver;
    return f;
}

// The values stand for IP1 to IP4 in that order, and a null pointer marks one that is missing. At
// most four may be given, and the findings must come from healthy(), which made the entries that
// are indexed here.
void mirrorOf(Findings& f, std::vector<const char*> values)
{
    f.mirror.keyExists = true;
    for (size_t i = 0; i < values.size(); ++i) {
        f.mirror.values[i].kind = values[i] ? MirrorValueFacts::Kind::Text : MirrorValueFacts::Kind::Missing;
        f.mirror.values[i].text = values[i] ? values[i] : "";
    }
}

// An attempt that ran to its end and left a result. The plug-in counts as loaded in every such
// attempt, and whether the camera opened is passed apart from the trace, so the two must be kept
// in agreement by the caller.
ConnectFacts finishedConnection(const std::string& trace, bool opened)
{
    ConnectFacts c;
    c.end = ConnectFacts::End::Finished;
    c.result.pluginLoaded = true;
    c.result.opened = opened;
    c.trace = trace;
    return c;
}

// A successful attempt, with each command followed by its count of answers and the answers. The
// tests cut this text at places they find by content, so a change to the OPEN_Driver or
// GetCCD_infos lines moves or breaks those cuts.
const std::string kGoodTrace = "10:00:00 PluginOrvantelle 1.0.0\r\n"
                               "10:00:00 CCD_Driver Loaded\r\n"
                               "10:00:00 AskForExecuteCCDCommand loaded\r\n"
                               "10:00:00 Send GetDriverCCD_DLLinfos\r\n"
                               "10:00:00 Number of Param Out = 1\r\n"
                               "10:00:00 ParamOut0 = SUCCES\r\n"
                               "10:00:00 Send OPEN_Driver\r\n"
                               "10:00:00 Number of Param Out = 1\r\n"
                               "10:00:00 ParamOut0 = SUCCES\r\n"
                               "10:00:00 Send GetCCD_infos\r\n"
                               "10:00:00 Number of Param Out = 2\r\n"
                               "10:00:00 ParamOut0 = SUCCES\r\n"
                               "10:00:00 ParamOut1 = InfoCCD_NAME = Cam\r\n"
                               "10:00:00 Send GetClockModes\r\n"
                               "10:00:00 Number of Param Out = 1\r\n"
                               "10:00:00 ParamOut0 = SUCCES\r\n";
}

// Every row changes a healthy install, then checks the list of problems, the exit status drawn
// from that list, and the status as the report prints it.
TEST(DiagnoseVerdict, ProblemsAndExitStatusOfEachInstall)
{
    // The problems are compared as a vector, so their order is part of what is expected.
    struct Case {
        const char* name;
        std::function<void(Findings&)> change;
        std::vector<Problem> problems;
        int status;
    };
    const Case cases[] = {
        {"nothing wrong", [](Findings&) {}, {}, 0},
        {"no driver in any folder",
         [](Findings& f) {
             // The three facts are changed together, because a search that chose nothing has no
             // row with a driver and no driver file to describe.
             f.search.chosen.reset();
             f.search.rows[0].holdsDriver = false;
             f.driver.reset();
         },
         {Problem::NoDriver},
         5},
        {"a 64-bit driver",
         [](Findings& f) {
             // It is a DLL and exports the entry, so its width alone must account for the problem.
             f.driver->pe = readPeFacts(test::peImage({kMachineX64, true, true, {"AskForExecuteCCDCommand"}}));
         },
         {Problem::Driver64Bit},
         6},
        {"a driver with a decorated entry only",
         [](Findings& f) {
             // The decorated name does not count as the entry, however close it is.
             f.driver->pe = readPeFacts(test::peImage({kMachineX86, false, true, {"_AskForExecuteCCDCommand@4"}}));
         },
         {Problem::DriverLacksEntry},
         6},
        {"a program named like the driver",
         [](Findings& f) {
             // The entry is exported and the machine is right. Only the DLL mark is missing, so no
             // other driver problem may be told.
             f.driver->pe = readPeFacts(test::peImage({kMachineX86, false, false, {"AskForExecuteCCDCommand"}}));
         },
         {Problem::DriverNotDll},
         6},
        {"a text file named like the driver",
         [](Findings& f) { f.driver->pe = readPeFacts("just text, not a library"); },
         {Problem::DriverNotPe},
         6},
        {"settings only in the virtual store",
         [](Findings& f) {
             // The copy in the store has an address and Debug on, so where it lies is the one
             // thing left to report.
             f.host.virtualStore =
                 settingsFile(f.host.virtualStore.path, {{"IP1", "10"}, {"IP4", "1"}, {"Debug", "True"}});
             f.host.beside.exists = false;
         },
         {Problem::SettingsOnlyInVirtualStore},
         8},
        // Beside the file, a store's copy is what a virtualised program reads: no problem of its own.
        {"a virtual store copy beside the file",
         [](Findings& f) {
             // The copy's address starts with 10 while the file's starts with 192, and still no
             // disagreement is reported: only the registry mirror is held against the file.
             f.host.virtualStore = settingsFile(f.host.virtualStore.path, {{"IP1", "10"}, {"Debug", "True"}});
         },
         {},
         0},
        {"a mirror that agrees",
         [](Findings& f) {
             mirrorOf(f, {"192", "168", "0", "200"});
         },
         {},
         0},
        {"a mirror that disagrees",
         [](Findings& f) {
             // One number apart, 201 against 200, is enough.
             mirrorOf(f, {"192", "168", "0", "201"});
         },
         {Problem::MirrorDisagrees},
         8},
        {"a mirror with one value missing",
         [](Findings& f) {
             // A missing value counts as a disagreement even though the other three match, so a
             // half-written mirror is not passed over.
             mirrorOf(f, {"192", "168", "0", nullptr});
         },
         {Problem::MirrorDisagrees},
         8},
        // The file's 0.0.0.0 lets the mirror stand in: the plug-in then takes the mirror's address.
        {"no address in the file, one in the mirror",
         [](Findings& f) {
             // The rebuilt file has no IP keys at all. Debug is given again because otherwise the
             // row would also report DebugOff.
             f.host.beside = settingsFile(f.host.beside.path, {{"Debug", "True"}});
             mirrorOf(f, {"10", "0", "0", "5"});
         },
         {},
         0},
        {"no address anywhere",
         [](Findings& f) {
             // As in the row above, but the mirror stays as healthy() left it, without a key, so
             // nothing can supply the address.
             f.host.beside = settingsFile(f.host.beside.path, {{"Debug", "True"}});
         },
         {Problem::NoAddress},
         8},
        {"Debug off",
         [](Findings& f) { f.host.beside.keys[5].text = "true"; },
         {Problem::DebugOff},
         9},   // only "True" is on
        {"the program's folder unknown",
         [](Findings& f) { f.host.source = HostFolderSource::Unknown; },
         {Problem::HostFolderUnknown},
         8},
        {"no plug-in", [](Findings& f) { f.plugin.file.found = false; }, {Problem::PluginNotFound}, 4},
        {"a connection refused at the camera's open",
         [](Findings& f) {
             // Keeps the good trace up to the camera's open, then sends the command again with a
             // FAILED answer. The steps before it stay successful, so the refusal belongs to the
             // open.
             std::string trace = kGoodTrace.substr(0, kGoodTrace.find("10:00:00 Send OPEN_Driver"));
             trace += "10:00:00 Send OPEN_Driver\r\n10:00:00 Number of Param Out = 1\r\n10:00:00 ParamOut0 = FAILED\r\n"
                      "10:00:00 OPEN_Driver Failed\r\n";
             f.connect = finishedConnection(trace, false);
         },
         {Problem::ConnectionRefused},
         7},
        {"a connection that could not be tried",
         [](Findings& f) { f.connect = ConnectFacts{}; },
         {Problem::ConnectNotTried},
         3},
        // Several at once: each is told, and the status is the first in the way.
        {"a 64-bit driver, Debug off and a disagreeing mirror",
         [](Findings& f) {
             // Alone these three give the statuses 6, 8 and 9. The problems are listed in that
             // order and the exit status is that of the first, 6.
             f.driver->pe = readPeFacts(test::peImage({kMachineX64, true, true, {"AskForExecuteCCDCommand"}}));
             f.host.beside.keys[5].text = "False";
             mirrorOf(f, {"1", "2", "3", "4"});
         },
         {Problem::Driver64Bit, Problem::MirrorDisagrees, Problem::DebugOff},
         6},
    };
    for (const Case& c : cases) {
        // A new copy for each row, so that one row's changes cannot reach the next.
        Findings f = healthy();
        c.change(f);
        const std::vector<Trouble> troubles = judge(f);
        std::vector<Problem> problems;
        for (const Trouble& t : troubles)
            problems.push_back(t.problem);
        EXPECT_EQ(problems, c.problems) << c.name;
        EXPECT_EQ(exitStatus(troubles), c.status) << c.name;
        // Every problem is told in the report with a line of advice after it.
        const std::string report = renderReport(f, troubles, Language::English);
        // The full stop is part of the text looked for, so a status that merely begins with the
        // same digit does not match.
        EXPECT_NE(report.find("Exit status " + std::to_string(c.status) + "."), std::string::npos) << c.name;
    }
}

// Guards two steps: a status that a problem leads to must have a row among the exit statuses, and
// each of those rows must appear in the usage text. A new problem with a new status fails here
// until its row is added.
TEST(DiagnoseVerdict, EveryExitStatusIsDocumented)
{
    for (const ProblemStatus& row : kProblemStatuses) {
        const bool documented = std::any_of(std::begin(kExitStatuses), std::end(kExitStatuses),
                                            [&](const ExitStatusRow& s) { return s.status == row.status; });
        EXPECT_TRUE(documented) << "problem " << static_cast<int>(row.problem) << ", status " << row.status;
    }
    const std::string usage = diagnoseUsage("orvantelle-diagnose");
    // The layout is part of the check: two spaces, the number, two spaces, the meaning. Changing
    // the spacing in the usage text breaks this test.
    for (const ExitStatusRow& s : kExitStatuses)
        EXPECT_NE(usage.find("  " + std::to_string(s.status) + "  " + s.meaning), std::string::npos) << s.status;
}

// Refused is a step whose failure the trace tells, Stopped one that was begun and never answered,
// and NotReached each step after either. The failed step expected is the one that was refused or
// stopped.
TEST(DiagnoseConnection, StepsReadFromTheAttemptsTrace)
{
    using State = StepOutcome::State;
    struct Case {
        const char* name;
        ConnectFacts connect;
        // Index 0 is the plug-in's load, 1 the driver's load, 3 GetDriverInfos and 4 OpenDriver.
        // The detail checks after the loop rely on the same positions.
        std::vector<State> states;   // the seven steps, in order
        // Empty when no step failed.
        std::optional<ConnectStep> failedAt;
    };
    // The count and SUCCES lines occur after several commands, so the search includes the
    // GetCCD_infos line that follows them. That picks out the answer to OPEN_Driver, and the text
    // kept ends right after that command was sent.
    const std::string upToOpen = kGoodTrace.substr(
        0,
        kGoodTrace.find(
            "10:00:00 Number of Param Out = 1\r\n10:00:00 ParamOut0 = SUCCES\r\n10:00:00 Send GetCCD_infos"));
    // An attempt that ended early wrote no result: only its trace tells how far it came.
    ConnectFacts crashedInOpen;
    crashedInOpen.trace = upToOpen;
    crashedInOpen.end = ConnectFacts::End::Crashed;
    // The same trace with another ending: a crash and a timeout must give the same steps, since
    // both are read from the last command sent.
    ConnectFacts timedOut = crashedInOpen;
    timedOut.end = ConnectFacts::End::TimedOut;
    ConnectFacts noTrace;
    // With no trace at all, even the first step has nothing to show it was completed, so it is the
    // one that stopped.
    noTrace.end = ConnectFacts::End::TimedOut;
    // The fault is logged between the command and its answer, and the attempt goes on to write a
    // Failed line. That is why the step is expected as Refused and not as Stopped.
    const std::string faultTrace = "10:00:00 CCD_Driver Loaded\r\n10:00:00 AskForExecuteCCDCommand loaded\r\n"
                                   "10:00:00 Send GetDriverCCD_DLLinfos\r\n"
                                   "10:00:00 CCD_Driver faulted in GetDriverCCD_DLLinfos: exception 0xC0000005\r\n"
                                   "10:00:00 Number of Param Out = 1\r\n10:00:00 GetDriverCCD_DLLinfos Failed\r\n";
    const Case cases[] = {
        {"every step done", finishedConnection(kGoodTrace, true), std::vector<State>(7, State::Done), std::nullopt},
        {"no driver found",
         finishedConnection("10:00:00 PluginOrvantelle 1.0.0\r\n10:00:00 Error loading CCD_Driver\r\n"
                            "10:00:00 CCD_Driver.dll not found in: C:\\Astro\r\n",
                            false),
         {State::Done, State::Refused, State::NotReached, State::NotReached, State::NotReached, State::NotReached,
          State::NotReached},
         ConnectStep::LoadDriver},
        // Sent, and never answered: the driver did not come back from the call.
        {"a crash inside the camera's open",
         crashedInOpen,
         {State::Done, State::Done, State::Done, State::Done, State::Stopped, State::NotReached, State::NotReached},
         ConnectStep::OpenDriver},
        {"no answer in time",
         timedOut,
         {State::Done, State::Done, State::Done, State::Done, State::Stopped, State::NotReached, State::NotReached},
         ConnectStep::OpenDriver},
        {"no answer in time, and no trace: the plug-in's load itself",
         noTrace,
         {State::Stopped, State::NotReached, State::NotReached, State::NotReached, State::NotReached, State::NotReached,
          State::NotReached},
         ConnectStep::LoadPlugin},
        {"a fault in the driver's call, which the plug-in takes as a refusal",
         finishedConnection(faultTrace, false),
         {State::Done, State::Done, State::Done, State::Refused, State::NotReached, State::NotReached,
          State::NotReached},
         ConnectStep::GetDriverInfos},
    };
    for (const Case& c : cases) {
        // The account is made from the connection's facts alone, without the other findings.
        const ConnectionAccount account = accountOfConnection(c.connect);
        std::vector<State> states;
        for (const StepOutcome& s : account.steps)
            states.push_back(s.state);
        EXPECT_EQ(states, c.states) << c.name;
        EXPECT_EQ(account.failedAt, c.failedAt) << c.name;
    }
    const ConnectionAccount refused = accountOfConnection(finishedConnection(
        "10:00:00 Error loading CCD_Driver\r\n10:00:00 CCD_Driver.dll not found in: C:\\Astro\r\n", false));
    // The detail is the line that says where the search went, not the more general error line
    // before it, and it comes without its time stamp.
    EXPECT_EQ(refused.steps[1].detail, "CCD_Driver.dll not found in: C:\\Astro");
    // The fault is what the report names as the step's refusal.
    EXPECT_EQ(accountOfConnection(finishedConnection(faultTrace, false)).steps[3].detail,
              "CCD_Driver faulted in GetDriverCCD_DLLinfos: exception 0xC0000005");
}

TEST(DiagnosePeImage, ReadsWhatEachFileSaysOfItself)
{
    using Reading = PeFacts::Reading;
    // Kept apart from the table because the two damaged cases are cut out of this same image. The
    // second exported name gives one of them a place to cut.
    const std::string good = test::peImage({kMachineX86, false, true, {"AskForExecuteCCDCommand", "Other"}});
    // For a file that is not PE the fields after the reading are fillers and are never compared.
    struct Case {
        const char* name;
        std::string bytes;
        Reading reading;
        uint16_t machine;
        bool wide;
        bool dll;
        std::vector<std::string> exports;
    };
    const Case cases[] = {
        {"a 32-bit DLL", good, Reading::Read, kMachineX86, false, true, {"AskForExecuteCCDCommand", "Other"}},
        {"a 64-bit DLL",
         test::peImage({kMachineX64, true, true, {"AskForExecuteCCDCommand"}}),
         Reading::Read,
         kMachineX64,
         true,
         true,
         {"AskForExecuteCCDCommand"}},
        {"a program", test::peImage({kMachineX86, false, false, {}}), Reading::Read, kMachineX86, false, false, {}},
        {"an ARM64 DLL",
         test::peImage({kMachineArm64, true, true, {"A"}}),
         Reading::Read,
         kMachineArm64,
         true,
         true,
         {"A"}},
        {"text",
         "not a library at all, but long enough to hold the headers' first sixty-four bytes",
         Reading::NotPe,
         0,
         false,
         false,
         {}},
        {"MZ without PE", "MZ" + std::string(200, '\0'), Reading::NotPe, 0, false, false, {}},
        // The headers whole, the section with the export table cut off.
        {"cut after the headers", good.substr(0, 0x200), Reading::Damaged, kMachineX86, false, true, {}},
        {"cut inside the names", good.substr(0, good.find("Other")), Reading::Damaged, kMachineX86, false, true, {}},
    };
    for (const Case& c : cases) {
        const PeFacts pe = readPeFacts(c.bytes);
        // The parser's own account of the damage is printed with a failure, which tells where in
        // the image the reading stopped.
        EXPECT_EQ(pe.reading, c.reading) << c.name << ": " << pe.damage;
        if (c.reading == Reading::NotPe)
            continue;
        // These are checked for a damaged file too: the headers were whole, so what they say must
        // survive damage further on.
        EXPECT_EQ(pe.machine, c.machine) << c.name;
        EXPECT_EQ(pe.wide, c.wide) << c.name;
        EXPECT_EQ(pe.dll, c.dll) << c.name;
        // After damage the list of exports may be partial, so it is compared only for a file that
        // was read to its end.
        if (c.reading == Reading::Read) {
            EXPECT_EQ(pe.exports, c.exports) << c.name;
        }
    }
}

// A near name differs from the entry by letter case or by stdcall decoration: a leading
// underscore, an @ with digits, or both. A longer name such as the one ending in Ex is another
// function, and @x is no decoration, so neither is offered.
TEST(DiagnosePeImage, TheEntryOrANameMeantForIt)
{
    struct Case {
        std::vector<std::string> exports;
        bool exact;
        const char* nearName;
    };
    const Case cases[] = {
        {{"AskForExecuteCCDCommand"}, true, ""},
        {{"_AskForExecuteCCDCommand@4"}, false, "_AskForExecuteCCDCommand@4"},   // stdcall decoration
        {{"AskForExecuteCCDCommand@4"}, false, "AskForExecuteCCDCommand@4"},
        {{"askforexecuteccdcommand"}, false, "askforexecuteccdcommand"},   // the loader's names have case
        {{"AskForExecuteCCDCommandEx"}, false, ""},
        {{"AskForExecuteCCDCommand@x"}, false, ""},
        {{}, false, ""},
    };
    for (const Case& c : cases) {
        // The facts are filled in by hand, which leaves the parser out and allows lists of exports
        // without an image for each.
        PeFacts pe;
        pe.reading = PeFacts::Reading::Read;
        pe.exports = c.exports;
        const EntryOffer offer = entryOffer(pe, "AskForExecuteCCDCommand");
        // The row without exports needs its own label, since exports[0] would not exist.
        const std::string name = c.exports.empty() ? "(none)" : c.exports[0];
        EXPECT_EQ(offer.exact, c.exact) << name;
        // Empty for an exact match as well, so the two fields never both point to an entry in this
        // table.
        EXPECT_EQ(offer.nearName, c.nearName) << name;
    }
}

TEST(DiagnosePlaces, FoldersTheToolDerives)
{
    // The first path is the folder the plug-in was installed into, the second the tools' own
    // folder.
    const InstallRecord record{L"C:\\Astro\\Plugins", L"C:\\Users\\u\\AppData\\Local\\Programs\\PluginOrvantelle"};
    // Here the plug-in's folder lies inside the tools' folder, so its parent is the tools' folder
    // and not that of a program that loads the plug-in.
    const InstallRecord defaultRecord{L"C:\\Users\\u\\AppData\\Local\\Programs\\PluginOrvantelle\\plug-in",
                                      L"C:\\Users\\u\\AppData\\Local\\Programs\\PluginOrvantelle"};
    struct HostCase {
        const char* name;
        std::wstring pluginFolder;
        std::optional<InstallRecord> record;
        std::optional<std::wstring> host;
    };
    // The host's folder is the parent of the plug-in's folder, but only when that folder is the
    // one in the install record. Letter case and a trailing separator do not count in the
    // comparison, and the answer keeps the caller's spelling: c:\astro. A drive's root has no
    // parent, so it gives none.
    const HostCase hostCases[] = {
        {"the installed plug-in folder", L"C:\\Astro\\Plugins", record, L"C:\\Astro"},
        {"the same, in other letters and a trailing separator", L"c:\\astro\\plugins\\", record, L"c:\\astro"},
        {"another folder than the installed one", L"D:\\Other", record, std::nullopt},
        {"the installer's default folder, among the tools", defaultRecord.pluginFolder, defaultRecord, std::nullopt},
        {"no install", L"C:\\Astro\\Plugins", std::nullopt, std::nullopt},
        {"an install into a drive's root", L"C:\\", InstallRecord{L"C:\\", L""}, std::nullopt},
    };
    for (const HostCase& c : hostCases)
        EXPECT_EQ(hostFolderOfInstalledPlugin(c.pluginFolder, c.record), c.host) << c.name;

    struct StoreCase {
        std::wstring localAppData;
        std::wstring folder;
        std::optional<std::wstring> store;
    };
    const StoreCase storeCases[] = {
        {L"C:\\Users\\u\\AppData\\Local", L"C:\\Program Files (x86)\\Astro",
         L"C:\\Users\\u\\AppData\\Local\\VirtualStore\\Program Files (x86)\\Astro"},
        {L"C:\\Users\\u\\AppData\\Local", L"D:\\Astro\\", L"C:\\Users\\u\\AppData\\Local\\VirtualStore\\Astro"},
        {L"C:\\Users\\u\\AppData\\Local", L"\\\\server\\share\\Astro", std::nullopt},   // a share has none
        {L"", L"C:\\Astro", std::nullopt},
    };
    for (const StoreCase& c : storeCases)
        EXPECT_EQ(virtualStoreFolder(c.localAppData, c.folder), c.store)
            << std::string(c.folder.begin(), c.folder.end());

    EXPECT_EQ(folderOf(L"C:\\a\\b.dll"), L"C:\\a");
    // The root keeps its separator, because C: alone means the current folder on that drive.
    EXPECT_EQ(folderOf(L"C:\\b.dll"), L"C:\\");
    // A bare file name has no folder, which gives an empty text and not a dot.
    EXPECT_EQ(folderOf(L"b.dll"), L"");
}

// Writes a result as text, reads it back, then feeds the reader texts that are cut short or hold a
// bad number. A refused text must give no result at all, not one that is partly filled.
TEST(DiagnoseStandIn, ResultRoundTripsAndAnUnfinishedOneIsRefused)
{
    StandInResult r;
    r.pluginLoaded = true;
    r.opened = true;
    r.driverModule = "C:\\Astro\\CCD_Driver.dll";
    // The text holds one value a line, so a line end inside a name would split it. Each of the two
    // characters comes back as a space, which is why two spaces are expected below.
    r.cameraName = "Orvantelle Cam\r\nwith a line end";
    r.width = 768;
    r.height = -1;
    r.pixelWidth = 7.4;
    // A third has no exact decimal form. The comparison below is for equality, so the text must
    // carry enough digits to give back the very same double.
    r.pixelHeight = 1.0 / 3.0;
    const std::string text = standInResultText(r);
    const std::optional<StandInResult> back = parseStandInResult(text);
    // Fatal, since the lines below read through the optional.
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->cameraName, "Orvantelle Cam  with a line end");
    EXPECT_EQ(back->driverModule, r.driverModule);
    EXPECT_EQ(back->width, 768);
    EXPECT_EQ(back->height, -1);
    EXPECT_EQ(back->pixelWidth, 7.4);
    EXPECT_EQ(back->pixelHeight, 1.0 / 3.0);
    EXPECT_TRUE(back->opened);
    // Cut anywhere before its last line, it is an attempt that ended early.
    for (size_t cut = 0; cut < text.size() - 4; cut += 7)
        EXPECT_FALSE(parseStandInResult(text.substr(0, cut)).has_value()) << "cut at " << cut;
    // One bad number refuses the whole result. The nine characters of "width 768" are replaced in
    // place, so the rest of the text, its last line included, stays as it was.
    std::string badNumber = text;
    badNumber.replace(badNumber.find("width 768"), 9, "width 7x8");
    EXPECT_FALSE(parseStandInResult(badNumber).has_value());
}

TEST(DiagnoseTexts, EveryRowHasBothLanguagesWithTheSameArguments)
{
    size_t count = 0;
    const TextRow* rows = textRows(count);
    // Counts the argument places of a text. The search goes on two characters after each find,
    // past the braces just counted.
    auto holes = [](std::string_view s) {
        size_t n = 0;
        for (size_t at = s.find("{}"); at != std::string_view::npos; at = s.find("{}", at + 2))
            ++n;
        return n;
    };
    for (size_t i = 0; i < count; ++i) {
        const TextRow& row = rows[i];
        // Fatal, because a string_view made from a null pointer is undefined.
        ASSERT_NE(row.english, nullptr) << "row " << i;
        ASSERT_NE(row.french, nullptr) << "row " << i;
        EXPECT_NE(std::string_view(row.english), "") << "row " << i;
        EXPECT_NE(std::string_view(row.french), "") << "row " << i;
        // Compares how many places there are, not their order. A translation that lacks one would
        // silently lose an argument.
        EXPECT_EQ(holes(row.english), holes(row.french)) << row.english;
        // Windows-1252, one byte a letter: no UTF-8 lead byte followed by a continuation byte.
        const std::string_view french = row.french;
        for (size_t b = 0; b + 1 < french.size(); ++b) {
            // Through unsigned char, since a signed char would make the accented letters negative
            // and the ranges below would never match.
            const auto lead = static_cast<unsigned char>(french[b]);
            const auto next = static_cast<unsigned char>(french[b + 1]);
            // An e with an acute accent is the single byte E9 in Windows-1252 but C3 A9 in UTF-8.
            // A row saved as UTF-8 has such a pair and fails here.
            EXPECT_FALSE(lead >= 0xC2 && lead <= 0xF4 && next >= 0x80 && next <= 0xBF) << row.english;
        }
    }
    EXPECT_EQ(text(Language::French, T::ExitStatus, {"7"}), "Code de sortie 7.");
    EXPECT_EQ(text(Language::English, T::ProblemsFound, {}), "Problems found: ");   // an argument short: nothing
}

// French needs both a French Windows language and code page 1252, the encoding in which the French
// texts are stored.
TEST(DiagnoseTexts, FrenchForAFrenchWindowsWithItsCodePage)
{
    struct Case {
        uint16_t language;
        uint32_t codePage;
        Language want;
    };
    // The low ten bits of a Windows language identifier give the language and the rest the region:
    // 0x040C, 0x0C0C and 0x100C all leave 0x0C, which is French. The values 0x0409 and 0x0407
    // leave 9 and 7, so they get English even with the right code page.
    const Case cases[] = {
        {0x040C, 1252, Language::French},    // France
        {0x0C0C, 1252, Language::French},    // Canada
        {0x100C, 1252, Language::French},    // Switzerland
        {0x040C, 1250, Language::English},   // French letters would not be those bytes
        {0x0409, 1252, Language::English}, {0x0407, 1252, Language::English},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reportLanguageFor(c.language, c.codePage), c.want)
            << std::hex << c.language << " " << std::dec << c.codePage;
}
}   // namespace orvantelle::diagnose
