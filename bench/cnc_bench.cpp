// G-code output: 1,000,000 feed moves through cnc_linear and the shipped
// GRBL (mm) post into a file, beside a plain snprintf loop that writes the
// same program text; warm (one buffer grown once for every iteration) and
// cold, as a user's exports meet the writer, each after the idle trim. Bytes per second of program written, and a hash of
// the program, so that a faster writer can be shown to write the same bytes:
// also for the same moves through every shipped post, and for a program of
// every kind of block (rapids, any axes, far and negative coordinates,
// feeds, tools, spindle, coolant, comments) through every post in both
// project units.
#include "cam/cnc.h"
#include "sys/config.h"
#include "sys/file.h"
#include "sys/mem.h"

#include "benchsetup.h"
#include "benchtemp.h"

#include "smoke.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

static const int bench_moves = bench_pick(1000000, 10000);

// FNV-1a of the file's bytes, 52 bits so that a counter shows it exactly.
static double bench_filehash(const char *path)
{
    uint64_t hash = 14695981039346656037ull;
    FILE *f = fopen(path, "rb");
    if (!f)
        return -1;
    std::vector<unsigned char> chunk(1 << 16);
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), f)) > 0)
        for (size_t i = 0; i < n; i++)
            hash = (hash ^ chunk[i]) * 1099511628211ull;
    fclose(f);
    return (double)(hash >> 12);
}

// A zig-zag raster: every move changes X and, every 100 moves, Y as well.
static void bench_point(int i, float pos[3])
{
    int row = i / 100, col = i % 100;
    pos[0] = (row % 2 ? 99 - col : col) * 0.25f + 0.0005f * (i % 7);
    pos[1] = row * 0.125f;
    pos[2] = -1.5f;
}

static std::string bench_postdir()
{
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../data/posts";
}

// The shipped posts' file names, sorted, so that an index names the same
// post from run to run.
static std::vector<std::string> bench_posts()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(bench_postdir(), error))
        if (entry.path().extension() == ".txt")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

static int bench_loadpost(benchmark::State &state, const std::string &name)
{
    cnc_init();
    std::string post = bench_postdir() + "/" + name;
    cfg_settext(cfg_postpath, post.c_str());
    if (!cnc_loadpost()) {
        state.SkipWithError("the post did not load");
        return 0;
    }
    state.SetLabel(name);
    return 1;
}

// The program held whole and saved at its end, or (tofile) written to its
// file as it goes.
static int64_t bench_linearprogram(const char *path, bool tofile = false)
{
    if (tofile)
        cnc_beginfile("bench", 2, path);
    else
        cnc_begin("bench", 2);
    for (int i = 0; i < bench_moves; i++) {
        float pos[3];
        bench_point(i, pos);
        cnc_linear(pos, 1000);
    }
    return cnc_end(path);
}

// Writes the program once per iteration through the loaded post and reports
// the bytes and the last program's hash.
static void bench_runlinear(benchmark::State &state)
{
    const std::string program = bench_temppath("cnc-bench.nc");
    int64_t bytes = 0;
    for (auto _ : state)
        bytes += bench_linearprogram(program.c_str());
    cnc_releasebuffer();
    state.counters["program_hash"] = bench_filehash(program.c_str());
    bench_work(state, (double)bytes);
    remove(program.c_str());
    state.SetBytesProcessed(bytes);
}

static void BM_CncLinear(benchmark::State &state)
{
    bench_tables tables(false);
    if (bench_loadpost(state, "GRBL (mm).txt"))
        bench_runlinear(state);
}
BENCHMARK(BM_CncLinear)->Unit(benchmark::kMillisecond);

// A user's export, cold: each program starts as an export finds the writer
// after the idle trim, the buffer the last one held handed back and the
// allocator's kept blocks returned to the system. Argument 0: the program
// held whole and saved at its end (the export's way before); 1: written to
// its file as it goes through the writer's one buffer (the export's way).
static void BM_CncLinearCold(benchmark::State &state)
{
    bench_tables tables(false);
    if (!bench_loadpost(state, "GRBL (mm).txt"))
        return;
    const bool tofile = state.range(0) != 0;
    const std::string file = bench_temppath("cnc-cold.nc");
    const char *path = file.c_str();
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        cnc_releasebuffer();
        sys_memtrim();
        state.ResumeTiming();
        bytes += bench_linearprogram(path, tofile);
    }
    state.counters["program_hash"] = bench_filehash(path);
    bench_work(state, (double)bytes);
    remove(path);
    state.SetLabel(tofile ? "written as it goes" : "held whole");
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_CncLinearCold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Loads the shipped post of the first argument's index; false when there is
// no such post or it does not load.
static bool bench_loadpostof(benchmark::State &state)
{
    std::vector<std::string> posts = bench_posts();
    return state.range(0) < (int64_t)posts.size() && bench_loadpost(state, posts[state.range(0)]);
}

