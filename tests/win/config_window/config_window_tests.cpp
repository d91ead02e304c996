// The configuration window as a user meets it: shown by PluginShowCfgWindow, driven from a
// second thread through Win32 messages, its layout read back from the live window, its
// messages read from the boxes it shows, and what OK leaves in the settings file and the
// registry mirror.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "host_folder.h"
#include "interface/plugin_library.h"
#include "png_capture.h"
#include "window_driver.h"

namespace orvantelle {

namespace {

constexpr const char* kMirrorKey = "Software\\Kestrova";
constexpr const char* kSection = "Orvantelle";

std::string iniPath() { return pluginIniPath(); }

bool iniExists() { return GetFileAttributesA(iniPath().c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string iniValue(const char* key)
{
    char value[256] = {};
    GetPrivateProfileStringA(kSection, key, "<absent>", value, sizeof value, iniPath().c_str());
    return value;
}

void writeIni(const char* key, const char* value)
{
    WritePrivateProfileStringA(kSection, key, value, iniPath().c_str());
}

bool mirrorExists()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kMirrorKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::optional<std::string> mirrorValue(const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kMirrorKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    char value[64] = {};
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    const LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    return std::string(value);
}

void removeSavedSettings()
{
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, iniPath().c_str());   // drop cached copies
    DeleteFileA(iniPath().c_str());
    RemoveDirectoryA(iniPath().c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, kMirrorKey);
}

// The record as the window shows it, field by field.
struct Shown {
    std::string ip1, ip2, ip3, ip4, port, readSpeed;
    bool debug, invObtu;
};

Shown shownBy(const WindowDriver& d)
{
    return {d.text("Edit1"), d.text("Edit2"), d.text("Edit3"), d.text("Edit4"), d.text("Edit5"),
            d.text("Edit6"), d.checked("CheckBox1"), d.checked("CheckBox2")};
}

void expectShown(const Shown& s, const Shown& want, const std::string& when)
{
    EXPECT_EQ(s.ip1, want.ip1) << when;
    EXPECT_EQ(s.ip2, want.ip2) << when;
    EXPECT_EQ(s.ip3, want.ip3) << when;
    EXPECT_EQ(s.ip4, want.ip4) << when;
    EXPECT_EQ(s.port, want.port) << when;
    EXPECT_EQ(s.readSpeed, want.readSpeed) << when;
    EXPECT_EQ(s.debug, want.debug) << when;
    EXPECT_EQ(s.invObtu, want.invObtu) << when;
}

const Shown kLoadTimeShown = {"192", "168", "0", "200", "192", "4", false, false};

// Presses OK and expects a message box with exactly this text, shown as the window's boxes are:
// the plain title, one OK button, no icon, in the centre of the screen; then dismisses it.
void expectRefusal(WindowDriver& d, const std::string& want, const std::string& what)
{
    d.press("BitBtn2");
    const HWND box = d.waitForBox();
    ASSERT_NE(box, nullptr) << what << ": no message box";
    const BoxContent c = readBox(box);
    EXPECT_EQ(c.text, want) << what;
    EXPECT_EQ(c.title, "Orvantelle") << what;
    ASSERT_EQ(c.buttons.size(), 1u) << what;
    EXPECT_EQ(c.buttons[0], "OK") << what;
    EXPECT_FALSE(c.hasIcon) << what;
    const POINT centre = centreOf(c.rect);
    const POINT screen = screenCentre();
    EXPECT_LE(std::abs(centre.x - screen.x), 1) << what << ": box not centred";
    EXPECT_LE(std::abs(centre.y - screen.y), 1) << what << ": box not centred";
    d.dismiss(box);
    EXPECT_EQ(d.waitForBox(200), nullptr) << what << ": a second message after the first";
    EXPECT_TRUE(d.isOpen()) << what << ": the window closed after a refusal";
}

// A top-level window of the host on the thread that calls the plug-in.
class HostWindow {
public:
    HostWindow()
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = &HostWindow::proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "OrvantelleTestHost";
        RegisterClassA(&wc);
        window_ = CreateWindowExA(0, wc.lpszClassName, "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200,
                                  100, nullptr, nullptr, wc.hInstance, nullptr);
    }
    ~HostWindow() { DestroyWindow(window_); }
    HWND get() const { return window_; }
    static constexpr UINT kPing = WM_APP + 7;
    static inline volatile LONG pings = 0;
    // The floating-point settings in force when the host's window procedure last ran.
    static inline volatile uint16_t seenControlWord = 0;
    static inline volatile uint32_t seenMxcsr = 0;

private:
    static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
    {
        if (m == kPing) {
            uint16_t cw = 0;
            uint32_t mxcsr = 0;
            asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(cw), "=m"(mxcsr));
            seenControlWord = cw;
            seenMxcsr = mxcsr;
            InterlockedIncrement(&pings);
            return 0;
        }
        return DefWindowProcA(w, m, wp, lp);
    }
    HWND window_ = nullptr;
};

// Posts a message to the host's window from the driving thread and waits until the window's
// thread has handled it.
bool pingHost(HWND host)
{
    const LONG before = HostWindow::pings;
    PostMessageA(host, HostWindow::kPing, 0, 0);
    const DWORD start = GetTickCount();
    while (HostWindow::pings == before) {
        if (GetTickCount() - start > kWaitMs)
            return false;
        Sleep(10);
    }
    return true;
}

class CfgWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeSavedSettings();
        ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error();
    }
    void TearDown() override
    {
        plugin.unload();
        removeSavedSettings();
    }
    // A fresh plug-in: its record back at the load-time values.
    void reload() { ASSERT_TRUE(plugin.load(PLUGIN_DLL_PATH)) << plugin.error(); }

    PluginLibrary plugin;
};

