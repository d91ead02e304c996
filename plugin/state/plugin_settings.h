#pragma once
// The settings record, a part of the plug-in state: what the settings file and its registry
// mirror keep and the configuration window edits. A header of its own, so that those two parts
// take the record without the rest of the state. No Windows header.
#include <cstdint>

#include "interface/plugin_exports.h"

namespace orvantelle {

inline Boolean toBoolean(bool b) { return b ? 1 : 0; }

struct PluginSettings {
    int32_t IP1 = 0;
    int32_t IP2 = 0;
    int32_t IP3 = 0;
    int32_t IP4 = 0;
    int32_t Port = 0;
    Boolean Debug = 0;
    Boolean InvObtu = 0;
    int32_t ReadSpeed = 0;
};

// The load-time values of the settings record.
inline constexpr PluginSettings kLoadTimeSettings{192, 168, 0, 200, 192, 0, 0, 4};
}   // namespace orvantelle
