// Every command's block exactly as the driver receives it, built from a known plug-in state.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "driver_link/command_set.h"
#include "driver_link/exchange.h"
#include "exchange_fake_driver.h"

namespace orvantelle {

namespace {

// Sends commands through ExecuteCommand to a fake driver and compares the texts that arrive with
// literal lists. Each test starts with its own PluginState, whose DriverEntry points at the fake
// and whose blocks are allocated in SetUp. The helper received sends one command and hands back
// its slot texts, and the tables compare those with the wanted ones. The later tests also look
// into s.CommandBlock and the received pointers, to check which buffers a command writes and which
// it leaves alone.
class CommandBlockTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The fake driver outlives a test, so what an earlier one received must be dropped here; s
        // needs no such reset, since the framework builds a new fixture object for each test.
        fakeDriver() = FakeDriver{};
        s.DriverEntry = fakeEntry;
        // A fatal failure in SetUp keeps the test body from running, which matters because some
        // bodies read s.CommandBlock directly.
        ASSERT_TRUE(AllocateBlocks(s));
    }

    // Sends the command and returns the texts of slots 1..n as received, after checking that
    // slot 0 counted exactly them.
    std::vector<std::string> received(const CommandText& command)
    {
        const size_t before = fakeDriver().received.size();
        EXPECT_TRUE(ExecuteCommand(s, command));
        // With nothing sent, back() would give an older command or read an empty list. The marker
        // text makes the caller's comparison fail instead.
        if (fakeDriver().received.size() != before + 1)
            return {"<not sent>"};
        const ReceivedCommand& r = fakeDriver().received.back();
        EXPECT_EQ(static_cast<size_t>(r.count), r.texts.size());
        return r.texts;
    }

    PluginState s;
};

using Texts = std::vector<std::string>;

