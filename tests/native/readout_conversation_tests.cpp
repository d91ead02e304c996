// The readout conversation against a scripted driver, with the wait between polls in the
// test's hands: trace order, the waits, the failure paths, and what a nested call may change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver_call_plain.h"
#include "driver_link/connection.h"
#include "driver_link/exchange.h"
#include "driver_link/exposure.h"
#include "driver_link/readout_conversation.h"
#include "readout_memory_capture.h"
#include "tests/common/scripted_replies.h"
#include "trace_capture.h"

namespace orvantelle {

namespace {

using Texts = std::vector<std::string>;

// Answers each command from its queue (the last reply stays), records what it got, and writes
// the image into the readout buffer: part 0 at "StartReadoutCCD", one more per later poll.
struct ScriptedDriver {
    ScriptedReplies<Texts> replies;
    std::vector<Texts> received;
    std::vector<uint16_t> image;
    // How many pieces the image arrives in. With 1 the whole image is there once "StartReadoutCCD"
    // returns; with more, a readout that stops polling early leaves the rest of the frame
    // unwritten.
    int parts = 1;
    int partsWritten = 0;
    // Stays set after a conversation ends or fails, so polls of a later conversation go on writing
    // into the earlier buffer until the next "StartReadoutCCD" replaces it.
    uint16_t* target = nullptr;
    std::function<void(const std::string&)> onCommand;

    // Copies the next piece, cut in proportion to the image. With 200 samples and 3 parts the
    // pieces are 0 to 66, 66 to 133 and 133 to 200: each end is the next begin, so rounding leaves
    // no gap. The factor 2 turns samples into bytes.
    void writePart()
    {
        if (target == nullptr || image.empty() || partsWritten >= parts)
            return;
        const size_t begin = image.size() * partsWritten / parts;
        const size_t end = image.size() * (partsWritten + 1) / parts;
        std::memcpy(target + begin, image.data() + begin, (end - begin) * 2);
        ++partsWritten;
    }
};

// The driver entry is a plain function without a context argument, so it finds the running test's
// driver here. SetUp must set this before a command is sent.
ScriptedDriver* gDriver = nullptr;

void ORV_STDCALL scriptedEntry(DriverBlock* command, DriverBlock* reply)
{
    ScriptedDriver& d = *gDriver;
    Texts texts;
    // Copied into strings because the command block is shared and the next command, perhaps a
    // nested one, fills it again.
    for (int i = 0; i < command->count; ++i)
        texts.emplace_back(command->text[i]);
    d.received.push_back(texts);
    const std::string name = texts[0];
    // Runs before the part counter is reset and before anything is written, so a hook on
    // "StartReadoutCCD" still sees how far the previous buffer was filled.
    if (d.onCommand)
        d.onCommand(name);
    if (name == "StartReadoutCCD") {
        // A 64-bit address does not fit the command's 32 bits: the test knows the buffer anyway.
        d.target = static_cast<uint16_t*>(readoutMemoryRecord().lastObtained);
        d.partsWritten = 0;
        // A count above zero means some readout has begun. Polls of the first exposure wait
        // therefore write nothing, while polls after a failed readout continue with its remaining
        // parts. The part is written before the reply is chosen, so a poll answered "FAILED"
        // writes one as well.
        d.writePart();
    } else if (name == "CCDStatus" && d.partsWritten > 0) {
        d.writePart();
    }
    // A command with no scripted reply succeeds with a single text, so a test scripts just the
    // replies it cares about.
    const Texts answer = d.replies.next(name).value_or(Texts{"SUCCES"});
    reply->count = static_cast<int32_t>(answer.size());
    for (size_t i = 0; i < answer.size(); ++i)
        std::snprintf(reply->text[i], kBlockTextSize, "%s", answer[i].c_str());
}

// Run inside each scripted wait; this is how a test makes calls nested in a conversation.
std::function<void(int32_t)> gOnWait;
void scriptedWait(int32_t ms)
{
    // Goes into the same list as the trace lines, so one comparison checks the order of both. No
    // time passes here.
    capturedTraceLines().push_back("(wait " + std::to_string(ms) + ")");
    if (gOnWait)
        gOnWait(ms);
}

// Exchanges the two bytes, 0x1213 becoming 0x1312. The scripted image is stored swapped and the
// tests expect plain pattern values in the host's rows, so a readout that left the byte order
// alone would fail them.
uint16_t swapped(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }
// Gives each cell its own value for rows up to 127 and columns up to 511, so a wrong stride or
// offset shows up. Row 9, column 19 is 9 * 512 + 19 = 4627, or 0x1213.
uint16_t pattern(int32_t row, int32_t column) { return static_cast<uint16_t>(((row & 0x7F) << 9) | (column & 0x1FF)); }

class ReadoutConversation : public ::testing::Test {
public:
    // As a pattern value this would be row 82, column 421, outside the frames made here, so a
    // copied cell cannot be mistaken for an untouched one.
    static constexpr uint16_t kUntouched = 0xA5A5;

