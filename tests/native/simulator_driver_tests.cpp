// The simulated camera behind the driver's commands, driven with a clock of the test's own:
// replies, the camera's states in time, the readout into the buffer, and every refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "driver_link/reply_text.h"
#include "interface/driver_protocol.h"
#include "simulator/sim_config.h"
#include "simulator/sim_driver.h"
#include "util/parse_integer.h"

namespace orvantelle {

using namespace sim;
using protocol::findParameter;
using protocol::parseDecimal;
using protocol::parseUnsigned;

namespace {

// The protocol's words, spelt out here rather than taken from its table: a wrong word there
// then shows as a failure instead of being agreed with.
constexpr char kStatusSucceeded[] = "SUCCES";
// The case of the letters counts in these words, since the tests compare replies with them
// exactly.
constexpr char kStatusFailed[] = "FAILED";
constexpr char kStateIdle[] = "Idle";
constexpr char kStateExposing[] = "EXPOSURE_in_PROGRESS";
constexpr char kStateExposureCompleted[] = "EXPOSURE_COMPLETED";
constexpr char kStateReadingOut[] = "READOUT_in_PROGRESS";

// Both bytes are the same, so the mark looks alike before and after the byte exchange, and a
// buffer can be searched for it without converting anything.
constexpr uint16_t kUntouched = 0xA5A5;
// A number and no real address: nothing dereferences it. FakeEnvironment translates it into the
// memory of `buffer`.
constexpr int32_t kBufferAddress = 0x00C40000;
constexpr size_t kGuardSamples = 64;   // past the frame: must stay untouched

// Gives the driver its settings, memory, seeds, clock and threads, and counts what is asked for.
// The clock moves only when a test moves it, while the simulator's threads are real and run on
// their own. A test that wants to see rows must therefore poll or wait in real time.
class FakeEnvironment final : public DriverEnvironment {
public:
    ConfigResult loadConfig() override
    {
        // Counted so that a test can tell a fresh read of the settings from a remembered one.
        ++loads;
        return config;
    }
    unsigned char* imageAt(int32_t address) override
    {
        // Noted before the lookup, so requests for unknown addresses are recorded too, and an
        // empty list proves that no memory was asked for.
        addresses.push_back(address);
        if (address == kBufferAddress)
            return reinterpret_cast<unsigned char*>(buffer.data());
        // An address that no test has registered gives null. The pointers handed out stay valid
        // while other entries of the map come and go, but not once their own vector is assigned
        // again or erased.
        const auto other = otherBuffers.find(address);
        return other == otherBuffers.end() ? nullptr : reinterpret_cast<unsigned char*>(other->second.data());
    }
    // The count goes up first, so the seeds are 7919, 15838 and so on: different at each call and
    // never 0.
    uint64_t freshSeed() override { return ++freshSeeds * 7919; }
    int64_t nowMicros() override { return clock.load(); }
    // Long enough for any build: a poll then always finds every row whose time has come, and
    // the tests see the readout model's rows exactly.
    int64_t pollWaitMicros() override { return 60'000'000; }
    std::unique_ptr<ReadoutThread> startReadoutThread(std::function<void()> body) override
    {
        // The old value decides: with threadsLeft at 1 the first call passes and leaves 0, and the
        // second throws. The exception is of the kind that std::thread throws when no thread can
        // be had.
        if (threadsLeft-- <= 0)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return startStandardThread(std::move(body));
    }

    // Starts well above zero, so a start time of 0 cannot pass for the present moment.
    std::atomic<int64_t> clock{5'000'000};   // microseconds; the simulator's threads read it too
    std::atomic<int> threadsLeft{1000};      // threads the simulator may still start
    // Handed to the driver at its next open. A change made here in between has no effect on the
    // run in progress.
    ConfigResult config;
    int loads = 0;
    uint64_t freshSeeds = 0;
    std::vector<int32_t> addresses;
    std::vector<uint16_t> buffer;
    // A buffer per address lets one test keep the memory of earlier readouts and check later that
    // it stayed unchanged.
    std::map<int32_t, std::vector<uint16_t>> otherBuffers;   // more buffers at more addresses
};

// Each test gets a new driver, still closed, with its own environment. The helpers send commands
// in the plug-in's wording; the ones that take a frame out go through exposing, moving the clock,
// preparing the buffer, starting the readout, moving the clock again and polling, in that order.
class SimulatorDriver : public ::testing::Test {
protected:
    Reply send(std::initializer_list<std::string_view> words)
    {
        // Copies the views, not their characters. Texts made by the caller must live until the
        // call returns, which temporaries in the same expression and named locals both do.
        const std::vector<std::string_view> command(words);
        return driver.execute(command, now);
    }

    Reply open(std::string_view invertShutter = "ParamSetup7=FALSE", std::string_view readSpeed = "ParamSetup8= 4")
    {
        // The defaults give read speed 4 and a shutter that is not inverted. The tests that vary
        // either pass the whole parameter text.
        return send({"OPEN_Driver", "ParamSetup1= 192", "ParamSetup2= 168", "ParamSetup3= 0", "ParamSetup4= 200",
                     "ParamSetup5= 192", "ParamSetup6=FALSE", invertShutter, readSpeed});
    }

    // An "InitExposure" as the plug-in builds it.
    Reply expose(int64_t ms, int32_t x1, int32_t x2, int32_t y1, int32_t y2, int32_t bin, bool shutterOpen = true)
    {
        // Held in a local array because send takes views: the strings have to outlive the call
        // below. One value serves both binnings.
        const std::string texts[] = {
            "Exposure  = " + std::to_string(ms), "X1 = " + std::to_string(x1), "X2 = " + std::to_string(x2),
            "Y1 = " + std::to_string(y1), "Y2 = " + std::to_string(y2), "BinningX = " + std::to_string(bin),
            "BinningY = " + std::to_string(bin), std::string("ShutterOpen = ") + (shutterOpen ? "1" : "0"),
        };
        return send({"InitExposure", "CCD# = 1", "ClockMode = 1", texts[0], texts[1], texts[2], texts[3], texts[4],
                     texts[5], texts[6], texts[7]});
    }

    std::string status()
    {
        // Tests also call this for its effect: when the poll returns, the rows due at the present
        // clock are in the buffer, which is why so many of them look at the buffer right after it.
        const Reply r = send({"CCDStatus", "CCD# = 1"});
        EXPECT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0], kStatusSucceeded);
        return r.size() >= 2 ? r[1] : std::string();
    }

    // A buffer for a frame of `samples`, with a guard behind it.
    void prepareBuffer(size_t samples) { environment.buffer.assign(samples + kGuardSamples, kUntouched); }

    Reply startReadout(int32_t address = kBufferAddress)
    {
        // Does not move the clock, so the readout starts at the moment that `now` shows. The
        // buffer must be prepared before this call, as the address is looked up for the readout.
        const std::string text = "ImageAddress = " + std::to_string(address);
        return send({"StartReadoutCCD", "CCD# = 1", text});
    }

    // The frame as the driver must deliver it: the sky model's frame, bytes exchanged.
    std::vector<uint16_t> deliveredFrame(const FrameRequest& request)
    {
        // Uses the scene of the driver as it stands, so this has to be called after the open whose
        // settings the frame was taken with.
        std::vector<uint16_t> frame = renderFrame(driver.scene(), request);
        for (uint16_t& s : frame)
            s = protocol::exchangeSampleBytes(s);
        return frame;
    }

    std::vector<uint16_t> bufferFrame(size_t samples) const
    {
        // A copy without the guard, which would otherwise make every comparison with a model frame
        // fail on the length.
        return {environment.buffer.begin(), environment.buffer.begin() + static_cast<std::ptrdiff_t>(samples)};
    }

    bool guardUntouched(size_t samples) const
    {
        // Checks everything from the first sample after the frame to the end of the buffer, so a
        // write past the last row is found even when the frame itself is right.
        return std::all_of(environment.buffer.begin() + static_cast<std::ptrdiff_t>(samples), environment.buffer.end(),
                           [](uint16_t s) { return s == kUntouched; });
    }

    // An exposure of the whole sensor, over, and its readout started into a fresh buffer.
    ::testing::AssertionResult fullFrameReadingOut(int64_t ms)
    {
        // Returns an AssertionResult so that the caller's ASSERT_TRUE prints which of the two
        // commands was refused.
        if (const Reply r = expose(ms, 1, 768, 1, 512, 1); r.empty() || r[0] != kStatusSucceeded)
            return ::testing::AssertionFailure() << "the exposure was refused";
        // Moves the clock to the exact end of the exposure, the first moment at which a readout is
        // accepted.
        now += ms * 1000;
        prepareBuffer(768 * 512);
        if (const Reply r = startReadout(); r.empty() || r[0] != kStatusSucceeded)
            return ::testing::AssertionFailure() << "the readout was refused";
        return ::testing::AssertionSuccess();
    }

    // Waits, in real time, until the simulator's threads have put `rows` rows into the buffer.
    bool waitForRows(int32_t rows) const
    {
        // Uses the real clock, since the test's own stands still while the threads catch up. The
        // minute is a limit for a test that hangs; a good run leaves the loop as soon as the rows
        // are in.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (driver.rowsWritten() < rows && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Asks again after the loop, so rows that arrived at the last moment still count. Too many
        // rows also give true: a caller that needs an exact number checks it itself.
        return driver.rowsWritten() >= rows;
    }

