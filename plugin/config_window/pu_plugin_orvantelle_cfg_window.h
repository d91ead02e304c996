#pragma once
#include "host_interface/plugin_state.h"

// Runs the configuration window modally; saves on OK. True in every case.
bool showCfgWindow(PluginState& s);
