// New Layer From Selection on a 4096 x 4096 raster-layer under a feathered
// mask, as the click runs it on the main thread: the mask mapped into the
// raster, the crop of the selected pixels, their weighting and the new
// layer with its undo record. Beside it one img_copy of the same raster,
// the least any copy of the layer costs; their ratio is the figure to watch.
#include "benchsetup.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/rasterselect.h"
#include "project/transform.h"
#include "sys/event.h"

#include "smoke.h"

#include <benchmark/benchmark.h>

namespace {
static const int bench_side = bench_pick(4096, 256);

bench_tables bench_setup(false);

struct bench_scene {
    int source = -1;
    bench_scene()
    {
        event_alloc();
        project.size[0] = project.size[1] = 10.0f;
        project.size[2] = 1.0f;
        project.scale = 1.0f;
        project.ppi = bench_side / 10;
        source = project_layeralloc(layer_raster);
        project_layer &l = project.layers[source];
        l.data.img = bench_field("relief", bench_side, 0.0f);
        l.pos[0] = l.pos[1] = 5.0f;
        l.size[0] = l.size[1] = 10.0f;
        l.size[2] = 1.0f;
        l.crop[2] = l.crop[3] = 1.0f;
        project_selectedlayer = source;
        // A disc over half the canvas with a soft rim a tenth of its radius.
        selectionmap = img_allocfloat("selection", bench_side, bench_side);
        float *p = (float *)selectionmap->pixels;
        const float c = 0.5f * bench_side, r = 0.25f * bench_side, rim = 0.1f * r;
        for (int y = 0; y < bench_side; y++)
            for (int x = 0; x < bench_side; x++) {
                const float d = std::hypot((float)x - c, (float)y - c);
                p[(size_t)y * bench_side + x] = std::clamp((r - d) / rim, 0.0f, 1.0f);
            }
    }
};
bench_scene bench_ready;

void BM_NewLayerFromSelection(benchmark::State &state)
{
    for (auto _ : state) {
        project_selectedlayer = bench_ready.source;
        const int slot = selection_newlayer();
        state.PauseTiming();
        if (slot < 0) {
            state.SkipWithError("no layer made");
            return;
        }
        bench_work(state, bench_imagehash(project.layers[slot].data.img));
        project_layerfree(slot);
        event_clear();
        // The new layer went after the source, which stays where it was.
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NewLayerFromSelection)->Unit(benchmark::kMillisecond);

void BM_CopyLayerRaster(benchmark::State &state)
{
    const image *img = project.layers[bench_ready.source].data.img;
    image *last = nullptr;
    for (auto _ : state) {
        image *copy = img_copy(img);
        benchmark::DoNotOptimize(copy);
        img_free(last);
        last = copy;
    }
    bench_work(state, bench_imagehash(last));
    img_free(last);
}
BENCHMARK(BM_CopyLayerRaster)->Unit(benchmark::kMillisecond);

} // namespace
