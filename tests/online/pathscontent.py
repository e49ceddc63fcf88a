#!/usr/bin/env python3
"""Paths content of the library, packed and unpacked independently of the
program, from the layout of the content data:

  u32 magic 0x5A17B4D2
  eight i32 header words: chead, ctail, cidx, csz, cnum, kidx, ksz, knum
  csz curves of six i32: head, tail, older, newer, 0, closed
  ksz knots of 20 bytes: six u16 (point x, y, incoming handle x, y, outgoing
  handle x, y), then i32 link toward the tail, i32 link toward the head

each coordinate v stored as trunc((v + 1) * 0.5 * 65535 + 0.5), clamped.

pathscontent.py IN OUT. When IN starts with '{' it describes curves as JSON,
{"curves": [{"closed": 0, "knots": [[x, y, h1x, h1y, h2x, h2y], ...]}, ...]},
and OUT receives the packed bytes, the curves from the oldest and each one's
knots from its tail. Otherwise IN holds packed bytes and OUT one JSON list of
numbers: 1 when the size matches the header (else 0), the magic, the eight
header words, the curves' words, then per knot its six u16 and two links.
"""
import json
import struct
import sys

MAGIC = 0x5A17B4D2


def quant(v):
    q = int((v + 1.0) * 0.5 * 65535.0 + 0.5)
    return min(max(q, 0), 65535)


def pack(desc):
    curves, knots = [], []
    for c, cv in enumerate(desc["curves"]):
        first = len(knots)
        n = len(cv["knots"])
        for i, k in enumerate(cv["knots"]):
            prev = first + i - 1 if i > 0 else -1
            nxt = first + i + 1 if i < n - 1 else -1
            knots.append([quant(x) for x in k] + [prev, nxt])
        older = c - 1
        newer = c + 1 if c + 1 < len(desc["curves"]) else -1
        curves.append([first + n - 1 if n else -1, first if n else -1, older, newer, 0, cv.get("closed", 0)])
    nc, nk = len(curves), len(knots)
    out = struct.pack("<I", MAGIC)
    out += struct.pack("<8i", nc - 1, 0 if nc else -1, 0, nc, nc, 0, nk, nk)
    for c in curves:
        out += struct.pack("<6i", *c)
    for k in knots:
        out += struct.pack("<6H2i", *k)
    return out


def unpack(data):
    magic = struct.unpack_from("<I", data, 0)[0]
    header = list(struct.unpack_from("<8i", data, 4))
    csz, ksz = header[3], header[6]
    fits = len(data) == 36 + 24 * csz + 20 * ksz
    numbers = [1 if fits else 0, magic] + header
    if not fits:
        return numbers
    for i in range(csz):
        numbers += struct.unpack_from("<6i", data, 36 + 24 * i)
    for i in range(ksz):
        numbers += struct.unpack_from("<6H2i", data, 36 + 24 * csz + 20 * i)
    return numbers


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    if data[:1] == b"{":
        with open(sys.argv[2], "wb") as f:
            f.write(pack(json.loads(data)))
    else:
        with open(sys.argv[2], "w") as f:
            f.write(json.dumps(unpack(data)) + "\n")


if __name__ == "__main__":
    main()
