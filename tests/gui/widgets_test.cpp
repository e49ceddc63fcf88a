// The button and label family over scripted frames: colours and pointer by
// element state, the click log lines, check box and radio button returns,
// icon fonts by sector height, glyph placement, images, the drop-down's
// open and close, the title bar's drag clamp and the message-box buttons.
#include "windowscene.h"
#include "testlog.h"

#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/widget.h"
#include "sys/config.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Appends r at gui_sectorcount and advances the count; every widget call in these tests comes
// right after one such push.
void widgets_push(const gui_rect &r)
{
    gui_sectors[gui_sectorcount++] = r;
}

// Moves the origin in by gui_spacing and shrinks the size by it once, not twice: with a spacing of
// 2, {100, 100, 200, 40} gives {102, 102, 198, 38}.
gui_rect widgets_box(const gui_rect &s)
{
    float sp = (float)gui_spacing;
    return {s.x + sp, s.y + sp, s.w - sp, s.h - sp};
}

// Insets by gui_padding on all four sides, so width and height lose twice the padding: with a
// padding of 3, {102, 102, 198, 38} gives {105, 105, 192, 32}.
gui_rect widgets_area(const gui_rect &b)
{
    float p = (float)gui_padding;
    return {b.x + p, b.y + p, b.w - 2 * p, b.h - 2 * p};
}

// The face colour of a framed box, as bytes: the vertex at its inner
// top-left corner.
bool widgets_facecolour(const gui_rect &box, uint8_t out[3])
{
    // Positions are compared with exact float equality, so the box must be derived the same way
    // the widget derives it; the first matching vertex in record order wins, and out stays
    // unwritten when the function returns false.
    float bw = (float)gui_borderwidth;
    for (const rec_primitive &p : harness_rec.primitives)
        for (const gui_drawvertex &v : p.verts)
            if (v.x == box.x + bw && v.y == box.y + bw) {
                out[0] = v.r;
                out[1] = v.g;
                out[2] = v.b;
                return true;
            }
    return false;
}

// Each wanted channel is clamped to 0..1, scaled by 255 and rounded, and each byte may differ from
// that by at most 1: a want of 0.5 gives 128, so 127 to 129 pass.
bool widgets_samecolour(const uint8_t got[3], const float want[3])
{
    for (int i = 0; i < 3; i++)
        if (std::abs((int)got[i] - (int)std::lround(std::fmin(std::fmax(want[i], 0.0f), 1.0f) * 255.0f)) > 1)
            return false;
    return true;
}

const rec_text *widgets_text(const std::string &s)
{
    // Returns the first recorded text equal to s, or null when none matches.
    for (const rec_text &t : harness_rec.texts)
        if (t.text == s)
            return &t;
    return nullptr;
}

struct WidgetTest : WindowScene {
    // Holds gui_cursor as read inside the frame body right after the member's call, so a test can
    // check the pointer shape each state asked for.
    int cursorafter = 0;
};

// The 200 x 40 cell shared by most cases below.
const gui_rect widgets_cell = {100, 100, 200, 40};

struct Member {
    const char *name;
    std::function<int()> call;
    // The click line's prefix can differ from the member's name: iconbuttonrect logs as
    // iconbutton.
    const char *logkind; // null: no log line on a click
};

std::vector<Member> widgets_members()
{
    // Static, so the lambdas that read it stay valid after the vector is returned and are called
    // later.
    static const float rgb[3] = {0.2f, 0.4f, 0.6f};
    return {
        {"button", [] { return gui_button(5, 1, 1, "Go %d", 1); }, "button"},
        {"iconbutton", [] { return gui_iconbutton(5, 40, 0, 1, "Icon"); }, "iconbutton"},
        {"iconbuttonrect", [] { return gui_iconbuttonrect(5, 40, 1, 1, "Icon"); }, "iconbutton"},
        {"radiobutton", [] { return gui_radiobutton(5, 0, 1, "Radio"); }, "radiobutton"},
        {"rgbbutton", [] { return gui_rgbbutton(5, rgb); }, "rgbbutton"},
        {"checkbox", [] { return gui_checkbox(5, 0, "Check"); }, nullptr},
        {"glyphbutton", [] { return gui_glyphbutton(5, 40, 0, 1, "Title"); }, nullptr},
    };
}