// The control table as the window must show it: parent, pixel rectangle in the parent's client
// area, caption (edit fields: the fill from the load-time record), window class.
struct ExpectedControl {
    const char* name;
    const char* parent;   // nullptr: the window itself
    int left, top, width, height;
    const char* caption;
    const char* windowClass;
};
constexpr ExpectedControl kExpectedLayout[] = {
    {"Panel1", nullptr, 4, 4, 233, 125, "", "Static"},
    {"Label1", "Panel1", 8, 12, 57, 13, "Adresse IP :", "Static"},
    {"Label2", "Panel1", 8, 36, 25, 13, "Port :", "Static"},
    {"Label3", "Panel1", 8, 100, 90, 13, "Vitesse de lecture :", "Static"},
    {"Label4", "Panel1", 152, 100, 67, 13, "Entre 0 et 150", "Static"},
    {"CheckBox1", "Panel1", 8, 56, 85, 17, "Mode debug", "Button"},
    {"Edit1", "Panel1", 68, 8, 33, 21, "192", "Edit"},
    {"Edit2", "Panel1", 108, 8, 33, 21, "168", "Edit"},
    {"Edit3", "Panel1", 148, 8, 33, 21, "0", "Edit"},
    {"Edit4", "Panel1", 188, 8, 33, 21, "200", "Edit"},
    {"Edit5", "Panel1", 68, 32, 33, 21, "192", "Edit"},
    {"CheckBox2", "Panel1", 8, 76, 141, 17, "Inversion de l'obturateur", "Button"},
    {"Edit6", "Panel1", 108, 96, 33, 21, "4", "Edit"},
    {"BitBtn1", nullptr, 13, 136, 75, 25, "Annuler", "Button"},
    {"BitBtn2", nullptr, 152, 136, 75, 25, "OK", "Button"},
};
constexpr const char* kExpectedTabOrder[] = {
    "CheckBox1", "Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "CheckBox2", "Edit6", "BitBtn1", "BitBtn2",
};

std::string className(HWND w)
{
    char name[64] = {};
    GetClassNameA(w, name, sizeof name);
    return name;
}

std::string captionOf(HWND w)
{
    char text[256] = {};
    GetWindowTextA(w, text, sizeof text);
    return text;
}

HFONT fontOf(HWND w) { return reinterpret_cast<HFONT>(SendMessageA(w, WM_GETFONT, 0, 0)); }

// A font selected into a screen device context, for what the system really draws with it.
class FontDc {
public:
    explicit FontDc(HFONT font) : dc_(GetDC(nullptr)), old_(SelectObject(dc_, font)) {}
    ~FontDc()
    {
        SelectObject(dc_, old_);
        ReleaseDC(nullptr, dc_);
    }
    FontDc(const FontDc&) = delete;
    FontDc& operator=(const FontDc&) = delete;
    std::string face() const
    {
        char name[LF_FACESIZE] = {};
        GetTextFaceA(dc_, sizeof name, name);
        return name;
    }
    int extent(const std::string& text) const
    {
        SIZE size = {};
        GetTextExtentPoint32A(dc_, text.c_str(), static_cast<int>(text.size()), &size);
        return size.cx;
    }

private:
    HDC dc_;
    HGDIOBJ old_;
};

