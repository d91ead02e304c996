// orvantelle-diagnose.exe against a table of installs: each case lays out an imaging program's
// folder, a folder on PATH, a current folder and a local application data folder, with drivers,
// settings and a registry mirror as a user might have them, runs the tool as a user would, and
// reads its report and exit status. The mirror is the prefix's own: the program takes the
// registry lock and puts the mirror back as it found it.
#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "diagnose_run.h"
#include "host_folder.h"
#include "project_version.h"
#include "tests/common/pe_image_builder.h"

namespace orvantelle {

namespace {
using namespace diagnose_test;

// The values index kPlaceFolders and Install::folder, so the order here and the order of the
// folder names must match; kPlaces stays last because it is the size of both arrays.
enum Place { Program, OnPath, Current, kPlaces };
constexpr const char* kPlaceFolders[kPlaces] = {"prog", "bin", "images"};

// Whatever the kind, install() places it under the name CCD_Driver.dll. Foreign and Wide are
// images built in memory by peImage, the others are copies of DLLs that must already stand in the
// dist folder or under this program's "parts" folder.
enum class File {
    Simulator,   // the simulator, a driver that works
    Foreign,     // some other DLL of that name, without the entry
    Wide,        // a 64-bit DLL with the entry
    Decorated,   // a 32-bit DLL whose entry carries the compiler's decoration
    Stalling,    // a driver that never returns from its first call
    Crashing,    // a driver that crashes in its first call
};

// Beside and DebugOff write the same file name into the program's folder and differ in content;
// OnlyInVirtualStore leaves the program's folder without one and writes it to the store's copy
// instead.
enum class Settings { Beside, OnlyInVirtualStore, DebugOff, None };
enum class Mirror { None, Agrees, Disagrees };

// One driver file and where it goes. A case may have several, in different places, to test which
// one wins.
struct Put {
    Place place;
    File file;
};

struct Case {
    const char* name;
    std::vector<Put> files;
    Settings settings;
    Mirror mirror;
    // The tool's exit status. With several problems it is the smallest of their numbers, so a case
    // that adds a second problem may still expect the first one's status.
    DWORD status;
    // Lines the report must hold, blanks squeezed; {prog}, {bin}, {images}, {store} stand for
    // the case's folders ({store}: the virtual store's copy of the program's folder).
    std::vector<const char*> want;
    // The defaults let a row stop after its wanted lines.
    const char* language = "en";
    bool hostFolderGiven = true;   // else the tool has no install to take it from, nor anyone to ask
};

// A wanted line is matched as a part of a report line, so it may stop where the rest varies: the
// "no driver" row ends at "({prog}; " because the system folders follow. All wanted lines of a row
// must be found, in whatever order, and nothing is said of lines not listed.
const Case kCases[] = {
    {"the simulator on PATH, a foreign CCD_Driver.dll in the current folder",
     {{OnPath, File::Simulator}, {Current, File::Foreign}},
     Settings::Beside,
     Mirror::None,
     0,
     {"1. {prog} (the imaging program's folder): no CCD_Driver.dll",
      "{bin} (on PATH): CCD_Driver.dll, the one the plug-in loads", "The plug-in loads: {bin}\\CCD_Driver.dll",
      "Not used: {images}\\CCD_Driver.dll, in the current folder. The plug-in never looks in the imaging program's "
      "current folder",
      "Entry: AskForExecuteCCDCommand, exported", "Nothing wrong found.", "Exit status 0."}},
    {"no driver anywhere",
     {},
     Settings::Beside,
     Mirror::None,
     5,
     {"1. {prog} (the imaging program's folder): no CCD_Driver.dll", "{bin} (on PATH): no CCD_Driver.dll",
      "The plug-in loads: nothing", "No CCD_Driver.dll in any folder the plug-in searches ({prog}; ",
      "Exit status 5."}},
    {"a 64-bit DLL on PATH",
     {{OnPath, File::Wide}},
     Settings::Beside,
     Mirror::None,
     6,
     {"Kind: a 64-bit DLL (x64): a 32-bit program cannot load it",
      "The driver {bin}\\CCD_Driver.dll is a 64-bit DLL: the 32-bit plug-in cannot load it."}},
    {"a DLL beside the program whose entry is decorated, the simulator on PATH behind it",
     {{Program, File::Decorated}, {OnPath, File::Simulator}},
     Settings::Beside,
     Mirror::None,
     6,
     {"{bin} (on PATH): CCD_Driver.dll, never reached: an earlier one is loaded",
      "The driver {prog}\\CCD_Driver.dll does not export AskForExecuteCCDCommand, only AskForExecuteCCDCommand@4"}},
    {"a foreign DLL without the entry on PATH",
     {{OnPath, File::Foreign}},
     Settings::Beside,
     Mirror::None,
     6,
     {"The driver {bin}\\CCD_Driver.dll does not export AskForExecuteCCDCommand."}},
    {"the settings only in the virtual store",
     {{OnPath, File::Simulator}},
     Settings::OnlyInVirtualStore,
     Mirror::None,
     8,
     {"Settings file: {prog}\\PluginOrvantelle.ini: none", "from {store}\\PluginOrvantelle.ini",
      "The settings exist only in the virtual store ({store}\\PluginOrvantelle.ini), not beside the imaging program "
      "in {prog}."}},
    {"a registry mirror that disagrees with the file",
     {{OnPath, File::Simulator}},
     Settings::Beside,
     Mirror::Disagrees,
     8,
     {"IP4 = 9", "The registry mirror holds the address 10.0.0.9, the settings file 127.0.0.1."}},
    {"a registry mirror that agrees with the file",
     {{OnPath, File::Simulator}},
     Settings::Beside,
     Mirror::Agrees,
     0,
     {"Agreement: it gives the settings file's address, 127.0.0.1", "Nothing wrong found."}},
    {"Debug off", {{OnPath, File::Simulator}}, Settings::DebugOff, Mirror::None, 9, {"Debug: off", "Exit status 9."}},
};

// The address must stay the one Mirror::Agrees writes, or the agreeing case reports a difference.
// The archive test also compares these bytes with the copy in the zip, line ends included.
constexpr char kSettings[] = "[Orvantelle]\r\nIP1=127\r\nIP2=0\r\nIP3=0\r\nIP4=1\r\nPort=5000\r\nDebug=True\r\n";
// The address is the same as above, so that Debug is what decides this case's status, 9.
constexpr char kSettingsDebugOff[] = "[Orvantelle]\r\nIP1=127\r\nIP2=0\r\nIP3=0\r\nIP4=1\r\nDebug=False\r\n";

const fs::path& tool()
{
    // Built at the first call and kept, so the reference handed out stays valid for the rest of
    // the program.
    static const fs::path path = fs::path(DIST_DIR_PATH) / "orvantelle-diagnose.exe";
    return path;
}

// Puts a case's real folders into a wanted line. With {bin} standing for C:\t\bin, "{bin} (on
// PATH)" becomes "C:\t\bin (on PATH)". A name that is not in the map stays in the text, and the
// line is then not found in the report.
std::string replaced(std::string text, const std::map<std::string, std::string>& names)
{
    // The search goes on behind the value just put in, not at its start, so a value that held its
    // own name could not make the loop endless.
    for (const auto& [name, value] : names)
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    return text;
}

// The mirror's four values as this prefix holds them, put back when the program ends.
class MirrorKeeper {
public:
    // Reads the mirror as it is now, so a test must construct the keeper before it calls set(), or
    // the case's values would be taken for the user's.
    MirrorKeeper()
    {
        HKEY key = nullptr;
        // had_ tells a missing key from one whose values are empty: without it the destructor
        // would create a key that was not there before.
        had_ = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kestrova", 0, KEY_READ, &key) == ERROR_SUCCESS;
        for (int i = 0; had_ && i < 4; ++i) {
            // A query that fails leaves values_[i] empty, and write() skips empty values, so a
            // value absent before is absent again afterwards.
            char value[64] = "";
            DWORD size = sizeof value;
            DWORD type = 0;
            if (RegQueryValueExA(key, names_[i], nullptr, &type, reinterpret_cast<BYTE*>(value), &size)
                == ERROR_SUCCESS)
                values_[i] = value;
        }
        if (key != nullptr)
            RegCloseKey(key);
    }
    // The key is deleted before the old values are written, since otherwise a value that a case
    // added and the user did not have would survive. As a destructor it also runs when a test
    // returns early.
    ~MirrorKeeper()
    {
        RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Kestrova");
        if (had_)
            write(values_);
    }
    // Starts from no key, so nothing of the previous case's mirror remains; Mirror::None is
    // finished after the delete. Deleting a key that does not exist merely fails, and the result
    // is ignored.
    void set(Mirror mirror)
    {
        RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Kestrova");
        if (mirror == Mirror::Agrees)
            write({"127", "0", "0", "1"});
        else if (mirror == Mirror::Disagrees)
            write({"10", "0", "0", "9"});
    }

private:
    // Takes four values in the order of names_; a shorter list would be read past its end.
    void write(const std::vector<std::string>& values)
    {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kestrova", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr)
            != ERROR_SUCCESS)
            return;
        // The size given for a REG_SZ value counts the terminating null: "127" is stored as 4
        // bytes.
        for (int i = 0; i < 4; ++i)
            if (!values[i].empty())
                RegSetValueExA(key, names_[i], 0, REG_SZ, reinterpret_cast<const BYTE*>(values[i].c_str()),
                               static_cast<DWORD>(values[i].size() + 1));
        RegCloseKey(key);
    }
    // The position ties a name to its value: names_[i] goes with values_[i], here and in the lists
    // set() passes.
    const char* names_[4] = {"IP1", "IP2", "IP3", "IP4"};
    bool had_ = false;
    // Four empty strings from the start, so that the indexing holds even when no key was found.
    std::vector<std::string> values_ = std::vector<std::string>(4);
};

// One case's folders, made afresh.
struct Install {
    // All of the case's folders lie under it. They are cleared by the next install() of the same
    // name, not at the test's end, so a failed case can still be looked at.
    fs::path root;
    fs::path folder[kPlaces];
    // Given to the tool as LOCALAPPDATA, so that the virtual store it looks in is the case's and
    // not that of the user running the tests.
    fs::path appData;
    fs::path store;   // the virtual store's copy of the program's folder
    // The whole PATH the tool gets, not an addition to the one inherited.
    std::string path;
    std::map<std::string, std::string> names;

