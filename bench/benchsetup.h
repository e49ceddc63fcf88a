// Benchmark set-up shared by the image benchmarks: the file table with the
// log sent to /dev/null (so the benchmark's own report stays readable), the
// memory and image locks and, when asked, a worker pool of one worker per
// processor, all for the whole run; and the smooth test field they work on.
#pragma once
#include "img/convolve.h"
#include "img/image.h"
#include "sys/file.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/mem.h"
#include "sys/thread.h"

#include "smoke.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

struct bench_tables {
    explicit bench_tables(bool pool)
    {
        file_tablealloc();
        sys_logfile = file_open("/dev/null", "wt");
        sys_threadsinit();
        sys_memmutex = sys_createmutex();
        img_mutex = sys_createmutex();
        if (pool)
            sys_threadsstart(sys_workersfor(SDL_GetCPUCount()));
    }
    // A benchmark may have started a pool of its own.
    ~bench_tables()
    {
        if (sys_numthreads)
            sys_threadsquit();
        sys_threadsdone();
    }
};

// What an image operation made: a hash of its pixels, 0 for none.
static inline double bench_imagehash(const image *img)
{
    return img ? bench_hash(img->pixels, (size_t)img->width * img->height * img->bytesperpixel) : 0.0;
}

// A smooth field with some detail, so the samples are not all alike; phase
// shifts it along x, so two fields can differ.
static inline image *bench_field(const char *name, int side, float phase)
{
    image *img = img_allocfloat(name, side, side);
    float *p = (float *)img->pixels;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++)
            p[(size_t)y * side + x] = 0.5f + 0.25f * std::sin(x * 0.01f + phase) * std::cos(y * 0.013f);
    return img;
}

// Height (0.1 to 0.9) of three domes over a floor of 0.1 at (u, v) in 0..1:
// the relief that the level and offset benchmarks cut.
static inline double bench_domes(double u, double v)
{
    double h = 0.1;
    const double domes[3][3] = {{0.25, 0.3, 0.18}, {0.3, 0.72, 0.14}, {0.7, 0.28, 0.2}};
    for (const auto &d : domes) {
        const double r2 = (u - d[0]) * (u - d[0]) + (v - d[1]) * (v - d[1]);
        if (r2 < d[2] * d[2])
            h = std::max(h, 0.1 + 0.8 * std::sqrt(d[2] * d[2] - r2) / d[2]);
    }
    return h;
}

// The yardstick of the CAM benchmarks: one grey-scale dilation of map by
// kernel per iteration.
static inline void bench_dilate(benchmark::State &state, const image *map, const image *kernel)
{
    image *last = nullptr;
    for (auto _ : state) {
        image *out = img_scalarconvo(map, kernel, 0, -99999.0f, 0.0f);
        benchmark::DoNotOptimize(out);
        img_free(last);
        last = out;
    }
    bench_work(state, bench_imagehash(last));
    img_free(last);
}