// The font asked for, and the one the prefix draws with: a prefix without the font would
// substitute another, wider one.
void expectFont(HWND w, const std::string& what)
{
    const HFONT font = fontOf(w);
    ASSERT_NE(font, nullptr) << what << " has no font";
    LOGFONTA lf = {};
    ASSERT_NE(GetObjectA(font, sizeof lf, &lf), 0) << what;
    EXPECT_STREQ(lf.lfFaceName, "MS Sans Serif") << what;
    EXPECT_EQ(std::abs(lf.lfHeight), 11) << what << ": 8 points at 96 dpi";
    EXPECT_EQ(FontDc(font).face(), "MS Sans Serif") << what << ": drawn in a substitute font";
}

// The width a control's drawing leaves for its caption. A label has its whole width. A check
// box draws its 13-pixel box and starts the caption half a digit's width after it, as the
// system's check boxes do. A bitmap button keeps its two bevels of 2 pixels on each side and
// its 16-pixel glyph with 4 pixels before the caption.
int captionRoom(const ExpectedControl& e, HWND control, const FontDc& font)
{
    RECT r;
    GetClientRect(control, &r);
    if (std::string(e.windowClass) == "Static")
        return r.right;
    if ((GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK) == BS_OWNERDRAW)
        return r.right - 2 * 2 - 16 - 4;
    return r.right - 13 - font.extent("0") / 2;
}

// Every caption fits the room its control leaves it, in the font the prefix draws with (a
// label cut short shows a part of its text: "Vitesse de lectu"); the window's title fits its
// title bar beside the close box, in the system's caption font.
void expectCaptionsFit(const WindowDriver& d)
{
    for (const ExpectedControl& e : kExpectedLayout) {
        if (e.caption[0] == '\0' || std::string(e.windowClass) == "Edit")
            continue;   // the panel shows no text; an edit field scrolls its text
        const HWND c = d.control(e.name);
        ASSERT_NE(c, nullptr) << e.name;
        const FontDc font(fontOf(c));
        EXPECT_LE(font.extent(e.caption), captionRoom(e, c, font))
            << e.name << ": \"" << e.caption << "\" is cut in " << font.face();
    }
    NONCLIENTMETRICSA metrics = {};
    metrics.cbSize = sizeof metrics;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
    const HFONT titleFont = CreateFontIndirectA(&metrics.lfCaptionFont);
    ASSERT_NE(titleFont, nullptr);
    RECT client;
    GetClientRect(d.window(), &client);
    constexpr int kTitleMargins = 4;   // before the title and between it and the close box
    const int room = client.right - metrics.iCaptionWidth - kTitleMargins;
    int extent = 0;
    {
        const FontDc title(titleFont);
        extent = title.extent(kCfgCaption);
        EXPECT_EQ(title.face(), metrics.lfCaptionFont.lfFaceName) << "the title is drawn in a substitute font";
    }
    DeleteObject(titleFont);
    EXPECT_LE(extent, room) << "the title is cut in " << metrics.lfCaptionFont.lfFaceName;
    // The close box's cross is a glyph of the symbol font Marlett: a substitute would show a letter.
    const HFONT symbols =
        CreateFontA(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SYMBOL_CHARSET, 0, 0, 0, 0, "Marlett");
    EXPECT_EQ(FontDc(symbols).face(), "Marlett") << "no caption-button glyphs";
    DeleteObject(symbols);
}

bool isGreen(uint32_t c) { return ((c >> 8) & 0xFF) >= 96 && (c >> 16) < 64 && (c & 0xFF) < 64; }
bool isRed(uint32_t c) { return (c >> 16) >= 128 && ((c >> 8) & 0xFF) < 64 && (c & 0xFF) < 64; }

RECT screenRectOf(HWND w)
{
    RECT r;
    GetWindowRect(w, &r);
    return r;
}

// Runs the window, looks at it while it runs, and cancels it.
Boolean inspectThenCancel(PluginLibrary& plugin, const std::function<void(WindowDriver&)>& inspect)
{
    return runWindow(plugin, [&](WindowDriver& d) {
        inspect(d);
        d.press("BitBtn1");
        EXPECT_TRUE(d.waitClosed());
    });
}

