#pragma once

namespace orvantelle {
// The configuration window's caption, the one name by which the tests find the window. Written
// out here rather than taken from the plug-in, so that a test that finds the window also checks
// the caption the plug-in shows. No Windows header: every test layer shares it.
inline constexpr char kCfgCaption[] = "Configuration de l'orvantelle";
}   // namespace orvantelle
