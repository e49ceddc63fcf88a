#!/usr/bin/python3
# Independent reading of the along-paths preview against the generated layer.
#   alongpreview_iou.py FOLDER W H X0 Y0 SX SY TEXW TEXH CLAMP
# FOLDER holds tris.f32 (triangles, three vertices of x, y, s, t each, in
# world units and texture coordinates as the preview handed them to the
# renderer), tex.u8 (the band's RGB texture, TEXH rows of TEXW) and
# mask.u8 (H rows of W: 1 where the generated layer is above 0). Pixel
# (i, j) of the grid stands for world (X0 + i SX / W, Y0 - j SY / H).
# The triangles are rasterised at those points as a GL would draw them:
# coordinates stored by the renderer as 16-bit fixed point (x 4096; a
# clamping texture's held to -0.1..1.1), interpolated linearly, sampled
# bilinearly with the texture clamped to its edge or repeating. A point
# shows the layer where the sample is darker than the border's grey.
# Prints "iou I BAND LAYER" (pixel counts of both areas).
import sys

import numpy as np


def stored(c, clamp):
    c = np.nan_to_num(c, nan=0.0)
    if clamp:
        q = np.where(c <= -0.1, -409.0, np.where(c >= 1.1, 4505.0, np.trunc(c * 4096.0)))
    else:
        q = np.clip(np.trunc(c * 4096.0), -32768.0, 32767.0)
    return q / 4096.0


def sample(tex, s, t, clamp):
    h, w = tex.shape
    x, y = s * w - 0.5, t * h - 0.5
    x0, y0 = np.floor(x), np.floor(y)
    fx, fy = x - x0, y - y0
    x0, y0 = x0.astype(np.int64), y0.astype(np.int64)

    def at(i, n):
        return np.clip(i, 0, n - 1) if clamp else np.mod(i, n)

    a, b = at(x0, w), at(x0 + 1, w)
    c, d = at(y0, h), at(y0 + 1, h)
    top = tex[c, a] * (1 - fx) + tex[c, b] * fx
    bottom = tex[d, a] * (1 - fx) + tex[d, b] * fx
    return top * (1 - fy) + bottom * fy


def main():
    folder = sys.argv[1]
    W, H = int(sys.argv[2]), int(sys.argv[3])
    X0, Y0, SX, SY = (float(v) for v in sys.argv[4:8])
    texw, texh, clamp = int(sys.argv[8]), int(sys.argv[9]), int(sys.argv[10])
    tris = np.fromfile(folder + "/tris.f32", dtype="<f4").astype(np.float64).reshape(-1, 3, 4)
    tex = np.fromfile(folder + "/tex.u8", dtype=np.uint8).reshape(texh, texw, 3)[:, :, 0].astype(np.float64)
    mask = np.fromfile(folder + "/mask.u8", dtype=np.uint8).reshape(H, W) > 0
    border = tex[0, 0]
    band = np.zeros((H, W), dtype=bool)
    for tri in tris:
        px = (tri[:, 0] - X0) / SX * W
        py = (Y0 - tri[:, 1]) / SY * H
        st = stored(tri[:, 2:4], clamp)
        i0, i1 = max(int(np.ceil(px.min())), 0), min(int(np.floor(px.max())), W - 1)
        j0, j1 = max(int(np.ceil(py.min())), 0), min(int(np.floor(py.max())), H - 1)
        if i1 < i0 or j1 < j0:
            continue
        det = (py[1] - py[2]) * (px[0] - px[2]) + (px[2] - px[1]) * (py[0] - py[2])
        if abs(det) < 1e-12:
            continue
        ii, jj = np.meshgrid(np.arange(i0, i1 + 1, dtype=np.float64), np.arange(j0, j1 + 1, dtype=np.float64))
        l0 = ((py[1] - py[2]) * (ii - px[2]) + (px[2] - px[1]) * (jj - py[2])) / det
        l1 = ((py[2] - py[0]) * (ii - px[2]) + (px[0] - px[2]) * (jj - py[2])) / det
        l2 = 1.0 - l0 - l1
        inside = (l0 >= -1e-9) & (l1 >= -1e-9) & (l2 >= -1e-9)
        if not inside.any():
            continue
        s = l0 * st[0, 0] + l1 * st[1, 0] + l2 * st[2, 0]
        t = l0 * st[0, 1] + l1 * st[1, 1] + l2 * st[2, 1]
        shows = inside & (sample(tex, s, t, clamp) < border - 0.5)
        band[j0 : j1 + 1, i0 : i1 + 1] |= shows
    union = np.count_nonzero(band | mask)
    both = np.count_nonzero(band & mask)
    print("iou %.6f %d %d" % (both / union if union else 0.0, np.count_nonzero(band), np.count_nonzero(mask)))


main()
