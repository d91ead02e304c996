#pragma once
#include <cstdint>

#include "state/plugin_state.h"

namespace orvantelle {

// imageRef: the host's word that holds the address of its table of row addresses.
bool readCcd(PluginState& s, uint16_t** const* imageRef, int32_t maxWidth, int32_t maxHeight);

// Returns after at least ms milliseconds, dispatching the calling thread's messages meanwhile.
void WaitPumping(int32_t ms);
}   // namespace orvantelle
