#include <windows.h>

#include "driver_link/readout.h"

// First version: no readout yet.
bool readCcd(PluginState&, uint16_t** const*, int32_t, int32_t) { return false; }

void WaitPumping(int32_t) {}
