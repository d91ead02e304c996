#pragma once
#include <string>

#include "state/plugin_settings.h"

namespace orvantelle {

// Replaces the record from the settings file beside the host executable, and the address from
// the registry mirror when the file gives an all-zero address.
void LoadSettings(PluginSettings& settings);

// Writes the record to the settings file, then the address to the registry mirror. True when
// the settings file was written.
bool SaveSettings(const PluginSettings& settings);

// The settings file's full path (the host executable's folder + "PluginOrvantelle.ini"), in
// wide characters so that a folder named outside the ANSI code page is named exactly; empty
// when it cannot be had.
std::wstring settingsFilePath();
}   // namespace orvantelle
