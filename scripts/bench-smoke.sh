#!/usr/bin/env bash
# The benchmarks' smoke run alone, as the test command runs it: builds them
# beside the tests in the sanitizer build (only the bench files and their
# links are new there) and runs the CTest tests of the smoke label, each
# bench once on a small canvas (bench/smoke.py). Names of benches as
# arguments run only those.
#   scripts/bench-smoke.sh [view_bench canvas_bench ...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${KERFMILL_SMOKE_BUILD:-$top/build/test}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKERFMILL_SANITIZE=ON \
  -DKERFMILL_BENCH=ON > /dev/null
jobs="${KERFMILL_SMOKE_JOBS:-$(nproc)}"
filter=()
if [ $# -gt 0 ]; then
  filter=(-R "^smoke\.($(IFS='|'; echo "$*"))\$")
  cmake --build "$build" -j"$jobs" --target "$@"
else
  # The benches this machine builds (some need optional packages).
  targets=$(cd "$build" && ctest -N -L smoke | sed -n 's/.*Test *#[0-9]*: smoke\.//p')
  # shellcheck disable=SC2086 # one target a word
  cmake --build "$build" -j"$jobs" --target $targets
fi
cd "$build"
export LIBGL_ALWAYS_SOFTWARE=1
exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest -L smoke "${filter[@]}" --output-on-failure -j"$jobs" --timeout 300
