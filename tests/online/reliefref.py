#!/usr/bin/env python3
"""Reference upload preview of a raster-layer, in numpy, from the preview's
steps: REQUEST holds "raw-float32-path width height sizeX sizeZ canvasZ";
the field is shrunk to 400 x 300 by 2 x 2 means (the test's field is
800 x 600), levelled to 0..1, lit from (-sqrt(3)/4, -3/4, 1/2) through the
normals of the scalar-field services (central differences, the height
scaled by 2 / relief), multiplied by the square root of the height (the
reciprocal-root bit trick with one Newton step) and written as grey
levels 0..255, one a line."""
import sys

import numpy as np

path, w, h, sx, sz, cz = open(sys.argv[1]).read().split()
w, h, sx, sz, cz = int(w), int(h), float(sx), float(sz), float(cz)
f = np.fromfile(path, dtype=np.float32).reshape(h, w).astype(np.float64)
f = np.clip(f, 0.0, 1.0)
W, H = w // 2, h // 2
s = f.reshape(H, 2, W, 2).mean(axis=(1, 3))
low, high = s.min(), s.max()
rng = high - low
if rng > 0.0001:
    s = (s - low) / rng
relief = rng * sz / cz * W / sx
k = 2.0 / relief
n = np.zeros((H, W, 3))
n[..., 2] = 1.0
dx = s[1:-1, :-2] - s[1:-1, 2:]
dy = s[:-2, 1:-1] - s[2:, 1:-1]
r = 1.0 - dx * dx + dy * dy
z = np.sqrt(np.maximum(r, 0.0)) * k
length = np.sqrt(dx * dx + dy * dy + z * z)
n[1:-1, 1:-1, 0] = dx / length
n[1:-1, 1:-1, 1] = dy / length
n[1:-1, 1:-1, 2] = z / length
light = (n[..., 0] * -0.4330127 + n[..., 1] * -0.75 + n[..., 2] * 0.5) * 0.5 + 0.5
h32 = s.astype(np.float32)
y = (np.int32(0x5F375A86) - (h32.view(np.int32) >> 1)).view(np.float32)
root = h32 * y
root = root * (np.float32(1.5) - y * root * np.float32(0.5))
grey = np.clip(light * root.astype(np.float64), 0.0, 1.0) * 255.0
open(sys.argv[2], "w").write("".join("%d\n" % int(g) for g in grey.flatten()))
