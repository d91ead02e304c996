#pragma once
// The configuration window's bitmap buttons, drawn by the plug-in: the bevel, the default
// button's dark frame, the glyph of the row (a green check mark or a red cross), the caption
// and the focus rectangle.
#include <windows.h>

#include "config_window/cfg_window_layout.h"

namespace orvantelle {

// Draws the button of `row` as the system asks in `item`; `isDefault` for the button that Enter
// presses, `dpi` the resolution the window is laid out at.
void drawBitBtn(const DRAWITEMSTRUCT& item, const ControlLayout& row, bool isDefault, int dpi);
}   // namespace orvantelle