TEST_F(WidgetTest, StateColoursAndPointer)
{
    for (const Member &m : widgets_members()) {
        // Runs the fixture's set-up again for each member, so no element state from the previous
        // member carries over.
        SetUp();
        body = [&] {
            widgets_push(widgets_cell);
            gui_elementid("%s", m.name);
            m.call();
            cursorafter = gui_cursor;
        };
        uint8_t face[3];
        // (20, 20) lies outside the cell, so the member is idle; idle expects pointer 1, while hot
        // and pressed both expect 9.
        harness_move(20, 20);
        harness_frames(2);
        gui_rect box = widgets_box(widgets_cell);
        ASSERT_TRUE(widgets_facecolour(box, face)) << m.name;
        EXPECT_TRUE(widgets_samecolour(face, gui_widgetcolour)) << m.name << " idle";
        EXPECT_EQ(cursorafter, 1) << m.name << " idle";
        // Ten pixels down and twenty across inside the box makes the member hot; each change gets
        // two frames before the face is read.
        harness_move((int)(box.x + 20), (int)(box.y + 10));
        harness_frames(2);
        ASSERT_TRUE(widgets_facecolour(box, face)) << m.name;
        EXPECT_TRUE(widgets_samecolour(face, gui_hotcolour)) << m.name << " hot";
        EXPECT_EQ(cursorafter, 9) << m.name << " hot";
        harness_press();
        harness_frames(2);
        ASSERT_TRUE(widgets_facecolour(box, face)) << m.name;
        EXPECT_TRUE(widgets_samecolour(face, gui_presscolour)) << m.name << " pressed";
        EXPECT_EQ(cursorafter, 9) << m.name << " pressed";
        harness_release();
        harness_frame();
    }
}

TEST_F(WidgetTest, ClickLogLines)
{
    for (const Member &m : widgets_members()) {
        SetUp();
        body = [&] {
            widgets_push(widgets_cell);
            gui_elementid("%s", m.name);
            m.call();
        };
        harness_frame();
        testlog_capture log;
        // harness_click returns 1 when the member reported a click over the frames it drives.
        EXPECT_EQ(harness_click(m.name), 1) << m.name;
        gui_rect b = widgets_box(widgets_cell);
        char line[128];
        // The box is printed with one decimal in the same layout the member's line uses; with no
        // logkind the prefix is empty and the line goes unused.
        snprintf(line, sizeof(line), "%s[5] rect:@%.1f,%.1f %.1fx%.1f", m.logkind ? m.logkind : "", b.x, b.y, b.w,
                 b.h);
        if (m.logkind)
            EXPECT_EQ(log.count(line), 1) << m.name << ": " << log.text();
        else
            EXPECT_EQ(log.count("rect:@"), 0) << m.name << ": " << log.text();
    }
}

TEST_F(WidgetTest, CheckBoxTogglesOnlyOnTheClickFrame)
{
    int value = 0;
    std::vector<int> returns;
    body = [&] {
        widgets_push(widgets_cell);
        gui_elementid("check");
        // The box gets value by reference capture each frame, so changing value between frames
        // changes what the next frame passes in.
        returns.push_back(gui_checkbox(3, value, "Check"));
    };
    harness_frame();
    returns.clear();
    harness_click("check");
    // The scripted click spans three frames here; only the last returns 1, the toggled value,
    // while value itself is still 0.
    ASSERT_EQ(returns.size(), 3u);
    EXPECT_EQ(returns[0], 0);
    EXPECT_EQ(returns[1], 0);
    EXPECT_EQ(returns[2], 1);
    value = 1;
    returns.clear();
    harness_frames(2);
    // With no click the return just follows the value passed in.
    EXPECT_EQ(returns, (std::vector<int>{1, 1}));
    harness_click("check");
    EXPECT_EQ(returns.back(), 0);
}

TEST_F(WidgetTest, RadioButtonClicksWhenAlreadySelected)
{
    body = [&] {
        widgets_push(widgets_cell);
        gui_elementid("radio");
        // Given as selected, the button still reports a click, and the selected state draws the
        // "|" glyph.
        gui_radiobutton(3, 1, 1, "Selected");
    };
    harness_frame();
    EXPECT_EQ(harness_click("radio"), 1);
    EXPECT_NE(widgets_text("|"), nullptr) << "selected glyph";
}

