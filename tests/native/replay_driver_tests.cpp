// The replay driver's rule without Windows: the next recorded send line answers, a mismatch is
// refused and reported once, the test pattern follows the accepted frame; the frame a start asks
// for; the pattern's fitness; the host's command line.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "replay/replay_driver_core.h"
#include "replay/replay_options.h"
#include "replay/replay_script.h"
#include "replay/test_pattern.h"

namespace orvantelle {

namespace {

// Builds one logged send with its reply; the reply's count always equals the number of texts, so
// these tests never replay a count that disagrees with them.
RecordedExchange exchange(std::string command, int32_t line, std::vector<std::string> texts)
{
    // Taken before texts is moved into the reply.
    const int32_t count = static_cast<int32_t>(texts.size());
    return RecordedExchange{std::move(command), line, RecordedReply{count, std::move(texts)}};
}

// Slot 0 is the command's name and the parameters follow, so X2 is slot 5 here but slot 4 once the
// name is dropped. The bounds are inclusive: columns 1 to 8 at binning 2 give 4 samples, rows 1 to
// 6 at binning 3 give 2.
const std::vector<std::string_view> kStart = {"InitExposure", "CCD# = 1",     "ClockMode = 1",  "Exposure  = 100",
                                              "X1 = 1",       "X2 = 8",       "Y1 = 1",         "Y2 = 6",
                                              "BinningX = 2", "BinningY = 3", "ShutterOpen = 1"};

}   // namespace

// A mismatch does not use up the recorded exchange: after the surplus poll and the abort are both
// refused, StartReadoutCCD still gets its answer. The one report is spent on the surplus poll, so
// neither the abort nor the poll past the end of the log brings another.
TEST(ReplayScript, AnswersInOrderAndReportsTheFirstMismatchOnce)
{
    ReplayScript script({exchange("CCDStatus", 10, {"SUCCES", "EXPOSURE_in_PROGRESS"}),
                         exchange("CCDStatus", 13, {"SUCCES", "EXPOSURE_COMPLETED"}),
                         exchange("StartReadoutCCD", 16, {"SUCCES"})});
    struct Step {
        const char* sent;
        bool recorded;
        std::vector<std::string> texts;
        const char* report;   // null: none
    };
    const Step steps[] = {
        {"CCDStatus", true, {"SUCCES", "EXPOSURE_in_PROGRESS"}, nullptr},
        {"CCDStatus", true, {"SUCCES", "EXPOSURE_COMPLETED"}, nullptr},
        // One poll too many: refused, reported, and the readout's start is still next.
        {"CCDStatus",
         false,
         {"FAILED"},
         "the plug-in sent \"CCDStatus\" where the log has \"Send StartReadoutCCD\" at line 16; answered FAILED"},
        {"AbortExposure", false, {"FAILED"}, nullptr},
        {"StartReadoutCCD", true, {"SUCCES"}, nullptr},
        {"CCDStatus", false, {"FAILED"}, nullptr},
    };
    // The steps share one script and each depends on the position the earlier ones left, so they
    // cannot be reordered or run alone.
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        const ReplayAnswer a = script.answer(s.sent);
        EXPECT_EQ(a.recorded, s.recorded) << "step " << i;
        EXPECT_EQ(a.reply.texts, s.texts) << "step " << i;
        EXPECT_EQ(a.report.has_value(), s.report != nullptr) << "step " << i;
        // Both are tested because the EXPECT above does not stop the test: a missing report must
        // not be dereferenced, nor a null text compared.
        if (a.report && s.report) {
            EXPECT_EQ(*a.report, s.report) << "step " << i;
        }
    }
    // Three of the six sends matched; refused ones are not counted.
    EXPECT_EQ(script.answered(), 3u);
}

// Two scripts are needed because each reports only once. The first has a last send line to name,
// the second has none and so words its report differently.
TEST(ReplayScript, SaysWhereTheLogEnded)
{
    ReplayScript script({exchange("CCDStatus", 7, {"SUCCES", "Idle"})});
    // Uses up the only exchange, so that the next send falls past the end.
    script.answer("CCDStatus");
    EXPECT_EQ(script.answer("StartReadoutCCD").report,
              "the plug-in sent \"StartReadoutCCD\" after the log's last send line (line 7); answered FAILED");
    ReplayScript none({});
    EXPECT_EQ(none.answer("GetDriverCCD_DLLinfos").report,
              "the plug-in sent \"GetDriverCCD_DLLinfos\" but the log holds no send line; answered FAILED");
}