    // One state for the whole program, as in the plug-in's process: its blocks are never freed.
    static PluginState& shared()
    {
        static PluginState s;
        return s;
    }

    // The table-driven tests call this again for each row of their table, so whatever a case can
    // change has to be set back here.
    void SetUp() override
    {
        driver = ScriptedDriver{};
        gDriver = &driver;
        gOnWait = nullptr;
        PluginState& s = shared();
        s.DriverEntry = scriptedEntry;
        ASSERT_TRUE(AllocateBlocks(s));
        s.connected = true;
        s.settings.Debug = 1;
        // Columns 1 to 40 and rows 1 to 20, both ends included, at binning 2 make a frame of 20 by
        // 10, the size of the image made below. Change them together.
        s.X1 = 1;
        s.Y1 = 1;
        s.X2 = 40;
        s.Y2 = 20;
        s.Binning = 2;
        // An accepted start left by an earlier test would otherwise decide the frame size in place
        // of the window set above.
        s.lastExposure = ExposureFrame{};
        // Has to come before the record is reset: releasing buffers changes the live count, and
        // the fresh record must start with none outstanding.
        heldReadoutBuffers().releaseAll();
        readoutMemoryRecord() = ReadoutMemoryRecord{};
        capturedTraceLines().clear();
        makeImage(20, 10);
        // Two rows and four columns more than the frame, so a copy that runs past it lands in
        // cells the tests check.
        makeRows(12, 24);
    }
    void TearDown() override
    {
        heldReadoutBuffers().releaseAll();
        gOnWait = nullptr;
        gDriver = nullptr;
    }

    // Fills the image row by row with no padding, so its width is also the stride: in a frame 80
    // wide, row 1 begins at sample 80.
    void makeImage(int32_t width, int32_t height)
    {
        driver.image.clear();
        for (int32_t r = 0; r < height; ++r)
            for (int32_t c = 0; c < width; ++c)
                driver.image.push_back(swapped(pattern(r, c)));
    }
    // Builds the host's side: the cells, a table of pointers to the rows, and the word holding the
    // table's address. The pointers stay good as long as the rows in storage are not resized, so
    // the table is rebuilt whenever storage is.
    void makeRows(int32_t count, int32_t cells)
    {
        storage.assign(count, std::vector<uint16_t>(cells, kUntouched));
        table.clear();
        for (auto& row : storage)
            table.push_back(row.data());
        tableAddress = table.data();
    }
    void statusReplies(std::initializer_list<Texts> replies) { driver.replies.replace("CCDStatus", replies); }
    // Passes the address of the word that holds the table, not the table itself. The default
    // limits exceed the frames used here, so the frame decides how much is copied.
    bool read(int32_t maxWidth = 2000, int32_t maxHeight = 2000)
    {
        return runReadout(shared(), &tableAddress, maxWidth, maxHeight, scriptedWait);
    }
    std::vector<std::string> commandNames() const
    {
        std::vector<std::string> names;
        for (const Texts& t : driver.received)
            names.push_back(t[0]);
        return names;
    }
    bool rowsUntouched() const
    {
        for (const auto& row : storage)
            for (uint16_t cell : row)
                if (cell != kUntouched)
                    return false;
        return true;
    }

