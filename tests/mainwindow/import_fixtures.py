#!/usr/bin/python3
# Independent fixtures for the DXF, STL and OBJ import tests, with what each
# file must import as. DXF drawings are written by ezdxf and their expected
# point lists come from ezdxf's own ellipse, bulge and B-spline
# constructions at the importer's point counts, their circles and arcs from
# ezdxf's centres, radii and angles as read back; STL files come from
# openscad, admesh and numpy-stl, with counts and bounds from numpy; OBJ
# faces come from this script's own reference resolver.
#
#   import_fixtures.py drawings <folder> <tolerance setting> <circle count>
#   import_fixtures.py stl <folder>
#   import_fixtures.py obj <folder>
#
# Each writes its files into the folder and what they hold to stdout, one
# record a line, numbers separated by blanks. The drawings, in one run (the
# libraries load once):
#         "file NAME SIZE TOLERANCE", then per curve in the importer's order
#         "call LAYER CLOSED N x y x y ..." (a fitted point list) or
#         "arc LAYER CLOSED CX CY R START SPAN" (a circle or circular arc,
#         angles in degrees);
#         "circle CX CY R" for each circle of circles.dxf;
#         "damaged NAME LINE KEPT" for each damaged drawing: the line
#         (1-based) at which a reader must stop, and how many of its lines
#         (the drawing's only entities, apart and on one layer) come whole
#         before it
#   stl:  "stl NAME FACES VERTS MINX MINY MINZ MAXX MAXY MAXZ"
#   obj:  "tri x y z x y z x y z" for each triangle in order
import math
import os
import struct
import subprocess
import sys

import numpy as np


# ------------------------------------------------------------------- DXF

def dxf_drawings(folder):
    import ezdxf
    from ezdxf.math import closed_uniform_bspline

    # The oldest version ezdxf writes: lines, arcs, circles and POLYLINEs.
    doc = ezdxf.new("R12")
    for name in ("WALLS", "holes"):
        doc.layers.add(name)
    msp = doc.modelspace()
    msp.add_line((0, 0), (10, 0), dxfattribs={"layer": "WALLS"})
    msp.add_line((10, 0), (10, 6), dxfattribs={"layer": "WALLS"})
    msp.add_line((20, 20), (25, 20), dxfattribs={"layer": "WALLS"})
    msp.add_arc((5, 5), 3, 30, 120, dxfattribs={"layer": "WALLS"})
    msp.add_arc((15, 5), 2, 350, 10, dxfattribs={"layer": "WALLS"})
    msp.add_circle((4, 14), 2.5, dxfattribs={"layer": "holes"})
    # A closed POLYLINE with bulges of 1, -1 and 0.4142 (every VERTEX
    # carries "70 0").
    msp.add_polyline2d([(12, 10, 0, 0, 1), (16, 10, 0, 0, 0), (16, 14, 0, 0, -1), (12, 14, 0, 0, 0.4142)],
                       format="xyseb", close=True, dxfattribs={"layer": "holes"})
    block = doc.blocks.new("BOLT")
    block.add_circle((0, 0), 1)
    block.add_line((-1, 0), (1, 0))
    msp.add_blockref("BOLT", (30, 30))
    msp.add_blockref("BOLT", (-5, 30))
    doc.saveas(os.path.join(folder, "r12.dxf"))

    # The first version with LWPOLYLINE, ELLIPSE and SPLINE.
    doc = ezdxf.new("R2000")
    doc.layers.add("curves")
    doc.layers.add("Outline")
    msp = doc.modelspace()
    msp.add_lwpolyline([(0, 0, 0, 0, 0.4142), (8, 0, 0, 0, 0), (8, 5, 0, 0, -1), (0, 5)],
                       format="xyseb", close=True, dxfattribs={"layer": "Outline"})
    msp.add_lwpolyline([(10, 0), (14, 3), (18, 0)], dxfattribs={"layer": "Outline"})
    msp.add_ellipse((5, 15), (4, 0), 0.5, 0, math.tau, dxfattribs={"layer": "curves"})
    msp.add_ellipse((15, 15), (0, 3), 0.3, 0.5, 2.5, dxfattribs={"layer": "curves"})
    msp.add_open_spline([(0, 20), (3, 26), (7, 18), (11, 25), (14, 21)], degree=3,
                        dxfattribs={"layer": "curves"})
    msp.add_rational_spline([(16, 20), (18, 26), (22, 26), (24, 20)], [1, 3, 0.5, 1], degree=2,
                            dxfattribs={"layer": "curves"})
    closed = msp.add_spline(dxfattribs={"layer": "curves"})
    closed.apply_construction_tool(
        closed_uniform_bspline([(2, 30), (6, 34), (10, 30), (6, 26)], order=4))
    closed.closed = True
    doc.saveas(os.path.join(folder, "r2000.dxf"))
    return ["r12.dxf", "r2000.dxf"]