// The five exchanges are consumed in order: a start accepted, a start refused, then readouts
// accepted, refused and accepted. A pattern needs an accepted readout and a buffer address other
// than 0, and takes its frame from the last accepted start.
TEST(ReplayDriverCore, WritesThePatternOfTheLastAcceptedStart)
{
    ReplayDriverCore driver({exchange("InitExposure", 1, {"SUCCES"}), exchange("InitExposure", 2, {"FAILED"}),
                             exchange("StartReadoutCCD", 3, {"SUCCES"}), exchange("StartReadoutCCD", 4, {"FAILED"}),
                             exchange("StartReadoutCCD", 5, {"SUCCES"})});
    std::vector<std::string_view> refusedStart = kStart;
    // Had this start replaced the accepted one, the frame below would be 200 wide (400 columns at
    // binning 2) instead of 4.
    refusedStart[5] = "X2 = 400";   // a refused start asks for nothing
    const std::vector<std::string_view> readout = {"StartReadoutCCD", "CCD# = 1", "ImageAddress = -123456"};
    const std::vector<std::string_view> noBuffer = {"StartReadoutCCD", "CCD# = 1", "ImageAddress = 0"};

    EXPECT_FALSE(driver.execute(kStart).pattern);
    EXPECT_FALSE(driver.execute(refusedStart).pattern);
    const DriverAnswer first = driver.execute(readout);
    // Stops the test here on failure, since the next lines dereference the pattern.
    ASSERT_TRUE(first.pattern);
    // The address is a signed number: a negative one still names a buffer.
    EXPECT_EQ(first.pattern->address, -123456);
    EXPECT_EQ(first.pattern->frame.width, 4);    // 8 columns at binning 2
    EXPECT_EQ(first.pattern->frame.height, 2);   // 6 rows at binning 3
    EXPECT_FALSE(driver.execute(readout).pattern) << "a refused readout writes nothing";
    EXPECT_FALSE(driver.execute(noBuffer).pattern) << "no buffer, nothing written";
    EXPECT_FALSE(driver.execute(readout).pattern) << "past the log: refused, nothing written";
    // Of the four readouts sent only the first counts; the accepted one without a buffer does not.
    EXPECT_EQ(driver.patternCount(), 1);
}

// Built from a reason instead of exchanges, the driver still answers, so a caller gets a reply it
// can handle. The reason goes out with the first answer only.
TEST(ReplayDriverCore, AnUnreadableLogRefusesEveryCommandAndSaysWhyOnce)
{
    ReplayDriverCore driver(std::string("cannot read the log Z:\\x.log"));
    const std::vector<std::string_view> command = {"GetDriverCCD_DLLinfos"};
    const DriverAnswer first = driver.execute(command);
    EXPECT_EQ(first.reply->texts, std::vector<std::string>{"FAILED"});
    EXPECT_EQ(first.report, "cannot read the log Z:\\x.log; every command is answered FAILED");
    EXPECT_FALSE(driver.execute(command).report);
    EXPECT_FALSE(driver.logUsable());
}

