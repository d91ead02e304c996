// What a trace log says happened: the reply rebuilt for every send line, and the host calls
// recognised from the conversations, on small logs written for each case.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "replay/recorded_session.h"

namespace orvantelle {

namespace {

// A log of the given texts, one stamped line each (a text holding CR LF spans more).
TraceLog logOf(std::initializer_list<std::string> texts, bool cutLast = false)
{
    std::string bytes;
    // The stamp's value plays no part in the expectations; it is there because a log has to begin
    // with a stamped line. A text holding CR LF is stamped once, at its front, so the rest of it
    // reads as a continuation: "a\r\nb" fills two lines of the log but one entry.
    for (const std::string& t : texts)
        bytes += "21:14:05 " + t + "\r\n";
    // Dropping the final CR LF keeps the last text whole and takes only its line end, which is how
    // a log that stops inside a line looks to the parser. The list must hold at least one text, or
    // there are no two bytes to drop.
    if (cutLast)
        bytes.resize(bytes.size() - 2);
    std::variant<TraceLog, TraceRefusal> parsed = parseTraceLog(bytes);
    // std::get throws when the parser refused the bytes, so a badly written case fails its test at
    // once instead of comparing an empty log.
    return std::get<TraceLog>(parsed);
}

// The part of a RecordedExchange that the cases spell out, flattened so that a table row can be
// written in braces. The count stands beside the texts because the two may disagree: a refusal can
// have count 2 and one text.
struct Exchange {
    std::string command;
    // Line of the send line in the log, counted from 1.
    int32_t line;
    int32_t count;
    std::vector<std::string> texts;
    // Vectors are equal only when their lengths are, so a missing or extra empty reply string
    // fails a case just as a wrong one does.
    bool operator==(const Exchange&) const = default;
};

// The order of recordedExchanges is kept, so comparing two of these vectors also checks how many
// exchanges there are and in what order.
std::vector<Exchange> exchangesOf(const TraceLog& log)
{
    std::vector<Exchange> out;
    for (const RecordedExchange& e : recordedExchanges(log))
        out.push_back({e.command, e.line, e.reply.count, e.reply.texts});
    return out;
}

// Builds the failure message, one line for each exchange, such as "CCDStatus@1 count 2: [SUCCES]
// [Idle]". The brackets make an empty reply string visible as [].
std::string describe(const std::vector<Exchange>& exchanges)
{
    std::string text;
    for (const Exchange& e : exchanges) {
        text += e.command + "@" + std::to_string(e.line) + " count " + std::to_string(e.count) + ":";
        for (const std::string& t : e.texts)
            text += " [" + t + "]";
        text += "\n";
    }
    return text;
}

}   // namespace

TEST(ReplaySession, RebuildsEachReplyFromItsLines)
{
    struct Case {
        const char* name;
        TraceLog log;
        std::vector<Exchange> want;
    };
    // Two rules recur in the rows. With a count line and no refusal, an untraced status is taken
    // as SUCCES: AbortExposure with count 1 and nothing else gives {"SUCCES"}. With neither count
    // nor reply lines the exchange counts as failed, with count 1 and {"FAILED"}. Durations fill
    // the slots after the status, so count 3 with two TimeDone lines gives SUCCES, 1500 and -250,
    // while count 1 leaves a single slot and the duration takes the place of the status.
    const Case cases[] = {
        {"key lines between the reply lines are the plug-in's, not the driver's",
         logOf({"Send GetCCD_infos", "Number of Param Out = 3", "ParamOut0 = SUCCES", "Name = Cam",
                "ParamOut1 = InfoCCD_NAME = Cam", "PixelX = 9000", "ParamOut2 = InfoCCD_PixelsSizeX = 9000"}),
         {{"GetCCD_infos", 1, 3, {"SUCCES", "InfoCCD_NAME = Cam", "InfoCCD_PixelsSizeX = 9000"}}}},
        {"a refusal keeps its count; its other strings were never read",
         logOf({"Send OPEN_Driver", "Number of Param Out = 2", "OPEN_Driver Failed"}),
         {{"OPEN_Driver", 1, 2, {"FAILED"}}}},
        {"a poll: no count line, the count is that of its reply lines",
         logOf({"Send CCDStatus", "ParamOut0 = SUCCES", "ParamOut1 = Idle"}),
         {{"CCDStatus", 1, 2, {"SUCCES", "Idle"}}}},
        {"a failed poll leaves only its send line",
         logOf({"Send CCDStatus", "Send AbortExposure", "Number of Param Out = 1"}),
         {{"CCDStatus", 1, 1, {"FAILED"}}, {"AbortExposure", 2, 1, {"SUCCES"}}}},
        {"durations with any separator, back in milliseconds",
         logOf({"Send AbortExposure", "Number of Param Out = 3", "TimeDone = 1,5 s.", "TimeDone = -0.25 s."}),
         {{"AbortExposure", 1, 3, {"SUCCES", "TimeDone = 1500", "TimeDone = -250"}}}},
        {"a status that held the duration: the reply had no room for another",
         logOf({"Send AbortExposure", "Number of Param Out = 1", "TimeDone = 5 s."}),
         {{"AbortExposure", 1, 1, {"TimeDone = 5000"}}}},
        {"a refused duration goes back behind its key",
         logOf({"Send AbortExposure", "Number of Param Out = 2", "TimeDone value refused: 12 ms"}),
         {{"AbortExposure", 1, 2, {"SUCCES", "TimeDone = 12 ms"}}}},
        {"the stop's refusal, in the plug-in's spelling",
         logOf({"Send AbortExposure", "Number of Param Out = 2", "AbortEposure Failed"}),
         {{"AbortExposure", 1, 2, {"FAILED"}}}},
        {"a count of 0: no reply line, no text",
         logOf({"Send InitExposure", "Number of Param Out = 0"}),
         {{"InitExposure", 1, 0, {}}}},
        {"a count above 100 is kept; 100 strings were traced",
         logOf({"Send StartReadoutCCD", "Number of Param Out = 150", "ParamOut0 = SUCCES", "ParamOut99 = last"}),
         {{"StartReadoutCCD", 1, 150,
           [] {
               // Slots 0 to 99 are expected although the count says 150. The 98 slots between the
               // two traced ones stay empty strings, since no reply line names them.
               std::vector<std::string> t(100);
               t[0] = "SUCCES";
               t[99] = "last";
               return t;
           }()}}},
        {"reply lines past slot 100 and malformed ones are no reply lines",
         logOf({"Send CCDStatus", "ParamOut0 = SUCCES", "ParamOut100 = x", "ParamOut-1 = y", "ParamOutA = z",
                "ParamOut2 = Idle"}),
         {{"CCDStatus", 1, 3, {"SUCCES", "", "Idle"}}}},
        {"a reply string holding CR LF comes back whole",
         logOf({"Send GetClockModes", "Number of Param Out = 2", "ParamOut0 = SUCCES", "ParamOut1 = a\r\nb"}),
         {{"GetClockModes", 1, 2, {"SUCCES", "a\r\nb"}}}},
        {"a line cut short is not used",
         logOf({"Send CCDStatus", "ParamOut0 = SUCCES", "ParamOut1 = EXPOSURE_COMPL"}, true),
         {{"CCDStatus", 1, 1, {"SUCCES"}}}},
        {"a send line cut short is no exchange",
         logOf({"Send CCDStatus", "ParamOut0 = SUCCES", "Send StartRead"}, true),
         {{"CCDStatus", 1, 1, {"SUCCES"}}}},
        {"a log that ends at a send line: FAILED",
         logOf({"Send StartReadoutCCD"}),
         {{"StartReadoutCCD", 1, 1, {"FAILED"}}}},
        {"a connection ends the exchange before it",
         logOf({"Send CCDStatus", "CCD_Driver Loaded", "ParamOut0 = SUCCES"}),
         {{"CCDStatus", 1, 1, {"FAILED"}}}},
    };
    for (const Case& c : cases) {
        const std::vector<Exchange> got = exchangesOf(c.log);
        // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
        EXPECT_EQ(got, c.want) << c.name << "\ngot:\n" << describe(got) << "want:\n" << describe(c.want);
    }
}

TEST(ReplaySession, ReadsDurationsInAnySeparator)
{
    struct Case {
        const char* text;
        // Milliseconds, or nullopt when the text is not accepted as a duration.
        std::optional<int64_t> want;
    };
    // The accepted form is strict: digits on both sides of a separator if there is one, at most
    // three decimals in these rows, and the closing " s." with its dot. The limits are those of a
    // signed 32-bit count and both ends are included: 2147483.647 s gives 2147483647, and one
    // millisecond more is refused even though the result type has 64 bits.
    const Case cases[] = {
        {"TimeDone = 1.5 s.", 1500},
        {"TimeDone = 1,5 s.", 1500},
        {"TimeDone = 5 s.", 5000},
        {"TimeDone = 0.001 s.", 1},
        {"TimeDone = -0.25 s.", -250},
        {"TimeDone = 0 s.", 0},
        {"TimeDone = 2147483.647 s.", 2147483647},
        {"TimeDone = -2147483.648 s.", -2147483648LL},
        {"TimeDone = 2147483.648 s.", std::nullopt},   // no 32-bit count of milliseconds
        {"TimeDone = 1.2345 s.", std::nullopt},        // finer than a millisecond
        {"TimeDone = 1. s.", std::nullopt},
        {"TimeDone = .5 s.", std::nullopt},
        {"TimeDone = 1e-05 s.", std::nullopt},
        {"TimeDone = 1.5 s", std::nullopt},
        {"TimeDone =  s.", std::nullopt},
        {"TimeDone value refused: 1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timeDoneMilliseconds(c.text), c.want) << c.text;
}

TEST(ReplaySession, RecognisesTheHostCalls)
{
    using C = Conversation;
    struct Case {
        const char* name;
        TraceLog log;
        // Each expected call with the log line where its conversation begins, in log order.
        std::vector<std::pair<HostCall, int32_t>> want;
    };
    const std::initializer_list<std::string> open = {"CCD_Driver Loaded", "AskForExecuteCCDCommand loaded",
                                                     "Send GetDriverCCD_DLLinfos", "Number of Param Out = 1",
                                                     "ParamOut0 = SUCCES"};
    // Does the work of logOf for a list put together at run time: an initializer_list cannot be
    // extended, so the opening lines are copied into a vector and the case's own lines appended.
    auto with = [&](std::initializer_list<std::string> rest) {
        std::vector<std::string> all(open);
        all.insert(all.end(), rest);
        std::string bytes;
        for (const std::string& t : all)
            bytes += "21:14:05 " + t + "\r\n";
        return std::get<TraceLog>(parseTraceLog(bytes));
    };
    const Case cases[] = {
        {"open, start, readout",
         with({"Send InitExposure", "Number of Param Out = 1", "ParamOut0 = SUCCES", "Send CCDStatus",
               "ParamOut0 = SUCCES", "ParamOut1 = EXPOSURE_in_PROGRESS", "Send CCDStatus", "ParamOut0 = SUCCES",
               "ParamOut1 = EXPOSURE_COMPLETED", "Send StartReadoutCCD", "Number of Param Out = 1",
               "ParamOut0 = SUCCES", "Send CCDStatus", "ParamOut0 = SUCCES", "ParamOut1 = READOUT_in_PROGRESS",
               "Send CCDStatus", "ParamOut0 = SUCCES", "ParamOut1 = Idle"}),
         {{HostCall::Open, 1}, {HostCall::StartPose, 6}, {HostCall::ReadCcd, 9}}},
        {"a failed poll ends a readout; the next poll begins another",
         with({"Send CCDStatus", "Send CCDStatus", "ParamOut0 = SUCCES", "ParamOut1 = Idle"}),
         {{HostCall::Open, 1}, {HostCall::ReadCcd, 6}, {HostCall::ReadCcd, 7}}},
        {"a status that is not exactly SUCCES is a failed poll",
         with({"Send CCDStatus", "ParamOut0 = SUCCESS", "ParamOut1 = Idle", "Send CCDStatus", "ParamOut0 = SUCCES",
               "ParamOut1 = Idle"}),
         {{HostCall::Open, 1}, {HostCall::ReadCcd, 6}, {HostCall::ReadCcd, 9}}},
        {"a readout ends when its data are in; the next poll is another readout",
         with({"Send CCDStatus", "ParamOut0 = SUCCES", "ParamOut1 = Idle", "Send StartReadoutCCD",
               "Number of Param Out = 1", "ParamOut0 = SUCCES", "Send CCDStatus", "ParamOut0 = SUCCES",
               "ParamOut1 = Idle", "Send CCDStatus", "ParamOut0 = SUCCES", "ParamOut1 = Idle"}),
         {{HostCall::Open, 1}, {HostCall::ReadCcd, 6}, {HostCall::ReadCcd, 15}}},
        {"a refused readout ends it",
         with({"Send CCDStatus", "ParamOut0 = SUCCES", "ParamOut1 = Idle", "Send StartReadoutCCD",
               "Number of Param Out = 2", "StartReadoutCCD Failed", "Send CCDStatus", "ParamOut0 = SUCCES",
               "ParamOut1 = Idle"}),
         {{HostCall::Open, 1}, {HostCall::ReadCcd, 6}, {HostCall::ReadCcd, 12}}},
        // The replay calls in turn what the host called nested: the replay then differs at the
        // poll that the nested call interrupted.
        {"a start made during a readout's wait splits it",
         with({"Send CCDStatus", "ParamOut0 = SUCCES", "ParamOut1 = EXPOSURE_in_PROGRESS", "Send InitExposure",
               "Number of Param Out = 1", "ParamOut0 = SUCCES", "Send CCDStatus", "ParamOut0 = SUCCES",
               "ParamOut1 = Idle"}),
         {{HostCall::Open, 1}, {HostCall::ReadCcd, 6}, {HostCall::StartPose, 9}, {HostCall::ReadCcd, 12}}},
        {"a stop, a second open, a connection that fails to load",
         with({"Send AbortExposure", "Number of Param Out = 1", "CCD_Driver Loaded", "Error loading CCD_Driver"}),
         {{HostCall::Open, 1}, {HostCall::StopPose, 6}, {HostCall::Open, 8}, {HostCall::Open, 9}}},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so a reported line cannot come from an earlier one.
        SessionRefusal refusal;
        const std::optional<RecordedSession> session = analyseSession(c.log, &refusal);
        // ASSERT, because the loop below dereferences the session. The refused line goes into the
        // message, since it tells which text was not understood.
        ASSERT_TRUE(session) << c.name << ": refused at line " << refusal.line;
        // Only the call and its line are compared; whatever else a conversation holds is not
        // checked here.
        std::vector<std::pair<HostCall, int32_t>> got;
        for (const C& conversation : session->conversations)
            got.emplace_back(conversation.call, conversation.line);
        // An extra or missing conversation fails too, not just a wrong one.
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(ReplaySession, RefusesALogThatDoesNotBeginWithTheConnection)
{
    struct Case {
        const char* name;
        TraceLog log;
        int32_t line;
        std::string text;
    };
    // Whatever the first entry is, the refusal points at it and quotes its text. A cut-short first
    // line is quoted as far as it goes, and with no entry to point at the line is 0 and the text
    // empty.
    const Case cases[] = {
        {"debugging ticked in the middle of a session", logOf({"Send InitExposure", "Number of Param Out = 1"}), 1,
         "Send InitExposure"},
        {"the connection's first lines removed", logOf({"Send GetDriverCCD_DLLinfos", "Number of Param Out = 1"}), 1,
         "Send GetDriverCCD_DLLinfos"},
        {"a single line, cut short", logOf({"CCD_Driver Load"}, true), 1, "CCD_Driver Load"},
        // Not what parseTraceLog gives, but anyone may hand one: nothing to show, no entry read.
        {"no entry at all", TraceLog{}, 0, ""},
    };
    for (const Case& c : cases) {
        SessionRefusal refusal;
        // A failure here does not stop the case, so the line and text below are still checked and
        // shown.
        EXPECT_FALSE(analyseSession(c.log, &refusal)) << c.name;
        EXPECT_EQ(refusal.line, c.line) << c.name;
        EXPECT_EQ(refusal.text, c.text) << c.name;
    }
}
}   // namespace orvantelle
