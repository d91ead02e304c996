#pragma once
// The commands a user runs around the frames: --before-step when a step of the plan begins,
// --before-frame before each exposure (the exposure waits for both), --after-frame once a
// frame's files are written. Here: the command line that hands one to the command interpreter,
// and the environment that tells it the frame. Names and paths go only through the environment,
// never into the command line, so that no name can change what the command does.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/util/frame_type.h"

namespace orvantelle {

enum class HookKind { BeforeStep, BeforeFrame, AfterFrame };

struct HookInfo {
    HookKind kind;
    std::string_view option;   // "--before-frame"
    std::string_view word;     // "before" or "after", in "the command before frame 2/3"
    std::string_view name;     // ORVANTELLE_HOOK's value
};

inline constexpr HookInfo kHooks[] = {
    {HookKind::BeforeStep, "--before-step", "before", "before-step"},
    {HookKind::BeforeFrame, "--before-frame", "before", "before-frame"},
    {HookKind::AfterFrame, "--after-frame", "after", "after-frame"},
};

constexpr const HookInfo& hookInfo(HookKind kind)
{
    for (const HookInfo& info : kHooks) {
        if (info.kind == kind)
            return info;
    }
    return kHooks[0];
}

// The variables an --after-frame command finds: the FITS image's path, the preview's (empty
// when it has none), and the frame's JSON line as --json writes it.
inline constexpr wchar_t kFitsVariable[] = L"ORVANTELLE_FITS";
inline constexpr wchar_t kPngVariable[] = L"ORVANTELLE_PNG";
inline constexpr wchar_t kFrameJsonVariable[] = L"ORVANTELLE_FRAME_JSON";

// The frame a command runs for: the one to come (before), or the one just written (after).
struct HookFrame {
    FrameType type = FrameType::Light;
    std::string filter, object;   // empty: none
    double exposureSeconds = 0;   // what the camera is asked for
    int32_t binning = 1;
    int32_t frame = 1, frames = 1;   // in its step, from 1
    int32_t step = 1, steps = 1;     // in the plan, from 1
    int32_t cycle = 1, cycles = 1;   // of the repeats, from 1
};

using EnvironmentVariable = std::pair<std::wstring, std::wstring>;

// ORVANTELLE_HOOK, _TYPE, _FILTER, _OBJECT, _EXPOSURE (seconds as the names write them, 0.5),
// _BINNING, _FRAME, _FRAMES, _STEP, _STEPS, _CYCLE, _CYCLES. Texts are widened from the ANSI
// code page by the caller's `widen`, numbers are ASCII.
using Widen = std::wstring (*)(const std::string&);
std::vector<EnvironmentVariable> hookFrameVariables(HookKind kind, const HookFrame& frame, Widen widen);

// "cmd.exe /d /s /c \"COMMAND\"" after the interpreter's path: /s takes the text between the
// outer quotes as it stands, so the user's line keeps its own quotes; /d runs no AutoRun first.
std::wstring hookCommandLine(std::wstring_view interpreter, std::wstring_view command);

// The environment block CreateProcess takes: `inherited` ("NAME=value" each, as the process's
// block lists them) with `set` replacing variables of the same name (case aside, as Windows
// compares them), sorted as Windows keeps a block, each entry and the block ending in a NUL. A
// variable set to an empty value is left out, and none inherited of its name stays: the command
// sees it undefined, never a stale value.
std::wstring environmentBlock(const std::vector<std::wstring>& inherited, const std::vector<EnvironmentVariable>& set);

// How a command went, for the run's messages.
enum class HookEnd { Succeeded, Failed, NotStarted, Interrupted };

// "the command before frame 2/3 failed with exit status 1": `label` names the frame
// ("frame 2/3", "step 2/4 (its first frame, step 2/4, frame 1/10)"...), `detail` is the exit
// status or the system's reason. Empty for a command that succeeded.
std::string hookProblem(HookKind kind, std::string_view label, HookEnd end, std::string_view detail);
}   // namespace orvantelle
