#!/usr/bin/env python3
# The icon table and fontgen. fontgen refuses a table it cannot name the
# codes of (a name or code listed twice, a name that is not "icon_" and
# lower-case letters, digits or "_", a missing field, a row for code 0) and
# then writes no header; a good table gives its names in code order after
# icon_blank = 0, the same bytes on every run. Last, every code the program's
# generated header names must have a drawn pictogram in its family's sheet
# (a row whose glyph renders empty would be a blank button), and code 0,
# "no icon", an empty cell.
# Usage: fontgen.py <fontgen> <icons.tsv> <program folder> <generated icons.h>
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

FONTGEN, TABLE, PROGRAM, HEADER = sys.argv[1:5]

# Tables fontgen must refuse, each with the words its message carries.
REFUSED = (
    ('a name listed twice', '32\ticon_home\tfa:f015\thome\n35\ticon_home\tfa:f19d\ttutorials\n', 'name listed twice'),
    ('a code listed twice', '32\ticon_home\tfa:f015\thome\n32\ticon_other\tfa:f19d\tother\n', 'code listed twice'),
    ('a name without the prefix', '32\thome\tfa:f015\thome\n', 'icon name'),
    ('a name in capitals', '32\ticon_Home\tfa:f015\thome\n', 'icon name'),
    ('the prefix alone', '32\ticon_\tfa:f015\thome\n', 'icon name'),
    ('a table without names', '32\tfa:f015\thome\n', 'lacks a field'),
    ('a code that is no number', '3x\ticon_home\tfa:f015\thome\n', 'not a number'),
    ('a code past the families', '768\ticon_home\tfa:f015\thome\n', 'not a number'),
    ('a pictogram for code 0', '0\ticon_zero\tfa:f015\thome\n', 'code 0'),
    ('a row that names no icon', '32\ticon_blank\tfa:f015\thome\n', 'code 0'),
)

faults = []


def run(folder, table):
    path = os.path.join(folder, 'icons.tsv')
    with open(path, 'w') as f:
        f.write(table)
    header = os.path.join(folder, 'gen', 'icons.h')
    done = subprocess.run([FONTGEN, path, os.path.join(folder, 'fonts'), header], capture_output=True, text=True,
                          timeout=120)
    return done, header


def png_alpha(path):
    """Width, height and the alpha bytes of an 8-bit RGBA PNG."""
    with open(path, 'rb') as f:
        data = f.read()
    pos, width, height, idat = 8, 0, 0, b''
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour = struct.unpack('>IIBB', body[:10])
            assert depth == 8 and colour == 6, path
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    raw, stride = zlib.decompress(idat), width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = previous[i]
            c = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line[3::4]))
        previous = line
    return width, height, rows


with tempfile.TemporaryDirectory() as folder:
    for what, table, words in REFUSED:
        done, header = run(folder, table)
        if done.returncode == 0 or words not in done.stderr:
            faults.append(f'{what}: exit {done.returncode}, "{done.stderr.strip()}"')
        if os.path.exists(header):
            faults.append(f'{what}: a header was written')

    # Out of order in the table, in code order in the header; a second run
    # gives the same bytes.
    good = '# a comment\n40\ticon_b\tfa:f03e\tsecond\n32\ticon_a\tfa:f015\tfirst\n300\ticon_c\ttext:mm\tthird\n'
    done, header = run(folder, good)
    if done.returncode != 0:
        faults.append(f'a good table was refused: "{done.stderr.strip()}"')
    else:
        with open(header) as f:
            first = f.read()
        names = re.findall(r'^\s+(icon_\w+) = (\d+),', first, re.M)
        if names != [('icon_blank', '0'), ('icon_a', '32'), ('icon_b', '40'), ('icon_c', '300')]:
            faults.append(f'the header names {names}')
        run(folder, good)
        with open(header) as f:
            if f.read() != first:
                faults.append('a second run wrote another header')

# The program's own table: every named code has ink in its cell of the
# family's small sheet, but "no icon", code 0, whose cell is empty.
with open(HEADER) as f:
    codes = [(name, int(code)) for name, code in re.findall(r'^\s+(icon_\w+) = (\d+),', f.read(), re.M)]
with open(TABLE) as f:
    rows = sum(1 for line in f if line[:1].isdigit())
if codes[:1] != [('icon_blank', 0)] or len(codes) != rows + 1:
    faults.append(f'{HEADER} names {len(codes)} codes from {codes[:1]}, {TABLE} has {rows} rows and no icon')
sheets = {}
for name, code in codes:
    family = code // 256
    if family not in sheets:
        sheets[family] = png_alpha(os.path.join(PROGRAM, 'fonts', ('Icons', 'Icons2', 'Icons3')[family] + '.png'))
    width, height, alpha = sheets[family]
    cell = width // 16
    x, y = code % 256 % 16 * cell, code % 256 // 16 * cell
    inked = any(alpha[y + r][x + c] for r in range(cell) for c in range(cell))
    if inked != (code != 0):
        faults.append(f'{name} ({code}) has {"ink" if inked else "an empty cell"} in its sheet')

# A text pictogram ("mm", "1:1") is read, not recognised: in the small
# sheet its letters stand at least half the cell tall. Fitted by width they
# were 4 to 6 pixels, "mm" a grey smear.
with open(TABLE) as f:
    letters = [(int(row[0]), row[1], row[2][5:]) for row in (line.rstrip('\n').split('\t') for line in f)
               if row[0].isdigit() and row[2].startswith('text:')]
for code, name, text in letters:
    width, height, alpha = sheets.get(code // 256) or png_alpha(
        os.path.join(PROGRAM, 'fonts', ('Icons', 'Icons2', 'Icons3')[code // 256] + '.png'))
    cell = width // 16
    x, y = code % 256 % 16 * cell, code % 256 // 16 * cell
    inked = [r for r in range(cell) if any(alpha[y + r][x + c] >= 128 for c in range(cell))]
    tall = inked[-1] - inked[0] + 1 if inked else 0
    if tall < cell // 2:
        faults.append(f'{name} ({code}, "{text}") is {tall} px tall in its {cell} px cell, under {cell // 2}')

for fault in faults:
    print('fontgen:', fault)
print(f'fontgen: {len(REFUSED)} refused tables, {len(codes)} named codes checked, {len(faults)} faults')
sys.exit(1 if faults else 0)
