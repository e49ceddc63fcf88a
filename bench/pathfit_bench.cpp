// The piecewise cubic fit of a DXF polyline (addcurvepoly) beside the
// window-by-window scan it replaced (tests/geom/pathfitref.h), on one
// polyline of n vertices at the DXF reader's default tolerance for a
// drawing of 100 units: a large circle, whose windows all reach sqrt(n)
// vertices (the worst case of the scan), and a wandering line whose windows
// end at every length. The smoke run takes the 2,000-vertex sizes.
#include "benchsetup.h"

#include "../tests/geom/pathfitref.h"
#include "geom/path.h"
#include "geom/pathedit.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

static bench_tables bench_setup(false);

// The DXF reader's tolerance at "DXF Tolerance" 0 for a drawing of 100.
constexpr float bench_tolerance = 100.0f * 0.00005f;

static std::vector<float> bench_polyline(int kind, int n)
{
    std::vector<float> v;
    v.reserve(3 * (size_t)n);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> turn(-0.02, 0.02);
    double x = 0, y = 0, heading = 0, bend = 0;
    for (int i = 0; i < n; i++) {
        if (kind == 0) {
            const double a = 2 * M_PI * i / n;
            x = 50 * std::cos(a);
            y = 50 * std::sin(a);
        } else {
            if (i % 200 == 0)
                bend = turn(rng);
            heading += bend;
            x += 100.0 / n * std::cos(heading);
            y += 100.0 / n * std::sin(heading);
        }
        v.insert(v.end(), {(float)x, (float)y, 0.0f});
    }
    return v;
}

template <int (*fit)(path *, int, const float *, int, float)>
static void bench_fit(benchmark::State &state, int kind)
{
    const int n = (int)state.range(0);
    std::vector<float> v = bench_polyline(kind, n);
    int knots = 0;
    for (auto _ : state) {
        path *p = path_new();
        fit(p, n, v.data(), 0, bench_tolerance);
        knots = p->knum;
        path_free(p);
    }
    state.counters["knots"] = knots;
    state.counters["vertices/s"] = benchmark::Counter((double)n, benchmark::Counter::kIsIterationInvariantRate);
}

static void BM_FitCircle(benchmark::State &state)
{
    bench_fit<addcurvepoly>(state, 0);
}
static void BM_FitCircleWindowScan(benchmark::State &state)
{
    bench_fit<pathfitref::addcurvepoly>(state, 0);
}
static void BM_FitWander(benchmark::State &state)
{
    bench_fit<addcurvepoly>(state, 1);
}
static void BM_FitWanderWindowScan(benchmark::State &state)
{
    bench_fit<pathfitref::addcurvepoly>(state, 1);
}

BENCHMARK(BM_FitCircle)->Arg(2000)->Arg(20000)->Arg(200000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitCircleWindowScan)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FitWander)->Arg(2000)->Arg(20000)->Arg(200000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitWanderWindowScan)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);
