// The supershape stamp panel and the path generators' panels and dialogs in
// the real main window (headless harness): presets and the buttons' stops,
// the sweep's rails, profiles, checks and frame, the dialogs' widgets and
// closing rules, and the requests they queue. Queued jobs wait (no workers)
// and are emptied by a one-worker pool at the end of each test, with their
// sources gone, so nothing they would build outlives the test.
#include "geom/contour.h"
#include "geom/path.h"
#include "geom/pathsel.h"
#include "gui/widgets/values.h"
#include "img/image.h"
#include "mainwindow/layerspanel.h"
#include "mainwindow/pathgenalong.h"
#include "mainwindow/pathgenshapes.h"
#include "mainwindow/pathgenstroke.h"
#include "mainwindow/pathgensweep.h"
#include "mainwindow/pathgentrace.h"
#include "mainwindow/pathsedit.h"
#include "mainwindow/supershape.h"
#include "project/alongpaths.h"
#include "project/busy.h"
#include "project/genraster.h"
#include "project/layertex.h"
#include "project/layer.h"
#include "project/pathsweep.h"
#include "project/tracepaths.h"
#include "pathsscene.h"
#include "sys/config.h"
#include "sys/thread.h"
#include "text/sysfont.h"
#include "text/text.h"
#include "testchild.h"
#include "testlog.h"
#include "workerpool.h"

#include <SDL.h>

#include <cmath>

