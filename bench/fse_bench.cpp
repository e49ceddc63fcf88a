// The project body's entropy coder on a 50 MB body of pack16 rasters: our
// FSE beside libzstd's FSE functions (the same block layout) each way, and
// a whole project_write and project_load of the same rasters. libzstd's
// FSE lives only in its static archive, without an installed header; the
// declarations are those of its 1.5.4 release.
#include "benchsetup.h"
#include "benchtemp.h"
#include "img/chunk.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "sys/config.h"
#include "sys/fse.h"
#include "sys/msg.h"
#include "text/text.h"

#include "smoke.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
size_t HIST_count(unsigned *count, unsigned *maxSymbolValuePtr, const void *src, size_t srcSize);
unsigned FSE_optimalTableLog(unsigned maxTableLog, size_t srcSize, unsigned maxSymbolValue);
size_t FSE_normalizeCount(short *normalizedCounter, unsigned tableLog, const unsigned *count, size_t srcSize,
                          unsigned maxSymbolValue, unsigned useLowProbCount);
size_t FSE_writeNCount(void *buffer, size_t bufferSize, const short *normalizedCounter, unsigned maxSymbolValue,
                       unsigned tableLog);
size_t FSE_buildCTable_wksp(unsigned *ct, const short *normalizedCounter, unsigned maxSymbolValue, unsigned tableLog,
                            void *workSpace, size_t wkspSize);
size_t FSE_compress_usingCTable(void *dst, size_t dstCapacity, const void *src, size_t srcSize, const unsigned *ct);
size_t FSE_decompress_wksp_bmi2(void *dst, size_t dstCapacity, const void *cSrc, size_t cSrcSize, unsigned maxLog,
                                void *workSpace, size_t wkspSize, int bmi2);
}

