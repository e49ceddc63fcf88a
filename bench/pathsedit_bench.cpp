// The paths-edit actions that run in the frame of their click: Remove
// Duplicates over 2,000 closed curves (random boxes and circles, one in ten
// a copy of another), beside one path_curveverts pass over the same curves
// (the sampling it cannot do without), and Simplify of one 50,000-knot
// curve, repeated until nothing more goes as the panel does, with the same
// curve from 12,500 to 200,000 knots to show how its time grows.
#include "benchsetup.h"
#include "geom/path.h"
#include "geom/pathedit.h"
#include "mainwindow/pathsedit.h"

#include "smoke.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

static bench_tables bench_setup(true);

static const int bench_curves = bench_pick(2000, 100);
static const int bench_knots = bench_pick(50000, 2500);

// Boxes and circles (eight knots) of random size and place in -0.5..0.5;
// every tenth curve repeats the one before it.
static path *bench_shapes()
{
    std::mt19937 rng(2000);
    std::uniform_real_distribution<float> pos(-0.45f, 0.45f), size(0.005f, 0.05f);
    path *p = path_new();
    float cx = 0, cy = 0, r = 0;
    bool circle = false;
    for (int i = 0; i < bench_curves; i++) {
        if (i % 10 != 9) {
            cx = pos(rng), cy = pos(rng), r = size(rng);
            circle = i % 2;
        }
        const int c = path_newcurve(p);
        const int n = circle ? 8 : 4;
        for (int k = 0; k <= n; k++) {
            const float a = 6.2831853f * (float)(k % n) / (float)n + (circle ? 0.0f : 0.7853982f);
            const float v[3] = {cx + r * std::cos(a), cy + r * std::sin(a), 0.0f};
            path_prependknot(p, c, v);
        }
        p->curves[c].closed = 1;
    }
    return p;
}

static void BM_RemoveDuplicates(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        path *p = bench_shapes();
        state.ResumeTiming();
        const int removed = pathsedit_dupes(p, 0.5f);
        benchmark::DoNotOptimize(removed);
        state.PauseTiming();
        bench_work(state, removed);
        path_free(p);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RemoveDuplicates)->Unit(benchmark::kMillisecond);

// The baseline: the sampling Remove Duplicates starts with, alone.
static void BM_CurveVertsPass(benchmark::State &state)
{
    path *p = bench_shapes();
    long verts = 0;
    for (auto _ : state) {
        verts = 0;
        for (int c = p->ctail; c != -1; c = p->curves[c].next) {
            int n = 0;
            float *v = path_curveverts(p, c, 0.1f, &n);
            benchmark::DoNotOptimize(v);
            sys_free(v);
            verts += n;
        }
    }
    bench_work(state, (double)verts);
    path_free(p);
}
BENCHMARK(BM_CurveVertsPass)->Unit(benchmark::kMillisecond);

// One wavy open curve of knots knots, reduced until nothing more goes.
static void bench_simplify(benchmark::State &state, int knots)
{
    for (auto _ : state) {
        state.PauseTiming();
        path *p = path_new();
        const int c = path_newcurve(p);
        for (int k = 0; k < knots; k++) {
            const float x = -0.5f + (float)k / (float)knots;
            const float v[3] = {x, 0.2f * std::sin(40.0f * x) + 0.001f * std::sin(3000.0f * x), 0.0f};
            path_prependknot(p, c, v);
        }
        state.ResumeTiming();
        int removed = 0;
        for (int r = path_reduceknots(p, c, 0.00025f); r > 0; r = path_reduceknots(p, c, 0.00025f))
            removed += r;
        benchmark::DoNotOptimize(removed);
        state.PauseTiming();
        bench_work(state, removed);
        path_free(p);
        state.ResumeTiming();
    }
}

static void BM_SimplifyLongCurve(benchmark::State &state)
{
    bench_simplify(state, bench_knots);
}
BENCHMARK(BM_SimplifyLongCurve)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same curve at twice and four times the knots and below: the time
// grows with the count, not with its square.
static void BM_SimplifyScaling(benchmark::State &state)
{
    bench_simplify(state, (int)state.range(0));
}
BENCHMARK(BM_SimplifyScaling)->Arg(12500)->Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
