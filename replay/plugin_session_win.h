#pragma once
// The plug-in driven as an imaging program drives it, one host call at a time: for the replay
// host, and for the program that records the golden traces against the simulator.
#include <cstdint>
#include <string>
#include <vector>

#include "interface/plugin_library.h"

namespace orvantelle {

// The folder of the running program, with its trailing separator.
std::string programFolder();

// PluginOrvantelle.ini in `folder` (the host's) with "Mode debug" on, so that the plug-in
// traces, and a non-zero address, so that it never reads the registry mirror. False when the
// file cannot be written.
bool writeTracingSettings(const std::string& folder);

// What the host asks for after each open, none of which shows in the trace: the sensor's top
// left corner up to maxSide pixels a side, binning 1, the exposure time.
struct Acquisition {
    int32_t maxSide = 4096;
    double poseSeconds = 1.0;
};

class PluginSession {
public:
    // A cell the plug-in has not written.
    static constexpr uint16_t kUntouched = 0xA5A5;

    explicit PluginSession(Acquisition acquisition) : acquisition_(acquisition) {}

    bool load(const std::string& pluginPath);
    void unload() { plugin_.unload(); }
    const std::string& error() const { return plugin_.error(); }

    // PluginOpen, then the window, binning, exposure time and time source for the sensor it found.
    bool open();
    bool startPose();
    bool stopPose();
    // PluginReadCCD into a fresh image table of the window's size, every cell kUntouched first.
    bool readCcd();

    // The image table of the last readout: rows of width() cells.
    const std::vector<uint16_t>& cells() const { return cells_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

private:
    Acquisition acquisition_;
    PluginLibrary plugin_;
    // The binned window the plug-in holds: 1 x 1 until it accepts one (its window is then 0..0).
    int32_t width_ = 1;
    int32_t height_ = 1;
    std::vector<uint16_t> cells_;
};
}   // namespace orvantelle
