// Sweep Paths with two rails into a 2048 x 2048 layer (worked at twice that
// and scaled down): two wavy rails across a 20-unit paths-layer, three
// arched profiles at their start, middle and end, smooth and linear.
#include "benchsetup.h"
#include "geom/path.h"
#include "geom/pathedit.h"
#include "project/genraster.h"
#include "project/layer.h"
#include "project/pathsweep.h"
#include "project/project.h"

#include "smoke.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

static bench_tables bench_setup(true);

static const int bench_side = bench_pick(2048, 256);

// A rail across the layer (local -0.45..0.45 in x) at y0, waving twice.
static int bench_rail(path *p, float y0)
{
    // There are 64 samples from x = -0.45 to 0.45. sin(4πx) over that 0.9 span makes 1.8 periods
    // of amplitude 0.08 around y0.
    std::vector<float> v;
    for (int i = 0; i < 64; i++) {
        const float x = -0.45f + 0.9f * (float)i / 63.0f;
        v.insert(v.end(), {x, y0 + 0.08f * std::sin(4.0f * (float)M_PI * x), 0.0f});
    }
    // The returned curve index becomes the rail's entry in pathsweep_rails.
    return addcurvepoly(p, 64, v.data(), 0, 0.0f);
}

// An arch over a chord of 0.3 along x, peak at a third of its chord.
static int bench_profile(path *p, float y, float peak)
{
    std::vector<float> v;
    // There are 17 samples; x runs from -0.15 to 0.15, and the height above y is peak·sin(πt),
    // highest at k = 8.
    for (int k = 0; k <= 16; k++) {
        const float t = (float)k / 16.0f;
        v.insert(v.end(), {-0.15f + 0.3f * t, y + peak * std::sin((float)M_PI * t), 0.0f});
    }
    return addcurvepoly(p, 17, v.data(), 0, 0.0f);
}

static int bench_layer()
{
    // The slot is cached, so the smooth and the linear runs both sweep one layer that is built
    // only once.
    static int slot = -1;
    if (slot >= 0)
        return slot;
    // 20.48 units at 100 ppi gives 2048 pixels per side of the project.
    project.size[0] = project.size[1] = 20.48f;
    project.size[2] = 1.0f;
    project.scale = 1.0f;
    project.ppi = 100;
    slot = project_layeralloc(layer_paths);
    project_layer &l = project.layers[slot];
    // The layer is centred on the project and 20 units wide, so local ±0.45 spans 18 units.
    l.pos[0] = l.pos[1] = 10.24f;
    l.size[0] = l.size[1] = 20.0f;
    l.size[2] = 1.0f;
    l.data.pth = path_new();
    path *p = l.data.pth;
    pathsweep_numrails = 2;
    pathsweep_rails[0] = bench_rail(p, -0.15f);
    pathsweep_rails[1] = bench_rail(p, 0.15f);
    pathsweep_numprofiles = 3;
    const float peaks[3] = {0.05f, 0.1f, 0.07f};
    for (int k = 0; k < 3; k++) {
        // The profiles sit at y 0.30, 0.35 and 0.40. They are placed at positions 0, 0.5 and 1 on
        // both rails: start, middle and end.
        pathsweep_profiles[k] = bench_profile(p, 0.3f + 0.05f * (float)k, peaks[k]);
        pathsweep_positions[0][k] = pathsweep_positions[1][k] = 0.5f * (float)k;
    }
    return slot;
}

static void bench_request(int slot)
{
    // The request is zeroed first, so nothing from a previous iteration carries over.
    layer_genrequest = {};
    layer_genrequest.layer = slot;
    layer_genrequest.centre[0] = layer_genrequest.centre[1] = 10.24f;
    layer_genrequest.size[0] = layer_genrequest.size[1] = 20.48f;
    layer_genrequest.size[2] = 1.0f;
    // Width comes from bench_side and samples is 2.0; the file's header describes this as work at
    // twice the size, scaled down.
    layer_genrequest.width = layer_genrequest.height = bench_side;
    layer_genrequest.samples = 2.0f;
    layer_genkind = 6;
    // layer_gendone is cleared, so the check after the job reflects only this run.
    layer_gendone = 0;
}

static void bench_sweep(benchmark::State &state)
{
    const int slot = bench_layer();
    // Argument 1 selects the smooth sweep and 0 the linear one.
    pathsweep_smooth = (int32_t)state.range(0);
    int width = 0, height = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench_request(slot);
        // Copying the job is left out of the timed part.
        pathsweep_job *job = pathsweep_copy(slot);
        state.ResumeTiming();
        job_genpathsweep(job);
        state.PauseTiming();
        // If no result image was produced, the benchmark stops with an error instead of hashing.
        if (!layer_gendone || !layer_genrequest.result) {
            state.SkipWithError("no layer generated");
            break;
        }
        width = layer_genrequest.result->width, height = layer_genrequest.result->height;
        bench_work(state, bench_imagehash(layer_genrequest.result));
        // The result is freed and the generation state reset, so the next request starts clean.
        img_free(layer_genrequest.result);
        layer_genrequest.result = nullptr;
        layer_genkind = 0;
        layer_gendone = 0;
        state.ResumeTiming();
    }
    state.counters["width"] = width;
    state.counters["height"] = height;
    state.counters["workers"] = sys_numthreads.load();
}
// Each sweep kind runs as its own benchmark in real time, for 3 iterations or 1.
BENCHMARK(bench_sweep)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(bench_pick(3, 1))->UseRealTime();