def dxf_bounds(doc):
    """The drawing's extent by the importer's rules: vertices, control
    points, centres, radii and major-axis ends widen it, and so does the
    POLYLINE header's own point."""
    lo = [9999999.0, 9999999.0]
    hi = [-9999999.0, -9999999.0]

    def widen(axis, v):
        lo[axis] = min(lo[axis], v)
        hi[axis] = max(hi[axis], v)

    for e in doc.modelspace():
        kind = e.dxftype()
        if kind == "LINE":
            for p in (e.dxf.start, e.dxf.end):
                widen(0, p.x), widen(1, p.y)
        elif kind == "LWPOLYLINE":
            for x, y, *_ in e.get_points():
                widen(0, x), widen(1, y)
        elif kind == "POLYLINE":
            widen(0, 0.0), widen(1, 0.0)
            for v in e.vertices:
                widen(0, v.dxf.location.x), widen(1, v.dxf.location.y)
        elif kind in ("ARC", "CIRCLE"):
            c, r = e.dxf.center, e.dxf.radius
            for axis, v in ((0, c.x), (1, c.y)):
                widen(axis, v), widen(axis, v - abs(r)), widen(axis, v + abs(r))
        elif kind == "ELLIPSE":
            c, m = e.dxf.center, e.dxf.major_axis
            widen(0, c.x), widen(1, c.y)
            widen(0, c.x - abs(m.x)), widen(0, c.x + abs(m.x))
            widen(1, c.y - abs(m.y)), widen(1, c.y + abs(m.y))
        elif kind == "SPLINE":
            for p in e.control_points:
                widen(0, p[0]), widen(1, p[1])
    return max(hi[0] - lo[0], hi[1] - lo[1])


def bulge_points(p1, p2, bulge, size, tolerance):
    """The arc's samples: a chord between two leaves it by at most the
    tolerance's share of the larger of the drawing and the arc's extent."""
    from ezdxf.math import bulge_to_arc
    if bulge == 0:
        return []
    half = 0.5 * math.dist(p1, p2)
    centre, _, _, radius = bulge_to_arc(p1, p2, bulge)
    sweep = 4 * math.atan(bulge)
    own = 2 * radius if abs(bulge) > 1 else 2 * half
    share = struct.unpack("f", struct.pack("f", tolerance))[0] / size * max(size, own)
    step = 2 * math.acos(max(-1.0, 1 - share / radius))
    n = max(math.ceil(abs(sweep) / step) - 1, 0)
    a0 = math.atan2(p1[1] - centre.y, p1[0] - centre.x)
    return [(centre.x + radius * math.cos(a0 + sweep * k / (n + 1)),
             centre.y + radius * math.sin(a0 + sweep * k / (n + 1))) for k in range(1, n + 1)]


def poly_list(vertices, closed, size, tolerance):
    """One closed poly, or a chain of open ones: (x, y, bulge) vertices."""
    pts = []
    for j, (x, y, b) in enumerate(vertices):
        if j == 0 or abs(x - pts[-1][0]) + abs(y - pts[-1][1]) > 0:
            pts.append((x, y))
        if j + 1 < len(vertices):
            pts += bulge_points((x, y), vertices[j + 1][:2], b, size, tolerance)
    if closed:
        pts += bulge_points(vertices[-1][:2], vertices[0][:2], vertices[-1][2], size, tolerance)
        if pts[-1] != pts[0]:
            pts.append(pts[0])
    return pts


