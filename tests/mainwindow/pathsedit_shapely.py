#!/usr/bin/env python3
# Independent reference for the paths-edit tests: plane geometry from
# shapely. Reads a JSON list of requests from the first file and writes a
# JSON list of answers, in order, to the second:
#   dupe    a, b, overlap -> [box and area tests pass (0/1), share of the
#                            grown intersection box covered by the symmetric
#                            difference, that share's raster margin, err]
#   symdiff a, b          -> area of the symmetric difference of a and b
# Rings are lists of [x, y] and repeat their first point.
import json
import sys

from shapely.geometry import Polygon, box

RASTER = 32  # pixels of the duplicate test's images per side


def dupe(a, b, overlap):
    err = (1.0 - overlap) ** 2
    pa, pb = Polygon(a), Polygon(b)
    ba, bb = pa.bounds, pb.bounds
    ix0, iy0 = max(ba[0], bb[0]), max(ba[1], bb[1])
    ix1, iy1 = min(ba[2], bb[2]), min(ba[3], bb[3])
    w, h = ix1 - ix0, iy1 - iy0
    if w <= 0 or h <= 0:
        return [0, 0.0, 0.0, err]
    inter = w * h
    area_a = (ba[2] - ba[0]) * (ba[3] - ba[1])
    area_b = (bb[2] - bb[0]) * (bb[3] - bb[1])
    ok = inter / area_a >= 1 - err and inter / area_b >= 1 - err and abs(pa.area - pb.area) <= err
    # The images cover the intersection box grown by two of their pixels.
    px, py = w / (RASTER - 4), h / (RASTER - 4)
    grown = box(ix0 - 2 * px, iy0 - 2 * py, ix1 + 2 * px, iy1 + 2 * py)
    diff = pa.symmetric_difference(pb).intersection(grown)
    share = diff.area / grown.area
    # Only pixels on an edge can be wrong, each by at most the share of one
    # row of its 4 x 4 samples (an eighth, both images together): the edges'
    # length in pixels bounds the error of the mean.
    edge_pixels = diff.length / min(px, py)
    margin = (edge_pixels / 8.0 + 2.0) / (RASTER * RASTER)
    return [1 if ok else 0, share, margin, err]


def main():
    requests = json.load(open(sys.argv[1]))
    answers = []
    for r in requests:
        if r["op"] == "dupe":
            answers.append(dupe(r["a"], r["b"], r["overlap"]))
        else:
            answers.append(Polygon(r["a"]).symmetric_difference(Polygon(r["b"])).area)
    json.dump(answers, open(sys.argv[2], "w"))


main()
