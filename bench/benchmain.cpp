// Shared entry of the benchmarks. Like the test programs, a bench answers
// every blocking dialog through its seam (a box a generator raises is
// logged, not shown) and sets the start-up hooks, so a bench run by hand
// never stops to wait for a person; a value already in the environment
// (the smoke run's answers) is kept.
#include "app/init.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    setenv("KERFMILL_MSGBOX_ANSWERS", "ok", 0);
    setenv("KERFMILL_DIALOG_PATHS", "", 0);
    setenv("KERFMILL_COLOR_ANSWERS", "cancel", 0);
    setenv("KERFMILL_SHELL_LOG", "1", 0);
    app_sethooks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
