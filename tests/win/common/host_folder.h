#pragma once
// The host's folder, with its trailing separator: where the plug-in looks for its settings file
// and where a test program keeps the CCD_Driver.dll it was built with.
#include <string>

#include "common/module_path.h"

namespace orvantelle {

inline std::string hostFolder() { return moduleFolder(nullptr); }

// The plug-in's settings file, beside the host.
inline std::string pluginIniPath() { return hostFolder() + "PluginOrvantelle.ini"; }
}   // namespace orvantelle
