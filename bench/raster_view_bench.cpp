// Raster work of the view. The contiguous fill and the height-range
// selection on a 4096 x 4096 canvas, beside img_scalarath of the same
// canvas (one threshold pass, the least any selection costs); and the
// brush's capture and feeding over a ten-second scripted stroke, one frame
// at a time on the recording call table with the stroke and rectangle jobs
// on the workers (finished between frames, untimed), beside the same frames
// with the brush tool closed.
#include "../tests/view/viewrecorder.h"
#include "benchsetup.h"

#include "gui/gui.h"
#include "img/adjust.h"
#include "project/brush.h"
#include "project/canvas.h"
#include "project/layer.h"
#include "project/layerdepth.h"
#include "project/project.h"
#include "project/transform.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/input.h"
#include "sys/waits.h"
#include "view/brushcapture.h"
#include "view/brushfeed.h"
#include "view/canvasinstall.h"
#include "view/modes.h"
#include "view/selection.h"

#include "smoke.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

static bench_tables bench_rasterview_tables(true);

static const int bench_side = bench_pick(4096, 256);

static const image *bench_canvas()
{
    static image *canvas = bench_field("canvas", bench_side, 0.0f);
    return canvas;
}

static void BM_ScalarAth(benchmark::State &state)
{
    image *last = nullptr;
    for (auto _ : state) {
        image *out = img_scalarath(bench_canvas(), 0.5f, 0);
        benchmark::DoNotOptimize(out);
        img_free(last);
        last = out;
    }
    bench_work(state, bench_imagehash(last));
    img_free(last);
}
BENCHMARK(BM_ScalarAth)->Unit(benchmark::kMillisecond);

// From the middle, within a range that takes a large winding region.
static void BM_ContiguousFill(benchmark::State &state)
{
    const image *c = bench_canvas();
    const int x = bench_side / 2, y = bench_side / 2;
    const float h0 = ((const float *)c->pixels)[(size_t)y * bench_side + x];
    image *last = nullptr;
    for (auto _ : state) {
        image *out = view_selcontiguous(c, x, y, h0, 0.1f, 0);
        benchmark::DoNotOptimize(out);
        img_free(last);
        last = out;
    }
    bench_work(state, bench_imagehash(last));
    img_free(last);
}
BENCHMARK(BM_ContiguousFill)->Unit(benchmark::kMillisecond);

static void BM_HeightRange(benchmark::State &state)
{
    image *last = nullptr;
    for (auto _ : state) {
        image *out = view_selrange(bench_canvas(), 0.5f, 0.1f, 0);
        benchmark::DoNotOptimize(out);
        img_free(last);
        last = out;
    }
    bench_work(state, bench_imagehash(last));
    img_free(last);
}
BENCHMARK(BM_HeightRange)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ the brush

static float *bench_unproject(float *out, const float *in)
{
    vrec_unproject(out, in);
    return out;
}

// A 12 x 6 raster-layer filling a 12 x 6 canvas of 1200 x 600 pixels and
// the 1000 x 500 window, in raster-editing mode.
static int bench_brushscene()
{
    cfg_setbytes(0, cfg_defaults, cfg_size);
    vrec.reset();
    vrec.counting = true;
    vrec_ortho(vrec.projection, 2.0, 3.0, 6.0, 3.0);
    view_calls = &vrec_calls;
    transform_unproject = bench_unproject;
    sys_drawable[0] = 1000;
    sys_drawable[1] = 500;
    gui_hotid = gui_activeid = -1;
    projectmode = 1;
    if (!project_brush)
        project_brush = (uint8_t *)sys_calloc(1, project_brushbytes);
    const float size[3] = {12.0f, 6.0f, 1.5f};
    memcpy(project.size, size, sizeof(size));
    project.scale = 1.0f;
    project.ppi = 100;
    project.pixelwidth = 1200;
    project.pixelheight = 600;
    project_layergroup = 0;
    int s = project_layeralloc(layer_raster);
    if (s < 0)
        return -1;
    project_layer &l = project.layers[s];
    l.data.img = img_allocfloat("flat", 1200, 600);
    const float pos[3] = {6.0f, 3.0f, 0.0f};
    memcpy(l.pos, pos, sizeof(pos));
    memcpy(l.size, size, sizeof(size));
    l.groups = 1;
    l.depth = layer_gendepth(s, 1200, 600, canvas_editnow());
    project_canvas.img = img_allocfloat("canvas", 1200, 600);
    project_selectedlayer = s;
    project_rasterselect(1);
    brush_settings.size = 0.5f;
    brush_settings.value = 0.1f;
    return s;
}

static void bench_brushdone(int s)
{
    sys_waituntil([] { return !brush_busy.load() && project_canvasrectjobs() == 0 && sys_jobspending.load() == 0; }, 60.0,
                  "raster_view_bench");
    project_setcanvasdepthrect();
    project_rasterselect(0);
    project_rastertool = -1;
    img_free(project_canvas.img);
    project_canvas.img = nullptr;
    project_layerfree(s);
    view_calls = &view_realcalls;
}

// One frame of the scripted stroke: 600 frames of 1/60 s, pressed at the
// first, a wave across the layer, released at the last.
static void bench_brushframe(int frame)
{
    const int f = frame % 600;
    sys_time = sys_time.load() + 1.0 / 60.0;
    const double t = f / 600.0;
    input_mouse[0] = (int)(100.0 + 800.0 * t);
    input_mouse[1] = (int)(250.0 + 150.0 * std::sin(t * 12.0));
    input_keyprev[key_mouseleft] = input_keyframe[key_mouseleft];
    input_keyframe[key_mouseleft] = f < 599;
    view_brushcapture();
    if (!project_running(owner_compose) && !brush_busy.load() && project_rastertool >= 2)
        view_rasterfollow();
    project_setcanvasdepthrect();
}

static void bench_brush(benchmark::State &state, int tool)
{
    const int s = bench_brushscene();
    if (s < 0) {
        state.SkipWithError("no layer");
        return;
    }
    project_rastertool = tool;
    int frame = 0;
    for (auto _ : state) {
        bench_brushframe(frame++);
        // The jobs a frame starts are done before the next frame, as they
        // are at a real frame rate; only the main thread's part is timed.
        state.PauseTiming();
        sys_waituntil([] { return !brush_busy.load() && project_canvasrectjobs() == 0; }, 60.0, "raster_view_bench");
        state.ResumeTiming();
    }
    state.counters["frames"] = frame;
    state.counters["points"] = brush_pointcount.load();
    bench_work(state, frame);
    bench_brushdone(s);
}

static void BM_BrushFrame(benchmark::State &state) { bench_brush(state, 2); }
static void BM_EmptyFrame(benchmark::State &state) { bench_brush(state, 0); }
BENCHMARK(BM_BrushFrame)->Unit(benchmark::kMicrosecond)->Iterations(bench_pick(6000, 1));
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond)->Iterations(bench_pick(6000, 1));
