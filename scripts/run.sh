#!/usr/bin/env bash
# Installs what is missing, builds Kerfmill optimised and starts it. Any
# arguments are passed to the program (a project file to open).
# Without a display (no DISPLAY, no WAYLAND_DISPLAY) there is nobody to use
# the window: the program is started once on a virtual display, in a scratch
# user folder, until it has drawn its first frames; a screenshot and the log
# are kept, the program is ended, and the script says where they are.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/release"

# Runs on the virtual display. The scratch home keeps the user's own
# configuration untouched; there the first start's terms box is answered,
# as is any box the short run raises, so that none waits unseen. The run
# counts as a start only when the program logs that its first frame is on
# the screen and a screenshot then shows something drawn: a black screen
# is no window.
headless() {
  HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
    KERFMILL_MSGBOX_ANSWERS="yes,ok,ok,ok,ok,ok,ok,ok" ./kerfmill "$@" >"$scratch/stdout.txt" 2>&1 &
  local pid=$! waited=0 found="" shown=0 ok=0
  while [ "$waited" -lt "$startseconds" ] && kill -0 "$pid" 2>/dev/null; do
    found=$(find "$scratch" -name '*-log.txt' -type f -print -quit)
    if [ -n "$found" ] && grep -q '\.\.\.first frame shown' "$found"; then
      shown=1
      break
    fi
    sleep 1
    waited=$((waited + 1))
  done
  if [ "$shown" = 1 ]; then
    # The frame is on the screen once the line is logged; a picture still
    # black is tried again for a few seconds, then taken as nothing drawn.
    waited=0
    while [ "$waited" -lt "$drawseconds" ] && kill -0 "$pid" 2>/dev/null; do
      local brightest=0
      if import -window root "$shot"; then
        brightest=$(convert "$shot" -format '%[fx:maxima]' info: 2>/dev/null || echo 0)
      fi
      if [ -n "$brightest" ] && [ "$brightest" != 0 ]; then
        ok=1
        break
      fi
      sleep 1
      waited=$((waited + 1))
    done
  fi
  # A termination signal asks the program to close, as its window's close
  # button does; one that does not end in time is killed.
  kill -TERM "$pid" 2>/dev/null || true
  waited=0
  while [ "$waited" -lt "$quitseconds" ] && kill -0 "$pid" 2>/dev/null; do
    sleep 1
    waited=$((waited + 1))
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -n "$found" ]; then
    cp "$found" "$log"
  fi
  if [ "$shown" != 1 ]; then
    echo "run.sh: the program did not log its first frame within ${startseconds}s." >&2
  elif [ "$ok" != 1 ]; then
    echo "run.sh: the first frame was logged, but the screen stayed black: $shot" >&2
  fi
  [ "$ok" = 1 ]
}
# The script again, on the virtual display: the headless run only.
if [ "${1:-}" = "--on-virtual-display" ]; then
  shift
  cd "$build"
  headless "$@"
  exit
fi

bash "$top/scripts/deps.sh"
# Ninja, like the test build: its heavy pool links one program at a time,
# which Makefiles with an unbounded -j do not. A folder configured for
# another generator is configured afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKERFMILL_TESTS=OFF
cmake --build "$build"
cd "$build"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./kerfmill "$@"
fi

# How long each step may take: the start to its first frame (fonts indexed,
# shaders built by a software renderer), a drawn screenshot after it, the
# quit.
startseconds=180
drawseconds=10
quitseconds=30
shot="$build/headless-start.png"
log="$build/headless-start-log.txt"
echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset): Kerfmill needs a desktop to be used."
echo "run.sh: starting it once on a virtual display to show that it runs; it is ended after its first frames."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
rm -f "$shot" "$log"
export scratch startseconds drawseconds quitseconds shot log


if xvfb-run -a -s "-screen 0 1280x800x24" bash "$top/scripts/run.sh" --on-virtual-display "$@"; then
  echo "run.sh: Kerfmill started and drew its window; its log up to the first frame ends:"
  sed -n '1,/\.\.\.first frame shown/p' "$log" | tail -n 5
  echo "run.sh: screenshot: $shot"
  echo "run.sh: whole log:  $log"
else
  echo "run.sh: Kerfmill did not reach its first frame on the virtual display." >&2
  if [ -f "$log" ]; then
    echo "run.sh: its log: $log" >&2
    tail -n 20 "$log" >&2
  else
    echo "run.sh: it wrote no log; its output:" >&2
    tail -n 20 "$scratch/stdout.txt" >&2 || true
  fi
  exit 1
fi
