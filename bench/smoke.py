#!/usr/bin/env python3
# One bench's smoke run, a CTest test of the sanitizer build: each benchmark
# once at its first registered size (the benches list sizes upward). It fails
# when the bench crashes, does not end, reports an error, times nothing or
# reports no work (its "work" counter, bench/smoke.h, missing or 0); the
# times themselves mean nothing here (speed is measured in a Release
# build by hand). KERFMILL_BENCH_SMOKE shrinks the benches' canvases
# (bench/smoke.h).
#   python3 bench/smoke.py BUILD/bench/NAME_bench
import json
import math
import os
import re
import subprocess
import sys
import tempfile

# The longest bench's smoke run takes seconds; a hang ends here.
bound = 300


def smallest(exe):
    listing = subprocess.run([exe, "--benchmark_list_tests"], capture_output=True, text=True, timeout=bound)
    if listing.returncode != 0:
        sys.exit(f"{exe} --benchmark_list_tests failed ({listing.returncode}):\n{listing.stderr}")
    first = {}
    for name in listing.stdout.split():
        first.setdefault(name.split("/")[0], name)
    return list(first.values())


# A run's "work" counter: a count or hash of what its timed work made.
def did_work(run):
    work = run.get("work")
    return isinstance(work, (int, float)) and math.isfinite(work) and work != 0


def main():
    exe = sys.argv[1]
    # Sizes can name benchmarks: the listing must see the smoke run's.
    os.environ["KERFMILL_BENCH_SMOKE"] = "1"
    names = smallest(exe)
    if not names:
        sys.exit(f"{exe}: no benchmark registered")
    pattern = "|".join("^" + re.escape(n) + "$" for n in names)
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        run = subprocess.run([exe, "--benchmark_filter=" + pattern, "--benchmark_min_time=1e-9",
                              "--benchmark_out_format=json", "--benchmark_out=" + out.name],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=bound)
        if run.returncode != 0:
            print(run.stdout[-4000:])
            sys.exit(f"{exe} exited with {run.returncode}")
        runs = json.load(open(out.name))["benchmarks"]
    bad = [r["name"] for r in runs
           if r.get("error_occurred") or r.get("iterations", 0) < 1 or r.get("real_time", 0) <= 0]
    idle = [r["name"] for r in runs if r["name"] not in bad and not did_work(r)]
    missing = set(names) - {r.get("run_name", r["name"]) for r in runs}
    for name in bad:
        print("measured nothing:", name)
    for name in idle:
        print("did no work:", name)
    for name in sorted(missing):
        print("did not run:", name)
    if bad or idle or missing:
        print(run.stdout[-4000:])
        sys.exit(1)
    for r in runs:
        print(f"{r['name']}: {r['real_time']:.3g} {r['time_unit']}")


if __name__ == "__main__":
    main()