TEST_F(WidgetTest, IconFontBySectorHeight)
{
    struct Case {
        float h;
        int icon, font;
    };
    // The cases show two steps: heights up to 32, 33 to 64, and 65 and up pick the first, second
    // and third font of a trio; icon 65 uses fonts 21 to 23, 321 uses 24 to 26 and 577 uses 27 to
    // 29. Each trio's glyph is recorded as "A".
    const Case cases[] = {
        {32, 65, 21},  {33, 65, 22},  {64, 65, 22},  {65, 65, 23},  {32, 321, 24}, {33, 321, 25},
        {65, 321, 26}, {32, 577, 27}, {64, 577, 28}, {65, 577, 29},
    };
    for (const Case &c : cases) {
        SetUp();
        body = [&] {
            widgets_push({100, 100, 200, c.h});
            gui_iconbutton(4, c.icon, 0, 1, nullptr);
        };
        harness_frame();
        const rec_text *glyph = widgets_text("A");
        ASSERT_NE(glyph, nullptr) << c.h << " " << c.icon;
        EXPECT_EQ(glyph->font, c.font) << "height " << c.h << " icon " << c.icon;
    }
}

TEST_F(WidgetTest, IconGlyphPlacement)
{
    for (int withtext : {0, 1}) {
        SetUp();
        body = [&] {
            widgets_push(widgets_cell);
            gui_iconbutton(4, 65, 0, 1, withtext ? "Text" : nullptr);
        };
        harness_frame();
        const rec_text *glyph = widgets_text("A");
        ASSERT_NE(glyph, nullptr);
        gui_rect box = widgets_box(widgets_cell), area = widgets_area(box);
        if (withtext) {
            // With text the 13-pixel glyph sits 4 px into the area, and the text starts past the
            // glyph, two paddings and 3 more pixels.
            EXPECT_EQ(glyph->x, (int)(area.x + 4));
            ASSERT_NE(widgets_text("Text"), nullptr);
            EXPECT_EQ(widgets_text("Text")->x, (int)(area.x + 4 + 13 + 2 * gui_padding + 3));
        } else {
            // Alone the glyph is centred on the box, not the area: with a box of {102, 102, 198,
            // 38}, x = 102 + 185 / 2 = 194.5, truncated to 194.
            EXPECT_EQ(glyph->x, (int)(box.x + (box.w - 13) / 2));
            EXPECT_EQ(glyph->y, (int)(box.y + (box.h - 13) / 2));
        }
    }
}

// A name in a low row (the layer and operation lists are 23 pixels high)
// reaches into the padding under its area: the clip takes the box's
// height, so the underscore at the foot of its cell is drawn. A label of
// two lines is centred as a block and fits a row of 40 pixels whole.
TEST_F(WidgetTest, TextOfALowRowKeepsItsFoot)
{
    struct Case {
        const char *text;
        float height;
        int lines;
    } const cases[] = {{"name_00", 21, 1}, {"name_00", 23, 1}, {"name_00", 30, 1},
                       {"name_00", 40, 1}, {"Load Vector\n as Paths-Layer", 40, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " in " << c.height);
        SetUp();
        const gui_rect row = {100, 100, 200, c.height};
        body = [&] {
            widgets_push(row);
            gui_iconbutton(4, 65, 0, gui_interfacefont, "%s", c.text);
        };
        harness_frame();
        const rec_text *t = widgets_text(c.text);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->scissoron, 1);
        const gui_rect box = widgets_box(row);
        // The scissor's y counts up from the bottom of the drawable, so subtracting it from the
        // drawable's height turns it into a row counted from the top.
        const int clipbottom = sys_drawable[1] - t->scissor[1]; // window rows, from the top
        const int textbottom = t->y + c.lines * widget_cellheight(gui_interfacefont);
        // The clip must reach whichever is higher, the foot of the text's last line or the box's
        // last row, and never pass the box's bottom.
        EXPECT_GE(clipbottom, std::min(textbottom, (int)(box.y + box.h) - 1)) << "text at " << t->y;
        EXPECT_LE(clipbottom, (int)(box.y + box.h)) << "never below its box";
        if (c.lines > 1) {
            EXPECT_GE(t->y, (int)box.y) << "the first line stays in the box";
            EXPECT_LE(textbottom, clipbottom) << "and the last is shown whole";
        }
    }
}