    FrameRequest request(int64_t exposedMs, int32_t x1, int32_t x2, int32_t y1, int32_t y2, int32_t bin,
                         uint64_t frameIndex, bool shutterOpen = true) const
    {
        // Describes the exposure that the driver should have recorded, from the test's own numbers
        // instead of the driver's memory.
        FrameRequest r;
        r.x1 = x1;
        r.x2 = x2;
        r.y1 = y1;
        r.y2 = y2;
        r.binX = r.binY = bin;
        r.exposedMs = exposedMs;
        r.shutterOpen = shutterOpen;
        // The seed belongs to the present run. A new open may draw another, so the request has to
        // be built while the run it describes still lasts.
        r.seed = driver.noiseSeed();
        // Accepted exposures are counted from 1 after an open, and the number takes part in the
        // noise, so a wrong index gives another frame.
        r.frameIndex = frameIndex;
        return r;
    }

    // The order of the members matters: the environment is built before the driver that refers to
    // it and destroyed after it, so the driver's threads always find a clock and a buffer.
    FakeEnvironment environment;
    SimulatedDriver driver{environment};
    // A reference to the environment's clock, so `now += ...` moves the time that the simulator's
    // threads read.
    std::atomic<int64_t>& now = environment.clock;
};

// The first `rows` rows of `buffer` are those of `want`, and every sample after them is untouched:
// what a buffer holds at any moment of a readout, and after its end.
::testing::AssertionResult holdsRowsThenNothing(const std::vector<uint16_t>& buffer, const std::vector<uint16_t>& want,
                                                int32_t width, int32_t rows)
{
    // Widened before the multiplication, since the result is used as an index into frames of many
    // millions of samples.
    const size_t written = static_cast<size_t>(width) * rows;
    // Checked first because the iterators below are moved by `written` and would otherwise leave
    // the vectors.
    if (written > want.size() || buffer.size() < want.size())
        return ::testing::AssertionFailure() << rows << " rows of " << width << " do not fit";
    // Stops at the first sample that differs, whose position then appears in the message. Dividing
    // it by the width gives the row.
    const auto differs =
        std::mismatch(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(written), buffer.begin());
    if (differs.first != want.begin() + static_cast<std::ptrdiff_t>(written))
        return ::testing::AssertionFailure()
            << "sample " << (differs.first - want.begin()) << " of the first " << rows << " rows is not the model's";
    // Runs to the end of the buffer and not just of the frame, so a guard behind the frame is
    // checked as well.
    const auto touched = std::find_if(buffer.begin() + static_cast<std::ptrdiff_t>(written), buffer.end(),
                                      [](uint16_t v) { return v != kUntouched; });
    if (touched != buffer.end())
        return ::testing::AssertionFailure()
            << "sample " << (touched - buffer.begin()) << " is written, after the first " << rows << " rows";
    return ::testing::AssertionSuccess();
}

void expectFailure(const Reply& reply, std::string_view reasonPart, const std::string& name)
{
    // Stops this helper when the reply is too short to be indexed. ASSERT leaves only the helper,
    // so the test that called it goes on with its next case.
    ASSERT_GE(reply.size(), 2u) << name;
    EXPECT_EQ(reply[0], kStatusFailed) << name;
    // Looks for a part of the reason, which leaves its wording free as long as the parameter or
    // the cause is named.
    EXPECT_NE(reply[1].find(reasonPart), std::string::npos) << name << ": reason \"" << reply[1] << '"';
}

}  // namespace

