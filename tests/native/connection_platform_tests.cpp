// The connection sequence against a fake platform: what it asks of the loader and when, seen
// from the side the Windows tests cannot observe. And the exposure's fall-back to the PC clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_link/connection.h"
#include "driver_link/exposure.h"
#include "exchange_fake_driver.h"
#include "trace_capture.h"

namespace orvantelle {

namespace {
// Runs openConnection, startPose and stopPose against a scripted loader and a fake driver. A test
// sets the switches of a FakePlatform; Fake reads them through gPlatform and logs its calls there
// in order, so a test can compare what was asked of the loader and when. The fake driver records
// the commands that got through, and the captured trace lines show what was reported. Both are
// shared between tests, so the fixture clears them in SetUp.
struct FakePlatform {
    std::vector<std::string> calls;
    bool loads = true;
    bool resolves = true;
    bool debug = true;
    void* releasedModule = nullptr;
};
// Set by the fixture for the length of one test. Fake follows it in each of its methods, so kFake
// can be used only in that span.
FakePlatform* gPlatform = nullptr;
int gModuleToken = 0;   // its address stands for the module handle

class Fake final : public ConnectionPlatform {
public:
    void loadSettings(PluginSettings& settings) override
    {
        gPlatform->calls.push_back("settings");
        // Written during the first call of the sequence; the trace lines that follow depend on it.
        settings.Debug = gPlatform->debug ? 1 : 0;
    }
    void* loadLibrary() override
    {
        gPlatform->calls.push_back("load");
        return gPlatform->loads ? &gModuleToken : nullptr;
    }
    DriverEntryFn resolveEntry(void* module) override
    {
        // The entry must be looked up in the module that loadLibrary returned; another handle
        // shows as a different text in the log.
        gPlatform->calls.push_back(module == &gModuleToken ? "resolve" : "resolve in another module");
        return gPlatform->resolves ? &fakeEntry : nullptr;
    }
    void releaseLibrary(void* module) override
    {
        gPlatform->calls.push_back("release");
        gPlatform->releasedModule = module;
    }
};
Fake kFake;

class ConnectionPlatformTest : public testing::Test {
protected:
    void SetUp() override
    {
        gPlatform = &platform;
        fakeDriver() = FakeDriver{};
        capturedTraceLines().clear();
    }
    // The platform dies with the fixture, so the pointer must not outlast it.
    void TearDown() override { gPlatform = nullptr; }

    FakePlatform platform;
    PluginState s;
};
}

TEST_F(ConnectionPlatformTest, SettingsComeFirstAndTheirDebugGovernsEveryLine)
{
    platform.loads = false;
    // A left-over value, to show that openConnection puts the mode back to 0 even when the load
    // then fails.
    s.ShutterMode = 2;
    EXPECT_FALSE(openConnection(s, kFake));
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"settings", "load"}));
    EXPECT_EQ(capturedTraceLines(), (std::vector<std::string>{"Error loading CCD_Driver"}));
    EXPECT_EQ(s.ShutterMode, 0);
    EXPECT_EQ(s.DriverModule, nullptr);
    EXPECT_EQ(s.CommandBlock, nullptr) << "no blocks before the entry resolves";
    EXPECT_TRUE(fakeDriver().received.empty());

    // The same failure again with Debug off: the line seen before must now be missing.
    platform.debug = false;
    capturedTraceLines().clear();
    EXPECT_FALSE(openConnection(s, kFake));
    EXPECT_TRUE(capturedTraceLines().empty());
}

TEST_F(ConnectionPlatformTest, AnEntryThatDoesNotResolveReleasesTheModuleItLoaded)
{
    platform.resolves = false;
    EXPECT_FALSE(openConnection(s, kFake));
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"settings", "load", "resolve", "release"}));
    EXPECT_EQ(platform.releasedModule, &gModuleToken);
    EXPECT_EQ(s.DriverModule, nullptr);
    // An entry kept after the release would point into a module that is no longer held.
    EXPECT_EQ(s.DriverEntry, nullptr);
    EXPECT_EQ(s.CommandBlock, nullptr);
    EXPECT_FALSE(s.connected);
}