def dxf_expected(path, setting):
    import ezdxf
    doc = ezdxf.readfile(path)
    size = dxf_bounds(doc)
    t = setting * setting
    tolerance = size * (0.0002 * t + 0.00005 * (1 - t))
    step = 5 * t + 0.5 * (1 - t)
    layers = [layer.dxf.name for layer in doc.layers]
    calls = []
    for li, lname in enumerate(layers):
        ents = [e for e in doc.modelspace() if e.dxf.layer.lower() == lname.lower()]
        polys, arcs, splines = [], [], []
        for e in ents:
            kind = e.dxftype()
            if kind == "LINE":
                polys.append(([(e.dxf.start.x, e.dxf.start.y, 0), (e.dxf.end.x, e.dxf.end.y, 0)], False))
            elif kind == "LWPOLYLINE":
                polys.append(([(x, y, b) for x, y, _, _, b in e.get_points("xyseb")], e.closed))
            elif kind == "POLYLINE":
                polys.append(([(v.dxf.location.x, v.dxf.location.y, v.dxf.bulge) for v in e.vertices],
                              e.is_closed))
            elif kind in ("ARC", "CIRCLE", "ELLIPSE"):
                arcs.append(e)
            elif kind == "SPLINE":
                splines.append(e)
        # Chains: exact continuations of open polys.
        chains = []
        for verts, closed in polys:
            if chains and not closed and not chains[-1][1] and chains[-1][0][-1][:2] == verts[0][:2]:
                chains[-1] = (chains[-1][0] + verts, False)
            else:
                chains.append((list(verts), closed))
        for verts, closed in chains:
            pts = poly_list(verts, closed, size, tolerance)
            calls.append({"layer": li, "points": pts, "closed": int(pts[0] == pts[-1])})
        for e in arcs:
            if e.dxftype() in ("ARC", "CIRCLE"):
                a1, a2 = (0.0, 360.0) if e.dxftype() == "CIRCLE" else (e.dxf.start_angle, e.dxf.end_angle)
                span = math.fmod(a2 - a1, 360.0)
                if span <= 0:
                    span += 360.0
                start = a1 if a2 > a1 else a1 - 360.0
                calls.append({"layer": li, "arc": (e.dxf.center.x, e.dxf.center.y, e.dxf.radius, start, span),
                              "closed": int(abs(360 - span) < 0.1)})
                continue
            a1 = math.degrees(e.dxf.start_param)
            a2 = math.degrees(e.dxf.end_param)
            span = math.fmod(a2 - a1, 360.0)
            if span <= 0:
                span += 360.0
            start = a1 if a2 > a1 else a1 - 360.0
            n = int(span / step + 0.5)
            angles = [start + span * i / (n - 1) for i in range(n)]
            tool = e.construction_tool()
            pts = [(v.x, v.y) for v in tool.vertices([math.radians(a) for a in angles])]
            calls.append({"layer": li, "points": pts, "closed": int(abs(360 - span) < 0.1)})
        for e in splines:
            tool = e.construction_tool()
            cps = list(tool.control_points)
            knots = list(tool.knots())
            p, count = tool.degree, len(cps)
            xs = [c[0] for c in cps]
            ys = [c[1] for c in cps]
            diag = math.hypot(max(xs) - min(xs), max(ys) - min(ys))
            n = int(count * (6 + 50 * (1 - t) * diag / size))
            u0, u1 = knots[p], knots[count]
            params = [u0 + (u1 - u0) * min(i / (n - 1), 1.0) for i in range(n)]
            pts = [(v.x, v.y) for v in tool.points(params)]
            calls.append({"layer": li, "points": pts, "closed": int(e.closed)})
    return {"size": size, "tolerance": tolerance, "layers": layers, "calls": calls}


