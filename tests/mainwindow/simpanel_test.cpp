// Simulation mode's panels in the real main window (headless harness): the
// estimated-time text, the playback actions with their buttons and keys,
// which elements are named in which state, selecting and excluding
// operations, the appearance panel's announcements, and the two exports
// with their files read back by independent readers (libpng, python3's
// xml.etree).
#include "cam/compile.h"
#include "cam/export.h"
#include "cam/simulate.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "img/image.h"
#include "img/imagefile.h"
#include "mainwindow/opeditor.h"
#include "mainwindow/simappearance.h"
#include "mainwindow/simpanel.h"
#include "shellscene.h"
#include "sys/config.h"
#include "sys/dialog.h"
#include "sys/thread.h"
#include "testconfig.h"
#include "testpng.h"
#include "workerpool.h"
#include "view/simview.h"
#include "testops.h"

#include <SDL.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// Fixture for the simulation panels. It builds on the shell scene, switches to simulation mode and
// defines tool 1 as a quarter-inch flat. The configuration, operations and playback state are put
// back after each test, so settings a test writes do not reach the next one.
class SimPanel : public ShellScene {
protected:
    // Configuration bytes taken at SetUp. TearDown writes them back only when their size still
    // equals cfg_size, so a short or failed read never overwrites the configuration.
    std::vector<uint8_t> savedcfg;
    void SetUp() override
    {
        ShellScene::SetUp();
        // Taken after the shell scene's SetUp, so the snapshot is the configuration every test
        // starts from.
        savedcfg = testconfig_bytes();
        cam_settooldefaults();
        clearops();
        resetsim();
        // Every operation that useops makes cuts with tool 1, so selecting one passes the tool
        // check. The check test depends on no other tool number, such as 7, being defined.
        ASSERT_TRUE(cam_settool(1, "flat", tool_cylinder, 1, 2, 0.25f, 1.0f, 0.0f, 2.0f, 20.0f));
        // The same mode number the real-window suite waits for after clicking the simulation mode
        // button.
        projectmode = 4;
        // Only this test's message boxes are recorded, and each one is answered with 1.
        harness_rec.boxes.clear();
        harness_rec.boxanswer = 1;
        // One frame lays out the simulation panels before any test looks for a name or clicks.
        harness_frame();
    }
    void TearDown() override
    {
        clearops();
        cam_settooldefaults();
        resetsim();
        if (savedcfg.size() == (size_t)cfg_size)
            cfg_setbytes(0, savedcfg.data(), cfg_size);
        ShellScene::TearDown();
    }
    // Puts playback, view and appearance back to idle, inch units at scale 1 and the plain render
    // style. Speed 0.5 is the default half speed that the configuration test falls back to.
    static void resetsim()
    {
        sim_playing = 0;
        sim_progress = 0.0;
        sim_regenerate = 0;
        // -1: no operation is being simulated.
        sim_simop = -1;
        sim_speed = 0.5;
        sim_feedlength = 0.0;
        sim_updating = 0;
        sim_state.busy = 0;
        export_busy = 0;
        project.scale = 1.0f;
        project.units = 1;
        project.renderstyle = 0;
        sim_resetview();
        simappearance_reset();
    }
    static void clearops()
    {
        // Every entry is cleared, and its record is marked free (type 0) with no toolpath (-1) and
        // no estimate, so counts and names come only from what the test sets up.
        for (int i = 0; i < cam_maxprojectops; i++) {
            testops_clear(project.ops[i]);
            cam_ops[i].type = 0;
            cam_ops[i].tool = 0;
            cam_ops[i].toolpath = -1;
            cam_ops[i].eta = 0.0f;
        }
    }
    // n operations in use, entry i on record i, Parallel Carving on tool 1.
    static void useops(int n)
    {
        // Entry i points at record i. Records get type 1 and tool 1, and entries are both included
        // and shown, so each one draws as a named row.
        for (int i = 0; i < n; i++) {
            projop &e = project.ops[i];
            snprintf(e.name, sizeof(e.name), "op %d", i + 1);
            e.camop = i;
            e.include = e.show = 1;
            cam_ops[i].type = 1;
            cam_ops[i].tool = 1;
        }
    }
    // Operation 1 with a toolpath of paths of 4, 5 and 3 points (9 moves) in
    // cut order, shown in the operation's simulation panel: its slot.
    static int ninemoves()
    {
        // Paths of 4, 5 and 3 points have 3 + 4 + 2 = 9 moves between consecutive points.
        useops(1);
        const int slot = toolpath_new();
        if (slot < 0)
            return -1;
        const int counts[3] = {4, 5, 3};
        for (int p = 0; p < 3; p++) {
            std::vector<float> pts;
            // Point v of path p lies at (v, p) at depth -0.1, so the paths are parallel rows one
            // unit apart.
            for (int v = 0; v < counts[p]; v++)
                pts.insert(pts.end(), {(float)v, (float)p, -0.1f});
            float end[3];
            // The path's end point is written to end but not used here.
            toolpath_addpath(end, slot, 0, 0, 0, 1, counts[p], pts.data());
            // Pushing the paths in the order 0, 1, 2 makes the cut order the order they were added
            // in, which the counter tests count across.
            toolpath_pushsorted(slot, (uint32_t)p, 1);
        }
        cam_ops[0].toolpath = slot;
        gui_selectedop = 0;
        // The operation panel is opened directly, without a click, so the test skips the tool
        // check and the editor load that a row click does.
        gui_sidepanel = simpanel_operationpanel;
        return slot;
    }
    // Formats one number into at most 31 characters, e.g. name("operation%02d", 3) gives
    // "operation03".
    static std::string name(const char *format, int n)
    {
        char text[32];
        snprintf(text, sizeof(text), format, n);
        return text;
    }
};

