// Staging a 64 MiB update package of 16 files, from the download's hand-over
// to the outcome a frame takes: the job that writes the files takes this
// long while the window goes on. Beside it
// zlib's raw inflate of the same 16 streams into memory alone, the floor
// that the checks, the file writes and the list add to.
#include "benchsetup.h"
#include "benchtemp.h"
#include "online/update.h"
#include "sys/main.h"

#include <zlib.h>

#include "smoke.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {
constexpr int bench_files = 16;
static const size_t bench_filebytes = bench_pick(4 << 20, 64 << 10);

bench_tables bench_setup(false);

// Text-like bytes from a small alphabet: they deflate about as program
// files do, neither to nothing nor not at all.
struct bench_package {
    std::vector<std::string> streams;
    std::string bytes;
    bench_package()
    {
        std::mt19937 rng(72);
        std::string file(bench_filebytes, 0);
        auto put = [&](uint32_t v) { bytes.append((const char *)&v, 4); };
        put(update_magic);
        put(bench_files);
        for (int i = 0; i < bench_files; i++) {
            for (char &c : file)
                c = "etaoin shrdlu\n"[rng() % 14];
            std::string stream(compressBound(bench_filebytes), 0);
            z_stream z{};
            deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            z.next_in = (Bytef *)file.data();
            z.avail_in = (uInt)file.size();
            z.next_out = (Bytef *)stream.data();
            z.avail_out = (uInt)stream.size();
            deflate(&z, Z_FINISH);
            stream.resize(z.total_out);
            deflateEnd(&z);
            std::string name = i == 0 ? "updater.exe" : "file" + std::to_string(i) + ".bin";
            bytes += name;
            bytes.push_back(0);
            put((uint32_t)stream.size());
            bytes += stream;
            streams.push_back(std::move(stream));
        }
    }
};

const bench_package &package()
{
    static bench_package p;
    return p;
}

void BM_StagePackage(benchmark::State &state)
{
    const bench_package &p = package();
    const std::filesystem::path folder = bench_temppath("update");
    std::filesystem::create_directories(folder);
    snprintf(sys_userfolder, sizeof(sys_userfolder), "%s", folder.c_str());
    int32_t staged = 0;
    sys_threadsstart(1);
    for (auto _ : state) {
        update_state.downloading = 1;
        const int32_t queued = update_receivepackage((uint32_t)p.bytes.size(), (const uint8_t *)p.bytes.data());
        int32_t r = 0;
        while (queued && !(r = update_takestaging()))
            SDL_Delay(1);
        benchmark::DoNotOptimize(r);
        staged = r > 0;
    }
    sys_threadsquit();
    bench_work(state, staged > 0 ? (double)p.bytes.size() : 0.0);
    std::filesystem::remove_all(folder);
    state.counters["MiB"] = (double)(bench_files * bench_filebytes) / 1048576.0;
}
BENCHMARK(BM_StagePackage)->Unit(benchmark::kMillisecond)->Iterations(bench_pick(5, 1));

void BM_InflateOnly(benchmark::State &state)
{
    const bench_package &p = package();
    std::vector<uint8_t> out(update_inflatemax);
    uLong inflated = 0;
    for (auto _ : state) {
        for (const std::string &s : p.streams) {
            z_stream z{};
            inflateInit2(&z, -15);
            z.next_in = (Bytef *)s.data();
            z.avail_in = (uInt)s.size();
            z.next_out = out.data();
            z.avail_out = (uInt)out.size();
            benchmark::DoNotOptimize(inflate(&z, Z_FINISH));
            inflated = z.total_out;
            inflateEnd(&z);
        }
    }
    bench_work(state, (double)inflated);
}
BENCHMARK(BM_InflateOnly)->Unit(benchmark::kMillisecond)->Iterations(bench_pick(5, 1));
} // namespace
