/*
 * Turns the plug-in's answers into the camera's properties and limits, then settles each step's
 * window, binning and exposure time by trying them on the plug-in's own setters. The properties
 * and limits have to be gathered first: checkStep takes the default window, the bias exposure and
 * the wording of its refusals from them. Checking a step changes the plug-in's current settings,
 * so applyStep has to set them again before that step's frames.
 */
#include "camera_steps_win.h"

#include <algorithm>
#include <cmath>

CameraProperties readProperties(PluginLibrary& plugin)
{
    CameraProperties p;
    const char* name = plugin.PluginGetName();
    // A std::string cannot be built from a null pointer, so a plug-in without a name gets an empty
    // one.
    p.pluginName = name != nullptr ? name : "";
    p.instrument = instrumentName(p.pluginName);
    p.width = plugin.PluginGetXSize();
    p.height = plugin.PluginGetYSize();
    p.pixelWidth = plugin.PluginGetXPixelSize();
    p.pixelHeight = plugin.PluginGetYPixelSize();
    p.hasShutter = plugin.PluginHasAShutter() != 0;
    p.hasTemperature = plugin.PluginHasTemperature() != 0;
    if (p.hasTemperature)
        p.temperature = plugin.PluginGetTemperature();
    p.saturation = plugin.PluginGetSaturationLevel();
    return p;
}

CameraLimits probeLimits(PluginLibrary& plugin)
{
    CameraLimits limits;
    // The probe is the setter itself: a time counts as taken when PluginSetPose answers nonzero.
    limits.exposure = findExposureRange([&](double seconds) { return plugin.PluginSetPose(seconds) != 0; });
    limits.binnings =
        validBinnings([&](int32_t b) { return plugin.PluginIsAValidBinning(static_cast<uint32_t>(b)) != 0; });
    return limits;
}

StepCheck checkStep(PluginLibrary& plugin, const CameraProperties& camera, const CameraLimits& limits,
                    const StepSettings& settings)
{
    // On a refusal the step is returned only partly filled, so a caller has to look at `refusal`
    // before using it.
    StepCheck check;
    CameraStep& step = check.step;
    step.window = settings.window.value_or(CaptureWindow{1, 1, camera.width, camera.height});
    const CaptureWindow& w = step.window;
    if (!plugin.PluginSetWindow(w.x1, w.y1, w.x2, w.y2)) {
        check.refusal = "the camera refused the window " + windowText(w) + ": it takes "
            + describeWindowRule(camera.width, camera.height) + " (the sensor has " + std::to_string(camera.width)
            + " x " + std::to_string(camera.height) + " pixels)";
        return check;
    }
    if (!plugin.PluginSetBinning(settings.binning)) {
        check.refusal = "the camera refused the binning " + std::to_string(settings.binning)
            + " (valid binnings: " + describeBinnings(limits.binnings) + ")";
        return check;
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
            return check;
        }
        // The range is kept in whole milliseconds: a shortest of 20 gives 0.02 s, which rounds
        // back to 20 and so passes the check against the shortest below.
        step.exposureSeconds = static_cast<double>(limits.exposure->shortestMs) / 1000.0;
    } else {
        step.exposureSeconds = settings.exposureSeconds.value_or(kDefaultExposureSeconds);
    }
    // Stays empty when probing found no range; a light or dark step then rests on the setter's
    // answer alone.
    const std::string accepted = limits.exposure ? " (it takes " + describeRange(*limits.exposure) + ")" : "";
    if (!plugin.PluginSetPose(step.exposureSeconds)) {
        check.refusal = "the camera refused the exposure time " + formatSeconds(step.exposureSeconds) + " s" + accepted;
        return check;
    }
    // The exposure command carries whole milliseconds: a time that rounds below the shortest
    // would expose for another time than the one asked.
    if (limits.exposure && std::llround(step.exposureSeconds * 1000.0) < limits.exposure->shortestMs) {
        // With a shortest of 20 ms, 0.0196 s rounds to 20 and passes, while 0.0194 s rounds to 19
        // and ends here even though the setter took it.
        check.refusal = "the exposure time " + formatSeconds(step.exposureSeconds) + " s is shorter than the camera's "
            + "shortest" + accepted;
        return check;
    }

    // Both bounds belong to the window, hence the + 1. The division drops an incomplete last
    // pixel: columns 1 to 765 at binning 2 give 382, and a single column gives 0, refused below.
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

void applyStep(PluginLibrary& plugin, const CameraStep& step, const StepSettings& settings)
{
    // The answers are not looked at: checkStep already had these same values accepted.
    plugin.PluginSetWindow(step.window.x1, step.window.y1, step.window.x2, step.window.y2);
    plugin.PluginSetBinning(settings.binning);
    plugin.PluginSetPose(step.exposureSeconds);
    // The plug-in's open puts the shutter back to following the exposure: set it after.
    if (frameTypeInfo(settings.type).shutterOpen)
        plugin.PluginShutterSynchro();
    else
        plugin.PluginShutterClosed();
}
