// The layout table of the configuration window: the properties that the window's creation
// loop relies on, and the scaling to other resolutions.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "config_window/cfg_window_layout.h"

namespace orvantelle {

namespace {

// Checks the rows of kCfgControls as plain data, and the arithmetic that scales them. The two
// helpers give the inner size of a parent, from the window's constants or from the Panel1 row of
// the same table, for the test that keeps controls inside their parent. Other tests walk the rows
// for tab order, overlap, unique ids and names, and the binding of controls to CfgFieldTexts
// members. The last takes one row through scaledRect.
int clientWidthOf(ControlParent p) { return p == ControlParent::Window ? kCfgClientWidth : findCfgControl("Panel1")->width; }
int clientHeightOf(ControlParent p) { return p == ControlParent::Window ? kCfgClientHeight : findCfgControl("Panel1")->height; }

TEST(CfgWindowLayout, RowsOfEachParentStandInTheirTabOrder)
{
    // The window tabs through each parent's children in creation order, so the rows must
    // stand in tab order: 0, 1, 2 ... with no gap.
    for (ControlParent parent : {ControlParent::Window, ControlParent::Panel1}) {
        int next = 0;
        for (const ControlLayout& c : kCfgControls) {
            // Labels carry a negative tab order and are passed over; each parent has its own count
            // from 0.
            if (c.parent != parent || c.tabOrder < 0)
                continue;
            EXPECT_EQ(c.tabOrder, next) << c.name;
            // Continues from the row's own number, so one gap is reported once: 0, 1, 3, 4 fails
            // at 3 and not again at 4.
            next = c.tabOrder + 1;
        }
    }
    // The panel, parent of the others, is created first.
    EXPECT_STREQ(kCfgControls[0].name, "Panel1");
}

TEST(CfgWindowLayout, EveryControlLiesInsideItsParentAndClearOfTheOthers)
{
    for (size_t i = 0; i < kCfgControlCount; ++i) {
        const ControlLayout& a = kCfgControls[i];
        // Inside the panel, clear of its two one-pixel bevels.
        const int margin = a.parent == ControlParent::Panel1 ? 2 : 0;
        EXPECT_GE(a.left, margin) << a.name;
        EXPECT_GE(a.top, margin) << a.name;
        EXPECT_LE(a.left + a.width, clientWidthOf(a.parent) - margin) << a.name;
        EXPECT_LE(a.top + a.height, clientHeightOf(a.parent) - margin) << a.name;
        for (size_t j = i + 1; j < kCfgControlCount; ++j) {
            const ControlLayout& b = kCfgControls[j];
            // Positions are relative to the parent, so rectangles under different parents cannot
            // be compared.
            if (a.parent != b.parent)
                continue;
            // Left plus width is the first column past the control, so controls that merely touch
            // count as apart. One of the four conditions is enough.
            const bool apart = a.left + a.width <= b.left || b.left + b.width <= a.left ||
                               a.top + a.height <= b.top || b.top + b.height <= a.top;
            EXPECT_TRUE(apart) << a.name << " overlaps " << b.name;
        }
    }
}

TEST(CfgWindowLayout, EveryFieldIsBoundOnceAndOnlyEditsAndCheckBoxesAreBound)
{
    // Member pointers have no order: lists, searched.
    std::vector<std::string CfgFieldTexts::*> texts;
    std::vector<bool CfgFieldTexts::*> checks;
    std::set<int> ids;
    std::set<std::string> names;
    for (const ControlLayout& c : kCfgControls) {
        EXPECT_TRUE(ids.insert(c.id).second) << c.name << ": id used twice";
        EXPECT_TRUE(names.insert(c.name).second) << c.name << ": name used twice";
        // Tests both directions: an edit without a text member fails, and so does any other
        // control that has one.
        EXPECT_EQ(c.text != nullptr, c.kind == ControlKind::Edit) << c.name;
        EXPECT_EQ(c.check != nullptr, c.kind == ControlKind::CheckBox) << c.name;
        if (c.text) {
            EXPECT_EQ(std::find(texts.begin(), texts.end(), c.text), texts.end()) << c.name << ": field bound twice";
            texts.push_back(c.text);
        }
        if (c.check) {
            EXPECT_EQ(std::find(checks.begin(), checks.end(), c.check), checks.end()) << c.name << ": switch bound twice";
            checks.push_back(c.check);
        }
        EXPECT_EQ(c.tabOrder < 0, c.kind == ControlKind::Label) << c.name << ": only labels take no focus";
    }
    // Six texts (IP1 to IP4, Port, ReadSpeed) and two switches (Debug, InvObtu). Together with the
    // search for duplicates, the counts show that no member is left without a control.
    EXPECT_EQ(texts.size(), 6u);
    EXPECT_EQ(checks.size(), 2u);
}

TEST(CfgWindowLayout, OkAndCancelCarryTheDialogManagersIds)
{
    const ControlLayout* ok = findCfgControl("BitBtn2");
    const ControlLayout* cancel = findCfgControl("BitBtn1");
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    // The Windows dialog manager reports Esc under the cancel id, and Enter under the OK id when
    // no default button is set, so these ids tie the keys to the buttons.
    EXPECT_EQ(ok->id, kIdOk);
    EXPECT_EQ(ok->glyph, Glyph::GreenCheck);
    EXPECT_EQ(cancel->id, kIdCancel);
    EXPECT_EQ(cancel->glyph, Glyph::RedCross);
    EXPECT_EQ(findCfgControl("Edit7"), nullptr);
}

TEST(CfgWindowLayout, ScalesToOtherResolutionsByRounding)
{
    struct Case {
        int pixels, dpi, want;
    };
    // The result is pixels x dpi / 96: 233 x 144 / 96 = 349.5, which goes up to 350.
    const Case cases[] = {
        {242, 96, 242}, {166, 96, 166}, {0, 144, 0}, {233, 144, 350},   // 349.5 rounds up
        {13, 120, 16},                                                  // 16.25
        {125, 120, 156},                                                // 156.25
        {75, 192, 150}, {-4, 144, -6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scaleForDpi(c.pixels, c.dpi), c.want) << c.pixels << " px at " << c.dpi << " dpi";
    const ControlLayout* edit6 = findCfgControl("Edit6");
    EXPECT_EQ(scaledRect(*edit6, 96), (PixelRect{108, 96, 33, 21}));
    // Each member is scaled by itself: 33 x 1.5 = 49.5 gives 50, and 21 x 1.5 = 31.5 gives 32.
    EXPECT_EQ(scaledRect(*edit6, 144), (PixelRect{162, 144, 50, 32}));   // 49.5 and 31.5 round up
}

}   // namespace
}   // namespace orvantelle
