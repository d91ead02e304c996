/*
 * Paints one button from the outside in: the frame and bevel first, then glyph and caption centred
 * as one group, and the focus rectangle last. drawBitBtn works out the positions and hands the
 * glyph to drawGlyph, which picks colour and shapes and leaves the scaling to drawShape. Fonts,
 * pens and brushes enter the caller's device context through Selected, so the previous ones are
 * back when each scope ends.
 */
#include "config_window/cfg_window_buttons_win.h"

#include "common/unique_handle.h"

namespace orvantelle {

namespace {

// Puts an object into a device context for one scope and the previous one back after.
class Selected {
public:
    Selected(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~Selected() { SelectObject(dc_, previous_); }
    // A copy would put the previous object back a second time, perhaps over a later selection.
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// The glyphs, drawn on a 16 by 16 grid: a green check mark and a red cross.
constexpr POINT kCheckMark[] = {{2, 8}, {4, 6}, {7, 9}, {12, 3}, {14, 5}, {7, 12}};
constexpr POINT kCrossDown[] = {{3, 5}, {5, 3}, {13, 11}, {11, 13}};
constexpr POINT kCrossUp[] = {{11, 3}, {13, 5}, {5, 13}, {3, 11}};
constexpr int kGlyphGrid = 16;
constexpr int kGlyphSpacing = 4;   // between glyph and caption

void drawShape(HDC dc, const POINT* shape, int count, int x, int y, int size)
{
    // Room for 8 points, so count must not exceed that. MulDiv rounds to nearest: at size 20, grid
    // position 7 becomes 9 (8.75).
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
    // Pen and brush are declared before the Selected guards, so they are destroyed after them: GDI
    // does not delete a pen or brush that is still selected.
    UniqueGdiObject pen(CreatePen(PS_SOLID, 1, colour));
    UniqueGdiObject brush(CreateSolidBrush(colour));
    if (!pen || !brush)
        return;
    Selected penIn(dc, pen.get());
    Selected brushIn(dc, brush.get());
    if (glyph == Glyph::GreenCheck) {
        drawShape(dc, kCheckMark, 6, x, y, size);
    } else {
        // Two bars that overlap around (8, 8); pen and brush share one colour, so no outline shows
        // where they meet.
        drawShape(dc, kCrossDown, 4, x, y, size);
        drawShape(dc, kCrossUp, 4, x, y, size);
    }
}

}   // namespace

void drawBitBtn(const DRAWITEMSTRUCT& item, const ControlLayout& row, bool isDefault, int dpi)
{
    const HDC dc = item.hDC;
    RECT r = item.rcItem;
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    const bool focused = (item.itemState & ODS_FOCUS) != 0;

    // The default button wears a dark frame around its bevel.
    if (isDefault) {
        FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
        // Everything below uses the reduced rectangle, so the bevel does not paint over the frame.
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
    // The font must be in place before the caption is measured, or the width would not match the
    // text drawn.
    Selected fontIn(dc, font);
    const int length = lstrlenA(row.caption);
    SIZE text = {};
    GetTextExtentPoint32A(dc, row.caption, length, &text);
    const int glyph = scaleForDpi(kGlyphGrid, dpi);
    const int spacing = scaleForDpi(kGlyphSpacing, dpi);
    const int shift = pressed ? 1 : 0;
    // At 96 dpi, a 75-pixel button with a 19-pixel caption leaves 75 - (16 + 4 + 19) = 36, so the
    // group starts 18 pixels in, or 19 when pressed.
    const int x = r.left + ((r.right - r.left) - (glyph + spacing + text.cx)) / 2 + shift;
    const int middle = (r.top + r.bottom) / 2 + shift;
    drawGlyph(dc, row.glyph, x, middle - glyph / 2, glyph);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    TextOutA(dc, x + glyph + spacing, middle - text.cy / 2, row.caption, length);

    if (focused) {
        RECT f = r;
        // DrawFocusRect inverts pixels, so it comes after the face is painted; drawn twice in the
        // same place it would vanish.
        InflateRect(&f, -3, -3);
        DrawFocusRect(dc, &f);
    }
}
}   // namespace orvantelle