    ScriptedDriver driver;
    std::vector<std::vector<uint16_t>> storage;
    std::vector<uint16_t*> table;
    uint16_t** tableAddress = nullptr;
};

// Either of the first two ends the exposure wait. In the readout wait the tests use "Idle" for the
// end, and the third keeps both waits going.
const Texts kCompleted = {"SUCCES", "EXPOSURE_COMPLETED"};
const Texts kIdle = {"SUCCES", "Idle"};
const Texts kReading = {"SUCCES", "READOUT_in_PROGRESS"};

} // namespace

TEST_F(ReadoutConversation, TraceLinesAndWaitsInOrder)
{
    // Two polls before "StartReadoutCCD" and two after it. Each successful poll is followed by a
    // wait, even the one that ends its loop, which makes four waits.
    statusReplies({{"SUCCES", "EXPOSING"}, kCompleted, kReading, kIdle});
    ASSERT_TRUE(read());
    const std::vector<std::string> want = {
        "Send CCDStatus", "ParamOut0 = SUCCES", "ParamOut1 = EXPOSING", "(wait 100)",
        "Send CCDStatus", "ParamOut0 = SUCCES", "ParamOut1 = EXPOSURE_COMPLETED", "(wait 100)",
        "Send StartReadoutCCD", "Number of Param Out = 1", "ParamOut0 = SUCCES",
        "Send CCDStatus", "ParamOut0 = SUCCES", "ParamOut1 = READOUT_in_PROGRESS", "(wait 100)",
        "Send CCDStatus", "ParamOut0 = SUCCES", "ParamOut1 = Idle", "(wait 100)",
    };
    EXPECT_EQ(capturedTraceLines(), want);
}

TEST_F(ReadoutConversation, NothingTracedWithoutDebug)
{
    shared().settings.Debug = 0;
    statusReplies({kCompleted, kIdle});
    ASSERT_TRUE(read());
    // The two lines left come from the scripted wait itself, which records whatever the debug
    // setting is.
    EXPECT_EQ(capturedTraceLines(), (std::vector<std::string>{"(wait 100)", "(wait 100)"}));
}

TEST_F(ReadoutConversation, TheCommandsAsTheDriverGetsThem)
{
    statusReplies({kCompleted, kIdle});
    ASSERT_TRUE(read());
    ASSERT_EQ(driver.received.size(), 3u);
    EXPECT_EQ(driver.received[0], (Texts{"CCDStatus", "CCD# = 1"}));
    EXPECT_EQ(driver.received[1][0], "StartReadoutCCD");
    EXPECT_EQ(driver.received[1][1], "CCD# = 1");
    // The command carries the low 32 bits of the address, printed as a signed number: low bits of
    // 0x80001000 appear as -2147479552.
    const auto address = static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(readoutMemoryRecord().lastObtained)));
    EXPECT_EQ(driver.received[1][2], "ImageAddress = " + std::to_string(address));
}

TEST_F(ReadoutConversation, FailedPollsAndRefusals)
{
    struct Case {
        const char* name;
        std::vector<Texts> status;
        Texts startReply;
        std::vector<std::string> commands;
        std::vector<std::string> trace;
        size_t heldAfter;   // buffers the driver may still be writing into
    };
    // The status must match "SUCCES" exactly, so both "succes" and "SUCCESS" fail. A failed poll
    // leaves its "Send" line alone, with no reply lines and no wait. A buffer is held once the
    // driver has accepted the readout; after a refusal it is released, as the driver will not
    // write into it.
    const Case cases[] = {
        {"first poll status in lower case", {{"succes", "Idle"}}, {"SUCCES"},
         {"CCDStatus"}, {"Send CCDStatus"}, 0},
        {"first poll status with a letter added", {{"SUCCESS", "Idle"}}, {"SUCCES"},
         {"CCDStatus"}, {"Send CCDStatus"}, 0},
        {"an empty status fails a poll", {{""}}, {"SUCCES"}, {"CCDStatus"}, {"Send CCDStatus"}, 0},
        {"readout refused", {kIdle}, {"FAILED"}, {"CCDStatus", "StartReadoutCCD"},
         {"Send CCDStatus", "ParamOut0 = SUCCES", "ParamOut1 = Idle", "(wait 100)",
          "Send StartReadoutCCD", "Number of Param Out = 1", "StartReadoutCCD Failed"}, 0},
        {"second poll fails", {kCompleted, {"FAILED"}}, {"SUCCES"}, {"CCDStatus", "StartReadoutCCD", "CCDStatus"},
         {"Send CCDStatus", "ParamOut0 = SUCCES", "ParamOut1 = EXPOSURE_COMPLETED", "(wait 100)",
          "Send StartReadoutCCD", "Number of Param Out = 1", "ParamOut0 = SUCCES", "Send CCDStatus"}, 1},
    };
    for (const Case& c : cases) {
        SetUp();
        driver.replies.replace("CCDStatus", c.status.begin(), c.status.end());
        driver.replies.replace("StartReadoutCCD", {c.startReply});
        EXPECT_FALSE(read()) << c.name;
        EXPECT_EQ(commandNames(), c.commands) << c.name;
        EXPECT_EQ(capturedTraceLines(), c.trace) << c.name;
        EXPECT_TRUE(rowsUntouched()) << c.name;
        EXPECT_EQ(heldReadoutBuffers().count(), c.heldAfter) << c.name;
        EXPECT_EQ(readoutMemoryRecord().live, c.heldAfter) << c.name << ": every other buffer released";
        TearDown();
    }
}

