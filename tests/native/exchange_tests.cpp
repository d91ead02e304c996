// One exchange through a fake driver entry: when it is made at all, how the reply status is
// judged, how the reply is scanned and what the trace lines say.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/fp_guard.h"
#include "driver_call_plain.h"
#include "driver_link/command_set.h"
#include "driver_link/exchange.h"
#include "exchange_fake_driver.h"
#include "readable_memory_map.h"
#include "trace/trace_format.h"
#include "trace_capture.h"
#include "util/parse_integer.h"

namespace orvantelle {

namespace {

using Lines = std::vector<std::string>;

class ExchangeTest : public testing::Test {
protected:
    void SetUp() override
    {
        fakeDriver() = FakeDriver{};
        nativeDriverCalls() = NativeDriverCalls{};
        capturedTraceLines().clear();
        s.DriverEntry = fakeEntry;
        s.settings.Debug = 1;
        ASSERT_TRUE(AllocateBlocks(s));
    }
    void TearDown() override { capturedTraceLines().clear(); }

    // Installs the answer and makes one exchange. The ASSERT returns from this helper, not from
    // the test: after a failed exchange the test body goes on and reads whatever the reply block
    // holds.
    void exchange(std::function<void(DriverBlock&)> answer, const CommandText& command = getCcdInfosCommand())
    {
        fakeDriver().answer = std::move(answer);
        ASSERT_TRUE(ExecuteCommand(s, command));
    }

