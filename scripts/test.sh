#!/usr/bin/env bash
# Installs what is missing, builds Kerfmill with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test. Tests that need a display
# run under Xvfb with Mesa's software renderer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh" --tests
build="$top/build/test"
# Ninja keeps the units that take gigabytes to compile one at a time (see
# CMakeLists.txt). The benchmarks are not built here: their build and
# smoke run took an eighth of this command on two cores, which must stay
# within twenty minutes; scripts/bench-smoke.sh builds them on this
# library and runs each once, and their speed is timed in Release by hand.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKERFMILL_SANITIZE=ON -DKERFMILL_BENCH=OFF
cmake --build "$build" -j"$(nproc)"
cd "$build"
export LIBGL_ALWAYS_SOFTWARE=1
# One rasterising thread per renderer: CTest already runs a test per core
# and more, and every renderer's threads on every core fought each other
# for them (a real-window suite took a quarter more processor time).
export LP_NUM_THREADS=1
# Two tests beyond the processor count: several spend most of their time
# waiting on frames or on child programs. At most half of them are
# real-window runs (the "gl" resource, see tests/suites.cmake). Each suite
# has a bound of 15 minutes: the longest real run takes about five on two
# quiet cores, and has taken thirteen on a heavily loaded machine.
jobs=$(( $(nproc) + 2 ))
printf '{"version": {"major": 1, "minor": 0}, "local": [{"gl": [{"id": "0", "slots": %d}]}]}\n' \
  $(( jobs / 2 )) > "$build/resources.json"
exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$jobs" --timeout 900 \
  --resource-spec-file "$build/resources.json"
