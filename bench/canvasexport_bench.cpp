// "Export Image" on a 4096 x 4096 canvas: the main thread's part of the
// export (the wait for an idle canvas, here already idle, and the copy of
// the heightfield handed to the job) beside a memcpy of the same 64 MiB in
// the same run. The difference is what the wait and the image record cost
// over the bytes themselves.
#include "img/image.h"
#include "mainwindow/canvasactions.h"
#include "project/canvas.h"
#include "sys/mem.h"

#include "benchsetup.h"

#include "smoke.h"

#include <benchmark/benchmark.h>

#include <cstring>

static const int bench_side = bench_pick(4096, 256);

static bench_tables bench_setup(false);

static void bench_exportcopy(benchmark::State &state)
{
    project_canvas.img = bench_field("canvas", bench_side, 0.0f);
    image *last = nullptr;
    for (auto _ : state) {
        image *copy = canvasactions_canvascopy("bench_exportcopy");
        benchmark::DoNotOptimize(copy);
        img_free(last);
        last = copy;
    }
    bench_work(state, last ? bench_hash(last->pixels, (size_t)last->width * last->height * last->bytesperpixel) : 0.0);
    img_free(last);
    state.SetBytesProcessed((int64_t)state.iterations() * bench_side * bench_side * 4);
    img_free(project_canvas.img);
    project_canvas.img = nullptr;
}

static void bench_memcpy(benchmark::State &state)
{
    const size_t bytes = (size_t)bench_side * bench_side * 4;
    image *src = bench_field("canvas", bench_side, 0.0f);
    void *last = nullptr;
    for (auto _ : state) {
        void *copy = sys_malloc((int32_t)bytes);
        memcpy(copy, src->pixels, bytes);
        benchmark::DoNotOptimize(copy);
        sys_free(last);
        last = copy;
    }
    bench_work(state, last ? bench_hash(last, bytes) : 0.0);
    sys_free(last);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
    img_free(src);
}

BENCHMARK(bench_exportcopy)->Unit(benchmark::kMillisecond)->MinTime(bench_mintime(1.0));
BENCHMARK(bench_memcpy)->Unit(benchmark::kMillisecond)->MinTime(bench_mintime(1.0));
