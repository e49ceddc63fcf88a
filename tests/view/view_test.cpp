// The viewport's frame pass: which phases run under each busy state, the
// spinners and their characters, the set-up values the drawing phases read
// (gloss, view direction), the busy cursor and the pointer kept during a
// raster-edit drag; a line set while a spinner turns is left to be read.
#include "viewfixture.h"

#include "geom/vec.h"
#include "sys/log.h"

#include <set>

namespace {

// Filled by the phase hook that SetUp installs; it is global so that the capture-free lambda can
// reach it.
std::vector<int> phases_seen;

class ViewFrame : public ViewProject {
public:
    void SetUp() override
    {
        ViewProject::SetUp();
        // Every busy flag starts clear, so an unmodified frame() is the idle frame.
        export_busy = 0;
        trace_busy = 0;
        project.generating[0] = project.generating[1] = 0;
        layer_genkind = 0;
        layer_gendone = 0;
        project_release(owner_compose);
        project_canvasjob.requested = 0;
        jobmode = 0;
        cam_simgenerating = 0;
        project_savebusy = 0;
        project_savingbackup = 0;
        brush_stroking = 0;
        sys_statustext[0] = 0;
        view_phasehook = [](int n) { phases_seen.push_back(n); };
    }
    void TearDown() override
    {
        view_phasehook = nullptr;
        export_busy = 0;
        trace_busy = 0;
        project.generating[0] = 0;
        layer_genkind = 0;
        project_release(owner_compose);
        project_savebusy = 0;
        project_savingbackup = 0;
        brush_stroking = 0;
        ViewProject::TearDown();
    }
    // Returns the phases as a set, which loses their order and any repeats; PhasesRunInTheirOrder
    // reads phases_seen directly for the order.
    std::set<int> frame()
    {
        phases_seen.clear();
        view_frame();
        return std::set<int>(phases_seen.begin(), phases_seen.end());
    }
};

TEST_F(ViewFrame, PhasesRunInTheirOrder)
{
    frame();
    // The axes (19) go into the view buffer before its copy (18).
    std::vector<int> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 19, 18, 20, 21};
    EXPECT_EQ(phases_seen, expected);
}

TEST_F(ViewFrame, ExportSpinnerSkipsTracedPathsUntilTheFrameAfter)
{
    export_busy = 1;
    // The expected backslash matches view_spinchar(1.35, 0.1): 13 whole steps, and 13 mod 4 = 1.
    sys_time = 1.35;
    std::set<int> ran = frame();
    EXPECT_FALSE(ran.count(3));
    EXPECT_STREQ(sys_statustext, "exporting... \\");
    // Cursor 3 is the busy cursor, the same value that BusyCursor expects for saving and
    // generating.
    EXPECT_EQ(gui_cursor, 3);
    export_busy = 0;
    trace_busy = 1;
    ran = frame();
    EXPECT_FALSE(ran.count(3)) << "tracing skips it too";
    EXPECT_STREQ(sys_statustext, "tracing paths... \\");
    trace_busy = 0;
    // Phase 3 comes back on the first frame after both export_busy and trace_busy are cleared.
    EXPECT_TRUE(frame().count(3));
}

// A line set while the spinner turns (the refusal of an action pressed
// during an export) is left to be read; once it is old, the spinner takes
// the line back.
TEST_F(ViewFrame, TheSpinnerLeavesALineSetMeanwhileToBeRead)
{
    export_busy = 1;
    sys_time = 1.35;
    frame();
    sys_status("%s", "...busy: try again when the export is done");
    frame();
    EXPECT_STREQ(sys_statustext, "...busy: try again when the export is done");
    // Moving the line's time back 5 seconds makes it old, so the next frame's spinner overwrites
    // it.
    sys_statustime -= 5.0f;
    frame();
    EXPECT_STREQ(sys_statustext, "exporting... \\");
    export_busy = 0;
}

