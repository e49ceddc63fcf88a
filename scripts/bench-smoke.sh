#!/usr/bin/env bash
# A smoke run of the benchmarks for CI: builds them beside the tests in the
# sanitizer build (only the bench files and their links are new there) and
# runs every benchmark once at its smallest size on one virtual display. A
# benchmark that crashes, hangs, reports an error or times nothing fails the
# run; the times themselves mean nothing here (speed is measured by hand in
# a Release build). Names of benches as arguments run only those.
#   scripts/bench-smoke.sh [view_bench canvas_bench ...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${KERFMILL_SMOKE_BUILD:-$top/build/test}"

if [ "${1:-}" != "--run" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKERFMILL_SANITIZE=ON \
    -DKERFMILL_BENCH=ON > /dev/null
  # The benches this machine builds (some need optional packages).
  known=$(cmake --build "$build" --target help)
  wanted=("$@")
  if [ ${#wanted[@]} -eq 0 ]; then
    for f in "$top"/bench/*_bench.cpp; do
      f=${f##*/}
      wanted+=("${f%.cpp}")
    done
  fi
  targets=$(for b in "${wanted[@]}"; do
    if grep -qx "$b: phony" <<<"$known"; then echo "$b"; else echo "not built here: $b" >&2; fi
  done)
  if [ -z "$targets" ]; then
    echo "bench-smoke: no bench to run" >&2
    exit 1
  fi
  # shellcheck disable=SC2086 # one target a word
  cmake --build "$build" -j"${KERFMILL_SMOKE_JOBS:-$(nproc)}" --target $targets
  # shellcheck disable=SC2086
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --run $targets
fi

shift
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Benches find the program's data relative to the build folder, as when run
# by hand; a message box (an error report) is answered rather than waited on.
cd "$build"
export LIBGL_ALWAYS_SOFTWARE=1 ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
KERFMILL_MSGBOX_ANSWERS=$(printf 'no,%.0s' {1..64})
export KERFMILL_MSGBOX_ANSWERS
failed=0
for b in "$@"; do
  exe="$build/bench/$b"
  # Of each benchmark's sizes only the first registered (the smallest, by the
  # benches' habit of listing sizes upward) runs, once.
  filter=$("$exe" --benchmark_list_tests 2>/dev/null | python3 -c '
import re, sys
first = {}
for name in sys.stdin.read().split():
    first.setdefault(name.split("/")[0], name)
print("|".join("^" + re.escape(n) + "$" for n in first.values()))')
  start=$(date +%s%N)
  if ! timeout 300 "$exe" --benchmark_filter="$filter" --benchmark_min_time=1e-9 --benchmark_format=json \
    --benchmark_out="$out/$b.json" > "$out/$b.log" 2>&1; then
    echo "FAILED: $b exited with an error or did not end"
    tail -n 30 "$out/$b.log"
    failed=1
    continue
  fi
  # Every benchmark must have run and timed something, without an error.
  if ! python3 - "$out/$b.json" <<'PY'; then
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
bad = [r["name"] for r in runs
       if r.get("error_occurred") or r.get("iterations", 0) < 1 or r.get("real_time", 0) <= 0]
for name in bad:
    print("measured nothing:", name)
sys.exit(1 if bad or not runs else 0)
PY
    echo "FAILED: $b"
    failed=1
    continue
  fi
  echo "$b: $(( ($(date +%s%N) - start) / 1000000 )) ms"
done
exit $failed