// A fault inside the driver's call of one command of the readout: that command is a failed
// one. The buffer is held once the driver had its address, a faulted "StartReadoutCCD" included:
// it may have set a readout going into it before it fell.
TEST_F(ReadoutConversation, AFaultInTheDriversCallFailsTheReadout)
{
    struct Case {
        const char* name;
        const char* command;
        int occurrence;
        std::vector<std::string> commands;
        std::vector<std::string> trace;
        size_t heldAfter;
    };
    const std::string fault = ": exception 0xC0000005 (access violation), taken as FAILED";
    const Case cases[] = {
        {"the first poll",
         "CCDStatus",
         1,
         {"CCDStatus"},
         {"Send CCDStatus", "CCD_Driver faulted in CCDStatus" + fault},
         0},
        {"StartReadoutCCD",
         "StartReadoutCCD",
         1,
         {"CCDStatus", "StartReadoutCCD"},
         {"Send CCDStatus", "ParamOut0 = SUCCES", "ParamOut1 = EXPOSURE_COMPLETED", "(wait 100)",
          "Send StartReadoutCCD", "CCD_Driver faulted in StartReadoutCCD" + fault, "Number of Param Out = 1",
          "StartReadoutCCD Failed"},
         1},
        {"the poll during the readout",
         "CCDStatus",
         2,
         {"CCDStatus", "StartReadoutCCD", "CCDStatus"},
         {"Send CCDStatus", "ParamOut0 = SUCCES", "ParamOut1 = EXPOSURE_COMPLETED", "(wait 100)",
          "Send StartReadoutCCD", "Number of Param Out = 1", "ParamOut0 = SUCCES", "Send CCDStatus",
          "CCD_Driver faulted in CCDStatus" + fault},
         1},
    };
    for (const Case& c : cases) {
        SetUp();
        nativeDriverCalls() = NativeDriverCalls{};
        statusReplies({kCompleted, kReading, kIdle});
        int seen = 0;
        driver.onCommand = [&](const std::string& name) {
            if (name == c.command && ++seen == c.occurrence)
                nativeDriverCalls().pendingFault = 0xC0000005;
        };
        EXPECT_FALSE(read()) << c.name;
        EXPECT_EQ(commandNames(), c.commands) << c.name;
        EXPECT_EQ(capturedTraceLines(), c.trace) << c.name;
        EXPECT_TRUE(rowsUntouched()) << c.name;
        EXPECT_EQ(heldReadoutBuffers().count(), c.heldAfter) << c.name;
        EXPECT_EQ(readoutMemoryRecord().live, c.heldAfter) << c.name << ": every other buffer released";

        // The next readout talks to the driver again, and its first poll lets the held buffer go.
        driver.onCommand = nullptr;
        statusReplies({kCompleted, kIdle});
        EXPECT_TRUE(read()) << c.name << ": the readout after the fault";
        EXPECT_EQ(heldReadoutBuffers().count(), 0u) << c.name;
        EXPECT_EQ(readoutMemoryRecord().live, 0u) << c.name;
        TearDown();
    }
}