TEST_F(WidgetTest, ImageKeepsItsAspect)
{
    const gui_rect square = {100, 100, 200, 200};
    const float white[4] = {1, 1, 1, 1};
    body = [&] {
        widgets_push(square);
        gui_image(-1, 200, 100, white, 1);
    };
    harness_frame();
    ASSERT_EQ(harness_rec.images.size(), 1u);
    gui_rect a = widgets_area(widgets_box(square));
    ASSERT_EQ(a.w, a.h);
    const float *r = harness_rec.images[0].rect;
    // A 200 x 100 image in a square area keeps its 2:1 shape: it takes the full width and half the
    // height, and is centred vertically by offsetting a quarter of the height.
    EXPECT_EQ(r[0], truncf(a.x));
    EXPECT_EQ(r[2], truncf(a.w));
    EXPECT_EQ(r[3], truncf(a.w / 2));
    EXPECT_EQ(r[1], truncf(a.y + a.h / 4));
}

TEST_F(WidgetTest, SixtyFifthImageIsDroppedWithALine)
{
    const float white[4] = {1, 1, 1, 1};
    body = [&] {
        for (int i = 0; i < 65; i++)
            widgets_push({(float)(i % 10) * 60, (float)(i / 10) * 60, 50, 50});
        for (int i = 0; i < 65; i++)
            gui_image(-1, 20, 20, white, 0);
    };
    testlog_capture log;
    harness_frame();
    // Only 64 images are recorded, and the one that does not fit writes a single overflow line.
    EXPECT_EQ(harness_rec.images.size(), 64u);
    EXPECT_EQ(log.count("gui_addimage overflow!"), 1);
}

TEST_F(WidgetTest, DropdownOpensAndCloses)
{
    std::vector<int> open;
    body = [&] {
        widgets_push(widgets_cell);
        gui_elementid("drop");
        int o = gui_dropdown(9, 5, 20, 200, 100, "Choose");
        open.push_back(o);
        // Each frame that reports the drop-down open closes it off with gui_endwindow within the
        // same body.
        if (o)
            gui_endwindow();
    };
    harness_frame();
    open.clear();
    harness_click("drop");
    // A click spans three frames, and only the last one reports the drop-down open.
    EXPECT_EQ(open, (std::vector<int>{0, 0, 1})) << "the opening frame returns 1";
    harness_frames(2);
    EXPECT_EQ(open.back(), 1) << "stays open";
    open.clear();
    harness_click("drop");
    EXPECT_EQ(open.back(), 0) << "a head click closes it";
    harness_frame();
    EXPECT_EQ(open.back(), 0);
    harness_click("drop");
    ASSERT_EQ(open.back(), 1);
    // (700, 500) is well outside the cell; the press, the release and two more frames must leave
    // the drop-down closed.
    harness_move(700, 500);
    harness_frame();
    harness_press();
    harness_frame();
    harness_release();
    harness_frames(2);
    EXPECT_EQ(open.back(), 0) << "a press outside closes it";
}

TEST_F(WidgetTest, TitleBarDragIsClamped)
{
    struct Case {
        int screenw, screenh;
        float dialogw;
        int dx, dy;
        float wantx, wanty;
    };
    // The bar is 24 px high; the dialog starts at (100, 100).
    const Case cases[] = {
        {800, 600, 300, 50, 30, 150, 130},     // inside: follows the pointer
        {800, 600, 300, 900, 900, 498, 576},   // right and bottom edges
        {800, 600, 300, -500, -500, 2, 2},     // left and top edges
        {200, 600, 300, 10, 0, 2, 100},        // window narrower than the dialog
    };
    for (const Case &c : cases) {
        SetUp();
        sys_drawable[0] = c.screenw;
        sys_drawable[1] = c.screenh;
        gui_dialogpos[0] = gui_dialogpos[1] = 100;
        gui_dialogsize[0] = c.dialogw;
        body = [&] {
            // The bar's sector follows gui_dialogpos every frame, so the pointer stays on the bar
            // while it moves the dialog.
            widgets_push({gui_dialogpos[0], gui_dialogpos[1], c.dialogw, 24});
            gui_elementid("title");
            gui_glyphbutton(11, 770, 0, 1, "Dialog");
        };
        // (110, 110) is 10 px into the bar, which starts at the dialog's corner (100, 100).
        harness_move(110, 110);
        harness_frames(2);
        harness_press();
        harness_frames(2);
        harness_move(110 + c.dx, 110 + c.dy);
        harness_frames(2);
        EXPECT_EQ(gui_dialogpos[0], c.wantx) << c.dx << "," << c.dy << " in " << c.screenw;
        EXPECT_EQ(gui_dialogpos[1], c.wanty) << c.dx << "," << c.dy << " in " << c.screenw;
        harness_release();
        harness_frame();
    }
}

