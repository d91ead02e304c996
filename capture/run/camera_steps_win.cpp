/*
 * Connects the plug-in's functions to the camera rules that work on plain callables. The plug-in's
 * integer answers become bools, and checkStep and settingsRefusal pass them on as StepSetters.
 * probeLimits gives the limits those checks use, and applyStep sends a checked step to the
 * plug-in.
 */
#include "capture/run/camera_steps_win.h"

namespace orvantelle {

CameraProperties readProperties(PluginLibrary& plugin)
{
    CameraProperties p;
    const char* name = plugin.PluginGetName();
    // A null name becomes an empty string, since std::string cannot be built from null.
    p.pluginName = name != nullptr ? name : "";
    p.instrument = instrumentName(p.pluginName);
    p.width = plugin.PluginGetXSize();
    p.height = plugin.PluginGetYSize();
    p.pixelWidth = plugin.PluginGetXPixelSize();
    p.pixelHeight = plugin.PluginGetYPixelSize();
    p.hasShutter = plugin.PluginHasAShutter() != 0;
    p.hasTemperature = plugin.PluginHasTemperature() != 0;
    p.saturation = plugin.PluginGetSaturationLevel();
    return p;
}

// The search tries times through PluginSetPose itself, so the exposure set before is not kept.
CameraLimits probeLimits(PluginLibrary& plugin)
{
    CameraLimits limits;
    limits.exposure = findExposureRange([&](double seconds) { return plugin.PluginSetPose(seconds) != 0; });
    limits.binnings =
        validBinnings([&](int32_t b) { return plugin.PluginIsAValidBinning(static_cast<uint32_t>(b)) != 0; });
    return limits;
}

namespace {

// The callables hold the plug-in by reference and must not outlive it.
StepSetters settersOf(PluginLibrary& plugin)
{
    return {
        [&](const CaptureWindow& w) { return plugin.PluginSetWindow(w.x1, w.y1, w.x2, w.y2) != 0; },
        [&](int32_t binning) { return plugin.PluginSetBinning(binning) != 0; },
        [&](double seconds) { return plugin.PluginSetPose(seconds) != 0; },
    };
}

}   // namespace

StepCheck checkStep(PluginLibrary& plugin, const CameraProperties& camera, const CameraLimits& limits,
                    const StepSettings& settings)
{
    // The StepSetters argument picks the other overload, so this does not call itself.
    return checkStep(settersOf(plugin), camera, limits, settings);
}

std::string settingsRefusal(PluginLibrary& plugin, const CameraLimits& limits, const StepSettings& settings)
{
    return settingsRefusal(settersOf(plugin), limits, settings);
}

// The time comes from `step`, not `settings`: for a bias, checkStep put the camera's shortest
// there.
void applyStep(PluginLibrary& plugin, const CameraStep& step, const StepSettings& settings)
{
    plugin.PluginSetWindow(step.window.x1, step.window.y1, step.window.x2, step.window.y2);
    plugin.PluginSetBinning(settings.binning);
    plugin.PluginSetPose(step.exposureSeconds);
    // The plug-in's open puts the shutter back to following the exposure: set it after.
    if (frameTypeInfo(settings.type).shutterOpen)
        plugin.PluginShutterSynchro();
    else
        plugin.PluginShutterClosed();
}
}   // namespace orvantelle