TEST_F(ViewFrame, GenerationAndCanvasSkipTheirSteps)
{
    struct Case {
        const char *name;
        int generating, genkind, gendone, canvasbusy;
        int first, last; // skipped steps, inclusive; 0 none
        int spinner;     // step 6 runs all the same, for the generator's spinner
    };
    const Case cases[] = {
        {"idle", 0, 0, 0, 0, 0, 0, 0},
        {"layer generator", 1, 0, 0, 0, 5, 11, 1},
        {"raster generator running", 0, 2, 0, 0, 5, 11, 1},
        {"raster generator's result waits", 0, 2, 1, 0, 0, 0, 0},
        {"canvas busy", 0, 0, 0, 1, 7, 11, 0},
        {"both", 1, 0, 0, 1, 5, 11, 1},
    };
    for (const Case &c : cases) {
        project.generating[0] = c.generating;
        layer_genkind = c.genkind;
        layer_gendone = c.gendone;
        // The compose owner is claimed to make the canvas busy and released to make it free.
        c.canvasbusy ? (void)project_claim(owner_compose) : project_release(owner_compose);
        std::set<int> ran = frame();
        for (int step = 5; step <= 12; step++) {
            if (step == 10)
                continue;
            // A step counts as skipped inside first..last, except step 6 when the generator's
            // spinner needs it. For example, the layer generator skips 5 and 7 to 11 but runs 6
            // and 12; a busy canvas alone skips 7 to 11.
            bool skipped = c.first && step >= c.first && step <= c.last && !(c.spinner && step == 6);
            EXPECT_EQ(ran.count(step), skipped ? 0u : 1u) << c.name << " step " << step;
        }
        // Steps 12 and 21 run under every busy state.
        EXPECT_TRUE(ran.count(12) && ran.count(21)) << c.name;
    }
}

TEST_F(ViewFrame, SpinnerTurnsEveryStep)
{
    struct Case {
        double t, step;
        char c;
    };
    // Each character is "-\|/" at floor(t / step) mod 4. For example, 0.45 by 0.1 is step 4, which
    // is '-' again, and 0.65 by 0.2 is step 3, which is '/'.
    const Case cases[] = {{0.05, 0.1, '-'},  {0.15, 0.1, '\\'}, {0.25, 0.1, '|'}, {0.35, 0.1, '/'},
                          {0.45, 0.1, '-'},  {0.05, 0.2, '-'},  {0.25, 0.2, '\\'}, {0.45, 0.2, '|'},
                          {0.65, 0.2, '/'},  {0.85, 0.2, '-'}};
    for (const Case &c : cases)
        EXPECT_EQ(view_spinchar(c.t, c.step), c.c) << c.t << " by " << c.step;
}

TEST_F(ViewFrame, GlossValues)
{
    struct Case {
        float g, exponent, strength;
    };
    // The three rows agree with exponent 2 + 498·g^5 and strength 2·g^2. For g = 0.5: 2 + 498/32 =
    // 17.5625 and 2·0.25 = 0.5.
    const Case cases[] = {{0.0f, 2.0f, 0.0f}, {0.5f, 17.5625f, 0.5f}, {1.0f, 500.0f, 2.0f}};
    for (const Case &c : cases) {
        cfg_setf(cfg_gloss, c.g);
        frame();
        EXPECT_FLOAT_EQ(view_setup.glossexponent, c.exponent) << c.g;
        EXPECT_FLOAT_EQ(view_setup.glossstrength, c.strength) << c.g;
        EXPECT_FLOAT_EQ(view_setup.gloss, c.g);
    }
}