    // Builds the tool's command line without the program's own name, which runDiagnose adds. The
    // plug-in is always the one in the dist folder; the case's further options come last.
    std::vector<std::string> arguments(std::vector<std::string> more, const char* language, bool hostFolderGiven) const
    {
        std::vector<std::string> a = {"--plugin", (fs::path(DIST_DIR_PATH) / "PluginOrvantelle.dll").string(),
                                      "--language", language};
        // Without this option the tool has to find the imaging program's folder by other means.
        if (hostFolderGiven) {
            a.push_back("--host-folder");
            a.push_back(folder[Program].string());
        }
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    // Runs the tool in the "images" folder and returns when it has ended or runDiagnose's wait of
    // 120 seconds is over. It changes nothing in the Install, so a test can call it again.
    DiagnoseRun run(std::vector<std::string> more = {}, const char* language = "en", bool hostFolderGiven = true) const
    {
        return runDiagnose(tool(), arguments(std::move(more), language, hostFolderGiven), folder[Current], path,
                           appData);
    }
};

// Binary mode keeps "\r\n" as written, where text mode would make it "\r\r\n". The stream is a
// temporary, closed at the end of the statement, so the file is complete before the tool starts.
// The folder must exist already.
void writeBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Lays out a case on disk and returns its paths. The name becomes a folder name, so it must be
// valid as one and differ from the other cases' names, whose folders would otherwise be wiped.
Install install(const std::string& name, const std::vector<Put>& files, Settings settings)
{
    Install in;
    in.root = fs::path(hostFolder()) / "cases" / name;
    // The overload with an error code does not throw. The clearing matters because copy_file below
    // throws when its target exists from an earlier run.
    std::error_code ignored;
    fs::remove_all(in.root, ignored);
    for (int p = 0; p < kPlaces; ++p) {
        in.folder[p] = in.root / kPlaceFolders[p];
        fs::create_directories(in.folder[p]);
    }
    in.appData = in.root / "appdata";
    // Windows keeps the copy under the store by the folder's path without its drive.
    in.store = in.appData / "VirtualStore" / in.folder[Program].string().substr(3);
    // The cut of three characters takes off the drive and its backslash: C:\t\prog goes to
    // VirtualStore\t\prog. With the root left on, the / operator would drop the appdata part and
    // give the program's folder itself. The store is made even when no settings go there.
    fs::create_directories(in.store);
    for (const Put& put : files) {
        const fs::path to = in.folder[put.place] / "CCD_Driver.dll";
        switch (put.file) {
        case File::Simulator:
            fs::copy_file(fs::path(DIST_DIR_PATH) / "simulator" / "CCD_Driver.dll", to);
            break;
        case File::Foreign:
            // 0x014c is the PE machine number of 32-bit x86, so the kind is right and only the
            // entry's name is missing.
            writeBytes(to, test::peImage({0x014c, false, true, {"OpenCamera", "CloseCamera"}}));
            break;
        case File::Wide:
            // 0x8664 is the PE machine number of x64. The image exports the proper entry, so the
            // bitness is the one thing wrong with it.
            writeBytes(to, test::peImage({0x8664, true, true, {"AskForExecuteCCDCommand"}}));
            break;
        case File::Decorated:
            // This one is a real compiled DLL; its export must be AskForExecuteCCDCommand@4, as
            // the case's wanted line spells it.
            fs::copy_file(fs::path(hostFolder()) / "parts" / "CCD_Driver.dll", to);
            break;
        case File::Stalling:
            fs::copy_file(fs::path(hostFolder()) / "parts" / "stalling" / "CCD_Driver.dll", to);
            break;
        case File::Crashing:
            fs::copy_file(fs::path(hostFolder()) / "parts" / "crashing" / "CCD_Driver.dll", to);
            break;
        }
    }
    // Settings::None matches no branch and leaves the case without a settings file.
    if (settings == Settings::Beside)
        writeBytes(in.folder[Program] / "PluginOrvantelle.ini", kSettings);
    else if (settings == Settings::DebugOff)
        writeBytes(in.folder[Program] / "PluginOrvantelle.ini", kSettingsDebugOff);
    else if (settings == Settings::OnlyInVirtualStore)
        writeBytes(in.store / "PluginOrvantelle.ini", kSettings);
    // The case's folder comes first, then the system folder, then the Windows folder. The tester's
    // own PATH is left out, so a CCD_Driver.dll installed on the machine through it cannot change
    // a result.
    in.path = in.folder[OnPath].string() + ";" + systemFolder(false) + ";" + systemFolder(true);
    // The values are spelled exactly as the paths handed to the tool, since the report is compared
    // as text.
    in.names = {{"{prog}", in.folder[Program].string()},
                {"{bin}", in.folder[OnPath].string()},
                {"{images}", in.folder[Current].string()},
                {"{store}", in.store.string()}};
    return in;
}

// The entries of a zip archive, by name, inflated.
std::map<std::string, std::string> zipEntries(const std::string& zip)
{
    std::map<std::string, std::string> entries;
    // Little-endian, so the bytes 50 4B give 0x4B50. The cast to uint8_t comes first because a
    // char above 0x7F may be negative and would fill the upper bits. There is no bounds check: the
    // loop makes sure of the 30 bytes of a header before reading.
    auto u16 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(zip[at]) | (static_cast<uint8_t>(zip[at + 1]) << 8));
    };
    // The low half comes first: 50 4B 03 04 gives 0x04034B50, the mark of a local file header.
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    size_t at = 0;
    // Walks the local headers, 30 fixed bytes each, from the archive's start. The central
    // directory behind the last file has another mark, which ends the loop; so does an empty or
    // very short file.
    while (at + 30 <= zip.size() && u32(at) == 0x04034b50) {
        // The offsets are those of the zip local header. The sizes are taken from here, so the
        // archive must state them in the header and not in a descriptor behind the data.
        const uint32_t method = u16(at + 8);
        const uint32_t packed = u32(at + 18);
        const uint32_t size = u32(at + 22);
        const uint32_t nameLength = u16(at + 26);
        const uint32_t extraLength = u16(at + 28);
        const std::string name = zip.substr(at + 30, nameLength);
        // The name and the extra field have variable lengths: for "report.txt" at offset 0 with no
        // extra field, the data starts at 30 + 10 + 0 = 40.
        const size_t data = at + 30 + nameLength + extraLength;
        // A truncated archive yields the entries read so far, and the missing ones show up in the
        // test's list of names.
        if (data + packed > zip.size())
            break;
        std::string bytes;
        // Method 0 is stored data, taken as it is; method 8 is deflate.
        if (method == 0) {
            bytes = zip.substr(data, packed);
        } else if (method == 8) {
            // Room for the whole output in advance, as inflate is called just once.
            bytes.resize(size);
            z_stream z{};
            // The negative window size tells zlib to expect raw deflate data, as zip entries have
            // it, without the zlib header and checksum.
            inflateInit2(&z, -MAX_WBITS);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
            z.avail_in = packed;
            z.next_out = reinterpret_cast<Bytef*>(bytes.data());
            z.avail_out = size;
            // With Z_FINISH the single call must reach the end of the stream. If the header states
            // too small a size the output is full before that, the status is not Z_STREAM_END, and
            // the text below takes the place of the content.
            const int status = inflate(&z, Z_FINISH);
            inflateEnd(&z);
            if (status != Z_STREAM_END)
                bytes = "(does not inflate)";
        } else {
            // A content no test expects, so that a comparison fails with the method's number in
            // its message.
            bytes = "(method " + std::to_string(method) + ")";
        }
        // If a name occurs twice, the later entry replaces the earlier one.
        entries[name] = bytes;
        // The next header follows directly on the packed data.
        at = data + packed;
    }
    return entries;
}
}

