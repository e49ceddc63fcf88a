// The Canvas Properties and Canvas Appearance panels in the real main window
// (headless harness): the resolution's limits and unclamped steps, sizes
// that would divide by 0, Apply refusing a canvas the composition cannot
// compose, the performance warning once per project, the origin buttons,
// the reload after an undo, Escape, the colour chooser and swap, and the
// curve's announcements.
#include "mainwindow/canvasprops.h"
#include "mainwindow/layerspanel.h"
#include "project/project.h"
#include "shellscene.h"
#include "sys/input.h"
#include "view/gizmo.h"
#include "view/results.h"

#include <cmath>

namespace {

// The key code key() is given to press Escape in EscapeClosesWithoutAQuestionUnlessChangesWait.
constexpr int key_escape = 56;

// Each test starts with Canvas Properties open: SetUp draws a frame, clicks the panel's button and
// draws again so the fields exist before a test types or clicks in them.
class CanvasProps : public ShellScene {
protected:
    void SetUp() override
    {
        ShellScene::SetUp();
        mainwindow_panels[panel_canvas] = layerspanel_draw;
        // Message boxes are answered 1 unless a test sets 0, as the Escape test does to answer No.
        harness_rec.boxanswer = 1;
        harness_rec.boxes.clear();
        project.scale = 1.0f;
        // Cleared so the first Apply in PerformanceWarningOnTheFirstApplyOfEachProject counts as
        // the project's first and warns.
        project_canvaswarned = 0;
        project_canvasreload = 0;
        harness_frame();
        // A failed click here ends the test before its body runs against a closed panel.
        ASSERT_TRUE(harness_click("canvas_properties"));
        harness_frame();
    }
    void TearDown() override
    {
        // A request raised by a test's Apply is dropped here so it does not carry into the next
        // test.
        project_canvasjob.requested = 0;
        ShellScene::TearDown();
    }
    // Types into a field with the panel's own text size, so each test passes only the field and
    // the text.
    static void type(const char *field, const char *text) { typeinto(field, text, canvasprops_textsize); }
    // The newest box as "title|text", or "" when none; callers test its start with rfind(prefix,
    // 0) == 0.
    static std::string lastbox() { return harness_rec.boxes.empty() ? "" : harness_rec.boxes.back(); }
    // The count of recorded events; the Apply test compares it before and after to show nothing
    // was recorded.
    static int eventcount() { return (int)(event_end - event_oldest); }
};

TEST_F(CanvasProps, CanvasPropertiesLoadsTheProject)
{
    EXPECT_EQ(gui_sidepanel, sidepanel_canvas);
    // The project as loaded: 100 pixels-per-inch, 12.0 wide and a Z origin of 1.5.
    EXPECT_STREQ(canvasprops_edit.ppitext, "100");
    EXPECT_STREQ(canvasprops_edit.sizetext[0], "12.0");
    EXPECT_STREQ(canvasprops_edit.origintext[2], "1.5") << "Z origin at the top of 1.5";
    EXPECT_EQ(gui_unappliedchanges, 0);
}

TEST_F(CanvasProps, ResolutionOutsideItsRangeIsHeldAtTheLimitWithABox)
{
    struct Case {
        const char *typed;
        int32_t kept;
        // An empty box means the value must pass with no box at all.
        const char *box; // "" none
    };
    // 2000 is held at 1000 and 3 at 5, each with its box; 300 is in range and kept silently.
    const Case cases[] = {
        {"2000", 1000, "Canvas Resolution|Canvas resolution cannot be greater than 1000 pixels-per-inch."},
        {"3", 5, "Canvas Resolution|Canvas resolution cannot be less than 5 pixels-per-inch."},
        {"300", 300, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        harness_rec.boxes.clear();
        type("canvas_resolution", c.typed);
        EXPECT_EQ(canvasprops_edit.ppi, c.kept);
        EXPECT_EQ(canvasprops_edit.ppitext, std::to_string(c.kept));
        if (*c.box)
            EXPECT_EQ(lastbox().rfind(c.box, 0), 0u) << lastbox();
        else
            EXPECT_TRUE(harness_rec.boxes.empty());
    }
}

// The up and down buttons step by 10 without clamping: 1000 goes to 1010 and 5 to -5.
TEST_F(CanvasProps, TenStepsAreNotClamped)
{
    type("canvas_resolution", "1000");
    ASSERT_TRUE(harness_click("canvas_resolution_up"));
    EXPECT_EQ(canvasprops_edit.ppi, 1010);
    type("canvas_resolution", "5");
    ASSERT_TRUE(harness_click("canvas_resolution_down"));
    EXPECT_EQ(canvasprops_edit.ppi, -5) << "the composition keeps the resolution in range";
}

TEST_F(CanvasProps, SizesThatWouldDivideByZeroKeepTheOldValue)
{
    struct Case {
        const char *field, *typed;
        int axis;
        float kept;
    };
    // A Z size of 0 and an X size typed as 0*4, which evaluates to 0, both leave the old size in
    // place.
    const Case cases[] = {{"canvas_size_z", "0", 2, 1.5f}, {"canvas_size_x", "0*4", 0, 12.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        type(c.field, c.typed);
        EXPECT_FLOAT_EQ(canvasprops_edit.size[c.axis], c.kept);
    }
    // A fill of 1 over the Z size of 1.5 gives 1/1.5, finite because that size was kept.
    type("canvas_zfill", "1");
    EXPECT_TRUE(std::isfinite(canvasprops_edit.zfill));
    EXPECT_FLOAT_EQ(canvasprops_edit.zfill, 1.0f / 1.5f);
}

TEST_F(CanvasProps, ApplyRefusesACanvasTheCompositionCannotCompose)
{
    // 200 inches at 1000 pixels-per-inch is 200000 pixels a side, which Apply must refuse with a
    // box.
    cfg_setf(cfg_canvasquality, 1.0f);
    type("canvas_size_x", "200");
    type("canvas_size_y", "200");
    type("canvas_resolution", "1000");
    const int before = eventcount();
    ASSERT_TRUE(harness_click("canvas_apply"));
    EXPECT_EQ(lastbox().rfind("Canvas Too Large|A canvas of 200000 x 200000 pixels cannot be composed", 0), 0u)
        << lastbox();
    EXPECT_EQ(eventcount(), before) << "nothing applied";
    EXPECT_FLOAT_EQ(project.size[0], 12.0f);
    EXPECT_EQ(project.ppi, 100);
    EXPECT_EQ(gui_unappliedchanges, 1) << "the user's values wait in the fields";
}

TEST_F(CanvasProps, PerformanceWarningOnTheFirstApplyOfEachProject)
{
    cfg_setf(cfg_canvasquality, 1.0f);
    // Applies and counts the Performance Warning boxes that the Apply raised.
    auto apply = [] {
        harness_rec.boxes.clear();
        EXPECT_EQ(canvasprops_apply(), 1);
        return std::count_if(harness_rec.boxes.begin(), harness_rec.boxes.end(),
                             [](const std::string &b) { return b.rfind("Performance Warning|", 0) == 0; });
    };
    canvasprops_setsize(0, 20.0f);
    canvasprops_setsize(1, 20.0f);
    canvasprops_setresolution(300);
    EXPECT_EQ(apply(), 1);
    EXPECT_FLOAT_EQ(project.size[0], 20.0f);
    EXPECT_EQ(project.ppi, 300);
    EXPECT_EQ(apply(), 0) << "once per project";
    // After the reset the panel is reloaded, so the new sizes are set against the new project's
    // values.
    ASSERT_EQ(project_reset(), 1);
    canvasprops_load();
    canvasprops_setsize(0, 20.0f);
    canvasprops_setsize(1, 20.0f);
    canvasprops_setresolution(300);
    EXPECT_EQ(apply(), 1) << "a new project warns again";
}

TEST_F(CanvasProps, OriginButtonsSetTheFractionAndItsText)
{
    struct Case {
        const char *button;
        int axis;
        double fraction;
        const char *text;
    };
    // On the 12-wide canvas the centre (0.5) reads 6.0 and the right (1.0) 12.0; the back (1.0)
    // reads 6.0 from the Y size; the bottom (0.0) reads 0.0.
    const Case cases[] = {
        {"canvas_origin_x_center", 0, 0.5, "6.0"},
        {"canvas_origin_x_right", 0, 1.0, "12.0"},
        {"canvas_origin_y_back", 1, 1.0, "6.0"},
        {"canvas_origin_z_bottom", 2, 0.0, "0.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        ASSERT_TRUE(harness_click(c.button));
        EXPECT_DOUBLE_EQ(canvasprops_edit.fraction[c.axis], c.fraction);
        EXPECT_STREQ(canvasprops_edit.origintext[c.axis], c.text);
        EXPECT_EQ(gui_unappliedchanges, 1);
    }
    // 3 typed on the 12-wide canvas is a fraction of 3/12 = 0.25.
    type("canvas_origin_x", "3");
    EXPECT_DOUBLE_EQ(canvasprops_edit.fraction[0], 0.25);
}

TEST_F(CanvasProps, TheOriginHandleMovesTheCopyWhileHeld)
{
    // A drag in the view area: the grab holds while the button is down.
    harness_move(640, 400);
    harness_press();
    gizmo_canvasgrab = 1;
    // With the offsets set, the frame is expected to give X and Y fractions of 0.25 and an X
    // origin text of 3.0.
    const float offset[3] = {-3.0f, -1.5f, -1.5f};
    memcpy(gizmo_canvasoffset, offset, sizeof(offset));
    harness_frame();
    EXPECT_DOUBLE_EQ(canvasprops_edit.fraction[0], 0.25);
    EXPECT_DOUBLE_EQ(canvasprops_edit.fraction[1], 0.25);
    EXPECT_STREQ(canvasprops_edit.origintext[0], "3.0");
    EXPECT_EQ(gui_unappliedchanges, 1);
    // Grab and offset are cleared so later frames and tests see no drag.
    gizmo_canvasgrab = 0;
    memset(gizmo_canvasoffset, 0, sizeof(gizmo_canvasoffset));
    harness_release();
}

TEST_F(CanvasProps, UndoOfAnApplyReloadsTheOpenPanel)
{
    type("canvas_size_x", "20");
    ASSERT_TRUE(harness_click("canvas_apply"));
    ASSERT_FLOAT_EQ(project.size[0], 20.0f);
    // An undo asked for and run like the view's; the panel must show 12.0 again and the reload
    // flag must be down afterwards.
    gui_undorequest = 1;
    view_undoredo();
    harness_frame();
    EXPECT_FLOAT_EQ(project.size[0], 12.0f);
    EXPECT_FLOAT_EQ(canvasprops_edit.size[0], 12.0f);
    EXPECT_STREQ(canvasprops_edit.sizetext[0], "12.0");
    EXPECT_EQ(project_canvasreload, 0);
}

TEST_F(CanvasProps, EscapeClosesWithoutAQuestionUnlessChangesWait)
{
    // With nothing changed, Escape closes the panel and asks nothing.
    key(key_escape);
    EXPECT_EQ(gui_sidepanel, 0);
    EXPECT_TRUE(harness_rec.boxes.empty());
    canvasprops_load();
    harness_frame();
    // The centre button leaves an unapplied change, so the next Escape must ask.
    ASSERT_TRUE(harness_click("canvas_origin_x_center"));
    harness_rec.boxanswer = 0;
    key(key_escape);
    EXPECT_EQ(lastbox().rfind("Discard Canvas Changes?|", 0), 0u) << lastbox();
    EXPECT_EQ(gui_sidepanel, sidepanel_canvas) << "No keeps the panel";
}

TEST_F(CanvasProps, ColourChooserStoresTheAnswerAndSwapExchanges)
{
    // The first chooser opened answers #336699 and the second cancels; the seam reset makes the
    // answers take effect.
    env.set("KERFMILL_COLOR_ANSWERS", "#336699,cancel");
    plat_seamreset();
    ASSERT_TRUE(harness_click("canvas_appearance"));
    harness_frame();
    const float bottom[3] = {project.canvascolor[1][0], project.canvascolor[1][1], project.canvascolor[1][2]};
    // Marked saved first so project_unsaved shows that the chosen colour alone marked the project
    // changed.
    project_marksaved();
    ASSERT_TRUE(harness_click("canvas_colors_top"));
    EXPECT_NEAR(project.canvascolor[0][0], 0x33 / 255.0f, 1e-6);
    EXPECT_NEAR(project.canvascolor[0][2], 0x99 / 255.0f, 1e-6);
    EXPECT_TRUE(project_unsaved());
    ASSERT_TRUE(harness_click("canvas_colors_bottom"));
    EXPECT_FLOAT_EQ(project.canvascolor[1][0], bottom[0]) << "a cancel changes nothing";
    // After the swap the bottom holds the chosen 0x66 green and the top holds the old bottom.
    ASSERT_TRUE(harness_click("canvas_colors_swap"));
    EXPECT_FLOAT_EQ(project.canvascolor[1][1], 0x66 / 255.0f);
    EXPECT_FLOAT_EQ(project.canvascolor[0][0], bottom[0]);
}

TEST_F(CanvasProps, CurveDragAnnouncesAtMostTenTimesASecond)
{
    // Later than any frame an earlier test ran: the gate keeps the time of
    // its last announcement.
    const double t0 = 1.0e6;
    canvasprops_curvetick(0.5f, t0);
    int announced = 0;
    // Sixty frames one sixtieth of a second apart, the value rising 0.005 each: at most one
    // announcement per 0.1 s gives 9 or 10 over that second.
    for (int f = 1; f <= 60; f++)
        announced += canvasprops_curvetick(0.5f + 0.005f * (float)f, t0 + f / 60.0);
    EXPECT_LE(announced, 10);
    EXPECT_GE(announced, 9);
    // Two seconds on, a changed value is announced; one second later the same value is not.
    EXPECT_EQ(canvasprops_curvetick(0.9f, t0 + 2.0), 1) << "the last value is announced after the drag";
    EXPECT_EQ(canvasprops_curvetick(0.9f, t0 + 3.0), 0);
}

} // namespace
