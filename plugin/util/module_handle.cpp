#include "util/module_handle.h"

namespace orvantelle {

namespace {
void* gModule = nullptr;   // set once at attach, for the life of the process
}

void* pluginModuleHandle() { return gModule; }

void setPluginModuleHandle(void* module) { gModule = module; }
}   // namespace orvantelle
