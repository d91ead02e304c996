#pragma once
#include <string>

#include "state/plugin_settings.h"

namespace orvantelle {

// How the window saves what the user confirmed: the settings store's own functions, handed in
// by the exports.
class CfgWindowSaving {
public:
    virtual bool save(const PluginSettings& settings) = 0;   // true when the settings file was written
    virtual std::wstring filePath() = 0;                     // named in the message when it was not

protected:
    ~CfgWindowSaving() = default;
};

// Runs the configuration window modally over `settings`; on OK, the confirmed values replace
// them and are saved. True in every case.
bool showCfgWindow(PluginSettings& settings, CfgWindowSaving& saving);
}   // namespace orvantelle
