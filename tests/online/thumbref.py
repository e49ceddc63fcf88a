#!/usr/bin/env python3
"""Reference thumbnail of a library preview, in numpy: REQUEST holds
"raw-rgb-path width height thumbwidth thumbheight"; ANSWER gets the
thumbnail's RGB bytes, one a line. Channel mean in 0..1, area-weighted
shrink (each thumbnail pixel the mean over the source area it covers),
scaled by 1 / max, each value v split into three grey bytes that share
765 v between them."""
import sys

import numpy as np

path, w, h, tw, th = open(sys.argv[1]).read().split()
w, h, tw, th = int(w), int(h), int(tw), int(th)
rgb = np.fromfile(path, dtype=np.uint8).reshape(h, w, 3).astype(np.float64)
s = rgb.sum(axis=2) / (3 * 255.0)


def weights(n, m):
    """m x n matrix: row d holds the covered share of each source index."""
    step = n / m
    out = np.zeros((m, n))
    for d in range(m):
        f0, f1 = d * step, min((d + 1) * step, n)
        for i in range(int(np.floor(f0)), int(np.ceil(f1))):
            out[d, i] = max(0.0, min(i + 1, f1) - max(i, f0))
    return out / out.sum(axis=1, keepdims=True)


t = weights(h, th) @ s @ weights(w, tw).T
v = t / t.max()
out = []
for x in v.flatten():
    if not x > 0:
        out += [0, 0, 0]
        continue
    if x >= 1:
        out += [255, 255, 255]
        continue
    q = x * 765.0
    out += [min(255, int((q + n) / 3.0)) for n in range(3)]
open(sys.argv[2], "w").write("".join("%d\n" % b for b in out))
