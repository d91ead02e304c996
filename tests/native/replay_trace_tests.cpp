// Reading a trace log back and comparing two: entries and their lines, continuations, converted
// line ends, a cut-short end, refusals; the first difference and how it is told.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "replay/recorded_trace.h"
#include "replay/trace_compare.h"

namespace orvantelle {

namespace {

// The fields of a TraceEntry that the tables state, with an equality of their own so that whole
// vectors can be compared.
struct Entry {
    std::string text;
    int32_t line;
    // False by default, so a row names it only for an entry whose line end is missing.
    bool cutShort = false;
    bool operator==(const Entry&) const = default;
};

std::vector<Entry> entriesOf(const TraceLog& log)
{
    std::vector<Entry> out;
    for (const TraceEntry& e : log.entries)
        out.push_back({e.text, e.line, e.cutShort});
    return out;
}

// For logs that are meant to parse. A refusal is reported with the bytes in printable form,
// because the raw CR and LF would break up the message.
TraceLog parsed(const std::string& bytes)
{
    std::variant<TraceLog, TraceRefusal> result = parseTraceLog(bytes);
    // EXPECT, since the ASSERT macros return without a value and so cannot stand in a function
    // that returns one.
    EXPECT_TRUE(std::holds_alternative<TraceLog>(result)) << "refused: " << printable(bytes);
    // After a refusal the caller gets an empty log and goes on to its own comparisons, where
    // std::get would have thrown and ended the test.
    return std::holds_alternative<TraceLog>(result) ? std::get<TraceLog>(result) : TraceLog{};
}

}   // namespace

TEST(ReplayTraceLog, ReadsEntriesWithTheirLines)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Entry> want;
        // Lines of the file, not entries: a continuation counts, and so does a last line without
        // its end.
        int32_t lineCount;
        const char* lineEnd;
    };
    const Case cases[] = {
        {"two lines",
         "09:05:03 Send CCDStatus\r\n09:05:03 ParamOut0 = SUCCES\r\n",
         {{"Send CCDStatus", 1}, {"ParamOut0 = SUCCES", 2}},
         2,
         "\r\n"},
        {"an empty text is an entry", "00:00:00 \r\n23:59:59 x\r\n", {{"", 1}, {"x", 2}}, 2, "\r\n"},
        // A reply string holding CR LF: only its first line is stamped.
        {"a text with a line break",
         "12:00:00 ParamOut1 = a\r\nb\r\n12:00:01 Send X\r\n",
         {{"ParamOut1 = a\r\nb", 1}, {"Send X", 3}},
         3,
         "\r\n"},
        {"a text ending in a line break", "12:00:00 a\r\n\r\n12:00:00 b\r\n", {{"a\r\n", 1}, {"b", 3}}, 3, "\r\n"},
        {"a bare LF inside a CR LF log stays in its text", "12:00:00 a\nb\r\n", {{"a\nb", 1}}, 1, "\r\n"},
        {"a log converted to LF line ends",
         "12:00:00 Send CCDStatus\n12:00:00 ParamOut0 = SUCCES\n",
         {{"Send CCDStatus", 1}, {"ParamOut0 = SUCCES", 2}},
         2,
         "\n"},
        {"a last line without its line end is cut short",
         "12:00:00 a\r\n12:00:00 ParamOut1 = Id",
         {{"a", 1}, {"ParamOut1 = Id", 2, true}},
         2,
         "\r\n"},
        {"a continuation cut short marks its entry", "12:00:00 a\r\nb", {{"a\r\nb", 1, true}}, 2, "\r\n"},
        {"a stamp cut in two continues the entry before", "12:00:00 a\r\n12:0", {{"a\r\n12:0", 1, true}}, 2, "\r\n"},
    };
    for (const Case& c : cases) {
        const TraceLog log = parsed(c.bytes);
        EXPECT_EQ(entriesOf(log), c.want) << c.name;
        EXPECT_EQ(log.lineCount, c.lineCount) << c.name;
        EXPECT_EQ(log.lineEnd, c.lineEnd) << c.name;
    }
}

