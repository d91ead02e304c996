// PluginOpen through the real plug-in against the scriptable driver: the four commands, the
// properties filled from their replies, every trace line, and where each failure leaves things.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "driver_script.h"
#include "interface/plugin_library.h"
#include "plugin_session.h"
#include "project_version.h"
#include "release_line.h"
#include "test_driver_api.h"

namespace orvantelle {

namespace {
using Lines = std::vector<std::string>;

// The names of the commands the driver recorded, in order of arrival. A command without strings
// appears as "<empty>", so that indexing its first string is avoided and the comparison shows it.
Lines commandNames()
{
    Lines names;
    for (int32_t i = 0; i < TD_CommandCount(); ++i)
        names.push_back(received(i).empty() ? "<empty>" : received(i)[0]);
    return names;
}

// Also the order of sending: the refusal test compares with the first few of these.
const Lines kFourCommands = {"GetDriverCCD_DLLinfos", "OPEN_Driver", "GetCCD_infos", "GetClockModes"};

// Queues the two replies that carry properties. Sizes come back divided by 1000, so 9000 reads as
// 9.0 and 6800 as 6.8. The blank after the default name must be gone from the property but still
// be there in the raw trace line.
void queueCamera(const char* name = "InfoCCD_NAME = Kestrel 42 ")
{
    queue("GetCCD_infos", {"SUCCES", name, "InfoCCD_HasRegulationTempCaps=TRUE", "InfoCCD_HasEmbeddedShutter = TRUE",
                           "InfoCCD_PixelsSizeX = 9000", "InfoCCD_PixelsSizeY = 6800"});
    queue("GetClockModes", {"SUCCES", "WidthPixels = 1000", "HeightPixels = 800"});
}

// Gives each test a driver without script or record, default settings on disk and a newly loaded
// plug-in. Properties stay in the plug-in between opens, so a test that needs load-time values
// after an open has to call reload, while TD_Reset alone starts a new driver script and keeps
// them.
class ConnectionTest : public testing::Test {
protected:
    void SetUp() override
    {
        TD_Reset();
        writeSettings();
        ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
    }
    void TearDown() override { TD_Reset(); }

    // A fresh plug-in (state as at load, log emptied) and a fresh driver script.
    void reload()
    {
        TD_Reset();
        plugin.unload();
        ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
    }

    std::string name() { return plugin.PluginGetName(); }

