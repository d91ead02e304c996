// The configuration window in plain Win32: an empty dialog template in memory (for the dialog
// manager's keyboard handling and its "MS Sans Serif" 8 font) and the controls created from the
// layout table at their exact pixel positions. The modal run is in cfg_window_modal_win.cpp, the
// painting of the bitmap buttons in cfg_window_buttons_win.cpp.
#include <windows.h>

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/fp_guard.h"
#include "common/unique_handle.h"
#include "config_window/cfg_window_buttons_win.h"
#include "config_window/cfg_window_fields.h"
#include "config_window/cfg_window_layout.h"
#include "config_window/cfg_window_modal_win.h"
#include "config_window/pu_plugin_orvantelle_cfg_window.h"
#include "util/ansi_text.h"
#include "util/module_handle.h"

namespace orvantelle {

namespace {

enum class CloseAction { None, Hide, Free };

int screenDpi()
{
    UniqueScreenDc dc(GetDC(nullptr));
    const int dpi = dc ? GetDeviceCaps(dc.get(), LOGPIXELSY) : 0;
    return dpi > 0 ? dpi : kCfgDesignDpi;
}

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
    // The close of the window: the toolkit's default action is Hide; this window answers Free,
    // so that every close releases it.
    void FormClose(HWND Sender, CloseAction& Action);

    // Creates the window hidden, centred, with every control in place (no owner).
    bool create();
    // The fill; limits the record's read speed first, a change that stands whatever follows.
    void fill(PluginSettings& record);
    // The modal run; its end hides the window, and Close() says what else closing it means.
    ModalResult ShowModal();
    // Closes the window as FormClose answers: None leaves it, Hide hides it, Free destroys it.
    void Close();

    const PluginSettings& confirmedValues() const { return confirmed_; }

    // Every control member is paired with the name of its row in the layout table, in the
    // table's order.
    static constexpr bool membersFollowTheLayout();

private:
    static INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handleMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    bool createControls(HWND dialog);
    void placeWindow(HWND dialog);
    HWND control(size_t row) const { return this->*kMembers[row].member; }
    CfgFieldTexts fieldTexts() const;
    int defaultButtonId() const;
    void paintBitBtn(const DRAWITEMSTRUCT& item) const;

    // The members that hold the controls, each with its name, in the rows' order of the layout
    // table.
    struct ControlMember {
        const char* name;
        HWND Tpop_plugin_orvantelle_cfg_window::*member;
    };
    static constexpr ControlMember kMembers[] = {
        {"Panel1", &Tpop_plugin_orvantelle_cfg_window::Panel1},
        {"Label1", &Tpop_plugin_orvantelle_cfg_window::Label1},
        {"Label2", &Tpop_plugin_orvantelle_cfg_window::Label2},
        {"Label3", &Tpop_plugin_orvantelle_cfg_window::Label3},
        {"Label4", &Tpop_plugin_orvantelle_cfg_window::Label4},
        {"CheckBox1", &Tpop_plugin_orvantelle_cfg_window::CheckBox1},
        {"Edit1", &Tpop_plugin_orvantelle_cfg_window::Edit1},
        {"Edit2", &Tpop_plugin_orvantelle_cfg_window::Edit2},
        {"Edit3", &Tpop_plugin_orvantelle_cfg_window::Edit3},
        {"Edit4", &Tpop_plugin_orvantelle_cfg_window::Edit4},
        {"Edit5", &Tpop_plugin_orvantelle_cfg_window::Edit5},
        {"CheckBox2", &Tpop_plugin_orvantelle_cfg_window::CheckBox2},
        {"Edit6", &Tpop_plugin_orvantelle_cfg_window::Edit6},
        {"BitBtn1", &Tpop_plugin_orvantelle_cfg_window::BitBtn1},
        {"BitBtn2", &Tpop_plugin_orvantelle_cfg_window::BitBtn2},
    };

    UniqueWindow window_;
    ModalResult modalResult_ = ModalResult::None;
    bool created_ = false;
    int dpi_ = kCfgDesignDpi;
    PluginSettings confirmed_;
};

constexpr bool Tpop_plugin_orvantelle_cfg_window::membersFollowTheLayout()
{
    if (std::size(kMembers) != kCfgControlCount)
        return false;
    for (size_t row = 0; row < kCfgControlCount; ++row)
        if (std::string_view(kMembers[row].name) != kCfgControls[row].name)
            return false;
    return true;
}
static_assert(Tpop_plugin_orvantelle_cfg_window::membersFollowTheLayout(),
              "the control members and the layout table's rows differ in name or order");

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
        paintBitBtn(*item);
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
        this->*kMembers[row].member = w;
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
    modalResult_ = ModalResult::None;
    runModal(window_.get(), CheckBox1, modalResult_);   // hidden once the run is over
    return modalResult_;
}

void Tpop_plugin_orvantelle_cfg_window::Close()
{
    CloseAction action = CloseAction::Hide;   // the toolkit's default for a form
    FormClose(window_.get(), action);
    if (action == CloseAction::None)
        return;   // the window stays as it is
    if (window_)
        ShowWindow(window_.get(), SW_HIDE);
    if (action == CloseAction::Free)
        window_.reset();
}

int Tpop_plugin_orvantelle_cfg_window::defaultButtonId() const
{
    const HWND focus = GetFocus();
    if (focus != nullptr && (focus == BitBtn1 || focus == BitBtn2))
        return GetDlgCtrlID(focus);
    return kIdOk;
}

void Tpop_plugin_orvantelle_cfg_window::paintBitBtn(const DRAWITEMSTRUCT& item) const
{
    for (const ControlLayout& c : kCfgControls)
        if (c.kind == ControlKind::BitBtn && c.id == static_cast<int>(item.CtlID))
            drawBitBtn(item, c, c.id == defaultButtonId(), dpi_);
}

}   // namespace

bool showCfgWindow(PluginSettings& settings, CfgWindowSaving& saving)
{
    // Creating, showing, running and destroying the window all send messages to the host's
    // windows (enabling, activation, the modal loop): the host's floating-point settings are in
    // force for all of it. The dialog procedure takes the plug-in's back for its own work, and
    // what runs here outside it is integer work only.
    HostFpScope host;
    Tpop_plugin_orvantelle_cfg_window form;
    if (!form.create())
        return true;   // no window could be made: nothing shown, nothing changed
    form.fill(settings);
    if (form.ShowModal() == ModalResult::Ok) {
        settings = form.confirmedValues();
        // The record keeps the confirmed values either way; the user must learn that they
        // will not survive the process.
        if (!saving.save(settings))
            showMessage(nullptr, wideFromAnsi(kSaveFailureText) + saving.filePath());
    }
    // The close that ends every run, confirmed or not: FormClose's Free releases the window
    // here, once the settings are saved and any message about them has been read.
    form.Close();
    return true;
}
}   // namespace orvantelle