TEST(SimulatorCommandText, FindsParametersWithAnySpacing)
{
    // The spacing varies on purpose, as it does in the plug-in's own commands: blanks before the
    // equals sign, after it, on both sides or nowhere.
    const std::vector<std::string_view> params{"CCD# = 1", "Exposure  = 2500", "ParamSetup1= 192", "ParamSetup6=TRUE",
                                               "X12 = 3", "ImageAddress = -1234567", "NoEquals"};
    struct Case { std::string_view key; std::optional<std::string_view> value; };
    // "X1" must not be found in "X12 = 3": the key has to match as a whole and not as a prefix. A
    // word without an equals sign is no parameter, so NoEquals has no value.
    const Case cases[] = {
        {"CCD#", "1"},          {"Exposure", "2500"},        {"ParamSetup1", "192"}, {"ParamSetup6", "TRUE"},
        {"X1", std::nullopt},   {"ImageAddress", "-1234567"}, {"NoEquals", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findParameter(params, c.key), c.value) << "key " << c.key;
}

TEST(SimulatorCommandText, ParsesWholeDecimalNumbersOnly)
{
    struct Case { std::string_view text; std::optional<int64_t> value; };
    // The two ends of the int64_t range are accepted and one step past the upper end is refused,
    // not wrapped. A trailing blank or a hexadecimal prefix makes the whole text unusable, where
    // ParseInteger would read 0x10 as 16.
    const Case cases[] = {
        {"0", 0},
        {"-2147483648", INT32_MIN},
        {"+7", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"12 ", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseDecimal(c.text), c.value) << "text \"" << c.text << '"';
    // The largest 64-bit value is needed for seeds, which use the whole unsigned range; one more
    // is refused.
    EXPECT_EQ(parseUnsigned("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(parseUnsigned("18446744073709551616"), std::nullopt);
    EXPECT_EQ(parseUnsigned("-1"), std::nullopt);
}

TEST(SimulatorConfig, KeepsDefaultsForMissingKeysAndRefusesUnusableValues)
{
    // `want` is compared only when `error` is empty, so the cases that must be refused leave it at
    // {}.
    struct Case {
        const char* name;
        std::map<std::string, std::string> file;
        std::string error;   // part of the reason, empty when the settings are usable
        SimConfig want;
    };
    // The expected settings refer to the defaults for the name, while the size 768 x 512 is
    // written out, so a change of that size shows here.
    const SimConfig defaults;
    // Both limits of each number are tried from inside and from outside: widths of 16 and 9576
    // pass while 15 and 9577 fail. Height has a lower limit of its own, so 9576 is good as a width
    // and refused as a height. Seed 0 is a real seed and differs from having none.
    const Case cases[] = {
        {"no file", {}, "", defaults},
        {"empty values", {{"Name", ""}, {"WidthPixels", "  "}}, "", defaults},
        {"all keys",
         {{"Name", "  Test Cam  "}, {"WidthPixels", "320"}, {"HeightPixels", "4096"}, {"Seed", "42"}},
         "",
         {"Test Cam", 320, 4096, 42}},
        {"smallest sensor", {{"WidthPixels", "16"}, {"HeightPixels", "16"}}, "", {defaults.name, 16, 16, std::nullopt}},
        {"largest sensor",
         {{"WidthPixels", "9576"}, {"HeightPixels", "6388"}},
         "",
         {defaults.name, 9576, 6388, std::nullopt}},
        {"seed 0", {{"Seed", "0"}}, "", {defaults.name, 768, 512, 0}},
        {"too narrow", {{"WidthPixels", "15"}}, "WidthPixels must be a whole number from 16 to 9576", {}},
        {"too wide", {{"WidthPixels", "9577"}}, "WidthPixels", {}},
        {"too tall", {{"HeightPixels", "6389"}}, "HeightPixels must be a whole number from 16 to 6388", {}},
        {"as tall as the largest is wide", {{"HeightPixels", "9576"}}, "HeightPixels", {}},
        {"not a number", {{"WidthPixels", "wide"}}, "WidthPixels", {}},
        {"negative seed", {{"Seed", "-1"}}, "Seed", {}},
        {"panel on",
         {{"FlatPanel", " 1 "}},
         "",
         {defaults.name, 768, 512, std::nullopt, true, kDefaultPanelBrightness}},
        {"panel off, brightness kept",
         {{"FlatPanel", "0"}, {"PanelBrightness", "12000"}},
         "",
         {defaults.name, 768, 512, std::nullopt, false, 12000}},
        {"faintest and brightest panel",
         {{"FlatPanel", "1"}, {"PanelBrightness", "1"}},
         "",
         {defaults.name, 768, 512, std::nullopt, true, 1}},
        {"brightest panel",
         {{"PanelBrightness", "1000000"}},
         "",
         {defaults.name, 768, 512, std::nullopt, false, 1000000}},
        {"panel neither 0 nor 1", {{"FlatPanel", "2"}}, "FlatPanel must be 0 (off) or 1 (on)", {}},
        {"panel as a word", {{"FlatPanel", "on"}}, "FlatPanel", {}},
        {"dark panel", {{"PanelBrightness", "0"}}, "PanelBrightness must be a whole number from 1 to 1000000", {}},
        {"too bright a panel", {{"PanelBrightness", "1000001"}}, "PanelBrightness", {}},
        {"fractional brightness", {{"PanelBrightness", "2.5"}}, "PanelBrightness", {}},
        {"name with '='", {{"Name", "A=B"}}, "Name", {}},
        {"name too long", {{"Name", std::string(64, 'n')}}, "Name", {}},
    };
    for (const Case& c : cases) {
        // Plays the settings file. A missing key gives no value, a key with an empty text gives an
        // empty one, and the first two cases require the default for both.
        const ConfigResult result = readConfig([&](const char* key) -> std::optional<std::string> {
            const auto it = c.file.find(key);
            return it == c.file.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
        if (!c.error.empty()) {
            EXPECT_NE(result.error.find(c.error), std::string::npos) << c.name << ": \"" << result.error << '"';
            // After a refusal the rest of the result is not looked at, since the settings are not
            // to be used.
            continue;
        }
        EXPECT_EQ(result.error, "") << c.name;
        EXPECT_EQ(result.config.name, c.want.name) << c.name;
        EXPECT_EQ(result.config.width, c.want.width) << c.name;
        EXPECT_EQ(result.config.height, c.want.height) << c.name;
        EXPECT_EQ(result.config.seed, c.want.seed) << c.name;
        EXPECT_EQ(result.config.flatPanel, c.want.flatPanel) << c.name;
        EXPECT_EQ(result.config.panelBrightness, c.want.panelBrightness) << c.name;
    }
}

TEST_F(SimulatorDriver, OnlyTheInfoAndOpenCommandsWorkBeforeOpen)
{
    const Reply infos = send({"GetDriverCCD_DLLinfos"});
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos[0], kStatusSucceeded);
    // Correct commands apart from the missing open, so "not open" has to be the reason and not
    // some fault in their parameters.
    const std::initializer_list<std::string_view> closed[] = {
        {"GetCCD_infos", "CCD# = 1"}, {"GetClockModes", "CCD# = 1", "ClockMode = 1"}, {"CCDStatus", "CCD# = 1"},
        {"AbortExposure", "CCD# = 1"}, {"StartReadoutCCD", "CCD# = 1", "ImageAddress = 12"},
    };
    // The first word of the command names the case in a failure message.
    for (const auto& command : closed)
        expectFailure(send(command), "not open", std::string(*command.begin()));
    expectFailure(expose(100, 1, 768, 1, 512, 1), "not open", "InitExposure");
    expectFailure(send({"Hello"}), "unknown command", "an unknown command");
    // Goes to execute directly with no words at all: the driver has to notice that before it looks
    // at the first one.
    expectFailure(driver.execute({}, now), "empty", "an empty command");
    // One of the refused commands carried an image address, and even that must not be looked up
    // while the driver is closed.
    EXPECT_TRUE(environment.addresses.empty());
}

TEST_F(SimulatorDriver, OpenReadsTheSettingsEachTimeAndChecksItsParameters)
{
    const Reply first = open();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0], kStatusSucceeded);
    EXPECT_EQ(environment.loads, 1);
    // The second open comes without any close in between, so opening an open driver has to be
    // accepted.
    ASSERT_EQ(open()[0], kStatusSucceeded);
    EXPECT_EQ(environment.loads, 2) << "a repeated open reads the settings again";

    struct Case { const char* name; std::vector<std::string_view> command; std::string_view reason; };
    // Each case spoils one parameter and leaves the others good, so the reason can name just that
    // one. The values sit one step outside the range where there is one: 256 for a part of the
    // address, 0 for the port, 151 for the read speed. The switches want capitals here, so "True"
    // is refused.
    const Case cases[] = {
        {"address above 255",
         {"OPEN_Driver", "ParamSetup1= 256", "ParamSetup2= 168", "ParamSetup3= 0", "ParamSetup4= 200", "ParamSetup5= 192",
          "ParamSetup6=FALSE", "ParamSetup7=FALSE", "ParamSetup8= 4"},
         "ParamSetup1"},
        {"port 0",
         {"OPEN_Driver", "ParamSetup1= 192", "ParamSetup2= 168", "ParamSetup3= 0", "ParamSetup4= 200", "ParamSetup5= 0",
          "ParamSetup6=FALSE", "ParamSetup7=FALSE", "ParamSetup8= 4"},
         "ParamSetup5"},
        {"a switch in other letters",
         {"OPEN_Driver", "ParamSetup1= 192", "ParamSetup2= 168", "ParamSetup3= 0", "ParamSetup4= 200",
          "ParamSetup5= 192", "ParamSetup6=True", "ParamSetup7=FALSE", "ParamSetup8= 4"},
         "ParamSetup6"},
        {"read speed above 150",
         {"OPEN_Driver", "ParamSetup1= 192", "ParamSetup2= 168", "ParamSetup3= 0", "ParamSetup4= 200",
          "ParamSetup5= 192", "ParamSetup6=FALSE", "ParamSetup7=FALSE", "ParamSetup8= 151"},
         "ParamSetup8"},
        {"no read speed",
         {"OPEN_Driver", "ParamSetup1= 192", "ParamSetup2= 168", "ParamSetup3= 0", "ParamSetup4= 200",
          "ParamSetup5= 192", "ParamSetup6=FALSE", "ParamSetup7=FALSE"},
         "missing parameter ParamSetup8"},
    };
    for (const Case& c : cases)
        expectFailure(driver.execute(c.command, now), c.reason, c.name);

    // Set after the loop, because from here on every open would fail for this reason.
    environment.config.error = "CCD_Driver.ini: Seed must be a whole number";
    // The reason from the settings is passed on in the reply, file name included, so the user can
    // see where to look.
    expectFailure(open(), "CCD_Driver.ini: Seed", "a broken settings file");
}

TEST_F(SimulatorDriver, DescribesTheCameraInTheKeysThePlugInReads)
{
    // Has to be set before the open, which is when the settings are read. The size differs from
    // the default, so a reply with fixed numbers would be noticed.
    environment.config.config = {"Test Cam", 320, 240, 9};
    ASSERT_EQ(open()[0], kStatusSucceeded);
    const Reply infos = send({"GetCCD_infos", "CCD# = 1"});
    const Reply modes = send({"GetClockModes", "CCD# = 1", "ClockMode = 1"});
    EXPECT_EQ(infos[0], kStatusSucceeded);
    EXPECT_EQ(modes[0], kStatusSucceeded);

    // Read back as the plug-in reads them: the first key found in each string, two cuts.
    constexpr std::string_view kKeys[] = {"InfoCCD_NAME", "InfoCCD_HasRegulationTempCaps", "InfoCCD_HasEmbeddedShutter",
                                          "InfoCCD_PixelsSizeX", "InfoCCD_PixelsSizeY", "WidthPixels", "HeightPixels"};
    // Collects the values from both replies by key, whatever string they stand in. A key that
    // never appears gives an empty text below and fails its comparison.
    std::map<std::string_view, std::string> found;
    for (const Reply* reply : {&infos, &modes})
        for (const std::string& s : *reply)
            if (const int k = findFirstKey(s, kKeys, 7); k >= 0)
                found[kKeys[k]] = std::string(ExtractReplyValue(s, 2));
    EXPECT_EQ(found["InfoCCD_NAME"], "Test Cam");
    EXPECT_EQ(found["InfoCCD_HasRegulationTempCaps"], "FALSE");
    EXPECT_EQ(found["InfoCCD_HasEmbeddedShutter"], "TRUE");
    EXPECT_EQ(ParseInteger(found["InfoCCD_PixelsSizeX"]), 9000);
    EXPECT_EQ(ParseInteger(found["InfoCCD_PixelsSizeY"]), 9000);
    EXPECT_EQ(ParseInteger(found["WidthPixels"]), 320);
    EXPECT_EQ(ParseInteger(found["HeightPixels"]), 240);

    // There is one camera and one clock mode, both with the number 1. Any other number is refused
    // with the parameter's name.
    expectFailure(send({"GetCCD_infos", "CCD# = 2"}), "CCD#", "a second camera");
    expectFailure(send({"GetClockModes", "CCD# = 1", "ClockMode = 2"}), "ClockMode", "another clock mode");
    expectFailure(send({"CCDStatus"}), "missing parameter CCD#", "no camera number");
}

TEST_F(SimulatorDriver, ExposesForTheTimeAskedThenReportsItCompleted)
{
    ASSERT_EQ(open()[0], kStatusSucceeded);
    EXPECT_EQ(status(), kStateIdle);
    // The reply to an accepted exposure is the status word alone, which is why its size is checked
    // before its content.
    const Reply started = expose(300, 1, 768, 1, 512, 1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], kStatusSucceeded);
    const int64_t start = now;
    // One microsecond before the end of 300 ms. With the check at exactly 300 000 below, this
    // fixes the moment of the change to a single tick.
    now = start + 299'999;
    EXPECT_EQ(status(), kStateExposing);
    // Both refused commands must leave the running exposure alone: it still ends at the time set
    // by the first one.
    expectFailure(expose(300, 1, 768, 1, 512, 1), "in progress", "a second exposure meanwhile");
    expectFailure(startReadout(), "in progress", "a readout before the end");
    now = start + 300'000;
    EXPECT_EQ(status(), kStateExposureCompleted);
    EXPECT_EQ(status(), kStateExposureCompleted) << "it stays so until read out";

    // Accepted although the finished image was never read, so only a running exposure or readout
    // stands in the way of a new one.
    ASSERT_EQ(expose(0, 1, 768, 1, 512, 1)[0], kStatusSucceeded) << "an unread image may be thrown away";
    EXPECT_EQ(status(), kStateExposureCompleted) << "a zero-length exposure ends at once";
}

TEST_F(SimulatorDriver, RefusesExposuresTheSensorCannotTake)
{
    ASSERT_EQ(open()[0], kStatusSucceeded);
    struct Case { const char* name; int64_t ms; int32_t x1, x2, y1, y2, bin; std::string_view reason; };
    // Columns and rows are counted from 1 and the last one is included, so 0 and 769 lie just
    // outside a sensor 768 wide. A window from 10 to 10 is one column wide, too little for a box
    // of two. The longest exposure is 86 400 000 ms, a day, and the case asks for one millisecond
    // more.
    const Case cases[] = {
        {"column 0", 100, 0, 768, 1, 512, 1, "sensor"},
        {"past the last column", 100, 1, 769, 1, 512, 1, "sensor"},
        {"past the last row", 100, 1, 768, 1, 513, 1, "sensor"},
        {"columns reversed", 100, 200, 100, 1, 512, 1, "sensor"},
        {"rows reversed", 100, 1, 768, 300, 299, 1, "sensor"},
        {"binning 0", 100, 1, 768, 1, 512, 0, "BinningX"},
        {"binning 5", 100, 1, 768, 1, 512, 5, "BinningX"},
        {"window narrower than a box", 100, 10, 10, 1, 512, 2, "binning box"},
        {"negative time", -1, 1, 768, 1, 512, 1, "Exposure"},
        {"more than a day", 86'400'001, 1, 768, 1, 512, 1, "Exposure"},
    };
    for (const Case& c : cases)
        expectFailure(expose(c.ms, c.x1, c.x2, c.y1, c.y2, c.bin), c.reason, c.name);
    // Written out word by word, because expose() can produce neither a shutter value of 2, nor a
    // fraction, nor a missing parameter.
    expectFailure(send({"InitExposure", "CCD# = 1", "ClockMode = 1", "Exposure  = 100", "X1 = 1", "X2 = 768", "Y1 = 1",
                        "Y2 = 512", "BinningX = 1", "BinningY = 1", "ShutterOpen = 2"}),
                  "ShutterOpen", "a shutter neither open nor closed");
    expectFailure(send({"InitExposure", "CCD# = 1", "ClockMode = 1", "Exposure  = 100", "X1 = 1.5", "X2 = 768",
                        "Y1 = 1", "Y2 = 512", "BinningX = 1", "BinningY = 1", "ShutterOpen = 1"}),
                  "X1 = 1.5 is not a whole number", "a fraction");
    expectFailure(send({"InitExposure", "CCD# = 1", "ClockMode = 1", "Exposure  = 100", "X1 = 1", "X2 = 768", "Y1 = 1",
                        "BinningX = 1", "BinningY = 1", "ShutterOpen = 1"}),
                  "missing parameter Y2", "no last row");
    EXPECT_EQ(status(), kStateIdle) << "a refused exposure starts nothing";
    // Refused for want of an exposure, which shows that none of the refused commands left
    // something behind that could be read out.
    expectFailure(startReadout(), "no exposure", "a readout after refused exposures");
}

TEST_F(SimulatorDriver, ReadsOutRowAfterRowOnThePollsThenReportsIdle)
{
    ASSERT_EQ(open()[0], kStatusSucceeded);
    ASSERT_EQ(expose(200, 1, 768, 1, 512, 1)[0], kStatusSucceeded);
    now += 200'000;
    ASSERT_EQ(status(), kStateExposureCompleted);
    const size_t samples = 768 * 512;
    prepareBuffer(samples);
    const Reply started = startReadout();
    ASSERT_EQ(started[0], kStatusSucceeded);
    const int64_t start = now;
    // A full frame has 768 x 512 = 393 216 samples, so at read speed 4 a sample takes one
    // microsecond. The quarter further down then comes to 98 304 us, exactly 128 rows.
    const int64_t duration = readoutMicros(samples, 4);
    EXPECT_EQ(duration, 393'216) << "a full frame at the default read speed";
    // The clock has not moved since the start, so no row is due and the threads must not have
    // written any, however far they have rendered ahead.
    EXPECT_TRUE(std::all_of(environment.buffer.begin(), environment.buffer.end(), [](uint16_t s) { return s == kUntouched; }))
        << "nothing is written before the first poll";

    // Built once and used for the partial and the whole comparison. It is the first exposure after
    // the open, hence frame index 1.
    const std::vector<uint16_t> want = deliveredFrame(request(200, 1, 768, 1, 512, 1, 1));
    now = start + duration / 4;
    EXPECT_EQ(status(), kStateReadingOut);
    const size_t quarter = 128 * 768;   // the rows whose time has come
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + quarter, environment.buffer.begin()));
    // The first sample of the next row. Were the model to deliver a row early, it would show here
    // first.
    EXPECT_EQ(environment.buffer[quarter], kUntouched) << "later rows wait for their time";

    // One microsecond early the last row is still missing, so the state must not change yet.
    now = start + duration - 1;
    EXPECT_EQ(status(), kStateReadingOut);
    now = start + duration;
    // Idle is the promise to the plug-in that the image is complete, so the frame and its guard
    // are compared after this poll and not before.
    EXPECT_EQ(status(), kStateIdle);
    EXPECT_EQ(bufferFrame(samples), want) << "the whole frame once the state leaves the readout";
    EXPECT_TRUE(guardUntouched(samples)) << "nothing past the frame";
    // One lookup serves the whole readout: the driver keeps the pointer and does not ask again for
    // each row or poll.
    EXPECT_EQ(environment.addresses, std::vector<int32_t>{kBufferAddress});

    // Reading uses the image up. A second readout needs a new exposure.
    expectFailure(startReadout(), "no exposure", "a second readout of the same image");
}

TEST_F(SimulatorDriver, DeliversTheBinnedWindowOfTheExposure)
{
    ASSERT_EQ(open()[0], kStatusSucceeded);
    // Columns 10 to 200 are 191, which gives 95 boxes of two; rows 20 to 100 are 81, which gives
    // 40. The odd column and row at the end are left out.
    ASSERT_EQ(expose(300, 10, 200, 20, 100, 2)[0], kStatusSucceeded);   // 95 x 40
    now += 300'000;
    const size_t samples = 95 * 40;
    prepareBuffer(samples);
    const Reply started = startReadout();
    ASSERT_EQ(started[0], kStatusSucceeded);
    // The plug-in can learn the binned size from the reply. It is searched for anywhere in it, so
    // the order of the strings is free.
    EXPECT_NE(std::find(started.begin(), started.end(), "FrameWidth = 95"), started.end());
    EXPECT_NE(std::find(started.begin(), started.end(), "FrameHeight = 40"), started.end());
    // The time depends on the samples delivered after binning, 3800 here, not on the pixels of the
    // window.
    now += readoutMicros(samples, 4);
    EXPECT_EQ(status(), kStateIdle);
    EXPECT_EQ(bufferFrame(samples), deliveredFrame(request(300, 10, 200, 20, 100, 2, 1)));
    EXPECT_TRUE(guardUntouched(samples));
}

// Each open is a run. Without a Seed the noise of its first frame is new; with one, every run
// repeats it. The sky and the sensor's pattern are the same whatever the seed.
TEST_F(SimulatorDriver, NoiseIsNewInEachRunUnlessTheSettingsFixASeed)
{
    struct Run {
        uint64_t seed;
        std::vector<uint16_t> frame;
        size_t hotPixels;
    };
    // One whole run from open to idle. The shutter stays closed, so the frame holds the sensor's
    // own signal and noise, with no light from the sky.
    auto run = [&]() {
        EXPECT_EQ(open()[0], kStatusSucceeded);
        EXPECT_EQ(expose(1000, 1, 64, 1, 64, 1, false)[0], kStatusSucceeded);
        now += 1'000'000;
        prepareBuffer(64 * 64);
        EXPECT_EQ(startReadout()[0], kStatusSucceeded);
        now += readoutMicros(64 * 64, 4);
        EXPECT_EQ(status(), kStateIdle);
        // The seed is taken before the next run opens the driver again and may replace it.
        return Run{driver.noiseSeed(), bufferFrame(64 * 64), driver.scene().sensor.hotPixels.size()};
    };
    auto sameSamples = [](const Run& a, const Run& b) {
        // Counts the positions at which two frames agree. Both must have the same size, as the
        // index runs over the first.
        size_t same = 0;
        for (size_t i = 0; i < a.frame.size(); ++i)
            same += a.frame[i] == b.frame[i];
        return same;
    };
    const Run first = run();
    const Run second = run();
    EXPECT_NE(first.seed, second.seed);
    // Independent noise around the same level makes some samples equal by chance, so a few matches
    // are allowed: fewer than 1024 of 4096. Merely demanding unequal frames would also pass if
    // almost all of the noise were repeated.
    EXPECT_LT(sameSamples(first, second), first.frame.size() / 4) << "two runs without a seed";
    // The pattern of the sensor does not depend on the seed, so the number of hot pixels stays the
    // same while the noise changes.
    EXPECT_EQ(first.hotPixels, second.hotPixels);

    // Takes effect with the next run, since each run begins with an open that reads the settings.
    environment.config.config.seed = 5;
    const Run seeded = run();
    const Run seededAgain = run();
    EXPECT_EQ(seeded.seed, 5u);
    EXPECT_EQ(seeded.frame, seededAgain.frame) << "two runs with Seed=5";
    EXPECT_EQ(seeded.frame, deliveredFrame(request(1000, 1, 64, 1, 64, 1, 1, false)));
    // Two seeds were drawn by the first two runs. The seeded runs must not have asked for another.
    EXPECT_EQ(environment.freshSeeds, 2u) << "a fixed seed needs no fresh one";
}

TEST_F(SimulatorDriver, ReadoutTakesLongerWithMoreSamplesAndASlowerReadSpeed)
{
    // The time grows with the number of samples and with the read speed value: a larger value
    // means a slower readout.
    EXPECT_LT(readoutMicros(192 * 128, 4), readoutMicros(768 * 512, 4));
    EXPECT_LT(readoutMicros(768 * 512, 0), readoutMicros(768 * 512, 4));
    EXPECT_LT(readoutMicros(768 * 512, 4), readoutMicros(768 * 512, 150));
    // Even a single sample at the fastest setting takes some time, so a duration is never 0 and
    // can be divided by.
    EXPECT_GE(readoutMicros(1, 0), 1);

    ASSERT_EQ(open("ParamSetup7=FALSE", "ParamSetup8= 0")[0], kStatusSucceeded);
    // A zero-length exposure is complete at once, so the readout can start without moving the
    // clock.
    ASSERT_EQ(expose(0, 1, 768, 1, 512, 1)[0], kStatusSucceeded);
    prepareBuffer(768 * 512);
    ASSERT_EQ(startReadout()[0], kStatusSucceeded);
    // Shorter than the time at speed 4. If the driver used its default instead of the value from
    // the open, the poll would still report a readout.
    now += readoutMicros(768 * 512, 0);
    EXPECT_EQ(status(), kStateIdle) << "the open's read speed sets the time";
}

TEST_F(SimulatorDriver, RefusesAReadoutWithoutABufferAndNeverWritesThere)
{
    ASSERT_EQ(open()[0], kStatusSucceeded);
    expectFailure(startReadout(), "no exposure", "a readout before any exposure");
    ASSERT_EQ(expose(100, 1, 100, 1, 100, 1)[0], kStatusSucceeded);
    now += 100'000;
    // All three refusals happen while a good image waits, so the address has to be the cause.
    expectFailure(startReadout(0), "ImageAddress = 0", "address 0");
    expectFailure(send({"StartReadoutCCD", "CCD# = 1"}), "missing parameter ImageAddress", "no address");
    expectFailure(send({"StartReadoutCCD", "CCD# = 1", "ImageAddress = 0x10"}), "not a whole number", "hexadecimal");
    EXPECT_TRUE(environment.addresses.empty()) << "no memory is looked up for a refused readout";
    EXPECT_EQ(status(), kStateExposureCompleted) << "the image still waits";

    prepareBuffer(100 * 100);
    // The same image can be read after the failed attempts, and the frame below still has index 1:
    // refusals neither use up the image nor count as exposures.
    ASSERT_EQ(startReadout()[0], kStatusSucceeded);
    now += readoutMicros(100 * 100, 4);
    EXPECT_EQ(status(), kStateIdle);
    EXPECT_EQ(bufferFrame(100 * 100), deliveredFrame(request(100, 1, 100, 1, 100, 1, 1)));
}

TEST_F(SimulatorDriver, AbortReportsTheTimeExposedAndLeavesThePartialImageToRead)
{
    ASSERT_EQ(open()[0], kStatusSucceeded);
    // Aborting an idle camera succeeds and the reply carries no TimeDone, as there was no exposure
    // whose time could be reported.
    EXPECT_EQ(send({"AbortExposure", "CCD# = 1"}), Reply{kStatusSucceeded}) << "nothing to abort";

    ASSERT_EQ(expose(5000, 101, 300, 101, 300, 1)[0], kStatusSucceeded);
    // 1 234 567 us of the 5000 ms asked for. The reply gives whole milliseconds and drops the
    // rest, so 1234.
    now += 1'234'567;
    const Reply aborted = send({"AbortExposure", "CCD# = 1"});
    ASSERT_EQ(aborted.size(), 2u);
    EXPECT_EQ(aborted[0], kStatusSucceeded);
    EXPECT_EQ(aborted[1], "TimeDone = 1234");
    EXPECT_EQ(ParseInteger(ExtractReplyValue(aborted[1], 1)), 1234) << "as the plug-in reads it";
    EXPECT_EQ(status(), kStateExposureCompleted);
    // The time was fixed by the first abort and does not go on growing, nor is the partial image
    // lost.
    EXPECT_EQ(send({"AbortExposure", "CCD# = 1"}), (Reply{kStatusSucceeded, "TimeDone = 1234"})) << "a second abort";

    const size_t samples = 200 * 200;
    prepareBuffer(samples);
    ASSERT_EQ(startReadout()[0], kStatusSucceeded);
    now += readoutMicros(samples, 4);
    EXPECT_EQ(status(), kStateIdle);
    // The model is asked for 1234 ms and not 5000, so the light, the dark signal and the noise
    // must all follow the time actually exposed.
    EXPECT_EQ(bufferFrame(samples), deliveredFrame(request(1234, 101, 300, 101, 300, 1, 1)))
        << "the light of the time exposed";
}

TEST_F(SimulatorDriver, AbortDuringTheReadoutStopsItsWrites)
{
    ASSERT_EQ(open()[0], kStatusSucceeded);
    ASSERT_TRUE(fullFrameReadingOut(100));
    now += readoutMicros(768 * 512, 4) / 2;
    // This poll does more than check the state: it makes sure that the rows due at half time are
    // in the buffer before the abort.
    ASSERT_EQ(status(), kStateReadingOut);
    // Reports the 100 ms of the finished exposure. The time spent on the readout does not count.
    EXPECT_EQ(send({"AbortExposure", "CCD# = 1"}), (Reply{kStatusSucceeded, "TimeDone = 100"}));
    // A copy of the state at the abort, with half of the frame in place. The clock then passes the
    // time at which the readout would have ended.
    const std::vector<uint16_t> halfway = environment.buffer;
    now += readoutMicros(768 * 512, 4);
    EXPECT_EQ(status(), kStateIdle);
    EXPECT_EQ(environment.buffer, halfway);
    // The first sample of the last row: proof that the copy was of an unfinished frame and that
    // the comparison above was not made between two complete ones.
    EXPECT_EQ(environment.buffer[768 * 511], kUntouched);
}

// Rows go into the buffer as their time comes, polled or not, never before it.
TEST_F(SimulatorDriver, RowsGoInAsTheirTimeComesWithoutAnyPoll)
{
    ASSERT_EQ(open()[0], kStatusSucceeded);
    ASSERT_TRUE(fullFrameReadingOut(100));
    const int64_t start = now;
    const int64_t duration = readoutMicros(768 * 512, 4);   // 393 216 us: 64 rows in each eighth
    const std::vector<uint16_t> want = deliveredFrame(request(100, 1, 768, 1, 512, 1, 1));
    // Steps of different sizes, so the threads have to deliver several batches of rows at once as
    // well as the end of the frame.
    for (const int eighths : {1, 2, 5, 8}) {
        // Worked out from the start each time, so the steps do not add up their rounding. An
        // eighth is 49 152 us, which is 64 rows.
        now = start + duration * eighths / 8;
        const int32_t due = 64 * eighths;
        // No command is sent here. The threads must notice the new time by themselves, and the
        // test can only wait for them in real time.
        ASSERT_TRUE(waitForRows(due)) << eighths << " eighths of the readout time";
        // The wait is satisfied by too many rows, so the exact number is checked separately.
        EXPECT_EQ(driver.rowsWritten(), due) << eighths << " eighths: no row before its time";
        EXPECT_TRUE(holdsRowsThenNothing(environment.buffer, want, 768, due)) << eighths << " eighths";
    }
    EXPECT_EQ(status(), kStateIdle);
    EXPECT_EQ(bufferFrame(768 * 512), want);
    EXPECT_TRUE(guardUntouched(768 * 512));
}

// A readout that no poll follows still ends at its time: an exposure is then accepted, and
// whatever is in the buffer by then is all that ever goes there.
TEST_F(SimulatorDriver, AReadoutNoPollFollowsEndsAtItsTimeAndWritesNothingAfter)
{
    ASSERT_EQ(open()[0], kStatusSucceeded);
    ASSERT_TRUE(fullFrameReadingOut(100));
    // About 13 of the 512 rows are due by now, so the readout is under way without having been
    // polled.
    now += 10'000;
    expectFailure(expose(100, 1, 768, 1, 512, 1), "readout is in progress", "an exposure during the readout");
    now += readoutMicros(768 * 512, 4);
    // The clock is past the end, and the exposure command itself finds the readout over. A plug-in
    // that stops polling does not leave the camera stuck.
    ASSERT_EQ(expose(100, 1, 768, 1, 512, 1)[0], kStatusSucceeded) << "the readout is over at its time";
    // Asked from the driver, not assumed to be 512: the clock jumped, and the command may have
    // come before the threads had written all the rows that became due.
    const int32_t rows = driver.rowsWritten();
    const std::vector<uint16_t> atTheEnd = environment.buffer;
    EXPECT_TRUE(holdsRowsThenNothing(atTheEnd, deliveredFrame(request(100, 1, 768, 1, 512, 1, 1)), 768, rows));
    // Ten readout times later any row still pending would long be due, so a thread that had not
    // been stopped would write it.
    now += 10 * readoutMicros(768 * 512, 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));   // time enough for a stray write
    EXPECT_EQ(environment.buffer, atTheEnd);
}

