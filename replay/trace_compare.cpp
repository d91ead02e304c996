/*
 * Finds where a replayed trace first departs from the recorded one and words it for printing.
 * Entries are paired by index and the search stops at the first mismatch, without realigning, so
 * an inserted entry shows up as a changed one.
 */
#include "replay/trace_compare.h"

#include "replay/recorded_session.h"

namespace orvantelle {

bool sameTraceText(std::string_view recorded, std::string_view replayed)
{
    if (recorded == replayed)
        return true;
    const std::optional<int64_t> a = timeDoneMilliseconds(recorded);
    // Two empty optionals compare equal, so without testing a, any two differing lines that carry
    // no time would pass as the same.
    return a && a == timeDoneMilliseconds(replayed);
}

std::optional<TraceDifference> firstDifference(const TraceLog& recorded, const TraceLog& replayed)
{
    const auto& r = recorded.entries;
    const auto& p = replayed.entries;
    for (size_t i = 0; i < r.size(); ++i) {
        if (i >= p.size())
            return TraceDifference{DifferenceKind::ReplayEnded, r[i].line, r[i].text, {}, r[i].cutShort, {}};
        // A cut entry counts as changed even when both texts are equal.
        if (r[i].cutShort || !sameTraceText(r[i].text, p[i].text))
            return TraceDifference{DifferenceKind::Changed, r[i].line, r[i].text, p[i].text, r[i].cutShort, {}};
    }
    // Every recorded entry has matched by now, so only extra replayed entries can still differ.
    if (p.size() <= r.size())
        return std::nullopt;
    // With 12 recorded entries, p[12] is the first extra one.
    TraceDifference d{DifferenceKind::ReplayWentOn, recorded.lineCount, {}, p[r.size()].text, false, {}};
    // An empty log has no last entry, so that is tested before back().
    if (!r.empty() && !r.back().cutShort && r.back().text.starts_with("Send "))
        d.logEndsAtSend = r.back().text;
    return d;
}

std::string describeDifference(const TraceDifference& d)
{
    const std::string line = std::to_string(d.line);
    const std::string cut = d.recordedCutShort ? " (cut short: the log ends inside this line)" : "";
    switch (d.kind) {
    case DifferenceKind::Changed:
        return "first difference at line " + line + " of the log" + cut + ":\n  recorded: " + printable(d.recorded)
            + "\n  replayed: " + printable(d.replayed) + "\n";
    case DifferenceKind::ReplayEnded:
        return "first difference at line " + line + " of the log" + cut
            + ": the replayed trace has ended\n  recorded: " + printable(d.recorded) + "\n";
    case DifferenceKind::ReplayWentOn: {
        std::string text = "first difference after the log's last line (" + line
            + "): the replayed trace goes on\n"
              "  replayed: "
            + printable(d.replayed) + "\n";
        if (d.logEndsAtSend)
            text += "  the log ends right after \"" + printable(*d.logEndsAtSend)
                + "\": the recorded session stopped inside that driver call\n";
        return text;
    }
    }
    // Reached only if kind holds none of the enumerators, since each case returns.
    return {};
}
}   // namespace orvantelle
