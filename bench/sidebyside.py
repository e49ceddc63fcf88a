#!/usr/bin/env python3
# Two builds of one bench side by side: this tree's and one built from
# another commit (the holeplate and parallel benches use only the
# generators' entry points, so they build against older trees). The two
# are run by turns, round after round, on the same cores, so a machine's
# drift or a neighbour's load falls on both; each benchmark's counters
# (thread_s, first_thread_s, cpu_s, seconds) and Google Benchmark's own
# Time and CPU are given as the minimum and the median over every
# repetition, with the second build's ratio to the first.
#   python3 bench/sidebyside.py [--rounds N] [--cores LIST] [--filter RE] OLD NEW
import argparse
import collections
import re
import statistics
import subprocess

units = {"": 1.0, "k": 1e3, "m": 1e-3, "u": 1e-6, "n": 1e-9}
counters = ("thread_s", "first_thread_s", "cpu_s", "seconds")


def run(exe, cores, filt):
    cmd = ["taskset", "-c", cores, exe, "--benchmark_filter=" + filt, "--benchmark_repetitions=3"]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=3600).stdout
    for line in out.splitlines():
        m = re.match(r"(bench_\S+?)/(?:iterations|real_time|min_time)\S*\s+([\d.]+) (\w+)\s+([\d.]+) (\w+)", line)
        if not m or re.search(r"_(mean|median|stddev|cv)\b", line):
            continue
        name = m.group(1)
        yield name, "time", float(m.group(2)) * units[m.group(3)[:-1]]
        yield name, "cpu", float(m.group(4)) * units[m.group(5)[:-1]]
        for key in counters:
            c = re.search(r"\b" + key + r"=([\d.]+)([munk]?)\b", line)
            if c:
                yield name, key, float(c.group(1)) * units.get(c.group(2), 1.0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cores", default="0-3")
    ap.add_argument("--filter", default=".")
    ap.add_argument("old")
    ap.add_argument("new")
    a = ap.parse_args()
    got = collections.defaultdict(lambda: ([], []))
    for _ in range(a.rounds):
        for side, exe in enumerate((a.old, a.new)):
            for name, key, value in run(exe, a.cores, a.filter):
                got[(name, key)][side].append(value)
    print(f"{'benchmark':28s} {'figure':15s} {'old min':>10s} {'new min':>10s} {'ratio':>6s}"
          f" {'old med':>10s} {'new med':>10s} {'ratio':>6s}")
    for (name, key), (old, new) in sorted(got.items()):
        if not old or not new:
            continue
        lo, ln = min(old), min(new)
        mo, mn = statistics.median(old), statistics.median(new)
        print(f"{name:28s} {key:15s} {lo * 1e3:8.2f}ms {ln * 1e3:8.2f}ms {ln / lo if lo else 0:6.2f}"
              f" {mo * 1e3:8.2f}ms {mn * 1e3:8.2f}ms {mn / mo if mo else 0:6.2f}")


if __name__ == "__main__":
    main()