// An abort, a new open and an exposure after the readout's time: from the reply on, the buffer
// is the caller's again and stays as it is, whatever time passes.
TEST_F(SimulatorDriver, NothingGoesIntoTheBufferOnceTheReadoutIsStopped)
{
    enum class Command { Abort, Open, Exposure };
    struct Case {
        const char* name;
        double share;   // of the readout time, when the command comes
        Command command;
    };
    // The shares cover a readout that has just begun, one in the middle and one whose time has
    // passed. The last is the only case where an exposure can end a readout, since during it the
    // command is refused.
    const Case cases[] = {
        {"an abort", 0.5, Command::Abort},
        {"an abort before any row", 0.0, Command::Abort},
        {"an open", 0.3, Command::Open},
        {"an exposure after the time", 1.5, Command::Exposure},
    };
    for (const Case& c : cases) {
        // Each case begins with its own open, which clears what the case before it left in the
        // camera.
        ASSERT_EQ(open()[0], kStatusSucceeded) << c.name;
        ASSERT_TRUE(fullFrameReadingOut(100)) << c.name;
        const int64_t duration = readoutMicros(768 * 512, 4);
        // No poll and no wait after this jump, so the command meets threads that may be writing at
        // that very moment.
        now += static_cast<int64_t>(c.share * static_cast<double>(duration));
        const Reply reply = c.command == Command::Abort ? send({"AbortExposure", "CCD# = 1"})
            : c.command == Command::Open                ? open()
                                                        : expose(10, 1, 768, 1, 512, 1);
        ASSERT_FALSE(reply.empty()) << c.name;
        EXPECT_EQ(reply[0], kStatusSucceeded) << c.name;
        // Copied right after the reply, because from the reply on the memory belongs to the
        // caller.
        const std::vector<uint16_t> atTheReply = environment.buffer;
        const int32_t rows = driver.rowsWritten();
        EXPECT_TRUE(holdsRowsThenNothing(atTheReply, deliveredFrame(request(100, 1, 768, 1, 512, 1, 1)), 768, rows))
            << c.name;
        // Stopped before its time, a readout cannot have delivered all 512 rows. After the time
        // the number is open, as it depends on how far the threads came.
        if (c.share < 1.0) {
            EXPECT_LT(rows, 512) << c.name << ": the rest never comes";
        }
        // The state after the command differs from case to case, so the check is only that the
        // readout is gone and, below, that it does not come back.
        EXPECT_NE(status(), kStateReadingOut) << c.name;
        now += 2 * duration;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_NE(status(), kStateReadingOut) << c.name;
        EXPECT_EQ(environment.buffer, atTheReply) << c.name;
    }
}

