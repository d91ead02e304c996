#include <windows.h>

#include "driver_link/connection.h"

namespace {
// By the bare module name: the default search order finds the driver beside the host.
void* loadDriverLibrary() { return LoadLibraryA(kDriverModuleName); }

DriverEntryFn resolveDriverEntry(void* module)
{
    return reinterpret_cast<DriverEntryFn>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), kDriverEntryName)));
}

void releaseDriverLibrary(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
}

bool pluginOpen(PluginState& s, void (*loadSettings)(PluginSettings& settings))
{
    const ConnectionPlatform windows{loadSettings, loadDriverLibrary, resolveDriverEntry, releaseDriverLibrary};
    return openConnection(s, windows);
}
