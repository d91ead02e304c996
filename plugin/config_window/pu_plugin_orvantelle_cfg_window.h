#pragma once
#include <string>

#include "host_interface/plugin_state.h"

// How the window saves what the user confirmed: the settings store's own functions, handed in
// by the exports.
struct CfgWindowSaving {
    bool (*save)(const PluginSettings& settings);   // true when the settings file was written
    std::wstring (*filePath)();                     // named in the message when it was not
};

// Runs the configuration window modally; saves on OK. True in every case.
bool showCfgWindow(PluginState& s, const CfgWindowSaving& saving);
