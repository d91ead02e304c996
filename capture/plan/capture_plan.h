#pragma once
// A plan: a plain-text file of steps, one a line, that a run takes in order.
//
//   light 30 x10 bin1 window=1,1,768,512 object="M 42" filter=L
//   dark 30 x10
//   bias x20          # the shortest exposure the camera takes
//   flat 2 x10
//
// A line is the frame type, then in any order the exposure time in seconds (which a bias does
// not take and the others need), xN for N frames (default 1), binN for the binning, and
// KEY=VALUE settings by the rules of the options of the same names, each at most once. A value
// in double quotes may hold blanks; "#" outside quotes starts a comment; blank lines are
// skipped. A line "repeat N" takes the steps N times, in order. A UTF-8 byte order mark, as some
// editors save one, is skipped.
#include <string>
#include <string_view>
#include <vector>

#include "capture/plan/capture_options.h"

namespace orvantelle {

struct PlanStep {
    StepSettings settings;
    int lineNumber = 0;   // in the plan file, from 1; 0 for the command line's one step
};

struct ParsedPlan {
    std::vector<PlanStep> steps;   // none when any line is bad
    // Empty when every line is good; else one for each bad line, in order, each naming its
    // line as "plan line N: ...".
    std::vector<std::string> errors;
    int32_t repeat = 1;
    int repeatLine = 0;   // the line that set it; 0 for none
};

// Every step starts from `defaults` (the command line's binning, window and header settings),
// with its own type, exposure time and count.
ParsedPlan parsePlan(std::string_view text, const StepSettings& defaults);
}   // namespace orvantelle
