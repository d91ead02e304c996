// Exchanges through the real plug-in (32-bit, stdcall entry) and the scriptable driver: what the
// plug-in reads when the driver points reply slots at texts of its own or at nothing, when the
// count lies outside 1..100, and how the settings file and the registry mirror reach the
// "OPEN_Driver" command.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver_script.h"
#include "interface/plugin_library.h"
#include "plugin_session.h"
#include "test_driver_api.h"

namespace orvantelle {

namespace {

using Lines = std::vector<std::string>;
// The tests delete this key of the current user before and after each test, so whatever the
// account running them keeps there is lost.
constexpr char kMirrorKey[] = "Software\\Kestrova";

// The file name is appended with no separator, so the folder text has to end in one.
std::string iniPath() { return hostFolder() + "PluginOrvantelle.ini"; }

// The received command of that name, the last one if several.
Lines receivedCommand(const char* name)
{
    // Stays empty when no such command arrived, so a comparison with the expected slots then fails
    // instead of reading a stale one.
    Lines found;
    for (int32_t i = 0; i < TD_CommandCount(); ++i) {
        Lines slots = received(i);
        if (!slots.empty() && slots[0] == name)
            found = slots;
    }
    return found;
}

void removeMirror()
{
    // The result is ignored because a missing key is the usual case. RegDeleteKeyA refuses a key
    // that has subkeys, so the mirror must hold values only.
    RegDeleteKeyA(HKEY_CURRENT_USER, kMirrorKey);
}

// All four texts must be non-null, since each goes through strlen. A failed ASSERT in here leaves
// only this helper; the calling test runs on.
void setMirror(const char* const (&texts)[4])
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kMirrorKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char* names[] = {"IP1", "IP2", "IP3", "IP4"};
    // The size of a REG_SZ value counts its closing zero: "10" is stored as 3 bytes.
    for (int i = 0; i < 4; ++i)
        RegSetValueExA(key, names[i], 0, REG_SZ, reinterpret_cast<const BYTE*>(texts[i]),
                       static_cast<DWORD>(std::strlen(texts[i]) + 1));
    RegCloseKey(key);
}

// Lines from the first one equal to `from` up to (not including) the next send line.
Lines linesOf(const Lines& log, const std::string& from)
{
    Lines out;
    bool inside = false;
    for (const std::string& line : log) {
        // Tested before the match below, because the starting line is itself a "Send " line and
        // would otherwise end its own block. A later send of the same command ends it too, so only
        // the first exchange of that name is returned.
        if (inside && line.rfind("Send ", 0) == 0)
            break;
        if (line == from)
            inside = true;
        if (inside)
            out.push_back(line);
    }
    return out;
}

class ExchangeThroughPlugin : public testing::Test {
protected:
    void SetUp() override
    {
        TD_Reset();
        DeleteFileA(iniPath().c_str());
        removeMirror();
        ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
    }
    void TearDown() override
    {
        TD_Reset();
        plugin.unload();
        DeleteFileA(iniPath().c_str());
        removeMirror();
    }