    PluginLibrary plugin;
};
}

TEST_F(ConnectionTest, RunsTheFourCommandsAndFillsTheProperties)
{
    // The first two commands have nothing queued; the driver then answers with the single string
    // SUCCES, as the trace below shows.
    queueCamera();
    ASSERT_EQ(plugin.PluginOpen(), 1);

    ASSERT_EQ(commandNames(), kFourCommands);
    EXPECT_EQ(received(0), Lines({"GetDriverCCD_DLLinfos"}));
    EXPECT_EQ(received(1), Lines({"OPEN_Driver", "ParamSetup1= 10", "ParamSetup2= 1", "ParamSetup3= 2", "ParamSetup4= 3",
                                  "ParamSetup5= 5000", "ParamSetup6=TRUE", "ParamSetup7=FALSE", "ParamSetup8= 7"}))
        << "the settings as the open loaded them";
    EXPECT_EQ(received(2), Lines({"GetCCD_infos", "CCD# = 1"}));
    EXPECT_EQ(received(3), Lines({"GetClockModes", "CCD# = 1", "ClockMode = 1"}));

    EXPECT_EQ(name(), "Orvantelle Kestrel 42");
    EXPECT_EQ(plugin.PluginHasTemperature(), 1);
    EXPECT_EQ(plugin.PluginHasAShutter(), 1);
    EXPECT_EQ(plugin.PluginGetXPixelSize(), 9.0);
    EXPECT_EQ(plugin.PluginGetYPixelSize(), 6.8);
    EXPECT_EQ(plugin.PluginGetXSize(), 1000);
    EXPECT_EQ(plugin.PluginGetYSize(), 800);
    // The corners count from 1 and are inclusive: column 1000 is the last of a sensor 1000 wide,
    // and 1001 is refused.
    EXPECT_EQ(plugin.PluginSetWindow(1, 1, 1000, 800), 1);
    EXPECT_EQ(plugin.PluginSetWindow(1, 1, 1001, 800), 0);

    // A string that holds a key gives two lines, first the value taken from it and then the raw
    // string with its index. The status holds no key here and gives only the raw line.
    const Lines want = {
        kReleaseLine,   // a fresh load's trace opens with the release
        "CCD_Driver Loaded",
        "AskForExecuteCCDCommand loaded",
        "Send GetDriverCCD_DLLinfos",
        "Number of Param Out = 1",
        "ParamOut0 = SUCCES",
        "Send OPEN_Driver",
        "Number of Param Out = 1",
        "ParamOut0 = SUCCES",
        "Send GetCCD_infos",
        "Number of Param Out = 6",
        "ParamOut0 = SUCCES",
        "Name = Kestrel 42",
        "ParamOut1 = InfoCCD_NAME = Kestrel 42 ",
        "TempCaps = TRUE",
        "ParamOut2 = InfoCCD_HasRegulationTempCaps=TRUE",
        "HasShutter = TRUE",
        "ParamOut3 = InfoCCD_HasEmbeddedShutter = TRUE",
        "PixelX = 9000",
        "ParamOut4 = InfoCCD_PixelsSizeX = 9000",
        "PixelY = 6800",
        "ParamOut5 = InfoCCD_PixelsSizeY = 6800",
        "Send GetClockModes",
        "Number of Param Out = 3",
        "ParamOut0 = SUCCES",
        "Width = 1000",
        "ParamOut1 = WidthPixels = 1000",
        "Height = 800",
        "ParamOut2 = HeightPixels = 800",
    };
    EXPECT_EQ(joined(withReleaseOnly(traceLines())), joined(want));
}

TEST_F(ConnectionTest, EachRefusedCommandEndsTheOpenAtOnce)
{
    // sent counts the refused command too, so a refusal of OPEN_Driver expects two names.
    struct Case { const char* command; size_t sent; const char* failureLine; const char* nameAfter; };
    const Case cases[] = {
        {"GetDriverCCD_DLLinfos", 1, "GetDriverCCD_DLLinfos Failed", "Orvantelle "},
        {"OPEN_Driver", 2, "OPEN_Driver Failed", "Orvantelle "},
        {"GetCCD_infos", 3, "GetCCD_infos Failed", "Orvantelle "},
        // The camera's name and flags from this open are kept; the sensor size is not reached.
        {"GetClockModes", 4, "GetClockModes Failed", "Orvantelle Kestrel 42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Without a new load the properties and trace of an earlier case would remain, and the
        // checks for size 0 could not be tied to this open.
        reload();
        // A refused reply is not scanned, whatever keys it holds. Queued first, it is the one used.
        queue(c.command, {"FAILED", "InfoCCD_NAME = Never", "WidthPixels = 640"});
        queueCamera();
        EXPECT_EQ(plugin.PluginOpen(), 0);

        const Lines names = commandNames();
        EXPECT_EQ(names, Lines(kFourCommands.begin(), kFourCommands.begin() + c.sent)) << "nothing is sent after the refusal";
        const Lines log = traceLines();
        // Stops the case here if the log is shorter, because the next check steps back three lines
        // from its end.
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(Lines(log.end() - 3, log.end()), Lines({std::string("Send ") + c.command, "Number of Param Out = 3", c.failureLine}))
            << "the count line comes before the failure line, and nothing follows";
        EXPECT_EQ(name(), c.nameAfter);
        // The size comes only from an accepted GetClockModes reply, which none of the cases has;
        // the 640 in the refused reply must not show up. With size 0 even a small window is
        // refused.
        EXPECT_EQ(plugin.PluginGetXSize(), 0);
        EXPECT_EQ(plugin.PluginSetWindow(1, 1, 2, 2), 0);
    }
}

TEST_F(ConnectionTest, RepeatedOpenRunsEverythingAgain)
{
    queueCamera();
    ASSERT_EQ(plugin.PluginOpen(), 1);
    // Clears the driver's record, so the command list below belongs to the second open alone. The
    // plug-in is not reloaded and carries its properties over.
    TD_Reset();
    // This reply renames the camera and changes the X size, but has no key for the Y size or the
    // flags. The checks can thus tell replaced values from kept ones.
    queue("GetCCD_infos", {"SUCCES", "InfoCCD_NAME = Second", "InfoCCD_PixelsSizeX = 7400"});
    queue("GetClockModes", {"FAILED"});
    EXPECT_EQ(plugin.PluginOpen(), 0);

    EXPECT_EQ(commandNames(), kFourCommands) << "OPEN_Driver included";
    EXPECT_EQ(name(), "Orvantelle Second");
    EXPECT_EQ(plugin.PluginGetXPixelSize(), 7.4);
    EXPECT_EQ(plugin.PluginGetYPixelSize(), 6.8) << "no key this time: the earlier value stays";
    EXPECT_EQ(plugin.PluginHasTemperature(), 1);
    EXPECT_EQ(plugin.PluginGetXSize(), 1000) << "GetClockModes refused: the sensor size of the first open stays";
    EXPECT_EQ(plugin.PluginGetYSize(), 800);
}

TEST_F(ConnectionTest, RepliesWithoutKeysLeaveThePropertiesAsTheyWere)
{
    // The first open: nothing found, so everything keeps its load-time value.
    ASSERT_EQ(plugin.PluginOpen(), 1);
    // The fixed prefix with an empty camera name behind it, blank included.
    EXPECT_EQ(name(), "Orvantelle ");
    EXPECT_EQ(plugin.PluginGetXSize(), 0);
    EXPECT_EQ(plugin.PluginGetYSize(), 0);
    EXPECT_EQ(plugin.PluginGetXPixelSize(), 0.0);
    EXPECT_EQ(plugin.PluginHasAShutter(), 0);
    EXPECT_EQ(plugin.PluginSetWindow(1, 1, 2, 2), 0) << "no sensor size yet";

    // Fills the properties, so that the third open has something it could wrongly change.
    queueCamera();
    ASSERT_EQ(plugin.PluginOpen(), 1);
    TD_Reset();
    // Keys are matched with their case. If these were accepted, the name would become "wrong case"
    // and the width 3.
    queue("GetCCD_infos", {"SUCCES", "no key here", "InfoCCD_Name = wrong case"});
    queue("GetClockModes", {"SUCCES", "widthpixels = 3"});
    ASSERT_EQ(plugin.PluginOpen(), 1);
    EXPECT_EQ(name(), "Orvantelle Kestrel 42");
    EXPECT_EQ(plugin.PluginHasTemperature(), 1);
    EXPECT_EQ(plugin.PluginHasAShutter(), 1);
    EXPECT_EQ(plugin.PluginGetXPixelSize(), 9.0);
    EXPECT_EQ(plugin.PluginGetXSize(), 1000);
    EXPECT_EQ(plugin.PluginGetYSize(), 800);
}

// Every case starts from an open that sets both flags, so a 0 afterwards proves that the value
// cleared the flag. Starting from a cleared flag, a text that was merely ignored would look the
// same.
TEST_F(ConnectionTest, AFlagIsSetOnlyByTRUEExactly)
{
    struct Case { const char* text; uint8_t want; };
    const Case cases[] = {
        {"InfoCCD_HasEmbeddedShutter = TRUE", 1},
        {"InfoCCD_HasEmbeddedShutter=\tTRUE \r", 1},   // trimmed first
        {"InfoCCD_HasEmbeddedShutter = True", 0},      // clears, does not leave it
        {"InfoCCD_HasEmbeddedShutter = true", 0},
        {"InfoCCD_HasEmbeddedShutter = 1", 0},
        {"InfoCCD_HasEmbeddedShutter = ", 0},
        {"InfoCCD_HasEmbeddedShutter = TRUE!", 0},
        {"InfoCCD_HasEmbeddedShutter", 0},             // no "=": the whole text is the value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TD_Reset();
        queueCamera();   // both flags TRUE
        ASSERT_EQ(plugin.PluginOpen(), 1);
        ASSERT_EQ(plugin.PluginHasAShutter(), 1);
        TD_Reset();
        // Only the shutter's key is sent, so the temperature flag must survive from the open
        // before.
        queue("GetCCD_infos", {"SUCCES", c.text});
        ASSERT_EQ(plugin.PluginOpen(), 1);
        EXPECT_EQ(plugin.PluginHasAShutter(), c.want);
        EXPECT_EQ(plugin.PluginHasTemperature(), 1) << "its own key was not in the reply";
    }
}

TEST_F(ConnectionTest, ScanTakesTheFirstListedKeyAndTheLastString)
{
    // The first string holds two keys and is used for the name alone. The first cut leaves "Cam
    // InfoCCD_PixelsSizeX = 5", and the second leaves "5".
    queue("GetCCD_infos", {"SUCCES", "InfoCCD_NAME = Cam InfoCCD_PixelsSizeX = 5", "InfoCCD_PixelsSizeY = 6800"});
    // The status is scanned like every other string.
    queue("GetClockModes", {"HeightPixels = 600", "WidthPixels = 640", "WidthPixels = 1024"});
    // The open succeeds although the first string of the GetClockModes reply is not SUCCES, and
    // the height is taken from that very string. The width is set twice, to 640 and then 1024.
    ASSERT_EQ(plugin.PluginOpen(), 1);

    EXPECT_EQ(name(), "Orvantelle 5") << "two cuts: the text after the second \"=\"";
    EXPECT_EQ(plugin.PluginGetXPixelSize(), 0.0) << "a string holding two keys sets only the first listed";
    EXPECT_EQ(plugin.PluginGetYPixelSize(), 6.8);
    EXPECT_EQ(plugin.PluginGetXSize(), 1024) << "the later string wins";
    EXPECT_EQ(plugin.PluginGetYSize(), 600);

    const Lines log = traceLines();
    // Eight lines: the send line, the count, and a value line and a raw line for each of the three
    // strings.
    const Lines tail(log.end() - 8, log.end());
    EXPECT_EQ(joined(tail), joined({"Send GetClockModes", "Number of Param Out = 3", "Height = 600", "ParamOut0 = HeightPixels = 600",
                                    "Width = 640", "ParamOut1 = WidthPixels = 640", "Width = 1024",
                                    "ParamOut2 = WidthPixels = 1024"}));
}

// The plug-in stays loaded from case to case, so each name has to replace the one before. That
// matters for the empty value, which must clear "KAF 1600" rather than leave it.
TEST_F(ConnectionTest, NameIsTrimmedAndKeepsOnlyTheTextAfterASecondEquals)
{
    struct Case { const char* text; const char* want; };
    const Case cases[] = {
        {"InfoCCD_NAME=\t KAF-1600 \r\n", "Orvantelle KAF-1600"},
        {"InfoCCD_NAME = Orv = KAF 1600 ", "Orvantelle KAF 1600"},
        {"InfoCCD_NAME = ", "Orvantelle "},
        {"  InfoCCD_NAME  ", "Orvantelle InfoCCD_NAME"},   // no "=": the whole string, trimmed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TD_Reset();
        queue("GetCCD_infos", {"SUCCES", c.text});
        ASSERT_EQ(plugin.PluginOpen(), 1);
        EXPECT_EQ(name(), c.want);
    }
}

// The first open gives every size a known value, so a refused text can be seen to leave it alone.
// Three of the four new texts are refused: a fraction, a word and a whole number too large for 32
// bits. The fourth is accepted, so one refusal does not stop the scan.
TEST_F(ConnectionTest, ARefusedSizeKeepsItsFieldAndIsReported)
{
    queueCamera();
    ASSERT_EQ(plugin.PluginOpen(), 1);
    TD_Reset();
    queue("GetCCD_infos", {"SUCCES", "InfoCCD_PixelsSizeX = 9.5", "InfoCCD_PixelsSizeY = 0x1A"});
    queue("GetClockModes", {"SUCCES", "WidthPixels = abc", "HeightPixels = 99999999999"});
    // Drops the lines of the first open, so that the searches below see only the second.
    clearTraceLog();
    EXPECT_EQ(plugin.PluginOpen(), 1) << "a size that is not a number does not fail the open";

    EXPECT_EQ(plugin.PluginGetXPixelSize(), 9.0);
    // 0x1A is 26, and 26 / 1000 is 0.026.
    EXPECT_EQ(plugin.PluginGetYPixelSize(), 0.026) << "hexadecimal is a number";
    EXPECT_EQ(plugin.PluginGetXSize(), 1000);
    EXPECT_EQ(plugin.PluginGetYSize(), 800);
    const std::string log = joined(traceLines());
    // The refusal line stands where the "PixelX = " line would, directly before the raw string.
    EXPECT_NE(log.find("InfoCCD_PixelsSizeX value refused: 9.5\nParamOut1 = InfoCCD_PixelsSizeX = 9.5\n"), std::string::npos) << log;
    EXPECT_NE(log.find("PixelY = 26\n"), std::string::npos) << log;
    EXPECT_NE(log.find("WidthPixels value refused: abc\n"), std::string::npos) << log;
    EXPECT_NE(log.find("HeightPixels value refused: 99999999999\n"), std::string::npos) << log;
}

// The settings are rewritten after SetUp has loaded the plug-in and still take effect, because the
// open reads them again.
TEST_F(ConnectionTest, DebugOffWritesNoLineAndStillFillsTheProperties)
{
    TestSettings quiet;
    quiet.debug = "False";
    writeSettings(quiet);
    queueCamera();
    // The additional string would give a ParamOut1 line if tracing were on.
    queue("OPEN_Driver", {"SUCCES", "extra"});
    ASSERT_EQ(plugin.PluginOpen(), 1);
    // Index 0 of a received command is its name, so index 6 is ParamSetup6, which carries the
    // debug setting; the file's "False" is sent as FALSE.
    EXPECT_EQ(received(1)[6], "ParamSetup6=FALSE");
    EXPECT_EQ(name(), "Orvantelle Kestrel 42");
    EXPECT_EQ(plugin.PluginGetXSize(), 1000);
    EXPECT_EQ(plugin.PluginGetYPixelSize(), 6.8);

    // Resets only the driver. The log is not cleared, so the last check covers the successful open
    // and the refused one together.
    TD_Reset();
    queue("GetClockModes", {"FAILED"});
    EXPECT_EQ(plugin.PluginOpen(), 0);
    EXPECT_EQ(traceLines(), Lines()) << "not even the failure line";
}
}   // namespace orvantelle