TEST(ReplayTraceLog, RefusesWhatIsNoTrace)
{
    struct Case {
        const char* name;
        std::string bytes;
        TraceRefusalKind want;
    };
    // Only the first line decides in these rows: it must begin with two-digit hours, minutes and
    // seconds and a blank. The UTF-16 row gives the string's length, 6, because its zero bytes
    // would otherwise end it after the first digit.
    const Case cases[] = {
        {"empty", "", TraceRefusalKind::Empty},
        {"a settings file", "[Orvantelle]\r\nIP1=192\r\n", TraceRefusalKind::NoTimeStamp},
        {"one digit of hour", "9:05:03 Send X\r\n", TraceRefusalKind::NoTimeStamp},
        {"a letter in the stamp", "09:O5:03 Send X\r\n", TraceRefusalKind::NoTimeStamp},
        {"no blank after the stamp", "09:05:03\r\n", TraceRefusalKind::NoTimeStamp},
        {"a blank line first", "\r\n09:05:03 Send X\r\n", TraceRefusalKind::NoTimeStamp},
        // Saved again by an editor as UTF-16: the stamp's digits are no longer bytes of their own.
        {"UTF-16",
         std::string("\xFF\xFE"
                     "0\0"
                     "9\0",
                     6),
         TraceRefusalKind::NoTimeStamp},
    };
    for (const Case& c : cases) {
        std::variant<TraceLog, TraceRefusal> result = parseTraceLog(c.bytes);
        // ASSERT, because std::get on the next line would throw if the bytes had been accepted.
        ASSERT_TRUE(std::holds_alternative<TraceRefusal>(result)) << c.name;
        EXPECT_EQ(std::get<TraceRefusal>(result).kind, c.want) << c.name;
    }
}

TEST(ReplayTraceLog, WrittenBackItReadsTheSame)
{
    // Chosen for what could get lost in writing back: a continuation, LF line ends, a missing last
    // line end, an empty text followed by blank lines, and a bare LF inside a CR LF log.
    const std::string logs[] = {
        "12:00:00 a\r\n12:00:01 b\r\nc\r\n",
        "12:00:00 a\n12:00:01 b",
        "12:00:00 \r\n\r\n\r\n",
        "12:00:00 ParamOut1 = x\ny\r\n12:00:01 z",
    };
    for (const std::string& bytes : logs) {
        const TraceLog log = parsed(bytes);
        const TraceLog again = parsed(formatTraceLog(log));
        // The entries are compared, not the bytes, so this does not check the stamps that were
        // written. The cut-short mark is part of the comparison: a line end added to an unfinished
        // last line would fail here.
        EXPECT_EQ(entriesOf(again), entriesOf(log)) << printable(bytes);
        EXPECT_EQ(again.lineCount, log.lineCount) << printable(bytes);
    }
}

TEST(ReplayTraceLog, PrintsControlCharactersAsEscapes)
{
    // A backslash is doubled so that it cannot be mistaken for the start of an escape. Code 127 is
    // escaped like the codes below 32, while the byte E9 passes through unchanged.
    EXPECT_EQ(printable("a\r\nb\tc\\d\x01\x7F"
                        "\xE9"),
              "a\\r\\nb\\tc\\\\d\\x01\\x7F\xE9");
}