// Times below a minute show minutes and seconds. An hour adds hours, and a day adds days with any
// zero hour field left out. 3725 s = 1 h + 2 min + 5 s. 90000 = 86400 + 3600. 59.9 truncates to
// 59. NaN, infinity and negatives show zero. 1e30 is held to 2147483647 s = 24855 days + 11647 s =
// 3 h 14 min 7 s.
TEST_F(SimPanel, EstimatedTimeText)
{
    struct Case {
        double seconds;
        const char *text;
    } const cases[] = {
        {0, "00m:00s"},
        {59, "00m:59s"},
        {3725, "01h:02m:05s"},
        {90000, "01d:01h:00m:00s"},
        {86461, "01d:01m:01s"}, // days without whole hours
        {59.9, "00m:59s"},
        {NAN, "00m:00s"},
        {INFINITY, "00m:00s"},
        {-5, "00m:00s"},
        {1e30, "24855d:03h:14m:07s"}, // held to 2^31 - 1 seconds
    };
    for (const Case &c : cases) {
        char text[48];
        simpanel_timetext(text, sizeof(text), c.seconds);
        EXPECT_STREQ(text, c.text) << c.seconds;
    }
    // useops(2) fills entries 0 and 1 only, so entry 2 has no record and its estimate is 0.
    useops(2);
    cam_ops[1].eta = 3725.0f;
    EXPECT_EQ(simpanel_estimate(1), 3725.0);
    EXPECT_EQ(simpanel_estimate(2), 0.0) << "an entry without a record";
    EXPECT_EQ(simpanel_estimate(-1), 0.0);
}

