// The simulation texture under Xvfb (report only): one playback frame of
// the view pass replacing 256 dirty rectangles (every cell of the 16 x 16
// grid, each its own rectangle) of the default 1024-pixel depth-map, beside
// the full upload of that map. Milliseconds per frame, the GL finished.
#include "cam/simulate.h"
#include "img/imagetex.h"
#include "project/canvas.h"
#include "project/project.h"
#include "sys/config.h"
#include "view/modes.h"
#include "view/simview.h"

#include "benchgl.h"
#include "benchsetup.h"

#include <benchmark/benchmark.h>

#include <cstring>

// The default resolution's map over a square canvas, installed as the
// pass's depth-map with its texture uploaded once; null without GL.
static image *bench_simmap()
{
    static image *map = [] {
        static bench_tables tables(false);
        if (!bench_startgl("simulation texture bench"))
            return (image *)nullptr;
        cfg_setbytes(0, cfg_defaults, cfg_size);
        project.aspect = 1.0f;
        const float size[3] = {8, 8, 1};
        memcpy(project.size, size, sizeof(size));
        project.scale = 1.0f;
        projectmode = 1; // nothing is played: the pass only uploads
        sim_depthmapsize();
        image *m = bench_field("sim_image", sim_width, 0.3f);
        project_canvas.simulation = m;
        sim_state.done = 1;
        sim_state.numrects = 0;
        view_simulation(); // the first upload is whole
        glFinish();
        return m;
    }();
    return map;
}

static void BM_PartialUpload256Rects(benchmark::State &state)
{
    if (!bench_simmap()) {
        state.SkipWithError("no GL context");
        return;
    }
    for (int k = 0; k < sim_maxrects; k++) {
        const int32_t r[4] = {k % sim_cells, k / sim_cells, k % sim_cells, k / sim_cells};
        memcpy(sim_state.rects[k], r, sizeof(r));
    }
    for (auto _ : state) {
        sim_state.numrects = sim_maxrects;
        sim_state.done = 1;
        view_simulation();
        glFinish();
    }
    state.counters["side"] = sim_width;
    bench_work(state, project_canvas.simtexture >= 0 ? (double)sim_width * sim_width : 0.0);
}
BENCHMARK(BM_PartialUpload256Rects)->Unit(benchmark::kMillisecond);

static void BM_FullUpload(benchmark::State &state)
{
    image *map = bench_simmap();
    if (!map) {
        state.SkipWithError("no GL context");
        return;
    }
    for (auto _ : state) {
        r_freetexture(project_canvas.simtexture);
        project_canvas.simtexture = img_texture("simulation_depth", map, sim_texturefilter);
        glFinish();
    }
    state.counters["side"] = sim_width;
    bench_work(state, project_canvas.simtexture >= 0 ? (double)map->width * map->height : 0.0);
}
BENCHMARK(BM_FullUpload)->Unit(benchmark::kMillisecond);
