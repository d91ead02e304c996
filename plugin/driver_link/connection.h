#pragma once
#include <optional>
#include <string>

#include "state/plugin_state.h"

namespace orvantelle {

// What the connection needs from the platform, apart from the sequence so that the sequence
// stays pure and can be tested natively.
class ConnectionPlatform {
public:
    virtual void loadSettings(PluginSettings& settings) = 0;
    virtual void* loadLibrary() = 0;                        // the driver module, or null
    virtual DriverEntryFn resolveEntry(void* module) = 0;   // AskForExecuteCCDCommand, or null
    virtual void releaseLibrary(void* module) = 0;
    // After a load that gave null: what the loader met (the folders it searched, the file that
    // would not load), for the trace. None: a loader with nothing to tell.
    virtual std::optional<std::string> loadFailure() { return std::nullopt; }

protected:
    ~ConnectionPlatform() = default;
};

// Loads the settings and the driver, resolves its entry and runs the four connection commands.
bool openConnection(PluginState& s, ConnectionPlatform& platform);

// openConnection with the given way of loading the settings (the settings store's, handed in by
// the exports) and the Windows loader (connection_win.cpp).
bool pluginOpen(PluginState& s, void (*loadSettings)(PluginSettings& settings));
}   // namespace orvantelle