# A drilling pattern of count holes of several sizes, as ezdxf writes it,
# and each circle as ezdxf reads it back.
def dxf_circles(folder, count):
    import ezdxf
    rng = np.random.default_rng(7)
    doc = ezdxf.new("R2000")
    msp = doc.modelspace()
    for _ in range(count):
        x, y = rng.uniform(0, 400, 2)
        msp.add_circle((x, y), rng.choice([1.5, 2.5, 3.25, 4.0]))
    path = os.path.join(folder, "circles.dxf")
    doc.saveas(path)
    return [(e.dxf.center.x, e.dxf.center.y, e.dxf.radius) for e in ezdxf.readfile(path).modelspace().query("CIRCLE")]


def dxf_pairs(lines):
    """(index of the code line, code, value) of each group-code pair."""
    return [(i, lines[i].strip(), lines[i + 1].strip()) for i in range(0, len(lines) - 1, 2)]


def dxf_damaged(folder):
    """Drawings written by ezdxf, then damaged the ways a reader must stop
    at: a group code with a decimal point inside an entity, a missing zero
    code or a misspelt SECTION between two sections, a LAYER table of more
    than 1024 layers, and a file cut short inside its ENTITIES section,
    between two entities or inside an ARC."""
    import ezdxf

    doc = ezdxf.new("R2000")
    doc.layers.add("PARTS")
    msp = doc.modelspace()
    for i in range(6):
        msp.add_line((10 * i, 0), (10 * i + 5, 3), dxfattribs={"layer": "PARTS"})
    whole = os.path.join(folder, "whole.dxf")
    doc.saveas(whole)
    with open(whole, newline="") as f:
        lines = f.read().splitlines(keepends=True)
    pairs = dxf_pairs(lines)
    starts = [i for i, code, value in pairs if code == "0" and value == "LINE"]
    objects = next(i for (i, code, value), (_, code2, value2) in zip(pairs, pairs[1:])
                   if code == "0" and value == "SECTION" and code2 == "2" and value2 == "OBJECTS")

    def write(name, damaged):
        with open(os.path.join(folder, name), "w", newline="") as f:
            f.write("".join(damaged))

    out = []
    # The fourth line's first x code written as "10.0".
    at = next(i for i, code, _ in pairs if i > starts[3] and code == "10")
    damaged = list(lines)
    damaged[at] = damaged[at].replace("10", "10.0", 1)
    write("badcode.dxf", damaged)
    out.append(("badcode.dxf", at + 1, 3))
    damaged = list(lines)
    damaged[objects] = damaged[objects].replace("0", "5", 1)
    write("nozero.dxf", damaged)
    out.append(("nozero.dxf", objects + 1, 6))
    damaged = list(lines)
    damaged[objects + 1] = damaged[objects + 1].replace("SECTION", "SECTON")
    write("nosection.dxf", damaged)
    out.append(("nosection.dxf", objects + 1, 6))
    write("cutshort.dxf", lines[:starts[4]])
    out.append(("cutshort.dxf", starts[4], 4))

    # Three lines, then an ARC cut before its angles: the arc must not be
    # made (it would be a whole circle).
    doc = ezdxf.new("R2000")
    doc.layers.add("PARTS")
    msp = doc.modelspace()
    for i in range(3):
        msp.add_line((10 * i, 0), (10 * i + 5, 3), dxfattribs={"layer": "PARTS"})
    msp.add_arc((40, 5), 4, 30, 150, dxfattribs={"layer": "PARTS"})
    doc.saveas(whole)
    with open(whole, newline="") as f:
        lines = f.read().splitlines(keepends=True)
    pairs = dxf_pairs(lines)
    arc = next(i for i, code, value in pairs if code == "0" and value == "ARC")
    angle = next(i for i, code, _ in pairs if i > arc and code == "50")
    write("cutarc.dxf", lines[:angle])
    out.append(("cutarc.dxf", angle, 3))

    doc = ezdxf.new("R2000")
    for i in range(1100):
        doc.layers.add("L%04d" % i)
    doc.modelspace().add_line((0, 0), (5, 3), dxfattribs={"layer": "L0003"})
    path = os.path.join(folder, "layers.dxf")
    doc.saveas(path)
    with open(path, newline="") as f:
        pairs = dxf_pairs(f.read().splitlines(keepends=True))
    table = [k for k, (i, code, value) in enumerate(pairs)
             if code == "0" and value == "TABLE" and pairs[k + 1][1:] == ("2", "LAYER")][0]
    declared = [i for i, code, value in pairs[table + 2:] if code == "0" and value == "LAYER"]
    out.append(("layers.dxf", declared[1024] + 1, 0))
    os.remove(whole)
    return out


