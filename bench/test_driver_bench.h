#pragma once
// The set-up of the benchmarks that run against the scriptable test driver: the plug-in loaded
// by path, opened on a sensor of the given size, a full window at binning 1, a short exposure
// and the host's clock registered.
#include <cstdio>
#include <string>

#include "bench_support.h"
#include "interface/plugin_library.h"
#include "tests/win/common/driver_script.h"

namespace orvantelle {

namespace bench {

inline bool openOnTestDriver(PluginLibrary& plugin, int32_t width, int32_t height)
{
    writeSettings();
    if (!plugin.load(PLUGIN_DLL_PATH)) {
        std::fprintf(stderr, "%s\n", plugin.error().c_str());
        return false;
    }
    TD_Reset();
    const std::string w = "WidthPixels = " + std::to_string(width);
    const std::string h = "HeightPixels = " + std::to_string(height);
    queue("GetClockModes", {"SUCCES", w.c_str(), h.c_str()});
    if (!plugin.PluginOpen() || !plugin.PluginSetBinning(1) || !plugin.PluginSetWindow(1, 1, width, height)
        || !plugin.PluginSetPose(0.001)) {
        std::fprintf(stderr, "the plug-in refused the set-up\n");
        return false;
    }
    plugin.PluginSetHourServer(kLocalTimeSource);
    return true;
}

}
}   // namespace orvantelle