TEST_F(ReadoutConversation, AHeldBufferGoesOnceTheDriverIsNoLongerReadingOut)
{
    driver.parts = 3;
    // Part 0 is written at the start command and part 1 at the poll that then fails, so the first
    // buffer is left one part short.
    statusReplies({kCompleted, {"FAILED"}});
    ASSERT_FALSE(read());
    ASSERT_EQ(heldReadoutBuffers().count(), 1u);
    uint16_t* const first = driver.target;

    // The driver goes on writing into the first buffer while it reports a readout in progress.
    // (Had it been released, the sanitizer would stop the test at that write.)
    int partsInFirst = 0;
    // Part 2 arrives at the first poll of the second readout, bringing the count to 3. The hook
    // reads the count at the second "StartReadoutCCD", before it goes back to 0 for the new
    // buffer.
    driver.onCommand = [&](const std::string& name) {
        if (name == "StartReadoutCCD")
            partsInFirst = driver.partsWritten;
    };
    statusReplies({kReading, kCompleted, kIdle});
    ASSERT_TRUE(read());
    EXPECT_EQ(partsInFirst, 3) << "part 2 went into the first buffer while the driver reported it reading out";
    EXPECT_NE(driver.target, first);
    EXPECT_EQ(heldReadoutBuffers().count(), 0u);
    EXPECT_EQ(readoutMemoryRecord().live, 0u);
}

TEST_F(ReadoutConversation, NothingSentWhenTheCallCannotBeMade)
{
    struct Case {
        const char* name;
        std::function<void(ReadoutConversation&)> arrange;
    };
    const Case cases[] = {
        {"before a successful open", [](ReadoutConversation&) { shared().connected = false; }},
        {"without a driver entry", [](ReadoutConversation&) { shared().DriverEntry = nullptr; }},
        {"binning 0", [](ReadoutConversation&) { shared().Binning = 0; }},
        {"a null image reference", [](ReadoutConversation& t) { t.tableAddress = nullptr; }},
        {"no buffer to be had", [](ReadoutConversation&) { readoutMemoryRecord().refuse = true; }},
    };
    for (const Case& c : cases) {
        SetUp();
        // A reply that would let the conversation go ahead, so the silence comes from the arranged
        // condition and not from the script.
        statusReplies({kIdle});
        c.arrange(*this);
        // The fixture's read() passes the address of a member, which cannot be null, so this case
        // calls the readout directly. A valid reference to a null table is the separate case after
        // the loop.
        const bool result = c.name == std::string("a null image reference")
            ? runReadout(shared(), nullptr, 2000, 2000, scriptedWait)
            : read();
        EXPECT_FALSE(result) << c.name;
        EXPECT_TRUE(driver.received.empty()) << c.name;
        EXPECT_TRUE(capturedTraceLines().empty()) << c.name;
        EXPECT_TRUE(rowsUntouched()) << c.name;
        TearDown();
    }
    // Also lifts the refusal of buffers left by the last row, which would otherwise make the
    // readout fail for the wrong reason.
    SetUp();
    tableAddress = nullptr;   // the host's word holds no table
    EXPECT_FALSE(read());
    EXPECT_TRUE(driver.received.empty());
}

TEST_F(ReadoutConversation, TheCameraStateIsTheWaitingPollsOwn)
{
    // A handler run by the wait calls an export that talks to the driver; its reply, with
    // "Idle" in slot 2, lands in the shared block while the exposure is still going.
    statusReplies({{"SUCCES", "EXPOSING"}, kCompleted, kReading, kReading, kIdle});
    driver.replies.replace("AbortExposure", {{"SUCCES", "Idle"}});
    driver.parts = 3;
    // The nested abort's own result is not this test's: what the readout makes of it is.
    gOnWait = [](int32_t) { static_cast<void>(ExecuteCommand(shared(), abortExposureCommand())); };
    ASSERT_TRUE(read());
    EXPECT_EQ(commandNames(), (std::vector<std::string>{"CCDStatus", "AbortExposure", "CCDStatus", "AbortExposure",
                                                        "StartReadoutCCD", "CCDStatus", "AbortExposure", "CCDStatus",
                                                        "AbortExposure", "CCDStatus", "AbortExposure"}));
    EXPECT_EQ(driver.partsWritten, 3) << "the readout loop waited for the driver to finish";
    EXPECT_EQ(storage[9][19], pattern(9, 19));
}

