#!/usr/bin/env python3
# The smoke run's test: smoke.py over benchmarks broken on purpose
# (bench/smokefaults.cpp) must fail and name each broken one for its fault,
# and only those: a bench that measured nothing once passed it for a round.
#   python3 bench/smoke_test.py bench/smoke.py BUILD/bench/smokefaults
import subprocess
import sys

# Each benchmark and the line smoke.py must print for it (None: none).
cases = [
    ("worked", None),
    ("nowork", "did no work: nowork"),
    ("zerowork", "did no work: zerowork"),
    ("failed", "measured nothing: failed"),
    ("sized/1", "did no work: sized/1"),
]


def main():
    smoke, exe = sys.argv[1], sys.argv[2]
    run = subprocess.run([sys.executable, smoke, exe], capture_output=True, text=True, timeout=300)
    out = run.stdout + run.stderr
    faults = [line for line in out.splitlines() if line.startswith(("did no work:", "measured nothing:", "did not run:"))]
    wrong = []
    if run.returncode == 0:
        wrong.append("smoke.py passed benchmarks that did no work")
    for name, line in cases:
        named = [f for f in faults if f.split(": ", 1)[1] == name]
        if line is None and named:
            wrong.append(f"{name} works, yet: {named}")
        if line is not None and named != [line]:
            wrong.append(f"{name}: expected {line!r}, got {named}")
    if "sized/2" in out:
        wrong.append("the smoke run ran a second size")
    if wrong:
        print(out)
        sys.exit("\n".join(wrong))
    print(f"{len(faults)} broken benchmarks named, the working one passed")


if __name__ == "__main__":
    main()
