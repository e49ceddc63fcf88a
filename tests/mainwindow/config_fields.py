#!/usr/bin/env python3
"""Reads fields of a saved configuration file at the offsets that
src/sys/config.h names, as an outside reader of "config.dat" would.

Request: the header's path, the configuration file's path, then one field
a line, "name f" (f32) or "name i" (i32). Answer: one "name value" line each."""
import re
import struct
import sys


def main():
    request, answer = sys.argv[1], sys.argv[2]
    with open(request) as f:
        lines = [l.split() for l in f.read().splitlines() if l.strip()]
    header, config = lines[0][0], lines[1][0]
    offsets = {}
    with open(header) as f:
        for m in re.finditer(r"\b(cfg_\w+)\s*=\s*(\d+)\s*,", f.read()):
            offsets[m.group(1)] = int(m.group(2))
    data = open(config, "rb").read()
    out = []
    for name, kind in lines[2:]:
        (value,) = struct.unpack_from("<f" if kind == "f" else "<i", data, offsets[name])
        out.append("%s %.9g" % (name, value))
    with open(answer, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
