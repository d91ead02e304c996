#pragma once
// What the replay host shares with the plug-in across the exports' edge: the 48 exports as a
// host resolves them and the type of the host's time source. Included through this header alone.
#include "capture/plugin_library.h"
