#!/usr/bin/env python3
"""The library compiles with clang as well as GCC: the fuzz targets are
built with clang's libFuzzer, and a construct only GCC knows stops their
build. This checks the syntax of the library's units (CMake's batches of
them, as compile_commands.json lists them) with clang++-14, with the
compile's own definitions and include folders.

The two units of SVG++ templates (kerfmill_heavy) are left out: they took
60 of clang's 150 seconds and hold nothing of ours that is compiler-specific.
The standard and SDL headers that most units include are parsed once, into
a precompiled header, which halves the time of the rest.

  clangsyntax.py BUILD_FOLDER
"""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

CLANG = 'clang++-14'
UNITS = re.compile(r'(^|[ /])CMakeFiles/kerfmill_(core|upper)\.dir/')
# What most units include first, unchanged by any definition of ours.
COMMON = ['algorithm', 'array', 'atomic', 'bit', 'chrono', 'climits', 'cmath', 'cstdarg', 'cstdint', 'cstdio',
          'cstdlib', 'cstring', 'functional', 'limits', 'memory', 'mutex', 'string', 'utility', 'vector', 'SDL.h']


def flags_of(command):
    """The definitions, include folders and language of one compile: what a
    syntax check needs, without its outputs, optimisation or sanitizers."""
    words = shlex.split(command)[1:]
    kept, skip = [], False
    for w in words:
        if skip:
            skip = False
        elif w in ('-o', '-c'):
            skip = True
        elif w.startswith(('-D', '-I', '-isystem', '-std=')) or (kept and kept[-1] == '-isystem'):
            kept.append(w)
    return kept


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    if not shutil.which(CLANG):
        sys.exit('clangsyntax: %s is not installed (scripts/deps.sh --tests installs it)' % CLANG)
    with open(os.path.join(sys.argv[1], 'compile_commands.json')) as f:
        units = [e for e in json.load(f) if UNITS.search(e['command'])]
    if not units:
        sys.exit('clangsyntax: no library units in %s/compile_commands.json' % sys.argv[1])
    failed = []
    with tempfile.TemporaryDirectory() as tmp:
        header = os.path.join(tmp, 'common.h')
        with open(header, 'w') as f:
            f.writelines('#include <%s>\n' % h for h in COMMON)
        # One precompiled header per set of flags: clang refuses one made
        # with other definitions.
        pchs = {}
        for e in units:
            flags = flags_of(e['command'])
            key = tuple(flags)
            if key not in pchs:
                pchs[key] = os.path.join(tmp, 'common%d.pch' % len(pchs))
                subprocess.run([CLANG, '-x', 'c++-header', *flags, header, '-o', pchs[key]], check=True)
            r = subprocess.run([CLANG, '-fsyntax-only', '-w', '-include-pch', pchs[key], *flags, e['file']],
                               cwd=e['directory'], capture_output=True, text=True)
            if r.returncode:
                failed.append(e['file'])
                print(r.stderr, end='')
    print('clangsyntax: %d of %d units fail' % (len(failed), len(units)))
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
