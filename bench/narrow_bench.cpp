// The count of features narrower than the tool, as a share of the runs it
// ends: Parallel carving of the 2048 x 2048 relief of parallel_bench (one
// level, 1/8 inch ball nose; the count erodes the tip surface), and
// drilling of a 2048 x 2048 plate holding 1,000 holes of the bit's size
// and 1,000 narrower ones (the count erodes and grows the hollows of the
// contour height). The count's seconds come from its "narrow features
// (elapsed" log line, wall and processor; "features" is what it found. The
// processor shares hold on a loaded machine, where the workers' bands wait
// for a core and the wall seconds of both vary by half.
#include "benchtemp.h"
#include "cambench.h"
#include "cam/drillholes.h"
#include "cam/parallel.h"

#include "smoke.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

static const int bench_side = bench_pick(2048, 256);
constexpr float bench_inches = 8.0f;

static bench_tables bench_setup(true);

// The count's seconds and its features from the run's log.
struct bench_count {
    double seconds = 0.0, processor = 0.0;
    int features = 0;
};

static bench_count bench_readcount(const std::string &path)
{
    bench_count c;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(" (elapsed ");
        if (at == std::string::npos || line.find(" narrow feature") == std::string::npos)
            continue;
        c.seconds += std::atof(line.c_str() + at + 10);
        const size_t cpu = line.find(", processor ", at);
        if (cpu != std::string::npos)
            c.processor += std::atof(line.c_str() + cpu + 12);
        const size_t dots = line.find("...");
        if (dots != std::string::npos)
            c.features = std::atoi(line.c_str() + dots + 3);
    }
    return c;
}

// Sums over a benchmark's runs.
struct bench_sums {
    double total = 0.0, processor = 0.0;
    bench_count count;
    int features = 0;

    // Runs gen on op, its log read for the count; the toolpath's hash is
    // the run's work, and the toolpath goes, outside the timing.
    void run(benchmark::State &state, camop_generator gen, camop *op, const std::string &log)
    {
        const std::clock_t c0 = std::clock();
        total += bench_runlogged(gen, op, log);
        processor += (double)(std::clock() - c0) / CLOCKS_PER_SEC;
        state.PauseTiming();
        const bench_count c = bench_readcount(log);
        count.seconds += c.seconds, count.processor += c.processor, features = c.features;
        bench_work(state, bench_toolpathhash(op->toolpath));
        toolpath_free(op->toolpath);
        state.ResumeTiming();
    }
    void report(benchmark::State &state) const
    {
        const double n = (double)state.iterations();
        state.counters["seconds"] = total / n;
        state.counters["count_s"] = count.seconds / n;
        state.counters["count_share"] = total > 0 ? count.seconds / total : 0.0;
        state.counters["cpu_s"] = processor / n;
        state.counters["count_cpu_s"] = count.processor / n;
        state.counters["count_cpu_share"] = processor > 0 ? count.processor / processor : 0.0;
        state.counters["features"] = features;
    }
};

static void bench_narrowparallel(benchmark::State &state)
{
    bench_caminches();
    cam_settool(1, "ball 1/8", tool_cylinder, 1, 2, 0.125f, 0.5f, 0.0625f, 1.5f, 20.0f);
    bench_usecanvas(bench_field("relief", bench_side, 0.3f), bench_inches, 0.5f);
    static camop op;
    const std::string log = bench_temppath("narrow-parallel.log");
    bench_sums sums;
    for (auto _ : state) {
        op.type = 1, op.tool = 1, op.feed = 60, op.engagefeed = 20, op.dir = 2, op.entry = 1;
        op.step = 10.0f, op.flags = camop_percentstep;
        op.z_min = 0.0f, op.z_max = 0.5f, op.z_doc = 0.5f;
        op.z_safe = 0.1f, op.stock = 0.0f, op.cont = nullptr, op.toolpath = -1;
        op.generating = 1;
        op.time = (float)sys_seconds();
        sums.run(state, camop_parallel, &op, log);
    }
    sums.report(state);
    bench_dropcanvas();
}
BENCHMARK(bench_narrowparallel)->Unit(benchmark::kSecond)->Iterations(bench_pick(3, 1))->UseRealTime();

// A plate with 45 x 45 cells of 0.175 inch, alternately a hole of the
// bit's size and one of two thirds of it, through the plate; anti-aliased.
static image *bench_plate(float bit)
{
    image *img = img_allocfloat("narrowplate", bench_side, bench_side);
    float *f = (float *)img->pixels;
    std::fill(f, f + (size_t)bench_side * bench_side, 1.0f);
    const float p = bench_inches / bench_side, cell = 0.175f;
    for (int n = 0; n < 2000; n++) {
        const float cx = (n % 45 + 0.6f) * cell, cy = (n / 45 + 0.6f) * cell;
        const float r = n % 2 == 0 ? bit / 2 : bit / 3;
        const int i0 = std::max(0, (int)((cx - r) / p) - 2), i1 = std::min(bench_side, (int)((cx + r) / p) + 3);
        const int j0 = std::max(0, (int)(bench_side - (cy + r) / p) - 2);
        const int j1 = std::min(bench_side, (int)(bench_side - (cy - r) / p) + 3);
        for (int j = j0; j < j1; j++)
            for (int i = i0; i < i1; i++) {
                const float d = std::hypot((i + 0.5f) * p - cx, (bench_side - j - 0.5f) * p - cy) - r;
                float &v = f[(size_t)j * bench_side + i];
                v = std::min(v, std::clamp(d / p + 0.5f, 0.0f, 1.0f));
            }
    }
    return img;
}

static void bench_narrowdrill(benchmark::State &state)
{
    bench_caminches();
    const float bit = 0.125f;
    cam_settool(1, "drill 1/8", tool_cylinder, 1, 2, bit, 0.5f, 0.0f, 1.5f, 20.0f);
    bench_usecanvas(bench_plate(bit), bench_inches, 0.5f);
    static camop op;
    const std::string log = bench_temppath("narrow-drill.log");
    bench_sums sums;
    for (auto _ : state) {
        bench_drillop(op);
        sums.run(state, cam_drillholes, &op, log);
    }
    sums.report(state);
    bench_dropcanvas();
}
BENCHMARK(bench_narrowdrill)->Unit(benchmark::kSecond)->Iterations(bench_pick(3, 1))->UseRealTime();