TEST(ReplayCompare, FindsTheFirstDifference)
{
    struct Case {
        const char* name;
        std::string recorded, replayed;
        std::optional<DifferenceKind> kind;   // none: identical
        // Not compared when the logs are identical, so those rows leave it out.
        int32_t line = 0;
    };
    // The line is counted in the recorded log. When the replay ends early it is that of the first
    // entry left without a partner, 2 in the row here; when the replay goes on there is no such
    // entry, and it is the log's last line, 1. Durations are compared by value, so 1,5 and 1.5
    // agree but 1.5 and 1.6 do not.
    const Case cases[] = {
        {"identical, stamps aside", "09:00:00 a\r\n09:00:00 b\r\n", "23:59:59 a\r\n00:00:00 b\r\n", std::nullopt},
        {"a changed entry", "09:00:00 a\r\n09:00:00 b\r\n", "09:00:00 a\r\n09:00:00 c\r\n", DifferenceKind::Changed, 2},
        {"lines counted through continuations", "09:00:00 a\r\nx\r\n09:00:00 b\r\n",
         "09:00:00 a\r\nx\r\n09:00:00 c\r\n", DifferenceKind::Changed, 3},
        {"the replay ends early", "09:00:00 a\r\n09:00:00 b\r\n", "09:00:00 a\r\n", DifferenceKind::ReplayEnded, 2},
        {"the replay goes on", "09:00:00 a\r\n", "09:00:00 a\r\n09:00:00 b\r\n", DifferenceKind::ReplayWentOn, 1},
        {"a cut-short entry differs even when it agrees", "09:00:00 a\r\n09:00:00 b", "09:00:00 a\r\n09:00:00 b\r\n",
         DifferenceKind::Changed, 2},
        {"a duration with another decimal separator", "09:00:00 TimeDone = 1,5 s.\r\n",
         "09:00:00 TimeDone = 1.5 s.\r\n", std::nullopt},
        {"another duration", "09:00:00 TimeDone = 1,5 s.\r\n", "09:00:00 TimeDone = 1.6 s.\r\n",
         DifferenceKind::Changed, 1},
        {"a converted log against the plug-in's", "09:00:00 a\n09:00:00 b\n", "09:00:00 a\r\n09:00:00 b\r\n",
         std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<TraceDifference> d = firstDifference(parsed(c.recorded), parsed(c.replayed));
        // ASSERT, so that below a difference is known to come with an expected kind, and *c.kind
        // is never read from an empty optional.
        ASSERT_EQ(d.has_value(), c.kind.has_value()) << c.name;
        if (d) {
            EXPECT_EQ(d->kind, *c.kind) << c.name;
            EXPECT_EQ(d->line, c.line) << c.name;
        }
    }
}

TEST(ReplayCompare, TellsTheLineAndBothTexts)
{
    struct Case {
        const char* name;
        std::string recorded, replayed;
        std::string want;
    };
    // The wanted texts are complete, down to the last line end. A text with a line break is shown
    // escaped, as b\r\nc, which keeps each side on one line. The closing remark about the driver
    // call belongs to a log whose last entry is a send line.
    const Case cases[] = {
        {"changed", "09:00:00 Send CCDStatus\r\n09:00:00 ParamOut0 = SUCCES\r\n",
         "09:00:00 Send CCDStatus\r\n09:00:00 Send StartReadoutCCD\r\n",
         "first difference at line 2 of the log:\n  recorded: ParamOut0 = SUCCES\n  replayed: Send StartReadoutCCD\n"},
        {"cut short", "09:00:00 a\r\n09:00:00 ParamOut1 = Id", "09:00:00 a\r\n09:00:00 ParamOut1 = \r\n",
         "first difference at line 2 of the log (cut short: the log ends inside this line):\n"
         "  recorded: ParamOut1 = Id\n  replayed: ParamOut1 = \n"},
        {"ended", "09:00:00 a\r\n09:00:00 b\r\nc\r\n", "09:00:00 a\r\n",
         "first difference at line 2 of the log: the replayed trace has ended\n  recorded: b\\r\\nc\n"},
        {"went on after a send line", "09:00:00 Send StartReadoutCCD\r\n",
         "09:00:00 Send StartReadoutCCD\r\n09:00:00 Number of Param Out = 1\r\n",
         "first difference after the log's last line (1): the replayed trace goes on\n"
         "  replayed: Number of Param Out = 1\n"
         "  the log ends right after \"Send StartReadoutCCD\": the recorded session stopped inside that driver call\n"},
    };
    for (const Case& c : cases) {
        const std::optional<TraceDifference> d = firstDifference(parsed(c.recorded), parsed(c.replayed));
        // Each row must differ somewhere, since there is nothing to describe for two equal logs.
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(describeDifference(*d), c.want) << c.name;
    }
}
}   // namespace orvantelle
