// The window's writes beside the jobs that run while the user goes on: the
// brush panel's sliders dragged while a stroke and the rectangle that shows
// it are drawn, the selected layer and the raster tool changed while a
// full composition runs, and the settings worked before and while one
// runs. Built with ThreadSanitizer, a job that reads what the window writes
// is a report; in every build the jobs must have run to their end while the
// window went on.
#include "mainwindow/brushpanel.h"
#include "project/canvas.h"
#include "project/canvasinstall.h"
#include "project/layerdepth.h"
#include "rasterscene.h"
#include "settingswork.h"
#include "sys/thread.h"
#include "sys/waits.h"
#include "view/brushfeed.h"
#include "view/canvasinstall.h"
#include "view/layerfollow.h"
#include "workerpool.h"
#include "brushbuffers.h"

#include <cmath>
#include <vector>

namespace {

constexpr int bj_w = 240, bj_h = 120;

class BesideJobs : public RasterScene {
protected:
    int other = -1;
    brush_settingsrecord savedbrush;
    bool heldmutex = false;
    bool started = false; // the base's SetUp calls TearDown before this SetUp ran

    void SetUp() override
    {
        RasterScene::SetUp();
        if (project_mutex < 0) {
            sys_holdmutex(&project_mutex);
            heldmutex = true;
        }
        workerpool_start(2);
        started = true;
        if (!project_brush)
            project_brush = (uint8_t *)sys_calloc(1, project_brushbytes);
        savedbrush = brush_settings;
        brush_settings = brush_settingsrecord{};
        brush_settings.size = 1.5f;
        brush_settings.value = 0.3f;
        brush_mode = 0;
        brush_busy.store(0);
        brush_result.store(0);
        cfg_setf(cfg_canvasquality, 1.0f);
        cfg_seti(cfg_brushfullupdate, 0);
        project.ppi = 20;
        project.scale = 1.0f;
        project.pixelwidth = bj_w;
        project.pixelheight = bj_h;
        project_canvasjob.lastzsize = project.size[2];
        other = rasterlayer(0.4f);
        ASSERT_GE(other, 0);
        for (int s : {layer, other}) {
            project_layer &l = project.layers[s];
            img_free(l.data.img);
            l.data.img = img_allocfloat("field", bj_w, bj_h);
            float *p = (float *)l.data.img->pixels;
            for (int k = 0; k < bj_w * bj_h; k++)
                p[k] = 0.2f + 0.3f * (float)((k % bj_w) + k / bj_w) / (float)(bj_w + bj_h);
            const float pos[3] = {6.0f, 3.0f, 0.0f}, size[3] = {12.0f, 6.0f, 1.5f};
            memcpy(l.pos, pos, sizeof(pos));
            memcpy(l.size, size, sizeof(size));
            l.groups = 1;
            l.stale = 1;
        }
        project_layergroup = 0;
    }
    void TearDown() override
    {
        if (!started) {
            RasterScene::TearDown();
            return;
        }
        started = false;
        brush_stroking = 0;
        settle();
        workerpool_stop();
        img_free(project_canvasjob.pendingrect.exchange(nullptr));
        img_free(project_canvasjob.pendingcanvas.exchange(nullptr));
        project_canvasjob.requested = 0;
        project_canvasjob.refused = 0;
        project_canvasjob.inprogress = 0;
        jobmode = 0;
        jobrebuild = 0;
        project_freecanvas(1, 0, 0, 0);
        brushtest_freebuffers();
        brush_settings = savedbrush;
        brush_mode = 0;
        RasterScene::TearDown();
        if (heldmutex) {
            sys_destroymutex(project_mutex);
            project_mutex = -1;
            heldmutex = false;
        }
    }
    // Waits (at most 60 s) until no stroke, rectangle or composition runs
    // or waits to be taken, installing what the view would have.
    static bool settle()
    {
        return sys_waituntil(
            [] {
                view_canvasframe();
                project_setcanvasdepthrect();
                return !brush_busy.load() && project_canvasrectjobs() == 0 && sys_jobspending.load() == 0 &&
                       !project_running(owner_compose) && !project_canvasjob.pendingcanvas.load() &&
                       !project_canvasjob.pendingrect.load();
            },
            60.0, "besidejobs test");
    }
    static void slide(const char *name, float f) { ASSERT_TRUE(harness_slide(name, f)) << name; }
};

// A stroke across the layer, its pieces cut and drawn by "brushstrokes" and
// shown through the rectangle job over kept copies, while the size and
// value sliders are dragged every frame.
TEST_F(BesideJobs, BrushSlidersMoveWhileAStrokeAndItsRectangleAreDrawn)
{
    editmode();
    enter("raster_manualbrush");
    ASSERT_EQ(project_rastertool, 2);
    project_canvas.img = img_allocfloat("canvas", bj_w, bj_h);
    project_layer &l = project.layers[layer];
    l.depth = img_allocfloat("depth", bj_w, bj_h);
    for (int i = 0; i < 300; i++) {
        const float t = (float)i / 299.0f, p[3] = {-0.45f + 0.9f * t, 0.3f * std::sin(6.0f * t), 0.0f};
        ASSERT_EQ(i == 0 ? brush_beginstroke(p) : brush_addpoint(p), 1);
    }
    // Still painting at the layer's middle: every cut starts the next piece,
    // so each batch is kept for the rectangle rather than applied.
    brush_stroking = 1;
    brush_pos[0] = brush_pos[1] = 0.0f;
    brush_nexttick = 0.0f;
    // Frames go on until three batches were drawn and shown, at most 3,000.
    int batches = 0, rectangles = 0;
    for (int i = 0; i < 3000 && (batches < 3 || rectangles < 3); i++) {
        const int32_t done = brush_strokesdone.load();
        const int queued = project_canvasrectjobs();
        view_rasterfollow();
        rectangles += project_canvasrectjobs() > queued;
        slide(i % 2 ? "brush_size" : "brush_value", (float)(i % 7) / 6.0f);
        project_setcanvasdepthrect();
        batches += brush_strokesdone.load() != done;
    }
    brush_stroking = 0;
    ASSERT_TRUE(settle());
    EXPECT_GT(batches, 0) << "strokes were drawn while the sliders moved";
    EXPECT_GT(rectangles, 0) << "the kept strokes were shown by rectangle jobs";
    EXPECT_NE(brush_strokes, nullptr);
}

// Full compositions of two stale raster-layers, each map made on the
// worker, while the user picks another layer and, in raster editing, another
// raster tool: rounds in and out of raster editing take turns, since there
// the selection waits for the composition, whose mix reads it. Each change
// is counted only when the window took it while a composition ran.
TEST_F(BesideJobs, TheSelectionAndRasterToolChangeWhileACompositionRuns)
{
    int composed = 0, selections = 0, tools = 0;
    for (int round = 0; round < 6; round++) {
        const bool editing = round % 2 != 0;
        if (editing)
            editmode();
        else
            ASSERT_EQ(project_rasterselect(0), 1);
        ASSERT_EQ(project_rastertool, editing ? 0 : -1);
        for (int s : {layer, other})
            project.layers[s].stale = 1;
        project_updatecanvas(0, canvas_view, 0);
        if (!project_startcanvas())
            continue;
        composed++;
        for (int i = 0; i < 400 && project_running(owner_compose); i++) {
            const int selected = project_selectedlayer, tool = project_rastertool;
            if (editing)
                rasterpanel_enter(i % 2 ? 3 : 8);
            else
                gui_selectedlayer = project_selectedlayer == layer ? other : layer;
            view_layerfollow();
            if (project_running(owner_compose)) {
                selections += project_selectedlayer != selected;
                tools += project_rastertool != tool;
            }
        }
        ASSERT_TRUE(settle());
    }
    EXPECT_GT(composed, 0);
    EXPECT_GT(selections, 0) << "the selected layer changed while a composition ran";
    EXPECT_GT(tools, 0) << "the raster tool changed while a composition ran";
    EXPECT_NE(project_canvas.img, nullptr);
}

// A full composition at a canvas quality below 1, queued while a
// rectangle's result waits for the frame that takes it, so that it starts
// only once CNC/CAM Settings (its quality and "Done"), View Settings and the
// Config menu (its reset among them) were worked through; the work goes on
// while it runs. Its canvas is the one composed undisturbed.
TEST_F(BesideJobs, SettingsWorkedBeforeAndWhileACompositionRunsLeaveItsCanvas)
{
    cfg_setf(cfg_canvasquality, 0.5f);
    struct composed {
        int width = 0, height = 0;
        std::vector<float> heights;
        bool operator==(const composed &) const = default;
    };
    auto compose = [&](settingswork *w) {
        for (int s : {layer, other})
            project.layers[s].stale = 1;
        project_updatecanvas(0, canvas_view, 0);
        if (w)
            project_canvasjob.pendingrect.store(img_allocfloat("waiting rectangle", 4, 4));
        EXPECT_EQ(project_startcanvas(), 1);
        for (size_t i = 0; w && i < w->steps.size(); i++)
            w->next();
        img_free(project_canvasjob.pendingrect.exchange(nullptr));
        for (int i = 0; w && i < 2000 && project_running(owner_compose); i++)
            w->next();
        gui_setdialog(0);
        EXPECT_TRUE(sys_waituntil([] { return !project_running(owner_compose); }, 60.0, "besidejobs test"));
        composed c;
        if (const image *img = project_canvasjob.pendingcanvas.load()) {
            c.width = img->width, c.height = img->height;
            c.heights.assign((const float *)img->pixels, (const float *)img->pixels + (size_t)c.width * c.height);
        }
        EXPECT_TRUE(settle());
        return c;
    };
    const composed undisturbed = compose(nullptr);
    ASSERT_GT(undisturbed.width, 0);
    ASSERT_LT(undisturbed.width, bj_w) << "the quality made the canvas smaller";
    settingswork w;
    settingswork::cam(w);
    settingswork::view(w);
    settingswork::config(w);
    const composed worked = compose(&w);
    EXPECT_EQ(worked.width, undisturbed.width);
    EXPECT_EQ(worked.height, undisturbed.height);
    EXPECT_TRUE(worked == undisturbed) << "the heights";
}

} // namespace