namespace {

// With four layers this gives 4 × 2560 × 2560 = 26,214,400 pixels per body, so the coders and the
// project file all work on the same rasters.
static const int bench_side = bench_pick(2560, 256); // four layers of 2560 x 2560: a 52 MB body
constexpr int bench_layers = 4;

bench_tables bench_setup(false);

// Carved-relief-like heights: broad waves, ridges and a little grain.
image *bench_relief(int layer)
{
    // Each layer gets its own phase and its own generator seed, so the four layers differ from one
    // another but the body is the same on every run.
    image *img = bench_field("relief", bench_side, 0.7f * layer);
    float *p = (float *)img->pixels;
    std::mt19937 rng(layer);
    std::uniform_real_distribution<float> grain(-0.002f, 0.002f);
    for (int y = 0; y < bench_side; y++)
        for (int x = 0; x < bench_side; x++)
            p[(size_t)y * bench_side + x] += 0.1f * (float)(((x / 97 + y / 61) & 1)) + grain(rng);
    return img;
}

const std::vector<uint8_t> &bench_body()
{
    // The static lambda runs once, on the first call. Every benchmark then shares the same bytes,
    // and the cost of building them never lands in a timed loop.
    static std::vector<uint8_t> body = [] {
        msg_stream m;
        // Reserves 64 MiB for the roughly 52 MB that the four img_write calls produce.
        msg_alloc(&m, 64 * 1048576);
        for (int i = 0; i < bench_layers; i++) {
            image *img = bench_relief(i);
            img_write(&m, img);
            img_free(img);
        }
        // Only the bytes written so far are copied out, after which the stream's own buffer is
        // released.
        std::vector<uint8_t> b(m.buffer, m.buffer + m.position);
        sys_free(m.buffer);
        return b;
    }();
    return body;
}

// libzstd's single-call coding, composed of its parts, into out (sized
// by the caller); the coded size.
size_t zstd_code(const std::vector<uint8_t> &src, std::vector<uint8_t> &out)
{
    // The arrays are sized for all 256 byte values. HIST_count lowers maxsym to the largest byte
    // actually present.
    unsigned count[256], maxsym = 255;
    HIST_count(count, &maxsym, src.data(), src.size());
    // The table log is capped at 11, and the compression table below is sized for that cap with
    // 256 symbols.
    unsigned log = FSE_optimalTableLog(11, src.size(), maxsym);
    short norm[256];
    FSE_normalizeCount(norm, log, count, src.size(), maxsym, 1);
    // The normalized counts go first as a header. The coded body follows at offset header, in
    // whatever capacity is left, so the returned size covers both.
    size_t header = FSE_writeNCount(out.data(), out.size(), norm, maxsym, log);
    // Static, so the table and workspace are allocated on the first call only. The workspace is
    // passed as its size in bytes (4 per unsigned).
    static std::vector<unsigned> ct(1 + (1 << 11) + 256 * 2), wksp(16384);
    FSE_buildCTable_wksp(ct.data(), norm, maxsym, log, wksp.data(), wksp.size() * 4);
    size_t body = FSE_compress_usingCTable(out.data() + header, out.size() - header, src.data(), src.size(), ct.data());
    return header + body;
}

void BM_FseCompress(benchmark::State &state)
{
    const std::vector<uint8_t> &src = bench_body();
    // Twice the source size is ample capacity even for bytes that do not compress.
    std::vector<uint8_t> out(src.size() * 2);
    size_t r = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(r = FSE_compress(out.data(), out.size(), src.data(), src.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
    // For example, a 52 MB body coded into 26 MB reports 2.0.
    state.counters["ratio"] = (double)src.size() / (double)r;
    bench_work(state, (double)r);
}

void BM_ZstdFseCompress(benchmark::State &state)
{
    const std::vector<uint8_t> &src = bench_body();
    std::vector<uint8_t> out(src.size() * 2);
    size_t r = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(r = zstd_code(src, out));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
    state.counters["ratio"] = (double)src.size() / (double)r;
    bench_work(state, (double)r);
}

void BM_FseDecompress(benchmark::State &state)
{
    const std::vector<uint8_t> &src = bench_body();
    std::vector<uint8_t> code(src.size() * 2), out(src.size());
    // Shrinks code to the coded length, so the decoder is given exactly the coded bytes.
    code.resize(FSE_compress(code.data(), code.size(), src.data(), src.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(FSE_decompress(out.data(), out.size(), code.data(), code.size()));
    // Checked after the loop against the last decode, so the comparison stays out of the timing.
    if (out != src)
        state.SkipWithError("decoded bytes differ");
    bench_work(state, bench_hash(out.data(), out.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
}

void BM_ZstdFseDecompress(benchmark::State &state)
{
    const std::vector<uint8_t> &src = bench_body();
    std::vector<uint8_t> code(src.size() * 2), out(src.size());
    code.resize(zstd_code(src, code));
    // 32,768 unsigned values are 131,072 bytes of workspace. The max log of 12 lies above the 11
    // that zstd_code can choose.
    std::vector<unsigned> wksp(32768);
    // A GCC/Clang builtin that selects libzstd's BMI2 decoding path at run time when the processor
    // has it.
    int bmi2 = __builtin_cpu_supports("bmi2");
    for (auto _ : state)
        benchmark::DoNotOptimize(FSE_decompress_wksp_bmi2(out.data(), out.size(), code.data(), code.size(), 12,
                                                          wksp.data(), wksp.size() * 4, bmi2));
    if (out != src)
        state.SkipWithError("decoded bytes differ");
    bench_work(state, bench_hash(out.data(), out.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)src.size());
}

// A project of the same four rasters, saved and loaded whole.
void bench_project()
{
    // BM_ProjectWrite and BM_ProjectLoad both call this, so the flag makes whichever runs second
    // reuse the layers the first one built.
    static bool made = false;
    if (made)
        return;
    made = true;
    // The configuration returns to its defaults before the project is reset, so saving does not
    // depend on settings left by earlier benchmarks.
    cfg_setbytes(0, cfg_defaults, cfg_size);
    project_reset();
    for (int i = 0; i < bench_layers; i++) {
        int slot = project_layeralloc(layer_raster);
        project.layers[slot].data.img = bench_relief(i);
    }
}

// Built during static initialization. Both project benchmarks use this one file.
const std::string bench_path = bench_temppath("fse-bench.kfm");

void BM_ProjectWrite(benchmark::State &state)
{
    bench_project();
    int written = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(written = project_write(bench_path.c_str(), nullptr));
    bench_work(state, (double)written);
    // Throughput is counted over the raw body size rather than the written file size, so it
    // compares directly with the coder benchmarks.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bench_body().size());
}

void BM_ProjectLoad(benchmark::State &state)
{
    bench_project();
    // Writing once before the loop means every load reads the file this build produced.
    project_write(bench_path.c_str(), nullptr);
    int loaded = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(loaded = project_load(bench_path.c_str(), 1));
    // Hashing layer 0 after the last load ties the reported work to the loaded data; a failed load
    // reports 0.
    bench_work(state, loaded > 0 ? bench_imagehash(project.layers[0].data.img) : 0.0);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bench_body().size());
}

} // namespace

// Wall-clock time is used for every benchmark in this file.
BENCHMARK(BM_FseCompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZstdFseCompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FseDecompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZstdFseDecompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProjectWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProjectLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