TEST_F(ReadoutConversation, CopiesTheHostsPartOfTheFrame)
{
    // 40 by 20 at binning 2: a 20 by 10 frame; the host takes 7 by 4 of it.
    statusReplies({kIdle, kIdle});
    // Rows 0 to 3 and columns 0 to 6 are filled; the rest must keep its mark. The buffer is still
    // sized for the full frame, 400 bytes.
    ASSERT_TRUE(read(7, 4));
    for (int32_t r = 0; r < 12; ++r)
        for (int32_t c = 0; c < 24; ++c)
            ASSERT_EQ(storage[r][c], (r < 4 && c < 7) ? pattern(r, c) : kUntouched) << "row " << r << ", column " << c;
    EXPECT_EQ(readoutMemoryRecord().lastBytes, 20u * 10u * 2u) << "room for the whole frame";
}

TEST_F(ReadoutConversation, AWidthLimitOfZeroStillReadsOut)
{
    statusReplies({kCompleted, kReading, kIdle});
    ASSERT_TRUE(read(0, 2000));
    EXPECT_EQ(commandNames(), (std::vector<std::string>{"CCDStatus", "StartReadoutCCD", "CCDStatus", "CCDStatus"}));
    EXPECT_TRUE(rowsUntouched());
    // The driver writes its whole frame whatever the host's limits: it gets a buffer for it.
    EXPECT_NE(driver.target, nullptr);
}

namespace {

// A fixed time, so that startPose does not depend on the real clock.
DateTimeWords noClock() { return DateTimeWords{2024, 1, 1, 0, 0, 0, 0}; }

int gOpenToken = 0;
class ScriptedPlatform final : public ConnectionPlatform {
public:
    void loadSettings(PluginSettings&) override {}   // the settings stay as the fixture set them
    void* loadLibrary() override { return &gOpenToken; }
    DriverEntryFn resolveEntry(void*) override { return scriptedEntry; }
    void releaseLibrary(void*) override {}
};
ScriptedPlatform kScriptedPlatform;

// The window and binning of the state, for the rows below.
void setWindow(PluginState& s, int32_t x2, int32_t y2, int32_t binning)
{
    s.X1 = 1;
    s.Y1 = 1;
    s.X2 = x2;
    s.Y2 = y2;
    s.Binning = binning;
}

}   // namespace

TEST_F(ReadoutConversation, TheFrameIsThatOfTheLastStartTheDriverAccepted)
{
    struct Start {
        int32_t x2, y2, binning;
        const char* status;
    };
    struct Case {
        const char* name;
        std::vector<Start> starts;
        int32_t frameWidth, frameHeight;   // what the driver writes
    };
    // The window at the readout is always 1..40 by 1..20 at binning 2: the host asks 20 by 10.
    const Case cases[] = {
        {"start twice, the second refused", {{80, 60, 1, "SUCCES"}, {40, 20, 2, "FAILED"}}, 80, 60},
        {"start twice, both accepted", {{80, 60, 1, "SUCCES"}, {40, 20, 2, "SUCCES"}}, 20, 10},
        {"the only start refused: the current window", {{80, 60, 1, "FAILED"}}, 20, 10},
        {"a refused start after a smaller accepted one", {{12, 8, 1, "SUCCES"}, {80, 60, 1, "FAILED"}}, 12, 8},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const Start& start : c.starts) {
            setWindow(shared(), start.x2, start.y2, start.binning);
            driver.replies.replace("InitExposure", {{start.status}});
            ASSERT_TRUE(startPose(shared(), noClock)) << c.name << ": true whatever the driver said";
        }
        // Set after the starts, so the readout sees a window that may differ from the frame the
        // driver is going to write.
        setWindow(shared(), 40, 20, 2);
        makeImage(c.frameWidth, c.frameHeight);   // written whole: a smaller buffer would not hold it
        statusReplies({kCompleted, kIdle});
        EXPECT_TRUE(read(2000, 2000)) << c.name;
        // The sizes are 9600 bytes for 80 by 60, 400 for 20 by 10 and 192 for 12 by 8. A buffer
        // sized from the current window would be too small in the first case.
        EXPECT_EQ(readoutMemoryRecord().lastBytes, static_cast<size_t>(c.frameWidth) * c.frameHeight * 2) << c.name;
        // The host gets the smaller of its window and the frame on each side: 12 by 8 in the last
        // case, 20 by 10 in the others.
        const int32_t w = std::min(20, c.frameWidth), h = std::min(10, c.frameHeight);
        for (int32_t r = 0; r < 12; ++r)
            for (int32_t col = 0; col < 24; ++col)
                ASSERT_EQ(storage[r][col], (r < h && col < w) ? pattern(r, col) : kUntouched)
                    << c.name << ": row " << r << ", column " << col;
        TearDown();
    }
}

