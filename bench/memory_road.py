#!/usr/bin/python3
# The resident memory of a user's road through the real program, from
# /proc: the road is the MemoryRun.DISABLED_UserRoad test of a build's GL test
# program (a new project of the configuration's canvas and resolution, an
# image of 1,800 x 1,200 pixels, a model, a drawing and a text as four
# layers, two tools, ten operations of mixed kinds each applied by the
# program), which prints the resident size now and at its peak after each
# step. This script writes the road's files, takes the road a number of
# times on each build given and prints the medians in MB, one column a
# build, then each build's memory account at quit from its median run.
#   /usr/bin/python3 bench/memory_road.py [runs] <label>=<build folder> ...
# Build each in Release (-DCMAKE_BUILD_TYPE=Release -DKERFMILL_BENCH=ON)
# with the targets kerfmill and test_mainwindow_gl.
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


# A relief as a photograph of one would give it: broad bumps, a ripple and
# grain, in colour, 1,800 x 1,200 pixels.
def write_image(path, w=1800, h=1200):
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    grey = np.zeros((h, w))
    for _ in range(12):
        cx, cy, r, a = rng.uniform(0, w), rng.uniform(0, h), rng.uniform(80, 400), rng.uniform(-1, 1)
        grey += a * np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * r * r))
    grey += 0.15 * np.sin(x / 37.0) * np.cos(y / 53.0) + 0.03 * rng.standard_normal((h, w))
    grey = (grey - grey.min()) / (grey.max() - grey.min())
    rgb = np.stack([grey, grey ** 1.1, grey ** 0.9], axis=-1)
    pixels = np.clip(np.round(rgb * 255), 0, 255).astype(np.uint8)
    rows = b"".join(b"\x00" + pixels[j].tobytes() for j in range(h))
    head = struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", head) + png_chunk(b"IDAT", zlib.compress(rows)) +
                png_chunk(b"IEND", b""))


# A binary STL of a rippled dome on a grid of 120 x 120 cells: 28,800
# triangles.
def write_model(path, n=120):
    u = np.linspace(-1.0, 1.0, n + 1)
    gx, gy = np.meshgrid(u, u)
    gz = 0.3 * np.clip(1.0 - gx ** 2 - gy ** 2, 0.0, None) + 0.02 * np.sin(8 * gx) * np.sin(8 * gy)
    pts = np.stack([gx + 1.0, gy + 1.0, gz], axis=-1).astype(np.float32)
    tris = []
    for j in range(n):
        for i in range(n):
            a, b, c, d = pts[j, i], pts[j, i + 1], pts[j + 1, i + 1], pts[j + 1, i]
            tris += [(a, b, c), (a, c, d)]
    with open(path, "wb") as f:
        f.write(b"memory road dome".ljust(80, b" ") + struct.pack("<I", len(tris)))
        for t in tris:
            f.write(struct.pack("<3f", 0.0, 0.0, 1.0) + b"".join(struct.pack("<3f", *v) for v in t) + b"\0\0")


# A drawing whose frame of 540 px is fitted to the 12 inch canvas: a star, a
# curve and six holes of the cylinder's eighth of an inch.
def write_drawing(path):
    star = " ".join(f"{300 + (150 if k % 2 == 0 else 60) * np.sin(k * np.pi / 5):.2f},"
                    f"{300 - (150 if k % 2 == 0 else 60) * np.cos(k * np.pi / 5):.2f}" for k in range(10))
    holes = "".join(f'<circle cx="{x}" cy="{y}" r="2.8125" fill="none" stroke="black"/>'
                    for x, y in [(80, 80), (520, 80), (80, 520), (520, 520), (300, 60), (300, 540)])
    with open(path, "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="600px" height="600px">'
                '<rect x="30" y="30" width="540" height="540" fill="none" stroke="black"/>'
                f'<polygon points="{star}" fill="none" stroke="black"/>'
                '<path d="M 60 300 C 120 200 180 400 240 300" fill="none" stroke="black"/>'
                f"{holes}</svg>")


# One road; None when it did not reach its end (what ended it is printed).
def one_road(build, files):
    exe = os.path.join(build, "tests", "test_mainwindow_gl")
    env = dict(os.environ, KERFMILL_MEMORY_ROAD=files)
    out = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", exe,
                          "--gtest_also_run_disabled_tests", "--gtest_filter=MemoryRun.DISABLED_UserRoad"], cwd=build, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=3600).stdout
    steps, account = {}, ""
    for line in out.splitlines():
        words = line.split()
        if line.startswith("memroad account "):
            account = line[len("memroad account "):]
        elif len(words) == 6 and words[0] == "memroad" and words[2] == "rss":
            steps[words[1]] = (int(words[3]) / 1024.0, int(words[5]) / 1024.0)
    if "end" not in steps:
        failure = [line for line in out.splitlines() if "Failure" in line or "FAILED" in line or "no frame" in line]
        print(f"{build}: a road did not end: {' / '.join(failure[:4])}", flush=True)
        return None
    return steps, account


# Runs roads until runs have ended, giving up after as many again failed.
def roads(build, files, runs):
    done, failed = [], 0
    while len(done) < runs and failed < runs:
        got = one_road(build, files)
        if got:
            done.append(got)
        else:
            failed += 1
    if len(done) < runs:
        sys.exit(f"{build}: {failed} roads did not end")
    return done


def main():
    args = sys.argv[1:]
    runs = int(args.pop(0)) if args and args[0].isdigit() else 3
    builds = [a.split("=", 1) for a in args]
    if not builds or any(len(b) != 2 for b in builds):
        sys.exit("usage: memory_road.py [runs] <label>=<build folder> ...")
    results = {}
    with tempfile.TemporaryDirectory() as files:
        write_image(os.path.join(files, "image.png"))
        write_model(os.path.join(files, "model.stl"))
        write_drawing(os.path.join(files, "drawing.svg"))
        for label, build in builds:
            results[label] = roads(os.path.abspath(build), files, runs)
            for steps, _ in results[label]:
                print(f"{label}: end rss {steps['end'][0]:.0f} MB, peak {steps['end'][1]:.0f} MB", flush=True)
    order = list(results[builds[0][0]][0][0])
    print(f"median of {runs} runs, MB (resident now / peak so far)")
    print(f"{'step':<24}" + "".join(f"{label:>22}" for label, _ in builds))
    for step in order:
        cells = []
        for label, _ in builds:
            got = [s[step] for s, _ in results[label] if step in s]
            cells.append(f"{statistics.median(g[0] for g in got):9.0f} / {statistics.median(g[1] for g in got):6.0f}"
                         if got else "-")
        print(f"{step:<24}" + "".join(f"{c:>22}" for c in cells))
    for label, _ in builds:
        runsof = sorted(results[label], key=lambda r: r[0]["end"][0])
        print(f"{label} (median run): {runsof[len(runsof) // 2][1]}")


if __name__ == "__main__":
    main()
