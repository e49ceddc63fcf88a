// The scrolled column over scripted frames: a column that fits draws as it
// would without it (no window of its own); one that runs past its cell is
// cut to the cell, shows a scroll bar, lists only the buttons in sight and
// is scrolled by the wheel over it to its last row, which then works; a
// knob the pointer rests on keeps the wheel's turn, knobs the wheel carries
// under a still pointer do not; a dialog drawn before it over the column
// keeps the pointer.
#include "windowscene.h"

#include "gui/element.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/scroll.h"
#include "gui/widgets/values.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Columns keep their offset for the run: each test scrolls its own.
constexpr int32_t scroll_window = 870000, scroll_bar = 870100, knob_window = 870050, knob_bar = 870150;
constexpr int32_t knobs_window = 870060, knobs_bar = 870160, knobs_base = 870300;
const gui_rect scroll_cell = {500, 100, 200, 300};

struct ScrolledColumn : WindowScene {
    int rows = 20;     // 30-px rows of buttons
    int clicked = -1;  // the row whose button completed a click
    bool dialog = false; // a window drawn first over the column's middle
    float knob = 0.0f;   // the value of a knob in the first row, when knobbed
    bool knobbed = false;
    float knobs[20] = {}; // the values of a knob in every row, when allknobs
    bool allknobs = false;
    int32_t window = scroll_window, bar = scroll_bar;
    void SetUp() override
    {
        WindowScene::SetUp();
        // A wheel turn an earlier scene left for its bar is not this one's.
        gui_scrolloffset = 0.0f;
        body = [this] {
            if (dialog) {
                gui_beginwindow(7, 450, 200, 300, 100, 1, nullptr);
                gui_popframe(0);
                gui_end();
            }
            gui_sectors[gui_sectorcount++] = scroll_cell;
            gui_beginscroll(window, bar);
            for (int i = 0; i < rows; i++) {
                gui_colsector(2, 30.0, 1.0);
                if (knobbed && i == 0) {
                    knob = gui_valueknob(870190, "%.1f", knob, -10.0f, 10.0f, 1.0f);
                    continue;
                }
                if (allknobs && i < 20) {
                    knobs[i] = gui_valueknob(knobs_base + i, "%.2f", knobs[i], -10.0f, 10.0f, 0.01f);
                    continue;
                }
                gui_elementid("row%02d", i);
                if (gui_button(870200 + i, 0, 1, "Row %d", i))
                    clicked = i;
            }
            gui_popframe(0);
            gui_endscroll();
        };
    }
    // The rows the element hook listed, and whether each lies in the cell.
    std::string listed(bool *inside) const
    {
        std::string names;
        *inside = true;
        for (const rec_element &e : harness_elements) {
            if (e.name.rfind("row", 0) != 0)
                continue;
            names += e.name + " ";
            *inside = *inside && e.rect.y >= scroll_cell.y && e.rect.y + e.rect.h <= scroll_cell.y + scroll_cell.h;
        }
        return names;
    }
};

TEST_F(ScrolledColumn, AFittingColumnHasNoWindowOfItsOwn)
{
    rows = 8;
    harness_frames(3);
    for (const rec_element &e : harness_elements)
        if (e.name.rfind("row", 0) == 0)
            EXPECT_EQ(e.window, 1) << e.name;
    EXPECT_EQ(gui_scrolled(scroll_window), 0.0f);
    EXPECT_FALSE(harness_rec.scissoron);
}

TEST_F(ScrolledColumn, ATallColumnScrollsToItsLastRow)
{
    // The pointer away from the column while it settles: no wheel left over
    // from earlier frames moves it.
    harness_move(10, 10);
    harness_frames(3);
    harness_move((int)(scroll_cell.x + 50), (int)(scroll_cell.y + 150));
    harness_frame();
    bool inside = false;
    std::string shown = listed(&inside);
    EXPECT_TRUE(inside) << shown;
    EXPECT_NE(shown.find("row00"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("row19"), std::string::npos) << "out of sight, not listed: " << shown;
    for (int notch = 0; notch < 12; notch++) {
        harness_wheel(-1);
        harness_frame();
    }
    harness_frame();
    shown = listed(&inside);
    EXPECT_TRUE(inside) << shown;
    EXPECT_EQ(gui_scrolled(scroll_window), 20 * 30.0f - scroll_cell.h) << "stops at the end";
    const rec_element *last = harness_find("row19");
    ASSERT_NE(last, nullptr) << shown;
    harness_clickrect(last->rect);
    EXPECT_EQ(clicked, 19);
}

// A wheel turn over a knob the pointer has rested on turns the knob, not
// the column.
TEST_F(ScrolledColumn, AKnobUnderThePointerKeepsTheWheel)
{
    knobbed = true;
    window = knob_window;
    bar = knob_bar;
    harness_move(10, 10);
    harness_frames(3);
    harness_move((int)(scroll_cell.x + 50), (int)(scroll_cell.y + 15));
    harness_frames(30); // half a second's rest
    harness_wheel(-1);
    harness_frame();
    harness_frame();
    EXPECT_EQ(knob, -1.0f);
    EXPECT_EQ(gui_scrolled(knob_window), 0.0f);
}

// The wheel scrolling a column of knobs carries one knob after another
// under a pointer that does not move: none of them turns (a settings
// dialog's Y-Axis Tilt read -0.06 after a scroll), and the column scrolls
// on. Once the pointer has rested on a knob, the wheel is that knob's.
TEST_F(ScrolledColumn, KnobsTheWheelCarriesUnderThePointerKeepTheirValues)
{
    allknobs = true;
    window = knobs_window;
    bar = knobs_bar;
    harness_move(10, 10);
    harness_frames(3);
    harness_move((int)(scroll_cell.x + 50), (int)(scroll_cell.y + 100));
    harness_frame();
    for (int notch = 0; notch < 4; notch++) {
        harness_wheel(-1);
        harness_frame();
        harness_frame();
    }
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(knobs[i], 0.0f) << "knob of row " << i;
    const float scrolled = gui_scrolled(knobs_window);
    EXPECT_EQ(scrolled, 4.0f * gui_scrollstep);
    harness_frames(30);
    harness_wheel(-1);
    harness_frame();
    harness_frame();
    EXPECT_EQ(gui_scrolled(knobs_window), scrolled);
    int turned = 0;
    for (int i = 0; i < 20; i++)
        turned += knobs[i] != 0.0f;
    EXPECT_EQ(turned, 1);
}

TEST_F(ScrolledColumn, AWindowDrawnBeforeKeepsThePointer)
{
    dialog = true;
    harness_move((int)(scroll_cell.x + 50), 250);
    harness_frames(3);
    const rec_element *under = nullptr;
    for (const rec_element &e : harness_elements)
        if (e.name.rfind("row", 0) == 0 && e.rect.y <= 250 && e.rect.y + e.rect.h >= 250)
            under = &e;
    ASSERT_NE(under, nullptr);
    harness_clickrect(under->rect);
    EXPECT_EQ(clicked, -1) << "a click on the window over the column";
}

} // namespace

