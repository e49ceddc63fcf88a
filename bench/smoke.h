// Sizes for the smoke run: bench/smoke.py sets KERFMILL_BENCH_SMOKE, and a
// bench then works on a small canvas (and runs its fixed-time benchmarks
// once) so that the sanitizer build gets through every bench in seconds.
// The times of such a run mean nothing; that it ran and did its work does:
// every benchmark reports what its timed work made (bench_work), and the
// smoke run fails one that made nothing.
#pragma once
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

inline bool bench_smoking()
{
    static const bool on = std::getenv("KERFMILL_BENCH_SMOKE") != nullptr;
    return on;
}

// full by hand, smoke in the smoke run.
inline int bench_pick(int full, int smoke)
{
    return bench_smoking() ? smoke : full;
}

// A benchmark's own minimum time, which outranks the command line's.
inline double bench_mintime(double seconds)
{
    return bench_smoking() ? 1e-9 : seconds;
}

// What the timed work made, read from its result after the loop: a count
// (paths, bytes, pixels changed) or a hash. The smoke run fails a benchmark
// whose "work" is missing or 0: a bench whose work silently stopped (a job
// that returned at once, an input that gave nothing) once measured nothing
// for a whole round.
inline void bench_work(benchmark::State &state, double made)
{
    state.counters["work"] = made;
}

// FNV-1a of n bytes at p, 52 bits so that a counter shows it exactly.
inline double bench_hash(const void *p, size_t n)
{
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < n; i++)
        hash = (hash ^ ((const unsigned char *)p)[i]) * 1099511628211ull;
    return (double)(hash >> 12);
}
