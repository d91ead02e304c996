#include <windows.h>

#include "config_window/pu_plugin_orvantelle_cfg_window.h"

// First version: no window yet.
bool showCfgWindow(PluginState&) { return true; }
