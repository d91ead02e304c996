#pragma once

namespace orvantelle {
// The plug-in's own module handle, known from the loader's attach notification: the
// configuration window's controls belong to this module. Free of Windows headers.

void* pluginModuleHandle();
void setPluginModuleHandle(void* module);
}   // namespace orvantelle
