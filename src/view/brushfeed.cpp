// The raster editor's follow-up. The capture (brushcapture.cpp) only
// appends points; here the pending strokes are cut every 1/30 s and handed
// to "brushstrokes", one job at a time. A finished batch is shown at once:
// the viewport keeps copies of the job's stroke images, which the
// rectangle recomposition stamps over the layer, so the stroke is on the
// canvas before it is applied. When a batch finds every point drawn (and
// no Shift chain is open) the strokes go into the layer with one undo event.
//
// The kept copies are read by the rectangle job on a worker: they are
// replaced, and the layer changed, only while no rectangle job is queued
// or running. Every served result clears brush_result; nothing else does.
#include "view/brushfeed.h"

#include "img/image.h"
#include "project/brush.h"
#include "project/canvas.h"
#include "project/project.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/input.h"
#include "sys/log.h"
#include "view/brushcapture.h"
#include "view/canvasinstall.h"

#include <cmath>
#include <cstdint>
#include <cstring>

constexpr double feed_ticktime = 1.0 / 30.0;

// The last batch's strokes wait for a job that reads the layers' images.
static bool feed_held = false;

static void feed_recompose()
{
    project_updatecanvas(0, canvas_view, (uint32_t)project_layergroup);
}

// Tools 3 to 8: a finished raster preview is shown by a recomposition.
static void feed_preview()
{
    if (!brush_result.load(std::memory_order_acquire) && !raster_previewrefresh)
        return;
    if (brush_layer >= 0 && brush_layer < project_maxlayers)
        project_staledepth(brush_layer);
    feed_recompose();
    raster_previewrefresh = 0;
    brush_result.store(0, std::memory_order_release);
}

// Step 1: the pending strokes go to the job; a stroke still painted goes on
// in a new piece that starts at the newest point.
static void feed_cut(double now)
{
    const int shift = input_keyframe[key_shift];
    const int32_t strokes = brush_strokecount.load(std::memory_order_relaxed);
    // A lone Shift click waits for the segment that continues it.
    if (!(shift && brush_strokepoints[brush_curstroke] <= 1)) {
        sys_debuglog("rasterstrokes: stroke[%d/%d] point[%d/%d]", strokes, brush_strokesdone.load(),
                     brush_pointcount.load(), brush_pointsdone.load());
        brush_queuestrokes(strokes);
    }
    brush_prevend = brush_newest;
    if (shift) {
        brush_nexttick = INFINITY;
        return;
    }
    brush_nexttick = (float)(now + feed_ticktime);
    float(*ring)[3] = brush_ring();
    if (!brush_stroking || !ring || !view_brushinside(brush_pos[0], brush_pos[1]))
        return;
    float newest[3];
    memcpy(newest, ring[brush_newest], sizeof(newest));
    if (!brush_beginstroke(newest))
        view_brushrefused();
}

// Step 2: Shift let go after a chain of segments: the chain is applied.
static void feed_applychain(double now)
{
    if (project_canvasrectjobs() > 0 || !layer_brushstrokes())
        return;
    brush_freekept();
    brush_nexttick = (float)(now + feed_ticktime);
}

// A finished batch: applied when it was the last, else kept for the
// rectangle; then shown. A batch whose strokes a running job keeps from
// the layer stays the frame's result until that job is done.
static void feed_batch()
{
    if (project_canvasrectjobs() > 0)
        return;
    if (brush_pointcount.load() == brush_pointsdone.load() && !input_keyframe[key_shift]) {
        // Logged once for a batch that waits through several frames.
        if (!feed_held)
            sys_log("apply strokes...");
        feed_held = !layer_brushstrokes();
        if (feed_held)
            return;
        brush_freekept();
    } else {
        brush_freekept();
        brush_keptstrokes = brush_strokes ? img_copy(brush_strokes) : nullptr;
        brush_keptvectors = brush_vectors ? img_copy(brush_vectors) : nullptr;
    }
    brush_takebatch();
    if (cfg_geti(cfg_brushfullupdate))
        feed_recompose();
    else
        project_startcanvasrect(brush_strokearea);
}

void view_rasterfollow()
{
    if (brush_busy.load(std::memory_order_acquire))
        return;
    const int tool = project_rastertool;
    if (tool >= 3 && tool <= 8) {
        feed_preview();
        return;
    }
    if (tool != 2)
        return;
    if (brush_result.load(std::memory_order_acquire)) {
        feed_batch();
        return;
    }
    feed_held = false;
    const double now = sys_time.load();
    if (now > (double)brush_nexttick && brush_strokecount.load() != brush_strokesdone.load())
        feed_cut(now);
    else if (!input_keyframe[key_shift] && std::isinf(brush_nexttick))
        feed_applychain(now);
}