// Lays out, runs and checks the rows of kCases one after the other. The checks are EXPECTs, so a
// failed row does not keep the later ones from running.
TEST(Diagnose, EachInstallGetsItsReportAndStatus)
{
    // One keeper for the whole table: set() replaces the mirror for each row, and the user's
    // values come back once, at the end.
    MirrorKeeper mirror;
    int number = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The folders are called "report 1", "report 2" and so on, while the row's long name goes
        // to the trace of a failure.
        const Install in = install("report " + std::to_string(++number), c.files, c.settings);
        mirror.set(c.mirror);
        const DiagnoseRun run = in.run({}, c.language, c.hostFolderGiven);
        EXPECT_EQ(run.status, c.status) << run.report;
        const std::vector<std::string> lines = reportLines(run.report);
        for (const char* want : c.want) {
            const std::string line = replaced(want, in.names);
            EXPECT_TRUE(hasLineWith(lines, line)) << "no line with: " << line << "\n" << run.report;
        }
    }
}

// The connection through the user's plug-in, from a scratch folder: each step, the camera's own
// answers, and the user's settings and folders just as they were.
TEST(Diagnose, ConnectOpensTheSimulatorAndLeavesTheUsersFilesAsTheyWere)
{
    MirrorKeeper mirror;
    mirror.set(Mirror::None);
    const Install in = install("connect", {{OnPath, File::Simulator}}, Settings::Beside);
    const fs::path ini = in.folder[Program] / "PluginOrvantelle.ini";
    // Content and time are both taken before the run: a rewrite with the same text would pass the
    // first comparison and fail the second.
    const std::string before = readFile(ini);
    const auto written = fs::last_write_time(ini);

    const DiagnoseRun run = in.run({"--connect"});
    EXPECT_EQ(run.status, 0u) << run.report;
    const std::vector<std::string> lines = reportLines(run.report);
    const std::vector<std::string> wanted = {
        "1. Loading the plug-in: done",
        "2. Loading CCD_Driver.dll: done: " + in.folder[OnPath].string() + "\\CCD_Driver.dll",
        std::string("3. Finding AskForExecuteCCDCommand: done"),
        std::string("4. GetDriverCCD_DLLinfos: done"),
        std::string("answer: SUCCES"),
        std::string("answer: InfoCCD_NAME = Orvantelle CCD Simulator"),
        std::string("camera \"Orvantelle Orvantelle CCD Simulator\", pixels of 9 x 9 micrometres"),
        std::string("sensor of 768 x 512 pixels"),
        std::string("ParamOut1 = WidthPixels = 768"),   // the attempt's trace
        std::string("The camera was closed again, and the stand-in host ended.")};
    for (const std::string& want : wanted)
        EXPECT_TRUE(hasLineWith(lines, want)) << "no line with: " << want << "\n" << run.report;

    EXPECT_EQ(readFile(ini), before) << "the user's settings file changed";
    EXPECT_EQ(fs::last_write_time(ini), written);
    // The settings have Debug=True, so the connection does write a trace; finding none in these
    // two folders shows that it was written elsewhere.
    for (const fs::path& folder : {in.folder[Program], in.folder[Current]})
        EXPECT_FALSE(fs::exists(folder / "SpyOrvantelle.log")) << folder;
    // The scratch folder is gone with the attempt.
    bool named = false;
    // The folder's name stands between the fixed opening and ", standing in", so its length is the
    // position of the latter less the length of the former. INVALID_FILE_ATTRIBUTES is what
    // Windows returns for a path that does not exist.
    for (const std::string& line : lines)
        if (line.rfind("Made by a copy of this tool in ", 0) == 0) {
            const std::string folder =
                line.substr(std::strlen("Made by a copy of this tool in "),
                            line.find(", standing in") - std::strlen("Made by a copy of this tool in "));
            EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES) << folder;
            named = true;
        }
    // Without this the test would pass if the report had no such line, as the loop would then
    // check nothing.
    EXPECT_TRUE(named) << run.report;
}

