// Merge-down of two 4096 x 4096 raster-layers on a canvas of 4096 pixels a
// side (40.96 inches at 100 pixels per inch): the upper layer turned by 30
// degrees, the lower one cropped, so both stamps resample. One merge is
// both stamps, the clamp, the blend, the content crop and normalisation, and
// the undo blobs of both layers before and of the merged one after. Beside
// it one img_scalarblend of two 4096 x 4096 images, the floor of any merge,
// and one layer's undo blob, of which a merge writes three.
#include "benchsetup.h"
#include "img/blend.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/undo.h"
#include "sys/config.h"
#include "sys/event.h"
#include "project/mergedown.h"

#include "smoke.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

static const int bench_side = bench_pick(4096, 256);
constexpr float bench_inches = 40.96f;

bench_tables bench_setup(true);

struct bench_scene {
    image *lower = bench_field("lower", bench_side, 0.0f);
    image *upper = bench_field("upper", bench_side, 1.0f);
    bench_scene()
    {
        cfg_setbytes(0, cfg_defaults, cfg_size);
        const float size[3] = {bench_inches, bench_inches, 2.0f}, frac[3] = {0, 0, 1};
        memcpy(project.size, size, sizeof(size));
        memcpy(project.originfrac, frac, sizeof(frac));
        project.units = 1;
        project.scale = 1.0f;
        project.ppi = 100;
        event_alloc();
    }
    // The two layers in slots 0 and 1, each with a copy of its image.
    void layers() const
    {
        for (int i = 0; i < 2; i++) {
            int s = project_layeralloc(layer_raster);
            project_layer &l = project.layers[s];
            l.data.img = img_copy(i == 0 ? lower : upper);
            l.groups = 1;
            const float pos[3] = {bench_inches * 0.5f, bench_inches * 0.5f, 0.0f};
            const float lsize[3] = {bench_inches * (i == 0 ? 1.0f : 0.7f), bench_inches * (i == 0 ? 1.0f : 0.7f),
                                    1.0f};
            memcpy(l.pos, pos, sizeof(pos));
            memcpy(l.size, lsize, sizeof(lsize));
            l.blend = layer_blendmaximum;
            if (i == 0) {
                const float crop[4] = {0.1f, 0.05f, 0.95f, 0.9f};
                memcpy(l.crop, crop, sizeof(crop));
            } else {
                l.rotation = 30.0f;
            }
        }
    }
    static void clear()
    {
        for (int i = 0; i < project_maxlayers; i++)
            if (project.layers[i].type != layer_free)
                project_layerfree(i);
        event_clear();
    }
};

bench_scene &bench_get()
{
    static bench_scene scene;
    return scene;
}

void bench_mergedown(benchmark::State &state)
{
    bench_scene &s = bench_get();
    for (auto _ : state) {
        state.PauseTiming();
        s.layers();
        state.ResumeTiming();
        int merged = project_layermergedown(1);
        benchmark::DoNotOptimize(merged);
        state.PauseTiming();
        if (!merged)
            state.SkipWithError("the merge was refused");
        state.counters["merged width"] = (double)project.layers[0].data.img->width;
        bench_work(state, bench_imagehash(project.layers[0].data.img));
        bench_scene::clear();
        state.ResumeTiming();
    }
}
BENCHMARK(bench_mergedown)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(bench_mintime(2.0));

void bench_blend(benchmark::State &state)
{
    bench_scene &s = bench_get();
    image *target = img_copy(s.lower);
    size_t bytes = (size_t)bench_side * bench_side * sizeof(float);
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(target->pixels, s.lower->pixels, bytes);
        state.ResumeTiming();
        img_scalarblend(target, s.upper, layer_blendmaximum, 1.0f);
        benchmark::ClobberMemory();
    }
    bench_work(state, bench_imagehash(target));
    img_free(target);
}
BENCHMARK(bench_blend)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(bench_mintime(2.0));

void bench_layerblob(benchmark::State &state)
{
    bench_scene &s = bench_get();
    s.layers();
    int32_t made = 0;
    for (auto _ : state) {
        int32_t size = 0;
        uint8_t *blob = layer_blob(1, &size);
        benchmark::DoNotOptimize(blob);
        sys_free(blob);
        made = blob ? size : 0;
    }
    bench_work(state, made);
    bench_scene::clear();
}
BENCHMARK(bench_layerblob)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(bench_mintime(2.0));

} // namespace
