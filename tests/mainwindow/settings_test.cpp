// The settings dialogs in the real main window (headless harness): the
// stepped values and their bounds, the "Done" follow-ups, the themes, the
// colour chooser, that opening and closing a dialog changes no byte of the
// record, the repair of damaged values, and the fields surviving a save and
// a restart, read back by python3's struct at their offsets.
#include "app/window.h"
#include "cam/simmodels.h"
#include "mainwindow/settings.h"
#include "project/canvas.h"
#include "shellscene.h"
#include "sys/config.h"
#include "testconfig.h"
#include "testlog.h"
#include "view/grid.h"
#include "view/simview.h"

#include <cmath>
#include <cstdio>
#include <fstream>

namespace {

// Counts calls of the grid rebuild hook; SetUp installs countgrid as the hook and resets the count
// to zero.
int gridrebuilds = 0;
void countgrid()
{
    gridrebuilds++;
}

class Settings : public ShellScene {
protected:
    // The configuration record as SetUp found it; TearDown writes it back and then empties it.
    std::vector<uint8_t> savedcfg;
    void (*savedgrid)() = nullptr;
    void SetUp() override
    {
        ShellScene::SetUp();
        // The snapshot is taken after the base's SetUp and before anything here changes a field.
        savedcfg = testconfig_bytes();
        savedgrid = view_gridrebuild;
        // The grid rebuild hook is swapped for the counter so tests can count rebuilds; TearDown
        // puts the saved pointer back.
        view_gridrebuild = countgrid;
        gridrebuilds = 0;
        // The canvas job, the simulation state and the recorded message boxes are cleared, so each
        // test counts requests, resets and boxes from zero.
        project_canvasjob.requested = 0;
        sim_playing = 0;
        sim_simop = -1;
        sim_regenerate = 0;
        harness_rec.boxes.clear();
    }
    void TearDown() override
    {
        // A snapshot of the wrong size means this SetUp stopped before taking it, so nothing of
        // this fixture's own is restored.
        if (savedcfg.size() != (size_t)cfg_size) { // the base's SetUp tears down first
            ShellScene::TearDown();
            return;
        }
        // The dialog is closed and the hooks and fields are reset before the saved record is
        // written back over all cfg_size bytes.
        gui_setdialog(0);
        view_gridrebuild = savedgrid;
        project_canvasjob.requested = 0;
        sim_simop = -1;
        sim_regenerate = 0;
        cfg_setbytes(0, savedcfg.data(), cfg_size);
        savedcfg.clear();
        ShellScene::TearDown();
    }
    static void open(int n)
    {
        // Two frames follow settings_open, so the dialog's elements are recorded before they are
        // looked up or clicked.
        settings_open(n);
        harness_frames(2);
    }
    static int click(const char *name)
    {
        // A missing element fails the test, but the click is still attempted and its result
        // returned.
        EXPECT_TRUE(harness_present(name)) << name;
        return harness_click(name);
    }
    // Presses the slider's knob end, moves it by dx over a few frames and
    // releases.
    static void drag(const char *name, int dx)
    {
        const rec_element *e = harness_find(name);
        ASSERT_NE(e, nullptr) << name;
        // The press lands at the element's centre and drags whatever sits there.
        int x = (int)(e->rect.x + e->rect.w / 2), y = (int)(e->rect.y + e->rect.h / 2);
        harness_move(x, y);
        harness_frame();
        harness_press();
        harness_frame();
        // Four equal steps, each followed by a frame: dx = 120 moves through +30, +60, +90 and
        // +120.
        for (int i = 1; i <= 4; i++) {
            harness_move(x + dx * i / 4, y);
            harness_frame();
        }
        harness_release();
        harness_frame();
    }
};

TEST_F(Settings, UndoBufferAndSupersamplingStayInRange)
{
    open(11);
    // The bounds are 32 and 1024, in steps of 32: minus at 32 stays at 32, 31 presses reach 1024,
    // and one more press stays there.
    cfg_seti(cfg_undomemory, 32);
    click("cam_undobuffer_minus");
    EXPECT_EQ(cfg_geti(cfg_undomemory), 32);
    for (int expect = 64; expect <= 1024; expect += 32) {
        click("cam_undobuffer_plus");
        ASSERT_EQ(cfg_geti(cfg_undomemory), expect);
    }
    click("cam_undobuffer_plus");
    EXPECT_EQ(cfg_geti(cfg_undomemory), 1024);

    // Supersampling runs from 1 to 9 in steps of 1, clamped in the same way at both ends.
    cfg_seti(cfg_supersampling, 1);
    click("cam_supersampling_minus");
    EXPECT_EQ(cfg_geti(cfg_supersampling), 1);
    for (int expect = 2; expect <= 9; expect++) {
        click("cam_supersampling_plus");
        ASSERT_EQ(cfg_geti(cfg_supersampling), expect);
    }
    click("cam_supersampling_plus");
    EXPECT_EQ(cfg_geti(cfg_supersampling), 9);
}

TEST_F(Settings, SegmentKnobBoundsNeverCross)
{
    struct Case {
        uint32_t units;
        float minlength, maxlength;
        float maxlow; // min(10 x minimum, floor)
    } const cases[] = {
        {1, 0.0001f, 0.25f, 0.001f}, {1, 0.001f, 0.25f, 0.005f},  {1, 0.01f, 0.25f, 0.005f},
        {2, 0.001f, 6.35f, 0.01f},   {2, 0.0254f, 6.35f, 0.1f},   {2, 1.0f, 6.35f, 0.1f},
        {1, 0.001f, 0.001f, 0.005f}, {2, 0.01f, 0.0f, 0.1f}, // stored maxima below twice the floor
    };
    // Worked case in inches (units 1): a minimum of 0.01 gives 10 x 0.01 = 0.1, above the floor of
    // 0.005, so the upper knob's low bound is 0.005; a minimum of 0.0001 gives 0.001, below the
    // floor, so the bound is 0.001.
    for (const Case &c : cases) {
        float minb[2], maxb[2];
        settings_segmentbounds(c.units, c.minlength, c.maxlength, minb, maxb);
        EXPECT_FLOAT_EQ(maxb[0], c.maxlow) << c.units << " " << c.minlength;
        EXPECT_GE(maxb[1], maxb[0]);
        EXPECT_GE(minb[1], minb[0]);
        // The lower knob's own floor is 0.001 in inches and 0.01 in millimetres.
        EXPECT_FLOAT_EQ(minb[0], c.units == 1 ? 0.001f : 0.01f);
    }
}

TEST_F(Settings, MaximumSegmentKnobTurnedDownStopsAtItsFloor)
{
    for (uint32_t units : {1u, 2u}) {
        project.units = units;
        // For each unit, the minimum is set at its floor and the maximum at its default.
        cfg_setf(cfg_pathminlength, units == 1 ? 0.001f : 0.01f);
        cfg_setf(cfg_pathmaxlength, units == 1 ? 0.25f : 6.35f);
        open(11);
        const rec_element *e = harness_find("cam_maxlength");
        ASSERT_NE(e, nullptr);
        // The pointer rests over the knob so the wheel reaches it.
        harness_move((int)(e->rect.x + e->rect.w / 2), (int)(e->rect.y + e->rect.h / 2));
        harness_frame();
        // 1,000 notches down is more than the range needs, so this checks that the knob stops at
        // its floor rather than passing it.
        for (int i = 0; i < 1000; i++) {
            harness_wheel(-1);
            harness_frame();
        }
        const float floor = units == 1 ? 0.005f : 0.1f; // below ten times the minimum in both
        // With a minimum of 0.001 in, ten times it is 0.01, above 0.005, so the floor wins; in mm,
        // 10 x 0.01 = 0.1 equals the floor.
        EXPECT_NEAR(cfg_getf(cfg_pathmaxlength), floor, 1e-6f) << units;
        // Closed before the loop opens it again in the other unit.
        gui_setdialog(0);
    }
}

TEST_F(Settings, ResolutionDraggedWhilePlayingStaysPut)
{
    open(10);
    // While the simulation plays, the drag leaves the working resolution at the stored value; once
    // stopped, the same drag raises it.
    sim_playing = 1;
    drag("simsettings_resolution", 120);
    EXPECT_EQ(settings_working.simresolution, (float)cfg_geti(cfg_simresolution));
    sim_playing = 0;
    drag("simsettings_resolution", 120);
    EXPECT_GT(settings_working.simresolution, (float)cfg_geti(cfg_simresolution));
}

TEST_F(Settings, PanelWidthsRoundAndRedrawPastATenthOfAPixel)
{
    struct Case {
        float left, right;
        int32_t l, r;
        int redraw;
    } const cases[] = {
        {280.0f, 360.0f, 280, 360, 0},    {280.05f, 360.04f, 280, 360, 0}, {280.5f, 360.0f, 280, 360, 1},
        {280.5002f, 360.0f, 281, 360, 1}, {300.0f, 400.0f, 300, 400, 1},
    };
    // A redraw follows a change of more than a tenth of a pixel from the stored widths: 280.05 and
    // 360.04 stay put, 280.5 stores 280 yet redraws, and 280.5002 stores 281.
    for (const Case &c : cases) {
        // The stored widths and the redraw flag are reset before every case.
        cfg_seti(cfg_leftpanelwidth, 280);
        cfg_seti(cfg_rightpanelwidth, 360);
        view_redraw = 0;
        settings_setwidths(c.left, c.right);
        EXPECT_EQ(cfg_geti(cfg_leftpanelwidth), c.l) << c.left;
        EXPECT_EQ(cfg_geti(cfg_rightpanelwidth), c.r) << c.right;
        EXPECT_EQ(view_redraw.load(), c.redraw) << c.left;
    }
}

TEST_F(Settings, ViewDoneRecomposesOnlyForTextureOrQuality)
{
    // Done with nothing changed closes the dialog and requests no composition.
    open(9);
    click("viewsettings_done");
    EXPECT_EQ(gui_dialogid, 0);
    EXPECT_EQ(project_canvasjob.requested.load(), 0u);

    // The filter is switched to the opposite of whatever the record holds, so the test works from
    // either state.
    const int filter = cfg_geti(cfg_texturefilter);
    open(9);
    click(filter ? "viewsettings_texturefiltering_disable" : "viewsettings_texturefiltering_enable");
    EXPECT_EQ(cfg_geti(cfg_texturefilter), filter) << "applied only at Done";
    click("viewsettings_done");
    EXPECT_EQ(cfg_geti(cfg_texturefilter), !filter);
    // The canvas job is requested once, with models rebuilt, in view mode.
    EXPECT_EQ(project_canvasjob.requested.load(), 1u);
    EXPECT_EQ(project_canvasjob.rebuildmodels.load(), 1u);
    EXPECT_EQ(project_canvasjob.mode.load(), (uint32_t)canvas_view);
}

TEST_F(Settings, SimulationDoneResetsOnANewResolution)
{
    // Debug info is switched on so that the reset message reaches the log.
    cfg_seti(cfg_debuginfo, 1);
    testlog_capture log;
    open(10);
    click("simsettings_done");
    EXPECT_FALSE(log.contains("triggering simulation reset"));
    // An unchanged Done leaves sim_simop at -1; a new resolution sets it to -2.
    EXPECT_EQ(sim_simop, -1);

    open(10);
    // A drag of 150 px picks a resolution, and the assert below checks that it differs from the
    // stored one.
    drag("simsettings_resolution", 150);
    const int32_t chosen = (int32_t)settings_working.simresolution;
    ASSERT_NE(chosen, cfg_geti(cfg_simresolution));
    click("simsettings_done");
    EXPECT_TRUE(log.contains("triggering simulation reset"));
    EXPECT_EQ(sim_simop, -2);
    EXPECT_EQ(cfg_geti(cfg_simresolution), chosen);
}

// A dialog switched to by another way than its menu item (a tutorial, a
// test) must not apply working copies it never loaded.
TEST_F(Settings, OpenedDirectlyTheDialogLoadsItsCopies)
{
    open(10);
    click("simsettings_done");
    // The working copies are wiped, then the dialog is switched to without settings_open; Done
    // must then change neither the resolution nor the simulation.
    settings_working = settings_workingrecord{};
    const int32_t resolution = cfg_geti(cfg_simresolution);
    gui_setdialog(10);
    harness_frames(2);
    click("simsettings_done");
    EXPECT_EQ(cfg_geti(cfg_simresolution), resolution);
    EXPECT_EQ(sim_simop, -1);
}

// Every settings dialog shows whole, "Done" included, above the status line
// of a window down to the smallest the program allows, wherever the last
// dialog was left (at the top, or with its old top further down than the
// window is high).
TEST_F(Settings, DialogsFitTheWindow)
{
    struct Dialog {
        int number;
        const char *done;
    } const dialogs[] = {
        {8, "uisettings_done"}, {9, "viewsettings_done"}, {10, "simsettings_done"},
        {11, "cam_done"},       {13, "themes_done"},
    };
    struct Size {
        int w, h;
        float y; // where the last dialog was left
    } const sizes[] = {{1280, 800, 200},
                       {1280, 800, 600},
                       {1024, 700, 175},
                       {1024, 700, 500},
                       {800, 600, 150},
                       {800, 600, 400},
                       {sys_minwindowwidth, sys_minwindowheight, 0},
                       {sys_minwindowwidth, sys_minwindowheight, (float)sys_minwindowheight + 100.0f}};
    for (const Size &z : sizes) {
        for (const Dialog &d : dialogs) {
            SCOPED_TRACE(testing::Message() << "dialog " << d.number << " in " << z.w << " x " << z.h << " from "
                                            << z.y);
            // The drawable size stands for the window size, and the dialog starts at x 100 and at
            // the case's y.
            sys_drawable[0] = z.w;
            sys_drawable[1] = z.h;
            gui_dialogpos[0] = 100.0f;
            gui_dialogpos[1] = z.y;
            open(d.number);
            // The usable bottom is the window height less the status line.
            const float bottom = (float)z.h - mainwindow_statusheight;
            const rec_element *done = harness_find(d.done);
            ASSERT_NE(done, nullptr);
            EXPECT_LE(done->rect.y + done->rect.h, bottom);
            // The dialog's top must not go above 0, and its measured bottom must stay above the
            // status line.
            EXPECT_GE(gui_dialogpos[1], 0.0f);
            EXPECT_LE(gui_dialogpos[1] + gui_dialogsize[1], bottom) << "measured " << gui_dialogsize[1];
            // The dialog is closed and a frame drawn before the next one opens.
            gui_setdialog(0);
            harness_frame();
        }
    }
}

// Every slider of the settings dialogs draws its value inside its own row:
// not above it, over the border of the row before, nor past its ends, in
// an inch and in a metric project (whose formats are longer).
TEST_F(Settings, SliderValuesStayInsideTheirRows)
{
    struct Dialog {
        int number;
        std::vector<const char *> sliders;
    } const dialogs[] = {
        {8, {"uisettings_charmapsize"}},
        {9, {"viewsettings_canvascurve", "viewsettings_simcurve", "viewsettings_contrast", "viewsettings_gloss",
             "viewsettings_fov"}},
        {10, {"simsettings_resolution", "simsettings_geometry"}},
        {11,
         {"cam_canvasquality", "cam_canvasgeometry", "cam_rapidspeed", "cam_rapidaccel", "cam_dxftolerance",
          "cam_dxfautojoin"}},
    };
    for (const int units : {1, 2}) {
        project.units = units;
        // The rapid speed at its top: the longest value, at the slider's right end.
        cfg_setf(cfg_rapidfeed, 500.0f);
        for (const Dialog &d : dialogs) {
            open(d.number);
            for (const char *name : d.sliders) {
                SCOPED_TRACE(testing::Message() << name << (units == 1 ? " in inches" : " in mm"));
                const rec_element *e = harness_find(name);
                ASSERT_NE(e, nullptr);
                const gui_rect &box = e->rect;
                // The value sits over the track in the upper half of its
                // row (the next row's value may begin in the lower half).
                const rec_text *value = nullptr;
                // A value text is any font-1 text from 20 px above the row down to its middle that
                // overlaps the row sideways, judged at an estimated 3.5 px per character; the last
                // match wins.
                for (const rec_text &t : harness_rec.texts)
                    if (t.font == 1 && t.y >= box.y - 20.0f && t.y < box.y + 0.5f * box.h &&
                        t.x + 3.5f * (float)t.text.size() >= box.x && t.x < box.x + box.w)
                        value = &t;
                ASSERT_NE(value, nullptr);
                // The value's top must lie inside the row, a 13-px line must not pass the row's
                // bottom, and at 7 px per character the text must stay within the row's sides.
                EXPECT_GE((float)value->y, box.y) << value->text;
                EXPECT_LE((float)value->y + 13.0f, box.y + box.h) << value->text;
                EXPECT_GE((float)value->x, box.x) << value->text;
                EXPECT_LE((float)value->x + 7.0f * (float)value->text.size(), box.x + box.w) << value->text;
            }
            gui_setdialog(0);
            harness_frame();
        }
    }
    // Units are set back to inches.
    project.units = 1;
}

TEST_F(Settings, CamDoneWarnsOfUnitsAndRecomposesOnQuality)
{
    // The inch defaults are 12 and 0.25, which in mm become 12 x 25.4 = 304.8 and 0.25 x 25.4 =
    // 6.35.
    cfg_setf(cfg_canvassize, 12.0f);
    cfg_setf(cfg_pathmaxlength, 0.25f);
    const uint32_t units = project.units;
    open(11);
    // The units switch toggles from 1 to 2, held until Done.
    click("cam_projectunits");
    EXPECT_EQ(cfg_geti(cfg_projunits), 1) << "applied only at Done";
    click("cam_done");
    EXPECT_EQ(cfg_geti(cfg_projunits), 2);
    // The default lengths follow the default units; the open project keeps its own.
    EXPECT_FLOAT_EQ(cfg_getf(cfg_canvassize), 304.8f);
    EXPECT_FLOAT_EQ(cfg_getf(cfg_pathmaxlength), 6.35f);
    EXPECT_EQ(project.units, units);
    // There is exactly one message box, and its recorded text starts with the title "Units
    // Change|"; rfind at position 0 tests the prefix.
    ASSERT_EQ(harness_rec.boxes.size(), 1u);
    EXPECT_EQ(harness_rec.boxes[0].rfind("Units Change|", 0), 0u);
    // A change of units alone requests no composition; lowering the quality does request one, with
    // no box.
    EXPECT_EQ(project_canvasjob.requested.load(), 0u);

    harness_rec.boxes.clear();
    open(11);
    drag("cam_canvasquality", -100);
    click("cam_done");
    EXPECT_TRUE(harness_rec.boxes.empty());
    EXPECT_EQ(project_canvasjob.requested.load(), 1u);
}

// Escape leaves CNC/CAM Settings applying nothing: neither the units and
// canvas values that wait for "Done" nor the fields its widgets write at
// once; no units notice, no composition.
TEST_F(Settings, CamEscapeClosesApplyingNothing)
{
    // The snapshot is taken before the dialog opens; every widget below writes its field at once.
    const std::vector<uint8_t> before = testconfig_bytes();
    open(11);
    click("cam_projectunits");
    drag("cam_canvasquality", -100);
    drag("cam_dxftolerance", 60);
    click("cam_supersampling_plus");
    click("cam_undobuffer_plus");
    // Each switch is clicked on whichever of its _enable or _disable elements the current value
    // shows, so it flips from either state.
    for (const auto &[name, field] : {std::pair{"cam_physicalsvgunits", cfg_physicalsvgunits},
                                      std::pair{"cam_canvasautoapply", cfg_canvasautoapply}})
        click((std::string(name) + (cfg_geti(field) ? "_disable" : "_enable")).c_str());
    // Without this check, the equality after Escape would prove nothing.
    ASSERT_NE(testconfig_bytes(), before) << "the widgets wrote their fields";
    key(56);
    EXPECT_EQ(gui_dialogid, 0);
    // After the key, the dialog is gone and the record matches the snapshot at every byte; the
    // loop names the first differing offset.
    const std::vector<uint8_t> after = testconfig_bytes();
    for (int i = 0; i < cfg_size; i++)
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
    EXPECT_TRUE(harness_rec.boxes.empty());
    EXPECT_EQ(project_canvasjob.requested.load(), 0u);
}

TEST_F(Settings, ThemesWriteColoursFontAndProjectColoursByTheirSwitches)
{
    struct Case {
        int font, canvas;
    } const cases[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    // Index 1 of the theme table, checked by its name.
    const settings_theme &dark = settings_themes[1];
    ASSERT_STREQ(dark.name, "Dark Interface");
    for (const Case &c : cases) {
        // Each case starts from the saved record, with font 3 as a marker that the theme may or
        // may not replace.
        cfg_setbytes(0, savedcfg.data(), cfg_size);
        cfg_seti(cfg_guifont, 3);
        cfg_seti(cfg_themefont, c.font);
        cfg_seti(cfg_themecanvas, c.canvas);
        // The project's first canvas colour before the theme, for the cases whose switch keeps it.
        const float before[3] = {project.canvascolor[0][0], project.canvascolor[0][1], project.canvascolor[0][2]};
        gridrebuilds = 0;
        open(13);
        click("themes_dark");
        // Each theme colour k is stored as three floats, 4 bytes apart, at
        // settings_themefields[k].
        for (int k = 0; k < theme_colors; k++)
            for (int i = 0; i < 3; i++)
                ASSERT_EQ(cfg_getf(settings_themefields[k] + 4 * i), dark.colors[k][i]) << k;
        // The font is replaced only when the font switch is on, and the canvas colour only when
        // the canvas switch is on.
        EXPECT_EQ(cfg_geti(cfg_guifont), c.font ? dark.font : 3);
        const float *want = c.canvas ? dark.colors[theme_canvas1] : before;
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(project.canvascolor[0][i], want[i]);
        // Exactly one grid rebuild happens per theme click, whatever the switches.
        EXPECT_EQ(gridrebuilds, 1);
        click("themes_done");
        EXPECT_EQ(gui_dialogid, 0);
    }
}

TEST_F(Settings, ColourChooserCancelKeepsAndAnAnswerWrites)
{
    // The answers are taken in order: the first click is cancelled and leaves every byte, and the
    // second answers #ff0000.
    env.set("KERFMILL_COLOR_ANSWERS", "cancel,#ff0000");
    const std::vector<uint8_t> before = testconfig_bytes();
    open(9);
    click("viewsettings_gridcolor");
    EXPECT_EQ(testconfig_bytes(), before);
    EXPECT_EQ(gridrebuilds, 0);
    click("viewsettings_gridcolor");
    // #ff0000 is stored as 1, 0, 0 in the three floats of the grid colour.
    EXPECT_EQ(cfg_getf(cfg_viewcolor8), 1.0f);
    EXPECT_EQ(cfg_getf(cfg_viewcolor8 + 4), 0.0f);
    EXPECT_EQ(cfg_getf(cfg_viewcolor8 + 8), 0.0f);
    EXPECT_EQ(gridrebuilds, 1);
    // The answers are cleared for later tests.
    env.set("KERFMILL_COLOR_ANSWERS", nullptr);
}

// Values off their widgets' grids: a metric project shows the rapid speed
// of 100 in/min as 254 cm/m, which the slider's step of 10 would make 250.
TEST_F(Settings, OpeningAndDoneChangeNoByte)
{
    cfg_setf(cfg_rapidfeed, 100.0f);
    cfg_setf(cfg_rapidaccel, 0.33f);
    cfg_setf(cfg_fov, 47.3f);
    cfg_setf(cfg_shadecontrast, 1.003f);
    cfg_setf(cfg_pathsimplify, 0.00123f);
    cfg_setf(cfg_charmapsize, 50.0f);
    cfg_setf(cfg_trochoidstep, 7.77f);
    cfg_setf(cfg_lightyaw, -61.25f);
    cfg_setf(cfg_dxftolerance, 0.123f);
    cfg_seti(cfg_simresolution, 1000);
    cfg_setf(cfg_simgeometry, 0.33f);
    cfg_setf(cfg_canvasquality, 0.77f);
    struct Case {
        int dialog;
        const char *done;
    } const cases[] = {{8, "uisettings_done"},  {9, "viewsettings_done"}, {10, "simsettings_done"},
                       {11, "cam_done"},        {13, "themes_done"}};
    // The snapshot is taken after the odd values are set; each dialog, opened and closed by Done
    // in both units, must leave all of it unchanged.
    const std::vector<uint8_t> before = testconfig_bytes();
    for (uint32_t units : {1u, 2u}) {
        project.units = units;
        for (const Case &c : cases) {
            open(c.dialog);
            click(c.done);
            EXPECT_EQ(gui_dialogid, 0);
            const std::vector<uint8_t> after = testconfig_bytes();
            for (int i = 0; i < cfg_size; i++)
                ASSERT_EQ(after[i], before[i]) << "dialog " << c.dialog << " units " << units << " byte " << i;
        }
    }
    // Nor does any of the dialogs request a composition.
    EXPECT_EQ(project_canvasjob.requested.load(), 0u);
}

TEST_F(Settings, NotANumberGoesBackToTheDefault)
{
    testlog_capture log;
    // A NaN field of view and an infinite grid-colour component; opening the view dialog repairs
    // both.
    cfg_setf(cfg_fov, NAN);
    cfg_setf(cfg_viewcolor8 + 4, INFINITY);
    open(9);
    EXPECT_EQ(cfg_getf(cfg_fov), 45.0f);
    float def;
    // The expected default is copied from cfg_defaults at the same offset.
    memcpy(&def, cfg_defaults + cfg_viewcolor8 + 4, sizeof(def));
    EXPECT_EQ(cfg_getf(cfg_viewcolor8 + 4), def);
    EXPECT_TRUE(log.contains("settings: perspective fov was not a number, reset to 45"));
    // The grid colour message is matched only by its start.
    EXPECT_TRUE(log.contains("settings: grid color was not a number"));
}

// Every field a widget writes, a value of its own, saved, read by a fresh
// start and saved again; python3 reads the file at the header's offsets.
TEST_F(Settings, FieldsSurviveSaveAndRestart)
{
    struct Field {
        int offset;
        bool isfloat;
        double value;
    } const fields[] = {
        {cfg_guifont, false, 4},          {cfg_guishowinputs, false, 1},   {cfg_guiborderwidth, false, 1},
        {cfg_guispacing, false, 0},       {cfg_fov, true, 35},             {cfg_swapcamerabuttons, false, 1},
        {cfg_viewcolor8, true, 0.25},     {cfg_viewcolor5 + 8, true, 0.5}, {cfg_backgroundcolor1, true, 0.125},
        {cfg_pathsimplify, true, 0.02},   {cfg_pathminlength, true, 0.002}, {cfg_pathmaxlength, true, 0.5},
        {cfg_simresolution, false, 1536}, {cfg_simgeometry, true, 0.75},   {cfg_antialiasing, false, 0},
        {cfg_canvasquality, true, 0.5},   {cfg_canvasgeometry, true, 0.25}, {cfg_gpuviewbuffering, false, 0},
        {cfg_leftpanelwidth, false, 300}, {cfg_rightpanelwidth, false, 420}, {cfg_charmapsize, true, 96},
        {cfg_extendview, false, 1},       {cfg_texturefilter, false, 0},   {cfg_canvasautoapply, false, 1},
        {cfg_supersampling, false, 7},    {cfg_themefont, false, 0},       {cfg_themecanvas, false, 1},
        {cfg_undomemory, false, 512},     {cfg_cpubudget, true, 0.75},     {cfg_framerate, false, 90},
        {cfg_projunits, false, 2},        {cfg_rapidfeed, true, 250},      {cfg_canvascurve, true, 0.25},
        {cfg_simcurve, true, 0.75},       {cfg_simskiptoend, false, 1},    {cfg_rapidaccel, true, 12.5},
        {cfg_trochoidstep, true, 12},     {cfg_lightyaw, true, 45},        {cfg_lightpitch, true, 60},
        {cfg_dxftolerance, true, 0.35},   {cfg_dxfautojoin, true, 0.65},   {cfg_smallviewbuttons, false, 1},
        {cfg_gloss, true, 0.8},           {cfg_shadecontrast, true, 1.5},  {cfg_boundarythickness, true, 3},
        {cfg_pathsthickness, true, 2.5},  {cfg_gridthickness, true, 4},    {cfg_highquality, false, 1},
        {cfg_fastview, false, 1},         {cfg_physicalsvgunits, false, 1}, {cfg_autounhide, false, 0},
        {cfg_boostcontrast, false, 1},    {cfg_pathoverlap, false, 1},
    };
    // Each field is written by its type, as a float or an int32.
    for (const Field &f : fields) {
        if (f.isfloat)
            cfg_setf(f.offset, (float)f.value);
        else
            cfg_seti(f.offset, (int32_t)f.value);
    }
    // The record is saved, reset to defaults, reloaded from the file by config_init and saved
    // again, so the file holds what the fresh start read.
    ASSERT_EQ(config_save(), 1);
    cfg_setbytes(0, cfg_defaults, cfg_size);
    config_init();
    ASSERT_EQ(config_save(), 1);
    // The script checks the file's length, then unpacks each field little-endian as '<f' or '<i'
    // at its offset and asserts it is within 1e-6 of the value, e.g. '<i' at cfg_simresolution
    // against 1536.
    std::string script = "import struct,sys\nd=open(sys.argv[1],'rb').read()\nassert len(d)==" +
                         std::to_string(cfg_size) + ",len(d)\n";
    for (const Field &f : fields) {
        char line[160];
        // %.9g prints enough digits that the float values given compare well within the tolerance.
        snprintf(line, sizeof(line), "v=struct.unpack_from('<%c',d,%d)[0]\nassert abs(v-%.9g)<1e-6,(%d,v)\n",
                 f.isfloat ? 'f' : 'i', f.offset, f.value, f.offset);
        script += line;
    }
    script += "print('ok')\n";
    const std::string py = dir.at("check.py");
    std::ofstream(py) << script;
    // stderr is merged into the output so that a failed assert shows in the message.
    const std::string cmd = "python3 " + py + " " + dir.at("config.dat") + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // Up to 4,095 bytes are read and then terminated for the string comparison.
    char out[4096] = {};
    size_t n = fread(out, 1, sizeof(out) - 1, p);
    out[n] = 0;
    // A failed assert makes python3 exit non-zero, which pclose reports.
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_STREQ(out, "ok\n");
}

TEST_F(Settings, ShortAndLongConfigurationFiles)
{
    struct Case {
        size_t bytes;
        bool loaded; // the file's fields count (its magic is whole)
    } const cases[] = {{1, false}, {40000, true}};
    for (const Case &c : cases) {
        // The file is filled with 0x5A and the defaults are copied over its start: the 1-byte case
        // holds only the first default byte, and the long case holds the whole record followed by
        // 0x5A up to 40,000 bytes.
        std::vector<uint8_t> file(c.bytes, 0x5A);
        memcpy(file.data(), cfg_defaults, std::min(c.bytes, (size_t)cfg_size));
        // A frame rate of 75 is written only when the whole record fits, marking a file whose
        // fields were loaded.
        if (c.bytes >= (size_t)cfg_size) {
            int32_t framerate = 75;
            memcpy(file.data() + cfg_framerate, &framerate, 4);
        }
        {
            std::ofstream out(dir.at("config.dat"), std::ios::binary);
            out.write((const char *)file.data(), (std::streamsize)file.size());
        }
        // The record is filled with 0xEE first, so any value that config_init does not set shows
        // up as wrong.
        cfg_setbytes(0, std::vector<uint8_t>(cfg_size, 0xEE).data(), cfg_size);
        config_init();
        // Either way the magic is valid and charmapsize is 64; the frame rate is 75 when the file
        // was loaded, else 60.
        EXPECT_EQ(cfg_geti(cfg_magic), (int32_t)cfg_magicvalue) << c.bytes;
        EXPECT_EQ(cfg_geti(cfg_framerate), c.loaded ? 75 : 60) << c.bytes;
        EXPECT_EQ(cfg_getf(cfg_charmapsize), 64.0f) << c.bytes;
        ASSERT_EQ(config_save(), 1);
        std::ifstream in(dir.at("config.dat"), std::ios::binary | std::ios::ate);
        // Saving writes exactly cfg_size bytes, so the long file's tail is dropped.
        EXPECT_EQ((long)in.tellg(), (long)cfg_size) << "the rest cut";
    }
}

} // namespace
