// Sizes for the smoke run: bench/smoke.py sets KERFMILL_BENCH_SMOKE, and a
// bench then works on a small canvas (and runs its fixed-time benchmarks
// once) so that the sanitizer build gets through every bench in seconds.
// The times of such a run mean nothing; that it ran and measured does.
#pragma once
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
