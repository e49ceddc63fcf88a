// Paths Carving of a 500-curve paths-layer over a 2048 x 2048 relief (8 x 8
// x 0.5 inch), draped on the canvas widened by a 1/8 inch ball's profile,
// in 4 levels of 1/8 inch: the seconds of a whole run.
#include "cambench.h"
#include "cam/cam.h"
#include "cam/engage.h"
#include "cam/generate.h"
#include "cam/pathscut.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "geom/path.h"
#include "project/layer.h"
#include "project/project.h"

#include "smoke.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

// Pixel side of the relief field; bench_pick chooses between 2048 and 256.
static const int bench_side = bench_pick(2048, 256);

static bench_tables bench_setup(true);

// 500 cubic curves across the layer, every tenth closed through a third knot.
static int bench_layer()
{
    // The layer is centred at (4, 4) with an 8 x 8 size, so it covers the whole 8 x 8 inch project
    // set up in bench_pathscut.
    const int slot = project_layeralloc(layer_paths);
    project_layer &l = project.layers[slot];
    l.pos[0] = l.pos[1] = 4;
    l.size[0] = l.size[1] = 8, l.size[2] = 1;
    l.data.pth = path_new();
    std::mt19937 rng(500);
    // Knot coordinates are layer-local, and the range -0.45..0.45 keeps every knot inside the
    // layer's half-width.
    std::uniform_real_distribution<float> u(-0.45f, 0.45f);
    for (int n = 0; n < 500; n++) {
        const int c = path_newcurve(l.data.pth);
        const int knots = n % 10 == 0 ? 4 : 2;
        float first[3] = {u(rng), u(rng), 0};
        for (int k = 0; k < knots; k++) {
            float p[3] = {u(rng), u(rng), 0};
            // With four knots, knots 0 and 3 both take the first point, so the closed curve
            // returns to its start. With two knots, the last is redrawn below. Both random draws
            // for p are still made first, so the sequence from the fixed seed stays the same.
            if (k == 0 || k == knots - 1)
                std::memcpy(p, first, sizeof(p));
            if (k == knots - 1 && knots == 2)
                p[0] = u(rng), p[1] = u(rng);
            const int kn = path_prependknot(l.data.pth, c, p);
            for (int a = 0; a < 2; a++) {
                // Each handle lies within 0.045 of its knot on each axis.
                l.data.pth->knots[kn].h1[a] = p[a] + 0.1f * u(rng);
                l.data.pth->knots[kn].h2[a] = p[a] + 0.1f * u(rng);
            }
        }
        l.data.pth->curves[c].closed = knots == 4;
    }
    return slot;
}

static void bench_pathscut(benchmark::State &state)
{
    // Project units are reset on every call, so the layer, tool and canvas match the 8 x 8 x 0.5
    // inch setup.
    project.scale = 1.0f;
    project.size[0] = project.size[1] = 8, project.size[2] = 0.5f;
    bench_caminches();
    cam_settool(1, "ball 1/8", tool_cylinder, 1, 2, 0.125f, 0.5f, 0.0625f, 1.5f, 20.0f);
    bench_usecanvas(bench_field("relief", bench_side, 0.3f), 8, 0.5f);
    const int slot = bench_layer();
    // The layer is passed to the operation by uid, not by slot, together with the surface and
    // cutter option bits.
    const uint32_t uid = project.layers[slot].uid, options = pathscut_surface | pathscut_cutter;
    static camop op;
    double total = 0.0;
    for (auto _ : state) {
        // op is static and reused, so every field the operation reads is set again on each
        // iteration. entry and dir are cleared here and then given their real values on the next
        // line.
        op.dir = 0, op.entry = 0, op.flags = 0, op.stock = 0.0f, op.z_min = 0.0f, op.cont = nullptr;
        op.type = 12, op.tool = 1, op.feed = 60, op.engagefeed = 20, op.entry = 1, op.dir = 2;
        // The uid and option words are copied as raw bytes into aux, not converted to float.
        std::memcpy(&op.aux[0], &uid, sizeof(uid));
        std::memcpy(&op.aux[1], &options, sizeof(options));
        op.z_max = 0.5f, op.z_doc = 0.125f, op.z_safe = 0.1f;
        op.toolpath = -1, op.generating = 1;
        op.time = (float)sys_seconds();
        // The run is timed with sys_seconds as well as by the framework; total gives the per-run
        // seconds counter.
        const double t0 = sys_seconds();
        cam_pathscut(&op);
        total += sys_seconds() - t0;
        // Timing pauses so that hashing and freeing the toolpath are not counted.
        state.PauseTiming();
        state.counters["paths"] = toolpaths[op.toolpath].num_paths;
        bench_work(state, bench_toolpathhash(op.toolpath));
        toolpath_free(op.toolpath);
        state.ResumeTiming();
    }
    state.counters["seconds"] = total / state.iterations();
    project_layerfree(slot);
    bench_dropcanvas();
}
BENCHMARK(bench_pathscut)->Unit(benchmark::kSecond)->Iterations(bench_pick(2, 1))->UseRealTime();
