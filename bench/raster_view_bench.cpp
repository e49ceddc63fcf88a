// The view's raster selection on a 4096 x 4096 canvas: the contiguous fill
// and the height-range selection, each beside one img_scalarath of the same
// canvas (the fill runs one, so it is the floor to compare with). The
// canvas is a smooth wave field, so the fill meets long runs and many
// spans, as on a real relief.
#include "benchsetup.h"
#include "img/adjust.h"
#include "img/image.h"
#include "view/selection.h"

#include <benchmark/benchmark.h>

#include <cmath>

static bench_tables bench_setup(true);

constexpr int bench_side = 4096;

static image *bench_waves()
{
    image *img = img_allocfloat("canvas", bench_side, bench_side);
    float *v = (float *)img->pixels;
    for (int y = 0; y < bench_side; y++)
        for (int x = 0; x < bench_side; x++)
            v[(size_t)y * bench_side + x] = 0.5f + 0.25f * std::sin(0.004f * x) * std::cos(0.003f * y);
    return img;
}

static void bench_contiguous(benchmark::State &state)
{
    image *canvas = bench_waves();
    for (auto _ : state) {
        image *sel = view_selcontiguous(canvas, bench_side / 2, bench_side / 2, 0.5f, 0.1f, 0);
        benchmark::DoNotOptimize(sel);
        img_free(sel);
    }
    img_free(canvas);
}
BENCHMARK(bench_contiguous)->Unit(benchmark::kMillisecond);

static void bench_range(benchmark::State &state)
{
    image *canvas = bench_waves();
    for (auto _ : state) {
        image *sel = view_selrange(canvas, 0.5f, 0.1f, 0);
        benchmark::DoNotOptimize(sel);
        img_free(sel);
    }
    img_free(canvas);
}
BENCHMARK(bench_range)->Unit(benchmark::kMillisecond);

static void bench_threshold(benchmark::State &state)
{
    image *canvas = bench_waves();
    for (auto _ : state) {
        image *t = img_scalarath(canvas, 0.5f, 0);
        benchmark::DoNotOptimize(t);
        img_free(t);
    }
    img_free(canvas);
}
BENCHMARK(bench_threshold)->Unit(benchmark::kMillisecond);
