#!/usr/bin/env bash
# The benchmarks' smoke run, which the test command leaves out for its time
# (see scripts/test.sh): builds the benches beside the tests in the
# sanitizer build (only the bench files and their links are new there) and
# runs the CTest tests of the smoke label, each bench once on a small canvas
# (bench/smoke.py), and the smoke run's own test over benches broken on
# purpose. Names of benches as arguments run only those.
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
fi
# The programs the chosen smoke tests run, each the last word of its
# command: a test's name is not always its program's (the smoke run's own
# test runs smokefaults).
targets=$(cd "$build" && ctest -L smoke "${filter[@]}" --show-only=json-v1 | python3 -c '
import json, os, sys
for test in json.load(sys.stdin)["tests"]:
    print(os.path.basename(test["command"][-1]))')
if [ -z "$targets" ]; then
  echo "bench-smoke.sh: no smoke test${*:+ named $*} in $build" >&2
  exit 1
fi
# shellcheck disable=SC2086 # one target a word
cmake --build "$build" -j"$jobs" --target $targets
cd "$build"
export LIBGL_ALWAYS_SOFTWARE=1
exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest -L smoke "${filter[@]}" --output-on-failure -j"$jobs" --timeout 300