TEST_F(SimPanel, PlaybackActions)
{
    enum action { playpause, stop, rewind, back, forward, toend };
    struct Case {
        const char *what;
        int playing;
        double progress, speed;
        action act;
        double wantprogress;
        int wantplaying, wantregenerate;
        const char *line; // logged, or nullptr for no SIMULATION line
    } const cases[] = {
        {"play at 1 does nothing", 0, 1.0, 0.5, playpause, 1.0, 0, 0, nullptr},
        {"pause", 1, 0.3, 0.5, playpause, 0.3, 0, 0, "SIMULATION PAUSE"},
        {"play", 0, 0.3, 0.5, playpause, 0.3, 1, 0, "SIMULATION PLAY"},
        {"stop", 1, 0.3, 0.5, stop, 0.3, 0, 0, "SIMULATION STOP"},
        {"rewind at 0", 0, 0.0, 0.5, rewind, 0.0, 0, 0, nullptr},
        {"rewind at 0.4", 0, 0.4, 0.5, rewind, 0.0, 0, 1, "SIMULATION REWIND"},
        {"paused step at speed 0.5", 0, 0.25, 0.5, forward, 0.3125, 0, 1, "SIMULATION STEPFORWARD"},
        {"paused step back", 0, 0.25, 0.5, back, 0.1875, 0, 1, "SIMULATION STEPBACK"},
        {"step forward ends at exactly 1", 0, 0.99, 1.0, forward, 1.0, 0, 1, "SIMULATION STEPFORWARD"},
        {"step back never below 0", 0, 0.1, 1.0, back, 0.0, 0, 1, "SIMULATION STEPBACK"},
        {"skip to end", 0, 0.3, 0.5, toend, 1.0, 0, 1, "SIMULATION SKIPTOEND"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Captures the log for this case only, so the counts below see just one action's lines.
        testlog_capture lines;
        sim_playing = c.playing;
        sim_progress = c.progress;
        sim_speed = c.speed;
        // Cleared each time so an update request can only come from this case's action.
        sim_regenerate = 0;
        switch (c.act) {
        case playpause: simpanel_playpause(); break;
        case stop: simpanel_stop(); break;
        case rewind: simpanel_rewind(); break;
        case back: simpanel_step(0); break;
        case forward: simpanel_step(1); break;
        case toend: simpanel_skiptoend(); break;
        }
        EXPECT_EQ(sim_progress, c.wantprogress);
        EXPECT_EQ(sim_playing, c.wantplaying);
        EXPECT_EQ(sim_regenerate, c.wantregenerate);
        // The expected line must appear exactly once; with no expected line, no line may contain
        // "SIMULATION " at all.
        if (c.line)
            EXPECT_EQ(lines.count(c.line), 1) << lines.text();
        else
            EXPECT_EQ(lines.count("SIMULATION "), 0) << lines.text();
    }
}

// While playing, a step is 200 x speed^2 over the feed length in inches:
// 100 inches, or 2,540 mm in a metric project, give the same step.
TEST_F(SimPanel, PlayingStepIsMeasuredInInches)
{
    // Metric case: 2540 × (1/25.4) = 100 inches. 200 × 0.5² / 100 = 0.5, so 0.2 steps to 0.7, the
    // same as in inches.
    struct Case {
        const char *what;
        uint32_t units;
        float scale;
        double length;
    } const cases[] = {
        {"inch", 1, 1.0f, 100.0},
        {"metric", 2, 1.0f / 25.4f, 2540.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        project.units = c.units;
        project.scale = c.scale;
        sim_feedlength = c.length;
        sim_speed = 0.5;
        sim_playing = 1;
        sim_progress = 0.2;
        EXPECT_NEAR(simpanel_stepsize(), 0.5, 1e-6);
        simpanel_step(1);
        EXPECT_NEAR(sim_progress, 0.7, 1e-6);
    }
    // Still playing at speed 0.5, but with no feed length the step falls back to the paused step,
    // 0.0625.
    sim_feedlength = 0.0;
    EXPECT_EQ(simpanel_stepsize(), 0.0625) << "no feed length: the paused step, never a division by zero";
}

// Clicking a row selects the operation and opens its panel, and Play and Stop then take turns with
// Rewind. The key cases step forward, step back, skip to the end, and start playing. Each key is
// held for six frames but acts once. The End key (80, as named in typeinto) skips to 1.0.
TEST_F(SimPanel, ButtonsAndKeysDriveThePlayback)
{
    useops(1);
    harness_frame();
    ASSERT_EQ(harness_click("operation01"), 1);
    harness_frame();
    EXPECT_EQ(gui_sidepanel, simpanel_operationpanel);
    EXPECT_TRUE(harness_present("sim_rewind"));
    EXPECT_FALSE(harness_present("sim_stop"));
    ASSERT_EQ(harness_click("sim_playpause"), 1);
    EXPECT_EQ(sim_playing, 1);
    harness_frame();
    EXPECT_TRUE(harness_present("sim_stop")) << "Stop replaces Rewind while playing";
    EXPECT_FALSE(harness_present("sim_rewind"));
    ASSERT_EQ(harness_click("sim_stop"), 1);
    EXPECT_EQ(sim_playing, 0);

    // Each key acts on the frame it goes down, however long it is held.
    struct Case {
        int key;
        double from, want;
        int wantplaying;
    } const cases[] = {
        {86, 0.25, 0.3125, 0}, {84, 0.25, 0.1875, 0}, {80, 0.25, 1.0, 0}, {50, 0.25, 0.25, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // Each key case starts paused at its own progress, so a key that plays only shows in
        // sim_playing.
        sim_playing = 0;
        sim_progress = c.from;
        harness_press(c.key);
        harness_frames(6);
        harness_release(c.key);
        harness_frame();
        EXPECT_EQ(sim_progress, c.want);
        EXPECT_EQ(sim_playing, c.wantplaying);
    }
    sim_playing = 0;
    // Escape closes the panel, clears the selection and ends the simulated operation.
    key(56);
    EXPECT_EQ(gui_sidepanel, 0) << "Escape is Done";
    EXPECT_EQ(gui_selectedop, -1);
    EXPECT_EQ(sim_simop, -1);
}

// The switches are named for what a click does and are kept in the
// configuration; drawing the tool or not redraws the view.
TEST_F(SimPanel, ToolSwitchesAreKeptInTheConfiguration)
{
    // Each switch is named for what its click does. After the click it is replaced by its
    // opposite, and the flag, the configuration field and, for drawing the tool only, the view's
    // redraw request all follow. The cases run in order, and each starts from the state the
    // previous click left.
    useops(1);
    gui_selectedop = 0;
    gui_sidepanel = simpanel_operationpanel;
    struct Case {
        const char *click, *then;
        int32_t *flag;
        int field;
        int value, redraw;
    } const cases[] = {
        {"sim_drawtool_disable", "sim_drawtool_enable", &sim_drawtool, cfg_simdrawtool, 0, 1},
        {"sim_drawtool_enable", "sim_drawtool_disable", &sim_drawtool, cfg_simdrawtool, 1, 1},
        {"sim_followtool_enable", "sim_followtool_disable", &sim_followtool, cfg_simfollowtool, 1, 0},
        {"sim_followtool_disable", "sim_followtool_enable", &sim_followtool, cfg_simfollowtool, 0, 0},
    };
    // Start states that make each case's first click meaningful: the tool drawn, and not followed.
    sim_drawtool = 1;
    sim_followtool = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.click);
        harness_frame();
        // Cleared before each click so the check sees only that click's redraw request.
        view_redraw = 0;
        ASSERT_EQ(harness_click(c.click), 1);
        EXPECT_EQ(*c.flag, c.value);
        EXPECT_EQ(cfg_geti(c.field), c.value);
        EXPECT_EQ(view_redraw.load(), c.redraw);
        harness_frame();
        EXPECT_TRUE(harness_present(c.then));
    }
}

// The playback speed is kept in the configuration as the knob leaves it,
// and taken back at the next start; a configuration from before it was
// kept (0 there) or a damaged one plays at the default half speed.
TEST_F(SimPanel, PlaybackSpeedIsKeptInTheConfiguration)
{
    // Drawing the speed knob writes sim_speed (0.8 here) into the configuration.
    // simpanel_configure reads it back. Stored values from 0.01 to 1 are kept, while 0, negatives,
    // 7 and NaN all give the default 0.5.
    useops(1);
    gui_selectedop = 0;
    gui_sidepanel = simpanel_operationpanel;
    sim_speed = 0.8;
    harness_frame();
    ASSERT_TRUE(harness_present("sim_speed"));
    EXPECT_FLOAT_EQ(cfg_getf(cfg_simspeed), 0.8f);
    struct Case {
        float stored;
        double speed;
    } const cases[] = {{0.25f, 0.25}, {1.0f, 1.0}, {0.01f, 0.01}, {0.0f, 0.5}, {-1.0f, 0.5}, {7.0f, 0.5}, {NAN, 0.5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        // A value different from every expected result, so each case proves that configure wrote
        // sim_speed.
        sim_speed = 0.3;
        cfg_setf(cfg_simspeed, c.stored);
        simpanel_configure();
        EXPECT_NEAR(sim_speed, c.speed, 1e-7);
    }
}

TEST_F(SimPanel, TheTimelineSetsTheProgressItWasDraggedTo)
{
    useops(1);
    gui_selectedop = 0;
    gui_sidepanel = simpanel_operationpanel;
    sim_progress = -1.0; // the end, asked for and not reached yet: shown as 0, and never written back
    harness_frames(2);
    EXPECT_EQ(sim_progress, -1.0);
    EXPECT_EQ(sim_regenerate, 0);
    const rec_element *t = harness_find("sim_timeline");
    ASSERT_NE(t, nullptr);
    sim_progress = 0.0;
    harness_frame();
    // Press 2 pixels in from the left edge, move to the middle, release. Each step gets its own
    // frame so the widget sees press, drag and release separately.
    harness_move((int)(t->rect.x + 2), (int)(t->rect.y + t->rect.h / 2));
    harness_frame();
    harness_press();
    harness_frame();
    harness_move((int)(t->rect.x + t->rect.w / 2), (int)(t->rect.y + t->rect.h / 2));
    harness_frame();
    harness_release();
    harness_frame();
    EXPECT_GT(sim_progress, 0.0);
    EXPECT_LE(sim_progress, 1.0);
    EXPECT_EQ(sim_regenerate, 1);
}

// Which names the panel draws in each state. The selected row loses its name and its exclude
// button. An excluded row keeps only its exclude button. Playing hides the heightmap export. A
// running export hides every exclude button and both exports. Appearance is always there.
TEST_F(SimPanel, NamesByState)
{
    struct Case {
        const char *what;
        int selected, excluded, playing, exporting;
        bool row1, row2, exclude1, exclude2, exportimage, exportop;
    } const cases[] = {
        {"idle", -1, -1, 0, 0, true, true, true, true, true, true},
        {"row 1 selected", 0, -1, 0, 0, false, true, false, true, true, true},
        {"row 2 excluded (it can be included again)", -1, 1, 0, 0, true, false, true, true, true, true},
        {"playing", 0, -1, 1, 0, false, true, false, true, false, true},
        // The export reads which operations are included.
        {"exporting", -1, -1, 0, 1, true, true, false, false, false, false},
    };
    useops(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        gui_selectedop = c.selected;
        // Only the entry named by excluded is taken out; -1 keeps both.
        for (int i = 0; i < 2; i++)
            project.ops[i].include = i != c.excluded;
        sim_playing = c.playing;
        export_busy = c.exporting;
        harness_frame();
        EXPECT_EQ(harness_present("operation01"), c.row1);
        EXPECT_EQ(harness_present("operation02"), c.row2);
        EXPECT_EQ(harness_present("op01_exclude"), c.exclude1);
        EXPECT_EQ(harness_present("op02_exclude"), c.exclude2);
        EXPECT_EQ(harness_present("simulation_exportimage"), c.exportimage);
        EXPECT_EQ(harness_present("op01_export"), c.exportop);
        EXPECT_TRUE(harness_present("simulation_appearance"));
    }
}

TEST_F(SimPanel, ExcludeTooltipFollowsTheState)
{
    // The tooltip text follows the include flag. The pointer rests on the button for 90 frames. A
    // drawn text counts when it is the whole tooltip or its beginning, so a tooltip drawn line by
    // line still matches through its first line.
    useops(1);
    struct Case {
        uint32_t include;
        const char *tooltip;
    } const cases[] = {
        {1, "Exclude from simulation\nand exported G-code."},
        {0, "Include in simulation and\nexported G-code."},
    };
    for (const Case &c : cases) {
        project.ops[0].include = c.include;
        harness_frame();
        const rec_element *e = harness_find("op01_exclude");
        ASSERT_NE(e, nullptr);
        harness_move((int)(e->rect.x + e->rect.w / 2), (int)(e->rect.y + e->rect.h / 2));
        harness_frames(90); // past the tooltip's delay
        bool shown = false;
        for (const rec_text &t : harness_rec.texts)
            shown = shown || c.tooltip == t.text || std::string(c.tooltip).find(t.text) == 0;
        EXPECT_TRUE(shown) << c.tooltip;
    }
}

// Rows are counted by their drawn numbers "01" to "10", and names by operationNN. Excluded rows
// still draw but carry no names. Giving entry 5 camop -1 removes it from the list, so 9 rows
// remain. Including them all again makes the tenth row clickable.
TEST_F(SimPanel, ListShowsEntriesInUseOnly)
{
    EXPECT_TRUE(drawn("( No Project Operations )"));
    useops(10);
    for (projop &e : project.ops)
        e.include = 0;
    auto count = [](int &rows, int &named) {
        harness_frame();
        rows = named = 0;
        for (int i = 1; i <= 10; i++) {
            rows += drawn(name("%02d", i)) ? 1 : 0;
            named += harness_present(name("operation%02d", i)) ? 1 : 0;
        }
    };
    int rows = 0, named = 0;
    count(rows, named);
    EXPECT_FALSE(drawn("( No Project Operations )"));
    EXPECT_EQ(rows, 10);
    EXPECT_EQ(named, 0) << "excluded rows are labels";
    project.ops[4].camop = -1; // a free entry among used ones never shows
    count(rows, named);
    EXPECT_EQ(rows, 9);
    EXPECT_FALSE(drawn("op 5"));
    for (int i = 0; i < 10; i++)
        project.ops[i].include = 1;
    project.ops[4].camop = 4;
    harness_frame();
    EXPECT_TRUE(harness_present("operation10"));
}

TEST_F(SimPanel, SelectingChecksTheToolAndLoadsTheEditor)
{
    useops(3);
    // With tool 7 undefined, the click brings up one message box and leaves nothing selected and
    // no panel open.
    cam_ops[2].tool = 7; // no such tool defined
    harness_frame();
    ASSERT_EQ(harness_click("operation03"), 1);
    ASSERT_EQ(harness_rec.boxes.size(), 1u);
    EXPECT_EQ(harness_rec.boxes[0], "Project Simulation|The selected operation has no defined tool!|0|4");
    EXPECT_EQ(gui_selectedop, -1);
    EXPECT_EQ(gui_sidepanel, 0);

    // cfg_simskiptoend decides where a new selection starts: 0 starts at 0.0, and 1 starts at -1,
    // the end to be reached by the next update. Either way playing stops and an update is asked
    // for. The editor takes the entry's name and its record's type (10, set on record 1).
    struct Case {
        int skiptoend;
        double progress;
    } const cases[] = {{0, 0.0}, {1, -1.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.skiptoend);
        cfg_seti(cfg_simskiptoend, c.skiptoend);
        gui_selectedop = -1;
        sim_playing = 1;
        sim_regenerate = 0;
        sim_progress = 0.5;
        // A stale name and type, so the checks prove the click loaded the editor from entry 1.
        snprintf(opeditor.name, sizeof(opeditor.name), "stale");
        opeditor.type = 0;
        cam_ops[1].type = 10;
        harness_frame();
        ASSERT_EQ(harness_click("operation02"), 1);
        EXPECT_EQ(gui_selectedop, 1);
        EXPECT_EQ(sim_progress, c.progress);
        // -1 is the end only when asked for: the update flag goes with it.
        EXPECT_EQ(sim_regenerate, 1);
        EXPECT_EQ(sim_playing, 0);
        EXPECT_EQ(gui_sidepanel, simpanel_operationpanel);
        EXPECT_STREQ(opeditor.name, "op 2");
        EXPECT_EQ(opeditor.type, 10);
        // Loaded once: later frames leave the working copy alone.
        snprintf(opeditor.name, sizeof(opeditor.name), "edited");
        harness_frames(3);
        EXPECT_STREQ(opeditor.name, "edited");
        EXPECT_TRUE(drawn("Name: op 2"));
    }
}

// Feed and rapid lengths are in project units, shown in feet or metres with two decimals. 30 in =
// 2.50 ft and 6 in = 0.50 ft. In metric, 2500 mm = 2.50 m and 6 mm = 0.006 m, shown as 0.01 m. The
// estimate uses the time text, and the tool line uses tool 1's name.
TEST_F(SimPanel, OperationFigures)
{
    useops(1);
    cam_ops[0].eta = 3725.0f;
    const int slot = toolpath_new();
    ASSERT_GE(slot, 0);
    toolpaths[slot].feeds = 30.0;
    toolpaths[slot].rapids = 6.0;
    cam_ops[0].toolpath = slot;
    gui_selectedop = 0;
    gui_sidepanel = simpanel_operationpanel;
    // A tool position for the readout. It sets no counter.
    sim_toolpos[0] = 1.5f, sim_toolpos[1] = -0.25f, sim_toolpos[2] = 0.0f;
    harness_frame();
    EXPECT_TRUE(drawn("Feeds:2.50ft   Rapids:0.50ft"));
    EXPECT_TRUE(drawn("Estimated Time: 01h:02m:05s"));
    EXPECT_TRUE(drawn("Tool: #01 - " + std::string(project.tools[0].name)));
    project.units = 2;
    toolpaths[slot].feeds = 2500.0;
    harness_frame();
    EXPECT_TRUE(drawn("Feeds:2.50m   Rapids:0.01m"));
    toolpath_free(slot);
    cam_ops[0].toolpath = -1;
}

// The move counter counts across the toolpath in its cut order: paths of
// 4, 5 and 3 points have 9 moves, the second path's third move is the 6th,
// and a finished playback (no path left) stands on the last.
TEST_F(SimPanel, MoveCounterEndsOnTheTotal)
{
    // The counter shows the moves walked before the current one. Path 1, move 2 follows path 0's 3
    // moves: 3 + 2 = 5. Path 2, move 1: 3 + 4 + 1 = 8. Path -1 means the walk has ended and shows
    // all 9.
    const int slot = ninemoves();
    ASSERT_GE(slot, 0);
    struct Case {
        int32_t path, move;
        const char *shown;
    };
    const Case cases[] = {{0, 0, "Move: 000/009"}, {1, 2, "Move: 005/009"}, {2, 1, "Move: 008/009"},
                          {-1, 1, "Move: 009/009"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        sim_state.path = c.path;
        sim_state.move = c.move;
        harness_frame();
        EXPECT_TRUE(drawn(c.shown));
    }
    // Counters, toolpath and record are put back, so later frames in TearDown find no freed slot.
    sim_state.path = sim_state.move = 0;
    toolpath_free(slot);
    cam_ops[0].toolpath = -1;
}

// A playback at 100 % stops at the very end of the last segment: its walk
// leaves the last path and segment with the segment's fraction at 1, and
// the counters then read the totals. Within a segment, or at the start of
// one, they read what was walked before it.
TEST_F(SimPanel, CountersAtTheEndReadTheTotals)
{
    // A fraction of 1 means the segment has been walked. The end of path 0's move 2 reads path 1
    // and move 3. The end of the last move reads the totals, and so does path -1. At progress 1.0,
    // a fraction just under 1 in the last move, or 1.0 in the move before it, reads the totals. At
    // 0.999 it does not.
    const int slot = ninemoves();
    ASSERT_GE(slot, 0);
    struct Case {
        int32_t path, move;
        double fraction;
        const char *path_shown, *move_shown;
        double progress = 0.5; // of the playback
    };
    const Case cases[] = {
        {0, 0, 0.0, "Path: 000/003", "Move: 000/009"}, {1, 2, 0.5, "Path: 001/003", "Move: 005/009"},
        {0, 2, 1.0, "Path: 001/003", "Move: 003/009"}, {2, 1, 0.999, "Path: 002/003", "Move: 008/009"},
        {2, 1, 1.0, "Path: 003/003", "Move: 009/009"}, {-1, 0, 0.0, "Path: 003/003", "Move: 009/009"},
        // At 100 % a long toolpath's walk can stop a rounding error short of
        // the end, in the last segment or, a hair shorter, the one before it.
        {2, 1, 1.0 - 1e-9, "Path: 003/003", "Move: 009/009", 1.0},
        {2, 0, 1.0, "Path: 003/003", "Move: 009/009", 1.0},
        {2, 1, 1.0 - 1e-9, "Path: 002/003", "Move: 008/009", 0.999},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.move_shown) + " at " + std::to_string(c.progress));
        sim_state.path = c.path;
        sim_state.move = c.move;
        sim_state.position = c.fraction;
        sim_progress = c.progress;
        harness_frame();
        EXPECT_TRUE(drawn(c.path_shown));
        EXPECT_TRUE(drawn(c.move_shown));
    }
    sim_state.path = sim_state.move = 0;
    sim_state.position = 0.0;
    sim_progress = 0.0;
    toolpath_free(slot);
    cam_ops[0].toolpath = -1;
}

TEST_F(SimPanel, ExcludingBeforeTheSimulatedOperationRestartsIt)
{
    // Operation 3 (index 2) is being simulated while playing. Excluding operation 1, which comes
    // before it, stops the playback and asks for an update. Excluding operation 4, which comes
    // after it, lets it play on. Both mark the project unsaved and the simulation texture stale.
    useops(4);
    sim_simop = 2;
    struct Case {
        const char *button;
        int index;
        int playing, regenerate;
    } const cases[] = {
        {"op01_exclude", 0, 0, 1},
        {"op04_exclude", 3, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        sim_playing = 1;
        sim_regenerate = 0;
        // Saved state and view are reset before each click, so unsaved and stale can only come
        // from that click.
        project_marksaved();
        sim_resetview();
        harness_frame();
        ASSERT_EQ(harness_click(c.button), 1);
        EXPECT_EQ(project.ops[c.index].include, 0u);
        EXPECT_EQ(sim_playing, c.playing);
        EXPECT_EQ(sim_regenerate, c.regenerate);
        EXPECT_TRUE(project_unsaved());
        EXPECT_EQ(sim_texturestale(), 1);
    }
}

TEST_F(SimPanel, AppearanceButtonAndDone)
{
    // Opening the appearance panel stops playing, drops the selection and the simulated operation.
    // Its Done button returns to the list.
    useops(1);
    gui_selectedop = 0;
    sim_playing = 1;
    sim_simop = 0;
    harness_frame();
    ASSERT_EQ(harness_click("simulation_appearance"), 1);
    EXPECT_EQ(gui_sidepanel, simpanel_appearancepanel);
    EXPECT_EQ(sim_playing, 0);
    EXPECT_EQ(gui_selectedop, -1);
    EXPECT_EQ(sim_simop, -1);
    harness_frame();
    EXPECT_TRUE(drawn("Simulation Appearance"));
    ASSERT_EQ(harness_click("sim_colors_done"), 1);
    EXPECT_EQ(gui_sidepanel, 0);
}

// ---------------------------------------------------------------- appearance

class SimAppearance : public SimPanel {
protected:
    // Different, non-default colours for both styles, then marked saved, so a swap, a cancel or a
    // chosen colour shows in the values and in the unsaved flag.
    void SetUp() override
    {
        SimPanel::SetUp();
        gui_sidepanel = simpanel_appearancepanel;
        const float sim[2][3] = {{0.9f, 0.8f, 0.7f}, {0.1f, 0.2f, 0.3f}};
        const float wood[2][3] = {{0.6f, 0.5f, 0.4f}, {0.3f, 0.2f, 0.1f}};
        memcpy(project.simcolor, sim, sizeof(sim));
        memcpy(project.woodcolor, wood, sizeof(wood));
        project_marksaved();
        harness_frame();
    }
};

// The colour answers are used one per chooser: the first is cancelled, and the second gets
// #ff8000, i.e. 1, 128/255, 0. A cancel leaves the colours and the saved state as they were.
TEST_F(SimAppearance, ColourChooserCancelChangesNothing)
{
    float before[2][3];
    memcpy(before, project.simcolor, sizeof(before));
    env.set("KERFMILL_COLOR_ANSWERS", "cancel,#ff8000");
    // Called after each change to the variable, here and at the end of the test.
    plat_seamreset();
    ASSERT_EQ(harness_click("sim_color1"), 1);
    EXPECT_EQ(memcmp(before, project.simcolor, sizeof(before)), 0);
    EXPECT_FALSE(project_unsaved());
    ASSERT_EQ(harness_click("sim_color2"), 1);
    EXPECT_EQ(project.simcolor[1][0], 1.0f);
    EXPECT_NEAR(project.simcolor[1][1], 128.0f / 255.0f, 1e-6);
    EXPECT_EQ(project.simcolor[1][2], 0.0f);
    EXPECT_TRUE(project_unsaved());
    env.set("KERFMILL_COLOR_ANSWERS", nullptr);
    plat_seamreset();
}

TEST_F(SimAppearance, WalnutPresetAndTheStyleSwitch)
{
    // The style switch goes from plain (0) to wood (1) and counts as a project change. The wood
    // presets list only opens in wood style, and choosing Walnut sets both wood colours and says
    // so on the status line.
    ASSERT_EQ(harness_click("sim_renderstyle"), 1);
    EXPECT_EQ(project.renderstyle, 1u);
    EXPECT_TRUE(project_unsaved());
    harness_frame();
    ASSERT_EQ(harness_click("sim_woodpresets"), 1);
    harness_frame();
    const rec_element *w = harness_find("sim_woodpreset_walnut");
    ASSERT_NE(w, nullptr);
    // The list's cells, less the spacing between widget boxes.
    EXPECT_NEAR(w->rect.w, 200.0f, 1.0f);
    EXPECT_NEAR(w->rect.h, 21.0f, 1.0f);
    ASSERT_EQ(harness_click("sim_woodpreset_walnut"), 1);
    const float want[2][3] = {{160 / 255.0f, 110 / 255.0f, 75 / 255.0f}, {100 / 255.0f, 70 / 255.0f, 60 / 255.0f}};
    for (int c = 0; c < 2; c++)
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(project.woodcolor[c][k], want[c][k], 1e-6) << c << k;
    EXPECT_EQ(status(), "...selected Walnut");
}

// Swap exchanges the two colours of the active style only; the other style's pair is compared
// whole, six floats.
TEST_F(SimAppearance, SwapTouchesOnlyTheActiveStyle)
{
    struct Case {
        uint32_t style;
    } const cases[] = {{0}, {1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.style);
        project.renderstyle = c.style;
        // Copies taken before the click. The pointers then pick the active and other pairs for the
        // current style, so one set of checks covers both cases.
        float sim[2][3], wood[2][3];
        memcpy(sim, project.simcolor, sizeof(sim));
        memcpy(wood, project.woodcolor, sizeof(wood));
        harness_frame();
        ASSERT_EQ(harness_click("sim_colors_swap"), 1);
        float(*active)[3] = c.style == 0 ? sim : wood;
        float(*other)[3] = c.style == 0 ? wood : sim;
        float(*nowactive)[3] = c.style == 0 ? project.simcolor : project.woodcolor;
        float(*nowother)[3] = c.style == 0 ? project.woodcolor : project.simcolor;
        EXPECT_EQ(memcmp(nowactive[0], active[1], sizeof(float) * 3), 0);
        EXPECT_EQ(memcmp(nowactive[1], active[0], sizeof(float) * 3), 0);
        EXPECT_EQ(memcmp(nowother, other, sizeof(float) * 6), 0);
    }
}

// A quick drag: the last move, within 0.1 s of the announcement before it,
// is still announced once 0.1 s have passed, though nothing moves any more.
TEST_F(SimAppearance, TheCurvesLastMoveIsAnnounced)
{
    // Frames come every 0.01 s up to 0.18 s, with the curve moving at 0, 0.05 and 0.08 s. The
    // first move is announced at once. 0.7 comes within 0.1 s of it and is never announced. 0.8 is
    // announced later, once the interval has passed, though the curve no longer moves.
    simappearance_reset();
    EXPECT_EQ(simappearance_curvetick(0.5f, -1.0), 0) << "the first look takes the reference";
    struct Move {
        double at;
        float value;
    } const moves[] = {{0.0, 0.6f}, {0.05, 0.7f}, {0.08, 0.8f}};
    std::vector<std::pair<double, float>> announced;
    float curve = 0.5f;
    size_t next = 0;
    for (int f = 0; f <= 18; f++) {
        const double now = f * 0.01;
        // A move is applied at the first frame whose time reaches it; 1e-9 absorbs the rounding in
        // f × 0.01.
        if (next < std::size(moves) && moves[next].at <= now + 1e-9)
            curve = moves[next++].value;
        if (simappearance_curvetick(curve, now))
            announced.push_back({now, curve});
    }
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0].first, 0.0);
    EXPECT_EQ(announced[0].second, 0.6f);
    EXPECT_LE(announced[1].first, 0.18);
    EXPECT_EQ(announced[1].second, 0.8f);
}