def dxf_unsound(folder):
    """A drawing written by ezdxf, then damaged the ways an entity is
    unsound while the read goes on past it: an ARC without its end angle,
    an LWPOLYLINE declaring 5 vertices and giving 3, a CIRCLE of radius -2,
    between two whole lines. Returns the drawing's name, the curves it must
    make and the lines of the keywords of the entities left out."""
    import ezdxf

    doc = ezdxf.new("R2000")
    msp = doc.modelspace()
    msp.add_line((0, 0), (10, 0))
    msp.add_arc((5, 5), 3, 30, 120)
    msp.add_lwpolyline([(0, 10), (4, 10), (4, 13)])
    msp.add_circle((20, 20), 2)
    msp.add_line((20, 0), (30, 0))
    path = os.path.join(folder, "unsound.dxf")
    doc.saveas(path)
    with open(path, newline="") as f:
        lines = f.read().splitlines(keepends=True)

    def entity(kind):
        return next(i for i, code, value in dxf_pairs(lines) if code == "0" and value == kind)

    def pair(start, code):
        return next(i for i, c, _ in dxf_pairs(lines) if i > start and c == code)

    at = pair(entity("ARC"), "51")
    del lines[at:at + 2]
    at = pair(entity("LWPOLYLINE"), "90")
    lines[at + 1] = lines[at + 1].replace("3", "5")
    at = pair(entity("CIRCLE"), "40")
    lines[at + 1] = lines[at + 1].replace("2.0", "-2.0")
    with open(path, "w", newline="") as f:
        f.write("".join(lines))
    # 1-based lines of the keywords: the value line after each code 0.
    return "unsound.dxf", 2, [entity(kind) + 2 for kind in ("ARC", "LWPOLYLINE", "CIRCLE")]


def dxf_main(folder, setting):
    files = dxf_drawings(folder)
    return {name: dxf_expected(os.path.join(folder, name), setting) for name in files}


# ------------------------------------------------------------------- STL

def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def stl_facts(path):
    from stl import mesh
    m = mesh.Mesh.from_file(path)
    v = m.vectors.reshape(-1, 3).astype(np.float32)
    return {"faces": int(len(m.vectors)), "verts": int(len(np.unique(v, axis=0))),
            "min": [float(x) for x in v.min(axis=0)], "max": [float(x) for x in v.max(axis=0)]}