// Whatever the caller sends, in whatever order, at whatever moments: a readout's buffer holds
// the model's first rows and nothing else, and after a poll exactly the rows whose time has
// come; once a command has ended the readout (an abort, an open, a poll that reports another
// state, any other command after the readout's time), that buffer never changes again; and a
// poll that reports the end finds the whole frame there.
TEST_F(SimulatorDriver, AnySequenceOfCommandsKeepsEveryBufferSound)
{
    constexpr int32_t kWidth = 320, kHeight = 240;
    constexpr int kSteps = 1000;
    // The test's own record of a readout, kept apart from what the driver reports: where it
    // writes, when it began, the frame it should deliver, and a copy of the buffer from the moment
    // it ended.
    struct Readout {
        int32_t address;
        int64_t startMicros;
        int64_t durationMicros;
        FrameRequest request;
        std::vector<uint16_t> want;
        bool ended = false;
        std::vector<uint16_t> atTheEnd;
    };
    // Fixed seeds repeat the same commands and clock steps in every run of the test. How the
    // threads interleave with them still varies.
    for (const uint64_t seed : {11u, 22u, 33u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        uint64_t random = seed;
        // Both ends can be drawn: draw(0, 39) has 40 possible results. `to` must not be below
        // `from`.
        auto draw = [&](int64_t from, int64_t to) {
            return from + static_cast<int64_t>(splitMix64(random) % static_cast<uint64_t>(to - from + 1));
        };
        // With the seed in the settings, the test knows the noise of each exposure without asking
        // the driver.
        environment.config.config = {"Sequence Cam", kWidth, kHeight, seed};
        environment.otherBuffers.clear();
        std::vector<Readout> readouts;
        FrameRequest exposing;   // the last accepted exposure, as the simulator will read it
        uint64_t frameIndex = 0;
        // Gives the readout that is still running, or null. The pointer goes into the vector and
        // is lost when another readout is added, so it is fetched anew each time.
        auto current = [&]() -> Readout* {
            return readouts.empty() || readouts.back().ended ? nullptr : &readouts.back();
        };
        // To be called right after the command that ended the readout, before another one starts:
        // rowsWritten() must still speak of this readout. Without a running readout it does
        // nothing, so the commands need not ask first.
        auto endCurrent = [&](const char* how) {
            Readout* r = current();
            if (r == nullptr)
                return;
            r->ended = true;
            // The reference for the rest of the sequence. The last loop compares every buffer with
            // this copy again.
            r->atTheEnd = environment.otherBuffers[r->address];
            EXPECT_TRUE(holdsRowsThenNothing(r->atTheEnd, r->want, frameWidth(r->request), driver.rowsWritten()))
                << "readout " << readouts.size() << " ended by " << how;
        };
        // Every command here but the poll finds a readout over once its time has passed.
        auto late = [&] { return current() != nullptr && now - current()->startMicros >= current()->durationMicros; };
        ASSERT_EQ(open()[0], kStatusSucceeded);
        for (int step = 0; step < kSteps; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            // Weighted so that most readouts run for a while, polled now and then, before a
            // command ends them: of 40, 1 open, 1 abort, 4 exposures, 6 starts, 12 polls, 16 ticks.
            enum Step { Open, Abort, Exposure, Start, Poll, Tick };
            // Lists 24 of the 40 chances. A pick from 24 to 39 lies past the end and means Tick,
            // which gives it the remaining 16.
            constexpr Step kSteps40[] = {Open,  Abort, Exposure, Exposure, Exposure, Exposure, Start, Start,
                                         Start, Start, Start,    Start,    Poll,     Poll,     Poll,  Poll,
                                         Poll,  Poll,  Poll,     Poll,     Poll,     Poll,     Poll,  Poll};
            const int64_t pick = draw(0, 39);
            switch (pick < static_cast<int64_t>(std::size(kSteps40)) ? kSteps40[pick] : Tick) {
            case Open:
                ASSERT_EQ(open()[0], kStatusSucceeded);
                // The count of exposures starts again with the open, and the last image is gone,
                // so the model forgets both.
                frameIndex = 0;
                exposing = FrameRequest{};
                endCurrent("an open");
                break;
            case Exposure: {
                FrameRequest r;
                // The window starts in the first half and ends anywhere after that, so it may be a
                // single column wide. With binning up to 4 some windows are too small for a box,
                // and the driver's refusals become part of the sequence.
                r.x1 = static_cast<int32_t>(draw(1, kWidth / 2));
                r.x2 = static_cast<int32_t>(draw(r.x1, kWidth));
                r.y1 = static_cast<int32_t>(draw(1, kHeight / 2));
                r.y2 = static_cast<int32_t>(draw(r.y1, kHeight));
                r.binX = r.binY = static_cast<int32_t>(draw(1, 4));
                // At most 5 ms, while a tick moves the clock by up to 3 ms: exposures often end
                // within a few ticks, and readouts get their turn.
                r.exposedMs = draw(0, 5);
                // Decided before the command is sent, while `readouts` still shows the situation
                // that the driver will find.
                const bool ends = late();
                const bool accepted = expose(r.exposedMs, r.x1, r.x2, r.y1, r.y2, r.binX)[0] == kStatusSucceeded;
                if (ends)
                    endCurrent("an exposure");
                if (accepted) {
                    // If the driver accepts, no readout may be left in the model. One that was not
                    // yet late would still be current here and fail the test.
                    EXPECT_EQ(current(), nullptr) << "an exposure accepted during a readout";
                    r.seed = seed;
                    // Goes up for accepted exposures only, as the driver's own count does. One
                    // step apart and all later frames would differ in their noise.
                    r.frameIndex = ++frameIndex;
                    exposing = r;
                }
                break;
            }
            case Abort: {
                const Reply reply = send({"AbortExposure", "CCD# = 1"});
                // After an abort the image holds just the time reported, and a later readout must
                // show that. The prefix "TimeDone = " is 11 characters long, so the number starts
                // at position 11.
                if (reply.size() == 2 && reply[1].rfind("TimeDone = ", 0) == 0)
                    exposing.exposedMs = std::stoll(reply[1].substr(11));
                endCurrent("an abort");
                break;
            }
            case Start: {
                // Grows with the number of readouts, so accepted ones never share an address and
                // the memory of an ended one is not used again. A refused start leaves the number
                // free for the next try.
                const int32_t address = kBufferAddress + 0x10000 * static_cast<int32_t>(readouts.size() + 1);
                const int32_t w = frameWidth(exposing), h = frameHeight(exposing);
                // After an open there is no window yet and the size may be 0. One sample at least
                // gives the address some memory behind it, even if the start is then refused.
                environment.otherBuffers[address].assign(static_cast<size_t>(std::max(w, 1)) * std::max(h, 1),
                                                         kUntouched);
                // Has to be asked before the start: once the new readout is accepted and added,
                // the question would be about that one.
                const bool ends = late();
                const bool accepted = startReadout(address)[0] == kStatusSucceeded;
                if (ends)
                    endCurrent("a start");
                if (accepted) {
                    EXPECT_EQ(current(), nullptr) << "a readout started during another";
                    // The wanted frame is rendered now, while the scene and the exposure are those
                    // of this readout. Later commands may change both.
                    readouts.push_back({address, now, readoutMicros(static_cast<int64_t>(w) * h, 4), exposing,
                                        deliveredFrame(exposing)});
                } else {
                    // Frees the address of the refused start; no readout was given that memory.
                    environment.otherBuffers.erase(address);
                }
                break;
            }
            case Poll: {
                const Reply reply = send({"CCDStatus", "CCD# = 1"});
                ASSERT_EQ(reply.size(), 2u);
                const Readout* r = current();
                // Without a readout the state depends on the exposure alone, and this test does
                // not follow that.
                if (r == nullptr)
                    break;
                if (reply[1] == kStateReadingOut) {
                    // Rows are read evenly over the readout time; after a poll every row due is
                    // in, and no other, while the clock stands still.
                    const int32_t height = frameHeight(r->request);
                    const int64_t elapsed = now - r->startMicros;
                    EXPECT_LT(elapsed, r->durationMicros) << "a poll after the readout time ends it";
                    // Rounded down: with 240 rows and a duration of 76 800 us, 1000 us make 3.125,
                    // so 3 rows. A row counts when its time is complete.
                    EXPECT_EQ(driver.rowsWritten(), static_cast<int32_t>(height * elapsed / r->durationMicros));
                    EXPECT_TRUE(holdsRowsThenNothing(environment.otherBuffers[r->address], r->want,
                                                     frameWidth(r->request), driver.rowsWritten()));
                } else {
                    endCurrent("a poll");
                    // endCurrent only marks the readout as ended, so it is still the last one in
                    // the list and can be looked at here. Any state other than the readout
                    // promises a whole frame.
                    EXPECT_EQ(readouts.back().atTheEnd, readouts.back().want) << "a poll that ends the readout";
                }
                break;
            }
            case Tick:
                now += draw(0, 3'000);
                break;
            }
        }
        // Makes sure that nothing is running any more, whatever the last step was, so that all
        // buffers must now stay still.
        send({"AbortExposure", "CCD# = 1"});
        endCurrent("the last abort");
        now += 1'000'000;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));   // time enough for a stray write
        // Goes over all readouts of the sequence and not just the last, which would also find a
        // write that went into the buffer of an earlier one.
        for (size_t i = 0; i < readouts.size(); ++i)
            EXPECT_EQ(environment.otherBuffers[readouts[i].address], readouts[i].atTheEnd) << "readout " << i + 1;
    }
}

