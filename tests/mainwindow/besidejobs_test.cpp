// The window's writes beside the jobs that run while the user goes on: the
// brush panel's sliders dragged while a stroke and the rectangle that shows
// it are drawn, and the selected layer and the raster tool changed while a
// full composition runs. Built with ThreadSanitizer, a job that reads what
// the window writes is a report; in every build the jobs must have run to
// their end while the window went on.
#include "mainwindow/brushpanel.h"
#include "project/canvas.h"
#include "project/canvasinstall.h"
#include "project/layerdepth.h"
#include "rasterscene.h"
#include "sys/thread.h"
#include "sys/waits.h"
#include "view/brushfeed.h"
#include "view/canvasinstall.h"
#include "view/layerfollow.h"
#include "workerpool.h"
#include "brushbuffers.h"

#include <cmath>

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
    // The slider's value set where a click at the fraction f of its track
    // puts it, as a user's press there does: three frames.
    static void slide(const char *name, float f)
    {
        const rec_element *e = harness_find(name);
        ASSERT_NE(e, nullptr) << name;
        harness_move((int)(e->rect.x + 8.0f + f * (e->rect.w - 16.0f)), (int)(e->rect.y + e->rect.h / 2));
        harness_frame();
        harness_press();
        harness_frame();
        harness_release();
        harness_frame();
    }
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

// A full composition of two stale raster-layers, each map made on the
// worker, while the user picks another raster tool and another layer.
TEST_F(BesideJobs, TheSelectionAndRasterToolChangeWhileACompositionRuns)
{
    editmode();
    ASSERT_EQ(project_rastertool, 0);
    int composed = 0, changes = 0;
    for (int round = 0; round < 6; round++) {
        for (int s : {layer, other})
            project.layers[s].stale = 1;
        project_updatecanvas(0, canvas_view, 0);
        if (!project_startcanvas())
            continue;
        composed++;
        for (int i = 0; i < 400 && project_running(owner_compose); i++, changes++) {
            rasterpanel_enter(i % 2 ? 3 : 8);
            gui_selectedlayer = i % 3 ? other : layer;
            view_layerfollow();
        }
        ASSERT_TRUE(settle());
    }
    EXPECT_GT(composed, 0);
    EXPECT_GT(changes, 0) << "the window went on while the compositions ran";
    EXPECT_NE(project_canvas.img, nullptr);
}

} // namespace
