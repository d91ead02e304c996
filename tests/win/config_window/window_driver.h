#pragma once
// Drives the configuration window from a second thread, as a user would: texts typed into the
// fields, buttons and keys pressed, message boxes found, read and dismissed.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "interface/plugin_library.h"
#include "tests/common/cfg_window_caption.h"

namespace orvantelle {

inline constexpr DWORD kWaitMs = 5000;

class WindowDriver {
public:
    explicit WindowDriver(DWORD windowThread) : thread_(windowThread) {}

    // Waits for the configuration window to be shown with the focus on one of its controls;
    // false after kWaitMs.
    bool waitForWindow();
    HWND window() const { return window_; }
    DWORD thread() const { return thread_; }

    // A control of the window by its name in the layout (Panel1, Edit3, BitBtn2 ...).
    HWND control(const char* name) const;
    void setText(const char* name, const std::string& text) const;
    std::string text(const char* name) const;
    void setCheck(const char* name, bool on) const;
    bool checked(const char* name) const;

    // Presses a button as a click does: the press is posted, the handler runs on the window's thread.
    void press(const char* name) const;
    // A key pressed in the control that has the focus.
    void pressKey(UINT virtualKey) const;
    void focusOn(const char* name) const;
    HWND focus() const;

    // The first message box that appears on the window's thread, or null after waitMs.
    HWND waitForBox(DWORD waitMs = kWaitMs) const;
    // Dismisses a box with its OK button and waits until it is gone.
    void dismiss(HWND box) const;
    // True when the window is hidden or destroyed within kWaitMs.
    bool waitClosed() const;
    bool isOpen() const;

    // Everything still shown on the window's thread is closed (a failing case must not hang
    // the program); true when there was something to close.
    bool closeLeftovers() const;

private:
    DWORD thread_;
    HWND window_ = nullptr;
};

// The visible dialog-class windows of a thread other than the configuration window.
std::vector<HWND> messageBoxesOf(DWORD thread);

struct BoxContent {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;   // captions of the visible buttons
    bool hasIcon = false;
    RECT rect = {};
};
BoxContent readBox(HWND box);

// Runs PluginShowCfgWindow on the calling thread while `script` drives the window from another
// thread. Whatever the script leaves open is closed and reported as a failure.
Boolean runWindow(PluginLibrary& plugin, const std::function<void(WindowDriver&)>& script);

// The screen's centre, to compare a window's centre with.
POINT screenCentre();
POINT centreOf(const RECT& r);
}   // namespace orvantelle