// The largest sensor at every binning, and windows along its far edges: the frames are the
// model's, whatever the size.
TEST_F(SimulatorDriver, FramesOfTheLargestSensorsAreTheModels)
{
    struct Case {
        const char* name;
        int32_t sensorWidth, sensorHeight;
        int32_t x1, x2, y1, y2, bin;
    };
    // At binning 4 the full sensor gives 2394 x 1597 samples. The last rows, 6361 to 6388, are 28
    // full lines. In the corner 776 columns and 388 rows give 258 x 129 boxes of three, with two
    // columns and one row left over.
    const Case cases[] = {
        {"9576 x 6388 at binning 4", 9576, 6388, 1, 9576, 1, 6388, 4},
        {"9576 x 6388, its last rows", 9576, 6388, 1, 9576, 6361, 6388, 1},
        {"9576 x 6388, its far corner at binning 3", 9576, 6388, 8801, 9576, 6001, 6388, 3},
        {"4096 x 4096 at binning 2", 4096, 4096, 1, 4096, 1, 4096, 2},
    };
    for (const Case& c : cases) {
        environment.config.config = {"Large Cam", c.sensorWidth, c.sensorHeight, 3};
        // Read speed 0 gives the shortest time on the test's clock; the samples do not depend on
        // it.
        ASSERT_EQ(open("ParamSetup7=FALSE", "ParamSetup8= 0")[0], kStatusSucceeded) << c.name;
        ASSERT_EQ(expose(1500, c.x1, c.x2, c.y1, c.y2, c.bin)[0], kStatusSucceeded) << c.name;
        now += 1'500'000;
        const FrameRequest r = request(1500, c.x1, c.x2, c.y1, c.y2, c.bin, 1);
        const size_t samples = static_cast<size_t>(frameWidth(r)) * frameHeight(r);
        prepareBuffer(samples);
        ASSERT_EQ(startReadout()[0], kStatusSucceeded) << c.name;
        // Jumps straight to the end, so all rows are due at once and the poll below has to wait
        // until they have been rendered and delivered.
        now += readoutMicros(static_cast<int64_t>(samples), 0);
        EXPECT_EQ(status(), kStateIdle) << c.name;
        // Compared inside EXPECT_TRUE, so a failure names the case without printing millions of
        // samples.
        EXPECT_TRUE(bufferFrame(samples) == deliveredFrame(r)) << c.name;
        EXPECT_TRUE(guardUntouched(samples)) << c.name;
    }
}

