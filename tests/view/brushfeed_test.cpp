// The raster editor's follow-up: stroke cuts (none off the layer, none for
// a lone Shift click), Shift chains applied on the release, each batch
// shown through the clamped rectangle over a rescaled selection, the
// full-canvas switch, the other tools' previews, and a scripted straight
// stroke end to end: on the canvas before the release, applied after it,
// risen by the brush value along its middle and nowhere past its reach.
// The jobs run on real workers.
#include "brushscene.h"

#include "project/busy.h"
#include "project/canvas.h"
#include "project/layerdepth.h"
#include "sys/thread.h"
#include "sys/waits.h"
#include "view/brushfeed.h"
#include "view/canvasinstall.h"

namespace {

class BrushFeed : public BrushScene {
public:
    void SetUp() override
    {
        BrushScene::SetUp();
        sys_threadsinit();
        sys_threadsstart(2);
        cfg_setf(cfg_canvasquality, 1.0f);
        cfg_seti(cfg_brushfullupdate, 0);
        project_canvas.img = img_allocfloat("canvas", 120, 60);
        project.layers[slot].groups = 1;
        project_layergroup = 0;
        project.layers[slot].depth = layer_gendepth(slot, 120, 60, canvas_editnow());
        project_canvasjob.requested = 0;
        brush_settings.size = 1.0f;
        brush_settings.value = 0.1f;
    }
    void TearDown() override
    {
        settle();
        sys_threadsquit();
        sys_threadsdone();
        img_free(project_canvasjob.pendingrect.exchange(nullptr));
        project_canvasjob.requested = 0;
        img_free(project_canvas.img);
        project_canvas.img = nullptr;
        key(key_shift, 0, 0);
        BrushScene::TearDown();
    }
    // Waits for the brush job and the rectangle jobs, and installs what a
    // rectangle job composed.
    static void settle()
    {
        ASSERT_TRUE(sys_waituntil(
            [] { return !brush_busy.load() && project_canvasrectjobs() == 0 && sys_jobspending.load() == 0; }, 20.0,
            "brushfeed test"));
        project_setcanvasdepthrect();
    }
    static void follow()
    {
        view_rasterfollow();
        settle();
    }
    static float canvasat(int x, int y) { return ((const float *)project_canvas.img->pixels)[y * 120 + x]; }
    static float layerat(int x, int y)
    {
        const image *img = project.layers[brush_layer].data.img;
        return ((const float *)img->pixels)[y * img->width + x];
    }
};

TEST_F(BrushFeed, CutBeginsTheNextPieceOnlyOnTheLayer)
{
    struct Case {
        float x, y;
        bool next;
    };
    const Case cases[] = {{0.2f, 0.0f, true}, {0.5f, -0.5f, true}, {0.5001f, 0.0f, false}, {0.0f, -0.6f, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        project_rasterselect(1);
        project_rastertool = 2;
        press(0.0f, 0.0f);
        brush_pos[0] = c.x;
        brush_pos[1] = c.y;
        advance(0.04);
        view_rasterfollow();
        EXPECT_EQ(brush_prevend, 0);
        EXPECT_EQ(brush_strokecount.load(), c.next ? 2 : 1);
        if (c.next) {
            EXPECT_EQ(brush_strokepoints[brush_curstroke], 1);
            EXPECT_EQ(brush_newest, 1);
            EXPECT_EQ(entry(1)[0], entry(0)[0]);
        }
        EXPECT_NEAR(brush_nexttick, sys_time.load() + 1.0 / 30.0, 1e-5);
        settle();
        EXPECT_EQ(brush_strokesdone.load(), 1); // the job took the first piece
        release();
        follow(); // its batch
    }
}

TEST_F(BrushFeed, ShiftChainWaitsForItsSegmentsAndAppliesOnRelease)
{
    key(key_shift, 1, 0);
    press(-0.3f, 0.0f);
    release();
    key(key_shift, 1, 1);
    advance(0.04);
    follow();
    EXPECT_EQ(brush_strokesdone.load(), 0); // a lone click starts no job
    EXPECT_TRUE(std::isinf(brush_nexttick));
    EXPECT_EQ(brush_prevend, brush_newest);
    press(0.3f, 0.0f); // the segment from the click
    release();
    EXPECT_EQ(brush_strokecount.load(), 2);
    advance(0.04);
    follow();
    EXPECT_EQ(brush_strokesdone.load(), 2);
    EXPECT_EQ(brush_result.load(), 1);
    follow(); // Shift still held: the batch is shown, not applied
    EXPECT_EQ(brush_result.load(), 0);
    EXPECT_EQ(log.count("apply strokes..."), 0);
    EXPECT_NE(brush_keptstrokes, nullptr);
    EXPECT_GT(canvasat(60, 30), 0.05f); // on the canvas before it is applied
    EXPECT_EQ(layerat(60, 30), 0.0f);
    const uint32_t events = event_position;
    key(key_shift, 0, 1);
    advance(0.01);
    follow();
    EXPECT_EQ(log.count("applying brushstrokes to layer"), 1);
    EXPECT_EQ(event_position, events + 1);
    EXPECT_EQ(brush_keptstrokes, nullptr);
    EXPECT_GT(layerat(60, 30), 0.05f);
    EXPECT_FALSE(std::isinf(brush_nexttick));
}

TEST_F(BrushFeed, BatchRectangleIsClampedOverARescaledSelection)
{
    struct Case {
        float area[4];
        int32_t rect[4];
    };
    const Case cases[] = {{{-0.5f, -0.2f, 1.5f, 0.5f}, {0, 30, 120, 60}},
                          {{0.25f, 0.25f, 0.5f, 0.75f}, {30, 15, 60, 45}},
                          {{0.9f, -3.0f, 7.0f, 0.01f}, {108, 59, 120, 60}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.area[0]);
        img_free(selectionmap);
        selectionmap = img_allocfloat("sel", 2, 2);
        memcpy(brush_strokearea, c.area, sizeof(c.area));
        brush_pointcount.store(1); // a point still waits: the batch is not the last
        brush_result.store(1);
        follow();
        EXPECT_EQ(brush_result.load(), 0);
        EXPECT_EQ(memcmp(project_canvasjob.rect, c.rect, sizeof(c.rect)), 0)
            << project_canvasjob.rect[0] << " " << project_canvasjob.rect[1] << " " << project_canvasjob.rect[2]
            << " " << project_canvasjob.rect[3];
        ASSERT_NE(selectionmap, nullptr);
        EXPECT_EQ(selectionmap->width, 120);
        EXPECT_EQ(selectionmap->height, 60);
        EXPECT_EQ(project_canvasjob.requested.load(), 0u);
    }
    EXPECT_EQ(log.count("rescaling selectionmap: 2x2 -> 120x60"), 3);
    brush_pointcount.store(0);
}

TEST_F(BrushFeed, FullCanvasSwitchRecomposesEverything)
{
    cfg_seti(cfg_brushfullupdate, 1);
    brush_pointcount.store(1);
    brush_result.store(1);
    const float area[4] = {0.1f, 0.1f, 0.2f, 0.2f};
    memcpy(brush_strokearea, area, sizeof(area));
    follow();
    EXPECT_EQ(brush_result.load(), 0);
    EXPECT_EQ(project_canvasjob.requested.load(), 1u);
    EXPECT_EQ(project_canvasjob.pendingrect.load(), nullptr);
    brush_pointcount.store(0);
}

TEST_F(BrushFeed, OtherToolsRecomposeOncePerResult)
{
    for (int tool = 3; tool <= 8; tool++)
        for (int bybrush = 0; bybrush < 2; bybrush++) {
            SCOPED_TRACE(testing::Message() << "tool " << tool << (bybrush ? " brush_result" : " preview"));
            project_rastertool = tool;
            project.layers[slot].stale = 0;
            project_canvasjob.requested = 0;
            (bybrush ? (void)brush_result.store(1) : (void)(raster_previewrefresh = 1));
            view_rasterfollow();
            EXPECT_EQ(project.layers[slot].stale, 1u);
            EXPECT_EQ(project_canvasjob.requested.load(), 1u);
            EXPECT_EQ(brush_result.load(), 0);
            EXPECT_EQ(raster_previewrefresh, 0);
            project_canvasjob.requested = 0;
            view_rasterfollow();
            EXPECT_EQ(project_canvasjob.requested.load(), 0u);
        }
}

TEST_F(BrushFeed, NothingWhileABrushJobRuns)
{
    brush_busy.store(1);
    brush_result.store(1);
    brush_pointcount.store(1);
    view_rasterfollow();
    EXPECT_EQ(brush_result.load(), 1);
    EXPECT_EQ(project_canvasrectjobs(), 0);
    brush_busy.store(0);
    brush_result.store(0);
    brush_pointcount.store(0);
}

// The panel's mode changes while a batch's rectangle waits for its turn (a
// composition holds it): the rectangle shows the strokes as the brush was
// when it was queued, added to the layer rather than taken from it.
TEST_F(BrushFeed, ARectangleShowsTheBrushItWasQueuedWith)
{
    const float y = -0.008f;
    press(-0.3f, y);
    dragto(0.3f, y);
    advance(0.04);
    view_rasterfollow(); // the pieces go to the job; the drag goes on
    settle();
    ASSERT_EQ(brush_result.load(), 1);
    ASSERT_TRUE(project_claim(owner_compose));
    view_rasterfollow(); // the batch is kept and its rectangle queued
    ASSERT_EQ(project_canvasrectjobs(), 1);
    brush_mode = 1;
    brush_settings.value = 0.9f;
    project_release(owner_compose);
    settle();
    EXPECT_GT(canvasat(60, 30), 0.05f) << "the strokes were previewed as added";
    brush_mode = 0;
    release();
}

TEST_F(BrushFeed, StraightStrokeShowsAtOnceAndRaisesTheLayerByTheBrushValue)
{
    // Window row 254 is 0.048 units under the layer's middle, 0.002 from the
    // centres of raster row 30.
    const float y = -0.008f, x0 = -0.3f, x1 = 0.3f;
    press(x0, y);
    view_rasterfollow();
    settle();
    bool shown = false;
    for (float x = x0; x < x1 + 1e-3f; x += 0.02f) {
        dragto(x, y);
        view_rasterfollow();
        settle();
        shown = shown || canvasat(60, 30) > 0.05f;
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(log.count("apply strokes..."), 0);
    EXPECT_EQ(layerat(60, 30), 0.0f);
    release();
    for (int i = 0; i < 100 && !log.contains("apply strokes..."); i++) {
        advance(0.02);
        view_rasterfollow();
        settle();
    }
    ASSERT_TRUE(log.contains("apply strokes..."));
    // Raster pixels are 0.1 units; the brush reaches 0.5 units (5 pixels)
    // from the line.
    const float value = brush_settings.value;
    for (int px = 42; px < 78; px++)
        EXPECT_NEAR(layerat(px, 30), value, 0.02f * value) << px;
    for (int row = 0; row < 60; row++)
        for (int px = 0; px < 120; px++) {
            const double cx = (px + 0.5) / 10.0 - 6.0, cy = 3.0 - (row + 0.5) / 10.0 - y * 6.0;
            const double along = std::clamp(cx, x0 * 12.0, x1 * 12.0);
            if (std::hypot(cx - along, cy) > 0.5 + 0.1)
                ASSERT_EQ(layerat(px, row), 0.0f) << px << "," << row;
        }
}

// With "recompose the whole canvas" on, every batch asks for a full
// composition; the last batch found while one runs stays the frame's
// result, the layer untouched under the composition's worker, and the
// first frame after it applies the strokes.
TEST_F(BrushFeed, TheLastBatchWaitsForTheCompositionThatReadsTheLayer)
{
    cfg_seti(cfg_brushfullupdate, 1);
    const float y = -0.008f;
    press(-0.3f, y);
    view_rasterfollow();
    settle();
    for (float x = -0.3f; x < 0.3f + 1e-3f; x += 0.1f) {
        dragto(x, y);
        view_rasterfollow();
        settle();
    }
    ASSERT_TRUE(project_claim(owner_compose)); // the composition a batch asked for, running
    release();
    for (int i = 0; i < 100 && !log.contains("apply strokes..."); i++) {
        advance(0.02);
        view_rasterfollow();
        settle();
    }
    ASSERT_TRUE(log.contains("apply strokes..."));
    for (int i = 0; i < 3; i++) {
        advance(0.02);
        view_rasterfollow();
    }
    EXPECT_EQ(log.count("applying brushstrokes to layer"), 0);
    EXPECT_EQ(layerat(60, 30), 0.0f);
    EXPECT_EQ(brush_result.load(), 1);
    project_release(owner_compose);
    advance(0.02);
    view_rasterfollow();
    settle();
    EXPECT_EQ(log.count("apply strokes..."), 1);
    EXPECT_EQ(log.count("applying brushstrokes to layer"), 1);
    EXPECT_GT(layerat(60, 30), 0.05f);
    EXPECT_EQ(brush_result.load(), 0);
}

} // namespace