TEST_F(SimAppearance, AWoodSliderChangeIsAnnouncedOnce)
{
    // A change to a panel value is announced once and then becomes the reference. A change to a
    // value the panel does not show is never announced. The slider names are then checked in wood
    // style.
    simappearance_reset();
    EXPECT_EQ(simappearance_graincheck(), 0) << "the first look takes the reference";
    project.rendersettings[grain_ringamp] += 0.25f;
    EXPECT_EQ(simappearance_graincheck(), 1);
    EXPECT_EQ(simappearance_graincheck(), 0) << "the new values are the reference";
    project.rendersettings[render_rad] += 1.0f; // not one of the panel's values
    EXPECT_EQ(simappearance_graincheck(), 0);
    // Every slider the panel draws edits one of the fifteen values.
    project.renderstyle = 1;
    harness_frame();
    for (const char *s : {"sim_grain_scale", "sim_grain_pitch", "sim_grain_yaw", "sim_grain_offsetx",
                          "sim_grain_offsety", "sim_grain_offsetz", "sim_grain_ringfreq", "sim_grain_ringamp",
                          "sim_grain_longfreq", "sim_grain_longamp", "sim_grain_radialfreq", "sim_grain_radialamp",
                          "sim_grain_tubedensity", "sim_grain_tubelength"})
        EXPECT_TRUE(harness_present(s)) << s;
}