TEST_F(ConnectionPlatformTest, AFailedOpenAfterAGoodOneLeavesTheSessionToTalkTo)
{
    struct Case {
        const char* name;
        bool firstSucceeds;
        bool loads, resolves;
        const char* refused;   // the command the driver refuses in the second open
        bool talks;            // start and stop reach the driver afterwards
    };
    // loads, resolves and refused describe the second open. A library that fails to load leaves
    // the earlier entry in place, so start and stop still reach the driver; an entry that fails to
    // resolve leaves nothing to call. In the last row the first open is skipped, so there is no
    // earlier session to fall back on.
    const Case cases[] = {
        {"OPEN_Driver refused (an address typed wrong)", true, true, true, "OPEN_Driver", true},
        {"GetDriverCCD_DLLinfos refused", true, true, true, "GetDriverCCD_DLLinfos", true},
        {"GetClockModes refused", true, true, true, "GetClockModes", true},
        {"the library does not load: the entry stays", true, false, true, nullptr, true},
        {"the entry does not resolve: nothing to call", true, true, false, nullptr, false},
        {"no open ever succeeded", false, true, true, "OPEN_Driver", false},
    };
    for (const Case& c : cases) {
        // Assigned in place rather than replaced, so gPlatform still points at the fixture's
        // platform.
        s = PluginState{};
        platform = FakePlatform{};
        fakeDriver() = FakeDriver{};
        if (c.firstSucceeds) {
            ASSERT_TRUE(openConnection(s, kFake)) << c.name;
            EXPECT_TRUE(s.connected) << c.name;
            EXPECT_EQ(platform.calls, (std::vector<std::string>{"settings", "load", "resolve"})) << "kept loaded";
            // A complete open sends four commands to the driver.
            EXPECT_EQ(fakeDriver().received.size(), 4u) << c.name;
        }
        platform.loads = c.loads;
        platform.resolves = c.resolves;
        // Queued after the first open, so the refusal meets the second one.
        if (c.refused != nullptr)
            fakeDriver().replies.queue(c.refused, {"FAILED"});
        fakeDriver().answer = answerTexts({"SUCCES"});
        EXPECT_FALSE(openConnection(s, kFake)) << c.name;
        EXPECT_EQ(s.connected, c.firstSucceeds) << c.name << ": only an open that succeeds sets it, none clears it";

        // The opens have already sent commands, so the count starts here; start and stop then add
        // one each, or none.
        const size_t sent = fakeDriver().received.size();
        // The clock gives all zeros, which is no valid date; the start must still reach the
        // driver.
        EXPECT_EQ(startPose(s, [] { return DateTimeWords{}; }), c.talks) << c.name;
        EXPECT_EQ(stopPose(s), c.talks) << c.name;
        EXPECT_EQ(fakeDriver().received.size() - sent, c.talks ? 2u : 0u) << c.name;
    }
}

TEST_F(ConnectionPlatformTest, WithoutATimeSourceTheBeginComesFromThePcClock)
{
    platform.debug = false;
    ASSERT_TRUE(openConnection(s, kFake));
    // Half a second after 23:59:59.800 is 00:00:00.300, here carried into the next day, month and
    // year.
    s.PoseSeconds = 0.5;
    ASSERT_TRUE(startPose(s, [] { return DateTimeWords{2024, 12, 31, 23, 59, 59, 800}; }));
    EXPECT_EQ((DateTimeWords{s.BeginYear, s.BeginMonth, s.BeginDay, s.BeginHour, s.BeginMin, s.BeginSec, s.BeginMSec}),
              (DateTimeWords{2024, 12, 31, 23, 59, 59, 800}));
    EXPECT_EQ(decodeDateTime(s.EndInstant), (DateTimeWords{2025, 1, 1, 0, 0, 0, 300}));
    EXPECT_TRUE(s.lastExposure.valid);

    // With a time source registered, the PC clock is not asked.
    s.TimeSource = [](uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* millisecond, uint16_t* second,
                      uint16_t* minute, uint16_t* hour) {
        *year = 2001, *month = 2, *day = 3, *hour = 4, *minute = 5, *second = 6, *millisecond = 7;
    };
    // A static local can be used in the lambda without a capture. Its initialiser runs only once
    // per process, hence the separate assignment below for repeated runs.
    static bool clockAsked;
    clockAsked = false;
    ASSERT_TRUE(startPose(s, [] {
        clockAsked = true;
        return DateTimeWords{};
    }));
    EXPECT_FALSE(clockAsked);
    // 6 s 007 ms from the time source plus the 500 ms still set in PoseSeconds gives 6 s 507 ms.
    EXPECT_EQ(decodeDateTime(s.EndInstant), (DateTimeWords{2001, 2, 3, 4, 5, 6, 507}));
}
}   // namespace orvantelle
