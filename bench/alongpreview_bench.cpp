// The along-paths preview on the recording call table, counting only (no
// GL, textures not uploaded): the build from 200 wavy curves of a paths-layer
// and a 256 x 64 raster-layer, one frame drawing its bands in single- and
// double-path mode, and beside them the plain sampling of the same curves
// with path_curveverts at the same step, which the build cannot do without.
#include "../tests/view/viewrecorder.h"
#include "benchsetup.h"

#include "geom/path.h"
#include "project/alongpaths.h"
#include "project/layer.h"
#include "project/project.h"
#include "sys/config.h"
#include "view/alongpreview.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

static bench_tables bench_along_tables(false);

constexpr int bench_curves = 200;

static int bench_paths = -1, bench_target = -1;

static int bench_noupload(const char *, const image *, int) { return -1; }

// Paths-layer at slot 0 (10 x 6 units) of wavy open curves of six knots,
// raster-layer at slot 1 selected as the target.
static void bench_project()
{
    for (int i = 0; i < project_maxlayers; i++)
        if (project.layers[i].type != layer_free)
            project_layerfree(i);
    const float size[3] = {12.0f, 8.0f, 1.0f};
    memcpy(project.size, size, sizeof(size));
    project.scale = 1.0f;
    project_selectedlayer = -1;
    bench_paths = project_layeralloc(layer_paths);
    path *p = path_new();
    for (int c = 0; c < bench_curves; c++) {
        const int d = path_newcurve(p);
        const float y0 = -0.45f + 0.9f * (float)c / bench_curves;
        for (int k = 0; k < 6; k++) {
            const float x = -0.45f + 0.18f * (float)k, y = y0 + (k % 2 ? 0.02f : -0.02f);
            const float pt[3] = {x, y, 0.0f};
            const int n = path_prependknot(p, d, pt);
            p->knots[n].h1[0] = x - 0.06f;
            p->knots[n].h2[0] = x + 0.06f;
        }
    }
    project_layer &pl = project.layers[bench_paths];
    pl.data.pth = p;
    pl.size[0] = 10.0f, pl.size[1] = 6.0f;
    pl.pos[0] = 6.0f, pl.pos[1] = 4.0f;
    bench_target = project_layeralloc(layer_raster);
    image *img = img_allocfloat("along", 256, 64);
    for (int i = 0; i < 256 * 64; i++)
        ((float *)img->pixels)[i] = 0.5f + 0.5f * std::sin((float)i * 0.01f);
    project_layer &tl = project.layers[bench_target];
    tl.data.img = img;
    tl.size[0] = 1.0f, tl.size[1] = 0.25f;
    alongpath.layer = bench_target;
    project_selectedlayer = bench_target;
    alongpath.byreps = 0, alongpath.scale = 1.0f, alongpath.repeat = 1, alongpath.spacing = 0.25f;
}

static void bench_begin(int mode)
{
    cfg_setbytes(0, cfg_defaults, cfg_size);
    vrec.reset();
    vrec.counting = true;
    view_calls = &vrec_calls;
    view_alonguploadtexture = bench_noupload;
    bench_project();
    alongpath.mode = mode;
}

static void bench_end()
{
    alongpath.mode = 0;
    view_alongpreview();
    view_calls = &view_realcalls;
    for (int i = 0; i < project_maxlayers; i++)
        if (project.layers[i].type != layer_free)
            project_layerfree(i);
}

static void BM_AlongPreviewBuild(benchmark::State &state)
{
    bench_begin(1);
    for (auto _ : state) {
        view_alongpreviewfree();
        view_alongpreview();
        benchmark::DoNotOptimize(alongpaths_preview.verts.data());
    }
    state.counters["verts"] = (double)alongpaths_preview.verts.size() / 3.0;
    bench_work(state, bench_hash(alongpaths_preview.verts.data(), alongpaths_preview.verts.size() * sizeof(float)));
    bench_end();
}
BENCHMARK(BM_AlongPreviewBuild)->Unit(benchmark::kMillisecond);

static void bench_draw(benchmark::State &state, int mode)
{
    bench_begin(mode);
    view_alongpreview();
    for (auto _ : state) {
        vrec.clear();
        view_alongpreview();
        benchmark::DoNotOptimize(vrec.vertices);
    }
    state.counters["vertices/frame"] = (double)vrec.vertices;
    bench_work(state, (double)vrec.vertices);
    bench_end();
}
static void BM_AlongPreviewFrame_Single(benchmark::State &s) { bench_draw(s, 1); }
static void BM_AlongPreviewFrame_Double(benchmark::State &s) { bench_draw(s, 2); }
BENCHMARK(BM_AlongPreviewFrame_Single)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlongPreviewFrame_Double)->Unit(benchmark::kMillisecond);

// The anchor: the same curves sampled at the build's step, nothing more.
static void BM_CurveVertsAnchor(benchmark::State &state)
{
    bench_begin(1);
    const project_layer &l = project.layers[bench_paths];
    const path *p = l.data.pth;
    const float step = 0.1f / std::max(l.size[0], l.size[1]);
    long verts = 0;
    for (auto _ : state) {
        verts = 0;
        for (int c = p->ctail; c != -1; c = p->curves[c].next) {
            int n = 0;
            float *v = path_curveverts(p, c, step, &n);
            benchmark::DoNotOptimize(v);
            sys_free(v);
            verts += n;
        }
    }
    bench_work(state, (double)verts);
    bench_end();
}
BENCHMARK(BM_CurveVertsAnchor)->Unit(benchmark::kMillisecond);
