#pragma once
// The camera's side of a run: what it is, what it accepts, and each step's settings as the
// plug-in's setters take them.
#include "capture/run/camera_steps.h"
#include "interface/plugin_library.h"

namespace orvantelle {

CameraProperties readProperties(PluginLibrary& plugin);

// Asks the setters; leaves the plug-in's exposure time at whatever was tried last.
CameraLimits probeLimits(PluginLibrary& plugin);

// checkStep through the plug-in's own setters.
StepCheck checkStep(PluginLibrary& plugin, const CameraProperties& camera, const CameraLimits& limits,
                    const StepSettings& settings);

// settingsRefusal through the plug-in's own setters, which need no open camera.
std::string settingsRefusal(PluginLibrary& plugin, const CameraLimits& limits, const StepSettings& settings);

// Sets a checked step's settings again before its frames: the checks of later steps replaced them.
void applyStep(PluginLibrary& plugin, const CameraStep& step, const StepSettings& settings);
}   // namespace orvantelle
