#include "capture/run/camera_steps.h"

#include <algorithm>
#include <cmath>

#include "capture/util/frame_type.h"

namespace orvantelle {

namespace {

// The binning and the exposure time of `check`'s step, once its window is taken.
void checkSettings(StepCheck& check, const StepSetters& setters, const CameraLimits& limits,
                   const StepSettings& settings)
{
    CameraStep& step = check.step;
    if (!setters.setBinning(settings.binning)) {
        check.refusal = "the camera refused the binning " + std::to_string(settings.binning)
            + " (valid binnings: " + describeBinnings(limits.binnings) + ")";
        return;
    }
    // The plug-in stores a binning its own list leaves out (4): the camera may take it, and the
    // user is told that it is off the list.
    if (std::find(limits.binnings.begin(), limits.binnings.end(), settings.binning) == limits.binnings.end())
        check.notes.push_back("the plug-in does not list the binning " + std::to_string(settings.binning)
                              + " as valid (it lists " + describeBinnings(limits.binnings) + "); the camera took it");

    if (settings.type == FrameType::Bias) {
        // The shortest exposure the camera takes, with the shutter closed.
        if (!limits.exposure) {
            check.refusal = "the camera takes no exposure time tried, so no bias";
            return;
        }
        step.exposureSeconds = static_cast<double>(limits.exposure->shortestMs) / 1000.0;
    } else {
        step.exposureSeconds = settings.exposureSeconds.value_or(kDefaultExposureSeconds);
    }
    const std::string accepted = limits.exposure ? " (it takes " + describeRange(*limits.exposure) + ")" : "";
    if (!setters.setExposure(step.exposureSeconds)) {
        check.refusal = "the camera refused the exposure time " + formatSeconds(step.exposureSeconds) + " s" + accepted;
        return;
    }
    // The exposure command carries whole milliseconds: a time that rounds below the shortest
    // would expose for another time than the one asked.
    if (limits.exposure && std::llround(step.exposureSeconds * 1000.0) < limits.exposure->shortestMs) {
        check.refusal = "the exposure time " + formatSeconds(step.exposureSeconds) + " s is shorter than the camera's "
            + "shortest" + accepted;
    }
}

}   // namespace

StepCheck checkStep(const StepSetters& setters, const CameraProperties& camera, const CameraLimits& limits,
                    const StepSettings& settings)
{
    StepCheck check;
    CameraStep& step = check.step;
    step.window = settings.window.value_or(CaptureWindow{1, 1, camera.width, camera.height});
    const CaptureWindow& w = step.window;
    if (!setters.setWindow(w)) {
        check.refusal = "the camera refused the window " + windowText(w) + ": it takes "
            + describeWindowRule(camera.width, camera.height) + " (the sensor has " + std::to_string(camera.width)
            + " x " + std::to_string(camera.height) + " pixels)";
        return check;
    }
    checkSettings(check, setters, limits, settings);
    if (!check.refusal.empty())
        return check;

    step.width = (w.x2 - w.x1 + 1) / settings.binning;
    step.height = (w.y2 - w.y1 + 1) / settings.binning;
    if (step.width < 1 || step.height < 1) {
        check.refusal =
            "the window " + windowText(w) + " holds no whole pixel at binning " + std::to_string(settings.binning);
        return check;
    }
    if (!frameTypeInfo(settings.type).shutterOpen && !camera.hasShutter)
        check.warnings.push_back("the camera has no shutter; cover it for the "
                                 + std::string(frameTypeInfo(settings.type).word) + " frames");
    return check;
}

std::string settingsRefusal(const StepSetters& setters, const CameraLimits& limits, const StepSettings& settings)
{
    StepCheck check;
    checkSettings(check, setters, limits, settings);
    return check.refusal;
}
}   // namespace orvantelle