// The same program through the shipped post of the argument's index.
static void BM_CncLinearPost(benchmark::State &state)
{
    bench_tables tables(false);
    if (bench_loadpostof(state))
        bench_runlinear(state);
}

// A small generator of its own, so that the program is the same on every
// machine and library.
static uint32_t bench_random(uint32_t &seed)
{
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// Every kind of block the writers make, with coordinates from a few
// hundredths to a few million units, both signs, rounding ties of the
// decimals, moves under half a resolution step, feeds beyond the post's
// limits and changes under one unit.
static void bench_mixedprogram(int units)
{
    uint32_t seed = 12345;
    static const float scales[] = {0.01f, 1, 100, 3000, 2e6f};
    static const float feeds[] = {0.01f, 0.5f, 12.25f, 100, 100.4f, 1500, 60000};
    static const float ties[] = {0.0625f, -0.0625f, 0.5f, -0.5f, 1.0005f, 2.5f, 0.00005f, -0.00005f};
    float pos[3] = {0, 0, 0};
    for (int i = 0; i < 200000; i++) {
        uint32_t r = bench_random(seed);
        if (i % 20000 == 0) {
            int tool = (int)(r % 12) + 1;
            cncout.lasttool = tool;
            cnc_coolanttool(tool);
            cnc_spindle(1 + (int)(r >> 4) % 2, 1000 * (int)(r >> 6 & 31));
            cncout.coolant = 1 + (int)(r >> 12) % 3;
            cnc_varline();
            cnc_comment(" operation %d ", i);
            cnc_comment((int)(r & 3), (int)(r >> 2 & 3), pos[0], pos[1]);
        }
        if (i % 5000 == 1)
            cnc_block(" G4  P%d \n", (int)(r % 3));
        float scale = scales[r % 5];
        uint32_t axes = 1 + bench_random(seed) % 7;
        for (int a = 0; a < 3; a++) {
            uint32_t k = bench_random(seed);
            if (k % 16 == 0)
                pos[a] = ties[k / 16 % 8];
            else if (k % 16 == 1)
                pos[a] += 0.0004f;
            else
                pos[a] = ((float)(k % 200001) - 100000) * 1e-5f * scale;
        }
        if (r % 11 == 0)
            cnc_rapid(pos, axes);
        else
            cnc_linear(pos, feeds[(r >> 4) % 7] * (units == 1 ? 0.04f : 1), axes);
    }
}

// A program of every kind of block through the shipped post of the first
// argument's index, for a project in the second's units (1 inches, 2
// metric): the hash of it is what counts.
static void BM_CncMixedPost(benchmark::State &state)
{
    bench_tables tables(false);
    if (!bench_loadpostof(state))
        return;
    const std::string program = bench_temppath("cnc-mixed.nc");
    int64_t bytes = 0;
    for (auto _ : state) {
        cnc_begin("bench", (int)state.range(1));
        bench_mixedprogram((int)state.range(1));
        bytes += cnc_end(program.c_str());
    }
    state.counters["program_hash"] = bench_filehash(program.c_str());
    bench_work(state, (double)bytes);
    remove(program.c_str());
    state.SetBytesProcessed(bytes);
}

// One entry per shipped post, however many there are.
static int bench_registerposts()
{
    int count = (int)bench_posts().size();
    if (count == 0)
        return 0;
    benchmark::RegisterBenchmark("BM_CncLinearPost", BM_CncLinearPost)
        ->DenseRange(0, count - 1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CncMixedPost", BM_CncMixedPost)
        ->ArgsProduct({benchmark::CreateDenseRange(0, count - 1, 1), {1, 2}})
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return count;
}
static const int bench_postcount = bench_registerposts();

// The same blocks with snprintf into a growing buffer, written at the end.
static void BM_Snprintf(benchmark::State &state)
{
    const std::string program = bench_temppath("snprintf-bench.nc");
    int64_t bytes = 0;
    for (auto _ : state) {
        std::string text;
        text.reserve(32768);
        char line[128];
        float last[2] = {-1, -1};
        for (int i = 0; i < bench_moves; i++) {
            float pos[3];
            bench_point(i, pos);
            int n = pos[1] != last[1] ? snprintf(line, sizeof(line), "X%.3f Y%.3f\n", pos[0], pos[1])
                                      : snprintf(line, sizeof(line), "X%.3f\n", pos[0]);
            last[0] = pos[0];
            last[1] = pos[1];
            text.append(line, n);
        }
        FILE *f = fopen(program.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        bytes += (int64_t)text.size();
    }
    remove(program.c_str());
    bench_work(state, (double)bytes);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_Snprintf)->Unit(benchmark::kMillisecond);