TEST_F(ViewFrame, SetUpValues)
{
    const float size[3] = {10.0f, 4.0f, 2.0f}, frac[3] = {0.5f, 0.25f, 1.0f};
    memcpy(project.size, size, sizeof(size));
    memcpy(project.originfrac, frac, sizeof(frac));
    view_camera.rotation[0] = 30.0f;
    view_camera.rotation[2] = 60.0f;
    view_camera.distance = 8.0f;
    cfg_seti(cfg_perspective, 1);
    cfg_setf(cfg_fov, 60.0f);
    frame();
    // The origin is -size·originfrac on each axis: -10·0.5, -4·0.25 and -2·1.
    EXPECT_FLOAT_EQ(view_setup.origin[0], -5.0f);
    EXPECT_FLOAT_EQ(view_setup.origin[1], -1.0f);
    EXPECT_FLOAT_EQ(view_setup.origin[2], -2.0f);
    // In perspective the view scale is the distance times the tangent of half the field of view:
    // 8·tan(30°) ≈ 4.62.
    EXPECT_NEAR(view_setup.viewscale, 8.0f * std::tan(M_PI / 6.0), 1e-5);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(view_setup.camvec[i], 0.0f) << "perspective, axis " << i;
    cfg_seti(cfg_perspective, 0);
    frame();
    // In orthographic mode the view scale is the camera distance itself.
    EXPECT_FLOAT_EQ(view_setup.viewscale, 8.0f);
    // vec3_anglevectors overwrites view_basis, so the basis is saved here and restored at the end
    // of the test.
    float saved[3][3];
    memcpy(saved, view_basis, sizeof(saved));
    vec3_anglevectors(view_camera.rotation);
    for (int i = 0; i < 3; i++)
        EXPECT_FLOAT_EQ(view_setup.camvec[i], view_basis[view_forward][i]) << "ortho, axis " << i;
    // The light is built from the configured pitch and the negated yaw, and it must equal the up
    // vector of that basis.
    const float light[3] = {cfg_getf(cfg_lightpitch), 0.0f, -cfg_getf(cfg_lightyaw)};
    vec3_anglevectors(light);
    for (int i = 0; i < 3; i++)
        EXPECT_FLOAT_EQ(view_setup.light[i], view_basis[view_up][i]) << "light, axis " << i;
    memcpy(view_basis, saved, sizeof(saved));
}

TEST_F(ViewFrame, BusyCursor)
{
    struct Case {
        const char *name;
        int canvasbusy, mode, generating, drag, save, backup;
        int cursor;
        const char *status;
    };
    // Composing in mode 2 leaves the normal cursor. A raster drag gives cursor 0 even while
    // composing. At sys_time 0.05 the save spinner is at step 0, which is '-'.
    const Case cases[] = {
        {"idle", 0, 0, 0, 0, 0, 0, 1, ""},
        {"composing for the view", 1, 1, 0, 0, 0, 0, 3, ""},
        {"composing in mode 2", 1, 2, 0, 0, 0, 0, 1, ""},
        {"generating", 0, 0, 1, 0, 0, 0, 3, ""},
        {"composing during a raster drag", 1, 1, 0, 1, 0, 0, 0, ""},
        {"saving", 0, 0, 0, 0, 1, 0, 3, "saving project... -"},
        {"backing up", 0, 0, 0, 0, 1, 1, 3, "saving backup... -"},
    };
    sys_time = 0.05;
    for (const Case &c : cases) {
        gui_cursor = 1;
        sys_statustext[0] = 0;
        c.canvasbusy ? (void)project_claim(owner_compose) : project_release(owner_compose);
        jobmode = c.mode;
        project.generating[0] = c.generating;
        brush_stroking = c.drag;
        project_savebusy = c.save;
        project_savingbackup = c.backup;
        frame();
        EXPECT_EQ(gui_cursor, c.cursor) << c.name;
        EXPECT_STREQ(sys_statustext, c.status) << c.name;
    }
}

TEST_F(ViewFrame, RasterDragKeepsThePointerUntilItEnds)
{
    // During a stroke the view holds capture and drag state 0 is set; both are cleared on the
    // first frame after the stroke ends.
    brush_stroking = 1;
    frame();
    EXPECT_EQ(gui_cursor, 0);
    EXPECT_EQ(view_capture, 1);
    EXPECT_EQ(view_dragstates[0], 1u);
    brush_stroking = 0;
    frame();
    EXPECT_EQ(view_capture, 0);
    EXPECT_EQ(view_dragstates[0], 0u);
}

TEST_F(ViewFrame, DrawingSetUpLeavesTheStackAsItFoundIt)
{
    // With a project scale other than the fixture's 1.0, the frame must still pop every matrix it
    // pushes, leaving only the base entry.
    project.scale = 0.03937008f;
    frame();
    EXPECT_EQ(vrec.stack.size(), 1u);
}

} // namespace