// ------------------------------------------------------------------- exports

bool fileexists(const std::string &f)
{
    // True whenever stat succeeds on the path.
    struct stat st;
    return stat(f.c_str(), &st) == 0;
}

// Exports run as jobs on a two-worker pool started once for the suite. The simulation is a 40 × 30
// float image whose values stay within 0.05 to 0.95. The project file lies in the scratch folder,
// so proposed names come from it.
class SimExport : public SimPanel {
protected:
    testfolder files{"simexport"};
    static void SetUpTestSuite() { workerpool_start(2); }
    static void TearDownTestSuite() { workerpool_stop(); }
    void SetUp() override
    {
        SimPanel::SetUp();
        sim_width = 40, sim_height = 30;
        project_canvas.simulation = img_allocfloat("simulation", sim_width, sim_height);
        ASSERT_NE(project_canvas.simulation, nullptr);
        float *px = (float *)project_canvas.simulation->pixels;
        for (int i = 0; i < sim_width * sim_height; i++)
            px[i] = (float)(0.5 + 0.45 * std::sin(i * 0.07));
        snprintf(project.path, sizeof(project.path), "%s", files.at("part.kfm").c_str());
    }
    void TearDown() override
    {
        // The job reads the simulation image, so it must end before the image is freed.
        waitexport();
        img_free(project_canvas.simulation);
        project_canvas.simulation = nullptr;
        project.path[0] = 0;
        // Puts back the wait limit that the bounded-wait test shortens.
        simpanel_exportwait = 30.0;
        SimPanel::TearDown();
    }
    // The export job's end, at most 10 s.
    static bool waitexport()
    {
        // 1000 tries 10 ms apart.
        for (int i = 0; i < 1000 && export_busy.load(); i++)
            SDL_Delay(10);
        return export_busy.load() == 0;
    }
};