TEST_F(ReadoutConversation, CallsNestedInTheWaits)
{
    // The outer readout polls three times: the exposure is over at the first poll (wait 1 is
    // the exposure wait), the readout is in progress at the second (wait 2 the readout wait)
    // and over at the third (wait 3 the last wait, the buffer already whole).
    struct Case {
        const char* name;
        int atWait;
        std::function<void(ReadoutConversation&)> nested;
        bool result;   // when true the host gets 20 by 10 cells of the frame the driver wrote
        size_t heldAfter;
    };
    auto startOver = [](int32_t x2, int32_t y2, const char* status) {
        return [=](ReadoutConversation& t) {
            setWindow(shared(), x2, y2, 2);
            t.driver.replies.replace("InitExposure", {{status}});
            EXPECT_TRUE(startPose(shared(), noClock));
            setWindow(shared(), 40, 20, 2);   // the host's window as it was
            if (std::string(status) != "FAILED")
                t.makeImage(x2 / 2, y2 / 2);   // the driver writes the new frame, and whole
        };
    };
    auto stop = [](const char* status) {
        return [=](ReadoutConversation& t) {
            t.driver.replies.replace("AbortExposure", {{status}});
            stopPose(shared());
        };
    };
    auto reopen = [](const char* openStatus) {
        return [=](ReadoutConversation& t) {
            t.driver.replies.replace("OPEN_Driver", {{openStatus}});
            openConnection(shared(), kScriptedPlatform);
        };
    };
    auto anotherReadout = [](const char* startStatus) {
        return [=](ReadoutConversation& t) {
            t.driver.replies.queueFirst("CCDStatus", kIdle);
            t.driver.replies.queueFirst("CCDStatus", kIdle);
            t.driver.replies.replace("StartReadoutCCD", {{startStatus}});
            std::vector<uint16_t> rows(20 * 10, kUntouched);
            std::vector<uint16_t*> nestedTable;
            for (int r = 0; r < 10; ++r)
                nestedTable.push_back(rows.data() + r * 20);
            uint16_t** word = nestedTable.data();
            runReadout(shared(), &word, 20, 10, scriptedWait);
        };
    };
    const Case cases[] = {
        // Before "StartReadoutCCD" the frame may change: the buffer follows the driver.
        {"a start accepted in the exposure wait, over a larger window", 1, startOver(80, 60, "SUCCES"), true, 0},
        {"a start refused in the exposure wait", 1, startOver(80, 60, "FAILED"), true, 0},
        {"a stop in the exposure wait", 1, stop("SUCCES"), true, 0},
        {"a re-open in the exposure wait", 1, reopen("SUCCES"), true, 0},
        // After it, an accepted course change leaves the buffer untrusted, and with the driver.
        {"a stop accepted in the readout wait", 2, stop("SUCCES"), false, 1},
        {"a stop refused in the readout wait", 2, stop("FAILED"), true, 0},
        {"a start accepted in the readout wait", 2, startOver(80, 60, "SUCCES"), false, 1},
        {"a start refused in the readout wait", 2, startOver(80, 60, "FAILED"), true, 0},
        {"another readout the driver starts, in the readout wait", 2, anotherReadout("SUCCES"), false, 1},
        {"another readout the driver refuses, in the readout wait", 2, anotherReadout("FAILED"), true, 0},
        {"a re-open accepted in the readout wait", 2, reopen("SUCCES"), false, 1},
        {"a re-open refused at OPEN_Driver in the readout wait", 2, reopen("FAILED"), true, 0},
        // The readout was reported over before the last wait: its buffer is whole.
        {"a stop accepted in the last wait", 3, stop("SUCCES"), true, 0},
        {"a start accepted in the last wait", 3, startOver(80, 60, "SUCCES"), true, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        shared().settings.Debug = 0;
        statusReplies({kCompleted, kReading, kIdle});
        int waits = 0;
        bool nesting = false;
        gOnWait = [&](int32_t) {
            if (nesting || ++waits != c.atWait)
                return;
            nesting = true;
            c.nested(*this);
            nesting = false;
        };
        EXPECT_EQ(read(2000, 2000), c.result) << c.name;
        EXPECT_EQ(waits, c.result ? 3 : 2) << c.name << ": false at the poll after the nested call";
        if (c.result) {
            for (int32_t r = 0; r < 12; ++r)
                for (int32_t col = 0; col < 24; ++col)
                    ASSERT_EQ(storage[r][col], (r < 10 && col < 20) ? pattern(r, col) : kUntouched)
                        << c.name << ": row " << r << ", column " << col;
        } else {
            EXPECT_TRUE(rowsUntouched()) << c.name;
        }
        EXPECT_EQ(heldReadoutBuffers().count(), c.heldAfter) << c.name;
        TearDown();
    }
}
}   // namespace orvantelle