TEST_F(WidgetTest, InfoAndAlertShowTheirMessageBox)
{
    struct Case {
        const char *name;
        std::function<int()> call;
        const char *box;
    };
    const Case cases[] = {
        {"info", [] { return gui_infobutton(21, "How to use it"); }, "Usage Information|How to use it|0|3"},
        {"alert", [] { return gui_alertbutton(22, "Watch out"); }, "Alert|Watch out|0|4"},
    };
    for (const Case &c : cases) {
        SetUp();
        body = [&] {
            widgets_push(widgets_cell);
            gui_elementid("%s", c.name);
            c.call();
        };
        harness_frame();
        EXPECT_EQ(harness_click(c.name), 1) << c.name;
        // Exactly one box is recorded per click: its title, the message and two numbers, joined by
        // "|".
        EXPECT_EQ(harness_rec.boxes, (std::vector<std::string>{c.box}));
    }
}

TEST_F(WidgetTest, EmptySectorStackIsANoOp)
{
    const float rgb[4] = {1, 1, 1, 1};
    const std::function<int()> calls[] = {
        [] { return gui_button(1, 1, 0, "b"); },
        [] { return gui_iconbutton(1, 3, 0, 1, "b"); },
        [] { return gui_iconbuttonrect(1, 3, 1, 1, "b"); },
        [] { return gui_glyphbutton(1, 3, 0, 1, "b"); },
        [] { return gui_checkbox(1, 0, "b"); },
        [] { return gui_radiobutton(1, 1, 1, "b"); },
        [&] { return gui_rgbbutton(1, rgb); },
        [] { return gui_infobutton(1, "b"); },
        [] { return gui_alertbutton(1, "b"); },
        [] { return gui_label(3, 0, 1, "b"); },
        [] { return gui_valuetext(1, 0, "b"); },
        [] { return gui_centerlabel(1, "b"); },
        [] { gui_iconlabel(3, 1, gui_textcolour, "b"); return 0; },
        [&] { return gui_image(-1, 10, 10, rgb, 1); },
        [] { return gui_dropdown(1, 5, 20, 100, 100, "b"); },
    };
    // The style is read once before the loop; each call then starts from emptied lists, so the
    // sector stack holds no cell.
    gui_readstyle();
    for (const auto &call : calls) {
        gui_resetlists();
        // Every member must return 0 and leave the vertex, text and image counts and gui_depth at
        // 0; iconlabel returns nothing, so its lambda supplies the 0.
        EXPECT_EQ(call(), 0);
        EXPECT_EQ(gui_counts.verts + gui_counts.texts + gui_counts.images, 0);
        EXPECT_EQ(gui_depth, 0);
    }
    EXPECT_EQ(gui_nexttooltip[0], 0) << "no tooltip left for the next element";
}

TEST_F(WidgetTest, LabelsNeverClick)
{
    body = [&] {
        widgets_push(widgets_cell);
        gui_elementid("label");
        gui_label(65, 0, 1, "Label %d", 3);
    };
    harness_frame();
    // A click on a label reports nothing, while its formatted text "Label 3" is still drawn.
    EXPECT_EQ(harness_click("label"), 0);
    ASSERT_NE(widgets_text("Label 3"), nullptr);
}

} // namespace