TEST_F(CfgWindow, TheFrameIsFixedWithACloseBoxAndNoOwner)
{
    inspectThenCancel(plugin, [](WindowDriver& d) {
        const LONG style = GetWindowLongA(d.window(), GWL_STYLE);
        EXPECT_TRUE((style & WS_CAPTION) == WS_CAPTION);
        EXPECT_TRUE(style & WS_SYSMENU);
        EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
        EXPECT_EQ(GetWindow(d.window(), GW_OWNER), nullptr);
    });
}

TEST_F(CfgWindow, TheClientAreaIsTheTablesInTheCentreOfTheScreen)
{
    inspectThenCancel(plugin, [](WindowDriver& d) {
        RECT client;
        GetClientRect(d.window(), &client);
        EXPECT_EQ(client.right, 242);
        EXPECT_EQ(client.bottom, 166);
        const POINT centre = centreOf(screenRectOf(d.window()));
        EXPECT_LE(std::abs(centre.x - screenCentre().x), 1);
        EXPECT_LE(std::abs(centre.y - screenCentre().y), 1);
    });
}

TEST_F(CfgWindow, TheCaptionAndTheFontAreTheTables)
{
    inspectThenCancel(plugin, [](WindowDriver& d) {
        EXPECT_EQ(captionOf(d.window()), kCfgCaption);
        expectFont(d.window(), "the window");
    });
}

TEST_F(CfgWindow, EveryControlHasItsParentRectangleCaptionClassAndFont)
{
    inspectThenCancel(plugin, [](WindowDriver& d) {
        for (const ExpectedControl& e : kExpectedLayout) {
            const HWND c = d.control(e.name);
            ASSERT_NE(c, nullptr) << e.name;
            const HWND parent = e.parent ? d.control(e.parent) : d.window();
            EXPECT_EQ(GetParent(c), parent) << e.name << ": parent";
            RECT r = screenRectOf(c);
            MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
            EXPECT_EQ(r.left, e.left) << e.name;
            EXPECT_EQ(r.top, e.top) << e.name;
            EXPECT_EQ(r.right - r.left, e.width) << e.name;
            EXPECT_EQ(r.bottom - r.top, e.height) << e.name;
            EXPECT_EQ(captionOf(c), e.caption) << e.name;
            EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, className(c).c_str(), -1,
                                     e.windowClass, -1), CSTR_EQUAL) << e.name << ": " << className(c);
            if (e.caption[0] != '\0')   // the panel shows no text, and a frame keeps no font
                expectFont(c, e.name);
        }
    });
}

TEST_F(CfgWindow, TheCheckBoxesStartClearAndTickThemselves)
{
    inspectThenCancel(plugin, [](WindowDriver& d) {
        for (const char* box : {"CheckBox1", "CheckBox2"}) {
            EXPECT_FALSE(d.checked(box)) << box;
            EXPECT_EQ(GetWindowLongA(d.control(box), GWL_STYLE) & BS_TYPEMASK, BS_AUTOCHECKBOX) << box;
        }
    });
}

TEST_F(CfgWindow, TheFocusStartsOnTheFirstTabStopAndTabWalksTheTablesOrder)
{
    inspectThenCancel(plugin, [](WindowDriver& d) {
        EXPECT_EQ(d.focus(), d.control("CheckBox1")) << "first focus";
        HWND at = d.control("CheckBox1");
        for (size_t i = 1; i <= std::size(kExpectedTabOrder); ++i) {
            at = GetNextDlgTabItem(d.window(), at, FALSE);
            const char* want = kExpectedTabOrder[i % std::size(kExpectedTabOrder)];
            EXPECT_EQ(at, d.control(want)) << "tab stop " << i << " should be " << want;
        }
    });
}

TEST_F(CfgWindow, TheHostsWindowIsDisabledWhileItRunsAndItsMessagesAreHandled)
{
    HostWindow host;
    ASSERT_NE(host.get(), nullptr);
    HWND dialog = nullptr;
    const Boolean result = inspectThenCancel(plugin, [&](WindowDriver& d) {
        dialog = d.window();
        EXPECT_FALSE(IsWindowEnabled(host.get())) << "host window enabled during the modal run";
        EXPECT_TRUE(pingHost(host.get())) << "the host's posted message was not dispatched";
    });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(IsWindowEnabled(host.get())) << "host window still disabled";
    EXPECT_FALSE(IsWindow(dialog)) << "the window outlived the call";
}

