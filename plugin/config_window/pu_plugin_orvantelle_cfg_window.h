#pragma once
#include <string>

#include "state/plugin_settings.h"

// How the window saves what the user confirmed: the settings store's own functions, handed in
// by the exports.
struct CfgWindowSaving {
    bool (*save)(const PluginSettings& settings);   // true when the settings file was written
    std::wstring (*filePath)();                     // named in the message when it was not
};

// Runs the configuration window modally over `settings`; on OK, the confirmed values replace
// them and are saved. True in every case.
bool showCfgWindow(PluginSettings& settings, const CfgWindowSaving& saving);
