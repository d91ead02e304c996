#pragma once
// The camera's side of a run: what it is, what it accepts, and each step's settings as the
// plug-in's setters take them.
#include <optional>
#include <string>
#include <vector>

#include "camera_limits.h"
#include "capture_options.h"
#include "capture_report.h"
#include "interface/plugin_library.h"

CameraProperties readProperties(PluginLibrary& plugin);

struct CameraLimits {
    std::optional<ExposureRange> exposure;   // none: no time tried was taken
    std::vector<int32_t> binnings;           // what PluginIsAValidBinning calls valid
};

// Asks the setters; leaves the plug-in's exposure time at whatever was tried last.
CameraLimits probeLimits(PluginLibrary& plugin);

// A step as the camera takes it.
struct CameraStep {
    double exposureSeconds = 0;   // a bias's is the shortest the camera takes
    CaptureWindow window;
    int32_t width = 0, height = 0;   // the binned window: the image table's size
};

struct StepCheck {
    CameraStep step;
    std::string refusal;                 // empty: the camera takes the step; else what it accepts
    std::vector<std::string> notes;      // for the report
    std::vector<std::string> warnings;   // for the standard error
};

// Sets the step's window, binning and exposure time: the setters' answers say whether the
// camera takes them.
StepCheck checkStep(PluginLibrary& plugin, const CameraProperties& camera, const CameraLimits& limits,
                    const StepSettings& settings);

// Sets a checked step's settings again before its frames: the checks of later steps replaced them.
void applyStep(PluginLibrary& plugin, const CameraStep& step, const StepSettings& settings);