TEST_F(SimExport, HeightmapProposalAndCancel)
{
    // With a project file the proposal is its name with .png. Without one it comes from the
    // configuration's last project path. An empty dialog answer cancels: the call returns 0,
    // starts no job and writes no file.
    struct Case {
        const char *what;
        bool haspath;
        std::string want;
    } const cases[] = {
        {"the project's file", true, files.at("part.png")},
        {"the last project's file", false, files.at("last.png")},
    };
    cfg_settext(cfg_projectpath, files.at("last.kfm").c_str());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.haspath)
            project.path[0] = 0;
        dialogpaths({""});
        testlog_capture lines;
        EXPECT_EQ(simpanel_exportheightmap(), 0);
        EXPECT_TRUE(lines.contains("proposing [" + c.want + "]")) << lines.text();
        EXPECT_EQ(export_busy.load(), 0);
        EXPECT_FALSE(fileexists(c.want));
    }
}

TEST_F(SimExport, HeightmapIsOneMinusTheDepth)
{
    // The PNG holds 1 - depth per pixel at the simulation's size. The same call with a .qcsf path
    // writes the program's own format. It returns 1 when a job was started, and img_load reads the
    // file back.
    const std::string png = files.at("out.png");
    dialogpaths({png});
    harness_frame();
    ASSERT_EQ(harness_click("simulation_exportimage"), 1);
    ASSERT_TRUE(waitexport());
    int w = 0, h = 0;
    std::vector<float> v;
    ASSERT_TRUE(testpng_readgrey(png, w, h, v)) << png;
    ASSERT_EQ(w, sim_width);
    ASSERT_EQ(h, sim_height);
    const float *depth = (const float *)project_canvas.simulation->pixels;
    for (int i = 0; i < w * h; i++)
        ASSERT_NEAR(v[i], 1.0f - depth[i], 1.0f / 765.0f + 1e-6f) << i;

    // The program's own compressed format reloads within its bound.
    const std::string qcsf = files.at("out.qcsf");
    dialogpaths({qcsf});
    ASSERT_EQ(simpanel_exportheightmap(), 1);
    ASSERT_TRUE(waitexport());
    image *back = img_load(qcsf.c_str(), 1);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->width, sim_width);
    float worst = 0.0f;
    for (int i = 0; i < w * h; i++)
        worst = std::max(worst, std::fabs(((const float *)back->pixels)[i] - (1.0f - depth[i])));
    img_free(back);
    EXPECT_LT(worst, 0.9f / 31.0f + 3.0f / 65535.0f);
}