def stl_main(folder):
    from stl import mesh, Mode
    at = lambda name: os.path.join(folder, name)
    with open(at("cube.scad"), "w") as f:
        f.write("cube([10, 20, 5], center = false);\n")
    with open(at("cylinder.scad"), "w") as f:
        f.write("translate([-3, 2, 1]) cylinder(h = 7.5, r = 4, $fn = 10);\n")
    run(["openscad", "-o", at("cube.stl"), at("cube.scad")])
    run(["openscad", "-o", at("cylinder.stl"), at("cylinder.scad")])
    # admesh: to binary, and back to ASCII written with "%E".
    run(["admesh", "-b", at("cube_bin.stl"), at("cube.stl")])
    run(["admesh", "-a", at("cube_ascii.stl"), at("cube_bin.stl")])
    # numpy-stl writes both kinds of the cylinder.
    cyl = mesh.Mesh.from_file(at("cylinder.stl"))
    cyl.save(at("cyl_np_ascii.stl"), mode=Mode.ASCII)
    cyl.save(at("cyl_np_bin.stl"), mode=Mode.BINARY)
    # Two triangles sharing an edge, written field by field (184 bytes), with
    # a header that starts like an ASCII file.
    tris = [((0, 0, 0), (1, 0, 0), (0, 1, 0)), ((1, 0, 0), (1, 1, 0), (0, 1, 0))]
    with open(at("two.stl"), "wb") as f:
        f.write(b"solid looks like text".ljust(80, b" ") + struct.pack("<I", len(tris)))
        for tri in tris:
            f.write(struct.pack("<3f", 0, 0, 1) + b"".join(struct.pack("<3f", *v) for v in tri) + b"\0\0")
    files = ["cube.stl", "cylinder.stl", "cube_bin.stl", "cube_ascii.stl", "cyl_np_ascii.stl", "cyl_np_bin.stl",
             "two.stl"]
    return {name: stl_facts(at(name)) for name in files}


# ------------------------------------------------------------------- OBJ

OBJ_TEXT = (
    "# quads, triangles and a pentagon, negative and slash references\r\n"
    "mtllib none.mtl\r\n"
    "o part\r\n"
    "v 0 0 0 1 0 0\r\n"
    "v 4 0 0 0 1 0\r\n"
    "v 4 3 0 0 0 1\r\n"
    "v 0 3 0 1 1 1\r\n"
    "vt 0 0\r\nvt 1 0\r\nvt 1 1\r\n"
    "vn 0 0 1\r\n"
    "g top\r\n"
    "usemtl steel\r\n"
    "s 1\r\n"
    "f 1 2 3 4\r\n"
    "v 0 0 2.5\r\n"
    "v 4 0 2.5\r\n"
    "f -2 -1 2 1\r\n"
    "f 1/1 3/2 5/3\r\n"
    "f 2//1 6//1 3//1\r\n"
    "f 4/1/1 3/2/1 6/3/1\r\n"
    "s off\r\n"
    "v -1.5E+02 7 1e-05\r\n"
    "f 1 2 6 5 7\r\n"
)


def obj_resolve(text):
    """Triangles as coordinate triples: the reference resolver, with a fan
    per polygon."""
    verts, tris = [], []
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] == "v":
            verts.append([float(w) for w in words[1:4]])
        elif words[0] == "f":
            refs = []
            for w in words[1:]:
                r = int(w.split("/")[0])
                refs.append(r - 1 if r > 0 else len(verts) + r)
            for j in range(1, len(refs) - 1):
                tris.append([verts[refs[0]], verts[refs[j]], verts[refs[j + 1]]])
    return tris


def obj_main(folder):
    with open(os.path.join(folder, "parts.obj"), "w", newline="") as f:
        f.write(OBJ_TEXT)
    return {"parts.obj": {"triangles": obj_resolve(OBJ_TEXT)}}


def out(*fields):
    print(" ".join(repr(f) if isinstance(f, float) else str(f) for f in fields))


if __name__ == "__main__":
    kind, folder = sys.argv[1], sys.argv[2]
    if kind == "drawings":
        for name, d in dxf_main(folder, float(sys.argv[3])).items():
            out("file", name, d["size"], d["tolerance"])
            for c in d["calls"]:
                if "arc" in c:
                    out("arc", c["layer"], c["closed"], *[float(v) for v in c["arc"]])
                else:
                    out("call", c["layer"], c["closed"], len(c["points"]), *[float(v) for p in c["points"] for v in p])
        for c in dxf_circles(folder, int(sys.argv[4])):
            out("circle", *[float(v) for v in c])
        for name, line, kept in dxf_damaged(folder):
            out("damaged", name, line, kept)
    elif kind == "stl":
        for name, f in stl_main(folder).items():
            out("stl", name, f["faces"], f["verts"], *f["min"], *f["max"])
    else:
        for tri in obj_main(folder)["parts.obj"]["triangles"]:
            out("tri", *[float(v) for p in tri for v in p])