TEST_F(CfgWindow, ThePictureShowsThePanelsBevelsTheTitleBarAndTheGlyphs)
{
    inspectThenCancel(plugin, [](WindowDriver& d) {
        RedrawWindow(d.window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        Sleep(300);
        const ScreenPicture shot = captureScreen(screenRectOf(d.window()));
        EXPECT_TRUE(writePng(shot, "config_window.png")) << "screenshot not written";
        // The panel's bevels: the outer one lowered, the inner one raised.
        const RECT panel = screenRectOf(d.control("Panel1"));
        const uint32_t shadow = systemColour(COLOR_BTNSHADOW);
        const uint32_t light = systemColour(COLOR_BTNHIGHLIGHT);
        EXPECT_EQ(shot.at({panel.left, panel.top + 20}), shadow) << "outer bevel, left";
        EXPECT_EQ(shot.at({panel.left + 1, panel.top + 20}), light) << "inner bevel, left";
        EXPECT_EQ(shot.at({panel.right - 1, panel.top + 20}), light) << "outer bevel, right";
        EXPECT_EQ(shot.at({panel.right - 2, panel.top + 20}), shadow) << "inner bevel, right";
        EXPECT_EQ(shot.at({panel.left + 20, panel.bottom - 1}), light) << "outer bevel, bottom";
        EXPECT_EQ(shot.at({panel.left + 20, panel.bottom - 2}), shadow) << "inner bevel, bottom";
        // The title bar, drawn as Windows draws it: the strip between the frame and the client
        // area is mostly the caption colour (Wine's captions have no gradient), where a window
        // that nobody frames shows the screen behind it.
        WINDOWINFO info = {};
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetWindowInfo(d.window(), &info));
        const RECT titleBar = {info.rcClient.left, info.rcWindow.top + static_cast<LONG>(info.cyWindowBorders),
                               info.rcClient.right, info.rcClient.top};
        const uint32_t captionColours[] = {systemColour(COLOR_ACTIVECAPTION), systemColour(COLOR_INACTIVECAPTION)};
        const int captionPixels =
            shot.count(titleBar, [&](uint32_t c) { return c == captionColours[0] || c == captionColours[1]; });
        const int titleBarArea = (titleBar.right - titleBar.left) * (titleBar.bottom - titleBar.top);
        EXPECT_GT(titleBarArea, 0) << "no title bar";
        EXPECT_GT(2 * captionPixels, titleBarArea) << "the title bar is not drawn";
        // The glyphs: a green check mark on OK, a red cross on "Annuler".
        const RECT ok = screenRectOf(d.control("BitBtn2"));
        const RECT cancel = screenRectOf(d.control("BitBtn1"));
        EXPECT_GT(shot.count(ok, isGreen), 20) << "no green check mark on OK";
        EXPECT_EQ(shot.count(ok, isRed), 0);
        EXPECT_GT(shot.count(cancel, isRed), 20) << "no red cross on Annuler";
        EXPECT_EQ(shot.count(cancel, isGreen), 0);
    });
}

TEST_F(CfgWindow, EveryCaptionFitsItsControlInThePrefixsFont)
{
    runWindow(plugin, [](WindowDriver& d) {
        expectCaptionsFit(d);
        d.press("BitBtn1");
        EXPECT_TRUE(d.waitClosed());
    });
}

TEST_F(CfgWindow, HostWindowProceduresRunUnderTheHostsFloatingPointSettings)
{
    // Settings of the host's own, unlike the plug-in's: 53-bit x87 precision, SSE rounding down.
    constexpr uint16_t kHostControlWord = 0x027F;
    constexpr uint32_t kHostMxcsr = 0x3F80;
    HostWindow host;
    uint16_t savedCw = 0;
    uint32_t savedMxcsr = 0;
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(savedCw), "=m"(savedMxcsr));
    asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(kHostControlWord), "m"(kHostMxcsr));
    runWindow(plugin, [&](WindowDriver& d) {
        HostWindow::seenControlWord = 0;
        EXPECT_TRUE(pingHost(host.get()));
        EXPECT_EQ(HostWindow::seenControlWord, kHostControlWord) << "in the window's modal loop";
        EXPECT_EQ(HostWindow::seenMxcsr, kHostMxcsr) << "in the window's modal loop";
        // A message box shown by the OK handler runs a loop of its own.
        d.setText("Edit1", "");
        d.press("BitBtn2");
        const HWND box = d.waitForBox();
        ASSERT_NE(box, nullptr);
        HostWindow::seenControlWord = 0;
        EXPECT_TRUE(pingHost(host.get()));
        EXPECT_EQ(HostWindow::seenControlWord, kHostControlWord) << "under a message box";
        EXPECT_EQ(HostWindow::seenMxcsr, kHostMxcsr) << "under a message box";
        d.dismiss(box);
        d.press("BitBtn1");
        EXPECT_TRUE(d.waitClosed());
    });
    uint16_t afterCw = 0;
    uint32_t afterMxcsr = 0;
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(afterCw), "=m"(afterMxcsr));
    asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(savedCw), "m"(savedMxcsr));
    EXPECT_EQ(afterCw, kHostControlWord);
    EXPECT_EQ(afterMxcsr & ~0x3Fu, kHostMxcsr) << "exception flags aside";
}

