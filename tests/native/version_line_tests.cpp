// The version line that opens a trace: the plug-in writes it once, before the first line after
// the log was emptied, and the replay sets it aside like a time stamp, whatever release wrote it
// and whether the log has one at all. Also the replay's --version.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "project_version.h"
#include "replay/recorded_session.h"
#include "replay/recorded_trace.h"
#include "replay/replay_options.h"
#include "replay/trace_compare.h"
#include "trace/trace_version.h"

namespace orvantelle {

namespace {

TraceLog parsed(const std::string& bytes)
{
    std::variant<TraceLog, TraceRefusal> result = parseTraceLog(bytes);
    EXPECT_TRUE(std::holds_alternative<TraceLog>(result)) << "refused: " << printable(bytes);
    return std::holds_alternative<TraceLog>(result) ? std::get<TraceLog>(result) : TraceLog{};
}

// The start of every connection's trace, as the goldens hold it.
const std::string kConversation = "10:00:00 CCD_Driver Loaded\r\n"
                                  "10:00:00 AskForExecuteCCDCommand loaded\r\n"
                                  "10:00:01 Send OPEN_Driver\r\n";

}   // namespace

TEST(TraceVersionLine, IsWrittenOnceAfterEachArming)
{
    EXPECT_EQ(traceVersionText(), std::string("PluginOrvantelle ") + ORVANTELLE_VERSION);
    (void)takeTraceVersionLine(0, 0, 0);   // whatever an earlier test left armed
    EXPECT_EQ(takeTraceVersionLine(9, 5, 3), "") << "nothing before the log is emptied";
    armTraceVersionLine();
    EXPECT_EQ(takeTraceVersionLine(9, 5, 3), std::string("09:05:03 PluginOrvantelle ") + ORVANTELLE_VERSION + "\r\n");
    EXPECT_EQ(takeTraceVersionLine(9, 5, 4), "") << "the second line written has no version line before it";
    armTraceVersionLine();
    armTraceVersionLine();
    EXPECT_NE(takeTraceVersionLine(9, 5, 5), "") << "armed again by the next load";
    EXPECT_EQ(takeTraceVersionLine(9, 5, 6), "") << "once, however often it was armed";
}

TEST(TraceVersionLine, TheReplayKnowsTheLineThePluginWrites)
{
    EXPECT_TRUE(isVersionLine(traceVersionText()));
    struct Case {
        const char* text;
        bool version;
    };
    const Case cases[] = {
        {"PluginOrvantelle 1.0.0", true}, {"PluginOrvantelle 12.34.567", true},
        {"PluginOrvantelle 2", true},     {"PluginOrvantelle ", false},
        {"PluginOrvantelle", false},      {"PluginOrvantelle 1.0.0 ", false},
        {"PluginOrvantelle .1", false},   {"PluginOrvantelle 1.", false},
        {"PluginOrvantelle x", false},    {"Send PluginOrvantelle 1.0.0", false},
        {"CCD_Driver Loaded", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isVersionLine(c.text), c.version) << c.text;
}

TEST(TraceVersionLine, IsSetAsideLikeATimeStamp)
{
    const TraceLog log = parsed("10:00:00 PluginOrvantelle 1.0.0\r\n" + kConversation);
    EXPECT_EQ(log.versionLine, "PluginOrvantelle 1.0.0");
    ASSERT_EQ(log.entries.size(), 3u);
    EXPECT_EQ(log.entries.front().text, "CCD_Driver Loaded");
    EXPECT_EQ(log.entries.front().line, 2) << "the entries keep the file's line numbers";
    EXPECT_EQ(log.lineCount, 4);

    SessionRefusal refusal;
    EXPECT_TRUE(analyseSession(log, &refusal).has_value()) << "the log still begins with the connection";

    const TraceLog again = parsed(formatTraceLog(log));
    EXPECT_EQ(again.versionLine, log.versionLine) << "written back, the line is there again";
    EXPECT_EQ(again.lineCount, log.lineCount);
    EXPECT_EQ(again.entries.front().line, 2);
}

TEST(TraceVersionLine, ReleasesReplayTheSame)
{
    // A golden recorded before the line existed, or by another release, against this one's.
    struct Case {
        const char* name;
        std::string recorded;
        std::string replayed;
    };
    const std::string v1 = "10:00:00 PluginOrvantelle 1.0.0\r\n";
    const Case cases[] = {
        {"the same release", v1 + kConversation, v1 + kConversation},
        {"another release", "11:00:00 PluginOrvantelle 0.9.3\r\n" + kConversation, v1 + kConversation},
        {"a log without the line", kConversation, v1 + kConversation},
        {"a replay without the line", v1 + kConversation, kConversation},
    };
    for (const Case& c : cases) {
        const std::optional<TraceDifference> d = firstDifference(parsed(c.recorded), parsed(c.replayed));
        EXPECT_FALSE(d.has_value()) << c.name << ": " << describeDifference(*d);
    }
    // Only the first line is set aside: one anywhere else is a line like any other.
    const std::optional<TraceDifference> d = firstDifference(parsed(kConversation + v1), parsed(v1 + kConversation));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->kind, DifferenceKind::ReplayEnded);
    EXPECT_EQ(d->line, 4);
}

TEST(TraceVersionLine, ALogOfTheLineAloneIsNoConnection)
{
    const TraceLog log = parsed("10:00:00 PluginOrvantelle 1.0.0\r\n");
    ASSERT_EQ(log.entries.size(), 1u) << "kept as an entry: the log is not empty";
    SessionRefusal refusal;
    EXPECT_FALSE(analyseSession(log, &refusal).has_value());
    EXPECT_EQ(refusal.text, "PluginOrvantelle 1.0.0");
}

TEST(ReplayOptions, VersionPrintsTheProjectsVersion)
{
    const ParsedReplayOptions parsedOptions = parseReplayOptions({"--version"});
    ASSERT_TRUE(parsedOptions.options.has_value()) << parsedOptions.error;
    EXPECT_TRUE(parsedOptions.options->version);
    EXPECT_EQ(replayVersionText(), std::string("orvantelle-replay ") + ORVANTELLE_VERSION + "\n");
    EXPECT_NE(replayUsage("orvantelle-replay").find("--version"), std::string::npos);
}
}   // namespace orvantelle
