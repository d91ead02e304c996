#pragma once
// Moving the settings record to and from the settings file and the registry mirror, through
// whatever medium the caller gives. Free of Windows headers.
#include "settings/settings_medium.h"
#include "state/plugin_settings.h"

namespace orvantelle {

// Replaces all eight fields from the file; when the address then reads 0.0.0.0, replaces
// address numbers from the mirror until the first value that cannot be read or converted.
// Writes nothing.
void loadSettingsFrom(SettingsMedium& medium, PluginSettings& settings);

// Writes all eight keys and flushes the file, then the four address values to the mirror (its
// failures ignored). True when every key was written to the file.
bool saveSettingsTo(SettingsMedium& medium, const PluginSettings& settings);
}   // namespace orvantelle
