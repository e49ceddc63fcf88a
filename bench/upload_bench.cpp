// The upload's buffer job, run on this thread as the worker runs it: a
// 4096 x 4096 raster-layer (a smooth field that fits at once, and seeded
// noise that is shrunk until it fits the cap; the passes taken are counted
// through the job's encoder hook), beside one primal_encode of the same
// field; and a paths-layer of 512 curves of 64 knots. The copies the
// confirmation makes on the main thread are made outside the timing.
#include "benchsetup.h"
#include "geom/path.h"
#include "img/primal.h"
#include "online/upload.h"
#include "online/uploadprep.h"

#include "smoke.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace {
static const int bench_side = bench_pick(4096, 256);

bench_tables bench_setup(true);

int bench_passes = 0;
// The job calls this through the uploadprep_encode hook, so bench_passes counts its encode passes.
// It is reset before each timed run, so the reported count is the last iteration's.
uint8_t *bench_countingencode(const image *field, int32_t *size)
{
    bench_passes++;
    return primal_encode(field, size);
}

// Uniform floats from a fixed seed give every run the same field. Noise encodes large, so this is
// the case the job has to shrink to fit under its cap.
image *bench_noise(int side)
{
    image *img = img_allocfloat("noise", side, side);
    std::mt19937 rng(2048);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    float *p = (float *)img->pixels;
    for (size_t i = 0; i < (size_t)side * side; i++)
        p[i] = u(rng);
    return img;
}

image *bench_preview()
{
    // Fills each byte with the low 8 bits of i*7/3, for example 0, 2, 4, 7 for i = 0 to 3, so
    // every run has the same preview.
    image *img = img_alloc("preview", 400, 300, 3);
    for (int i = 0; i < 400 * 300 * 3; i++)
        img->pixels[i] = (uint8_t)(i * 7 / 3);
    return img;
}

path *bench_paths(int curves, int knots)
{
    path *p = path_new();
    for (int c = 0; c < curves; c++) {
        int curve = path_newcurve(p);
        for (int k = 0; k < knots; k++) {
            // Curve c is a ring of the given radius: 0.1 for c = 0 and 0.5 for c = 256 of 512. Its
            // knots are 2π/knots apart.
            const float a = 6.2831853f * (float)k / (float)knots, r = 0.1f + 0.8f * (float)c / (float)curves;
            const float point[3] = {r * std::cos(a), r * std::sin(a), 0.0f};
            int n = path_prependknot(p, curve, point);
            // Both handles sit on the knot itself, at the index path_prependknot returned.
            for (int i = 0; i < 3; i++)
                p->knots[n].h1[i] = p->knots[n].h2[i] = point[i];
        }
    }
    return p;
}

// The source as the confirmation leaves it (the job frees it).
void bench_source(const image *field, const path *shape)
{
    conlib_uploadsource &s = conlib_upload.source;
    s.layer = 0;
    s.paths = shape != nullptr;
    s.size[0] = 10.0f;
    s.size[1] = 10.0f;
    s.size[2] = 1.0f;
    snprintf(s.name, sizeof(s.name), "%s", "Bench Relief");
    snprintf(s.description, sizeof(s.description), "%s", "A field for the upload benchmark.");
    s.preview = bench_preview();
    // The job frees what it is given. So each iteration passes what img_copy and path_consolidate
    // return, and the caller keeps its own field and shape until after the loop.
    s.field = field ? img_copy(field) : nullptr;
    s.shape = shape ? path_consolidate(shape) : nullptr;
}

void bench_release()
{
    // Frees the job's outputs and zeroes their sizes. The next iteration then starts empty, and
    // its datasize check cannot pass on old data.
    sys_free(conlib_upload.info);
    sys_free(conlib_upload.data);
    conlib_upload.info = conlib_upload.data = nullptr;
    conlib_upload.infosize = conlib_upload.datasize = 0;
}

void bench_job(benchmark::State &state, const image *field, const path *shape)
{
    // The counting hook is installed for the job only and restored after the loop, so the plain
    // encode benchmarks call primal_encode directly.
    uploadprep_encode = bench_countingencode;
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench_source(field, shape);
        bench_passes = 0;
        // The job must leave -1 here and a nonzero datasize. Otherwise the run is reported as an
        // error.
        conlib_upload.job.store(0);
        state.ResumeTiming();
        // Runs on this thread. Only this call is timed; building the source and releasing the
        // output are paused out.
        job_layupgenbuffs(nullptr);
        state.PauseTiming();
        if (conlib_upload.job.load() != -1 || !conlib_upload.datasize)
            state.SkipWithError("the job prepared nothing");
        bytes = conlib_upload.datasize;
        bench_release();
        state.ResumeTiming();
    }
    uploadprep_encode = primal_encode;
    state.counters["passes"] = bench_passes;
    state.counters["databytes"] = (double)bytes;
    bench_work(state, (double)bytes);
}

void BM_UploadJobSmooth(benchmark::State &state)
{
    image *field = bench_field("smooth", bench_side, 0.0f);
    bench_job(state, field, nullptr);
    img_free(field);
}
BENCHMARK(BM_UploadJobSmooth)->Unit(benchmark::kMillisecond)->Iterations(bench_pick(3, 1));

void BM_UploadJobNoise(benchmark::State &state)
{
    image *field = bench_noise(bench_side);
    bench_job(state, field, nullptr);
    img_free(field);
}
BENCHMARK(BM_UploadJobNoise)->Unit(benchmark::kMillisecond)->Iterations(bench_pick(3, 1));

void bench_encode(benchmark::State &state, image *field)
{
    // The field is owned here and freed after the loop. The size reported is the last encode's.
    int32_t size = 0;
    for (auto _ : state) {
        uint8_t *out = primal_encode(field, &size);
        benchmark::DoNotOptimize(out);
        sys_free(out);
    }
    state.counters["bytes"] = size;
    bench_work(state, size);
    img_free(field);
}

void BM_PrimalEncodeSmooth(benchmark::State &state) { bench_encode(state, bench_field("smooth", bench_side, 0.0f)); }
BENCHMARK(BM_PrimalEncodeSmooth)->Unit(benchmark::kMillisecond)->Iterations(bench_pick(3, 1));

void BM_PrimalEncodeNoise(benchmark::State &state) { bench_encode(state, bench_noise(bench_side)); }
BENCHMARK(BM_PrimalEncodeNoise)->Unit(benchmark::kMillisecond)->Iterations(bench_pick(3, 1));

void BM_UploadJobPaths(benchmark::State &state)
{
    path *shape = bench_paths(512, 64);
    bench_job(state, nullptr, shape);
    path_free(shape);
}
BENCHMARK(BM_UploadJobPaths)->Unit(benchmark::kMillisecond)->Iterations(bench_pick(5, 1));
} // namespace
