#pragma once
#include "host_interface/plugin_state.h"

// Loads the settings and the driver, resolves its entry and runs the four connection commands.
bool pluginOpen(PluginState& s);
