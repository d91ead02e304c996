#pragma once
// The capture host's options: the rules of the command line, of which those that describe a
// frame also serve the lines of a plan.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/plan/frame_names.h"
#include "capture/util/frame_type.h"
#include "capture/writing/frame_header.h"

namespace orvantelle {

struct CaptureWindow {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;   // sensor pixels from 1, bounds included
};

inline constexpr double kDefaultExposureSeconds = 2.0;

// One step of a run: frames of one type and one set of settings.
struct StepSettings {
    FrameType type = FrameType::Light;
    std::optional<double> exposureSeconds;   // none: the default, or for a bias the shortest
    int32_t binning = 1;
    std::optional<CaptureWindow> window;      // none: the whole sensor
    int32_t frames = 1;
    Observation observation;
    std::string namePattern = kDefaultNamePattern;   // checked by parseNamePattern
    // A flat's median to reach (ADU): its exposure is found by test exposures. Other types ignore it.
    std::optional<double> flatAdu;
    bool levelledFlat() const { return type == FrameType::Flat && flatAdu.has_value(); }
};

// --start-at: a local time of day, or the sun's going below an altitude at the site.
struct StartAt {
    bool sun = false;
    int hour = 0, minute = 0, second = 0;   // local, without sun
    double sunAltitude = 0;                 // degrees, with sun
};

struct CaptureOptions {
    StepSettings step;      // the run without a plan; what each plan line starts from
    std::string planPath;   // empty: no plan, the run is `step`
    std::string outputDir = ".";
    bool overwrite = false;          // numbers start at 1 again, and files that exist are replaced
    bool resume = false;             // the frames the folder holds of each step's name count as taken
    std::optional<int32_t> repeat;   // the steps this many times; none: the plan's, or once
    double delaySeconds = 0;         // a pause between frames
    std::optional<StartAt> startAt;   // the first exposure waits for it
    std::string afterFrame;          // a command line run after each frame's files are written
    bool afterFrameStops = false;    // its failure ends the run
    std::string beforeFrame;         // run before each exposure, which waits for it
    bool beforeFrameStops = false;
    std::string beforeStep;   // run when a step (or a cycle's step) begins, before its first frame
    bool beforeStepStops = false;
    bool json = false;   // one JSON object per frame on standard output
    bool showConfig = false;
    std::optional<double> abortAfterSeconds;
    std::string pluginPath;                   // empty: PluginOrvantelle.dll beside the program
    bool dumpRaw = false;                     // also write each frame's cells as they arrived
    bool help = false;
    bool helpPlan = false;   // the plan files' help and the exit statuses
    bool version = false;
};

struct ParsedOptions {
    std::optional<CaptureOptions> options;    // none: error says what is wrong
    std::string error;
};

// args are the arguments after the program name.
ParsedOptions parseCaptureOptions(const std::vector<std::string>& args);

// --help: the options by group, within 80 columns; --help-plan: plan files and exit statuses.
std::string captureUsage(std::string_view program);
std::string capturePlanHelp();

// The groups --help lists the options in, each by its options' long names.
struct UsageGroup {
    const char* title;
    std::vector<std::string_view> options;
};
std::vector<UsageGroup> captureUsageGroups();

// One "key=value" setting of a plan line, by the same rule as the option --key; the settings a
// plan line takes are those of one step (binning, window, the header's). The error says what
// is wrong, empty when the setting is applied.
std::string applyPlanSetting(StepSettings& step, std::string_view key, std::string_view value);

// What makes a step impossible whatever the camera (a bias with an exposure time); empty when
// nothing does.
std::string stepProblem(const StepSettings& step);
}   // namespace orvantelle
