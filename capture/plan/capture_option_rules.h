#pragma once
// The rules of the capture host's options, one a row: what the command line, the plan lines and
// the usage text are made from.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "capture/plan/capture_options.h"

namespace orvantelle {

// nullopt: the value is taken. A text, empty or not: the value is refused, and why when the
// rule can say more than "bad value".
using Problem = std::optional<std::string>;

// Where an option may stand.
enum class Scope {
    Run,     // the command line only: how the run goes, not what a frame is
    Frame,   // the command line of a run without a plan: each plan line says it its own way
    Step,    // the command line, and "key=value" in a plan line
};

using RunApply = Problem (*)(CaptureOptions&, std::string_view value);
using StepApply = Problem (*)(StepSettings&, std::string_view value);

struct OptionRule {
    const char* longName;
    char shortName;          // 0: none
    const char* valueName;   // null: a switch without value
    const char* help;        // null: not listed in the usage
    Scope scope;
    RunApply run;     // for Scope::Run
    StepApply step;   // for Scope::Frame and Scope::Step
};

// Every option, in the order the usage lists them.
std::span<const OptionRule> captureOptionRules();
}   // namespace orvantelle
