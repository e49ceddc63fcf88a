// What the relief generators cost over a plate of holes, where a flat end
// mill's lines climb and come down upright walls at every hole: Parallel,
// Chevron and Spiral with a 1/8 inch flat and ball nose over a 1024 x 1024
// plate (4 x 4 inch) of 13 x 13 holes, three levels; and drilling of 2,000
// outlines (a 2048 x 2048 plate of 1,000 holes of the bit's size and 1,000
// ellipses of the same area). Each run reports the processor seconds of the
// generator's own thread (the drape and its walls), of the whole process
// (the narrow-feature count's bands on the workers too) and the wall
// seconds, for the first run in the process (what a user's Apply costs)
// and for the runs after it. It uses only the generators' entry points, so
// it builds against older commits for a side-by-side run.
#include "cambench.h"
#include "cam/cam.h"
#include "cam/chevron.h"
#include "cam/drillholes.h"
#include "cam/generate.h"
#include "cam/parallel.h"
#include "cam/spiral.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "project/project.h"

#include "smoke.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

static const int bench_side = bench_pick(1024, 128), bench_drillside = bench_pick(2048, 256);
constexpr float bench_plateinches = 4.0f, bench_drillinches = 8.0f, bench_bit = 0.125f;

static bench_tables bench_setup(true);

static double bench_threadcpu()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

static double bench_processcpu()
{
    return (double)std::clock() / CLOCKS_PER_SEC;
}

// The plate, its top at the stock top, with 13 x 13 round holes 0.2 inch
// across and 0.35 inch deep; anti-aliased.
static image *bench_plate()
{
    image *img = img_allocfloat("holeplate", bench_side, bench_side);
    float *f = (float *)img->pixels;
    const float p = bench_plateinches / bench_side, pitch = bench_plateinches / 13, r = 0.1f, floor = 0.3f;
    for (int j = 0; j < bench_side; j++)
        for (int i = 0; i < bench_side; i++) {
            const float x = (i + 0.5f) * p, y = (j + 0.5f) * p;
            const float cx = (std::floor(x / pitch) + 0.5f) * pitch, cy = (std::floor(y / pitch) + 0.5f) * pitch;
            const float d = std::hypot(x - cx, y - cy) - r;
            f[(size_t)j * bench_side + i] = floor + (1.0f - floor) * std::clamp(d / p + 0.5f, 0.0f, 1.0f);
        }
    return img;
}

// 45 x 45 cells of 0.175 inch, alternately a hole of the bit's size and an
// ellipse (2:1) of its area; anti-aliased.
static image *bench_drillplate()
{
    image *img = img_allocfloat("drillplate", bench_drillside, bench_drillside);
    float *f = (float *)img->pixels;
    std::fill(f, f + (size_t)bench_drillside * bench_drillside, 1.0f);
    const float p = bench_drillinches / bench_drillside, r = bench_bit / 2, cell = 0.175f;
    const float a = r * 1.41421356f, b = r / 1.41421356f;
    for (int n = 0; n < 2000; n++) {
        const float cx = (n % 45 + 0.6f) * cell, cy = (n / 45 + 0.6f) * cell;
        const bool hole = n % 2 == 0;
        const int i0 = std::max(0, (int)((cx - a) / p) - 2), i1 = std::min(bench_drillside, (int)((cx + a) / p) + 3);
        const int j0 = std::max(0, (int)(bench_drillside - (cy + a) / p) - 2);
        const int j1 = std::min(bench_drillside, (int)(bench_drillside - (cy - a) / p) + 3);
        for (int j = j0; j < j1; j++)
            for (int i = i0; i < i1; i++) {
                const float x = (i + 0.5f) * p - cx, y = (bench_drillside - j - 0.5f) * p - cy;
                const float d = hole ? std::hypot(x, y) - r : (std::hypot(x / a, y / b) - 1.0f) * b;
                float &v = f[(size_t)j * bench_drillside + i];
                v = std::min(v, std::clamp(d / p + 0.5f, 0.0f, 1.0f));
            }
    }
    return img;
}

