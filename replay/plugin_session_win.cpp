#include "replay/plugin_session_win.h"

#include <windows.h>

#include <algorithm>

#include "common/module_path.h"
#include "interface/time_source.h"

namespace orvantelle {

namespace {

// The host's time source, at a fixed instant: no trace line shows the time, and a replay that
// does the same every time is easier to reason about.
CalendarTime fixedInstant() { return {2024, 3, 9, 22, 15, 0, 0}; }

constexpr TimeSourceRoutine kTimeSource = &timeSourceOf<fixedInstant>;

}   // namespace

std::string programFolder() { return moduleFolder(nullptr); }

bool writeTracingSettings(const std::string& folder)
{
    struct Key {
        const char* key;
        const char* value;
    };
    constexpr Key kKeys[] = {
        {"IP1", "127"},   {"IP2", "0"},      {"IP3", "0"},         {"IP4", "1"},
        {"Port", "5000"}, {"Debug", "True"}, {"InvObtu", "False"}, {"ReadSpeed", "4"},
    };
    const std::string path = folder + "PluginOrvantelle.ini";
    DeleteFileA(path.c_str());
    bool written = true;
    for (const Key& k : kKeys)
        written = WritePrivateProfileStringA("Orvantelle", k.key, k.value, path.c_str()) != 0 && written;
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());   // out to the file now
    return written;
}

bool PluginSession::load(const std::string& pluginPath)
{
    if (!plugin_.load(pluginPath))
        return false;
    plugin_.PluginSetHourServer(kTimeSource);
    return true;
}

bool PluginSession::open()
{
    const bool opened = plugin_.PluginOpen() != 0;
    const int32_t side = std::max(acquisition_.maxSide, 2);
    const int32_t x2 = std::min(plugin_.PluginGetXSize(), side);
    const int32_t y2 = std::min(plugin_.PluginGetYSize(), side);
    // A refused window leaves the plug-in's earlier one, and the table keeps its size.
    if (plugin_.PluginSetWindow(1, 1, x2, y2)) {
        width_ = x2;
        height_ = y2;
    }
    plugin_.PluginSetBinning(1);
    plugin_.PluginSetPose(acquisition_.poseSeconds);
    return opened;
}

bool PluginSession::startPose() { return plugin_.PluginStartPose() != 0; }

bool PluginSession::stopPose() { return plugin_.PluginStopPose() != 0; }

bool PluginSession::readCcd()
{
    cells_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), kUntouched);
    std::vector<uint16_t*> rows(static_cast<size_t>(height_));
    for (int32_t r = 0; r < height_; ++r)
        rows[static_cast<size_t>(r)] = cells_.data() + static_cast<size_t>(r) * static_cast<size_t>(width_);
    uint16_t** table = rows.data();
    return plugin_.PluginReadCCD(&table, width_, height_) != 0;
}
}   // namespace orvantelle
