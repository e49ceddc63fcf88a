// The named widgets over scripted frames: the element name and id each
// registers, the tooltip a rest over it shows, the text it draws (the unit
// suffix of a length in each of the units), the check box's name following
// its value, and the angle row's knob, steps and reset.
#include "windowscene.h"

#include "gui/widgets/named.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The widget's rectangle; its centre, (200, 120), is where the tooltip checks rest the pointer.
const gui_rect cell = {100, 100, 200, 40};

// Pushes a rectangle onto the sector stack, from which the next widget drawn takes its cell.
void named_push(const gui_rect &r)
{
    gui_sectors[gui_sectorcount++] = r;
}

// Matches whole recorded strings only, and only from the last frame, since each harness frame
// clears the recorded texts.
bool named_drawn(const std::string &text)
{
    for (const rec_text &t : harness_rec.texts)
        if (t.text == text)
            return true;
    return false;
}

using NamedTest = WindowScene;

TEST_F(NamedTest, NameTipAndText)
{
    // One row per widget form, all drawn into the same cell and checked the same way.
    struct Case {
        const char *what;
        std::function<void(char *field)> draw; // one widget in cell
        const char *element;
        int32_t id;
        const char *tip;  // null: no tooltip shows
        const char *text; // drawn while the pointer is elsewhere; null: not checked
    };
    const Case cases[] = {
        {"button", [](char *) { gui_namedbutton(5, "go", "Go on.", "Go"); }, "go", 5, "Go on.", "Go"},
        {"glyph alone", [](char *) { gui_namedicon(6, "reset", "Reset it.", 55); }, "reset", 6, "Reset it.",
         nullptr},
        {"glyph and label, no tip", [](char *) { gui_namedicon(7, "done", nullptr, 102, "Done"); }, "done", 7,
         nullptr, "Done"},
        {"check box off", [](char *) { gui_namedcheck(8, "snap", "Snap to grid.", 0, "Snap"); }, "snap_enable", 8,
         "Snap to grid.", "Snap"},
        {"check box on", [](char *) { gui_namedcheck(8, "snap", "Snap to grid.", 1, "Snap"); }, "snap_disable", 8,
         "Snap to grid.", "Snap"},
        {"length in inches", [](char *f) { gui_lengthfield(9, "width", "Width of cut.", 0, "Width", 1, f, 8, 15); },
         "width", 9, "Width of cut.", "1.500\""},
        {"length in millimetres",
         [](char *f) { gui_lengthfield(9, "width", "Width of cut.", 0, "Width", 2, f, 8, 15); }, "width", 9,
         "Width of cut.", "1.500mm"},
        {"length without units",
         [](char *f) { gui_lengthfield(9, "width", "Width of cut.", 0, "Width", 0, f, 8, 15); }, "width", 9,
         "Width of cut.", "1.500"},
        {"length named by the caller",
         [](char *f) {
             // The name is set here because the length field is given a null name; the element
             // then registers as "size_x".
             gui_elementid("size_%c", 'x');
             gui_lengthfield(10, nullptr, nullptr, 0, "X Size", 2, f, 8, 15);
         },
         "size_x", 10, nullptr, "1.500mm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases run inside one test, so each one resets the scene and harness itself and tears
        // them down at its end.
        SetUp();
        char field[16] = "1.500";
        body = [&] {
            named_push(cell);
            c.draw(field);
        };
        // Starting away from the cell means the first frames draw the widget unhovered, with no
        // tooltip yet building.
        harness_move(10, 10);
        harness_frames(2);
        const rec_element *e = harness_find(c.element);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->id, c.id);
        EXPECT_EQ(harness_elements.size(), 1u) << "one element, under its own name";
        if (c.text) {
            EXPECT_TRUE(named_drawn(c.text));
        }
        // 45 frames are 0.75 s on the harness clock, a rest long enough for a tooltip to show.
        harness_move((int)(cell.x + cell.w / 2), (int)(cell.y + cell.h / 2));
        harness_frames(45);
        // A case without a tip expects the tooltip text to stay empty.
        EXPECT_STREQ(gui_tooltipstate.text, c.tip ? c.tip : "");
        TearDown();
    }
}

// The name says what a click does: after the click that switches it on, the
// same box is named for switching it off.
TEST_F(NamedTest, CheckNameFollowsItsValue)
{
    int value = 0;
    // The returned value is fed back into the next frame's call, as a real caller holding the
    // box's state would do.
    body = [&] {
        named_push(cell);
        value = gui_namedcheck(3, "grid", "Show the grid.", value, "Grid");
    };
    harness_frame();
    ASSERT_TRUE(harness_present("grid_enable"));
    EXPECT_EQ(harness_click("grid_enable"), 1);
    EXPECT_EQ(value, 1);
    // The release frame drew the box while value was still 0, so the renamed box appears only one
    // frame later.
    harness_frame();
    EXPECT_TRUE(harness_present("grid_disable"));
    EXPECT_FALSE(harness_present("grid_enable"));
}

TEST_F(NamedTest, AngleRowKnobStepsAndReset)
{
    const gui_anglenames names = {"turn",      "Turn the part.", "turn_up",    "Up a step.",
                                  "turn_down", "Down a step.",   "turn_reset", "Back to square.",
                                  55,          nullptr};
    float angle = 30.0f;
    int step = 0;
    body = [&] {
        // Popped left to right: knob, +, -, reset.
        named_push({360, 100, 40, 40});
        named_push({300, 100, 60, 40});
        named_push({240, 100, 60, 40});
        named_push({100, 100, 140, 40});
        // A zero return leaves step as it was, so step holds the last nonzero result.
        if (const int s = gui_anglerow(20, names, "Angle: %.1f", &angle, 90.0f, 0.5f))
            step = s;
    };
    harness_frame();
    struct Part {
        const char *element;
        int32_t id;
        const char *text;
    };
    const Part parts[] = {
        {"turn", 20, "Angle: 30.0"}, {"turn_up", 21, "+11.25"}, {"turn_down", 22, "-11.25"}, {"turn_reset", 23, ""}};
    for (const Part &p : parts) {
        const rec_element *e = harness_find(p.element);
        ASSERT_NE(e, nullptr) << p.element;
        EXPECT_EQ(e->id, p.id) << p.element;
        if (p.text[0]) {
            EXPECT_TRUE(named_drawn(p.text)) << p.text;
        }
    }
    EXPECT_EQ(step, 0) << "no step without a click";
    harness_click("turn_up");
    EXPECT_EQ(step, 1);
    harness_click("turn_down");
    EXPECT_EQ(step, -1);
    EXPECT_FLOAT_EQ(angle, 30.0f) << "a step is the caller's to take";
    step = 5;
    harness_click("turn_reset");
    // The reset changes the angle itself but returns no step, so the 5 set above survives.
    EXPECT_FLOAT_EQ(angle, 0.0f);
    EXPECT_EQ(step, 5) << "a reset is no step";
    // Leaving for one frame restarts the rest; (320, 120) lies inside the "-" button.
    harness_move(10, 10);
    harness_frame();
    harness_move(320, 120);
    harness_frames(45);
    EXPECT_STREQ(gui_tooltipstate.text, "Down a step.");
}

} // namespace
