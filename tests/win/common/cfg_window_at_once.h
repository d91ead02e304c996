#pragma once
// Shows the plug-in's configuration window and closes it at once with its close box, from the
// calling thread itself: a thread timer posts the close as soon as the window shows. It works
// from inside any wait of the plug-in, where a second thread could not tell which of several
// nested windows is whose.
#include <windows.h>

#include <cstring>

#include "tests/common/cfg_window_caption.h"

namespace orvantelle {

namespace cfg_window_at_once {

inline BOOL CALLBACK closeIfTheWindow(HWND window, LPARAM)
{
    char caption[64] = {};
    GetWindowTextA(window, caption, sizeof caption);
    if (IsWindowVisible(window) && std::strcmp(caption, kCfgCaption) == 0)
        PostMessageA(window, WM_CLOSE, 0, 0);
    return TRUE;
}

inline void CALLBACK closeTick(HWND, UINT, UINT_PTR, DWORD)
{
    EnumThreadWindows(GetCurrentThreadId(), closeIfTheWindow, 0);
}

}   // namespace cfg_window_at_once

// show: the call of PluginShowCfgWindow; its result is returned.
template <typename Show>
auto showCfgWindowClosedAtOnce(Show&& show)
{
    // Again at every tick until the call returns: a close posted before the modal run has
    // begun may be lost.
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, cfg_window_at_once::closeTick);
    auto result = show();
    KillTimer(nullptr, timer);
    return result;
}
}   // namespace orvantelle
