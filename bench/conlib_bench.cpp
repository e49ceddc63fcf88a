// The catalogue on a 20,000-entry index with random keys: the filter with
// its sort, the stable sort the library uses, and the neighbour-swapping
// bubble sort it replaced, all on the same direction-multiplied keys; and
// the upload preview job of a 4096 x 4096 raster-layer beside one
// img_rescalescalar of it to 400 x 300.
#include "benchsetup.h"
#include "img/resample.h"
#include "online/conlib.h"

#include "smoke.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

static bench_tables bench_setup(true);

static const int bench_entries = bench_pick(20000, 500);

// Owns the entries and the two per-entry index arrays that install() points the shared catalogue
// state at; it must outlive every filter or sort that reads them.
struct bench_index {
    std::vector<conlib_entry> entries;
    std::vector<int32_t> slotmap, filtered;
    bench_index()
    {
        // A fixed seed, and std::mt19937's output is fixed by the standard, so every run and
        // library sees the same keys.
        std::mt19937 random(20000);
        for (uint32_t i = 0; i < bench_entries; i++)
            entries.push_back({i, random(), random(), random(), 0, (random() & 0xFFFFFu) << 6 | (i & 1), 1.0f});
        // One slot per entry in each array, all starting at -1.
        slotmap.assign(bench_entries, -1);
        filtered.assign(bench_entries, -1);
    }
    // conlib_state keeps raw pointers into this object's vectors, so clear conlib_state.index
    // before the object goes out of scope, as each benchmark below does.
    void install()
    {
        conlib_state.index = entries.data();
        conlib_state.count = bench_entries;
        conlib_state.slotmap = slotmap.data();
        conlib_state.filtered = filtered.data();
        conlib_state.kindmask = 3;
        conlib_state.category = -1;
        conlib_state.tagselection = 0xFFFFF;
        conlib_state.matchmode = 1;
        conlib_state.ownerfilter = 0;
        conlib_state.sortmode = 0;
        conlib_state.sortdir = 1;
        conlib_state.selection = -1;
    }
};

static void bench_filter(benchmark::State &state)
{
    bench_index index;
    index.install();
    for (auto _ : state)
        conlib_filter();
    state.counters["shown"] = conlib_state.shown;
    bench_work(state, conlib_state.shown);
    // The vectors die at the end of this scope; clearing the index leaves no dangling pointer in
    // the shared state.
    conlib_state.index = nullptr;
}
BENCHMARK(bench_filter)->Unit(benchmark::kMillisecond);

// The sort alone, from index order each round, descending by name key.
static void bench_stablesort(benchmark::State &state)
{
    bench_index index;
    index.install();
    conlib_state.sortmode = 5;
    // One filter pass under sort mode 5 fills filtered; that order becomes each round's untimed
    // starting point, so every iteration sorts identical input.
    conlib_filter();
    std::vector<int32_t> start(index.filtered.begin(), index.filtered.end());
    conlib_state.sortmode = 0;
    conlib_state.sortdir = -1;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(start.begin(), start.end(), index.filtered.begin());
        state.ResumeTiming();
        conlib_sort();
    }
    bench_work(state, bench_hash(index.filtered.data(), index.filtered.size() * sizeof(index.filtered[0])));
    conlib_state.index = nullptr;
}
BENCHMARK(bench_stablesort)->Unit(benchmark::kMillisecond);

// The bubble sort as the catalogue first described it, for the comparison.
static void bench_bubblesort(benchmark::State &state)
{
    bench_index index;
    // Multiplying an unsigned key by (uint32_t)-1 negates it modulo 2^32, reversing the order of
    // nonzero keys: 1 and 2 become 4294967295 and 4294967294, so 2 sorts first.
    const uint32_t dir = (uint32_t)-1;
    std::vector<int32_t> sorted;
    for (auto _ : state) {
        std::vector<int32_t> order(bench_entries);
        for (int i = 0; i < bench_entries; i++)
            order[i] = i;
        // Pass p stops one short of the previous pass, since the largest remaining key has settled
        // at the end; the loop ends on a pass with no swaps or when p + 1 reaches the entry count.
        for (int p = 1;; p++) {
            int swaps = 0;
            for (int j = 0; j < bench_entries - p; j++)
                if (index.entries[order[j]].namekey * dir > index.entries[order[j + 1]].namekey * dir) {
                    std::swap(order[j], order[j + 1]);
                    swaps++;
                }
            if (p + 1 >= bench_entries || !swaps)
                break;
        }
        benchmark::DoNotOptimize(order.data());
        sorted.swap(order);
    }
    bench_work(state, bench_hash(sorted.data(), sorted.size() * sizeof(sorted[0])));
}
// The quadratic sort runs once only.
BENCHMARK(bench_bubblesort)->Unit(benchmark::kMillisecond)->Iterations(1);

static void bench_uploadpreview(benchmark::State &state)
{
    image *field = bench_field("layer", 4096, 0.0f);
    for (auto _ : state) {
        // Freed before each run so every iteration builds a new preview and only the last survives
        // for the hash.
        img_free(conlib_layup.preview);
        conlib_layup.preview = nullptr;
        auto *r = new conlib_previewjobrecord{};
        // The heightfield copy is made inside the timed loop, so its cost is part of each
        // iteration.
        r->heights = img_copy(field);
        r->size[0] = 4.0f;
        r->size[1] = 3.0f;
        r->size[2] = 0.5f;
        r->canvasdepth = 1.0f;
        r->crop[2] = r->crop[3] = 1.0f;
        r->opening = conlib_layup.opening;
        job_genlayuppreview(r);
    }
    const image *made = conlib_layup.preview;
    // Zero when no preview was made.
    bench_work(state, made ? bench_hash(made->pixels, (size_t)made->width * made->height * made->bytesperpixel) : 0.0);
    img_free(conlib_layup.preview);
    conlib_layup.preview = nullptr;
    img_free(field);
}
BENCHMARK(bench_uploadpreview)->Unit(benchmark::kMillisecond);

static void bench_rescale(benchmark::State &state)
{
    image *field = bench_field("layer", 4096, 0.0f);
    image *last = nullptr;
    for (auto _ : state) {
        image *small = img_rescalescalar(field, 400, 300);
        img_free(last);
        last = small;
    }
    // Hashes 400 x 300 single-float pixels of the last result, or 0 if the loop never ran.
    bench_work(state, last ? bench_hash(last->pixels, (size_t)400 * 300 * sizeof(float)) : 0.0);
    img_free(last);
    img_free(field);
}
BENCHMARK(bench_rescale)->Unit(benchmark::kMillisecond);
