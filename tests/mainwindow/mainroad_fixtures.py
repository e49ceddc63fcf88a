#!/usr/bin/python3
# The three files a new user loads on the main road, written by other
# programs than ours:
#
#   mainroad_fixtures.py <folder> <tool diameter> <ppi> <canvas width> <canvas height>
#
# relief.png  8-bit grey, the canvas's size at ppi, fitted to the canvas: a
#             ramp rising along X over the left half, a plateau on the right
#             half with a raised disc of the tool's diameter in its middle
#             (a boss to trace around), written byte by byte
#             with zlib;
# model.stl   a low binary pyramid written by numpy-stl;
# shapes.svg  two closed shapes written by svgwrite: a rectangle, and inside
#             it a circle of the tool's diameter once the drawing is fitted
#             to the canvas (a hole to drill).
# Each file's name goes to stdout, one a line.
import os
import struct
import sys
import zlib

import numpy as np


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def relief(folder, diameter, ppi, width, height):
    w, h = int(round(width * ppi)), int(round(height * ppi))
    y, x = np.mgrid[0:h, 0:w].astype(np.float64) + 0.5
    grey = np.where(x < w / 2, 40.0 + 150.0 * x / (w / 2), 96.0)
    cx, cy, r = 0.75 * w, 0.5 * h, 0.5 * diameter * ppi
    grey = np.where((x - cx) ** 2 + (y - cy) ** 2 <= r * r, 255.0, grey)
    pixels = np.clip(np.round(grey), 0, 255).astype(np.uint8)
    rows = b"".join(b"\x00" + pixels[j].tobytes() for j in range(h))
    head = struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", head) + png_chunk(b"IDAT", zlib.compress(rows)) + \
        png_chunk(b"IEND", b"")
    with open(os.path.join(folder, "relief.png"), "wb") as f:
        f.write(data)
    return "relief.png"


def model(folder):
    from stl import mesh, Mode
    base = np.array([[0, 0, 0], [2, 0, 0], [2, 1, 0], [0, 1, 0]], dtype=np.float32)
    apex = np.array([1, 0.5, 0.1], dtype=np.float32)
    faces = [(base[0], base[2], base[1]), (base[0], base[3], base[2])]
    for i in range(4):
        faces.append((base[i], base[(i + 1) % 4], apex))
    m = mesh.Mesh(np.zeros(len(faces), dtype=mesh.Mesh.dtype))
    for i, f in enumerate(faces):
        m.vectors[i] = np.array(f)
    m.save(os.path.join(folder, "model.stl"), mode=Mode.BINARY)
    return "model.stl"


def shapes(folder, diameter, width):
    # The rectangle spans the drawing, which is fitted to the canvas's
    # width: 150 px are width inches, and the circle inside it has the
    # tool's diameter there.
    import svgwrite
    dwg = svgwrite.Drawing(size=("200px", "100px"))
    dwg.add(dwg.rect((20, 20), (150, 60), fill="none", stroke="black"))
    dwg.add(dwg.circle((140, 50), 0.5 * diameter * 150 / width, fill="none", stroke="black"))
    dwg.saveas(os.path.join(folder, "shapes.svg"))
    return "shapes.svg"


def main():
    folder = sys.argv[1]
    diameter, ppi, width, height = (float(a) for a in sys.argv[2:6])
    for name in (relief(folder, diameter, ppi, width, height), model(folder), shapes(folder, diameter, width)):
        print(name)


if __name__ == "__main__":
    main()