// Sums of a benchmark's runs, the first apart.
struct bench_cpu {
    double thread = 0, process = 0, wall = 0;
    double firstthread = 0, firstprocess = 0, firstwall = 0;
    int runs = 0;

    void run(benchmark::State &state, camop_generator gen, camop *op)
    {
        const double t0 = bench_threadcpu(), p0 = bench_processcpu(), w0 = sys_seconds();
        gen(op);
        const double t = bench_threadcpu() - t0, p = bench_processcpu() - p0, w = sys_seconds() - w0;
        if (runs++ == 0)
            firstthread = t, firstprocess = p, firstwall = w;
        else
            thread += t, process += p, wall += w;
        state.PauseTiming();
        bench_work(state, bench_toolpathhash(op->toolpath));
        toolpath_free(op->toolpath);
        state.ResumeTiming();
    }
    void report(benchmark::State &state) const
    {
        const double n = std::max(1, runs - 1);
        state.counters["first_thread_s"] = firstthread;
        state.counters["first_cpu_s"] = firstprocess;
        state.counters["first_wall_s"] = firstwall;
        state.counters["thread_s"] = runs > 1 ? thread / n : firstthread;
        state.counters["cpu_s"] = runs > 1 ? process / n : firstprocess;
        state.counters["wall_s"] = runs > 1 ? wall / n : firstwall;
    }
};

struct bench_gen {
    int type;
    camop_generator fn;
    float aux[3];
};
static const bench_gen bench_gens[] = {
    {1, camop_parallel, {0, 0, 0}},
    {2, camop_chevron, {30, 0.5f, 0.25f}},
    {3, camop_spiral, {0, 0, 0}},
};

// range(0): the generator; range(1): 0 a flat end mill, 1 a ball nose.
static void bench_holeplate(benchmark::State &state)
{
    bench_caminches();
    const bench_gen &b = bench_gens[state.range(0)];
    const bool ball = state.range(1) == 1;
    cam_settool(1, ball ? "ball 1/8" : "flat 1/8", tool_cylinder, 1, 2, bench_bit, 0.5f, ball ? bench_bit / 2 : 0.0f,
                1.5f, 20.0f);
    bench_usecanvas(bench_plate(), bench_plateinches, 0.5f);
    static camop op;
    bench_cpu cpu;
    for (auto _ : state) {
        op.type = b.type, op.tool = 1, op.feed = 60, op.engagefeed = 20, op.dir = 2, op.entry = 1;
        op.step = 40.0f, op.flags = camop_percentstep;
        op.z_min = 0.0f, op.z_max = 0.3f, op.z_doc = 0.1f;
        op.z_safe = 0.1f, op.stock = 0.0f, op.cont = nullptr, op.toolpath = -1;
        memcpy(op.aux, b.aux, sizeof(op.aux));
        op.generating = 1;
        op.time = (float)sys_seconds();
        cpu.run(state, b.fn, &op);
    }
    cpu.report(state);
    bench_dropcanvas();
}
BENCHMARK(bench_holeplate)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(bench_pick(4, 1))
    ->UseRealTime();

static void bench_drill2000(benchmark::State &state)
{
    bench_caminches();
    cam_settool(1, "drill 1/8", tool_cylinder, 1, 2, bench_bit, 0.5f, 0.0f, 1.5f, 20.0f);
    bench_usecanvas(bench_drillplate(), bench_drillinches, 0.5f);
    static camop op;
    bench_cpu cpu;
    for (auto _ : state) {
        bench_drillop(op);
        cpu.run(state, cam_drillholes, &op);
    }
    cpu.report(state);
    bench_dropcanvas();
}
BENCHMARK(bench_drill2000)->Unit(benchmark::kSecond)->Iterations(bench_pick(3, 1))->UseRealTime();
