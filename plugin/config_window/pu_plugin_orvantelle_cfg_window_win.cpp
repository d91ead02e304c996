// The configuration window in plain Win32: an empty dialog template in memory (for the dialog
// manager's keyboard handling and its "MS Sans Serif" 8 font), the controls created from the
// layout table at their exact pixel positions, and a modal loop of our own so that every
// window of the host's thread is disabled while it runs, as a modal form of the host's
// toolkit would do.
#include <windows.h>

#include <string>
#include <vector>

#include "common/fp_guard.h"
#include "common/unique_handle.h"
#include "config_window/cfg_window_fields.h"
#include "config_window/cfg_window_layout.h"
#include "config_window/pu_plugin_orvantelle_cfg_window.h"
#include "util/ansi_text.h"
#include "util/module_handle.h"

namespace {

enum class ModalResult { None, Ok, Cancel };
enum class CloseAction { None, Hide, Free };

// Puts an object into a device context for one scope and the previous one back after.
class Selected {
public:
    Selected(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~Selected() { SelectObject(dc_, previous_); }
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

int screenDpi()
{
    UniqueScreenDc dc(GetDC(nullptr));
    const int dpi = dc ? GetDeviceCaps(dc.get(), LOGPIXELSY) : 0;
    return dpi > 0 ? dpi : kCfgDesignDpi;
}

void centreOnScreen(HWND window)
{
    RECT r;
    GetWindowRect(window, &r);
    const int x = (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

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

// Shows one of the window's messages: no icon, one OK button, centred on the screen. With an
// owner the box is modal to it; without one it disables every window of the thread. Wide, so
// that a file path can be named whatever its folder's letters; the 8-bit texts are read in the
// ANSI code page, as the ANSI box would read them.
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

// Every visible, enabled top-level window of the calling thread (the host's) is disabled for
// the life of this object, and enabled again afterwards.
class HostWindowsDisabled {
public:
    explicit HostWindowsDisabled(HWND dialog) : dialog_(dialog), previousActive_(GetActiveWindow())
    {
        EnumThreadWindows(GetCurrentThreadId(), &HostWindowsDisabled::disableOne,
                          reinterpret_cast<LPARAM>(this));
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

// The dialog template: no controls (they are created in pixels), the dialog frame, and the
// font, which the dialog manager creates for the window and releases with it.
std::vector<WORD> dialogTemplate()
{
    std::vector<WORD> t;
    auto dword = [&t](DWORD v) { t.push_back(LOWORD(v)); t.push_back(HIWORD(v)); };
    dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
    dword(0);   // extended style
    t.push_back(0);   // no items
    for (int i = 0; i < 4; ++i)
        t.push_back(0);   // position and size: set in pixels once the window exists
    t.push_back(0);   // no menu
    t.push_back(0);   // the dialog class
    t.push_back(0);   // caption: set as 8-bit text once the window exists
    t.push_back(kCfgFontPoints);
    for (const char* c = kCfgFontFace; *c; ++c)
        t.push_back(static_cast<WORD>(static_cast<unsigned char>(*c)));
    t.push_back(0);
    return t;
}

class Tpop_plugin_orvantelle_cfg_window {
public:
    Tpop_plugin_orvantelle_cfg_window() = default;
    Tpop_plugin_orvantelle_cfg_window(const Tpop_plugin_orvantelle_cfg_window&) = delete;
    Tpop_plugin_orvantelle_cfg_window& operator=(const Tpop_plugin_orvantelle_cfg_window&) = delete;

    HWND Panel1 = nullptr;
    HWND Label1 = nullptr;
    HWND CheckBox1 = nullptr;
    HWND BitBtn1 = nullptr;
    HWND Edit1 = nullptr;
    HWND Edit2 = nullptr;
    HWND Edit3 = nullptr;
    HWND Edit4 = nullptr;
    HWND Label2 = nullptr;
    HWND Edit5 = nullptr;
    HWND CheckBox2 = nullptr;
    HWND Label3 = nullptr;
    HWND Edit6 = nullptr;
    HWND Label4 = nullptr;
    HWND BitBtn2 = nullptr;

    // The OK button: the run ends with OK only when every field converts.
    void BitBtn2Click(HWND Sender);
    // Every close of the window releases it.
    void FormClose(HWND Sender, CloseAction& Action);

    // Creates the window hidden, centred, with every control in place (no owner).
    bool create();
    // The fill; limits the record's read speed first, a change that stands whatever follows.
    void fill(PluginSettings& record);
    ModalResult ShowModal();
    // Closes the window outside the modal run; a close that frees it destroys it now.
    void Close();

    const PluginSettings& confirmedValues() const { return confirmed_; }

private:
    static INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handleMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    bool createControls(HWND dialog);
    void placeWindow(HWND dialog);
    HWND control(size_t row) const { return this->*kMembers[row]; }
    CfgFieldTexts fieldTexts() const;
    int defaultButtonId() const;
    void drawBitBtn(const DRAWITEMSTRUCT& item) const;

    // The members that hold the controls, in the rows' order of the layout table.
    static constexpr HWND Tpop_plugin_orvantelle_cfg_window::* kMembers[] = {
        &Tpop_plugin_orvantelle_cfg_window::Panel1, &Tpop_plugin_orvantelle_cfg_window::Label1,
        &Tpop_plugin_orvantelle_cfg_window::Label2, &Tpop_plugin_orvantelle_cfg_window::Label3,
        &Tpop_plugin_orvantelle_cfg_window::Label4, &Tpop_plugin_orvantelle_cfg_window::CheckBox1,
        &Tpop_plugin_orvantelle_cfg_window::Edit1, &Tpop_plugin_orvantelle_cfg_window::Edit2,
        &Tpop_plugin_orvantelle_cfg_window::Edit3, &Tpop_plugin_orvantelle_cfg_window::Edit4,
        &Tpop_plugin_orvantelle_cfg_window::Edit5, &Tpop_plugin_orvantelle_cfg_window::CheckBox2,
        &Tpop_plugin_orvantelle_cfg_window::Edit6, &Tpop_plugin_orvantelle_cfg_window::BitBtn1,
        &Tpop_plugin_orvantelle_cfg_window::BitBtn2,
    };
    static_assert(sizeof(kMembers) / sizeof(kMembers[0]) == kCfgControlCount);

    UniqueWindow window_;
    ModalResult modalResult_ = ModalResult::None;
    bool created_ = false;
    int dpi_ = kCfgDesignDpi;
    PluginSettings confirmed_;
};

bool Tpop_plugin_orvantelle_cfg_window::create()
{
    const std::vector<WORD> tmpl = dialogTemplate();
    dpi_ = screenDpi();
    const HWND dialog = CreateDialogIndirectParamA(static_cast<HINSTANCE>(pluginModuleHandle()),
        reinterpret_cast<LPCDLGTEMPLATEA>(tmpl.data()), nullptr, &dialogProc,
        reinterpret_cast<LPARAM>(this));
    window_.reset(dialog);
    return dialog != nullptr && created_;
}

INT_PTR CALLBACK Tpop_plugin_orvantelle_cfg_window::dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    FpGuard guard;
    if (message == WM_INITDIALOG)
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    auto* self = reinterpret_cast<Tpop_plugin_orvantelle_cfg_window*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (self == nullptr)
        return FALSE;   // the messages before WM_INITDIALOG
    try {
        return self->handleMessage(dialog, message, wParam, lParam);
    } catch (...) {
        // Nothing may unwind through the system's frames: give up the run as a cancel.
        self->modalResult_ = ModalResult::Cancel;
        return FALSE;
    }
}

INT_PTR Tpop_plugin_orvantelle_cfg_window::handleMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        SetWindowTextA(dialog, kCfgWindowCaption);
        created_ = createControls(dialog);
        placeWindow(dialog);
        return FALSE;   // the focus is set when the window is shown
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if (id == kIdOk && code == BN_CLICKED)
            BitBtn2Click(BitBtn2);
        else if (id == kIdCancel && code == BN_CLICKED)
            modalResult_ = ModalResult::Cancel;   // BitBtn1's modal result; no handler of its own
        else if (id == kIdCancel && (code == BN_SETFOCUS || code == BN_KILLFOCUS))
            InvalidateRect(BitBtn2, nullptr, FALSE);   // the default frame moves with the focus
        return TRUE;
    }
    case WM_CLOSE:   // the close box, Alt+F4
        modalResult_ = ModalResult::Cancel;
        return TRUE;
    case DM_GETDEFID:
        // Enter presses the focused button, or OK from any other control.
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, MAKELONG(defaultButtonId(), DC_HASDEFID));
        return TRUE;
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (item->CtlType != ODT_BUTTON)
            return FALSE;
        drawBitBtn(*item);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

bool Tpop_plugin_orvantelle_cfg_window::createControls(HWND dialog)
{
    const HINSTANCE module = static_cast<HINSTANCE>(pluginModuleHandle());
    const auto font = static_cast<WPARAM>(SendMessageA(dialog, WM_GETFONT, 0, 0));
    for (size_t row = 0; row < kCfgControlCount; ++row) {
        const ControlLayout& c = kCfgControls[row];
        const char* windowClass = "STATIC";
        DWORD style = WS_CHILD | WS_VISIBLE;
        DWORD exStyle = 0;
        switch (c.kind) {
        case ControlKind::Panel:
            // The etched frame is a lowered outer bevel around a raised inner one; the panel is
            // a control parent so that the dialog manager tabs through its children.
            style |= SS_ETCHEDFRAME;
            exStyle |= WS_EX_CONTROLPARENT;
            break;
        case ControlKind::Label:
            style |= SS_LEFTNOWORDWRAP | SS_NOPREFIX;   // a label clips, it never wraps
            break;
        case ControlKind::CheckBox:
            windowClass = "BUTTON";
            style |= WS_TABSTOP | BS_AUTOCHECKBOX;
            break;
        case ControlKind::Edit:
            windowClass = "EDIT";
            style |= WS_TABSTOP | ES_AUTOHSCROLL;
            exStyle |= WS_EX_CLIENTEDGE;
            break;
        case ControlKind::BitBtn:
            // Drawn by the plug-in for its glyph; BS_NOTIFY reports the focus moves that move
            // the default frame.
            windowClass = "BUTTON";
            style |= WS_TABSTOP | BS_OWNERDRAW | BS_NOTIFY;
            break;
        }
        const HWND parent = c.parent == ControlParent::Panel1 ? Panel1 : dialog;
        const PixelRect r = scaledRect(c, dpi_);
        const HWND w = CreateWindowExA(exStyle, windowClass, c.caption, style, r.left, r.top, r.width,
            r.height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), module, nullptr);
        if (w == nullptr)
            return false;
        this->*kMembers[row] = w;
        SendMessageA(w, WM_SETFONT, font, FALSE);
        if (c.kind == ControlKind::Edit)
            SendMessageA(w, EM_LIMITTEXT, 0, 0);   // 0: as long as the control can hold
    }
    return true;
}

void Tpop_plugin_orvantelle_cfg_window::placeWindow(HWND dialog)
{
    const int width = scaleForDpi(kCfgClientWidth, dpi_);
    const int height = scaleForDpi(kCfgClientHeight, dpi_);
    RECT frame = {0, 0, width, height};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongA(dialog, GWL_EXSTYLE)));
    int outerWidth = frame.right - frame.left;
    int outerHeight = frame.bottom - frame.top;
    SetWindowPos(dialog, nullptr, 0, 0, outerWidth, outerHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The frame's real thickness can differ from what AdjustWindowRectEx computes (a caption
    // that wraps, a theme): measure and correct once.
    RECT client;
    GetClientRect(dialog, &client);
    if (client.right != width || client.bottom != height) {
        outerWidth += width - client.right;
        outerHeight += height - client.bottom;
        SetWindowPos(dialog, nullptr, 0, 0, outerWidth, outerHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    centreOnScreen(dialog);
}

void Tpop_plugin_orvantelle_cfg_window::fill(PluginSettings& record)
{
    record.ReadSpeed = limitReadSpeed(record.ReadSpeed);
    const CfgFieldTexts texts = fieldTextsFrom(record);
    for (size_t row = 0; row < kCfgControlCount; ++row) {
        const ControlLayout& c = kCfgControls[row];
        if (c.text != nullptr)
            SetWindowTextA(control(row), (texts.*c.text).c_str());
        if (c.check != nullptr)
            SendMessageA(control(row), BM_SETCHECK, (texts.*c.check) ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

CfgFieldTexts Tpop_plugin_orvantelle_cfg_window::fieldTexts() const
{
    CfgFieldTexts texts;
    for (size_t row = 0; row < kCfgControlCount; ++row) {
        const ControlLayout& c = kCfgControls[row];
        if (c.text != nullptr) {
            std::string text(static_cast<size_t>(GetWindowTextLengthA(control(row))) + 1, '\0');
            text.resize(static_cast<size_t>(GetWindowTextA(control(row), text.data(), static_cast<int>(text.size()))));
            texts.*c.text = std::move(text);
        }
        if (c.check != nullptr)
            texts.*c.check = SendMessageA(control(row), BM_GETCHECK, 0, 0) == BST_CHECKED;
    }
    return texts;
}

void Tpop_plugin_orvantelle_cfg_window::BitBtn2Click(HWND)
{
    const CfgCheck check = checkFields(fieldTexts());
    if (check.refusal != nullptr) {
        showMessage(window_.get(), check.refusal);   // the window stays open for a correction
        return;
    }
    confirmed_ = check.values;
    modalResult_ = ModalResult::Ok;
}

void Tpop_plugin_orvantelle_cfg_window::FormClose(HWND, CloseAction& Action)
{
    Action = CloseAction::Free;
}

ModalResult Tpop_plugin_orvantelle_cfg_window::ShowModal()
{
    const HWND dialog = window_.get();
    modalResult_ = ModalResult::None;
    {
        HostWindowsDisabled hostDisabled(dialog);
        ShowWindow(dialog, SW_SHOW);
        SetForegroundWindow(dialog);
        // The first control of the tab order takes the focus, as in any dialog.
        SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(CheckBox1), TRUE);
        {
            HostFpScope host;   // from here on the loop dispatches the host's messages too
            while (modalResult_ == ModalResult::None) {
                if (!IsWindow(dialog)) {
                    modalResult_ = ModalResult::Cancel;
                    break;
                }
                MSG msg;
                const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
                if (got == 0) {
                    // The host's application is quitting: its own loop must still see the quit.
                    PostQuitMessage(static_cast<int>(msg.wParam));
                    modalResult_ = ModalResult::Cancel;
                    break;
                }
                if (got < 0) {
                    modalResult_ = ModalResult::Cancel;
                    break;
                }
                if (!IsDialogMessageW(dialog, &msg)) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
            }
        }
        // The end of the run closes the window. Hidden before the host's windows are enabled
        // again, so that the activation goes back to the host and not to another program.
        CloseAction action = CloseAction::Hide;
        FormClose(dialog, action);
        if (IsWindow(dialog))
            ShowWindow(dialog, SW_HIDE);
    }
    return modalResult_;
}

void Tpop_plugin_orvantelle_cfg_window::Close()
{
    CloseAction action = CloseAction::Hide;
    FormClose(window_.get(), action);
    if (action == CloseAction::Free)
        window_.reset();
    else if (action == CloseAction::Hide && window_)
        ShowWindow(window_.get(), SW_HIDE);
}

int Tpop_plugin_orvantelle_cfg_window::defaultButtonId() const
{
    const HWND focus = GetFocus();
    if (focus != nullptr && (focus == BitBtn1 || focus == BitBtn2))
        return GetDlgCtrlID(focus);
    return kIdOk;
}

// The glyphs, drawn on a 16 by 16 grid: a green check mark and a red cross.
constexpr POINT kCheckMark[] = {{2, 8}, {4, 6}, {7, 9}, {12, 3}, {14, 5}, {7, 12}};
constexpr POINT kCrossDown[] = {{3, 5}, {5, 3}, {13, 11}, {11, 13}};
constexpr POINT kCrossUp[] = {{11, 3}, {13, 5}, {5, 13}, {3, 11}};
constexpr int kGlyphGrid = 16;
constexpr int kGlyphSpacing = 4;   // between glyph and caption

void drawShape(HDC dc, const POINT* shape, int count, int x, int y, int size)
{
    POINT p[8];
    for (int i = 0; i < count; ++i)
        p[i] = {x + MulDiv(shape[i].x, size, kGlyphGrid), y + MulDiv(shape[i].y, size, kGlyphGrid)};
    Polygon(dc, p, count);
}

void drawGlyph(HDC dc, Glyph glyph, int x, int y, int size)
{
    if (glyph == Glyph::None)
        return;
    const COLORREF colour = glyph == Glyph::GreenCheck ? RGB(0, 128, 0) : RGB(192, 0, 0);
    UniqueGdiObject pen(CreatePen(PS_SOLID, 1, colour));
    UniqueGdiObject brush(CreateSolidBrush(colour));
    if (!pen || !brush)
        return;
    Selected penIn(dc, pen.get());
    Selected brushIn(dc, brush.get());
    if (glyph == Glyph::GreenCheck) {
        drawShape(dc, kCheckMark, 6, x, y, size);
    } else {
        drawShape(dc, kCrossDown, 4, x, y, size);
        drawShape(dc, kCrossUp, 4, x, y, size);
    }
}

void Tpop_plugin_orvantelle_cfg_window::drawBitBtn(const DRAWITEMSTRUCT& item) const
{
    const ControlLayout* row = nullptr;
    for (const ControlLayout& c : kCfgControls)
        if (c.kind == ControlKind::BitBtn && c.id == static_cast<int>(item.CtlID))
            row = &c;
    if (row == nullptr)
        return;
    const HDC dc = item.hDC;
    RECT r = item.rcItem;
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    const bool focused = (item.itemState & ODS_FOCUS) != 0;

    // The default button wears a dark frame around its bevel.
    if (static_cast<int>(item.CtlID) == defaultButtonId()) {
        FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
        InflateRect(&r, -1, -1);
    }
    if (pressed) {
        FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
        RECT face = r;
        InflateRect(&face, -1, -1);
        FillRect(dc, &face, GetSysColorBrush(COLOR_BTNFACE));
    } else {
        DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH);
    }

    const HFONT font = reinterpret_cast<HFONT>(SendMessageA(item.hwndItem, WM_GETFONT, 0, 0));
    Selected fontIn(dc, font);
    const int length = lstrlenA(row->caption);
    SIZE text = {};
    GetTextExtentPoint32A(dc, row->caption, length, &text);
    const int glyph = scaleForDpi(kGlyphGrid, dpi_);
    const int spacing = scaleForDpi(kGlyphSpacing, dpi_);
    const int shift = pressed ? 1 : 0;
    const int x = r.left + ((r.right - r.left) - (glyph + spacing + text.cx)) / 2 + shift;
    const int middle = (r.top + r.bottom) / 2 + shift;
    drawGlyph(dc, row->glyph, x, middle - glyph / 2, glyph);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    TextOutA(dc, x + glyph + spacing, middle - text.cy / 2, row->caption, length);

    if (focused) {
        RECT f = r;
        InflateRect(&f, -3, -3);
        DrawFocusRect(dc, &f);
    }
}

}   // namespace

bool showCfgWindow(PluginState& s, const CfgWindowSaving& saving)
{
    // Creating, showing, running and destroying the window all send messages to the host's
    // windows (enabling, activation, the modal loop): the host's floating-point settings are in
    // force for all of it. The dialog procedure takes the plug-in's back for its own work, and
    // what runs here outside it is integer work only.
    HostFpScope host;
    Tpop_plugin_orvantelle_cfg_window form;
    if (!form.create())
        return true;   // no window could be made: nothing shown, nothing changed
    form.fill(s.settings);
    if (form.ShowModal() == ModalResult::Ok) {
        s.settings = form.confirmedValues();
        // The record keeps the confirmed values either way; the user must learn that they
        // will not survive the process.
        if (!saving.save(s.settings))
            showMessage(nullptr, wideFromAnsi(kSaveFailureText) + saving.filePath());
        form.Close();
    }
    return true;   // the window, if still there, is destroyed with the form
}