// Steps 2 and 3 are checked together: the load is refused with the folders searched, which is why
// the wanted text ends at "in: ", and the step behind it must be told as not reached rather than
// as failed.
TEST(Diagnose, ConnectWithoutADriverStopsAtItsLoad)
{
    MirrorKeeper mirror;
    mirror.set(Mirror::None);
    const Install in = install("connect without a driver", {}, Settings::Beside);
    const DiagnoseRun run = in.run({"--connect"});
    // The missing driver is the first problem in the way, before the refused connection.
    EXPECT_EQ(run.status, 5u) << run.report;
    const std::vector<std::string> lines = reportLines(run.report);
    for (const std::string& want : {std::string("2. Loading CCD_Driver.dll: refused: CCD_Driver.dll not found in: "),
                                    std::string("3. Finding AskForExecuteCCDCommand: not reached"),
                                    std::string("The connection stopped at Loading CCD_Driver.dll")})
        EXPECT_TRUE(hasLineWith(lines, want)) << "no line with: " << want << "\n" << run.report;
}

// A camera that refuses its open (the simulator with a broken configuration of its own): the
// step is named, the later ones not reached, and the advice is the open's.
TEST(Diagnose, ConnectRefusedAtTheCamerasOpenNamesTheStep)
{
    MirrorKeeper mirror;
    mirror.set(Mirror::None);
    const Install in = install("connect refused", {{OnPath, File::Simulator}}, Settings::Beside);
    // Written beside the simulator's DLL, in the folder on PATH. Step 4 still succeeds with it, so
    // the refusal comes at step 5.
    writeBytes(in.folder[OnPath] / "CCD_Driver.ini", "[Simulator]\r\nWidthPixels=1\r\n");
    const DiagnoseRun run = in.run({"--connect"});
    EXPECT_EQ(run.status, 7u) << run.report;
    const std::vector<std::string> lines = reportLines(run.report);
    for (const std::string& want :
         {std::string("4. GetDriverCCD_DLLinfos: done"), std::string("5. OPEN_Driver: refused"),
          std::string("6. GetCCD_infos: not reached"), std::string("The connection stopped at OPEN_Driver"),
          std::string("The camera interface did not answer at the settings' address")})
        EXPECT_TRUE(hasLineWith(lines, want)) << "no line with: " << want << "\n" << run.report;
}

