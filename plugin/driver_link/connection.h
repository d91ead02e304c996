#pragma once
#include <string>

#include "state/plugin_state.h"

// What the connection needs from the platform, apart from the sequence so that the sequence
// stays pure and can be tested natively.
struct ConnectionPlatform {
    void (*loadSettings)(PluginSettings& settings);
    void* (*loadLibrary)();                        // the driver module, or null
    DriverEntryFn (*resolveEntry)(void* module);   // AskForExecuteCCDCommand, or null
    void (*releaseLibrary)(void* module);
    // After a load that gave null: what the loader met (the folders it searched, the file that
    // would not load), for the trace. Null: a loader with nothing to tell.
    std::string (*loadFailure)() = nullptr;
};

// Loads the settings and the driver, resolves its entry and runs the four connection commands.
bool openConnection(PluginState& s, const ConnectionPlatform& platform);

// openConnection with the given way of loading the settings (the settings store's, handed in by
// the exports) and the Windows loader (connection_win.cpp).
bool pluginOpen(PluginState& s, void (*loadSettings)(PluginSettings& settings));
