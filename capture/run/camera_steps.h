#pragma once
// Whether the camera takes a step, asked through the setters it is given, and what a refusal
// says: the rules without the plug-in, so that the native tests drive them with plain callables.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/plan/capture_options.h"
#include "capture/run/capture_report.h"
#include "capture/util/camera_limits.h"

namespace orvantelle {

struct CameraLimits {
    std::optional<ExposureRange> exposure;   // none: no time tried was taken
    std::vector<int32_t> binnings;           // what PluginIsAValidBinning calls valid
};

// The plug-in's setters: each answers whether the camera takes the value.
struct StepSetters {
    std::function<bool(const CaptureWindow& window)> setWindow;
    std::function<bool(int32_t binning)> setBinning;
    std::function<bool(double seconds)> setExposure;
};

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

// Sets the step's window, binning and exposure time, in that order, stopping at the first
// refusal: the setters' answers say whether the camera takes them.
StepCheck checkStep(const StepSetters& setters, const CameraProperties& camera, const CameraLimits& limits,
                    const StepSettings& settings);

// The binning and the exposure time alone, in that order: the plug-in judges them by fixed limits,
// so that a step it refuses is refused before the camera is opened. The window waits for the
// sensor's size. Empty when both are taken, else the refusal as checkStep words it.
std::string settingsRefusal(const StepSetters& setters, const CameraLimits& limits, const StepSettings& settings);
}   // namespace orvantelle
