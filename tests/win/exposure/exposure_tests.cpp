// PluginStartPose, PluginStopPose and the date and time getters through the real plug-in, with a
// host time source written in the host's register convention and the scriptable driver.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "asm_time_source.h"
#include "driver_script.h"
#include "interface/plugin_library.h"
#include "plugin_session.h"
#include "test_driver_api.h"

namespace orvantelle {

namespace {
using Lines = std::vector<std::string>;

// The seven words stand in the order the time source delivers them. The defaulted comparison
// checks each one, so a value that lands in the wrong field fails a test.
struct Instant {
    uint16_t year, month, day, hour, minute, second, millisecond;
    bool operator==(const Instant&) const = default;
};

// gtest prints an Instant through this operator when an expectation fails. Nothing is padded, so a
// final ".5" means 5 milliseconds, not half a second.
std::ostream& operator<<(std::ostream& out, const Instant& t)
{
    return out << t.year << '-' << t.month << '-' << t.day << ' ' << t.hour << ':' << t.minute << ':' << t.second << '.'
               << t.millisecond;
}

// Sets what the time source will report at the next start. An exposure already begun keeps its own
// words, so a test calls this before PluginStartPose.
void setClock(const Instant& t)
{
    const uint16_t words[7] = {t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond};
    std::copy(words, words + 7, gClockWords);
}

class ExposureTest : public testing::Test {
protected:
    void SetUp() override
    {
        TD_Reset();
        gClockCalls = 0;
        // This is 1.1 s before midnight on 28 February of a leap year, so even a short exposure
        // must carry into 29 February: 1.5 s ends at 00:00:00.400 on the 29th.
        setClock({2004, 2, 28, 23, 59, 58, 900});
        writeSettings();
        ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
        open();
        // The routine follows the host's register convention, which its C++ declaration cannot
        // express, hence the cast. The setting belongs to the loaded plug-in, so a test that
        // reloads it and needs this clock must set it again.
        plugin.PluginSetHourServer(reinterpret_cast<TimeSourceRoutine>(&asmTimeSource));
    }
    void TearDown() override { TD_Reset(); }

    // A successful open of a 1000 x 800 sensor; afterwards the driver's recording and the log are empty.
    void open()
    {
        TD_Reset();
        // Only the sensor size needs a scripted reply; the driver answers the other commands of
        // the open with its default "SUCCES". Because of the resets around this line, a test must
        // queue its own replies after open(), not before.
        queue("GetClockModes", {"SUCCES", "WidthPixels = 1000", "HeightPixels = 800"});
        ASSERT_EQ(plugin.PluginOpen(), 1);
        TD_Reset();
        clearTraceLog();
    }

    // Joins the date and time getters into one value. The fields start at zero, so a word that a
    // getter fails to write shows up as 0 in the comparison.
    Instant begin()
    {
        Instant t{};
        plugin.PluginGetCCDDateBegin(&t.year, &t.month, &t.day);
        plugin.PluginGetCCDTimeBegin(&t.hour, &t.minute, &t.second, &t.millisecond);
        return t;
    }

    Instant end()
    {
        Instant t{};
        plugin.PluginGetCCDDateEnd(&t.year, &t.month, &t.day);
        plugin.PluginGetCCDTimeEnd(&t.hour, &t.minute, &t.second, &t.millisecond);
        return t;
    }

    // The exposure text that the last "InitExposure" carried.
    std::string exposureText()
    {
        const Lines slots = received(TD_CommandCount() - 1);
        return slots.size() > 3 ? slots[3] : "<none>";
    }

