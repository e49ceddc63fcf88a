// DXF import speed of a drilling pattern: 10,000 and 100,000 CIRCLEs of four
// sizes (and the same count of quarter ARCs), read and pathed from the text
// in memory by dxf_loadtext, so nothing is written to disk. The counter
// "per entity" is the time of one circle or arc, parsing included.
#include "benchsetup.h"
#include "geom/path.h"
#include "mainwindow/import/dxf.h"
#include "sys/config.h"

#include "smoke.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bench_tables bench_setup(false);

// count entities on layer 0 over 400 x 400 units, as a writer lays them out:
// CIRCLEs, or ARCs from 10 to 100 degrees.
std::string bench_drawing(int count, bool arcs)
{
    std::string text = "0\nSECTION\n2\nENTITIES\n";
    char entity[256];
    static const double radii[4] = {1.5, 2.5, 3.25, 4.0};
    for (int i = 0; i < count; i++) {
        const double x = 400.0 * ((i * 7919) % 1000) / 1000.0, y = 400.0 * ((i * 104729) % 997) / 997.0;
        if (arcs)
            snprintf(entity, sizeof(entity), "0\nARC\n8\n0\n10\n%.4f\n20\n%.4f\n30\n0.0\n40\n%.2f\n50\n10.0\n51\n100.0\n",
                     x, y, radii[i % 4]);
        else
            snprintf(entity, sizeof(entity), "0\nCIRCLE\n8\n0\n10\n%.4f\n20\n%.4f\n30\n0.0\n40\n%.2f\n", x, y,
                     radii[i % 4]);
        text += entity;
    }
    return text + "0\nENDSEC\n0\nEOF\n";
}

void BM_DxfCircles(benchmark::State &state)
{
    const int count = (int)state.range(0);
    const bool arcs = state.range(1) != 0;
    const std::string text = bench_drawing(count, arcs);
    cfg_setbytes(0, cfg_defaults, cfg_size);
    // The join distance would pair the arcs' ends, which is not what is timed.
    cfg_setf(cfg_dxfautojoin, 0.0f);
    std::vector<path *> paths(dxf_maxlayers, nullptr);
    int64_t curves = 0;
    for (auto _ : state) {
        const int n = dxf_loadtext("pattern.dxf", text.data(), (int32_t)text.size(), paths.data());
        if (n != 1 || paths[0]->cnum != count) {
            state.SkipWithError("the pattern did not read as its curves");
            break;
        }
        curves = paths[0]->cnum;
        state.PauseTiming();
        path_free(paths[0]);
        state.ResumeTiming();
    }
    state.counters["per entity"] = benchmark::Counter((double)count,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
    bench_work(state, (double)curves);
}
BENCHMARK(BM_DxfCircles)
    ->ArgNames({"entities", "arcs"})
    ->Args({bench_pick(10000, 100), 0})
    ->Args({bench_pick(100000, 100), 0})
    ->Args({bench_pick(10000, 100), 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_pick(3, 1));

} // namespace
