#include <windows.h>

#include "settings/settings_store.h"

// First version: settings are not stored yet.
void LoadSettings(PluginSettings&) {}
bool SaveSettings(const PluginSettings&) { return false; }
std::string settingsFilePath() { return {}; }
