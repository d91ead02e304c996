// The version line that opens a trace: the plug-in writes it once, before the first line after
// the log was emptied, with the date, the Windows and the host; the replay sets it aside like a
// time stamp, whatever release wrote it and whether the log has one at all. Also the replay's
// --version.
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

namespace {
// A host as the Windows side would report it, counting how often it was asked.
int gFactsAsked = 0;
HostFacts fakeHost()
{
    ++gFactsAsked;
    return {{6, 1, 7601, "Service Pack 1", ""}, "C:\\Imaging\\imaging.exe"};
}
}

TEST(TraceVersionLine, IsWrittenOnceAfterEachArming)
{
    EXPECT_EQ(traceVersionText(), std::string("PluginOrvantelle ") + ORVANTELLE_VERSION);
    const LocalMoment at{{2027, 3, 14}, 9, 5, 3};
    (void)takeTraceVersionLine(at, fakeHost);   // whatever an earlier test left armed
    gFactsAsked = 0;
    EXPECT_EQ(takeTraceVersionLine(at, fakeHost), "") << "nothing before the log is emptied";
    EXPECT_EQ(gFactsAsked, 0) << "the host's facts are asked for only when the line is written";
    armTraceVersionLine();
    EXPECT_EQ(takeTraceVersionLine(at, fakeHost),
              std::string("09:05:03 PluginOrvantelle ") + ORVANTELLE_VERSION
                  + ", 2027-03-14, Windows 6.1.7601 Service Pack 1, host C:\\Imaging\\imaging.exe\r\n");
    EXPECT_EQ(gFactsAsked, 1);
    EXPECT_EQ(takeTraceVersionLine(at, fakeHost), "") << "the second line written has no version line before it";
    armTraceVersionLine();
    armTraceVersionLine();
    EXPECT_NE(takeTraceVersionLine(at, fakeHost), "") << "armed again by the next load";
    EXPECT_EQ(takeTraceVersionLine(at, fakeHost), "") << "once, however often it was armed";
    EXPECT_EQ(gFactsAsked, 2);
}

TEST(TraceVersionLine, TellsTheDateTheWindowsAndTheHost)
{
    const std::string release = std::string("PluginOrvantelle ") + ORVANTELLE_VERSION + ", ";
    struct Case {
        const char* name;
        LocalDate date;
        HostFacts facts;
        const char* want;   // after the release and its comma
    };
    const Case cases[] = {
        {"Windows 10, no service pack",
         {2027, 3, 14},
         {{10, 0, 19045, "", ""}, "C:\\Imaging\\imaging.exe"},
         "2027-03-14, Windows 10.0.19045, host C:\\Imaging\\imaging.exe"},
        {"Windows 7 SP1, month and day padded",
         {2027, 1, 2},
         {{6, 1, 7601, "Service Pack 1", ""}, "D:\\a.exe"},
         "2027-01-02, Windows 6.1.7601 Service Pack 1, host D:\\a.exe"},
        {"Wine said so",
         {2027, 12, 31},
         {{6, 1, 7601, "Service Pack 1", "8.0"}, "Z:\\h.exe"},
         "2027-12-31, Windows 6.1.7601 Service Pack 1 (Wine 8.0), host Z:\\h.exe"},
        // The path last and unquoted: commas and blanks in it stay the path's.
        {"a path with commas",
         {2027, 3, 14},
         {{10, 0, 22631, "", ""}, "C:\\Sky, Night\\x y.exe"},
         "2027-03-14, Windows 10.0.22631, host C:\\Sky, Night\\x y.exe"},
        {"no path to be had",
         {2027, 3, 14},
         {{10, 0, 19045, "", ""}, ""},
         "2027-03-14, Windows 10.0.19045, host (unknown)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(traceVersionText(c.date, c.facts), release + c.want) << c.name;
}

namespace {
// Windows-1252 in part: ASCII, the Latin-1 letters, and two of the code page's own.
std::optional<std::string> westernBytes(char32_t codePoint)
{
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF))
        return std::string(1, static_cast<char>(codePoint));
    if (codePoint == 0x0152)
        return std::string("\x8C");   // the OE ligature
    if (codePoint == 0x20AC)
        return std::string("\x80");   // the euro sign
    return std::nullopt;
}

// A code page of UTF-8, which, as Windows' conversion does, gives a surrogate the replacement
// character's bytes rather than nothing.
std::optional<std::string> utf8Bytes(char32_t c)
{
    if (c >= 0xD800 && c <= 0xDFFF)
        c = 0xFFFD;
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}
}