namespace {

// The relative luminance of sRGB bytes and the contrast of two such colours.
double widgets_luminance(const float rgb[3])
{
    double l[3];
    for (int i = 0; i < 3; i++) {
        // Each channel is a float clamped to 0..1, then linearised with the sRGB curve: values up
        // to 0.04045 are divided by 12.92, larger ones raised to 2.4.
        double v = std::fmin(std::fmax((double)rgb[i], 0.0), 1.0);
        l[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    // Weighted sum of the linear channels, giving 0 for black and 1 for white.
    return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
}

double widgets_contrast(const float a[3], const float b[3])
{
    double la = widgets_luminance(a), lb = widgets_luminance(b);
    // The ratio is at least 1 whichever colour is lighter: white on black is 1.05 / 0.05 = 21.
    return (std::fmax(la, lb) + 0.05) / (std::fmin(la, lb) + 0.05);
}

} // namespace

// A glyph its caller wants white (the alert button, the title of a dialog)
// stays readable on its box in every state of a light and of a dark theme:
// white on the near-white hot row or panel of a light theme vanished.
TEST_F(WidgetTest, WhiteGlyphsStandOutFromTheirBox)
{
    struct Theme {
        const char *name;
        float text[3], hitext[3], widget[3], panel[3];
    };
    const Theme themes[] = {
        {"light", {0.31f, 0.39f, 0.55f}, {0.39f, 0.55f, 0.86f}, {0.90f, 0.92f, 0.96f}, {0.96f, 0.97f, 0.98f}},
        {"dark", {0.85f, 0.87f, 0.9f}, {0.45f, 0.7f, 1.0f}, {0.22f, 0.23f, 0.26f}, {0.13f, 0.14f, 0.16f}},
    };
    struct Member {
        const char *name;
        std::function<void()> call;
        int states; // the label has only its idle state
    };
    const Member members[] = {
        {"iconbuttonrect", [] { gui_iconbuttonrect(5, 386, 1, 1, nullptr); }, 3},
        {"alertbutton", [] { gui_alertbutton(5, "alert"); }, 3},
        {"label", [] { gui_label(90, 1, 1, "Cylinder"); }, 1},
    };
    for (const Theme &t : themes) {
        const float *colours[4] = {t.text, t.hitext, t.widget, t.panel};
        // Each colour's three channels go to the base offset plus 4, 8 bytes on, so channels sit 4
        // apart in the configuration.
        const int offsets[4] = {cfg_guitextcolour, cfg_guihitextcolour, cfg_guiwidgetcolour, cfg_guipanelcolour};
        for (const Member &m : members) {
            for (int state = 0; state < m.states; state++) {
                SetUp();
                for (int k = 0; k < 4; k++)
                    for (int i = 0; i < 3; i++)
                        cfg_setf(offsets[k] + 4 * i, colours[k][i]);
                body = [&] {
                    widgets_push(widgets_cell);
                    m.call();
                };
                harness_frame(); // the spacing comes from the configuration
                gui_rect box = widgets_box(widgets_cell);
                // State 0 leaves the pointer off the cell; states 1 and 2 put it inside, and state
                // 2 also presses.
                harness_move(state == 0 ? 20 : (int)(box.x + 20), state == 0 ? 20 : (int)(box.y + 10));
                if (state == 2)
                    harness_press();
                harness_frames(2);
                uint8_t face[3];
                ASSERT_TRUE(widgets_facecolour(box, face)) << t.name << " " << m.name;
                const float facergb[3] = {face[0] / 255.0f, face[1] / 255.0f, face[2] / 255.0f};
                const rec_text *glyph = nullptr;
                // The glyph is the last text drawn in one of the icon fonts 21 to 29.
                for (const rec_text &r : harness_rec.texts)
                    if (r.font >= 21 && r.font <= 29)
                        glyph = &r;
                ASSERT_NE(glyph, nullptr) << t.name << " " << m.name;
                // Three to one, or as well as the member's words stand out
                // where the theme itself gives them less.
                const float *words = state == 0 ? t.text : t.hitext;
                // If the theme's words reach only 2.4 to 1 on this face, the glyph needs 2.39; if
                // they reach 5 to 1, it needs 2.99. The 0.01 absorbs the byte rounding of the face
                // colour.
                const double want = std::fmin(3.0, widgets_contrast(words, facergb)) - 0.01;
                EXPECT_GE(widgets_contrast(glyph->colour, facergb), want)
                    << t.name << " " << m.name << " state " << state;
                // Released away from the member: no click, no message box.
                harness_move(20, 20);
                if (state == 2)
                    harness_release();
                harness_frame();
            }
        }
    }
}