// A driver that fails its first command by stalling in it or by crashing in it (which the
// plug-in survives, and takes as a refusal): the step is named with how it ended, and the later
// ones are not reached.
TEST(Diagnose, ConnectWithADriverThatStallsOrCrashesNamesTheStep)
{
    // The driver kind and the line that step 4 must then have in the report.
    struct Row {
        File driver;
        const char* ended;
    };
    // The "3 s" is the value given to --connect-timeout below, and the two must be changed
    // together. 0xC0000005 is Windows' code for an access violation.
    const Row rows[] = {
        {File::Stalling, "4. GetDriverCCD_DLLinfos: the attempt ended here, with no answer within 3 s"},
        {File::Crashing,
         "4. GetDriverCCD_DLLinfos: refused: CCD_Driver faulted in GetDriverCCD_DLLinfos: exception 0xC0000005 "
         "(access violation)"},
    };
    MirrorKeeper mirror;
    mirror.set(Mirror::None);
    for (const Row& row : rows) {
        // A folder of its own for each row, so that the second does not have to clear one whose
        // DLL was just in use.
        const Install in = install(row.driver == File::Stalling ? "connect stalls" : "connect crashes",
                                   {{OnPath, row.driver}}, Settings::Beside);
        // Three seconds keep the stalling row short and well inside the 120 that runDiagnose
        // waits.
        const DiagnoseRun run = in.run({"--connect", "--connect-timeout", "3"});
        EXPECT_EQ(run.status, 7u) << row.ended << "\n" << run.report;
        const std::vector<std::string> lines = reportLines(run.report);
        // Step 3 must be done in both rows: it shows that the DLL loaded and had its entry, so the
        // failure lies in the call itself.
        for (const std::string& want : {std::string("3. Finding AskForExecuteCCDCommand: done"), std::string(row.ended),
                                        std::string("5. OPEN_Driver: not reached"),
                                        std::string("The connection stopped at GetDriverCCD_DLLinfos")})
            EXPECT_TRUE(hasLineWith(lines, want)) << "no line with: " << want << "\n" << run.report;
    }
}

