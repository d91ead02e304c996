/*
 * Lets a test script operate the configuration window while the thread that owns it is held inside
 * PluginShowCfgWindow. runWindow starts a second thread, which waits for the window, runs the
 * script and then keeps polling until the show call has returned. State is set and read with sent
 * messages, so it is settled when the call returns; clicks, keys and closing are posted, so the
 * script can go on while their handlers run. Windows are found by caption, control id or owning
 * thread, and waiting goes through waitUntil, which polls rather than blocks.
 */
#include "window_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config_window/cfg_window_layout.h"

namespace orvantelle {

namespace {
constexpr DWORD kPollMs = 20;

std::string classOf(HWND w)
{
    char name[64] = {};
    GetClassNameA(w, name, sizeof name);
    return name;
}

std::string windowText(HWND w)
{
    // The extra character is room for the terminator that GetWindowTextA writes. Resizing to the
    // count it returns drops that again and also fits a text that became shorter between the two
    // calls.
    const int length = GetWindowTextLengthA(w);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    text.resize(static_cast<size_t>(GetWindowTextA(w, text.data(), length + 1)));
    return text;
}

struct ChildSearch {
    int id;
    HWND found;
};

BOOL CALLBACK matchId(HWND w, LPARAM p)
{
    auto* s = reinterpret_cast<ChildSearch*>(p);
    if (GetDlgCtrlID(w) == s->id) {
        s->found = w;
        // FALSE ends the enumeration at the first match; without a match found keeps the null it
        // was given.
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK collectBox(HWND w, LPARAM p)
{
    // "#32770" is the system's dialog class, which message boxes use. The caption test keeps the
    // configuration window itself from being taken for one.
    if (IsWindowVisible(w) && classOf(w) == "#32770" && windowText(w) != kCfgCaption)
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
    return TRUE;
}

BOOL CALLBACK collectChild(HWND w, LPARAM p)
{
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
    return TRUE;
}

template <typename Condition>
bool waitUntil(Condition condition, DWORD waitMs)
{
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. The condition is tested before the time, so even a wait of 0 tests it once.
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > waitMs)
            return false;
        Sleep(kPollMs);
    }
    return true;
}
}

bool WindowDriver::waitForWindow()
{
    // Shown, and the first control of the tab order given the focus, which the run does right
    // after showing it: only then does the user meet the window as it is.
    return waitUntil(
        [this] {
            // Looked up afresh on each poll, because the window may not exist yet when the driver
            // thread starts.
            window_ = FindWindowA(nullptr, kCfgCaption);
            return window_ != nullptr && IsWindowVisible(window_) && IsChild(window_, focus());
        },
        kWaitMs);
}

HWND WindowDriver::control(const char* name) const
{
    const ControlLayout* row = findCfgControl(name);
    if (row == nullptr) {
        ADD_FAILURE() << "no control named " << name << " in the layout";
        return nullptr;
    }
    // EnumChildWindows also visits children of children, so a control placed inside a panel is
    // found by its id too.
    ChildSearch s = {row->id, nullptr};
    EnumChildWindows(window_, matchId, reinterpret_cast<LPARAM>(&s));
    if (s.found == nullptr)
        ADD_FAILURE() << "the window has no control " << name;
    return s.found;
}

void WindowDriver::setText(const char* name, const std::string& text) const
{
    SendMessageA(control(name), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

std::string WindowDriver::text(const char* name) const { return windowText(control(name)); }

void WindowDriver::setCheck(const char* name, bool on) const
{
    // BM_SETCHECK changes the state without a click notification, so a handler for clicks does not
    // run; press is the way to trigger one.
    SendMessageA(control(name), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool WindowDriver::checked(const char* name) const
{
    return SendMessageA(control(name), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// A sent click would return only after its handler, and a handler showing a message box ends only
// when the script dismisses that box: the script would wait for itself.
void WindowDriver::press(const char* name) const { PostMessageA(control(name), BM_CLICK, 0, 0); }

HWND WindowDriver::focus() const
{
    // cbSize must be set before the call. GetFocus would not do here, since it sees only the
    // calling thread's own focus.
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread_, &info) ? info.hwndFocus : nullptr;
}

void WindowDriver::pressKey(UINT virtualKey) const
{
    const HWND target = focus();
    EXPECT_NE(target, nullptr) << "no control has the focus";
    // The scan code goes into bits 16 to 23 above a repeat count of 1; key up adds the two top
    // bits for "was down" and "released". Tab, scan code 0x0F, gives 0x000F0001 and 0xC00F0001.
    const UINT scan = MapVirtualKeyA(virtualKey, 0);
    PostMessageA(target, WM_KEYDOWN, virtualKey, static_cast<LPARAM>(1 | (scan << 16)));
    PostMessageA(target, WM_KEYUP, virtualKey, static_cast<LPARAM>(1 | (scan << 16) | 0xC0000000u));
}

void WindowDriver::focusOn(const char* name) const
{
    // TRUE says that the other parameter is a control's handle rather than a direction. The
    // message makes the window's own thread move the focus, which SetFocus cannot do from here.
    SendMessageA(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control(name)), TRUE);
}

HWND WindowDriver::waitForBox(DWORD waitMs) const
{
    HWND box = nullptr;
    // The result can be ignored, because box is null exactly when the wait ran out.
    waitUntil([&] {
        const std::vector<HWND> boxes = messageBoxesOf(thread_);
        box = boxes.empty() ? nullptr : boxes.front();
        return box != nullptr;
    }, waitMs);
    return box;
}

void WindowDriver::dismiss(HWND box) const
{
    std::vector<HWND> children;
    EnumChildWindows(box, collectChild, reinterpret_cast<LPARAM>(&children));
    HWND ok = nullptr;
    for (HWND c : children)
        if (classOf(c) == "Button" && IsWindowVisible(c))
            ok = c;
    if (ok != nullptr)
        PostMessageA(ok, BM_CLICK, 0, 0);
    else
        PostMessageA(box, WM_COMMAND, IDOK, 0);
    // Waiting until the handle is dead keeps a following waitForBox from finding the same box
    // again.
    EXPECT_TRUE(waitUntil([box] { return !IsWindow(box); }, kWaitMs)) << "the message box stayed";
}

bool WindowDriver::isOpen() const { return IsWindow(window_) && IsWindowVisible(window_); }

bool WindowDriver::waitClosed() const
{
    return waitUntil([this] { return !isOpen(); }, kWaitMs);
}

// Only posts the requests and does not wait for them, so runWindow calls it repeatedly until the
// show call returns.
bool WindowDriver::closeLeftovers() const
{
    bool any = false;
    for (HWND box : messageBoxesOf(thread_)) {
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        any = true;
    }
    if (isOpen()) {
        PostMessageA(window_, WM_CLOSE, 0, 0);
        any = true;
    }
    return any;
}

std::vector<HWND> messageBoxesOf(DWORD thread)
{
    std::vector<HWND> boxes;
    EnumThreadWindows(thread, collectBox, reinterpret_cast<LPARAM>(&boxes));
    return boxes;
}

BoxContent readBox(HWND box)
{
    BoxContent content;
    content.title = windowText(box);
    GetWindowRect(box, &content.rect);
    std::vector<HWND> children;
    EnumChildWindows(box, collectChild, reinterpret_cast<LPARAM>(&children));
    for (HWND c : children) {
        if (!IsWindowVisible(c))
            continue;
        const std::string cls = classOf(c);
        if (cls == "Button") {
            content.buttons.push_back(windowText(c));
        } else if (cls == "Static") {
            // An icon is a Static control as well, so it is told apart by having an icon handle.
            // Of the others, the first with a text supplies the message until the lookup by id
            // below replaces it.
            if (SendMessageA(c, STM_GETICON, 0, 0) != 0)
                content.hasIcon = true;
            else if (content.text.empty())
                content.text = windowText(c);
        }
    }
    // The box's text control has the id 0xFFFF on every system that follows Windows here.
    char text[1024] = {};
    if (GetDlgItemTextA(box, 0xFFFF, text, sizeof text) > 0)
        content.text = text;
    return content;
}

Boolean runWindow(PluginLibrary& plugin, const std::function<void(WindowDriver&)>& script)
{
    // Taken before the thread starts; inside the lambda the call would return the driver thread's
    // own id.
    const DWORD thread = GetCurrentThreadId();
    std::atomic<bool> returned{false};
    std::thread driverThread([&] {
        WindowDriver driver(thread);
        if (driver.waitForWindow())
            script(driver);
        else
            ADD_FAILURE() << "the configuration window did not appear";
        // A case ends with the window closed; anything still shown after a grace period is a
        // fault of the case or of the window, and is closed so that the program goes on.
        const DWORD start = GetTickCount();
        bool reported = false;
        // The 2000 ms count from the end of the script. After that leftovers are closed on each
        // poll, but reported once.
        while (!returned) {
            if (GetTickCount() - start > 2000 && driver.closeLeftovers() && !reported) {
                ADD_FAILURE() << "the case left the window or a message box open";
                reported = true;
            }
            Sleep(kPollMs);
        }
    });
    const Boolean result = plugin.PluginShowCfgWindow();
    // Must be set before the join, as the driver thread leaves its loop only on this flag.
    returned = true;
    driverThread.join();
    return result;
}

POINT screenCentre() { return {GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2}; }

// Integer division drops a half pixel: edges 10 and 21 give 15.
POINT centreOf(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
}   // namespace orvantelle
