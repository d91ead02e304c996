#pragma once
// What a test that runs the plug-in against the camera simulator sets up around it: the plug-in's
// settings file beside the host, the simulator's defaults, a host clock that stands still, and
// the simulator's model of the cells a host gets from a frame.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host_clocks.h"
#include "host_folder.h"
#include "interface/plugin_library.h"
#include "plugin_session.h"
#include "simulator/sim_config.h"
#include "simulator/sky_model.h"

namespace orvantelle {

inline constexpr int32_t kSimulatorWidth = 768;   // the simulator's sensor without a settings file
inline constexpr int32_t kSimulatorHeight = 512;
inline constexpr uint64_t kSimulatorSeed = 1;

// The plug-in's settings beside the host. Read speed 0 by default: the simulator's fastest
// readout, so that a test spends its time in the plug-in rather than in simulated digitising.
// The simulator refuses "OPEN_Driver" for a first address number above 255, as a driver does
// with an address typed wrong.
inline void writePluginSettings(int32_t ip1 = 10, bool debug = false, int32_t readSpeed = 0)
{
    const std::string ip1Text = std::to_string(ip1), readSpeedText = std::to_string(readSpeed);
    TestSettings settings;
    settings.ip[0] = ip1Text.c_str();
    settings.debug = debug ? "True" : "False";
    settings.readSpeed = readSpeedText.c_str();
    writeSettings(settings);
}

// The simulator's default sensor and name, with its noise fixed by kSimulatorSeed: without a
// seed every run has noise of its own, and no frame could be compared with the model.
// A sensor of width x height (0 x 0: the default one) beside the driver in `folder`, this
// program's by default.
inline void useSimulatorSensor(int32_t width, int32_t height, const std::string& folder = hostFolder())
{
    std::ofstream ini(folder + sim::kConfigFileName, std::ios::binary | std::ios::trunc);
    ini << "[Simulator]\r\n";
    if (width > 0 && height > 0)
        ini << "WidthPixels=" << width << "\r\nHeightPixels=" << height << "\r\n";
    ini << "Seed=" << kSimulatorSeed << "\r\n";
}

inline void useSimulatorDefaults() { useSimulatorSensor(0, 0); }

// The plug-in's settings written (as writePluginSettings), the simulator's defaults, the plug-in
// loaded by path and `clock` registered as the host's time source. False when the plug-in does
// not load (plugin.error() says why).
inline bool loadWithTheSimulator(PluginLibrary& plugin, TimeSourceRoutine clock, bool debug = false,
                                 int32_t readSpeed = 0)
{
    writePluginSettings(10, debug, readSpeed);
    useSimulatorDefaults();
    if (!plugin.load(PLUGIN_DLL_PATH))
        return false;
    plugin.PluginSetHourServer(clock);
    return true;
}

// The milliseconds from midnight of an end time, as the getters report it.
inline int64_t millisecondsOfDay(uint16_t hour, uint16_t minute, uint16_t second, uint16_t millisecond)
{
    return ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
}

// The top-left w by h cells of the frame the simulator renders for `request`, row after row. The
// noise is keyed by sensor pixel, so these are the samples of the window cut to those cells.
inline std::vector<uint16_t> modelCells(const sim::Scene& scene, sim::FrameRequest request, int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0)
        return {};
    request.x2 = request.x1 + w * request.binX - 1;
    request.y2 = request.y1 + h * request.binY - 1;
    return sim::renderFrame(scene, request);
}
}   // namespace orvantelle