TEST(TraceVersionLine, AHostPathOutsideTheCodePageStaysReadable)
{
    struct Case {
        const char* name;
        std::u16string path;
        std::string want;
    };
    const Case cases[] = {
        {"ASCII", u"C:\\Imaging\\imaging.exe", "C:\\Imaging\\imaging.exe"},
        {"letters of the code page, one byte each", u"C:\\H\u00F4te\u0152\u20AC.exe", "C:\\H\xF4te\x8C\x80.exe"},
        {"a letter it lacks", u"C:\\\u0141\u00F3d\u017A\\a.exe",
         "C:\\<U+0141>\xF3"
         "d<U+017A>\\a.exe"},
        {"a letter it lacks, with no look-alike in its place", u"C:\\\uFF11.exe", "C:\\<U+FF11>.exe"},
        {"a character beyond the first plane, one mark", u"C:\\\U0001F52D\\a.exe", "C:\\<U+1F52D>\\a.exe"},
        {"a lone high surrogate at the end", std::u16string(u"C:\\a") + char16_t(0xD83D), "C:\\a<U+D83D>"},
        {"a lone low surrogate", std::u16string(u"C:\\") + char16_t(0xDC2D) + u"b", "C:\\<U+DC2D>b"},
        {"two high surrogates, then a pair", std::u16string(u"") + char16_t(0xD83D) + u"\U0001F52D",
         "<U+D83D><U+1F52D>"},
        {"empty", u"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(traceTextFromWide(c.path, westernBytes), c.want) << c.name;

    // A system set to a code page of UTF-8 holds every character; a lone surrogate, which the
    // conversion would turn into a replacement character, is still marked.
    const Case utf8Cases[] = {
        {"a letter of another script", u"C:\\\u0141\u661F.exe", "C:\\\xC5\x81\xE6\x98\x9F.exe"},
        {"a pair", u"\U0001F52D", "\xF0\x9F\x94\xAD"},
        {"a lone surrogate", std::u16string(u"a") + char16_t(0xDC2D), "a<U+DC2D>"},
    };
    for (const Case& c : utf8Cases)
        EXPECT_EQ(traceTextFromWide(c.path, utf8Bytes), c.want) << "UTF-8: " << c.name;
}

TEST(TraceVersionLine, TheReplayKnowsTheLineThePluginWrites)
{
    EXPECT_TRUE(isVersionLine(traceVersionText()));
    EXPECT_TRUE(isVersionLine(traceVersionText({2027, 3, 14}, fakeHost())));
    EXPECT_TRUE(isVersionLine(traceVersionText({2027, 3, 14}, HostFacts{})));
    struct Case {
        const char* text;
        bool version;
    };
    const Case cases[] = {
        {"PluginOrvantelle 1.0.0", true},
        {"PluginOrvantelle 12.34.567", true},
        {"PluginOrvantelle 2", true},
        {"PluginOrvantelle ", false},
        {"PluginOrvantelle", false},
        {"PluginOrvantelle 1.0.0 ", false},
        {"PluginOrvantelle .1", false},
        {"PluginOrvantelle 1.", false},
        {"PluginOrvantelle x", false},
        {"Send PluginOrvantelle 1.0.0", false},
        {"CCD_Driver Loaded", false},
        // With what the line tells after the release.
        {"PluginOrvantelle 1.0.0, 2027-03-14, Windows 6.1.7601 Service Pack 1, host C:\\a.exe", true},
        {"PluginOrvantelle 1.0.0, x", true},
        {"PluginOrvantelle 1.0.0, ", false},
        {"PluginOrvantelle 1.0.0,2027-03-14", false},
        {"PluginOrvantelle , 2027-03-14", false},
        {"PluginOrvantelle 1.0.x, 2027-03-14", false},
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
        {"this release's line against 1.0.0's", v1 + kConversation,
         "10:00:00 PluginOrvantelle 1.0.0, 2027-03-14, Windows 10.0.19045, host C:\\a.exe\r\n" + kConversation},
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
