#!/usr/bin/env python3
"""Reference for the levels graph: the polyline the graph should draw for a
mode and its points, written from the graph's description (flat ends,
straight Linear segments, Smoothstep, and the Quadratic and Cubic Bezier
curves in y with x running linearly), independent of the program's code.
The parameter steps in single precision as a float on the GUI thread does,
so both sides take the same samples; the heights are worked in double.

Request: one case a line, "mode n x0 y0 x1 y1 ...". Answer: one line per
case, "x y x y ..." of the polyline's vertices in graph units."""
import sys

import numpy as np


def slope(p, a, b):
    return (p[b][1] - p[a][1]) / max(p[b][0] - p[a][0], 0.01)


def point_slope(p, i):
    n = len(p)
    if i == 0:
        return slope(p, 0, 1) if p[0][0] < 0.01 else 0.0
    if i == n - 1:
        return slope(p, n - 2, n - 1) if p[n - 1][0] > 0.99 else 0.0
    return 0.5 * (slope(p, i - 1, i) + slope(p, i, i + 1))


def segment(mode, p, i, t):
    n = len(p)
    y0, y1 = p[i][1], p[i + 1][1]
    dx = p[i + 1][0] - p[i][0]
    u = 1.0 - t
    if mode == 0:
        y = y0 + (y1 - y0) * t
    elif mode == 1:
        y = y0 + (y1 - y0) * (3 - 2 * t) * t * t
    elif mode == 2:
        a = 0.5 * (y0 + y1)
        e = a if i == 0 else 1.5 * y0 - 0.5 * p[i - 1][1]
        f = a if i + 2 >= n else 1.5 * y1 - 0.5 * p[i + 2][1]
        c = a + 2 * dx * (0.5 * (e + f) - a)
        y = u * u * y0 + 2 * u * t * c + t * t * y1
    else:
        c1 = y0 + 0.333 * point_slope(p, i) * dx
        c2 = y1 - 0.333 * point_slope(p, i + 1) * dx
        y = u ** 3 * y0 + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t ** 3 * y1
    return min(max(y, 0.0), 1.0)


def polyline(mode, p):
    clamp = lambda y: min(max(y, 0.0), 1.0)
    out = [(0.0, clamp(p[0][1]))]
    f32 = np.float32
    for i in range(len(p) - 1):
        x0 = f32(p[i][0])
        dx = f32(f32(p[i + 1][0]) - x0)
        if mode == 0:
            out.append((float(x0), clamp(p[i][1])))
            continue
        step = f32(f32(0.01) / max(dx, f32(0.0001)))
        t = f32(0.0)
        while t < f32(1.0):
            out.append((float(f32(x0 + f32(dx * t))), segment(mode, p, i, float(t))))
            t = f32(t + step)
    out.append((p[-1][0], clamp(p[-1][1])))
    out.append((1.0, clamp(p[-1][1])))
    return out


def main():
    request, answer = sys.argv[1], sys.argv[2]
    lines = []
    with open(request) as f:
        for line in f:
            v = line.split()
            if not v:
                continue
            mode, n = int(v[0]), int(v[1])
            pts = [(float(np.float32(v[2 + 2 * k])), float(np.float32(v[3 + 2 * k]))) for k in range(n)]
            lines.append(" ".join("%.9g %.9g" % xy for xy in polyline(mode, pts)))
    with open(answer, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
