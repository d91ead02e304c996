#pragma once
// What the replay host shares with the plug-in across the exports' edge (the 48 exports as a
// host resolves them, the type of the host's time source) and the owners of Windows handles.
// The replay's Windows programs include them through this header alone.
#include "common/unique_handle.h"
#include "interface/plugin_library.h"
