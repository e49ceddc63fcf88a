#!/usr/bin/env python3
# Independent readings for the canvas actions' tests. The request (a JSON
# file) names its kind:
#   "fit": layer sets; for each, the canvas that fits the layers not hidden
#          (of the current group when asked) plus the margin, and every
#          used layer's moved position, by the layer frame transform written
#          out here with numpy.
#   "png": a heightmap PNG read with PIL: width, height, then each pixel as
#          the sum of its three channels over 765.
#   "svg": an SVG file parsed with xml.etree: width, height, the number of
#          path elements, then every number of their "d" attributes in order.
# The answer (a JSON file) is a list of numbers.
import json
import sys

import numpy as np


def turn(x, y, r):
    # The exact quarter turns, as the program's transform takes them.
    if abs(r) < 0.0001:
        return x, y
    for q, (a, b) in ((90.0, (y, -x)), (180.0, (-x, -y)), (270.0, (-y, x))):
        if abs(r - q) < 0.0001:
            return a, b
    t = np.radians(r)
    return x * np.cos(t) + y * np.sin(t), -x * np.sin(t) + y * np.cos(t)


def corners(layer):
    px, py, pz = layer["pos"]
    sx, sy, sz = layer["size"]
    out = []
    for u, v in ((-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5)):
        x, y = u * sx, v * sy
        if layer["mirrorx"]:
            x = -x
        if layer["mirrory"]:
            y = -y
        a, b = turn(x, y, layer["rotation"])
        out.append((a + px, b + py))
    return np.array(out, dtype=np.float64)


def fit(s):
    m = s["margin"]
    taken = [l for l in s["layers"]
             if not l["hidden"] and (not s["grouponly"] or (l["groups"] >> s["group"]) & 1)]
    xy = np.vstack([corners(l) for l in taken])
    z = np.array([[l["pos"][2], l["pos"][2] + l["size"][2]] for l in taken])
    lo = np.array([xy[:, 0].min() - m, xy[:, 1].min() - m, z.min()])
    hi = np.array([xy[:, 0].max() + m, xy[:, 1].max() + m, z.max()])
    out = list(hi - lo)
    for l in s["layers"]:
        out += list(np.array(l["pos"], dtype=np.float64) - lo)
    return out


def png(file):
    from PIL import Image
    img = Image.open(file).convert("RGB")
    px = np.asarray(img, dtype=np.float64)
    w, h = img.size
    return [w, h] + list((px.sum(axis=2) / 765.0).ravel())


def svg(file):
    import re
    import xml.etree.ElementTree as ET
    root = ET.parse(file).getroot()
    ns = "{http://www.w3.org/2000/svg}"
    paths = root.findall(ns + "path")
    out = [float(root.get("width")), float(root.get("height")), len(paths)]
    for p in paths:
        out += [float(v) for v in re.findall(r"-?\d+(?:\.\d+)?", p.get("d"))]
    return out


def main():
    req = json.load(open(sys.argv[1]))
    if req["kind"] == "fit":
        out = []
        for s in req["sets"]:
            out += fit(s)
    elif req["kind"] == "svg":
        out = svg(req["file"])
    else:
        out = png(req["file"])
    with open(sys.argv[2], "w") as f:
        json.dump([float(v) for v in out], f)


main()
