#!/usr/bin/env python3
# Builds update packages for the staging tests, independently of the program:
# magic 0x13371, a file count, then per file its name and NUL, a 32-bit stored
# size and one raw DEFLATE stream. Usage: updatepkg.py CASE OUT. Next to OUT
# the folder OUT.expect holds what a correct staging leaves in the per-user
# folder (only for the cases that stage).
import os
import struct
import sys
import zlib


def deflate(data):
    c = zlib.compressobj(level=6, wbits=-15)
    return c.compress(data) + c.flush()


def record(name, data, stored=None):
    stream = deflate(data) if stored is None else stored
    return name + b"\0" + struct.pack("<I", len(stream)) + stream


def package(records, count=None):
    return struct.pack("<II", 0x13371, len(records) if count is None else count) + b"".join(records)


SCRIPT = b"#!/bin/sh\necho updater\n"


def staged(files):
    """files: list of (name, data); the expected per-user folder."""
    out, listed, n = {}, b"", 0
    for name, data in files:
        if b"updater.exe" in name:
            out[name.decode()] = data
        else:
            out["%03d.tmp" % n] = data
            listed += name + b"\0"
            n += 1
    out["list.tmp"] = listed
    return out


def good_files():
    return [(b"a.dll", b"alpha " * 300), (b"updater.exe", SCRIPT), (b"b.txt", b"bravo\n")]


def cases():
    """Each case built only when asked for: some take seconds to make."""
    good = good_files()
    many = lambda: [(b"f%d.bin" % i, b"%d" % i) for i in range(1001)]
    five = [(b"f%d.bin" % i, b"data %d" % i) for i in range(5)]
    old = [(b"updater.exe.old", b"old"), (b"c.txt", b"charlie")]
    bad_middle = lambda: [record(b"a.dll", b"alpha"), record(b"b.dll", b"", stored=b"\xff\xfe\xfd\xfc" * 8),
                          record(b"c.dll", b"charlie")]
    long_names = lambda: [record(b"n%04d" % i + b"x" * 4000, b"z") for i in range(300)]
    toomany = lambda: [record(b"f%d" % i, b"") for i in range(4097)]
    return {
        "good": lambda: (package([record(n, d) for n, d in good]), staged(good)),
        "empty": lambda: (package([]), staged([])),
        "html": lambda: (b"<html><body>404</body></html>", None),
        "many": lambda: (package([record(n, d) for n, d in many()]), staged(many())),
        "five": lambda: (package([record(n, d) for n, d in five]), staged(five)),
        "old": lambda: (package([record(n, d) for n, d in old]), staged(old)),
        "short": lambda: (struct.pack("<I", 0x13371) + b"\0\0", None),
        "countbeyond": lambda: (package([record(b"a.dll", b"a")], count=3), None),
        "noterm": lambda: (package([]) [:4] + struct.pack("<I", 1) + b"a.dll", None),
        "sizepast": lambda: (package([b"a.dll\0" + struct.pack("<I", 1000) + deflate(b"a")]), None),
        "garbage": lambda: (package([record(b"a.dll", b"", stored=b"\xff" * 64)]), None),
        "zeros17": lambda: (package([record(b"a.dll", bytes(17 * 1024 * 1024))]), None),
        "truncated": lambda: (package([record(b"a.dll", b"", stored=deflate(b"alpha " * 300)[:-4])]), None),
        "longnames": lambda: (package(long_names()), None),
        "dotdotupdater": lambda: (package([record(b"../../x/updater.exe", SCRIPT)]), None),
        "absupdater": lambda: (package([record(b"/x/updater.exe", SCRIPT)]), None),
        "subupdater": lambda: (package([record(b"sub/updater.exe", SCRIPT)]), None),
        "evil": lambda: (package([record(b"a.dll", b"a"), record(b"../evil.dll", b"evil")]), None),
        "drive": lambda: (package([record(b"C:\\x.dll", b"x")]), None),
        "badmiddle": lambda: (package(bad_middle()), None),
        "toomany": lambda: (package(toomany()), None),
    }


def main():
    case, out = sys.argv[1], sys.argv[2]
    data, expect = cases()[case]()
    with open(out, "wb") as f:
        f.write(data)
    if expect is not None:
        os.makedirs(out + ".expect", exist_ok=True)
        for name, content in expect.items():
            with open(os.path.join(out + ".expect", name), "wb") as f:
                f.write(content)


main()