// The export waits for a running update with the frame mutex let go, as
// the update's GPU work needs it, and gives up after its limit.
TEST_F(SimExport, HeightmapWaitIsBoundedAndLetsTheFrameMutexGo)
{
    // An update looks as if it is running, and the test holds the frame mutex. The helper thread
    // can only take the mutex if the export lets it go while it waits. The export gives up after
    // about 0.4 s with a log line, no job and no file.
    const std::string png = files.at("late.png");
    dialogpaths({png});
    simpanel_exportwait = 0.4;
    sim_updating = 1;
    sim_state.job.phase = framejob_running;
    sys_holdmutex(&sys_framemutex);
    sys_lockmutex(sys_framemutex);
    std::atomic<bool> gotit{false};
    std::thread job([&] {
        SDL_Delay(50);
        sys_lockmutex(sys_framemutex);
        gotit = true;
        sys_unlockmutex(sys_framemutex);
    });
    testlog_capture lines;
    const double start = sys_seconds();
    EXPECT_EQ(simpanel_exportheightmap(), 0);
    const double took = sys_seconds() - start;
    EXPECT_TRUE(gotit.load());
    job.join();
    // The test still holds the mutex after the call, so it unlocks and destroys it here.
    sys_unlockmutex(sys_framemutex);
    sys_destroymutex(sys_framemutex);
    sys_framemutex = -1;
    EXPECT_GE(took, 0.35);
    EXPECT_LT(took, 5.0);
    EXPECT_TRUE(lines.contains("heightmap export abandoned: simulation still updating")) << lines.text();
    EXPECT_EQ(export_busy.load(), 0);
    EXPECT_FALSE(fileexists(png));
    sim_state.job.phase = framejob_idle;
}

