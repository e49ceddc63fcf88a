// The smoothed distance field (img_scalardistsmooth) of three 2048 x 2048
// masks shaped like its callers' inputs: a square pocket with 20 round
// islands, 30 square frames with holes, the regions of a relief above a
// level (domes and lettering, anti-aliased). Each run prints an FNV-1a hash
// of the field's bytes, so that two builds can be shown to give the same
// values; with KERFMILL_BENCH_WORKERS=0 it runs without a worker pool.
// kept:1 runs the calls in one workspace, as a generator's levels do.
#include "benchsetup.h"
#include "img/smooth.h"

#include "smoke.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

static bench_tables bench_setup(!std::getenv("KERFMILL_BENCH_WORKERS") ||
                                std::atoi(std::getenv("KERFMILL_BENCH_WORKERS")) != 0);

static const int bench_side = bench_pick(2048, 256);

static bool bench_pocket(double u, double v)
{
    if (!(u > 20 / 300.0 && u < 280 / 300.0 && v > 20 / 300.0 && v < 280 / 300.0))
        return false;
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 5; i++)
            if (std::hypot(u * 300 - (50 + 50 * i), v * 300 - (50 + 66 * j)) < 8)
                return false;
    return true;
}

static bool bench_frames(double u, double v)
{
    for (int k = 0; k < 30; k++) {
        const double cx = (0.35 + 1.3 * (k % 6) + 0.45) / 8, cy = (0.6 + 1.3 * (k / 6) + 0.45) / 8;
        const double m = std::max(std::fabs(u - cx), std::fabs(v - cy));
        if (m < 0.45 / 8 && m >= 0.2 / 8)
            return true;
    }
    return false;
}

static bool bench_level(double u, double v)
{
    double h = bench_domes(u, v);
    if (u > 0.54 && u < 0.86 && v > 0.58 && v < 0.86 && std::fmod(u * 40, 1.0) < 0.3)
        h = 0.75;
    return h > 0.5;
}

// Coverage of each pixel by 2 x 2 samples: the edges take 0.25 to 0.75.
static image *bench_mask(int which)
{
    image *img = img_allocfloat("mask", bench_side, bench_side);
    float *p = (float *)img->pixels;
    for (int y = 0; y < bench_side; y++)
        for (int x = 0; x < bench_side; x++) {
            int hit = 0;
            for (int s = 0; s < 4; s++) {
                const double u = (x + 0.25 + 0.5 * (s & 1)) / bench_side, v = (y + 0.25 + 0.5 * (s >> 1)) / bench_side;
                hit += which == 0 ? bench_pocket(u, v) : which == 1 ? bench_frames(u, v) : bench_level(u, v);
            }
            p[(size_t)y * bench_side + x] = hit / 4.0f;
        }
    return img;
}

static uint64_t bench_fieldhash(const image *img)
{
    uint64_t hash = 14695981039346656037ull;
    const unsigned char *p = img->pixels;
    for (size_t i = 0; i < (size_t)img->width * img->height * 4; i++)
        hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

// range(1) 1: the calls share a workspace, as a generator's levels do.
static void bench_smooth(benchmark::State &state)
{
    const char *names[3] = {"pocket", "frames", "level"};
    image *mask = bench_mask((int)state.range(0));
    img_smoothwork work{};
    uint64_t hash = 0;
    for (auto _ : state) {
        image *field = img_scalardistsmooth(mask, -0.1f, 0.25f, state.range(1) ? &work : nullptr);
        state.PauseTiming();
        hash = field ? bench_fieldhash(field) : 0;
        img_free(field);
        state.ResumeTiming();
    }
    std::fprintf(stderr, "smooth %s: hash %016llx\n", names[state.range(0)], (unsigned long long)hash);
    bench_work(state, (double)(hash >> 12));
    img_smoothworkfree(&work);
    img_free(mask);
}
BENCHMARK(bench_smooth)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"mask", "kept"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_pick(4, 1))
    ->UseRealTime();