TEST_F(CfgWindow, OkSavesTheFieldsToTheRecordTheFileAndTheMirror)
{
    HWND dialog = nullptr;
    const Boolean result = runWindow(plugin, [&](WindowDriver& d) {
        dialog = d.window();
        expectShown(shownBy(d), kLoadTimeShown, "before any open the window shows the load-time record");
        d.setText("Edit1", "10");
        d.setText("Edit2", "1");
        d.setText("Edit3", "2");
        d.setText("Edit4", "3");
        d.setText("Edit5", "4000");
        d.setText("Edit6", "25");
        d.setCheck("CheckBox1", true);
        d.setCheck("CheckBox2", true);
        d.press("BitBtn2");
        EXPECT_TRUE(d.waitClosed());
    });
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(IsWindow(dialog)) << "the window outlived the call";
    EXPECT_EQ(iniValue("IP1"), "10");
    EXPECT_EQ(iniValue("IP2"), "1");
    EXPECT_EQ(iniValue("IP3"), "2");
    EXPECT_EQ(iniValue("IP4"), "3");
    EXPECT_EQ(iniValue("Port"), "4000");
    EXPECT_EQ(iniValue("Debug"), "True");
    EXPECT_EQ(iniValue("InvObtu"), "True");
    EXPECT_EQ(iniValue("ReadSpeed"), "25");
    EXPECT_EQ(mirrorValue("IP1"), "10");
    EXPECT_EQ(mirrorValue("IP2"), "1");
    EXPECT_EQ(mirrorValue("IP3"), "2");
    EXPECT_EQ(mirrorValue("IP4"), "3");
    // The record holds the confirmed values at once: the next window shows them.
    runWindow(plugin, [](WindowDriver& d) {
        expectShown(shownBy(d), {"10", "1", "2", "3", "4000", "25", true, true}, "the next window");
        d.press("BitBtn1");
        EXPECT_TRUE(d.waitClosed());
    });
}

TEST_F(CfgWindow, EnterPressesOkFromAFieldAndTheFocusedButton)
{
    runWindow(plugin, [](WindowDriver& d) {
        d.setText("Edit3", "33");
        d.focusOn("Edit3");
        d.pressKey(VK_RETURN);
        EXPECT_TRUE(d.waitClosed()) << "Enter in a field did not press OK";
    });
    EXPECT_EQ(iniValue("IP3"), "33");

    // With the focus on "Annuler", Enter presses that button, as in any dialog.
    removeSavedSettings();
    runWindow(plugin, [](WindowDriver& d) {
        d.setText("Edit3", "44");
        d.focusOn("BitBtn1");
        d.pressKey(VK_RETURN);
        EXPECT_TRUE(d.waitClosed());
    });
    EXPECT_FALSE(iniExists());
}