// The archive holds what the report lists, and nothing else; the report inside is the one shown.
TEST(Diagnose, ReportArchiveHoldsWhatItsReportLists)
{
    MirrorKeeper mirror;
    // The agreeing mirror gives registry.txt values to hold and still leaves the exit status at 0.
    mirror.set(Mirror::Agrees);
    const Install in = install("archive", {{OnPath, File::Simulator}}, Settings::Beside);
    // Stands for a trace left by the plug-in; its text is compared unchanged with the copy in the
    // archive.
    const std::string trace = "12:00:00 PluginOrvantelle 1.0.0\r\n12:00:01 Error loading CCD_Driver\r\n";
    writeBytes(in.folder[Program] / "SpyOrvantelle.log", trace);
    // The blanks in the name reach the tool whole because runDiagnose puts the arguments in
    // quotes.
    const fs::path zip = in.folder[Current] / "for the support desk.zip";
    const DiagnoseRun run = in.run({"--report", zip.string()});
    EXPECT_EQ(run.status, 0u) << run.report;
    const std::vector<std::string> lines = reportLines(run.report);
    const std::string ini = (in.folder[Program] / "PluginOrvantelle.ini").string();
    const std::string log = (in.folder[Program] / "SpyOrvantelle.log").string();
    const std::vector<std::string> listed = {
        "report.txt: this report",
        "settings/PluginOrvantelle.ini: a copy of " + ini,
        "registry.txt: the registry mirror's values",
        "driver.txt: the driver's file information (not the driver itself)",
        "traces/program-folder/SpyOrvantelle.log: a copy of " + log,
    };
    EXPECT_TRUE(hasLineWith(lines, zip.string() + " holds these files, and nothing else:")) << run.report;
    for (const std::string& want : listed)
        EXPECT_TRUE(hasLineWith(lines, want)) << "no line with: " << want << "\n" << run.report;

    // The map sorts by name, so the list expected below is alphabetical and does not depend on the
    // order in the archive. Comparing the whole list also catches a file too many.
    const std::map<std::string, std::string> entries = zipEntries(readFile(zip));
    std::vector<std::string> names;
    for (const auto& [name, bytes] : entries)
        names.push_back(name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"driver.txt", "registry.txt", "report.txt", "settings/PluginOrvantelle.ini",
                                        "traces/program-folder/SpyOrvantelle.log"}));
    // at() throws for a missing name, so the test ends here; the list compared above has already
    // failed by then.
    if (entries.count("report.txt") == 0)
        return;
    const std::string& report = entries.at("report.txt");
    // The console's report ends with the line that names the archive written; the archive's
    // is the same up to it.
    EXPECT_EQ(run.report.substr(0, report.size()), report);
    EXPECT_NE(report.find("Exit status 0."), std::string::npos);
    EXPECT_EQ(entries.at("settings/PluginOrvantelle.ini"), kSettings);
    EXPECT_EQ(entries.at("traces/program-folder/SpyOrvantelle.log"), trace);
    // The 127 is the first value that Mirror::Agrees wrote.
    EXPECT_NE(entries.at("registry.txt").find("IP1 REG_SZ 127"), std::string::npos) << entries.at("registry.txt");
    const std::string& driver = entries.at("driver.txt");
    EXPECT_NE(driver.find("SHA-256:"), std::string::npos) << driver;
    // A limit for text about the driver, which a copy of the DLL would be expected to exceed.
    EXPECT_LT(driver.size(), 4096u) << "the driver itself went in";
}