namespace {

// The queued (not yet claimed) jobs of that name.
int queued(const char *name)
{
    int n = 0;
    for (const job &j : sys_jobs)
        if (j.function.load() && !j.worker.load() && strcmp(j.name, name) == 0)
            n++;
    return n;
}

class PathGen : public PathsScene {
protected:
    void SetUp() override
    {
        PathsScene::SetUp();
        project.ppi = 100;
        layer_genkind = 0;
        pathsweep_numrails = -1;
        pathsweep_numprofiles = 0;
        pathstamp_mode = 0;
    }
    void TearDown() override
    {
        // Whatever was queued runs now, on requests that name no layer; a
        // sweep runs on its own copy, and its layer is freed with the request.
        layer_genrequest.layer = -1;
        alongpath.layer = -1;
        if (sys_jobspending.load()) {
            workerpool_start(1);
            for (int i = 0; i < 2000 && sys_jobspending.load(); i++)
                SDL_Delay(10);
            workerpool_stop();
        }
        cont_free(layer_genrequest.polylines);
        img_free(layer_genrequest.result);
        layer_genrequest = {};
        layer_genkind = 0;
        layer_gendone = 0;
        trace_busy = 0;
        pathsweep_numrails = -1;
        project_canvasjob.requested = 0;
        PathsScene::TearDown();
    }
    // A paths-layer of open curves (and closed ones) in path-editing mode.
    static int editlayer(int open, int closed, float rotation = 0.0f)
    {
        int s = project_layeralloc(layer_paths);
        path *p = path_new();
        for (int i = 0; i < open + closed; i++) {
            int c = path_newcurve(p);
            const bool shut = i >= open;
            const float y = -0.4f + 0.1f * (float)i;
            // Open: a flat arch; closed: a thin triangle.
            const float arch[3][3] = {{-0.3f, y, 0}, {0.0f, y + 0.05f, 0}, {0.3f, y, 0}};
            const float tri[4][3] = {{-0.3f, y, 0}, {0.3f, y, 0}, {0.3f, y + 0.05f, 0}, {-0.3f, y, 0}};
            for (int k = 0; k < (shut ? 4 : 3); k++)
                path_prependknot(p, c, shut ? tri[k] : arch[k]);
            p->curves[c].closed = shut;
        }
        project_layer &l = project.layers[s];
        l.data.pth = p;
        const float pos[3] = {5, 4, 0.1f}, size[3] = {4, 4, 0.5f};
        memcpy(l.pos, pos, 12);
        memcpy(l.size, size, 12);
        l.rotation = rotation;
        selectlayer(s);
        p_clearselection(p);
        return s;
    }
    static void select(int s, std::initializer_list<int> which)
    {
        path *p = project.layers[s].data.pth;
        p_clearselection(p);
        std::vector<int> cs = curves(p);
        for (int i : which)
            path_selectcurve(p, cs[i]);
    }
};

// ------------------------------------------------------------ supershape

TEST_F(PathGen, PresetsSetTheirValues)
{
    ASSERT_EQ(supershape_presetcount, 15);
    for (int i = 0; i < supershape_presetcount; i++) {
        const supershape_preset &s = supershape_presets[i];
        SCOPED_TRACE(s.name);
        pshape_sides = 7.0f;
        supershape_pick(i);
        EXPECT_EQ(status(), std::string("...selected ") + s.name);
        EXPECT_EQ(pshape_continuous, s.sides == 0.0f ? 1 : 0);
        EXPECT_EQ(pshape_sides, s.sides == 0.0f ? 7.0f : s.sides);
        EXPECT_EQ(pshape_aspect, s.aspect);
        EXPECT_EQ(pshape_ratio, s.ratio);
        EXPECT_EQ(pshape_cycles, s.cycles);
        EXPECT_EQ(pshape_dilate, s.dilate);
        EXPECT_EQ(pshape_func1, s.func1);
        EXPECT_EQ(pshape_func2, s.func2);
    }
}

TEST_F(PathGen, StampPanelButtons)
{
    struct Angle {
        float from;
        int dir;
        float to;
    } const angles[] = {{175, 1, 180}, {-175, -1, -180}, {10, 1, 22.5f}, {180, 1, 180}, {0, -1, -11.25f}};
    for (const Angle &a : angles)
        EXPECT_EQ(supershape_anglestep(a.from, a.dir), a.to) << a.from << " " << a.dir;
    struct Size {
        int units;
        float from;
        int dir;
        float to;
    } const sizes[] = {{1, 9.9f, 1, 10.0f}, {1, 0.1f, -1, 0.0f}, {1, 1.0f, 1, 1.25f},
                       {2, 245.0f, 1, 250.0f}, {2, 5.0f, -1, 0.0f}, {2, 20.0f, -1, 10.0f}};
    for (const Size &s : sizes) {
        project.units = s.units;
        EXPECT_FLOAT_EQ(supershape_sizestep(s.from, s.dir), s.to) << s.units << " " << s.from;
    }
    project.units = 1;
    // The panel itself: its knob speed is 1 again after the size knob, the
    // minus buttons stop at the sliders' minimum and the ratio keeps off its
    // ends, where the superformula divides by zero.
    const int s = editlayer(1, 0);
    (void)s;
    pathstamp_mode = 1;
    pshape_dilate = pshape_func1 = pshape_func2 = 0.02f;
    pshape_ratio = 0.0015f;
    for (const char *head : {"pshape_dilate", "pshape_func1", "pshape_func2", "pshape_ratio"}) {
        SCOPED_TRACE(head);
        harness_frame();
        EXPECT_EQ(gui_knobspeed, 1.0);
        const std::string sub = std::string(head) + "_sub";
        for (int i = 0; i < 4; i++) {
            ASSERT_EQ(harness_click(head), 1);
            ASSERT_EQ(harness_click(sub.c_str()), 1) << i;
        }
    }
    EXPECT_FLOAT_EQ(pshape_dilate, supershape_minexponent);
    EXPECT_FLOAT_EQ(pshape_func1, supershape_minexponent);
    EXPECT_FLOAT_EQ(pshape_func2, supershape_minexponent);
    EXPECT_FLOAT_EQ(pshape_ratio, supershape_minratio);
    harness_frame();
    ASSERT_EQ(harness_click("pshape_done"), 1);
    EXPECT_EQ(pathstamp_mode, 0);
}

// ----------------------------------------------------------------- sweep

TEST_F(PathGen, SweepRailsAndProfiles)
{
    const int s = editlayer(4, 1);
    path *p = project.layers[s].data.pth;
    const std::vector<int> cs = curves(p);
    select(s, {0, 1, 2});
    testlog_capture log;
    EXPECT_EQ(pathgen_userails(p), 2);
    EXPECT_EQ(pathsweep_rails[0], cs[0]);
    EXPECT_EQ(pathsweep_rails[1], cs[1]);
    EXPECT_NE(log.text().find("3 paths selected; the first 2 become the rails"), std::string::npos);
    pathsweep_numprofiles = 0;
    select(s, {2, 4});
    EXPECT_EQ(pathgen_addprofiles(p), 0) << "a closed curve";
    ASSERT_EQ(harness_rec.boxes.size(), 1u);
    EXPECT_EQ(harness_rec.boxes[0], "Add to Profiles|Path" + std::string(cs[4] < 10 ? "0" : "") +
                                        std::to_string(cs[4]) +
                                        " is a closed path and cannot be used as a sweep profile.|0|4");
    EXPECT_EQ(pathsweep_numprofiles, 0) << "nothing of that selection";
    // Sixteen profiles fit; a seventeenth is refused and adds nothing.
    select(s, {2, 3});
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(pathgen_addprofiles(p), 1);
    EXPECT_EQ(pathsweep_numprofiles, 16);
    select(s, {3});
    harness_rec.boxes.clear();
    EXPECT_EQ(pathgen_addprofiles(p), 0);
    EXPECT_EQ(pathsweep_numprofiles, 16);
    ASSERT_EQ(harness_rec.boxes.size(), 1u);
    EXPECT_NE(harness_rec.boxes[0].find("at most 16 profiles"), std::string::npos);
}

TEST_F(PathGen, SweepGenerateChecks)
{
    const int s = editlayer(3, 0);
    path *p = project.layers[s].data.pth;
    const std::vector<int> cs = curves(p);
    struct Case {
        const char *what;
        int rails;
        float pos[2];
        int queued;
        const char *status, *error;
    } const cases[] = {
        {"one rail, profiles at 0 and 1", 1, {0.0f, 1.0f}, 1, nullptr, nullptr},
        {"both at 0.5", 1, {0.5f, 0.5f}, 0, nullptr, "Sweep profile positions must be spread out along rail(s)!"},
        {"no rail", 0, {0.0f, 1.0f}, 0, "illegal number of rails", nullptr},
        {"three rails", 3, {0.0f, 1.0f}, 0, "illegal number of rails", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pathsweep_numrails = c.rails;
        pathsweep_rails[0] = cs[0];
        pathsweep_rails[1] = cs[0];
        pathsweep_numprofiles = 2;
        pathsweep_profiles[0] = cs[1];
        pathsweep_profiles[1] = cs[2];
        pathsweep_positions[0][0] = c.pos[0];
        pathsweep_positions[0][1] = c.pos[1];
        sys_status("%s", "");
        layer_genkind = 0; // the job queued by the first case has not run
        testlog_capture log;
        const int before = queued("genpathsweep");
        EXPECT_EQ(pathgen_sweepgenerate(), c.queued);
        EXPECT_EQ(queued("genpathsweep") - before, c.queued);
        EXPECT_EQ(layer_genkind.load(), c.queued ? 6 : 0);
        if (c.status)
            EXPECT_EQ(status(), c.status);
        if (c.error)
            EXPECT_NE(log.text().find(std::string("[ ERROR ] ") + c.error), std::string::npos);
        if (c.queued) {
            EXPECT_EQ(layer_genrequest.layer, s);
            EXPECT_EQ(layer_genrequest.samples, 2.0f);
            // No second start while one runs.
            EXPECT_EQ(pathgen_sweepgenerate(), 0);
            EXPECT_EQ(queued("genpathsweep") - before, 1);
        }
    }
}

// The frame of two rails on a layer turned by 45 degrees, by hand: the
// rails' box (-0.3..0.3) x (-0.4..-0.25) of a 4 x 4 layer at (5, 4) is
// 2.4 x 0.6 units centred at local (0, -0.325); turned by 45 degrees its
// enclosing box is (2.4 + 0.6) / sqrt 2 on each side, then 2% larger.
TEST_F(PathGen, SweepFrameOnATurnedLayer)
{
    const int s = editlayer(2, 1, 45.0f);
    const std::vector<int> cs = curves(project.layers[s].data.pth);
    pathsweep_numrails = 2;
    pathsweep_rails[0] = cs[0];
    pathsweep_rails[1] = cs[1];
    pathsweep_numprofiles = 2;
    pathsweep_profiles[0] = pathsweep_profiles[1] = cs[2];
    pathsweep_positions[0][0] = 0.0f;
    pathsweep_positions[0][1] = 1.0f;
    ASSERT_EQ(pathgen_sweepgenerate(), 1);
    const layer_genrequestrecord &r = layer_genrequest;
    const double side = (2.4 + 0.6) / std::sqrt(2.0) * 1.02;
    EXPECT_NEAR(r.size[0], side, 1e-4);
    EXPECT_NEAR(r.size[1], side, 1e-4);
    float want[3];
    const float local[3] = {0.0f, -0.325f, 0.0f};
    layer_transformpoint(want, local, &project.layers[s]);
    EXPECT_NEAR(r.centre[0], want[0], 1e-5);
    EXPECT_NEAR(r.centre[1], want[1], 1e-5);
    EXPECT_EQ(r.width, (int)std::trunc(r.size[0] * 100.0));
    EXPECT_EQ(r.height, (int)std::trunc(r.size[1] * 100.0));
    // The same frame at a resolution whose image the canvas could not hold
    // is refused, naming its pixel size, and nothing is queued.
    layer_genkind = 0;
    project.ppi = 100000;
    testlog_capture log;
    const int before = queued("genpathsweep");
    EXPECT_EQ(pathgen_sweepgenerate(), 0);
    EXPECT_EQ(queued("genpathsweep"), before);
    EXPECT_EQ(layer_genkind.load(), 0);
    EXPECT_NE(log.text().find("The sweep would make a raster-layer of 21637"), std::string::npos) << log.text();
}

// ---------------------------------------------------------------- dialogs

TEST_F(PathGen, ShapesDialog)
{
    const int s = editlayer(1, 2);
    project.size[2] = 1.0f;
    harness_frame();
    gui_setdialog(dialog_shapes);
    pathgen_shapes = {genshape_flat, 30.0f, 0.0f, 1.0f};
    harness_frame();
    EXPECT_FALSE(harness_present("shapesfrompaths_chamferangle"));
    EXPECT_FALSE(harness_present("shapesfrompaths_crease_enable")) << "a label with the flat kind";
    EXPECT_FALSE(harness_present("shapesfrompaths_flat")) << "the chosen kind is a label";
    ASSERT_EQ(harness_click("shapesfrompaths_chamfered"), 1);
    EXPECT_EQ(pathgen_shapes.chamfer, 45.0f);
    harness_frame();
    EXPECT_TRUE(harness_present("shapesfrompaths_chamferangle"));
    EXPECT_TRUE(harness_present("shapesfrompaths_crease_enable"));
    ASSERT_EQ(harness_click("shapesfrompaths_fillet"), 1);
    harness_frame();
    EXPECT_FALSE(harness_present("shapesfrompaths_chamferangle"));
    // The coupled Z sliders.
    pathgen_zorigin(0.7f);
    EXPECT_FLOAT_EQ(pathgen_shapes.zorigin, 0.7f);
    EXPECT_FLOAT_EQ(pathgen_shapes.zsize, 0.3f);
    pathgen_zsize(0.9f);
    EXPECT_FLOAT_EQ(pathgen_shapes.zsize, 0.9f);
    EXPECT_NEAR(pathgen_shapes.zorigin, 0.1f, 1e-6);
    // Generate: the settings are taken, one job queued, and no second
    // Generate while it runs.
    cfg_seti(cfg_genrasterexterior, 1);
    select(s, {1});
    harness_frame();
    ASSERT_EQ(harness_click("shapesfrompaths_generate"), 1);
    EXPECT_EQ(layer_genkind.load(), genshape_fillet);
    EXPECT_EQ(layer_gensettings.exterior, 1);
    EXPECT_EQ(queued("genraster"), 1);
    harness_frame();
    EXPECT_FALSE(harness_present("shapesfrompaths_generate"));
    EXPECT_EQ(pathgen_shapesgenerate(), 0);
    EXPECT_EQ(queued("genraster"), 1);
    // It closes on another selected layer and on another mode.
    selectlayer(-1);
    harness_frame();
    EXPECT_EQ(gui_dialogid, 0);
    selectlayer(s);
    gui_setdialog(dialog_stroke);
    projectmode = 2;
    harness_frame();
    EXPECT_EQ(gui_dialogid, 0);
}

TEST_F(PathGen, TraceAndAlongPaths)
{
    const int s = editlayer(2, 0);
    project_pathslayeredit = -1;
    testlog_capture log;
    EXPECT_EQ(pathgen_tracegenerate(), 0);
    EXPECT_NE(log.text().find("[ ERROR ] Paths-layers cannot be traced. Select a non-paths layer to trace or deselect "
                              "the selected layer to trace the canvas composition."),
              std::string::npos);
    // The canvas traced at a reduced preview quality: a full composition for
    // tracing is requested, and no trace starts yet.
    selectlayer(-1);
    cfg_setf(cfg_canvasquality, 0.5f);
    project_canvasjob.requested = 0;
    EXPECT_EQ(pathgen_tracegenerate(), 1);
    EXPECT_EQ(project_canvasjob.requested.load(), 1u);
    EXPECT_EQ(project_canvasjob.mode.load(), (uint32_t)canvas_trace);
    EXPECT_EQ(trace_busy.load(), 0);
    project_canvasjob.requested = 0;
    selectlayer(s);
    // A raster-layer in slot 0 has no paths-layer below it.
    const int r = rasterlayer(0.5f);
    project_swaplayers(0); // the raster-layer to slot 0
    const int raster = project.layers[0].type == layer_raster ? 0 : r;
    ASSERT_EQ(raster, 0);
    selectlayer(0);
    EXPECT_EQ(pathgen_openalong("Raster Along Path(s)"), 0);
    ASSERT_EQ(harness_rec.boxes.size(), 1u);
    EXPECT_EQ(harness_rec.boxes[0], "Raster Along Path(s)|No paths-layer was found below the selected layer!|0|4");
    // Above the paths-layer it opens, and the mode toggles Swap Path Sides.
    project_swaplayers(0);
    selectlayer(1);
    ASSERT_EQ(pathgen_openalong("Raster Along Path(s)"), 1);
    EXPECT_EQ(gui_dialogid, dialog_alongpaths);
    alongpath.mode = 1;
    harness_frame();
    EXPECT_FALSE(harness_present("alongpaths_swapsides_enable"));
    ASSERT_EQ(harness_click("alongpaths_mode"), 1);
    harness_frame();
    EXPECT_TRUE(harness_present("alongpaths_swapsides_enable"));
    ASSERT_EQ(harness_click("alongpaths_mode"), 1);
    harness_frame();
    EXPECT_FALSE(harness_present("alongpaths_swapsides_enable"));
    // Generate queues the job with the paths in world units.
    ASSERT_EQ(pathgen_alonggenerate(), 1);
    EXPECT_EQ(queued("genrasteralongpaths"), 1);
    ASSERT_NE(layer_genrequest.polylines, nullptr);
    EXPECT_EQ(layer_genrequest.polylines->numpolys, 2u);
    EXPECT_EQ(layer_genkind.load(), 6);
    EXPECT_EQ(pathgen_alonggenerate(), 0);
    EXPECT_EQ(harness_rec.boxes.back(),
              "Kerfmill|Already generating a raster-layer! Please wait until the existing layer finishes "
              "generating.|0|4");
    // Paths beyond what one contour holds are refused with their counts,
    // and nothing is queued.
    layer_genkind = 0;
    cont_polyroom = 1;
    log.text();
    EXPECT_EQ(pathgen_alonggenerate(), 0);
    cont_polyroom = cont_maxpolys;
    EXPECT_EQ(queued("genrasteralongpaths"), 1);
    EXPECT_EQ(layer_genkind.load(), 0);
    EXPECT_NE(log.text().find("[ ERROR ] The paths give 2 polylines of "), std::string::npos);
    EXPECT_NE(log.text().find("one generation takes at most 1 polylines and 4194304 vertices"), std::string::npos);
    // Raster editing closes it and clears its flag.
    project_rastertool = 1;
    harness_frame();
    EXPECT_EQ(gui_dialogid, 0);
    EXPECT_EQ(pathgen_alongflag, 0);
    project_rastertool = -1;
    (void)s;
}

// The view previews the along-paths mapping while the dialog is open: the
// dialog names its layer as the target, and leaving it turns the preview
// off without losing the chosen mode; a running generation keeps both.
TEST_F(PathGen, AlongPathsDialogDrivesThePreview)
{
    editlayer(2, 0);
    project_pathslayeredit = -1;
    rasterlayer(0.5f);
    ASSERT_EQ(project.layers[1].type, layer_raster);
    selectlayer(1);
    alongpath.layer = -1;
    ASSERT_EQ(pathgen_openalong("Raster Along Path(s)"), 1);
    EXPECT_EQ(alongpath.layer, 1);
    EXPECT_EQ(alongpath.mode, 1);
    harness_frame();
    ASSERT_EQ(harness_click("alongpaths_mode"), 1);
    harness_frame();
    ASSERT_EQ(alongpath.mode, 2);
    ASSERT_EQ(harness_click("alongpaths_done"), 1);
    harness_frame();
    EXPECT_EQ(gui_dialogid, 0);
    EXPECT_EQ(alongpath.mode, 0) << "no preview once the dialog is closed";
    ASSERT_EQ(pathgen_openalong("Raster Along Path(s)"), 1);
    EXPECT_EQ(alongpath.mode, 2) << "the mode chosen before comes back";
    // While a generation runs it reads the target and the mode itself.
    layer_genkind = 6;
    alongpath.layer = 0;
    selectlayer(-1);
    harness_frame();
    EXPECT_EQ(gui_dialogid, 0);
    EXPECT_EQ(alongpath.mode, 2);
    selectlayer(1);
    ASSERT_EQ(pathgen_openalong("Raster Along Path(s)"), 1);
    EXPECT_EQ(alongpath.layer, 0);
    layer_genkind = 0;
}

// Tracing a text-layer below full canvas quality draws its text again at the
// canvas's full resolution, which frees the text's image. A texture refresh
// (any job reading the layers' data) may be scalarizing that image: the
// resize waits for it on the main thread, with Trace a label meanwhile, and
// is never left to the trace's worker. Once queued, the job counts as
// running, so no composition's start resizes the text under it.
TEST_F(PathGen, ATextLayerIsResizedForItsTraceOnlyWhileNothingReadsIt)
{
    text_object &t = text_objects[0];
    t.font = sys_fontcount; // in use, with no font record: a render ends at once
    t.ptsize = 12.0f;
    t.drawsize = text_drawsize(12.0f, 300.0f); // drawn for the composition's resolution
    t.img = img_alloc("text", 4, 4, 3, nullptr);
    ASSERT_NE(t.img, nullptr);
    image *drawn = t.img;
    const int s = project_layeralloc(layer_text);
    ASSERT_GE(s, 0);
    project.layers[s].data.text = 0;
    project.layers[s].groups = 1;
    cfg_setf(cfg_canvasquality, 0.5f);
    selectlayer(s);
    gui_setdialog(dialog_trace);
    harness_frame();
    ASSERT_EQ(gui_dialogid, dialog_trace);
    ASSERT_TRUE(harness_present("tracepaths_generate"));

    layer_texrefreshes.store(1); // a refresh holds the text's image
    harness_frame();
    EXPECT_FALSE(harness_present("tracepaths_generate")) << "Trace is a label while the text cannot be resized";
    EXPECT_EQ(pathgen_tracegenerate(), 0);
    EXPECT_EQ(queued("genlayerpathingdepth"), 0) << "a queued job would resize the text on its worker";
    EXPECT_EQ(t.img, drawn);
    EXPECT_NE(drawn->pixels, nullptr) << "the text's image was freed under its reader";
    EXPECT_EQ(project.generating[1].load(), 0);

    layer_texrefreshes.store(0);
    harness_frame();
    ASSERT_EQ(harness_click("tracepaths_generate"), 1);
    EXPECT_EQ(queued("genlayerpathingdepth"), 1);
    EXPECT_EQ(t.drawsize, text_drawsize(12.0f, (float)project.ppi)) << "resized on the main thread";
    EXPECT_EQ(project.generating[1].load(), 1) << "running from its queuing";
    EXPECT_NE(project_blocking(busy_textrender) & owner_layergen, 0u);
    EXPECT_NE(project_blocking(busy_starttrace), 0u) << "one trace at a time";

    // The job runs on a layer that went, and lowers the flag itself.
    project.layers[s] = project_layer{};
    workerpool_start(1);
    for (int i = 0; i < 2000 && (sys_jobspending.load() || project.generating[1].load()); i++)
        SDL_Delay(5);
    workerpool_stop();
    EXPECT_EQ(project.generating[1].load(), 0);
    EXPECT_EQ(std::atomic_ref<uint32_t>(t.busy).load(), 0u);
}

// Each dialog closes on each of its conditions, and stays open otherwise.
TEST_F(PathGen, DialogsCloseOnTheirConditions)
{
    const int s = editlayer(1, 1);
    project_pathslayeredit = -1;
    struct Case {
        int dialog;
        const char *what;
        void (*change)(int s);
    } const cases[] = {
        {dialog_shapes, "another mode", [](int) { projectmode = 3; }},
        {dialog_shapes, "another layer", [](int) { selectlayer(-1); }},
        {dialog_stroke, "another mode", [](int) { projectmode = 2; }},
        {dialog_stroke, "another layer", [](int) { selectlayer(-1); }},
        {dialog_trace, "another mode", [](int) { projectmode = 4; }},
        {dialog_trace, "another layer", [](int) { selectlayer(-1); }},
        {dialog_trace, "raster editing", [](int) { project_rastertool = 0; }},
        {dialog_trace, "text editing", [](int) { project_textlayeredit = 0; }},
        {dialog_alongpaths, "another mode", [](int) { projectmode = 2; }},
        {dialog_alongpaths, "another layer", [](int) { selectlayer(-1); }},
        {dialog_alongpaths, "raster editing", [](int) { project_rastertool = 2; }},
        {dialog_alongpaths, "text editing", [](int) { project_textlayeredit = 0; }},
        {dialog_alongpaths, "its flag cleared", [](int) { pathgen_alongflag = 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.dialog) + " " + c.what);
        projectmode = 1;
        project_rastertool = -1;
        project_textlayeredit = -1;
        selectlayer(s);
        harness_frame();
        gui_setdialog(c.dialog);
        pathgen_alongflag = 1;
        harness_frame();
        harness_frame();
        ASSERT_EQ(gui_dialogid, c.dialog) << "open while nothing changed";
        c.change(s);
        harness_frame();
        EXPECT_EQ(gui_dialogid, 0);
    }
    project_rastertool = -1;
    project_textlayeredit = -1;
    projectmode = 1;
}

// The settings these dialogs write (the stroke's are the manual brush's)
// survive a save of config.dat and a restart: read back by python3 at their
// offsets.
TEST_F(PathGen, GeneratorSettingsAreSaved)
{
    cfg_seti(cfg_genrastersuper, 1);
    cfg_seti(cfg_genrastersmooth, 0);
    cfg_seti(cfg_genrasterexterior, 1);
    cfg_setf(cfg_brushsize, 0.75f);
    cfg_setf(cfg_brushvalue, 0.25f);
    cfg_setf(cfg_brushprofile, 0.125f);
    cfg_setf(cfg_brushinnerradius, -0.5f);
    cfg_setf(cfg_brushouterradius, 0.375f);
    ASSERT_EQ(config_save(), 1);
    cfg_setbytes(0, cfg_defaults, cfg_size);
    config_init();
    EXPECT_EQ(cfg_geti(cfg_genrastersuper), 1);
    EXPECT_EQ(cfg_geti(cfg_genrastersmooth), 0);
    EXPECT_EQ(cfg_getf(cfg_brushinnerradius), -0.5f);
    const std::string script = testtemp_file("cfgread.py"), out = testtemp_file("cfgread.txt");
    std::ofstream(script) << "import struct,sys\nb=open(sys.argv[1],'rb').read()\n"
                             "print(struct.unpack_from('<3i',b,5320)+struct.unpack_from('<5f',b,5456))\n";
    ASSERT_EQ(testchild_run({"/usr/bin/python3", script, sys_configpath}, 60, out), 0);
    std::ifstream f(out);
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line, "(1, 0, 1, 0.75, 0.25, 0.125, -0.5, 0.375)");
    remove(script.c_str());
    remove(out.c_str());
}

} // namespace