TEST_F(CfgWindow, CancelEscAndTheCloseBoxSaveNothing)
{
    struct Way {
        const char* name;
        void (*close)(WindowDriver&);
    };
    const Way ways[] = {
        {"the cancel button", [](WindowDriver& d) { d.press("BitBtn1"); }},
        {"Esc", [](WindowDriver& d) { d.pressKey(VK_ESCAPE); }},
        {"the close box", [](WindowDriver& d) { PostMessageA(d.window(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    for (const Way& way : ways) {
        reload();
        HWND dialog = nullptr;
        const Boolean result = runWindow(plugin, [&](WindowDriver& d) {
            dialog = d.window();
            d.setText("Edit1", "77");
            d.setText("Edit6", "99");
            d.setCheck("CheckBox1", true);
            way.close(d);
            EXPECT_TRUE(d.waitClosed()) << way.name;
        });
        EXPECT_EQ(result, 1) << way.name;
        EXPECT_FALSE(IsWindow(dialog)) << way.name << ": the window outlived the call";
        EXPECT_FALSE(iniExists()) << way.name << ": the settings file was written";
        EXPECT_FALSE(mirrorExists()) << way.name << ": the registry mirror was written";
        runWindow(plugin, [&](WindowDriver& d) {
            expectShown(shownBy(d), kLoadTimeShown, std::string("after ") + way.name);
            d.press("BitBtn1");
            EXPECT_TRUE(d.waitClosed());
        });
    }
}

TEST_F(CfgWindow, AnEmptyAddressFieldIsReportedAndCanBeCorrected)
{
    runWindow(plugin, [](WindowDriver& d) {
        d.setText("Edit2", "");
        expectRefusal(d, "Veuillez entre un nombre dans le deuxi\xE8me champ de l'adresse IP", "Edit2 empty");
        // The fields stay as the user left them.
        expectShown(shownBy(d), {"192", "", "0", "200", "192", "4", false, false}, "after the message");
        d.setText("Edit2", "5");
        d.press("BitBtn2");
        EXPECT_TRUE(d.waitClosed()) << "OK after the correction";
    });
    EXPECT_EQ(iniValue("IP2"), "5");
    EXPECT_EQ(mirrorValue("IP2"), "5");
}

TEST_F(CfgWindow, RefusesTheFirstFieldThatDoesNotConvert)
{
    struct Case {
        const char* why;
        const char* fields[6];   // Edit1 .. Edit6; nullptr keeps the fill
        const char* message;
    };
    const Case cases[] = {
        {"letters after digits", {"12a"}, "Le nombre dans le premier champ de l'adresse IP n'est pas un nombre"},
        {"only the first failing field", {"", nullptr, "x"},
         "Veuillez entre un nombre dans le premier champ de l'adresse IP"},
        {"a minus sign", {nullptr, nullptr, nullptr, "-1"},
         "Le nombre dans le quatri\xE8me champ de l'adresse IP n'est pas un nombre"},
        {"a leading blank", {nullptr, nullptr, nullptr, " 5"},
         "Le nombre dans le quatri\xE8me champ de l'adresse IP n'est pas un nombre"},
        {"a trailing blank", {nullptr, nullptr, nullptr, "5 "},
         "Le nombre dans le quatri\xE8me champ de l'adresse IP n'est pas un nombre"},
        {"third field empty", {nullptr, nullptr, ""},
         "Veuillez entre un nombre dans le troisi\xE8me champ de l'adresse IP"},
        {"second field not digits", {nullptr, "1.2"},
         "Le nombre dans le deuxi\xE8me champ de l'adresse IP n'est pas un nombre"},
        {"beyond the signed 32-bit range", {"2147483648"},
         "Le nombre dans le premier champ de l'adresse IP est trop grand"},
        {"far beyond the range", {nullptr, nullptr, "99999999999999999999"},
         "Le nombre dans le troisi\xE8me champ de l'adresse IP est trop grand"},
        {"address before port", {"x", nullptr, nullptr, nullptr, ""},
         "Le nombre dans le premier champ de l'adresse IP n'est pas un nombre"},
        {"port empty", {nullptr, nullptr, nullptr, nullptr, ""}, "Veuillez entrer un nombre dans le champ du port"},
        {"port with letters", {nullptr, nullptr, nullptr, nullptr, "80a"},
         "Le nombre dans le champ du port n'est pas un nombre entier valide"},
        {"port with a trailing blank", {nullptr, nullptr, nullptr, nullptr, "80 "},
         "Le nombre dans le champ du port n'est pas un nombre entier valide"},
        {"port before read speed", {nullptr, nullptr, nullptr, nullptr, "z", "z"},
         "Le nombre dans le champ du port n'est pas un nombre entier valide"},
        {"read speed empty", {nullptr, nullptr, nullptr, nullptr, nullptr, ""},
         "Veuillez entrer un nombre dans le champ de la vitesse de lecture"},
        {"read speed with letters", {nullptr, nullptr, nullptr, nullptr, nullptr, "fast"},
         "Le nombre dans le champ de la vitesse de lecture n'est pas un nombre entier valide"},
        {"read speed beyond the range", {nullptr, nullptr, nullptr, nullptr, nullptr, "3000000000"},
         "Le nombre dans le champ de la vitesse de lecture n'est pas un nombre entier valide"},
    };
    const char* kEdits[6] = {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Edit6"};
    const char* kValid[6] = {"1", "2", "3", "4", "5", "6"};
    const Boolean result = runWindow(plugin, [&](WindowDriver& d) {
        for (const Case& c : cases) {
            for (int i = 0; i < 6; ++i)
                d.setText(kEdits[i], c.fields[i] ? c.fields[i] : kValid[i]);
            expectRefusal(d, c.message, c.why);
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(d.text(kEdits[i]), c.fields[i] ? c.fields[i] : kValid[i]) << c.why << ": " << kEdits[i];
        }
        d.press("BitBtn1");
        EXPECT_TRUE(d.waitClosed());
    });
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(iniExists()) << "a refused OK saved something";
}

TEST_F(CfgWindow, AcceptsWhatConvertsAndLimitsTheReadSpeed)
{
    struct Case {
        const char* edit;
        const char* typed;
        const char* key;
        const char* saved;
        const char* shownNext;   // what the next window shows in the same field
    };
    const Case cases[] = {
        {"Edit1", "300", "IP1", "300", "300"},   // no range test on an address number
        {"Edit1", "007", "IP1", "7", "7"},       // leading zeros
        {"Edit4", "2147483647", "IP4", "2147483647", "2147483647"},
        {"Edit6", "151", "ReadSpeed", "150", "150"},
        {"Edit6", "-5", "ReadSpeed", "0", "0"},
        {"Edit6", "150", "ReadSpeed", "150", "150"},
        {"Edit5", " 21", "Port", "21", "21"},    // the port takes what ParseInteger takes
        {"Edit5", "-1", "Port", "-1", "-1"},
    };
    for (const Case& c : cases) {
        reload();
        removeSavedSettings();
        const std::string what = std::string(c.edit) + " \"" + c.typed + "\"";
        runWindow(plugin, [&](WindowDriver& d) {
            d.setText(c.edit, c.typed);
            d.press("BitBtn2");
            EXPECT_TRUE(d.waitClosed()) << what << " was refused";
        });
        EXPECT_EQ(iniValue(c.key), c.saved) << what;
        runWindow(plugin, [&](WindowDriver& d) {
            EXPECT_EQ(d.text(c.edit), c.shownNext) << what << ": the next window";
            d.press("BitBtn1");
            EXPECT_TRUE(d.waitClosed());
        });
    }
}

TEST_F(CfgWindow, LimitsTheRecordsReadSpeedBeforeShowingIt)
{
    // PluginOpen loads the record from the file (and fails here: no driver beside the host).
    struct Case {
        const char* inFile;
        const char* shown;
    };
    for (const Case c : {Case{"500", "150"}, Case{"-20", "0"}}) {
        reload();
        removeSavedSettings();
        writeIni("IP1", "9");
        writeIni("ReadSpeed", c.inFile);
        plugin.PluginOpen();
        for (int pass = 0; pass < 2; ++pass) {
            runWindow(plugin, [&](WindowDriver& d) {
                EXPECT_EQ(d.text("Edit1"), "9") << "the record was not loaded from the file";
                EXPECT_EQ(d.text("Edit6"), c.shown) << c.inFile << ", window " << pass + 1;
                d.press("BitBtn1");
                EXPECT_TRUE(d.waitClosed());
            });
        }
        EXPECT_EQ(iniValue("ReadSpeed"), c.inFile) << "a cancelled window saved the limited value";
    }
}

TEST_F(CfgWindow, TellsWhenTheSettingsFileCannotBeWritten)
{
    // A folder in the file's place: the profile functions cannot write it, whoever runs the test.
    ASSERT_TRUE(CreateDirectoryA(iniPath().c_str(), nullptr));
    const Boolean result = runWindow(plugin, [](WindowDriver& d) {
        d.setText("Edit1", "11");
        d.press("BitBtn2");
        const HWND box = d.waitForBox();
        ASSERT_NE(box, nullptr) << "no message about the settings file";
        const BoxContent c = readBox(box);
        EXPECT_EQ(c.text, "Les param\xE8tres n'ont pas pu \xEAtre enregistr\xE9s dans le fichier " + iniPath());
        EXPECT_EQ(c.title, "Orvantelle");
        EXPECT_EQ(c.buttons.size(), 1u);
        EXPECT_FALSE(c.hasIcon);
        d.dismiss(box);
    });
    EXPECT_EQ(result, 1);
    RemoveDirectoryA(iniPath().c_str());
    // The record keeps the confirmed values although they were not saved.
    runWindow(plugin, [](WindowDriver& d) {
        EXPECT_EQ(d.text("Edit1"), "11");
        d.press("BitBtn1");
        EXPECT_TRUE(d.waitClosed());
    });
}

}   // namespace
}   // namespace orvantelle