// An archive that cannot be written is a problem of its own, told with Windows' reason, and
// no part of it is left behind.
TEST(Diagnose, ReportArchiveThatCannotBeWrittenIsAProblem)
{
    MirrorKeeper mirror;
    mirror.set(Mirror::None);
    const Install in = install("archive not written", {{OnPath, File::Simulator}}, Settings::Beside);
    // The parent folder is never made, so creating the file must fail.
    const fs::path zip = in.folder[Current] / "no such folder" / "support.zip";
    const DiagnoseRun run = in.run({"--report", zip.string()});
    EXPECT_EQ(run.status, 3u) << run.report;
    EXPECT_TRUE(hasLineWith(reportLines(run.report), "The archive " + zip.string() + " could not be written"))
        << run.report;
    EXPECT_FALSE(fs::exists(zip));
}

// Options that end the tool before any diagnosis, and mistakes on the command line, which give
// status 2.
TEST(Diagnose, ExitStatusesOfTheCommandLine)
{
    struct Row {
        std::vector<std::string> arguments;
        DWORD status;
        // Looked for in the output as it came, not in the squeezed lines, so the blanks must match
        // too.
        const char* output;
    };
    const Row rows[] = {
        {{"--help"}, 0, "Exit status (the smallest of the problems found):"},
        {{"--version"}, 0, "orvantelle-diagnose " ORVANTELLE_VERSION},
        {{"--no-such-option"}, 2, "unknown option --no-such-option"},
        {{"--connect-timeout", "0"}, 2, "--connect-timeout takes 1 to 3600 seconds, not 0"},
    };
    // No install is laid out here: this program's own folder serves as the current folder and as
    // the local application data. runDiagnose keeps its output file there and removes it after
    // each run.
    const fs::path current = fs::path(hostFolder());
    for (const Row& row : rows) {
        const DiagnoseRun run = runDiagnose(tool(), row.arguments, current, systemFolder(false), current);
        EXPECT_EQ(run.status, row.status) << row.arguments[0] << "\n" << run.report;
        EXPECT_NE(run.report.find(row.output), std::string::npos) << row.arguments[0] << "\n" << run.report;
    }
}
}   // namespace orvantelle
