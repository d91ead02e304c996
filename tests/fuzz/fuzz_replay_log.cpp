// A user's trace log as the replay reads it, whatever bytes it holds: the entries, the replies
// rebuilt from them, the host calls, the replay driver's answers and the comparison. The checks
// are what the replay relies on: entries in file order with only the last one cut short, a log
// written back reads the same, a log equals itself unless it is cut short, no reply of more than
// 100 strings, and the recorded commands sent in their order are all answered with no report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "interface/driver_contract.h"
#include "replay/recorded_session.h"
#include "replay/recorded_trace.h"
#include "replay/replay_driver_core.h"
#include "replay/trace_compare.h"

namespace orvantelle {

namespace {

// Parses the fuzz input once as a trace log and passes the result through four checks, with a
// broken expectation printed to stderr and ended by abort, which the fuzzer records as a crash. A
// refused input stops early, after a test that the refusal kind fits the input. For an accepted
// log the entry check comes first, because the self-comparison calls back() on the entry list and
// needs it non-empty. The replay check then rebuilds the exchanges from the log and plays them
// through a driver core.
[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "replay log: %s\n", what.c_str());
    std::abort();
}

void checkEntries(const TraceLog& log, std::string_view bytes)
{
    if (log.entries.empty())
        fail("a log without entries was accepted");
    int32_t previous = 0;
    for (size_t i = 0; i < log.entries.size(); ++i) {
        const TraceEntry& e = log.entries[i];
        if (e.line <= previous || e.line > log.lineCount)
            fail("entry " + std::to_string(i) + " at line " + std::to_string(e.line));
        previous = e.line;
        if (e.cutShort && i + 1 != log.entries.size())
            fail("an entry before the last is cut short");
    }
    // Equality is the failure here: the last entry must be cut short exactly when the input does
    // not end with the log's own line end.
    if (log.entries.back().cutShort == bytes.ends_with(log.lineEnd))
        fail("the last entry's cut does not follow the file's end");
}

void checkRoundTrip(const TraceLog& log)
{
    std::variant<TraceLog, TraceRefusal> again = parseTraceLog(formatTraceLog(log));
    if (!std::holds_alternative<TraceLog>(again))
        fail("a log written back is refused");
    const TraceLog& second = std::get<TraceLog>(again);
    // The sizes must agree before the loop below, which indexes both lists with the same i.
    if (second.entries.size() != log.entries.size() || second.lineCount != log.lineCount)
        fail("a log written back has another shape");
    for (size_t i = 0; i < log.entries.size(); ++i) {
        const TraceEntry& a = log.entries[i];
        const TraceEntry& b = second.entries[i];
        if (a.text != b.text || a.line != b.line || a.cutShort != b.cutShort)
            fail("entry " + std::to_string(i) + " reads otherwise once written back");
    }
}

void checkSelfComparison(const TraceLog& log)
{
    const std::optional<TraceDifference> d = firstDifference(log, log);
    const TraceEntry& last = log.entries.back();
    // A cut last entry must give a difference even against itself, and at that entry's line; an
    // uncut log must give none.
    if (d.has_value() != last.cutShort || (d && d->line != last.line))
        fail("a log compared with itself");
    if (d)
        (void)describeDifference(*d);
    // Dropping the last entry makes logs of unequal length, and a one-entry log leaves an empty
    // list. Both argument orders are run, but only for crashes: the results are not checked.
    TraceLog shorter = log;
    shorter.entries.pop_back();
    if (const std::optional<TraceDifference> e = firstDifference(log, shorter))
        (void)describeDifference(*e);
    if (const std::optional<TraceDifference> e = firstDifference(shorter, log))
        (void)describeDifference(*e);
}

void checkReplay(const TraceLog& log)
{
    const std::vector<RecordedExchange> exchanges = recordedExchanges(log);
    size_t sends = 0;
    for (const TraceEntry& e : log.entries)
        sends += !e.cutShort && e.text.starts_with("Send ");
    if (exchanges.size() != sends)
        fail(std::to_string(exchanges.size()) + " exchanges for " + std::to_string(sends) + " send lines");
    for (const RecordedExchange& x : exchanges)
        if (x.reply.texts.size() > static_cast<size_t>(kMaxBlockStrings))
            fail("a reply of " + std::to_string(x.reply.texts.size()) + " strings");

    if (const std::optional<RecordedSession> session = analyseSession(log)) {
        int32_t previous = 0;
        for (const Conversation& c : session->conversations) {
            if (c.line <= previous)
                fail("conversations out of order");
            previous = c.line;
        }
        if (session->conversations.empty() || session->conversations.front().call != HostCall::Open)
            fail("an accepted session does not begin with an open");
    }

    ReplayDriverCore driver(exchanges);
    for (const RecordedExchange& x : exchanges) {
        const std::string_view command[] = {x.command};
        const DriverAnswer a = driver.execute(command);
        // This test comes before a.reply is dereferenced below; fail does not return, so a report
        // never reaches that line.
        if (a.report)
            fail("a report while the log's own commands were sent: " + *a.report);
        if (a.reply->count != x.reply.count || a.reply->texts != x.reply.texts)
            fail("an answer that is not the recorded reply");
    }
    const std::string_view extra[] = {"CCDStatus"};
    // The first extra command must bring a report and the second must not. The order of the two
    // calls matters, as execute changes the driver's state.
    if (!driver.execute(extra).report || driver.execute(extra).report)
        fail("a command past the log is not reported exactly once");
}

}   // namespace

}   // namespace orvantelle
using namespace orvantelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::variant<TraceLog, TraceRefusal> parsed = parseTraceLog(bytes);
    if (const TraceRefusal* refusal = std::get_if<TraceRefusal>(&parsed)) {
        // Both directions are tested: empty input must be refused as Empty, and no other input may
        // be.
        if ((refusal->kind == TraceRefusalKind::Empty) != bytes.empty())
            fail("an empty refusal for a log that is not empty, or the other way round");
        return 0;
    }
    const TraceLog& log = std::get<TraceLog>(parsed);
    checkEntries(log, bytes);
    checkRoundTrip(log);
    checkSelfComparison(log);
    checkReplay(log);
    (void)printable(bytes);
    return 0;
}
