#!/usr/bin/python3
"""Reference for rest machining, computed independently of the program: the
earlier operations' cut depthmaps blended by their maximum into a zero
image, inverted (1 - v) in single precision, the 32-bit hash of that
image's bytes, each pixel raised to the highest of its 3 x 3 neighbourhood
(the edge pixels repeated), and the grey-scale dilation by the cutter
profile with scipy.ndimage (nothing beyond the image's edge).

Usage: opapply_scipy.py query.json answer.txt. The query holds w, h, the
maps (h rows of w values each, row-major), kw, kh and the kernel. The
answer is the hash, then the w x h dilated values, one number a line.
"""
import json
import sys

import numpy as np
from scipy import ndimage


def hash32(data):
    h = 0x5A17C3E9
    for b in data:
        h = (h ^ (h << 13) ^ (h << 3)) & 0xFFFFFFFF
        h ^= b
    return h


def main():
    with open(sys.argv[1]) as f:
        q = json.load(f)
    w, h = q["w"], q["h"]
    rest = np.zeros((h, w), dtype=np.float32)
    for m in q["maps"]:
        rest = np.maximum(rest, np.array(m, dtype=np.float32).reshape(h, w))
    rest = np.float32(1.0) - rest
    digest = hash32(rest.astype("<f4").tobytes())
    rest = ndimage.maximum_filter(rest, size=3, mode="nearest")
    kernel = np.array(q["kernel"], dtype=np.float32).reshape(q["kh"], q["kw"])
    # The program's window is centred at size // 2 and not mirrored;
    # scipy mirrors the structure and centres an even size one later.
    origin = [-1 if n % 2 == 0 else 0 for n in kernel.shape]
    grown = ndimage.grey_dilation(rest.astype(np.float64), structure=kernel[::-1, ::-1].astype(np.float64),
                                  mode="constant", cval=-1e30, origin=origin)
    with open(sys.argv[2], "w") as f:
        f.write("%d\n" % digest)
        for v in grown.ravel():
            f.write("%.9g\n" % v)


main()
