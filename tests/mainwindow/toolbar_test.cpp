// The toolbar: view toggles with their statuses, grid steps, measure, undo
// and redo conditions, the keys, the project buttons under a running
// generator, the export opener and its button, menu entry and key under
// each kind of running work, and the strip's fit in narrow windows.
#include "cam/cnc.h"
#include "mainwindow/elementids.h"
#include "mainwindow/fileactions.h"
#include "mainwindow/mainwindow.h"
#include "project/busyflags.h"
#include "shellscene.h"
#include "sys/main.h"
#include "sys/thread.h"
#include "sys/var.h"
#include "sys/waits.h"
#include "workerpool.h"

#include <cmath>

namespace {

using Toolbar = ShellScene;

// Key codes sent through ctrlkey and harness_press for Ctrl+E (export), Ctrl+R (redo), Ctrl+S
// (save) and Ctrl+Z (undo).
constexpr int key_e = 5, key_r = 18, key_s = 19, key_z = 26;

// The unnamed grid-step buttons, found by their place after the snap toggle.
const rec_element *gridbutton(int finer)
{
    // The bound i + 2 < size keeps both slots after the snap toggle in range, so finer 0 gives the
    // coarser step at i + 1 and finer 1 the finer step at i + 2; only the first toggle found
    // counts.
    for (size_t i = 0; i + 2 < harness_elements.size(); i++)
        if (harness_elements[i].name == "view_snaptogrid")
            return &harness_elements[i + 1 + finer];
    // No snap toggle was recorded this frame, so there is no place to count from.
    return nullptr;
}

// Returns 1 after a click, or 0 when the slot is missing or has an id of 0 or less; an element
// with no id is drawn as a label and cannot be clicked, so callers wrap this in ASSERT_TRUE.
int clickgrid(int finer)
{
    const rec_element *e = gridbutton(finer);
    if (!e || e->id <= 0)
        return 0;
    harness_clickrect(e->rect);
    return 1;
}

// Entering 2D from a perspective 3D view must force the orthographic setting and turn the
// projection button into a label; leaving 2D brings the camera back to its default angles.
TEST_F(Toolbar, TwoDimensionalViewIsOrthographicAndTheProjectionInert)
{
    cfg_seti(cfg_viewmode2d, 0);
    cfg_seti(cfg_perspective, 1);
    harness_frame();
    ASSERT_TRUE(harness_click("view_mode"));
    EXPECT_EQ(cfg_geti(cfg_viewmode2d), 1);
    EXPECT_EQ(cfg_geti(cfg_perspective), 0);
    EXPECT_EQ(status(), "2D view mode active");
    EXPECT_FALSE(harness_present("view_projection")) << "a label in 2D";
    // The rotation is moved off its default here, so the reset to 45 on the way back to 3D is
    // visible.
    cfg_seti(cfg_perspective, 0);
    view_camera.rotation[0] = 10.0f;
    ASSERT_TRUE(harness_click("view_mode"));
    EXPECT_EQ(cfg_geti(cfg_viewmode2d), 0);
    EXPECT_EQ(status(), "3D view mode active");
    EXPECT_FLOAT_EQ(view_camera.rotation[0], 45.0f) << "back in 3D, the camera takes its default angles";
    EXPECT_TRUE(harness_present("view_projection"));
}

// Perspective to orthographic scales the distance by tan(fov / 2); fov * pi / 360 is that half
// angle in radians. With a fov of 60, 37.25 becomes 37.25 * tan(30°) ≈ 21.51. The second click
// divides it back, so the ratio must return to 1.
TEST_F(Toolbar, ProjectionTwiceReturnsTheCameraDistance)
{
    cfg_seti(cfg_viewmode2d, 0);
    cfg_seti(cfg_perspective, 1);
    view_camera.distance = 37.25f;
    harness_frame();
    ASSERT_TRUE(harness_click("view_projection"));
    EXPECT_EQ(cfg_geti(cfg_perspective), 0);
    EXPECT_EQ(status(), "orthogonal view active");
    EXPECT_NEAR(view_camera.distance, 37.25 * tan(cfg_getf(cfg_fov) * M_PI / 360.0), 1e-4);
    ASSERT_TRUE(harness_click("view_projection"));
    EXPECT_EQ(cfg_geti(cfg_perspective), 1);
    EXPECT_EQ(status(), "perspective view active");
    EXPECT_NEAR(view_camera.distance / 37.25f, 1.0, 1e-6);
}

// Each toggle is clicked twice so both directions are checked. The expected status depends on the
// value before the click: a toggle that was on reports its off text.
TEST_F(Toolbar, TogglesFlipTheirSettingWithTheirStatus)
{
    struct Case {
        const char *name;
        std::function<int()> value;
        const char *off, *on; // status after turning off, on
    };
    const Case cases[] = {
        {"view_hidetoolpath", [] { return (int)view_toolpathsvisible; }, "toolpath drawing disabled",
         "toolpath drawing enabled"},
        {"view_showgrid", [] { return cfg_geti(cfg_showgrid); }, "show-grid disabled", "show-grid enabled"},
        {"view_snaptogrid", [] { return cfg_geti(cfg_snaptogrid); }, "snap-to-grid disabled", "snap-to-grid enabled"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 2; i++) {
            int before = c.value();
            // Cleared before every click, so a nonzero value afterwards shows that this click
            // asked for a redraw.
            view_redraw = 0;
            ASSERT_TRUE(harness_click(c.name));
            EXPECT_EQ(c.value(), !before);
            EXPECT_EQ(status(), before ? c.off : c.on);
            EXPECT_NE(view_redraw.load(), 0);
        }
    }
}

// Starting from 0 the button steps 1, 2, then wraps to 0, and the status is indexed by the new
// mode.
TEST_F(Toolbar, OcclusionCyclesThroughItsThreeModes)
{
    const char *statuses[3] = {"drawing all toolpaths", "hiding occluded toolpaths", "showing occluded toolpaths"};
    cfg_seti(cfg_toolpathocclusion, 0);
    for (int mode : {1, 2, 0}) {
        ASSERT_TRUE(harness_click("view_occludetoolpath"));
        EXPECT_EQ(cfg_geti(cfg_toolpathocclusion), mode);
        EXPECT_EQ(status(), statuses[mode]);
    }
}

TEST_F(Toolbar, GridStepsWalkTheirUnitsLadder)
{
    struct Case {
        int units, finer;
        float from, to;
        const char *status; // null: unchanged, nothing written
    };
    const Case cases[] = {
        {1, 1, 1.0f / 32.0f, 1.0f / 32.0f, nullptr},
        {1, 0, 1.0f, 1.0f, nullptr},
        {1, 0, 0.25f, 0.5f, "1/2\" grid = 0.500\""},
        {1, 1, 0.25f, 0.125f, "1/8\" grid = 0.125\""},
        {1, 1, 0.04f, 1.0f / 32.0f, "1/32\" grid = 0.031\""},
        {2, 0, 2.5f, 5.0f, "1/2cm grid = 5.00mm"},
        {2, 1, 2.5f, 2.0f, "1/5cm grid = 2.00mm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "units " << c.units << " from " << c.from << (c.finer ? " finer" : " coarser"));
        project.units = (uint32_t)c.units;
        cfg_setf(cfg_gridsubdiv, c.from);
        // A known status is written first, so a click that changes nothing can be told apart by
        // the status still reading "before".
        sys_status("%s", "before");
        view_redraw = 0;
        // The frame runs after the new units and step are set, because the grid buttons are laid
        // out from them.
        harness_frame();
        ASSERT_TRUE(clickgrid(c.finer));
        EXPECT_FLOAT_EQ(cfg_getf(cfg_gridsubdiv), c.to);
        EXPECT_EQ(status(), c.status ? c.status : "before");
        // A redraw is requested exactly when the step changed, which is when a status is expected.
        EXPECT_EQ(view_redraw.load() != 0, c.status != nullptr);
    }
    // Without units both grid slots remain in the element list but carry id 0, so they are labels,
    // not buttons.
    project.units = 0;
    harness_frame();
    EXPECT_EQ(gridbutton(0)->id, 0) << "no grid steps without units";
    EXPECT_EQ(gridbutton(1)->id, 0);
}

// Turning measure on clears the layer selection to -1, starts with no point placed and prompts for
// the first point.
TEST_F(Toolbar, MeasureTurnsOnOnlyOutsideTheEditors)
{
    gui_selectedlayer = 4;
    ASSERT_TRUE(harness_click("view_measure"));
    EXPECT_EQ(view_measuretool.on, 1);
    EXPECT_EQ(view_measuretool.present, 0);
    EXPECT_EQ(gui_selectedlayer, -1);
    EXPECT_EQ(status(), "left-click first point");
    ASSERT_TRUE(harness_click("view_measure"));
    EXPECT_EQ(view_measuretool.on, 0);

    struct Case {
        const char *what;
        std::function<void(int)> set;
    };
    // Each setter turns one editor or pointer state on with 1 and back to its idle value with 0;
    // -1 means no layer or tool is being edited.
    const Case cases[] = {
        {"raster edit", [](int on) { project_rastertool = on ? 1 : -1; }},
        {"paths edit", [](int on) { project_pathslayeredit = on ? 0 : -1; }},
        {"text edit", [](int on) { project_textlayeredit = on ? 2 : -1; }},
        {"viewport drag", [](int on) { view_dragstates[1] = (uint32_t)on; }},
        {"pointer captured", [](int on) { view_capture = on; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The tool is switched on before each state, so the check below shows that entering the
        // state switches it off, not that it was already off.
        view_measuretool.on = 1;
        c.set(1);
        harness_frame();
        EXPECT_FALSE(harness_present("view_measure"));
        EXPECT_EQ(view_measuretool.on, 0) << "the tool goes off";
        c.set(0);
        harness_frame();
        EXPECT_TRUE(harness_present("view_measure"));
    }
}

// The ring indices 3, 5 and 8 put the position strictly between oldest and end, so undo and redo
// are both possible in the baseline case.
TEST_F(Toolbar, UndoAndRedoOnlyWhenTheyCanRun)
{
    struct Case {
        const char *what;
        std::function<void()> set;
        bool undo, redo;
    };
    const Case cases[] = {
        {"middle of the ring", [] {}, true, true},
        {"tools mode", [] { projectmode = 2; }, false, false},
        {"simulation mode", [] { projectmode = 4; }, false, false},
        {"canvas updating", [] { project_claim(owner_compose); }, false, false},
        {"layer generating", [] { project.generating[1] = 1; }, false, false},
        {"saving", [] { project_savebusy = 1; }, false, false},
        {"at the oldest", [] { event_position = event_oldest; }, false, true},
        {"at the newest", [] { event_position = event_end; }, true, false},
        {"empty ring", [] { event_oldest = event_position = event_end = 0; }, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every flag is reset before each case, so a condition set by an earlier case cannot hide
        // the buttons in a later one.
        projectmode = 1;
        project_release(owner_compose);
        project.generating[0] = project.generating[1] = 0;
        project_savebusy = 0;
        event_oldest = 3, event_position = 5, event_end = 8;
        c.set();
        harness_frame();
        EXPECT_EQ(harness_present("canvas_undo"), c.undo);
        EXPECT_EQ(harness_present("canvas_redo"), c.redo);
    }
    project_savebusy = 0;
    projectmode = 1;
    event_oldest = 3, event_position = 5, event_end = 8;
    // Clicking either button sets only its own request and clears the unapplied-changes flag; a
    // frame runs first so the button is laid out after the previous click.
    for (const char *name : {"canvas_undo", "canvas_redo"}) {
        harness_frame();
        gui_undorequest = gui_redorequest = 0;
        gui_unappliedchanges = 1;
        ASSERT_TRUE(harness_click(name));
        EXPECT_EQ(gui_undorequest, std::string(name) == "canvas_undo");
        EXPECT_EQ(gui_redorequest, std::string(name) == "canvas_redo");
        EXPECT_EQ(gui_unappliedchanges, 0) << "the open editor reloads";
    }
}

// Ctrl+Z fires once, on the frame the key goes down; a frame with the key still held must not
// repeat it.
TEST_F(Toolbar, KeysActOnTheFrameTheyGoDown)
{
    event_oldest = 0, event_position = 2, event_end = 4;
    harness_frame();
    ctrlkey(key_z);
    EXPECT_EQ(gui_undorequest, 1);
    gui_undorequest = 0;
    harness_frame();
    EXPECT_EQ(gui_undorequest, 0) << "held is not down";
    ctrlrelease(key_z);

    // Z without Ctrl is a plain key and asks for no undo; the release and the frame after it end
    // this press before the next check.
    harness_press(key_z); // no Ctrl
    harness_frame();
    EXPECT_EQ(gui_undorequest, 0);
    harness_release(key_z);
    harness_frame();

    // While a text field is being edited, both Ctrl+Z and Ctrl+R are left alone, even though undo
    // and redo are possible.
    char field[16] = "abc";
    text_editstate.string = field;
    ctrlkey(key_z);
    ctrlrelease(key_z);
    ctrlkey(key_r);
    ctrlrelease(key_r);
    EXPECT_EQ(gui_undorequest, 0) << "not while a text is edited";
    EXPECT_EQ(gui_redorequest, 0);
    text_editstate.string = nullptr;
    ctrlkey(key_r);
    EXPECT_EQ(gui_redorequest, 1);
    ctrlrelease(key_r);
}

// Save is a button when the project is untitled, or named with changes; Ctrl+S must try a save in
// exactly those cases.
TEST_F(Toolbar, CtrlSSavesOnlyWhileSaveIsAButton)
{
    struct Case {
        const char *what;
        uint32_t hasfile;
        float changed;
        int busy, generating;
        bool button;
    };
    const Case cases[] = {
        {"untitled", 0, 0.0f, 0, -1, true},
        {"named with changes", 1, 4.0f, 0, -1, true},
        {"named without changes", 1, 0.0f, 0, -1, false},
        {"saving", 0, 4.0f, 1, -1, false},
        {"generating", 0, 4.0f, 0, 0, false},
    };
    // The pool runs for the whole loop so that any save started by Ctrl+S can finish before its
    // log is read.
    workerpool_start(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testlog_capture each;
        // The path points into a folder that does not exist, so any save attempt fails and leaves
        // one of the two log lines checked below.
        snprintf(project.path, sizeof(project.path), "%s", dir.at("missing/p.kfm").c_str());
        project_hasfile = c.hasfile;
        project_changetime = c.changed;
        project_savebusy = c.busy;
        cam_generatingop = c.generating;
        harness_frame();
        EXPECT_EQ(harness_present("project_save"), c.button);
        ctrlkey(key_s);
        ctrlrelease(key_s);
        if (c.busy)
            project_savebusy = 0; // the flag stood for a save that never ran
        // The failure is reported once the file's write has ended.
        sys_waituntil([] { return !project_saving(); }, 20.0, "toolbar test");
        // A save counts as tried if either failure was logged: no usable save path, or a file that
        // could not be written.
        bool tried = each.contains("failed to get filesave path") || each.contains("Failed to save project file");
        EXPECT_EQ(tried, c.button) << each.text();
    }
    workerpool_stop();
    sys_quit = 0;
    // The last case leaves a toolpath calculation running, so its refused Ctrl+S left this text on
    // the status line.
    EXPECT_EQ(status(), "...busy: try again when the toolpath calculation is done");
}

// Changes are marked so that Save would be a button; while an operation generates, New, Open and
// Save become labels but Export stays a button.
TEST_F(Toolbar, ProjectButtonsAreLabelsWhileAnOperationGenerates)
{
    project_changetime = 4.0f;
    const char *names[] = {"project_new", "project_open", "project_save"};
    for (int generating : {-1, 1}) {
        cam_generatingop = generating;
        harness_frame();
        for (const char *name : names)
            EXPECT_EQ(harness_present(name), generating == -1) << name;
        EXPECT_TRUE(harness_present("gcode_export"));
    }
}

// The rect plus the spacing equals the button's pitch: 21 px for small buttons and 38 px
// otherwise.
TEST_F(Toolbar, TheSmallStripHasSmallButtons)
{
    for (int small : {0, 1}) {
        cfg_seti(cfg_smallviewbuttons, small);
        harness_frame();
        const rec_element *e = harness_find("view_home");
        ASSERT_TRUE(e);
        float side = small ? 21.0f : 38.0f, sp = (float)gui_spacing;
        EXPECT_FLOAT_EQ(e->rect.w + sp, side);
        EXPECT_FLOAT_EQ(e->rect.h + sp, side);
    }
}

// Every button and label of the strip lies inside the window and clear of
// the others at the common window widths and with the widest left panel,
// at both strip heights; where all of them fit at the strip's height they
// keep it.
TEST_F(Toolbar, EveryButtonFitsTheWindow)
{
    struct Case {
        int width, height, left, small;
    };
    const Case cases[] = {
        {800, 600, 280, 0},  {1024, 768, 280, 0}, {1280, 800, 280, 0}, {800, 600, 500, 0},
        {800, 600, 280, 1},  {800, 600, 500, 1},  {1280, 800, 500, 0},
    };
    // Undo and redo as buttons, the rest as the scene leaves them.
    event_oldest = 3, event_position = 5, event_end = 8;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", left panel " << c.left
                                        << (c.small ? ", small buttons" : ""));
        sys_drawable[0] = c.width;
        sys_drawable[1] = c.height;
        cfg_seti(cfg_leftpanelwidth, c.left);
        cfg_seti(cfg_smallviewbuttons, c.small);
        harness_frame();
        // The strip's height depends on the button size, and elements lying above it are taken to
        // belong to the strip.
        const float strip = c.small ? mainwindow_smalltoolbarheight : mainwindow_toolbarheight;
        const float sp = (float)gui_spacing;
        std::vector<rec_element> bar;
        for (const rec_element &e : harness_elements) {
            // Elements with id 0 are labels and are kept, and the others must have ids in the
            // toolbar's range; only elements in the main window, above the strip's height and
            // right of the left panel count.
            const bool ours = e.id == 0 || elementids_holds(eid_toolbar, e.id);
            if (e.window == mainwindow_windowid && ours && e.rect.y < strip && e.rect.x >= (float)c.left)
                bar.push_back(e);
        }
        EXPECT_EQ(bar.size(), (size_t)toolbar_buttons) << "a button outside the window is not drawn at all";
        EXPECT_TRUE(harness_present("canvas_undo"));
        EXPECT_TRUE(harness_present("canvas_redo"));
        // Roomy means every button fits at a full strip's width between the left panel and the
        // right edge; only then must each button keep the full size.
        const bool roomy = toolbar_buttons * strip <= (float)(c.width - c.left);
        for (size_t i = 0; i < bar.size(); i++) {
            const gui_rect &r = bar[i].rect;
            SCOPED_TRACE(testing::Message() << "element " << i << " \"" << bar[i].name << "\" at " << r.x << ", "
                                            << r.y << " " << r.w << " x " << r.h);
            EXPECT_GE(r.x, (float)c.left);
            EXPECT_LE(r.x + r.w, (float)c.width);
            EXPECT_GE(r.y, 0.0f);
            EXPECT_LE(r.y + r.h, strip);
            EXPECT_GT(r.w, 8.0f);
            EXPECT_FLOAT_EQ(r.w, r.h) << "square";
            if (roomy)
                EXPECT_FLOAT_EQ(r.h + sp, strip) << "room for the full size";
            for (size_t k = 0; k < i; k++) {
                const gui_rect &o = bar[k].rect;
                // Two rectangles are apart when one ends at or before the other starts on either
                // axis, so edges that touch do not count as overlapping.
                const bool apart = o.x + o.w <= r.x || r.x + r.w <= o.x || o.y + o.h <= r.y || r.y + r.h <= o.y;
                EXPECT_TRUE(apart) << "overlaps element " << k;
            }
        }
    }
}

TEST_F(Toolbar, ExportOpensTheDialogWithItsWorkingValues)
{
    struct Case {
        const char *post;
        uint32_t units;
        float spacing[2];
        const char *name, *texts[2];
    };
    const Case cases[] = {
        {"posts\\GRBL (Inches).txt", 1, {0.0f, 0.125f}, "GRBL (Inches).txt", {"0.0", "0.125"}},
        {"posts/GRBL (mm).txt", 2, {2.5f, 10.0f}, "GRBL (mm).txt", {"2.5", "10.0"}},
        {"bare.txt", 0, {3.0f, 0.0f}, "bare.txt", {"3", "0"}},
    };
    // Any message box that opens is answered "ok", so the test never waits on one.
    env.set("KERFMILL_MSGBOX_ANSWERS", "ok");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.post);
        // The dialog shows the post's file name after its last slash or backslash. Spacing texts
        // follow the units: one decimal or more for inches and millimetres, bare whole numbers
        // with units 0.
        cfg_settext(cfg_postpath, c.post);
        project.units = c.units;
        cfg_setf(cfg_exportspacingx, c.spacing[0]);
        cfg_setf(cfg_exportspacingy, c.spacing[1]);
        cfg_seti(cfg_exportrepeatx, 3);
        cfg_seti(cfg_exportrepeaty, 7);
        // The dialog is closed before each case, so the id checked after Ctrl+E can only come from
        // that key.
        gui_setdialog(0);
        harness_frame();
        ctrlkey(key_e);
        ctrlrelease(key_e);
        EXPECT_EQ(gui_dialogid, 20);
        EXPECT_STREQ(fileact_export.postname, c.name);
        EXPECT_STREQ(fileact_export.spacing[0], c.texts[0]);
        EXPECT_STREQ(fileact_export.spacing[1], c.texts[1]);
        EXPECT_EQ(fileact_export.repeat[0], 3.0f);
        EXPECT_EQ(fileact_export.repeat[1], 7.0f);
    }
    gui_setdialog(0);
    harness_frame();
    // After the key cases, the toolbar button must open the same dialog.
    ASSERT_TRUE(harness_click("gcode_export"));
    EXPECT_EQ(gui_dialogid, 20) << "the button opens it too";
}

// Export G-Code loads the post and times the operations: under each kind
// of running work whose row it waits for, the toolbar's button and the File
// menu's entry are labels, and Ctrl+E and the action itself are refused
// with the status line, the post not loaded and no dialog opened; under the
// others all three open the dialog.
TEST_F(Toolbar, ExportGCodeWaitsWhereItsRowNamesTheRunningWork)
{
    ASSERT_EQ(cnc_init(), 1);
    ASSERT_EQ(cfg_settext(cfg_postpath, "posts/GRBL (Inches).txt"), 1);
    env.set("KERFMILL_MSGBOX_ANSWERS", "ok");
    // Raw bytes of every post variable, taken as a snapshot, so that loading any post shows up as
    // a changed string.
    auto post = [] {
        std::string s;
        for (int i = 0; i < cnc_postvarcount; i++)
            s.append((const char *)&cnc_var(i), sizeof(var_variable));
        return s;
    };
    for (const busyflag &f : busy_flags) {
        SCOPED_TRACE(f.name);
        // This flag blocks export when its owner bits are among those that loading the post waits
        // for.
        const bool waits = (project_waitsfor(busy_loadpost) & f.owner) != 0;
        // A version no post has, so that a load shows.
        cnc_setnumber(cnc_version, 123.0f);
        const std::string before = post();
        gui_setdialog(0);
        sys_status("%s", "");
        f.set(1);
        harness_frame();
        EXPECT_EQ(harness_present("gcode_export"), !waits);
        // The File menu is opened to check its entry and then clicked again to close it before the
        // key is sent.
        ASSERT_TRUE(harness_click("menu_file"));
        EXPECT_EQ(harness_present("file_exportgcode"), !waits);
        harness_click("menu_file");
        ctrlkey(key_e);
        ctrlrelease(key_e);
        if (waits) {
            EXPECT_EQ(gui_dialogid, 0);
            EXPECT_EQ(status(), "...busy: try again when the export is done");
            // Calling the action directly must be refused in the same way, not only the key and
            // the button.
            fileact_exportgcode();
            EXPECT_EQ(gui_dialogid, 0);
            EXPECT_EQ(post(), before) << "the post was loaded";
        } else {
            EXPECT_EQ(gui_dialogid, 20);
            EXPECT_NE(post(), before) << "the post was not loaded";
        }
        // The flag is cleared so that the next row starts with no running work.
        f.set(0);
    }
    gui_setdialog(0);
    harness_frame();
}

// The tutorials button is found by its raw id; opening dialog 28 turns it into a label, which
// drops that id from the frame's elements.
TEST_F(Toolbar, TutorialsButtonIsALabelWhileItsDialogIsOpen)
{
    auto tutorials = [] {
        for (const rec_element &e : harness_elements)
            if (e.id == 10916)
                return true;
        return false;
    };
    EXPECT_TRUE(tutorials());
    gui_setdialog(28);
    harness_frame();
    EXPECT_FALSE(tutorials());
}

} // namespace