TEST_F(SimExport, OperationGeometryGoesToASanitisedFile)
{
    // The name "a/b:c" has characters that cannot go into a file name as they are. Three
    // polylines, compiled at 0.25, make the geometry. A cancelled call logs its proposal. The
    // proposal must lie in the project's folder, without '/' or ':' in the file name, and end in
    // .svg.
    useops(1);
    snprintf(project.ops[0].name, sizeof(project.ops[0].name), "a/b:c");
    const float d = -0.1f;
    const int slot = toolpath_new();
    ASSERT_GE(slot, 0);
    const std::vector<std::vector<float>> polys = {
        {1, 1, d, 3, 1, d, 3, 2, d},
        {5, 4, d, 8, 4, d},
        {2, 5, d, 2, 3, d, 4, 3, d},
    };
    for (const std::vector<float> &p : polys) {
        const int idx = toolpath_appendverts(slot, 0, (int)p.size() / 3, p.data(), 0, 1);
        toolpath_pushsorted(slot, (uint32_t)idx, 1);
    }
    ASSERT_EQ(toolpath_compile(slot, 0.25f), 1);
    cam_ops[0].toolpath = slot;

    dialogpaths({""});
    testlog_capture lines;
    EXPECT_EQ(simpanel_exportoperation(0), 0);
    const std::string text = lines.text();
    const size_t at = text.find("proposing [");
    ASSERT_NE(at, std::string::npos) << text;
    // 11 is the length of "proposing [": the proposal is the text between it and the next ']'.
    const std::string proposal = text.substr(at + 11, text.find(']', at) - at - 11);
    const std::string folder = files.path.string() + "/";
    ASSERT_EQ(proposal.rfind(folder, 0), 0u) << proposal << " is not in the project's folder";
    const std::string base = proposal.substr(folder.size());
    EXPECT_EQ(base.find_first_of("/:"), std::string::npos) << base;
    EXPECT_TRUE(base.ends_with(".svg")) << base;

    // The same proposal is answered for the button's export, so the file checked is the one just
    // named.
    dialogpaths({proposal});
    harness_frame();
    ASSERT_EQ(harness_click("op01_export"), 1);
    ASSERT_TRUE(waitexport());
    ASSERT_TRUE(fileexists(proposal));
    // Python's ElementTree counts the path elements in the SVG namespace. One is expected for each
    // polyline.
    const std::string cmd = "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as ET; "
                            "r = ET.parse(sys.argv[1]).getroot(); "
                            "print(len(list(r.iter('{http://www.w3.org/2000/svg}path'))))\" '" +
                            proposal + "'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    int count = -1;
    EXPECT_EQ(fscanf(p, "%d", &count), 1);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(count, (int)polys.size());
    toolpath_free(slot);
    cam_ops[0].toolpath = -1;
}

} // namespace
