#pragma once
// The replayed trace against the recorded one, entry by entry, time stamps aside. No Windows
// header.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "replay/recorded_trace.h"

namespace orvantelle {

enum class DifferenceKind {
    Changed,        // both have an entry here, and they differ
    ReplayEnded,    // the log goes on where the replayed trace has ended
    ReplayWentOn,   // the replayed trace goes on after the log's last entry
};

struct TraceDifference {
    DifferenceKind kind = DifferenceKind::Changed;
    int32_t line = 0;       // the log's line (its last one when the replay went on)
    std::string recorded;   // empty when the replay went on
    std::string replayed;   // empty when the replay ended
    bool recordedCutShort = false;
    std::optional<std::string> logEndsAtSend;   // the log's last entry is this send line
};

// Equal texts, or two "TimeDone = <seconds> s." lines with the same number: its decimal
// separator is the regional setting of the machine that wrote the line, not the plug-in's doing.
bool sameTraceText(std::string_view recorded, std::string_view replayed);

// The first place where the two traces part; none when the replay is identical. An entry that
// the log cuts short always differs: the replay cannot know how it went on.
std::optional<TraceDifference> firstDifference(const TraceLog& recorded, const TraceLog& replayed);

// What the host prints: the line of the log, and both texts.
std::string describeDifference(const TraceDifference& difference);
}   // namespace orvantelle
