// Benchmarks broken on purpose, for the smoke run's own test
// (bench/smoke_test.py): one that works and reports what it made, and one
// for each way a bench can measure nothing. Not a bench: it is never globbed
// with them and times nothing of the program.
#include "smoke.h"

#include <benchmark/benchmark.h>

#include <numeric>
#include <vector>

// Sums a vector: the sum is what it made.
static void worked(benchmark::State &state)
{
    std::vector<int> v(1000);
    std::iota(v.begin(), v.end(), 1);
    long long sum = 0;
    for (auto _ : state) {
        sum = std::accumulate(v.begin(), v.end(), 0LL);
        benchmark::DoNotOptimize(sum);
    }
    bench_work(state, (double)sum);
}
BENCHMARK(worked);

// Times its loop and says nothing of a result.
static void nowork(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::ClobberMemory();
}
BENCHMARK(nowork);

// Its job gave nothing: an input that made no toolpath, a queue that ran
// nothing.
static void zerowork(benchmark::State &state)
{
    std::vector<int> made;
    for (auto _ : state)
        benchmark::DoNotOptimize(made.data());
    bench_work(state, (double)made.size());
}
BENCHMARK(zerowork);

// Reports an error.
static void failed(benchmark::State &state)
{
    for (auto _ : state)
        state.SkipWithError("the job failed");
    bench_work(state, 1.0);
}
BENCHMARK(failed);

// Takes sizes; only the first runs in the smoke run, and does no work.
static void sized(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::ClobberMemory();
    bench_work(state, (double)(state.range(0) - 1));
}
BENCHMARK(sized)->Arg(1)->Arg(2);