namespace orvantelle {
namespace {

// What a driver's own message loop inside "StartReadoutCCD" may run: the host's handlers, and
// through them the exports. The calls come before that command's reply, so before the readout
// has counted its own start.
TEST_F(ReadoutConversation, CallsNestedInsideTheReadoutStart)
{
    struct Case {
        const char* name;
        const char* command;   // the nested call's command and the driver's answer to it
        const char* status;
        std::function<void()> call;
        bool result;   // true: the host gets the whole frame
    };
    const auto start = [] { EXPECT_TRUE(startPose(shared(), noClock)); };
    const auto stop = [] { stopPose(shared()); };
    const auto reopen = [] { openConnection(shared(), kScriptedPlatform); };
    const Case cases[] = {
        {"a start the driver accepts", "InitExposure", "SUCCES", start, false},
        {"a start the driver refuses", "InitExposure", "FAILED", start, true},
        {"a stop the driver accepts", "AbortExposure", "SUCCES", stop, false},
        {"a stop the driver refuses", "AbortExposure", "FAILED", stop, true},
        {"a re-open the driver accepts", "OPEN_Driver", "SUCCES", reopen, false},
        {"a re-open the driver refuses", "OPEN_Driver", "FAILED", reopen, true},
    };
    const auto wholeFrame = [this](const char* name) {
        for (int32_t r = 0; r < 12; ++r)
            for (int32_t col = 0; col < 24; ++col)
                ASSERT_EQ(storage[r][col], (r < 10 && col < 20) ? pattern(r, col) : kUntouched)
                    << name << ": row " << r << ", column " << col;
    };
    for (const Case& c : cases) {
        SetUp();
        shared().settings.Debug = 0;
        driver.parts = 2;   // half the frame at the start, the rest at the next poll
        if (c.result) {
            statusReplies({kCompleted, kReading, kIdle});
        } else {
            // The failed readout's next poll would report the new exposure, and end its wait
            // with half a frame: it may not get that far. The next readout takes that poll.
            statusReplies({kCompleted, {"SUCCES", "EXPOSURE_in_PROGRESS"}, kCompleted, kReading, kIdle});
        }
        driver.replies.replace(c.command, {{c.status}});
        bool nested = false;
        driver.onCommand = [&](const std::string& name) {
            if (name != "StartReadoutCCD" || nested)
                return;
            nested = true;
            c.call();
        };
        EXPECT_EQ(read(), c.result) << c.name;
        if (c.result) {
            wholeFrame(c.name);
        } else {
            EXPECT_TRUE(rowsUntouched()) << c.name;
            EXPECT_EQ(heldReadoutBuffers().count(), 1u) << c.name << ": the driver had the buffer";
            const std::vector<std::string> names = commandNames();
            EXPECT_EQ(std::count(std::find(names.begin(), names.end(), "StartReadoutCCD"), names.end(), "CCDStatus"), 0)
                << c.name << ": false before any poll of the readout";

            // The new exposure's own readout: whole, and its first poll lets the old buffer go.
            driver.onCommand = nullptr;
            EXPECT_TRUE(read()) << c.name << ": the readout after";
            wholeFrame(c.name);
            EXPECT_EQ(heldReadoutBuffers().count(), 0u) << c.name;
        }
        TearDown();
    }
}

}   // namespace
}   // namespace orvantelle
