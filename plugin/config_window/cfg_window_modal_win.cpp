// The modal run of the configuration window, with a loop of our own so that every window of the
// host's thread is disabled while it runs, and the message boxes it shows.
#include "config_window/cfg_window_modal_win.h"

#include <vector>

#include "common/fp_guard.h"
#include "common/unique_handle.h"
#include "config_window/cfg_window_fields.h"
#include "util/ansi_text.h"

namespace orvantelle {

namespace {

// A message box is placed by the system over its owner or wherever the system likes; the
// window's messages belong in the centre of the screen. A hook on this thread moves the box
// when it is first activated, before it is drawn.
bool* gBoxToCentre = nullptr;

LRESULT CALLBACK centreBoxHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE && gBoxToCentre != nullptr && *gBoxToCentre) {
        const HWND box = reinterpret_cast<HWND>(wParam);
        char className[16] = {};
        GetClassNameA(box, className, sizeof className);
        if (lstrcmpA(className, "#32770") == 0) {
            *gBoxToCentre = false;
            centreOnScreen(box);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Every visible, enabled top-level window of the calling thread (the host's) is disabled for
// the life of this object, and enabled again afterwards.
class HostWindowsDisabled {
public:
    explicit HostWindowsDisabled(HWND dialog) : dialog_(dialog), previousActive_(GetActiveWindow())
    {
        EnumThreadWindows(GetCurrentThreadId(), &HostWindowsDisabled::disableOne, reinterpret_cast<LPARAM>(this));
    }
    ~HostWindowsDisabled()
    {
        for (HWND w : disabled_)
            if (IsWindow(w))
                EnableWindow(w, TRUE);
        if (previousActive_ != nullptr && IsWindow(previousActive_))
            SetActiveWindow(previousActive_);
    }
    HostWindowsDisabled(const HostWindowsDisabled&) = delete;
    HostWindowsDisabled& operator=(const HostWindowsDisabled&) = delete;

private:
    static BOOL CALLBACK disableOne(HWND w, LPARAM self) noexcept
    {
        auto* me = reinterpret_cast<HostWindowsDisabled*>(self);
        if (w == me->dialog_ || !IsWindowVisible(w) || !IsWindowEnabled(w))
            return TRUE;
        try {
            me->disabled_.push_back(w);   // recorded first, so that it is surely enabled again
        } catch (...) {
            return FALSE;
        }
        EnableWindow(w, FALSE);
        return TRUE;
    }

    HWND dialog_;
    HWND previousActive_;
    std::vector<HWND> disabled_;
};

}   // namespace

void centreOnScreen(HWND window)
{
    RECT r;
    GetWindowRect(window, &r);
    const int x = (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void showMessage(HWND owner, const std::wstring& text)
{
    bool pending = true;
    bool* const outer = gBoxToCentre;   // a box shown from a handler nested in another box
    gBoxToCentre = &pending;
    UniqueHook hook(SetWindowsHookExA(WH_CBT, centreBoxHook, nullptr, GetCurrentThreadId()));
    {
        HostFpScope host;   // the box's own loop runs the host's window procedures
        MessageBoxW(owner, text.c_str(), wideFromAnsi(kCfgMessageTitle).c_str(),
                    MB_OK | (owner ? MB_APPLMODAL : MB_TASKMODAL));
    }
    hook.reset();
    gBoxToCentre = outer;
}

void showMessage(HWND owner, const char* text) { showMessage(owner, wideFromAnsi(text)); }

void runModal(HWND dialog, HWND firstFocus, ModalResult& result)
{
    HostWindowsDisabled hostDisabled(dialog);
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    // The first control of the tab order takes the focus, as in any dialog.
    SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(firstFocus), TRUE);
    {
        HostFpScope host;   // from here on the loop dispatches the host's messages too
        while (result == ModalResult::None) {
            if (!IsWindow(dialog)) {
                result = ModalResult::Cancel;
                break;
            }
            MSG msg;
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0) {
                // The host's application is quitting: its own loop must still see the quit.
                PostQuitMessage(static_cast<int>(msg.wParam));
                result = ModalResult::Cancel;
                break;
            }
            if (got < 0) {
                result = ModalResult::Cancel;
                break;
            }
            if (!IsDialogMessageW(dialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }
    if (IsWindow(dialog))
        ShowWindow(dialog, SW_HIDE);
}
}   // namespace orvantelle
