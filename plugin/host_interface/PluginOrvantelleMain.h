#pragma once
// The export module: the 48 exported functions and the process-wide plug-in state.
#include <cstdint>

#include "state/plugin_state.h"

namespace orvantelle {

// Every export: undecorated C name (the .def file fixes names and ordinals), caller cleans up.
#define PLUGIN_EXPORT(type) extern "C" ORV_CDECL type

// Module start-up and shutdown, run by the loader notifications in order. libraryFreed: the
// library is being freed (FreeLibrary), not the process ending.
void exportModuleStartup();
void exportModuleShutdown(bool libraryFreed);
}   // namespace orvantelle