    PluginLibrary plugin;
};
}

TEST_F(ExposureTest, StartSendsTheExposureAsSet)
{
    // The arguments are x1, y1, x2, y2, while the command lists X1, X2, Y1, Y2. Four different
    // numbers make any mix-up of the two orders visible.
    ASSERT_EQ(plugin.PluginSetWindow(10, 20, 200, 100), 1);
    ASSERT_EQ(plugin.PluginSetBinning(2), 1);
    ASSERT_EQ(plugin.PluginSetPose(0.0625), 1);
    plugin.PluginShutterSynchro();
    EXPECT_EQ(plugin.PluginStartPose(), 1);

    ASSERT_EQ(TD_CommandCount(), 1);
    EXPECT_EQ(received(0), Lines({"InitExposure", "CCD# = 1", "ClockMode = 1", "Exposure  = 62", "X1 = 10", "X2 = 200",
                                  "Y1 = 20", "Y2 = 100", "BinningX = 2", "BinningY = 2", "ShutterOpen = 1"}));
    EXPECT_EQ(traceLines(), Lines({"Send InitExposure", "Number of Param Out = 1", "ParamOut0 = SUCCES"}));
    EXPECT_EQ(gClockCalls, 1u);

    plugin.PluginShutterClosed();
    EXPECT_EQ(plugin.PluginStartPose(), 1);
    // The recording has not been reset since the first start, so this one is command 1. After
    // open() below, the count begins again at 0.
    EXPECT_EQ(received(1).back(), "ShutterOpen = 0");
    // A new open puts the shutter back to following the exposure.
    open();
    EXPECT_EQ(plugin.PluginStartPose(), 1);
    EXPECT_EQ(received(0).back(), "ShutterOpen = 1");
}

TEST_F(ExposureTest, MillisecondsAreRoundedHalfToEven)
{
    struct Case { double seconds; const char* want; };
    // 0.0625 and 0.1875 are exact in binary, so they give true ties. Rounding half up would turn
    // the first into 63, and cutting off would turn the second into 187; only half to even gives
    // both 62 and 188.
    const Case cases[] = {
        {0.0625, "Exposure  = 62"},              // 62.5: to the even
        {0.1875, "Exposure  = 188"},             // 187.5: to the even
        {2.5, "Exposure  = 2500"},
        {0.0005, "Exposure  = 1"},               // the double is a little above half a millisecond
        {50331.6445, "Exposure  = 50331645"},    // a little above ...644.5
        {50331.645, "Exposure  = 50331645"},     // the longest exposure
        {0.0004, "Exposure  = 0"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(plugin.PluginSetPose(c.seconds), 1) << c.seconds;
        ASSERT_EQ(plugin.PluginStartPose(), 1) << c.seconds;
        EXPECT_EQ(exposureText(), c.want) << c.seconds;
    }
}

TEST_F(ExposureTest, BeginComesFromTheTimeSourceAndEndAddsTheDuration)
{
    struct Case { const char* what; Instant begin; double seconds; Instant end; };
    // In the second case the sum is 23:59:59.9996, which must round into the next day and not show
    // 1000 ms. In the last, 50331.645 s is 13 h (46800 s), 58 min (3480 s) and 51.645 s.
    const Case cases[] = {
        {"over midnight into a leap day", {2004, 2, 28, 23, 59, 59, 900}, 0.2, {2004, 2, 29, 0, 0, 0, 100}},
        {"less than half a millisecond before midnight", {2004, 2, 28, 23, 59, 59, 999}, 0.0006, {2004, 2, 29, 0, 0, 0, 0}},
        {"over a year end", {1999, 12, 31, 23, 0, 0, 0}, 7200, {2000, 1, 1, 1, 0, 0, 0}},
        {"the longest exposure", {2023, 3, 1, 0, 0, 0, 0}, 50331.645, {2023, 3, 1, 13, 58, 51, 645}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setClock(c.begin);
        ASSERT_EQ(plugin.PluginSetPose(c.seconds), 1);
        ASSERT_EQ(plugin.PluginStartPose(), 1);
        EXPECT_EQ(begin(), c.begin) << "every word in its own field";
        EXPECT_EQ(end(), c.end);
    }
}

TEST_F(ExposureTest, AnExposureTimeNeverSetEndsWhereItBegins)
{
    EXPECT_EQ(plugin.PluginStartPose(), 1);
    EXPECT_EQ(exposureText(), "Exposure  = 0");
    EXPECT_EQ(end(), begin());
    EXPECT_EQ(received(0)[4], "X1 = 0") << "the window as it stands, not tested";
}

TEST_F(ExposureTest, RefusedStartStillTakesTheTimestamps)
{
    // The refusal shows only in the log: the start still returns 1, and "extra" is counted there
    // but gets no line of its own.
    queue("InitExposure", {"FAILED", "extra"});
    ASSERT_EQ(plugin.PluginSetPose(1.5), 1);
    EXPECT_EQ(plugin.PluginStartPose(), 1);
    EXPECT_EQ(gClockCalls, 1u);
    EXPECT_EQ(begin(), Instant({2004, 2, 28, 23, 59, 58, 900}));
    EXPECT_EQ(end(), Instant({2004, 2, 29, 0, 0, 0, 400}));
    EXPECT_EQ(traceLines(), Lines({"Send InitExposure", "Number of Param Out = 2", "InitExposure Failed"}));
}

TEST_F(ExposureTest, WithoutATimeSourceTheBeginIsThePcClock)
{
    plugin.PluginSetHourServer(nullptr);
    // The plug-in reads the clock somewhere between these two readings, so its begin must lie
    // between them. Equality is allowed because all three are whole milliseconds and may fall in
    // the same one.
    SYSTEMTIME before, after;
    GetLocalTime(&before);
    EXPECT_EQ(plugin.PluginStartPose(), 1);
    GetLocalTime(&after);
    EXPECT_EQ(gClockCalls, 0u);
    const Instant b = begin();
    // Turns a time into one count of 100 ns units, so that comparisons hold across a change of
    // minute, day or year. A time that cannot be converted leaves the zeroed FILETIME, and the 0
    // is caught below.
    auto ticks = [](const SYSTEMTIME& t) {
        FILETIME f{};
        SystemTimeToFileTime(&t, &f);
        return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    SYSTEMTIME got{};
    // The day of the week stays 0, which does no harm because SystemTimeToFileTime ignores it.
    got.wYear = b.year, got.wMonth = b.month, got.wDay = b.day;
    got.wHour = b.hour, got.wMinute = b.minute, got.wSecond = b.second, got.wMilliseconds = b.millisecond;
    ASSERT_NE(ticks(got), 0u) << b << " is no valid time";
    EXPECT_GE(ticks(got), ticks(before)) << b;
    EXPECT_LE(ticks(got), ticks(after)) << b;
    EXPECT_EQ(end(), b) << "no exposure time set";
}

TEST_F(ExposureTest, BeginWordsOutOfRangeLeaveTheEndAsItWas)
{
    ASSERT_EQ(plugin.PluginSetPose(1.0), 1);
    ASSERT_EQ(plugin.PluginStartPose(), 1);
    const Instant earlier = end();
    // Each entry has one field out of range: month 13, 29 February in a common year, year 0, year
    // 10000, hour 24, millisecond 1000. No valid end can be computed from such a begin.
    const Instant nonsense[] = {{2004, 13, 1, 0, 0, 0, 0}, {2003, 2, 29, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0},
                                {10000, 1, 1, 0, 0, 0, 0}, {2004, 1, 1, 24, 0, 0, 0}, {2004, 1, 1, 0, 0, 0, 1000}};
    for (const Instant& words : nonsense) {
        setClock(words);
        EXPECT_EQ(plugin.PluginStartPose(), 1) << words;
        EXPECT_EQ(begin(), words) << "kept exactly as the time source wrote them";
        EXPECT_EQ(end(), earlier) << words;
    }
    // The begin still holds the last invalid words, so the 1500 ms reported here have nothing to
    // be added to and the end stays at the one valid result.
    queue("AbortExposure", {"SUCCES", "TimeDone = 1500"});
    EXPECT_EQ(plugin.PluginStopPose(), 1);
    EXPECT_EQ(end(), earlier);
}

TEST_F(ExposureTest, NothingIsSentBeforeASuccessfulOpen)
{
    // SetUp has already opened the camera, so only a fresh load brings back the state before any
    // open.
    plugin.unload();
    ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
    // With the time source in place, a call count of 0 proves that the refused start returned
    // before asking for the time, and not that there was nothing to ask.
    plugin.PluginSetHourServer(reinterpret_cast<TimeSourceRoutine>(&asmTimeSource));
    TD_Reset();
    EXPECT_EQ(plugin.PluginStartPose(), 0);
    EXPECT_EQ(plugin.PluginStopPose(), 0);
    EXPECT_EQ(TD_CommandCount(), 0);
    EXPECT_EQ(gClockCalls, 0u);
    EXPECT_EQ(begin(), Instant({0, 0, 0, 0, 0, 0, 0}));
    // 30 December 1899 is day zero of OLE Automation dates. The begin is kept as plain words and
    // so reads as zeros instead.
    EXPECT_EQ(end(), Instant({1899, 12, 30, 0, 0, 0, 0}));

    // After an open that failed, with none that succeeded before it: still nothing.
    queue("OPEN_Driver", {"FAILED"});
    ASSERT_EQ(plugin.PluginOpen(), 0);
    TD_Reset();
    EXPECT_EQ(plugin.PluginStartPose(), 0);
    EXPECT_EQ(plugin.PluginStopPose(), 0);
    EXPECT_EQ(TD_CommandCount(), 0);
    open();
    EXPECT_EQ(plugin.PluginStartPose(), 1);
}

TEST_F(ExposureTest, AFailedReOpenLeavesTheExposureRunning)
{
    ASSERT_EQ(plugin.PluginStartPose(), 1);
    // The user typed a wrong address and opened again: the driver refuses, its session stays.
    queue("OPEN_Driver", {"FAILED", "ParamSetup1 = 300 is outside 0 to 255"});
    ASSERT_EQ(plugin.PluginOpen(), 0);
    // Drops the commands of the failed open, so that the stop is command 0 and the start command
    // 1. The abort reply has to be queued after this.
    TD_Reset();
    queue("AbortExposure", {"SUCCES", "TimeDone = 1500"});
    EXPECT_EQ(plugin.PluginStopPose(), 1);
    EXPECT_EQ(plugin.PluginStartPose(), 1);
    ASSERT_EQ(TD_CommandCount(), 2);
    EXPECT_EQ(received(0)[0], "AbortExposure");
    EXPECT_EQ(received(1)[0], "InitExposure");
}

TEST_F(ExposureTest, TheGettersSkipANullWordAndWriteTheOthers)
{
    setClock({2004, 2, 28, 23, 59, 58, 900});
    ASSERT_EQ(plugin.PluginSetPose(2.5), 1);
    ASSERT_EQ(plugin.PluginStartPose(), 1);
    const uint16_t begin[7] = {2004, 2, 28, 23, 59, 58, 900};
    const uint16_t end[7] = {2004, 2, 29, 0, 0, 1, 400};
    // Lambdas without captures convert to plain function pointers, which lets getters with three
    // and four arguments share one loop over an array of pointers.
    struct Getter {
        const char* name;
        int words;
        const uint16_t* want;
        void (*call)(PluginLibrary&, uint16_t**);
    };
    const Getter getters[] = {
        {"PluginGetCCDDateBegin", 3, begin,
         [](PluginLibrary& p, uint16_t** w) { p.PluginGetCCDDateBegin(w[0], w[1], w[2]); }},
        {"PluginGetCCDTimeBegin", 4, begin + 3,
         [](PluginLibrary& p, uint16_t** w) { p.PluginGetCCDTimeBegin(w[0], w[1], w[2], w[3]); }},
        {"PluginGetCCDDateEnd", 3, end,
         [](PluginLibrary& p, uint16_t** w) { p.PluginGetCCDDateEnd(w[0], w[1], w[2]); }},
        {"PluginGetCCDTimeEnd", 4, end + 3,
         [](PluginLibrary& p, uint16_t** w) { p.PluginGetCCDTimeEnd(w[0], w[1], w[2], w[3]); }},
    };
    for (const Getter& g : getters) {
        // Every choice of null words, none and all included.
        for (uint32_t nulls = 0; nulls < (1u << g.words); ++nulls) {
            // 0xEEEE is none of the expected values, so a word the getter did not write cannot
            // pass for a written one.
            uint16_t words[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
            uint16_t* pointers[4] = {};
            // Bit i of the counter makes word i null. With three words, 5 (binary 101) passes null
            // for words 0 and 2, and only word 1 may change.
            for (int i = 0; i < g.words; ++i)
                pointers[i] = (nulls >> i & 1) ? nullptr : &words[i];
            g.call(plugin, pointers);
            for (int i = 0; i < g.words; ++i) {
                EXPECT_EQ(words[i], (nulls >> i & 1) ? 0xEEEE : g.want[i])
                    << g.name << ", word " << i << ", null words " << nulls;
            }
        }
    }
}

TEST_F(ExposureTest, StopTakesTheDurationTheDriverReports)
{
    ASSERT_EQ(plugin.PluginSetPose(10.0), 1);
    setClock({2004, 2, 28, 23, 59, 59, 0});
    ASSERT_EQ(plugin.PluginStartPose(), 1);
    ASSERT_EQ(end(), Instant({2004, 2, 29, 0, 0, 9, 0}));

    struct Case { const char* what; std::vector<const char*> reply; uint8_t result; Instant end; Lines lines; };
    // The cases share one exposure and depend on their order: "no TimeDone" expects the end left
    // by the case before it, and so does "refused". Each accepted duration counts from the begin,
    // not from the previous end, so 1 ms gives 23:59:59.001 and -250 ms gives 23:59:58.750.
    const Case cases[] = {
        {"one TimeDone", {"SUCCES", "TimeDone = 1500"}, 1, {2004, 2, 29, 0, 0, 0, 500},
            {"Send AbortExposure", "Number of Param Out = 2", "TimeDone = 1.5 s."}},
        {"no TimeDone: the last values stay", {"SUCCES", "something else"}, 1, {2004, 2, 29, 0, 0, 0, 500},
            {"Send AbortExposure", "Number of Param Out = 2"}},
        {"two: the later stays", {"SUCCES", "TimeDone=5000", "  TimeDone\t= 1 \r"}, 1, {2004, 2, 28, 23, 59, 59, 1},
            {"Send AbortExposure", "Number of Param Out = 3", "TimeDone = 5 s.", "TimeDone = 0.001 s."}},
        {"negative", {"SUCCES", "TimeDone = -250"}, 1, {2004, 2, 28, 23, 59, 58, 750},
            {"Send AbortExposure", "Number of Param Out = 2", "TimeDone = -0.25 s."}},
        {"in the status, inside a longer word", {"xTimeDoney = 2000"}, 1, {2004, 2, 29, 0, 0, 1, 0},
            {"Send AbortExposure", "Number of Param Out = 1", "TimeDone = 2 s."}},
        {"not an integer: skipped", {"SUCCES", "TimeDone = 1.5", "TimeDone = 3000"}, 1, {2004, 2, 29, 0, 0, 2, 0},
            {"Send AbortExposure", "Number of Param Out = 3", "TimeDone value refused: 1.5", "TimeDone = 3 s."}},
        {"refused: no TimeDone looked at", {"FAILED", "TimeDone = 9000"}, 0, {2004, 2, 29, 0, 0, 2, 0},
            {"Send AbortExposure", "Number of Param Out = 2", "AbortEposure Failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Makes each case's abort command 0 again. It does not touch gClockCalls, which still
        // counts the single start above the loop when it is checked at the end.
        TD_Reset();
        clearTraceLog();
        TD_QueueTexts("AbortExposure", static_cast<int32_t>(c.reply.size()), c.reply.data());
        EXPECT_EQ(plugin.PluginStopPose(), c.result);
        EXPECT_EQ(received(0), Lines({"AbortExposure", "CCD# = 1"}));
        EXPECT_EQ(end(), c.end);
        EXPECT_EQ(traceLines(), c.lines) << "no reply lines for this command";
        EXPECT_EQ(begin(), Instant({2004, 2, 28, 23, 59, 59, 0})) << "the begin is never touched";
    }
    EXPECT_EQ(gClockCalls, 1u) << "only the start asks the time source";
}

TEST_F(ExposureTest, StopBeforeAnyStartKeepsTheEndAtLoad)
{
    queue("AbortExposure", {"SUCCES", "TimeDone = 1500"});
    // The stop succeeds and its duration is logged, but the begin words are still all zero and
    // form no date, so no new end is computed.
    EXPECT_EQ(plugin.PluginStopPose(), 1);
    EXPECT_EQ(begin(), Instant({0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(end(), Instant({1899, 12, 30, 0, 0, 0, 0}));
    EXPECT_EQ(traceLines(), Lines({"Send AbortExposure", "Number of Param Out = 2", "TimeDone = 1.5 s."}));
}

TEST_F(ExposureTest, DebugOffWritesNoLine)
{
    TestSettings quiet;
    quiet.debug = "False";
    writeSettings(quiet);
    // The plug-in stays loaded; opening again is enough for it to take up the changed debug
    // setting.
    open();
    queue("InitExposure", {"FAILED"});
    // The replies cover a failed start, an accepted duration and a refused one, each of which
    // would write its own line with debug on. The unreadable "x" leaves the 1500 ms in force.
    queue("AbortExposure", {"SUCCES", "TimeDone = 1500", "TimeDone = x"});
    ASSERT_EQ(plugin.PluginSetPose(3.0), 1);
    EXPECT_EQ(plugin.PluginStartPose(), 1);
    EXPECT_EQ(plugin.PluginStopPose(), 1);
    EXPECT_EQ(end(), Instant({2004, 2, 29, 0, 0, 0, 400})) << "1.5 s after the begin";
    EXPECT_EQ(traceLines(), Lines());
}

namespace {
// The user's decimal separator changed for the scope, as the regional settings panel would.
class UserDecimalSeparator {
public:
    explicit UserDecimalSeparator(const char* separator)
    {
        // The old separator must be read before it is replaced, or there would be nothing to
        // restore.
        GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, previous_, sizeof previous_);
        changed_ = SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator) != 0;
    }
    // Runs even when an ASSERT leaves the test early. The setting belongs to the Windows user and
    // not to this process, so it would otherwise outlive the test. If the change failed, there is
    // nothing to put back.
    ~UserDecimalSeparator()
    {
        if (changed_)
            SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, previous_);
    }
    bool changed() const { return changed_; }
    const char* previous() const { return previous_; }

private:
    char previous_[8] = {};
    bool changed_ = false;
};
}

TEST_F(ExposureTest, TheDurationLineWritesTheSeparatorReadAtLoad)
{
    plugin.unload();
    {
        UserDecimalSeparator comma(",");
        ASSERT_TRUE(comma.changed());
        ASSERT_STRNE(comma.previous(), ",") << "the test needs a different separator to begin with";
        ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
    }
    // Changed back before the line is written: only the value at load counts.
    open();
    queue("AbortExposure", {"SUCCES", "TimeDone = 1500", "TimeDone = 5000", "TimeDone = -1"});
    EXPECT_EQ(plugin.PluginStopPose(), 1);
    EXPECT_EQ(traceLines(), Lines({"Send AbortExposure", "Number of Param Out = 4", "TimeDone = 1,5 s.", "TimeDone = 5 s.",
                                   "TimeDone = -0,001 s."}));
}
}   // namespace orvantelle
