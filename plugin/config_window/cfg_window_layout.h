#pragma once
// The configuration window as data: its frame, its font and one row per control, in the order
// the controls are created. Free of Windows headers so the native build can check the table.
#include <cstddef>
#include <string>
#include <string_view>

#include "config_window/cfg_window_fields.h"

namespace orvantelle {

inline constexpr const char* kCfgWindowCaption = "Configuration de l'orvantelle";
inline constexpr int kCfgClientWidth = 242;    // pixels at 96 dots per inch
inline constexpr int kCfgClientHeight = 166;
inline constexpr int kCfgDesignDpi = 96;
inline constexpr const char* kCfgFontFace = "MS Sans Serif";
inline constexpr int kCfgFontPoints = 8;       // 11 pixels high at 96 dots per inch

enum class ControlKind { Panel, Label, CheckBox, Edit, BitBtn };
enum class ControlParent { Window, Panel1 };
enum class Glyph { None, GreenCheck, RedCross };

// The dialog manager presses IDOK for Enter and IDCANCEL for Esc; these are their values.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

struct ControlLayout {
    const char* name;
    ControlKind kind;
    ControlParent parent;
    int left, top, width, height;   // pixels at 96 dpi, relative to the parent's client area
    int tabOrder;                   // among the parent's children; -1: never takes the focus
    const char* caption;            // caption, or an edit field's design text
    int id;
    std::string CfgFieldTexts::* text = nullptr;   // an edit field's binding
    bool CfgFieldTexts::* check = nullptr;         // a check box's binding
    Glyph glyph = Glyph::None;
};

// Rows in creation order: within one parent a later row lies above an earlier one and comes
// later in the tab order, so the tab-stop rows of each parent stand in their tab order.
inline constexpr ControlLayout kCfgControls[] = {
    {"Panel1", ControlKind::Panel, ControlParent::Window, 4, 4, 233, 125, 0, "", 100},
    {"Label1", ControlKind::Label, ControlParent::Panel1, 8, 12, 57, 13, -1, "Adresse IP :", 101},
    {"Label2", ControlKind::Label, ControlParent::Panel1, 8, 36, 25, 13, -1, "Port :", 102},
    {"Label3", ControlKind::Label, ControlParent::Panel1, 8, 100, 90, 13, -1, "Vitesse de lecture :", 103},
    {"Label4", ControlKind::Label, ControlParent::Panel1, 152, 100, 67, 13, -1, "Entre 0 et 150", 104},
    {"CheckBox1", ControlKind::CheckBox, ControlParent::Panel1, 8, 56, 85, 17, 0, "Mode debug", 105,
     nullptr, &CfgFieldTexts::Debug},
    {"Edit1", ControlKind::Edit, ControlParent::Panel1, 68, 8, 33, 21, 1, "0", 106, &CfgFieldTexts::IP1},
    {"Edit2", ControlKind::Edit, ControlParent::Panel1, 108, 8, 33, 21, 2, "0", 107, &CfgFieldTexts::IP2},
    {"Edit3", ControlKind::Edit, ControlParent::Panel1, 148, 8, 33, 21, 3, "0", 108, &CfgFieldTexts::IP3},
    {"Edit4", ControlKind::Edit, ControlParent::Panel1, 188, 8, 33, 21, 4, "0", 109, &CfgFieldTexts::IP4},
    {"Edit5", ControlKind::Edit, ControlParent::Panel1, 68, 32, 33, 21, 5, "192", 110, &CfgFieldTexts::Port},
    {"CheckBox2", ControlKind::CheckBox, ControlParent::Panel1, 8, 76, 141, 17, 6, "Inversion de l'obturateur", 111,
     nullptr, &CfgFieldTexts::InvObtu},
    {"Edit6", ControlKind::Edit, ControlParent::Panel1, 108, 96, 33, 21, 7, "4", 112, &CfgFieldTexts::ReadSpeed},
    {"BitBtn1", ControlKind::BitBtn, ControlParent::Window, 13, 136, 75, 25, 1, "Annuler", kIdCancel,
     nullptr, nullptr, Glyph::RedCross},
    {"BitBtn2", ControlKind::BitBtn, ControlParent::Window, 152, 136, 75, 25, 2, "OK", kIdOk,
     nullptr, nullptr, Glyph::GreenCheck},
};
inline constexpr size_t kCfgControlCount = sizeof(kCfgControls) / sizeof(kCfgControls[0]);

// The row of a control by name, or nullptr.
constexpr const ControlLayout* findCfgControl(std::string_view name)
{
    for (const ControlLayout& c : kCfgControls)
        if (name == c.name)
            return &c;
    return nullptr;
}

struct PixelRect {
    int left, top, width, height;
    bool operator==(const PixelRect&) const = default;
};

// A design length at another resolution, rounded to the nearest pixel as the toolkit scales a
// form laid out at 96 dpi; a host that runs at 96 dpi (or is scaled by the system) gets the
// table unchanged.
constexpr int scaleForDpi(int designPixels, int dpi)
{
    const long long p = static_cast<long long>(designPixels) * dpi;
    const long long half = kCfgDesignDpi / 2;
    return static_cast<int>(p >= 0 ? (p + half) / kCfgDesignDpi : -((-p + half) / kCfgDesignDpi));
}

constexpr PixelRect scaledRect(const ControlLayout& c, int dpi)
{
    return {scaleForDpi(c.left, dpi), scaleForDpi(c.top, dpi), scaleForDpi(c.width, dpi),
            scaleForDpi(c.height, dpi)};
}
}   // namespace orvantelle