TEST(ReplayTestPattern, ReadsTheFrameAStartAsksFor)
{
    struct Case {
        const char* name;
        std::vector<std::string_view> parameters;
        std::optional<std::pair<int32_t, int32_t>> want;
    };
    // Copies the start's parameters without the command's name and replaces one, so each case
    // differs from the valid 4 x 2 frame in a single slot.
    auto with = [](std::string_view replaced, size_t slot) {
        std::vector<std::string_view> p(kStart.begin() + 1, kStart.end());
        p[slot] = replaced;
        return p;
    };
    // X2 = 9 spans 9 columns, and 9 / 2 leaves 4 whole bins. X2 = 0 lies below X1 = 1, so no
    // column is left. X2 = 2000000000 would ask for 1000000000 x 2 samples. Xtwo stands in X2's
    // place, yet the bound counts as missing: parameters are found by name, not by position.
    const Case cases[] = {
        {"binned, truncated toward zero", with("X2 = 8", 4), std::pair{4, 2}},
        {"a partial bin is no sample", with("X2 = 9", 4), std::pair{4, 2}},
        {"no binning at all", with("BinningX = 0", 7), std::nullopt},
        {"an empty span", with("X2 = 0", 4), std::nullopt},
        {"a missing bound", with("Xtwo = 8", 4), std::nullopt},
        {"a bound that is not a number", with("X2 = 8px", 4), std::nullopt},
        {"more samples than any buffer", with("X2 = 2000000000", 4), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<PatternFrame> frame = requestedFrame(c.parameters);
        // Once this holds, a frame implies an expected size, so c.want can be dereferenced below.
        ASSERT_EQ(frame.has_value(), c.want.has_value()) << c.name;
        if (frame) {
            EXPECT_EQ(frame->width, c.want->first) << c.name;
            EXPECT_EQ(frame->height, c.want->second) << c.name;
        }
    }
}

// A faulty copy leaves almost every cell wrong: the host's check cannot miss it.
TEST(ReplayTestPattern, AFaultyCopyShowsInAlmostEveryCell)
{
    // Larger than the 150 x 150 cells compared, to leave room for the faulty reads: the furthest,
    // with rows one sample too long, is 149 * 301 + 149 = 44998 of 60000 samples.
    const PatternFrame frame{300, 200};
    std::vector<uint16_t> samples(static_cast<size_t>(frame.width) * frame.height);
    writeTestPattern(samples.data(), frame);
    // Exchanges the two bytes: 0x1234 gives 0x123412 after the shifts, and the cast keeps 0x3412.
    // The written samples hold their bytes in the opposite order to testPatternValue, so a right
    // copy must exchange them.
    auto swapped = [](uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); };
    struct Copy {
        const char* name;
        std::function<uint16_t(int32_t, int32_t)> cell;   // what a faulty copy puts at (r, c)
    };
    const Copy copies[] = {
        {"right", [&](int32_t r, int32_t c) { return swapped(samples[r * frame.width + c]); }},
        {"bytes not exchanged", [&](int32_t r, int32_t c) { return samples[r * frame.width + c]; }},
        {"rows one sample too long", [&](int32_t r, int32_t c) { return swapped(samples[r * (frame.width + 1) + c]); }},
        {"one column off", [&](int32_t r, int32_t c) { return swapped(samples[r * frame.width + c + 1]); }},
        {"transposed", [&](int32_t r, int32_t c) { return swapped(samples[c * frame.width + r]); }},
    };
    for (const Copy& copy : copies) {
        int wrong = 0;
        const int32_t rows = 150, columns = 150;   // within the frame for every faulty index
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns; ++c)
                wrong += copy.cell(r, c) != testPatternValue(r, c);
        // The right copy must match in every cell, which shows that the mismatches of the others
        // come from their fault. Those must miss in more than 22275 of the 22500 cells. The name
        // is made a std::string because == on two char pointers would compare addresses.
        if (std::string(copy.name) == "right")
            EXPECT_EQ(wrong, 0) << copy.name;
        else
            EXPECT_GT(wrong, rows * columns * 99 / 100) << copy.name;
    }
}

TEST(ReplayOptions, ParsesTheCommandLine)
{
    struct Case {
        std::vector<std::string> args;
        std::optional<std::pair<std::string, std::string>> want;   // log, plug-in; none: refused
        bool help = false;
    };
    // Help is accepted without a log and leaves both paths empty. Refused are no log at all, two
    // logs, --plugin with no value after it, and an option that is not known, even when a log
    // follows it.
    const Case cases[] = {
        {{"SpyOrvantelle.log"}, std::pair<std::string, std::string>{"SpyOrvantelle.log", ""}},
        {{"--plugin", "old\\PluginOrvantelle.dll", "a.log"},
         std::pair<std::string, std::string>{"a.log", "old\\PluginOrvantelle.dll"}},
        {{"--help"}, std::pair<std::string, std::string>{"", ""}, true},
        {{}, std::nullopt},
        {{"a.log", "b.log"}, std::nullopt},
        {{"--plugin"}, std::nullopt},
        {{"--record", "a.log"}, std::nullopt},
    };
    for (const Case& c : cases) {
        const ParsedReplayOptions parsed = parseReplayOptions(c.args);
        // The empty command line has no first argument to name the case by.
        const std::string name = c.args.empty() ? "(none)" : c.args[0];
        ASSERT_EQ(parsed.options.has_value(), c.want.has_value()) << name << ": " << parsed.error;
        if (parsed.options) {
            EXPECT_EQ(parsed.options->logPath, c.want->first) << name;
            EXPECT_EQ(parsed.options->pluginPath, c.want->second) << name;
            EXPECT_EQ(parsed.options->help, c.help) << name;
        } else {
            // A refusal must come with a message; its wording is left free.
            EXPECT_FALSE(parsed.error.empty()) << name;
        }
    }
}
}   // namespace orvantelle
