#!/usr/bin/python3
# Independent reference for the area-selection tests, from numpy, scipy and
# shapely. Writes its fixtures into the folder given first and prints one
# record a line:
#   fill FOLDER COUNT SEED
#     field I SX SY R H0 FIELD COMPONENT
#       a smooth random heightfield of 300 x 200 (float32, rows from the
#       top, in FIELD), a start SX, SY (the first three on corners) and a
#       range R and the start's height H0 (both float32,
#       printed exactly); COMPONENT holds one byte a cell: 1 where the cell
#       belongs to the 4-connected component of {|v - h0| <= r} that holds
#       the start, by scipy.ndimage.label, else 0.
#   polygon FOLDER COUNT SEED
#     polygon I AREA N X0 Y0 X1 Y1 ...
#       a simple polygon of N window points inside the 1000 x 500 window and
#       its area by shapely, in square window pixels.
import sys

import numpy as np
from scipy import ndimage
from shapely.geometry import Polygon

W, H = 300, 200


def fill(folder, count, rng):
    for i in range(count):
        noise = rng.standard_normal((H, W))
        field = ndimage.gaussian_filter(noise, sigma=rng.uniform(4.0, 14.0), mode="reflect")
        field = (field - field.min()) / (field.max() - field.min())
        field = field.astype(np.float32)
        sx, sy = int(rng.integers(0, W)), int(rng.integers(0, H))
        # The first three start on the canvas's corners.
        sx, sy = [(0, 0), (W - 1, H - 1), (W - 1, 0), (sx, sy)][min(i, 3)]
        r = np.float32(rng.uniform(0.02, 0.25))
        h0 = field[sy, sx]
        inside = np.abs(field - h0) <= r  # float32 throughout, as the program
        labels, _ = ndimage.label(inside)  # the default structure: 4 neighbours
        component = (labels == labels[sy, sx]).astype(np.uint8)
        fpath, cpath = "%s/field%d.raw" % (folder, i), "%s/component%d.raw" % (folder, i)
        field.astype("<f4").tofile(fpath)
        component.tofile(cpath)
        print("field %d %d %d %.9g %.9g %s %s" % (i, sx, sy, float(r), float(h0), fpath, cpath))


def polygon(count, rng):
    # Star-shaped about a centre, by increasing angles: always simple.
    for i in range(count):
        n = int(rng.integers(3, 24))
        cx, cy = rng.uniform(350.0, 650.0), rng.uniform(180.0, 320.0)
        angles = np.sort(rng.uniform(0.0, 2.0 * np.pi, n))
        radii = rng.uniform(90.0, 170.0, n)
        xs = cx + radii * np.cos(angles)
        ys = cy + radii * np.sin(angles)
        pts = list(zip(xs.tolist(), ys.tolist()))
        poly = Polygon(pts)
        if not poly.is_valid or poly.area < 100.0:
            continue
        area = poly.area
        print("polygon %d %.6f %d %s" % (i, area, n, " ".join("%.3f %.3f" % p for p in pts)))


def main():
    kind, folder, count, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    rng = np.random.default_rng(seed)
    if kind == "fill":
        fill(folder, count, rng)
    elif kind == "polygon":
        polygon(count, rng)
    else:
        sys.exit("unknown request " + kind)


if __name__ == "__main__":
    main()
