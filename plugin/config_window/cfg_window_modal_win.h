#pragma once
// The configuration window's modal run, as a modal form of the host's toolkit has it: every
// window of the host's thread disabled while it runs, the thread's messages dispatched, and the
// window's messages shown in boxes of its own, in the centre of the screen.
#include <windows.h>

#include <string>

namespace orvantelle {

enum class ModalResult { None, Ok, Cancel };

void centreOnScreen(HWND window);

// Shows one of the window's messages: no icon, one OK button, centred on the screen. With an
// owner the box is modal to it; without one it disables every window of the thread. Wide, so
// that a file path can be named whatever its folder's letters; the 8-bit texts are read in the
// ANSI code page, as the ANSI box would read them.
void showMessage(HWND owner, const std::wstring& text);
void showMessage(HWND owner, const char* text);

// Shows `dialog`, gives `firstFocus` the focus and dispatches the thread's messages until
// `result` (set by the dialog's handlers) is no longer None. A run that cannot go on (the
// window destroyed, the application quitting) ends as Cancel. The window is hidden when this
// returns, before the host's windows are enabled again, so that the activation goes back to the
// host and not to another program.
void runModal(HWND dialog, HWND firstFocus, ModalResult& result);
}   // namespace orvantelle
