#pragma once
// A message-only window of the calling thread: where posted messages and timers arrive that no
// one sees. The class is registered on first use (a later registration fails harmlessly, and the
// first one's procedure stands); `context` is kept in the window's user data.
#include <windows.h>

#include "common/unique_handle.h"

namespace orvantelle {

inline UniqueWindow createMessageOnlyWindow(const char* className, WNDPROC procedure, void* context = nullptr)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = className;
    RegisterClassA(&windowClass);
    UniqueWindow window(
        CreateWindowExA(0, className, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr));
    if (window && context != nullptr)
        SetWindowLongPtrA(window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(context));
    return window;
}

// The context a window was created with, or null (before it was set, or for none).
template <typename Context>
Context* windowContext(HWND window)
{
    return reinterpret_cast<Context*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}
}   // namespace orvantelle