    PluginState s;
};

// A plain TEST without the fixture, so it resets the fake driver itself. The first half takes away
// the entry, the second the blocks.
TEST(ExchangeReadiness, NoExchangeWithoutEntryOrBlocks)
{
    fakeDriver() = FakeDriver{};
    PluginState noEntry;
    ASSERT_TRUE(AllocateBlocks(noEntry));
    noEntry.CommandBlock->count = 77;
    noEntry.ReplyBlock->count = 55;
    EXPECT_FALSE(ExecuteCommand(noEntry, getCcdInfosCommand()));
    EXPECT_EQ(noEntry.CommandBlock->count, 77) << "the command block was written";
    EXPECT_EQ(noEntry.ReplyBlock->count, 55) << "the reply block was written";

    PluginState noBlocks;
    noBlocks.DriverEntry = fakeEntry;
    EXPECT_FALSE(ExecuteCommand(noBlocks, getCcdInfosCommand()));
    EXPECT_TRUE(fakeDriver().received.empty()) << "the entry was called";

    // Reading a reply that never came is harmless and says nothing.
    EXPECT_FALSE(ReplyFailed(noBlocks));
    EXPECT_FALSE(ReplySucceeded(noBlocks));
    EXPECT_EQ(replyCount(noBlocks), 0);
    EXPECT_EQ(replyText(noBlocks, 1), "");
}

// sessionReady needs three conditions at once. Each of the first three rows lacks exactly one of
// them, so a condition forgotten in sessionReady turns one row wrong.
TEST(ExchangeReadiness, ASessionNeedsASuccessfulOpenAndAnExchange)
{
    struct Case {
        const char* what;
        bool connected;
        bool entry;
        bool blocks;
        bool ready;
    };
    const Case cases[] = {
        {"never opened", false, true, true, false},
        {"opened, entry gone", true, false, true, false},
        {"opened, no blocks", true, true, false, false},
        {"opened and ready", true, true, true, true},
    };
    for (const Case& c : cases) {
        PluginState s;
        s.connected = c.connected;
        if (c.entry)
            s.DriverEntry = fakeEntry;
        if (c.blocks) {
            ASSERT_TRUE(AllocateBlocks(s));
        }
        EXPECT_EQ(sessionReady(s), c.ready) << c.what;
    }
}

TEST(ExchangeReadiness, BlocksAreMadeOncePerLoad)
{
    PluginState first;
    ASSERT_TRUE(AllocateBlocks(first));
    DriverBlock* command = first.CommandBlock;
    DriverBlock* reply = first.ReplyBlock;
    ASSERT_NE(command, nullptr);
    ASSERT_NE(reply, nullptr);
    ASSERT_NE(command, reply);
    ASSERT_TRUE(AllocateBlocks(first));   // a repeated open
    EXPECT_EQ(first.CommandBlock, command);
    EXPECT_EQ(first.ReplyBlock, reply);

    PluginState second;
    ASSERT_TRUE(AllocateBlocks(second));
    EXPECT_EQ(second.CommandBlock, command);
    EXPECT_EQ(second.ReplyBlock, reply);

    // Every reply slot is a buffer of its own that holds 1023 characters and the terminator.
    for (int i = 0; i < kMaxBlockStrings; ++i) {
        ASSERT_NE(reply->text[i], nullptr) << "reply slot " << i + 1;
        std::memset(reply->text[i], 'a' + i % 26, kBlockTextSize - 1);
        reply->text[i][kBlockTextSize - 1] = '\0';
    }
    for (int i = 0; i < kMaxBlockStrings; ++i)
        EXPECT_EQ(std::string(reply->text[i]), std::string(kBlockTextSize - 1, static_cast<char>('a' + i % 26)))
            << "reply slot " << i + 1 << " overlaps another";
}

// A driver may swap a slot's pointer for its own text or for null. The next exchange must offer
// the plug-in's buffers again, or the driver would write over its own old text or through a null
// pointer.
TEST_F(ExchangeTest, ReplySlotsAreTheBuffersAgainAtEveryExchange)
{
    // Static because replyText reads through this pointer after the answer has returned.
    static char ownText[] = "the driver's own";
    exchange([](DriverBlock& r) {
        std::strcpy(r.text[0], "SUCCES");
        std::strcpy(r.text[2], "stale camera state");
        r.text[1] = ownText;
        r.text[3] = nullptr;
        r.count = 4;
    });
    // replyText counts slots from 1 and the block's array from 0, so slot 2 is r.text[1] and slot
    // 4 is the null r.text[3].
    EXPECT_EQ(replyText(s, 2), "the driver's own");
    EXPECT_EQ(replyText(s, 4), "");
    // fakeEntry notes the pointers before it runs the answer, so these are the buffers as offered,
    // not ownText and null. The copy is needed because the next call overwrites the list.
    const std::vector<const char*> firstPointers = fakeDriver().replyPointersSeen;

    exchange(answerTexts({"SUCCES"}));
    EXPECT_EQ(fakeDriver().replyPointersSeen, firstPointers)
        << "the second exchange was handed a pointer from the first answer";
    EXPECT_EQ(replyText(s, 3), "") << "a slot this answer left alone reads as an earlier reply";
    EXPECT_EQ(replyText(s, 2), "");
}

// A status with one letter changed, added or dropped is neither failed nor succeeded. Both
// functions can return false for the same reply, so one cannot serve as the negation of the other.
TEST_F(ExchangeTest, StatusIsJudgedByExactText)
{
    struct Case {
        const char* status;   // null: the driver leaves a null pointer in slot 1
        bool failed;
        bool succeeded;
    };
    const Case cases[] = {
        {"FAILED", true, false},
        {"FAILED ", false, false},
        {" FAILED", false, false},
        {"failed", false, false},
        {"FAILE", false, false},
        {"SUCCES", false, true},
        {"SUCCESS", false, false},   // a letter added
        {"succes", false, false},
        {"SUCCES ", false, false},
        {"", false, false},          // empty: success for all but "CCDStatus"
        {nullptr, false, false},
    };
    for (const Case& c : cases) {
        // The fake keeps this lambda, with its reference to a local case, after the loop has
        // ended. It is not called again, because SetUp replaces the fake driver before the next
        // fixture test.
        exchange([&c](DriverBlock& r) {
            if (c.status != nullptr)
                std::strcpy(r.text[0], c.status);
            else
                r.text[0] = nullptr;
            r.count = 1;
        });
        const char* name = c.status != nullptr ? c.status : "<null>";
        EXPECT_EQ(ReplyFailed(s), c.failed) << '"' << name << '"';
        EXPECT_EQ(ReplySucceeded(s), c.succeeded) << '"' << name << '"';
    }
}

// replyAccepted does two things: it judges the status and, for an accepted command that changes
// the course, adds one to courseChanges. Thus startReadoutCommand moves the counter with "SUCCES"
// but not with "FAILED", and ccdStatusCommand with neither.
TEST_F(ExchangeTest, OnlyAcceptedCourseChangingCommandsAreCounted)
{
    // Every command the plug-in can send, with whether the driver accepting it changes the
    // camera's course: a readout waiting on the driver trusts its buffer only while none did.
    struct Command {
        CommandText command;
        bool changesCourse;
    };
    const Command commands[] = {
        {getDriverInfosCommand(), false},
        {openDriverCommand(kLoadTimeSettings), true},
        {getCcdInfosCommand(), false},
        {getClockModesCommand(), false},
        {initExposureCommand(1500, ExposureFrame{true, 1, 1, 10, 10, 1}, 0), true},
        {abortExposureCommand(), true},
        {ccdStatusCommand(), false},
        {startReadoutCommand(0x1000), true},
    };
    struct Status {
        const char* text;
        bool accepted;
    };
    // Anything but "FAILED" exactly is accepted, as ReplyFailed judges it.
    const Status statuses[] = {{"SUCCES", true}, {"FAILED", false}, {"", true}, {"FAILED ", true}};
    for (const Command& c : commands) {
        for (const Status& status : statuses) {
            exchange(answerTexts({status.text}), c.command);
            // The total grows over the loop, so only the difference tells what this one command
            // did. Unsigned subtraction keeps it right even across a wrap.
            const uint32_t before = s.courseChanges;
            EXPECT_EQ(replyAccepted(s, c.command), status.accepted) << c.command.name << " / \"" << status.text << '"';
            EXPECT_EQ(s.courseChanges - before, status.accepted && c.changesCourse ? 1u : 0u)
                << c.command.name << " / \"" << status.text << '"';
        }
    }
}

// One call of the scanReply callback. index counts from 0; key is the position in the key list, or
// -1 when the string holds none.
struct Found {
    int32_t index;
    std::string text;
    int key;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& f)
{
    return out << "{" << f.index << ", \"" << f.text << "\", " << f.key << "}";
}

// scanReply goes through the strings in slot order and reports the lowest-numbered key found
// anywhere in each. In "HeightPixels = 10 WidthPixels = 20" the height stands first, yet
// WidthPixels has index 0 in the list, so key 0 is reported.
TEST_F(ExchangeTest, ScanFindsTheFirstKeyInEveryStringStatusIncluded)
{
    constexpr std::string_view keys[] = {"WidthPixels", "HeightPixels", "SUCC"};
    exchange([](DriverBlock& r) {
        std::strcpy(r.text[0], "SUCCES");
        std::strcpy(r.text[1], "HeightPixels = 10 WidthPixels = 20");   // the earlier key wins
        std::strcpy(r.text[2], "MaxWidthPixels=5");                      // inside a longer word
        r.text[3] = nullptr;
        std::strcpy(r.text[4], "heightpixels = 1");                      // case matters
        std::strcpy(r.text[5], "WidthPixels = 30");
        r.count = 6;
    });
    std::vector<Found> found;
    scanReply(s, keys, 3, [&](int32_t i, std::string_view text, int key) { found.push_back({i, std::string(text), key}); });
    const std::vector<Found> want = {
        {0, "SUCCES", 2}, {1, "HeightPixels = 10 WidthPixels = 20", 0}, {2, "MaxWidthPixels=5", 0},
        {3, "", -1},      {4, "heightpixels = 1", -1},                    {5, "WidthPixels = 30", 0},
    };
    EXPECT_EQ(found, want);

    // The last string holding a key decides the value.
    int32_t width = 0;
    // Strings 1, 2 and 5 report key 0. Each value that parses overwrites width, and string 5 comes
    // last, so its 30 stands whatever the earlier two gave.
    scanReply(s, keys, 3, [&](int32_t, std::string_view text, int key) {
        if (key != 0)
            return;
        if (auto v = ParseInteger(ExtractReplyValue(text, 2)))
            width = *v;
    });
    EXPECT_EQ(width, 30);
}

// replyCount gives the driver's count unchanged, while scans clamp it to 0..100: 101 visits 100
// strings and -1 visits none. Without the clamp, a count of 150 would index past the last slot.
TEST_F(ExchangeTest, CountsOutsideOneToHundred)
{
    struct Case {
        int32_t count;
        int32_t scanned;
    };
    const Case cases[] = {{0, 0}, {-1, 0}, {INT32_MIN, 0}, {100, 100}, {101, 100}, {150, 100}, {INT32_MAX, 100}};
    for (const Case& c : cases) {
        exchange([&c](DriverBlock& r) {
            for (int i = 0; i < kMaxBlockStrings; ++i)
                std::strcpy(r.text[i], ("Key" + std::to_string(i + 1)).c_str());
            r.count = c.count;
        });
        EXPECT_EQ(replyCount(s), c.count);
        EXPECT_EQ(scannedReplyCount(s), c.scanned) << "count " << c.count;
        int32_t visits = 0;
        const std::string_view key[] = {"Key"};
        scanReply(s, key, 1, [&](int32_t, std::string_view, int) { ++visits; });
        EXPECT_EQ(visits, c.scanned) << "count " << c.count;

        capturedTraceLines().clear();
        traceCount(s);
        traceReplyLines(s);
        const Lines& lines = capturedTraceLines();
        ASSERT_EQ(lines.size(), static_cast<size_t>(1 + c.scanned)) << "count " << c.count;
        EXPECT_EQ(lines.front(), "Number of Param Out = " + std::to_string(c.count)) << "the count line shows slot 0 as it is";
        if (c.scanned == 100) {
            EXPECT_EQ(lines.back(), "ParamOut99 = Key100");
        }
    }
}

// ExecuteCommand adds no line of its own here: the text comes from the separate trace calls, in
// the order the test makes them.
TEST_F(ExchangeTest, TraceLinesOfAnExchange)
{
    const CommandText command = getClockModesCommand();
    traceSend(s, command);
    exchange([](DriverBlock& r) {
        std::strcpy(r.text[0], "FAILED");
        std::strcpy(r.text[1], "  WidthPixels =  4096 \t");   // traced as the driver left it
        r.text[2] = nullptr;
        r.count = 3;
    }, command);
    traceCount(s);
    traceReplyLines(s);
    traceText(s, "another line");
    const Lines want = {
        "Send GetClockModes",
        "Number of Param Out = 3",   // written even though the status is "FAILED"
        "ParamOut0 = FAILED",
        "ParamOut1 =   WidthPixels =  4096 \t",
        "ParamOut2 = ",
        "another line",
    };
    EXPECT_EQ(capturedTraceLines(), want);

    capturedTraceLines().clear();
    // The index counts from 0 here, unlike in replyText: 1 means r.text[1].
    traceReplyLine(s, 1);
    EXPECT_EQ(capturedTraceLines(), (Lines{"ParamOut1 =   WidthPixels =  4096 \t"}));
}

TEST_F(ExchangeTest, NoTraceLinesWithoutDebug)
{
    s.settings.Debug = 0;
    const CommandText command = getCcdInfosCommand();
    traceSend(s, command);
    exchange(answerTexts({"SUCCES", "InfoCCD_NAME = x"}), command);
    traceCount(s);
    traceReplyLines(s);
    traceReplyLine(s, 0);
    traceText(s, "x");
    EXPECT_TRUE(capturedTraceLines().empty());
}

TEST_F(ExchangeTest, LongTextsAreReadWithoutRunningOff)
{
    static std::string ownLong(5000, 'L');
    exchange([](DriverBlock& r) {
        r.text[0] = ownLong.data();                          // a driver's own text may be longer
        std::memset(r.text[99], 'U', kBlockTextSize);          // and one with no terminator at all
        r.count = 100;
    });
    EXPECT_EQ(replyText(s, 1).size(), 5000u);
    EXPECT_EQ(replyText(s, 100), std::string(kBlockTextSize, 'U'));
    EXPECT_EQ(replyText(s, 0), "");
    EXPECT_EQ(replyText(s, 101), "");
}

// A driver's own texts that do not end where they should: the reading stops at memory that
// cannot be read and at the limit, and the reply line is followed by one that says so. The
// texts live in heap blocks of exactly their size, so the sanitizer sees any byte read past them.
TEST_F(ExchangeTest, DriverTextsAreReadOnlyWithinReadableMemoryAndTheLimit)
{
    auto block = [](const std::string& bytes) {
        auto p = std::make_unique<char[]>(bytes.size());
        std::memcpy(p.get(), bytes.data(), bytes.size());
        return p;
    };
    const std::string longBytes(kDriverTextLimit + 100, 'L');
    const std::unique_ptr<char[]> status = block("SUCCES");   // no terminator, then unreadable
    const std::unique_ptr<char[]> state = block("EXPOSURE_COMPLETED");
    const std::unique_ptr<char[]> longText = block(longBytes);   // readable past the limit
    const std::unique_ptr<char[]> closed = block("hidden");      // readable to no one
    declaredRegions() = {
        {status.get(), 6, true},
        {state.get(), 18, true},
        {longText.get(), longBytes.size(), true},
        {closed.get(), 6, false},
    };
    char* const badAddress = reinterpret_cast<char*>(static_cast<uintptr_t>(0x10));
    exchange(
        [&](DriverBlock& r) {
            r.text[0] = status.get();
            r.text[1] = state.get();
            r.text[2] = badAddress;
            r.text[3] = closed.get();
            r.text[4] = longText.get();
            std::memset(r.text[5], 'B', kBlockTextSize);   // the plug-in's own buffer, filled to its end
            r.count = 6;
        },
        ccdStatusCommand());

    struct Case {
        int32_t slot;
        std::string text;
        TextEnd end;
    };
    const Case cases[] = {
        {1, "SUCCES", TextEnd::ReadableEnd},
        {2, "EXPOSURE_COMPLETED", TextEnd::ReadableEnd},
        {3, "", TextEnd::Unreadable},
        {4, "", TextEnd::Unreadable},
        {5, longBytes.substr(0, kDriverTextLimit), TextEnd::Limit},
        {6, std::string(kBlockTextSize, 'B'), TextEnd::Limit},
    };
    for (const Case& c : cases) {
        const ReplyRead read = readReplyText(s, c.slot);
        EXPECT_EQ(read.text, c.text) << "slot " << c.slot;
        EXPECT_EQ(read.end, c.end) << "slot " << c.slot;
        EXPECT_EQ(replyText(s, c.slot), c.text) << "slot " << c.slot;
    }
    EXPECT_TRUE(ReplySucceeded(s)) << "a status cut at unreadable memory reads as the text that ends there";

    capturedTraceLines().clear();
    traceReplyLines(s);
    const Lines want = {
        "ParamOut0 = SUCCES",
        "ParamOut0 has no terminator before memory that cannot be read: read as its 6 characters",
        "ParamOut1 = EXPOSURE_COMPLETED",
        "ParamOut1 has no terminator before memory that cannot be read: read as its 18 characters",
        "ParamOut2 = ",
        "ParamOut2 points at memory that cannot be read (0x10): read as empty",
        "ParamOut3 = ",
        "ParamOut3 points at memory that cannot be read (" + hexText(reinterpret_cast<uintptr_t>(closed.get()))
            + "): read as empty",
        "ParamOut4 = " + longBytes.substr(0, kDriverTextLimit),
        "ParamOut4 has no terminator within 65536 characters: read as its first 65536",
        "ParamOut5 = " + std::string(kBlockTextSize, 'B'),
        "ParamOut5 has no terminator within 1024 characters: read as its first 1024",
    };
    EXPECT_EQ(capturedTraceLines(), want);
    declaredRegions().clear();
}

// A driver that faults inside its call after it wrote part of an answer and pointed slots at
// texts of its own: the reply then reads as exactly "FAILED" and nothing else, in the plug-in's
// own buffers, and the trace line names the command and the exception.
TEST_F(ExchangeTest, AFaultInTheDriversCallReadsAsFailed)
{
    static char driversOwn[] = "InfoCCD_NAME = half written";
    auto faultAfterPartOfAnAnswer = [](DriverBlock& r) {
        std::strcpy(r.text[0], "SUCCES");
        r.text[1] = driversOwn;
        std::strcpy(r.text[2], "InfoCCD_PixelsSizeX = 9000");
        r.count = 7;
        nativeDriverCalls().pendingFault = 0xC0000005;
    };
    const CommandText command = getCcdInfosCommand();
    fakeDriver().answer = faultAfterPartOfAnAnswer;
    EXPECT_EQ(exchangeCommand(s, command), ExchangeEnd::Faulted);
    EXPECT_TRUE(ReplyFailed(s));
    EXPECT_FALSE(ReplySucceeded(s)) << "a poll that faulted must fail";
    EXPECT_EQ(replyCount(s), 1);
    EXPECT_EQ(replyText(s, 1), "FAILED");
    for (int32_t i = 1; i <= kMaxBlockStrings; ++i) {
        EXPECT_EQ(s.ReplyBlock->text[i - 1], fakeDriver().replyPointersSeen[static_cast<size_t>(i - 1)])
            << "reply slot " << i << " is not the plug-in's own buffer";
        if (i > 1) {
            EXPECT_EQ(replyText(s, i), "") << "reply slot " << i << " kept what the driver wrote before it fell";
        }
    }
    EXPECT_EQ(capturedTraceLines(),
              (Lines{"CCD_Driver faulted in GetCCD_infos: exception 0xC0000005 (access violation), taken as FAILED"}));
    EXPECT_EQ(s.courseChanges, 0u);

    // ExecuteCommand, for the conversations to which a fault is just a refusal: an exchange made.
    capturedTraceLines().clear();
    fakeDriver().answer = faultAfterPartOfAnAnswer;
    EXPECT_TRUE(ExecuteCommand(s, initExposureCommand(1000, ExposureFrame{true, 1, 1, 8, 8, 1}, 0)));
    EXPECT_TRUE(ReplyFailed(s));
    EXPECT_FALSE(replyAccepted(s, initExposureCommand(1000, ExposureFrame{true, 1, 1, 8, 8, 1}, 0)))
        << "a start that faulted was counted as accepted";
    EXPECT_EQ(s.courseChanges, 0u);

    // The next exchange calls the driver again and reads its answer as usual.
    capturedTraceLines().clear();
    const size_t before = fakeDriver().received.size();
    fakeDriver().answer = answerTexts({"SUCCES", "InfoCCD_NAME = again"});
    EXPECT_EQ(exchangeCommand(s, command), ExchangeEnd::Answered);
    EXPECT_EQ(fakeDriver().received.size(), before + 1);
    EXPECT_EQ(replyCount(s), 2);
    EXPECT_EQ(replyText(s, 2), "InfoCCD_NAME = again");
    EXPECT_TRUE(capturedTraceLines().empty());

    // Debug off: the same reply, no line.
    s.settings.Debug = 0;
    fakeDriver().answer = faultAfterPartOfAnAnswer;
    EXPECT_EQ(exchangeCommand(s, command), ExchangeEnd::Faulted);
    EXPECT_TRUE(ReplyFailed(s));
    EXPECT_TRUE(capturedTraceLines().empty());
}

TEST(DriverFaultLine, NamesTheCommandTheCodeAndWhatTheCodeIs)
{
    struct Case {
        const char* command;
        uint32_t code;
        const char* line;
    };
    const Case cases[] = {
        {"InitExposure", 0xC0000005,
         "CCD_Driver faulted in InitExposure: exception 0xC0000005 (access violation), taken as FAILED"},
        {"CCDStatus", 0xE06D7363,
         "CCD_Driver faulted in CCDStatus: exception 0xE06D7363 (C++ exception of the driver's own run-time), taken as "
         "FAILED"},
        {"StartReadoutCCD", 0xC00000FD,
         "CCD_Driver faulted in StartReadoutCCD: exception 0xC00000FD (stack overflow), taken as FAILED"},
        {"GetCCD_infos", 0xC000008E,
         "CCD_Driver faulted in GetCCD_infos: exception 0xC000008E (x87 division by zero), taken as FAILED"},
        // A code of the driver's own: the number alone.
        {"OPEN_Driver", 0xE0C0FFEE, "CCD_Driver faulted in OPEN_Driver: exception 0xE0C0FFEE, taken as FAILED"},
        {"OPEN_Driver", 0, "CCD_Driver faulted in OPEN_Driver: exception 0x0, taken as FAILED"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(driverFaultLine(c.command, c.code), c.line) << c.command << " " << c.code;
}

#if defined(__x86_64__) || defined(__i386__)
// A fault in the middle of the driver's arithmetic: whatever it left in the unit is the fault's,
// not a choice worth a note. The plug-in's own settings are back all the same.
TEST_F(ExchangeTest, PluginFpEnvironmentAfterAFault)
{
    exchange([](DriverBlock& r) {
        r.count = 0;
        const uint32_t allUnmasked = 0;
        const uint16_t strict = 0x1332;
        asm volatile("fld1\n\tfldz\n\tfldcw %0\n\tldmxcsr %1" : : "m"(strict), "m"(allUnmasked));
        nativeDriverCalls().pendingFault = 0xC000008E;
    });
    const FpSettings now = currentFpSettings();
    const int values = x87ValuesInUse();
    resetFpEnvironment(kPluginFpSettings);
    EXPECT_EQ(now.x87ControlWord, kPluginFpSettings.x87ControlWord);
    EXPECT_EQ(now.mxcsr, kPluginFpSettings.mxcsr);
    EXPECT_EQ(values, 0) << "values the faulting driver left on the x87 stack";
    EXPECT_EQ(
        capturedTraceLines(),
        (Lines{"CCD_Driver faulted in GetCCD_infos: exception 0xC000008E (x87 division by zero), taken as FAILED"}));
}

// A driver built with other settings: it returns with every SSE exception unmasked, the x87
// control word of a strict host and values on the x87 stack. The plug-in's own settings and an
// empty stack are back before anything else runs, and the trace says what the driver left.
TEST_F(ExchangeTest, PluginFpEnvironmentAfterEveryDriverCall)
{
    exchange([](DriverBlock& r) {
        std::strcpy(r.text[0], "SUCCES");
        r.count = 1;
        const uint32_t allUnmasked = 0;
        const uint16_t strict = 0x1332;
        asm volatile("fld1\n\tfldz\n\tfld1\n\tfldcw %0\n\tldmxcsr %1" : : "m"(strict), "m"(allUnmasked));
    });
    const FpSettings now = currentFpSettings();
    const int values = x87ValuesInUse();
    resetFpEnvironment(kPluginFpSettings);
    EXPECT_EQ(now.x87ControlWord, kPluginFpSettings.x87ControlWord);
    EXPECT_EQ(now.mxcsr, kPluginFpSettings.mxcsr);
    EXPECT_EQ(values, 0) << "values the driver left on the x87 stack";
    EXPECT_EQ(capturedTraceLines(),
              (Lines{"CCD_Driver left x87 control word 0x1372, MXCSR 0x0 and 3 values on the x87 stack: the "
                     "plug-in's own settings are back"}));

    // Flags the driver's own arithmetic raised are no leftover: nothing to say.
    capturedTraceLines().clear();
    exchange([](DriverBlock& r) {
        r.count = 0;
        const uint32_t flagsRaised = kPluginFpSettings.mxcsr | 0x3F;
        asm volatile("ldmxcsr %0" : : "m"(flagsRaised));
    });
    EXPECT_EQ(currentFpSettings().mxcsr, kPluginFpSettings.mxcsr) << "the flags are cleared all the same";
    EXPECT_TRUE(capturedTraceLines().empty());
}
#endif

} // namespace
}   // namespace orvantelle