// With fewer threads than it asks for, the simulator still reads out whole frames: with none for
// rendering, the delivery thread renders; with no thread at all, the readout is refused and the
// buffer left alone, and the camera stays ready to try again.
TEST_F(SimulatorDriver, FewerThreadsThanAskedStillGiveWholeFramesOrARefusal)
{
    struct Case {
        const char* name;
        int threads;
        bool reads;
    };
    // A readout needs one thread for delivery, and those for rendering are a help it can do
    // without. With one thread the frame must be as good as ever; with none the readout cannot
    // begin.
    const Case cases[] = {{"the delivery thread alone", 1, true}, {"no thread at all", 0, false}};
    for (const Case& c : cases) {
        // Declared before the driver that uses it, so it outlives the driver's threads at the end
        // of each case.
        FakeEnvironment limited;
        limited.threadsLeft = c.threads;
        limited.buffer.assign(768 * 512 + kGuardSamples, kUntouched);
        SimulatedDriver sparse(limited);
        // Hides the fixture's send on purpose: the commands must go to the driver with few threads
        // and use its own clock.
        auto send = [&](std::initializer_list<std::string_view> words) {
            const std::vector<std::string_view> command(words);
            return sparse.execute(command, limited.clock);
        };
        ASSERT_EQ(send({"OPEN_Driver", "ParamSetup1= 1", "ParamSetup2= 2", "ParamSetup3= 3", "ParamSetup4= 4",
                        "ParamSetup5= 5", "ParamSetup6=FALSE", "ParamSetup7=FALSE", "ParamSetup8= 4"})[0],
                  kStatusSucceeded)
            << c.name << ": the open does not depend on the threads";
        ASSERT_EQ(send({"InitExposure", "CCD# = 1", "ClockMode = 1", "Exposure  = 0", "X1 = 1", "X2 = 768", "Y1 = 1",
                        "Y2 = 512", "BinningX = 1", "BinningY = 1", "ShutterOpen = 1"})[0],
                  kStatusSucceeded)
            << c.name;
        const std::string address = "ImageAddress = " + std::to_string(kBufferAddress);
        const Reply started = send({"StartReadoutCCD", "CCD# = 1", address});
        ASSERT_FALSE(started.empty()) << c.name;
        // The refused case must leave everything as it was before the command: the image, the
        // state and the buffer, guard included.
        if (!c.reads) {
            expectFailure(started, "cannot start the readout", c.name);
            EXPECT_EQ(send({"CCDStatus", "CCD# = 1"})[1], kStateExposureCompleted)
                << c.name << ": the image still waits";
            EXPECT_TRUE(std::all_of(limited.buffer.begin(), limited.buffer.end(), [](uint16_t v) {
                return v == kUntouched;
            })) << c.name;
            continue;
        }
        EXPECT_EQ(started[0], kStatusSucceeded) << c.name;
        limited.clock += readoutMicros(768 * 512, 4);
        EXPECT_EQ(send({"CCDStatus", "CCD# = 1"})[1], kStateIdle) << c.name;
        // Fields that are not named keep their defaults, which have to match the exposure sent
        // above: no binning, 0 ms, shutter open.
        FrameRequest r{.x1 = 1, .x2 = 768, .y1 = 1, .y2 = 512, .seed = sparse.noiseSeed(), .frameIndex = 1};
        std::vector<uint16_t> want = renderFrame(sparse.scene(), r);
        for (uint16_t& v : want)
            v = protocol::exchangeSampleBytes(v);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), limited.buffer.begin())) << c.name;
    }
}

