#pragma once
// What can be learnt of a camera that did not open, once PluginOpen has said no.
#include <string>

namespace orvantelle {

// The reason to follow "the camera did not open": the plug-in's trace when Debug left one,
// else whether the driver beside the program loads at all.
std::string openFailureReason();
}   // namespace orvantelle