// Content whose height follows the width the bar leaves it settles on one
// layout within four frames and keeps it: a picture scaled to the width is
// shorter beside the bar, so a bar decided on the last frame's height came
// and went every other frame, moving every control under the pointer by its
// width; words wrapped to the width are taller beside it, and stay without
// it when they fit without it.
TEST_F(ScrolledColumn, ContentThatFollowsTheWidthSettlesOnOneLayout)
{
    struct Case {
        const char *what;
        float aspect;  // a picture as wide as the column, this fraction high
        float words;   // pixels of words wrapped to the column in 20-px lines
        int rows;      // 30-px rows of buttons below
        bool bar;      // the layout it keeps shows the bar
    } const cases[] = {
        {"a picture 302 px high at the full width, 290 px beside the bar", 0.76f, 0.0f, 5, true},
        {"words in 300 px at the full width, 320 px beside the bar", 0.0f, 1150.0f, 6, false},
        {"a picture and rows that fit either way", 0.5f, 0.0f, 4, false},
    };
    int32_t id = 870070;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        window = id++;
        bar = window + 100;
        body = [&] {
            gui_sectors[gui_sectorcount++] = scroll_cell;
            gui_beginscroll(window, bar);
            const float w = gui_topsector()->w;
            if (c.aspect > 0.0f) {
                gui_colsector(2, (double)(c.aspect * w), 1.0);
                gui_popframe(0);
            }
            if (c.words > 0.0f) {
                gui_colsector(2, 20.0 * std::ceil(c.words / w), 1.0);
                gui_popframe(0);
            }
            for (int i = 0; i < c.rows; i++) {
                gui_colsector(2, 30.0, 1.0);
                gui_elementid("row%02d", i);
                gui_button(870200 + i, 0, 1, "Row %d", i);
            }
            gui_popframe(0);
            gui_endscroll();
        };
        harness_move(10, 10);
        harness_frames(4);
        auto layout = [] {
            std::string s;
            for (const rec_element &e : harness_elements)
                s += e.name + " " + std::to_string(e.rect.x) + "," + std::to_string(e.rect.y) + " " +
                     std::to_string(e.rect.w) + "x" + std::to_string(e.rect.h) + "\n";
            return s;
        };
        const std::string settled = layout();
        const rec_element *row = harness_find("row00");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->rect.w < scroll_cell.w - gui_scrollbarwidth / 2, c.bar) << settled;
        for (int frame = 0; frame < 20; frame++) {
            harness_frame();
            ASSERT_EQ(layout(), settled) << "changed " << frame + 1 << " frames after it settled";
        }
    }
}

// A column on screen keeps its place while more columns than the table
// holds come and go beside it: a full table once gave away the slot at a
// cursor going round, now and then the slot of a column on screen, which
// then started again from its top.
TEST_F(ScrolledColumn, AColumnOnScreenKeepsItsPlaceWhileOthersComeAndGo)
{
    window = 870080;
    bar = 870180;
    int other = 0; // the column drawn beside it this frame, 0 none
    const auto column = body;
    body = [&] {
        column();
        if (other) {
            gui_sectors[gui_sectorcount++] = {100, 100, 200, 300};
            gui_beginscroll(other, other + 1000);
            gui_colsector(2, 30.0, 1.0);
            gui_popframe(0);
            gui_popframe(0);
            gui_endscroll();
        }
    };
    harness_move(10, 10);
    harness_frames(3);
    harness_move((int)(scroll_cell.x + 50), (int)(scroll_cell.y + 150));
    for (int notch = 0; notch < 3; notch++) {
        harness_wheel(-1);
        harness_frame();
    }
    harness_move(10, 10);
    harness_frame();
    const float offset = gui_scrolled(window);
    ASSERT_GT(offset, 0.0f);
    for (int i = 0; i < 3 * gui_maxscrolls; i++) {
        other = 871000 + 2 * i;
        harness_frame();
        ASSERT_EQ(gui_scrolled(window), offset) << "lost its place after " << i + 1 << " other columns";
    }
}