// A driver that goes while its threads render a large frame stops and joins them first.
TEST(SimulatorDriverLife, GoesWhileAFrameIsBeingRendered)
{
    FakeEnvironment environment;
    environment.config.config = {"Large Cam", 9576, 6388, 1};
    // No guard here, so the last sample of the buffer is also the last one of the frame. The
    // buffer holds about 61 million samples, enough to keep the threads busy for a while.
    environment.buffer.assign(static_cast<size_t>(9576) * 6388, kUntouched);
    // Held by a pointer so that the test can destroy the driver at a chosen moment while the
    // environment and the buffer still exist.
    auto driver = std::make_unique<SimulatedDriver>(environment);
    auto send = [&](std::initializer_list<std::string_view> words) {
        const std::vector<std::string_view> command(words);
        return driver->execute(command, environment.clock);
    };
    ASSERT_EQ(send({"OPEN_Driver", "ParamSetup1= 1", "ParamSetup2= 2", "ParamSetup3= 3", "ParamSetup4= 4",
                    "ParamSetup5= 5", "ParamSetup6=FALSE", "ParamSetup7=FALSE", "ParamSetup8= 0"})[0],
              kStatusSucceeded);
    ASSERT_EQ(send({"InitExposure", "CCD# = 1", "ClockMode = 1", "Exposure  = 0", "X1 = 1", "X2 = 9576", "Y1 = 1",
                    "Y2 = 6388", "BinningX = 1", "BinningY = 1", "ShutterOpen = 1"})[0],
              kStatusSucceeded);
    const std::string address = "ImageAddress = " + std::to_string(kBufferAddress);
    ASSERT_EQ(send({"StartReadoutCCD", "CCD# = 1", address})[0], kStatusSucceeded);
    environment.clock += 1'000'000;
    // Real time for the threads to get into the rendering, so that the destruction below meets
    // them at work.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Must return with no thread left running: one that went on would use the environment and the
    // buffer after the end of the test.
    driver.reset();
    EXPECT_EQ(environment.buffer.back(), kUntouched) << "the last row's time had not come";
}

TEST_F(SimulatorDriver, AClosedShutterGivesADarkFrame)
{
    struct Case { const char* name; std::string_view inversion; bool shutterOpenAsked; bool light; };
    // Light falls on the sensor when exactly one of the two holds: the shutter was asked to open,
    // or the switch inverts it.
    const Case cases[] = {
        {"shutter closed", "ParamSetup7=FALSE", false, false},
        {"shutter open", "ParamSetup7=FALSE", true, true},
        {"open, inverted by the switch", "ParamSetup7=TRUE", true, false},
        {"closed, inverted by the switch", "ParamSetup7=TRUE", false, true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(open(c.inversion)[0], kStatusSucceeded) << c.name;
        ASSERT_EQ(expose(300, 1, 400, 1, 300, 1, c.shutterOpenAsked)[0], kStatusSucceeded) << c.name;
        now += 300'000;
        prepareBuffer(400 * 300);
        ASSERT_EQ(startReadout()[0], kStatusSucceeded) << c.name;
        now += readoutMicros(400 * 300, 4);
        ASSERT_EQ(status(), kStateIdle) << c.name;
        // The model gets the light expected and not the shutter asked for, so with the inversion
        // on, a request to open must give a dark frame.
        EXPECT_EQ(bufferFrame(400 * 300), deliveredFrame(request(300, 1, 400, 1, 300, 1, 1, c.light))) << c.name;
    }
}

TEST_F(SimulatorDriver, EachExposureHasItsOwnNoiseAndAnOpenStartsTheCountAgain)
{
    // Takes one small frame through the whole path and leaves the camera idle, so it can be called
    // again at once. The driver must be open already.
    auto takeFrame = [&] {
        EXPECT_EQ(expose(100, 1, 64, 1, 64, 1)[0], kStatusSucceeded);
        now += 100'000;
        prepareBuffer(64 * 64);
        EXPECT_EQ(startReadout()[0], kStatusSucceeded);
        now += readoutMicros(64 * 64, 4);
        EXPECT_EQ(status(), kStateIdle);
        return bufferFrame(64 * 64);
    };
    environment.config.config.seed = 1;   // so that a second run can repeat the first
    ASSERT_EQ(open()[0], kStatusSucceeded);
    const std::vector<uint16_t> first = takeFrame();
    const std::vector<uint16_t> second = takeFrame();
    EXPECT_NE(first, second);
    // Same window and time as the first frame. Only the index, now 2, makes the noise different.
    EXPECT_EQ(second, deliveredFrame(request(100, 1, 64, 1, 64, 1, 2)));
    ASSERT_EQ(open()[0], kStatusSucceeded);
    // With the same seed and the index back at 1, the first frame comes again sample for sample. A
    // count that ran on over the open would give a third frame instead.
    EXPECT_EQ(takeFrame(), first);
}

// The panel of the settings lights every frame taken with the shutter open, from the next open
// on, at its brightness; darks stay darks. Switched off, the sky comes back.
TEST_F(SimulatorDriver, AFlatPanelInTheSettingsLightsTheFramesOfAnOpenShutter)
{
    struct Case {
        const char* name;
        bool panel;
        int32_t brightness;
        bool shutterOpen;
        int32_t bin;
    };
    // In the last case the brightness is still set while the panel is off, so it must have no
    // effect. In the closed case the panel is on but must not reach the sensor.
    const Case cases[] = {
        {"panel, open", true, 8000, true, 1},
        {"panel, open, bin 2", true, 3000, true, 2},
        {"panel, closed", true, 8000, false, 1},
        {"no panel, open", false, 8000, true, 1},
    };
    for (const Case& c : cases) {
        // Changed before the open, since that is when the driver takes over the settings.
        environment.config.config.flatPanel = c.panel;
        environment.config.config.panelBrightness = c.brightness;
        ASSERT_EQ(open()[0], kStatusSucceeded) << c.name;
        ASSERT_EQ(expose(1000, 1, 768, 1, 512, c.bin, c.shutterOpen)[0], kStatusSucceeded) << c.name;
        now += 1'000'000;
        // Both sides divide evenly by the binnings used, so bin 2 gives 384 x 256 with nothing
        // left over.
        const int32_t w = 768 / c.bin, h = 512 / c.bin;
        const size_t samples = static_cast<size_t>(w) * h;
        prepareBuffer(samples);
        ASSERT_EQ(startReadout()[0], kStatusSucceeded) << c.name;
        now += readoutMicros(static_cast<int64_t>(samples), 4);
        ASSERT_EQ(status(), kStateIdle) << c.name;
        FrameRequest want = request(1000, 1, 768, 1, 512, c.bin, 1, c.shutterOpen);
        // request() does not know about the panel, so it is added to the model's request here.
        want.panel = {c.panel, static_cast<double>(c.brightness)};
        EXPECT_EQ(bufferFrame(samples), deliveredFrame(want)) << c.name;
        // Near the centre, where the optics pass nearly all the light: the panel's brightness
        // over the second exposed, or the sky's.
        double sum = 0.0;
        int32_t count = 0;
        // A square of 16 x 16 samples around the middle; the mean of 256 samples keeps the noise
        // small against the tolerance.
        for (int32_t row = h / 2 - 8; row < h / 2 + 8; ++row) {
            for (int32_t column = w / 2 - 8; column < w / 2 + 8; ++column) {
                // The buffer holds exchanged bytes. Exchanging them once more gives the plain
                // sample value that can be added up.
                sum += protocol::exchangeSampleBytes(environment.buffer[static_cast<size_t>(row) * w + column]);
                ++count;
            }
        }
        const double pixels = static_cast<double>(c.bin) * c.bin;
        // The light in one sample after a second of exposure. Binning adds up the pixels of a box,
        // so brightness 3000 at bin 2 gives 3000 x 4 = 12 000.
        const double light = !c.shutterOpen ? 0.0 : c.panel ? c.brightness * pixels : kSkyRate * pixels;
        // Takes off what is there without light: the bias, half of its rise in each direction
        // because the square lies in the middle, and a second of dark signal per pixel of the box.
        // The tolerance is one percent of the light plus 5, so 125 at 12 000 and just 5 for the
        // dark frame.
        EXPECT_NEAR(sum / count - kBiasLevel - kBiasRiseAcross / 2 - kBiasRiseDown / 2 - kDarkRate * pixels, light,
                    0.01 * light + 5.0)
            << c.name;
    }
}
}   // namespace orvantelle