TEST_F(CommandBlockTest, FixedCommands)
{
    struct Case {
        CommandText command;
        Texts want;
    };
    const Case cases[] = {
        {getDriverInfosCommand(), {"GetDriverCCD_DLLinfos"}},
        {getCcdInfosCommand(), {"GetCCD_infos", "CCD# = 1"}},
        {getClockModesCommand(), {"GetClockModes", "CCD# = 1", "ClockMode = 1"}},
        {abortExposureCommand(), {"AbortExposure", "CCD# = 1"}},
        {ccdStatusCommand(), {"CCDStatus", "CCD# = 1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(received(c.command), c.want) << c.want[0];
}

TEST_F(CommandBlockTest, OpenDriverFromTheSettings)
{
    struct Case {
        const char* what;
        PluginSettings settings;
        Texts want;
    };
    // The settings braces run IP1 to IP4, Port, the two switches, then ReadSpeed. The debug-only
    // row sets the switches differently, so it would show them swapped between ParamSetup6 and
    // ParamSetup7.
    const Case cases[] = {
        {"load-time values", kLoadTimeSettings,
         {"OPEN_Driver", "ParamSetup1= 192", "ParamSetup2= 168", "ParamSetup3= 0", "ParamSetup4= 200",
          "ParamSetup5= 192", "ParamSetup6=FALSE", "ParamSetup7=FALSE", "ParamSetup8= 4"}},
        // Sent as they stand: no range check on the address, port or speed.
        {"unchecked values, switches on", {-1, 256, INT32_MAX, INT32_MIN, 0, 1, 1, 500},
         {"OPEN_Driver", "ParamSetup1= -1", "ParamSetup2= 256", "ParamSetup3= 2147483647",
          "ParamSetup4= -2147483648", "ParamSetup5= 0", "ParamSetup6=TRUE", "ParamSetup7=TRUE",
          "ParamSetup8= 500"}},
        {"debug only", {10, 1, 2, 3, 5000, 1, 0, 0},
         {"OPEN_Driver", "ParamSetup1= 10", "ParamSetup2= 1", "ParamSetup3= 2", "ParamSetup4= 3",
          "ParamSetup5= 5000", "ParamSetup6=TRUE", "ParamSetup7=FALSE", "ParamSetup8= 0"}},
    };
    for (const Case& c : cases) {
        s.settings = c.settings;
        s.HostPort = 4321;   // never sent: the port is the settings value
        EXPECT_EQ(received(openDriverCommand(s.settings)), c.want) << c.what;
    }
}

TEST_F(CommandBlockTest, InitExposureFromTheWindowBinningAndShutter)
{
    struct Case {
        const char* what;
        // The time is 64 bits wide: the row with 5000000000 ms would not survive a 32-bit integer.
        int64_t milliseconds;
        ExposureFrame frame;
        uint8_t shutterMode;
        Texts want;
    };
    // The frame gives its corners as X1, Y1, X2, Y2, while the command sends X1, X2, Y1, Y2: 11,
    // 12, 300, 400 goes out as X1 = 11, X2 = 300, Y1 = 12, Y2 = 400. The last number of the frame
    // fills both BinningX and BinningY. Negative and zero values are passed on unchanged.
    const Case cases[] = {
        {"shutter synchronised", 1500, {true, 11, 12, 300, 400, 2}, 0,
         {"InitExposure", "CCD# = 1", "ClockMode = 1", "Exposure  = 1500", "X1 = 11", "X2 = 300", "Y1 = 12",
          "Y2 = 400", "BinningX = 2", "BinningY = 2", "ShutterOpen = 1"}},
        {"shutter closed", 1, {true, 1, 1, 4096, 4096, 4}, 2,
         {"InitExposure", "CCD# = 1", "ClockMode = 1", "Exposure  = 1", "X1 = 1", "X2 = 4096", "Y1 = 1",
          "Y2 = 4096", "BinningX = 4", "BinningY = 4", "ShutterOpen = 0"}},
        // Any mode other than 0 keeps the shutter closed.
        {"mode 1", 0, {}, 1,
         {"InitExposure", "CCD# = 1", "ClockMode = 1", "Exposure  = 0", "X1 = 0", "X2 = 0", "Y1 = 0",
          "Y2 = 0", "BinningX = 0", "BinningY = 0", "ShutterOpen = 0"}},
        {"longest exposure", 50331645, {true, 1, 2, 3, 4, 1}, 0,
         {"InitExposure", "CCD# = 1", "ClockMode = 1", "Exposure  = 50331645", "X1 = 1", "X2 = 3", "Y1 = 2",
          "Y2 = 4", "BinningX = 1", "BinningY = 1", "ShutterOpen = 1"}},
        {"beyond 32 bits", 5000000000LL, {true, -5, -6, -7, -8, -1}, 0,
         {"InitExposure", "CCD# = 1", "ClockMode = 1", "Exposure  = 5000000000", "X1 = -5", "X2 = -7",
          "Y1 = -6", "Y2 = -8", "BinningX = -1", "BinningY = -1", "ShutterOpen = 1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(received(initExposureCommand(c.milliseconds, c.frame, c.shutterMode)), c.want) << c.what;
}

TEST_F(CommandBlockTest, StartReadoutCarriesTheAddressAsSigned)
{
    struct Case {
        int32_t address;
        const char* want;
    };
    const Case cases[] = {
        {0x00123450, "ImageAddress = 1193040"},
        {-123456, "ImageAddress = -123456"},   // an address above 2 GB goes as a negative number
        {INT32_MIN, "ImageAddress = -2147483648"},
        {0, "ImageAddress = 0"},
    };
    // The parentheses around Texts keep the macro from taking the commas inside the braces as
    // argument separators.
    for (const Case& c : cases)
        EXPECT_EQ(received(startReadoutCommand(c.address)), (Texts{"StartReadoutCCD", "CCD# = 1", c.want}))
            << c.want;
}

TEST_F(CommandBlockTest, ComposedTextsLiveInTheirOwnSlotBuffers)
{
    // Two composed parameters sharing one buffer would both read as the last text written.
    received(initExposureCommand(1500, ExposureFrame{true, 1, 2, 3, 4, 1}, 0));
    const ReceivedCommand& r = fakeDriver().received.back();
    // The first three slots hold the command name, CCD# and ClockMode, the same texts in every
    // InitExposure here. Index 3, the exposure, is the first composed one, so the comparison of
    // pairs starts there.
    for (size_t i = 3; i < r.pointers.size(); ++i)
        for (size_t j = i + 1; j < r.pointers.size(); ++j)
            EXPECT_NE(r.pointers[i], r.pointers[j]) << "slots " << i + 1 << " and " << j + 1;
}

TEST_F(CommandBlockTest, SlotsAboveTheCountAreNotTouched)
{
    received(initExposureCommand(1500, ExposureFrame{true, 1, 2, 3, 4, 1}, 0));
    // InitExposure fills eleven slots, so after it each of these pointers has been set. They are
    // copied because the next command works on the same block.
    const std::vector<char*> before(s.CommandBlock->text, s.CommandBlock->text + 11);
    // A copy of the characters and not of the pointer: a rewritten buffer would otherwise be
    // compared with itself.
    const std::string slot5(s.CommandBlock->text[4]);
    received(ccdStatusCommand());
    EXPECT_EQ(s.CommandBlock->count, 2);
    // CCDStatus uses slots 1 and 2, so index 2 is the first that must keep its pointer.
    for (int i = 2; i < 11; ++i)
        EXPECT_EQ(s.CommandBlock->text[i], before[i]) << "slot " << i + 1;
    EXPECT_EQ(std::string(s.CommandBlock->text[4]), slot5);
}

TEST_F(CommandBlockTest, ComposedTextIsCutToTheBuffer)
{
    // With a null first member, the text comes from the string member. Its 3000 characters are cut
    // to 1023, which with the closing zero makes 1024 bytes.
    CommandText command{"CCDStatus", {CommandParam{nullptr, std::string(3000, 'z')}}};
    const Texts got = received(command);
    // Fatal, because got[1] is read next and a command that was not sent gives a list of one.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], std::string(1023, 'z'));
}

} // namespace
}   // namespace orvantelle