    // Loaded anew for each test, but kept across the several opens within one test, so those opens
    // also show whether anything is left over from the one before.
    PluginLibrary plugin;
};

TEST_F(ExchangeThroughPlugin, ReplySlotsThatTheDriverPointsElsewhere)
{
    writeSettings();
    // Must outlive the open: the reply slot is pointed at this string's own characters.
    const std::string longName = "InfoCCD_NAME = " + std::string(3000, 'N');
    TdReply infos{};
    infos.count = 4;
    infos.placed = 4;
    infos.texts[0] = "SUCCES";
    infos.texts[1] = longName.c_str();   // the driver's own text, longer than any slot buffer
    infos.ownSlot[1] = 1;
    infos.texts[2] = nullptr;            // a null slot reads as the empty text
    infos.ownSlot[2] = 1;
    infos.texts[3] = "InfoCCD_PixelsSizeX = 9000";
    TD_QueueReply("GetCCD_infos", &infos);
    // Copied into the plug-in's buffers: slots 2 and 3 only arrive if the plug-in handed its own
    // buffers back after the previous answer replaced those pointers.
    queue("GetClockModes", {"SUCCES", "WidthPixels = 1000", "HeightPixels = 800"});

    ASSERT_EQ(plugin.PluginOpen(), 1);
    EXPECT_EQ(std::string(plugin.PluginGetName()), "Orvantelle " + std::string(3000, 'N'));
    // The driver's figure is divided by 1000: 9000 reads as 9.0.
    EXPECT_EQ(plugin.PluginGetXPixelSize(), 9.0);
    EXPECT_EQ(plugin.PluginGetXSize(), 1000);
    EXPECT_EQ(plugin.PluginGetYSize(), 800) << "slot 3 was left null for the driver";

    const Lines infosLines = linesOf(traceLines(), "Send GetCCD_infos");
    // The trace numbers slots from 0, and the line for a recognised key comes before the raw line
    // of its slot: "PixelX" precedes "ParamOut3".
    const Lines want = {"Send GetCCD_infos",
                        "Number of Param Out = 4",
                        "ParamOut0 = SUCCES",
                        "Name = " + std::string(3000, 'N'),
                        "ParamOut1 = " + longName,
                        "ParamOut2 = ",
                        "PixelX = 9000",
                        "ParamOut3 = InfoCCD_PixelsSizeX = 9000"};
    EXPECT_EQ(joined(infosLines), joined(want));
}

TEST_F(ExchangeThroughPlugin, CountAboveHundredIsReadAsHundred)
{
    writeSettings();
    std::vector<std::string> texts;
    // Each slot after the first has its own value, so the size read tells which slot came last:
    // slot 100 gives 10000, hence 10.0, while stopping at slot 99 would give 9.9.
    for (int i = 1; i <= 100; ++i)
        texts.push_back(i == 1 ? "SUCCES" : "InfoCCD_PixelsSizeX = " + std::to_string(i * 100));
    TdReply infos{};
    // Only the reported count goes past the end; the texts placed stay within the 100 slots that
    // exist.
    infos.count = 150;
    infos.placed = 100;
    // The pointers are taken once the vector is complete, since a push_back that reallocates would
    // leave earlier ones dangling.
    for (int i = 0; i < 100; ++i)
        infos.texts[i] = texts[i].c_str();
    TD_QueueReply("GetCCD_infos", &infos);

    ASSERT_EQ(plugin.PluginOpen(), 1);
    EXPECT_EQ(plugin.PluginGetXPixelSize(), 10.0) << "the string in slot 100 is the last one read";

    const Lines lines = linesOf(traceLines(), "Send GetCCD_infos");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Number of Param Out = 150") << "the count line shows the count as the driver gave it";
    size_t replyLines = 0;
    for (const std::string& line : lines)
        replyLines += line.rfind("ParamOut", 0) == 0;
    EXPECT_EQ(replyLines, 100u);
    EXPECT_EQ(lines.back(), "ParamOut99 = InfoCCD_PixelsSizeX = 10000");
}

TEST_F(ExchangeThroughPlugin, CountOfZeroOrLessScansNothing)
{
    writeSettings();
    // INT32_MIN is the extreme where even count - 1 would overflow.
    for (int32_t count : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(count);
        TD_Reset();
        // Without this, linesOf would find the block of the first count again on every later pass.
        clearTraceLog();
        TdReply modes{};
        modes.count = count;
        // Both texts really are placed, so a width of 0 instead of 640 shows that the count alone
        // stopped the scan.
        modes.placed = 2;
        modes.texts[0] = "SUCCES";
        modes.texts[1] = "WidthPixels = 640";
        TD_QueueReply("GetClockModes", &modes);
        ASSERT_EQ(plugin.PluginOpen(), 1) << "the status is judged whatever the count";
        EXPECT_EQ(plugin.PluginGetXSize(), 0) << "a key behind a count of " << count << " was found";
        EXPECT_EQ(joined(linesOf(traceLines(), "Send GetClockModes")),
                  joined({"Send GetClockModes", "Number of Param Out = " + std::to_string(count)}));
    }
}

TEST_F(ExchangeThroughPlugin, ReplyThatWritesNothingDoesNotReadAnEarlierStatus)
{
    writeSettings();
    queue("GetClockModes", {"FAILED"});
    ASSERT_EQ(plugin.PluginOpen(), 0);

    // The next answers leave every slot as the plug-in gave it: an empty status, which is success.
    TD_Reset();
    // All zero: no count and no text placed, so the status slot holds only what the plug-in put
    // there before the call.
    TdReply nothing{};
    for (const char* command : {"GetDriverCCD_DLLinfos", "OPEN_Driver", "GetCCD_infos", "GetClockModes"})
        TD_QueueReply(command, &nothing);
    EXPECT_EQ(plugin.PluginOpen(), 1) << "the \"FAILED\" of the last open was read again";
}

TEST_F(ExchangeThroughPlugin, SettingsReachOpenDriver)
{
    struct Case {
        const char* what;
        const char* file;            // null: no settings file
        // Only the first entry is tested, so a case gives all four texts or none.
        const char* mirror[4];       // null: no mirror key
        Lines want;
    };
    // The mirror counts only as a whole: with IP3=7 in the file, the other three parts stay 0 and
    // are not filled from the key. Numbers out of range for an address, such as -1 and 256, are
    // passed on, while "abc" and an empty value give the defaults 192 and 4. Switches need the
    // exact spelling "True".
    const Case cases[] = {
        {"no file, no key", nullptr, {},
         {"OPEN_Driver", "ParamSetup1= 0", "ParamSetup2= 0", "ParamSetup3= 0", "ParamSetup4= 0", "ParamSetup5= 192",
          "ParamSetup6=FALSE", "ParamSetup7=FALSE", "ParamSetup8= 4"}},
        {"address from the mirror", nullptr, {"10", "1", "2", "3"},
         {"OPEN_Driver", "ParamSetup1= 10", "ParamSetup2= 1", "ParamSetup3= 2", "ParamSetup4= 3", "ParamSetup5= 192",
          "ParamSetup6=FALSE", "ParamSetup7=FALSE", "ParamSetup8= 4"}},
        {"a non-zero address in the file keeps the mirror out",
         "[Orvantelle]\r\nIP3=7\r\nPort=6000\r\nDebug=True\r\nInvObtu=True\r\n", {"10", "1", "2", "3"},
         {"OPEN_Driver", "ParamSetup1= 0", "ParamSetup2= 0", "ParamSetup3= 7", "ParamSetup4= 0", "ParamSetup5= 6000",
          "ParamSetup6=TRUE", "ParamSetup7=TRUE", "ParamSetup8= 4"}},
        {"refused numbers take their defaults, switches only for True",
         "[Orvantelle]\r\nIP1=1\r\nIP2=-1\r\nIP4=256\r\nPort=abc\r\nDebug=true\r\nInvObtu=TRUE\r\nReadSpeed=\r\n", {},
         {"OPEN_Driver", "ParamSetup1= 1", "ParamSetup2= -1", "ParamSetup3= 0", "ParamSetup4= 256", "ParamSetup5= 192",
          "ParamSetup6=FALSE", "ParamSetup7=FALSE", "ParamSetup8= 4"}},
        {"a speed beyond the window's limit goes as it is", "[Orvantelle]\r\nIP1=1\r\nReadSpeed=500\r\n", {},
         {"OPEN_Driver", "ParamSetup1= 1", "ParamSetup2= 0", "ParamSetup3= 0", "ParamSetup4= 0", "ParamSetup5= 192",
          "ParamSetup6=FALSE", "ParamSetup7=FALSE", "ParamSetup8= 500"}},
    };
    // The plug-in stays loaded through all cases, so each expected command also requires that an
    // open reads the settings afresh.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TD_Reset();
        DeleteFileA(iniPath().c_str());
        removeMirror();
        if (c.file != nullptr) {
            // Binary mode keeps the \r\n of the case texts as written; text mode would turn it
            // into \r\r\n.
            FILE* f = std::fopen(iniPath().c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fputs(c.file, f);
            std::fclose(f);
        }
        if (c.mirror[0] != nullptr)
            setMirror(c.mirror);
        // The result is not checked, as only the command sent matters here; if none was sent, the
        // comparison below fails on an empty list.
        plugin.PluginOpen();
        EXPECT_EQ(receivedCommand("OPEN_Driver"), c.want);
    }
}

} // namespace
}   // namespace orvantelle
