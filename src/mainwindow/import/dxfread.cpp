// DXF import, the reading half: the ASCII group-code/value pairs of the
// text into the drawing record of dxfread.h, whose arrays grow as entities
// come, and the layer names settled once the text is read. It makes no path;
// dxf.cpp turns the record into paths. Contents:
//   1. the drawing's growable arrays and the progress
//   2. reading an entity's groups into its record
//   3. judging an entity where it ends (dxf_endentity)
//   4. reading group-code/value pairs line by line (dxf_parse), then
//      settling the layer names the entities used
// A quit ends a read between two lines of the file; a read that stops at
// damage keeps what came before it. Wherever an entity ends, one rule: it
// is made only when it holds every group it is drawn from, each in range;
// else it is left out and counted with its line for the loader's box, never
// made from defaults. Counts are 32-bit and every array grows from a
// non-zero capacity, so no count from the file can wrap an allocation.
#include "mainwindow/import/dxfread.h"

#include "sys/log.h"
#include "sys/main.h"
#include "sys/mem.h"
#include "sys/token.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

bool dxf_quitting()
{
    return sys_quit.load(std::memory_order_relaxed) != 0;
}

// ------------------------------------------------------ 1. arrays, progress

constexpr int dxf_linemax = 4096; // bytes of a line kept for tokenizing

// What the entity being read is (the record's kind).
enum dxf_kinds { dxf_none, dxf_kindarc, dxf_kindpoly, dxf_kindspline };

// A request of the drawing's own arrays was refused at this line of the
// file; the allocator has logged it (or the size was past what an array can
// hold), and the read's one line follows when it ends.
static int dxf_outofmemory(dxf_drawing *d, int32_t line)
{
    d->nomemory = 1;
    d->failline = line;
    return 0;
}

// Grows *block of *cap elements to hold at least need, doubling from at
// least 16; sizes in 64 bits. 0 when it cannot.
static int dxf_reserve(void **block, int32_t *cap, int64_t need, int32_t size)
{
    if (need <= *cap)
        return 1;
    int64_t n = *cap > 16 ? *cap : 16;
    while (n < need)
        n *= 2;
    int64_t bytes = n * size;
    if (n > INT32_MAX || bytes > INT32_MAX)
        return 0;
    void *b = sys_realloc(*block, (int32_t)bytes);
    if (!b)
        return 0;
    *block = b;
    *cap = (int32_t)n;
    return 1;
}

template <typename T> static int dxf_grow(T **block, int32_t *cap, int64_t need)
{
    void *b = *block;
    int ok = dxf_reserve(&b, cap, need, (int32_t)sizeof(T));
    *block = (T *)b;
    return ok;
}

void dxf_free(dxf_drawing *d)
{
    for (int i = 0; i < d->polycount; i++)
        sys_free(d->polys[i].verts);
    for (int i = 0; i < d->splinecount; i++) {
        sys_free(d->splines[i].knots);
        sys_free(d->splines[i].points);
        sys_free(d->splines[i].weights);
    }
    sys_free(d->arcs);
    sys_free(d->polys);
    sys_free(d->splines);
    sys_free(d);
}

static void dxf_widen(dxf_drawing *d, int axis, float v)
{
    d->bounds[axis] = v < d->bounds[axis] ? v : d->bounds[axis];
    d->bounds[axis + 2] = v > d->bounds[axis + 2] ? v : d->bounds[axis + 2];
}

// The parse tells how far it got every this many lines.
constexpr int32_t dxf_publishlines = 16384;
void dxf_publish(int32_t done, int32_t total, int base)
{
    const int64_t half = total > 0 ? (int64_t)done * 50 / total : 50;
    dxf_percent.store(base + (int32_t)std::min<int64_t>(half, 50), std::memory_order_relaxed);
}

// ------------------------------------------------- 2. reading an entity

static const char *const dxf_keywords[] = {
    "null", "SECTION", "ENDSEC", "HEADER", "CLASSES", "TABLES", "BLOCKS", "ENTITIES", "OBJECTS", "TABLE",
    "ENDTAB", "LAYER", "STYLE", "VIEW", "UCS", "APPID", "DIMSTYLE", "BLOCK", "ENDBLK", "VERTEX",
    "LINE", "POLYLINE", "LWPOLYLINE", "ARC", "CIRCLE", "ELLIPSE", "SPLINE", "INSERT", "SEQEND", "EOF"};
enum dxf_keyword {
    kw_null, kw_section, kw_endsec, kw_header, kw_classes, kw_tables, kw_blocks, kw_entities, kw_objects,
    kw_table, kw_endtab, kw_layer, kw_style, kw_view, kw_ucs, kw_appid, kw_dimstyle, kw_block, kw_endblk,
    kw_vertex, kw_line, kw_polyline, kw_lwpolyline, kw_arc, kw_circle, kw_ellipse, kw_spline, kw_insert, kw_seqend,
    kw_eof, kw_count
};

// One line of the file, cut to dxf_linemax - 1 bytes, and the reader's place.
struct dxf_reader {
    const char *pos, *end;
    int32_t line;
    char text[dxf_linemax];
};

// Copies the next line into r->text; 0 at the end of the text. CR LF and
// LF CR are one line end.
static int dxf_nextline(dxf_reader *r)
{
    if (r->pos >= r->end)
        return 0;
    const char *p = r->pos;
    int n = 0;
    while (p < r->end && *p != '\r' && *p != '\n') {
        if (n < dxf_linemax - 1)
            r->text[n++] = *p;
        p++;
    }
    r->text[n] = 0;
    if (p < r->end) {
        char first = *p++;
        if (p < r->end && (*p == '\r' || *p == '\n') && *p != first)
            p++;
    }
    r->pos = p;
    r->line++;
    return 1;
}

int32_t dxf_countlines(const char *text, int32_t size)
{
    dxf_reader r{text, text + size, 0, {}};
    while (dxf_nextline(&r)) {
    }
    return r.line;
}

// The value of a pair: its first token, and the text a name takes from it;
// and, for the groups that are numbers, the whole line read as one number
// as the C library reads it ("1e2" is 100): a line that holds anything
// more ("100abc", "100,5", "1d2") is no number.
struct dxf_value {
    int kind; // token kind; anything but word or number is an ignored pair
    bool numeric; // the line is one number, number and wide its value
    float number;
    double wide;
    bool whole;   // numeric and a whole number in 32 bits, integer its value
    int32_t integer;
    int keyword; // kw_count when the word is no keyword
    char name[dxf_namemax];
};

static void dxf_readvalue(token_scanner *t, const char *text, dxf_value *v)
{
    token_next(t, text);
    v->kind = t->kind;
    v->keyword = kw_count;
    v->name[0] = 0;
    if (t->kind == token_kindword) {
        snprintf(v->name, sizeof(v->name), "%.63s", t->text);
        for (int k = 0; k < kw_count; k++)
            if (!strcmp(t->text, dxf_keywords[k]))
                v->keyword = k;
    } else if (t->kind == token_kindnumber) {
        if (t->isfloat)
            snprintf(v->name, sizeof(v->name), "%f", (double)t->values[0]);
        else
            snprintf(v->name, sizeof(v->name), "%d", t->integer);
    }
    v->wide = 0;
    v->numeric = token_wholenumber(text, &v->wide);
    v->number = std::fabs(v->wide) <= FLT_MAX ? (float)v->wide : v->wide < 0 ? -INFINITY : INFINITY;
    v->whole = v->numeric && v->wide == std::trunc(v->wide) && std::fabs(v->wide) <= INT32_MAX;
    v->integer = v->whole ? (int32_t)v->wide : 0;
}

// The layer index for a name: declared layers first (without case), then
// the remembered undeclared names.
static int32_t dxf_findlayer(dxf_drawing *d, const char *name)
{
    if (d->lastlayer >= 0 && d->lastlayer < d->layercount && !strcasecmp(d->layers[d->lastlayer].name, name))
        return d->lastlayer;
    for (int i = 0; i < d->layercount; i++)
        if (!strcasecmp(d->layers[i].name, name))
            return d->lastlayer = i;
    for (int i = 0; i < d->undeclaredcount; i++)
        if (!strcasecmp(d->undeclared[i], name))
            return -(1 + i);
    if (d->undeclaredcount == dxf_maxundeclared)
        return -(1 + dxf_maxundeclared);
    snprintf(d->undeclared[d->undeclaredcount], dxf_namemax, "%s", name);
    return -(1 + d->undeclaredcount++);
}

static int32_t *dxf_entitylayer(dxf_drawing *d)
{
    switch (d->kind) {
    case dxf_kindarc: return &d->arcs[d->index].layer;
    case dxf_kindpoly: return &d->polys[d->index].layer;
    case dxf_kindspline: return &d->splines[d->index].layer;
    default: return nullptr;
    }
}

// An entity starts on layer 0, counted there when layer 0 is declared; its
// code 8 moves it.
static void dxf_setlayer(dxf_drawing *d, int32_t layer)
{
    int32_t *at = dxf_entitylayer(d);
    if (!at)
        return;
    if (*at >= 0 && *at < d->layercount)
        d->layers[*at].entities--;
    *at = layer;
    if (layer >= 0 && layer < d->layercount)
        d->layers[layer].entities++;
}

static int dxf_newentity(dxf_drawing *d, int keyword, int32_t line)
{
    memcpy(d->entitybounds, d->bounds, sizeof(d->bounds));
    d->entityundeclared = d->undeclaredcount;
    d->entityline = line;
    d->groups = 0;
    d->declared = dxf_undeclared;
    d->openvertex = 0;
    d->faultcode = d->fault = 0;
    d->faultline = 0;
    d->faulttext[0] = 0;
    d->vertexline = d->vertexcount = d->badvertexline = 0;
    d->badvertexcode = d->sequenced = 0;
    int kind = keyword == kw_arc || keyword == kw_circle || keyword == kw_ellipse ? dxf_kindarc
               : keyword == kw_spline                                            ? dxf_kindspline
                                                                                 : dxf_kindpoly;
    int ok = 1;
    if (kind == dxf_kindarc && (ok = dxf_grow(&d->arcs, &d->arccap, d->arccount + 1))) {
        dxf_arc &a = d->arcs[d->index = d->arccount++];
        a = dxf_arc{};
        a.ratio = 1;
        a.ang2 = 360;
        a.ellipse = keyword == kw_ellipse;
        sys_debuglog("new arc[%d] (line:%d)", d->index, line);
    } else if (kind == dxf_kindpoly && (ok = dxf_grow(&d->polys, &d->polycap, d->polycount + 1))) {
        d->polys[d->index = d->polycount++] = dxf_poly{};
        sys_debuglog("new poly[%d] (line:%d)", d->index, line);
    } else if (kind == dxf_kindspline && (ok = dxf_grow(&d->splines, &d->splinecap, d->splinecount + 1))) {
        dxf_spline &s = d->splines[d->index = d->splinecount++];
        s = dxf_spline{};
        s.degree = 1;
        s.declaredknots = dxf_undeclared;
        sys_debuglog("new spline[%d] (line:%d)", d->index, line);
    }
    if (!ok) {
        d->kind = dxf_none;
        return dxf_outofmemory(d, line);
    }
    d->kind = kind;
    d->keyword = keyword;
    d->polyline = keyword == kw_polyline ? d->index : -1;
    int32_t *at = dxf_entitylayer(d);
    *at = d->layercount > 0 ? 0 : -1;
    if (*at == 0)
        d->layers[0].entities++;
    else
        *at = dxf_findlayer(d, "0");
    return 1;
}

// What a value an entity is drawn from was wrong with (dxf_drawing fault).
enum dxf_faults {
    dxf_faultnone, dxf_faultnotnumber, dxf_faultnotwhole, dxf_faultnotfinite, dxf_faultstray, dxf_faultnoy,
    dxf_faultsurplus
};

// The first wrong value of an entity is the one the user is told of.
static void dxf_setfault(dxf_drawing *d, int code, int fault)
{
    if (!d->fault) {
        d->faultcode = code;
        d->fault = fault;
    }
}

// A declared count is believed only when the file has room for it: each
// element needs at least one pair of lines. One past that is never met.
static bool dxf_plausible(const dxf_drawing *d, int32_t count)
{
    return count >= 0 && count <= d->lines / 2;
}

static int dxf_polyappend(dxf_drawing *d, dxf_poly &p, float x, int32_t line)
{
    if (!dxf_grow(&p.verts, &p.capacity, (int64_t)p.count + 1))
        return dxf_outofmemory(d, line);
    p.verts[p.count++] = dxf_polyvert{0, x, 0, 0};
    dxf_widen(d, 0, x);
    return 1;
}

static int dxf_polyproperty(dxf_drawing *d, int code, const dxf_value &v, int32_t line)
{
    // The POLYLINE's own point, before its first VERTEX, is dropped there:
    // none of its groups draw anything.
    const bool header = d->keyword == kw_polyline && !d->vertexline;
    dxf_poly &p = d->polys[d->index];
    dxf_polyvert *last = p.count ? &p.verts[p.count - 1] : nullptr;
    switch (code) {
    case 10:
    case 11:
        if (d->openvertex)
            dxf_setfault(d, code, dxf_faultnoy);
        d->openvertex = 1;
        return dxf_polyappend(d, p, v.number, line);
    case 20:
    case 21:
        // A y belongs to the x just given; another would move a vertex
        // the file placed already.
        if (!d->openvertex) {
            if (!header)
                dxf_setfault(d, code, dxf_faultstray);
            break;
        }
        last->y = v.number;
        dxf_widen(d, 1, v.number);
        d->openvertex = 0;
        break;
    case 30:
    case 31:
        if (last)
            last->z = v.number;
        break;
    case 42:
        if (last) {
            last->bulge = v.number;
            sys_debuglog(" poly vert[%d].bulge = %f", p.count - 1, (double)v.number);
        }
        break;
    case 90:
        if (d->keyword == kw_lwpolyline)
            d->declared = v.integer;
        break;
    case 70:
        // A VERTEX's code 70 holds vertex flags, not the closed flag.
        if (header || d->keyword == kw_lwpolyline) {
            p.flags = (uint8_t)(v.integer & 1);
            sys_debuglog(" poly closed = %d", p.flags);
        }
        break;
    }
    return 1;
}

static void dxf_arcproperty(dxf_drawing *d, int code, const dxf_value &v)
{
    dxf_arc &a = d->arcs[d->index];
    float x = v.number;
    switch (code) {
    case 10: a.centre[0] = x; dxf_widen(d, 0, x); break;
    case 20: a.centre[1] = x; dxf_widen(d, 1, x); break;
    case 30: a.centre[2] = x; break;
    case 11:
        a.axis[0] = x;
        dxf_widen(d, 0, a.centre[0] - std::fabs(x));
        dxf_widen(d, 0, a.centre[0] + std::fabs(x));
        break;
    case 21:
        a.axis[1] = x;
        dxf_widen(d, 1, a.centre[1] - std::fabs(x));
        dxf_widen(d, 1, a.centre[1] + std::fabs(x));
        break;
    case 31: a.axis[2] = x; break;
    case 40:
        if (a.ellipse) {
            a.ratio = x;
            sys_debuglog(" ellipse minor/major ratio = %f", (double)x);
        } else {
            a.axis[0] = x;
            for (int axis = 0; axis < 2; axis++) {
                dxf_widen(d, axis, a.centre[axis] - std::fabs(x));
                dxf_widen(d, axis, a.centre[axis] + std::fabs(x));
            }
            sys_debuglog(" arc radius = %f", (double)x);
        }
        break;
    case 41:
    case 42:
        (code == 41 ? a.ang1 : a.ang2) = (float)(x * 180.0 / M_PI);
        sys_debuglog(" ellipse ang2 = %f", (double)(code == 41 ? a.ang1 : a.ang2));
        break;
    case 50: a.ang1 = x; sys_debuglog(" arc ang1 = %f", (double)x); break;
    case 51: a.ang2 = x; sys_debuglog(" arc ang2 = %f", (double)x); break;
    }
}

static int dxf_splineproperty(dxf_drawing *d, int code, const dxf_value &v, int32_t line)
{
    dxf_spline &s = d->splines[d->index];
    float *last = s.pointcount ? &s.points[3 * (s.pointcount - 1)] : nullptr;
    switch (code) {
    case 70:
        s.flags = (uint8_t)(v.integer & 1);
        sys_debuglog(" spline closed = %d", s.flags);
        break;
    case 71:
        s.degree = v.integer;
        sys_debuglog(" spline degree = %d", s.degree);
        break;
    case 72:
    case 73:
        // A count the file has no room for is kept to be found unmet; only
        // one it can meet sizes an array.
        if (code == 72) {
            s.declaredknots = v.integer;
            sys_debuglog(" spline knots = %d", v.integer);
            if (dxf_plausible(d, v.integer))
                return dxf_grow(&s.knots, &s.knotcap, v.integer) || dxf_outofmemory(d, line);
            break;
        }
        sys_debuglog(" spline verts = %d", v.integer);
        d->declared = v.integer;
        if (dxf_plausible(d, v.integer))
            return dxf_grow(&s.points, &s.pointcap, 3 * (int64_t)v.integer) || dxf_outofmemory(d, line);
        break;
    case 40:
        if (s.declaredknots != dxf_undeclared && s.knotcount >= s.declaredknots) {
            sys_log(" !!!! knots overflow for spline[%d] (line:%d)", d->index, line);
            dxf_setfault(d, code, dxf_faultsurplus);
            break;
        }
        if (!dxf_grow(&s.knots, &s.knotcap, (int64_t)s.knotcount + 1))
            return dxf_outofmemory(d, line);
        s.knots[s.knotcount++] = v.number;
        break;
    case 41:
        if (!dxf_grow(&s.weights, &s.weightcap, (int64_t)s.weightcount + 1))
            return dxf_outofmemory(d, line);
        s.weights[s.weightcount++] = v.number;
        break;
    case 10:
        if (d->openvertex)
            dxf_setfault(d, code, dxf_faultnoy);
        if (!dxf_grow(&s.points, &s.pointcap, 3 * ((int64_t)s.pointcount + 1)))
            return dxf_outofmemory(d, line);
        s.points[3 * s.pointcount] = v.number;
        s.points[3 * s.pointcount + 1] = s.points[3 * s.pointcount + 2] = 0;
        s.pointcount++;
        dxf_widen(d, 0, v.number);
        d->openvertex = 1;
        break;
    case 20:
        if (!d->openvertex) {
            dxf_setfault(d, code, dxf_faultstray);
            break;
        }
        last[1] = v.number;
        dxf_widen(d, 1, v.number);
        d->openvertex = 0;
        break;
    }
    return 1;
}

// -------------------------------------------- 3. judging an ended entity

// The groups each entity is drawn from, with the names the box gives them.
// Those of a LINE, CIRCLE, ARC and ELLIPSE are all required: the format
// defines no default for any (an ARC without its angles is no whole
// circle). A polyline's vertices and a spline's control points need their
// x and y each; a bulge is 0 and z is 0 where the file gives none, as the
// format defines, and so is every group not listed (elevation,
// thickness, widths, extrusion).
struct dxf_group {
    int code;
    const char *name;
};
struct dxf_groups {
    int keyword;
    bool required;
    dxf_group groups[7];
};
static const dxf_groups dxf_drawnfrom[] = {
    {kw_line, true, {{10, "start x"}, {20, "start y"}, {11, "end x"}, {21, "end y"}}},
    {kw_circle, true, {{10, "centre x"}, {20, "centre y"}, {40, "radius"}}},
    {kw_arc, true, {{10, "centre x"}, {20, "centre y"}, {40, "radius"}, {50, "start angle"}, {51, "end angle"}}},
    {kw_ellipse, true,
     {{10, "centre x"}, {20, "centre y"}, {11, "major axis x"}, {21, "major axis y"}, {40, "axis ratio"},
      {41, "start parameter"}, {42, "end parameter"}}},
    {kw_lwpolyline, false, {{10, "vertex x"}, {20, "vertex y"}, {42, "bulge"}}},
    {kw_vertex, false, {{10, "vertex x"}, {20, "vertex y"}, {42, "bulge"}}},
    {kw_spline, false, {{10, "control point x"}, {20, "control point y"}, {40, "knot"}, {41, "weight"}}},
};

// The table row of the entity's groups; a POLYLINE's are its VERTEX
// entities', and its header draws nothing.
static const dxf_groups *dxf_rowof(const dxf_drawing *d)
{
    const int keyword = d->keyword == kw_polyline ? (d->vertexline ? kw_vertex : kw_polyline) : d->keyword;
    for (const dxf_groups &row : dxf_drawnfrom)
        if (row.keyword == keyword)
            return &row;
    return nullptr;
}

// The flags and counts an entity reads, which draw nothing themselves.
static const dxf_group dxf_countgroups[] = {
    {70, "flags"}, {71, "degree"}, {72, "knot count"}, {73, "control point count"}, {90, "vertex count"}};

static const char *dxf_groupname(const dxf_drawing *d, int code)
{
    const dxf_groups *row = dxf_rowof(d);
    for (int i = 0; row && i < (int)std::size(row->groups) && row->groups[i].code; i++)
        if (row->groups[i].code == code)
            return row->groups[i].name;
    for (const dxf_group &g : dxf_countgroups)
        if (g.code == code)
            return g.name;
    return "value";
}

// The group codes an entity cannot do without, each a bit of its record's
// groups.
static uint32_t dxf_groupbit(int code)
{
    static const int tracked[] = {10, 20, 11, 21, 40, 41, 42, 50, 51};
    for (size_t i = 0; i < std::size(tracked); i++)
        if (tracked[i] == code)
            return 1u << i;
    return 0;
}

// The groups the entity under way reads as numbers, as its property
// reader takes them (z is read but never drawn, and left as any other
// group); *count when the group is a flag or a count, a whole number.
static bool dxf_readsnumber(const dxf_drawing *d, int code, bool *count)
{
    *count = (code >= 70 && code <= 73) || code == 90;
    const bool point = code == 10 || code == 11 || code == 20 || code == 21;
    switch (d->kind) {
    case dxf_kindarc: return point || code == 40 || code == 41 || code == 42 || code == 50 || code == 51;
    case dxf_kindpoly:
        if (d->keyword == kw_lwpolyline)
            return point || code == 42 || code == 70 || code == 90;
        return point || code == 42 || (code == 70 && d->keyword == kw_polyline && !d->vertexline);
    case dxf_kindspline: return code == 10 || code == 20 || code == 40 || code == 41 || (code >= 70 && code <= 73);
    default: return false;
    }
}

// Whether the pair's value can be taken. A group the entity under way
// reads as a number must be one number, the whole line of it, finite, and
// a whole number of 32 bits where it is a flag or a count: else the entity
// is unsound, told with the value's line and text, and the value goes.
// Elsewhere a number out of range is only logged.
static bool dxf_takevalue(dxf_drawing *d, int code, const dxf_value &v, const char *text, int32_t line)
{
    bool count = false;
    if (d->kind != dxf_none && code != 0 && dxf_readsnumber(d, code, &count)) {
        const int fault = !v.numeric               ? dxf_faultnotnumber
                          : count && !v.whole       ? dxf_faultnotwhole
                          : !std::isfinite(v.number) ? dxf_faultnotfinite
                                                    : dxf_faultnone;
        if (!fault)
            return true;
        d->groups |= dxf_groupbit(code); // given, if not usable
        if (!d->fault) {
            while (*text == ' ' || *text == '\t')
                text++;
            d->faultline = line;
            snprintf(d->faulttext, sizeof(d->faulttext), "%.*s", (int)sizeof(d->faulttext) - 1, text);
        }
        dxf_setfault(d, code, fault);
        return false;
    }
    if (code != 0 && v.numeric && !std::isfinite(v.number)) {
        if (!d->badvalues++)
            sys_log("dxf_parse: number out of range ignored (%s:%d)", d->name, line);
        return false;
    }
    return true;
}

// Angles past this many degrees, an ELLIPSE's parameters once turned into
// degrees too, are no angle a drawing means: a float that large has lost
// all but a hundredth of a degree.
constexpr float dxf_maxangle = 1e5f;

constexpr float dxf_maxratio = 1.000001f;

// How far from the origin an entity may reach. Finite numbers still make
// geometry no float can hold: a bulge of 1e38, or a LINE from x -3e38 to
// 3e38, whose width is past the float range. A paths-layer is boxed by
// its width times its height in float, so every point of a drawing lies
// within this reach, and any two of them keep that product finite; an
// entity that passes it is left out, and the rest of the drawing made.
constexpr double dxf_maxreach = 1e18;

static bool dxf_pastreach(double centre, double extent)
{
    return !(std::fabs(centre) + std::fabs(extent) <= dxf_maxreach);
}

// The judgements below write why an entity is unsound into why, after
// "the ARC at line 12: ", the first reason found only.
struct dxf_why {
    char *text;
    size_t size;
    bool said = false;
    void operator()(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (said)
            return;
        va_list args;
        va_start(args, format);
        vsnprintf(text, size, format, args);
        va_end(args);
        said = true;
    }
};

// A value read that could not be taken, a required group missing, or a
// point given in the wrong order.
static void dxf_judgegroups(const dxf_drawing *d, dxf_why &why)
{
    const dxf_groups *row = dxf_rowof(d);
    const char *faultname = dxf_groupname(d, d->faultcode);
    if (d->fault == dxf_faultnotnumber)
        why("its %s (group %d) at line %d is not a number: \"%s\"", faultname, d->faultcode, d->faultline,
            d->faulttext);
    else if (d->fault == dxf_faultnotwhole)
        why("its %s (group %d) at line %d is not a whole number of 32 bits: \"%s\"", faultname, d->faultcode,
            d->faultline, d->faulttext);
    else if (d->fault == dxf_faultnotfinite)
        why("its %s (group %d) is not a finite number", faultname, d->faultcode);
    for (int i = 0; row && row->required && i < (int)std::size(row->groups) && row->groups[i].code; i++)
        if (!(d->groups & dxf_groupbit(row->groups[i].code)))
            why("it has no %s (group %d)", row->groups[i].name, row->groups[i].code);
    if (d->fault == dxf_faultstray)
        why("it gives group %d (%s) without its x", d->faultcode, dxf_groupname(d, d->faultcode));
    else if (d->fault == dxf_faultnoy)
        why("one of its points has no y: group %d (%s) follows an x without one", d->faultcode,
            dxf_groupname(d, d->faultcode));
}

static bool dxf_pastangle(float angle)
{
    return !(std::fabs(angle) <= dxf_maxangle);
}

static void dxf_judgearc(const dxf_drawing *d, dxf_why &why)
{
    const dxf_arc &a = d->arcs[d->index];
    // An ellipse lies within its major axis plus its minor one of the
    // centre, a circle within its radius.
    const double major = std::hypot((double)a.axis[0], a.ellipse ? (double)a.axis[1] : 0.0);
    const double extent = a.ellipse ? major * (1 + std::fabs((double)a.ratio)) : major;
    if (dxf_pastreach(a.centre[0], extent) || dxf_pastreach(a.centre[1], extent))
        why("it reaches past %g from the origin, farther than a drawing can hold", dxf_maxreach);
    if (!a.ellipse) {
        if (!(a.axis[0] > 0))
            why("its radius (group 40) is %g, not above 0", (double)a.axis[0]);
        if (dxf_pastangle(a.ang1) || dxf_pastangle(a.ang2))
            why("its %s (group %d) is out of range", dxf_pastangle(a.ang1) ? "start angle" : "end angle",
                dxf_pastangle(a.ang1) ? 50 : 51);
        return;
    }
    if (!(std::hypot((double)a.axis[0], (double)a.axis[1]) > 0))
        why("its major axis (groups 11, 21) has length 0");
    // The minor axis is the ratio of the major one: at most as long, but
    // for the last digit of a writer's rounding.
    if (!(a.ratio > 0 && a.ratio <= dxf_maxratio))
        why("its axis ratio (group 40) is %g, not above 0 and at most 1", (double)a.ratio);
    if (dxf_pastangle(a.ang1) || dxf_pastangle(a.ang2))
        why("its %s (group %d) is out of range", dxf_pastangle(a.ang1) ? "start parameter" : "end parameter",
            dxf_pastangle(a.ang1) ? 41 : 42);
}

// A polyline's vertices, and the arcs of their bulges: an arc lies within its
// chord's half plus its sagitta (half the chord times the bulge) of the
// chord's midpoint. A closed polyline's last bulge shapes its closing
// segment.
static void dxf_judgereach(const dxf_poly &p, dxf_why &why)
{
    for (int j = 0; j < p.count; j++) {
        const dxf_polyvert &a = p.verts[j];
        if (dxf_pastreach(a.x, 0) || dxf_pastreach(a.y, 0)) {
            why("its vertex at (%g, %g) lies past %g from the origin, farther than a drawing can hold", (double)a.x,
                (double)a.y, dxf_maxreach);
            return;
        }
        if (j + 1 == p.count && !(p.flags & 1))
            break;
        const dxf_polyvert &b = p.verts[(j + 1) % p.count];
        const double half = 0.5 * std::hypot((double)b.x - a.x, (double)b.y - a.y);
        const double extent = half * (1 + std::fabs((double)a.bulge));
        if (dxf_pastreach(0.5 * ((double)a.x + b.x), extent) || dxf_pastreach(0.5 * ((double)a.y + b.y), extent)) {
            why("the arc of its bulge %g (group 42) reaches past %g from the origin, farther than a drawing can "
                "hold", (double)a.bulge, dxf_maxreach);
            return;
        }
    }
}

// The points of a LINE, the VERTEX entities of a POLYLINE and the vertices
// of an LWPOLYLINE: each whole, as many as declared, enough to draw, and
// within the reach.
static void dxf_judgevertices(const dxf_drawing *d, dxf_why &why)
{
    const dxf_poly &p = d->polys[d->index];
    dxf_judgereach(p, why);
    if (d->keyword == kw_line) {
        if (p.count != 2)
            why("it gives %d points where a LINE has two", p.count);
        return;
    }
    if (d->keyword == kw_polyline) {
        if (d->badvertexline)
            why("its VERTEX at line %d has no %s (group %d)", d->badvertexline,
                d->badvertexcode == 10 ? "vertex x" : "vertex y", d->badvertexcode);
        if (!d->sequenced)
            why("it has no SEQEND after its VERTEX entities");
        if (d->vertexcount < 2)
            why("it has fewer than two VERTEX entities (%d)", d->vertexcount);
        return;
    }
    if (d->openvertex)
        why("its last vertex has no y (group 20)");
    if (d->declared != dxf_undeclared && p.count != d->declared)
        why("it declares %d vertices (group 90) and gives %d", d->declared, p.count);
    if (p.count < 2)
        why("it has fewer than two vertices (%d)", p.count);
}

static void dxf_judgespline(const dxf_drawing *d, dxf_why &why)
{
    const dxf_spline &s = d->splines[d->index];
    if (d->fault == dxf_faultsurplus)
        why("it gives more knots than the %d it declares (group 72)", s.declaredknots);
    if (d->openvertex)
        why("its last control point has no y (group 20)");
    // With weights above 0 the curve lies within its control points' hull.
    for (int i = 0; i < s.pointcount && !why.said; i++)
        if (dxf_pastreach(s.points[3 * i], 0) || dxf_pastreach(s.points[3 * i + 1], 0))
            why("its control point at (%g, %g) lies past %g from the origin, farther than a drawing can hold",
                (double)s.points[3 * i], (double)s.points[3 * i + 1], dxf_maxreach);
    if (s.declaredknots != dxf_undeclared && s.knotcount != s.declaredknots)
        why("it declares %d knots (group 72) and gives %d", s.declaredknots, s.knotcount);
    if (d->declared != dxf_undeclared && s.pointcount != d->declared)
        why("it declares %d control points (group 73) and gives %d", d->declared, s.pointcount);
    if (s.pointcount == 0)
        why("it has no control points (a spline given by fit points only is not imported)");
    if (s.degree < 1 || s.degree > dxf_maxdegree)
        why("its degree (group 71) is %d, not 1 to %d", s.degree, dxf_maxdegree);
    // Counts from the file are summed in 64 bits: a degree of 2147483647
    // is refused above, and must not wrap on its way there.
    const int64_t needknots = (int64_t)s.pointcount + s.degree + 1;
    if (s.pointcount < (int64_t)s.degree + 1)
        why("it has %d control points, too few for its degree %d", s.pointcount, s.degree);
    if (s.knotcount != needknots)
        why("it has %d knots where %d control points of degree %d take %lld", s.knotcount, s.pointcount, s.degree,
            (long long)needknots);
    if (why.said)
        return;
    for (int i = 1; i < s.knotcount; i++)
        if (!(s.knots[i] >= s.knots[i - 1]))
            why("its knots (group 40) are out of order");
    // The span the curve is drawn over, from knot degree to knot points.
    if (!(s.knots[s.pointcount] > s.knots[s.degree]))
        why("its knots (group 40) span no range");
    if (s.weightcount && s.weightcount != s.pointcount)
        why("it gives %d weights (group 41) for %d control points", s.weightcount, s.pointcount);
    for (int i = 0; i < s.weightcount; i++)
        if (!(s.weights[i] > 0))
            why("its weight (group 41) is %g, not above 0", (double)s.weights[i]);
}

// Whether the entity under way holds every group it is drawn from, each in
// range; else why not.
static bool dxf_judge(const dxf_drawing *d, char *text, size_t size)
{
    dxf_why why{text, size};
    dxf_judgegroups(d, why);
    if (d->kind == dxf_kindarc)
        dxf_judgearc(d, why);
    else if (d->kind == dxf_kindpoly)
        dxf_judgevertices(d, why);
    else
        dxf_judgespline(d, why);
    return !why.said;
}

// A VERTEX ends at the next one, its SEQEND or wherever its POLYLINE ends:
// the first one without its x or y makes the POLYLINE unsound.
static void dxf_endvertex(dxf_drawing *d)
{
    if (!d->vertexline || d->badvertexline)
        return;
    const int missing = !(d->groups & dxf_groupbit(10)) ? 10 : d->openvertex ? 20 : 0;
    if (missing) {
        d->badvertexline = d->vertexline;
        d->badvertexcode = missing;
    }
}

// Gives back the entity under way, the last of its array: its arrays, its
// count on its layer, the extent it widened and the layer names it brought.
static void dxf_dropentity(dxf_drawing *d)
{
    const int32_t layer = *dxf_entitylayer(d);
    if (layer >= 0 && layer < d->layercount)
        d->layers[layer].entities--;
    if (d->kind == dxf_kindarc) {
        d->arccount--;
    } else if (d->kind == dxf_kindpoly) {
        sys_free(d->polys[--d->polycount].verts);
    } else {
        dxf_spline &s = d->splines[--d->splinecount];
        sys_free(s.knots);
        sys_free(s.points);
        sys_free(s.weights);
    }
    memcpy(d->bounds, d->entitybounds, sizeof(d->bounds));
    d->undeclaredcount = d->entityundeclared;
}

// The one place an entity ends, wherever that is: the next entity, the end
// of its section, or the end of the read (damage or the file's end). One
// that lacks a group it is drawn from or holds one out of range is left
// out, and counted with its line for the box: made from defaults, an ARC
// without its angles would be a whole circle and a LINE without its end y
// would end at y = 0.
static void dxf_endentity(dxf_drawing *d)
{
    if (d->kind == dxf_none)
        return;
    dxf_endvertex(d);
    char why[160];
    if (!dxf_judge(d, why, sizeof(why))) {
        import_leaveout(&d->end, 1, d->entityline, "the %s at line %d: %s", dxf_keywords[d->keyword], d->entityline,
                        why);
        dxf_dropentity(d);
    }
    d->kind = dxf_none;
    d->polyline = -1;
}

// ------------------------------------------------------------- 4. the parse

enum dxf_states { dxf_top, dxf_section, dxf_tables, dxf_entities };

// A group code is a whole line of an optional "-" and digits, blank space
// around it: "10.0", "1e1" and "10abc" are none.
static bool dxf_groupcode(const char *text, int *code)
{
    while (*text == ' ' || *text == '\t')
        text++;
    const bool negative = *text == '-';
    text += negative;
    if (*text < '0' || *text > '9')
        return false;
    int64_t v = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        v = std::min<int64_t>(v * 10 + (*text - '0'), INT32_MAX);
    while (*text == ' ' || *text == '\t')
        text++;
    if (*text)
        return false;
    *code = (int)(negative ? -v : v);
    return true;
}
enum dxf_tablestates { dxf_outside, dxf_tableheader, dxf_layertable, dxf_othertable };

// The parse's own scanner: a drawing read on a worker shares no scanner
// state with any other read.
struct dxf_parser {
    dxf_drawing *d;
    dxf_reader r;
    int state, table;
    token_scanner token;
};

// Ends the read of a damaged file at this line: what was read before it is
// made, and the box says where the rest was lost. 0, for the parse to end.
static int dxf_stopat(dxf_drawing *d, int32_t line, const char *what)
{
    d->end.stopline = line;
    snprintf(d->end.stopped, sizeof(d->end.stopped), "%s", what);
    return 0;
}

// Declares a layer; 0 (reported) when the table is full.
static int dxf_newlayer(dxf_drawing *d, int32_t line)
{
    if (d->layercount == dxf_maxlayers) {
        sys_log("dxf_newlayer: DXF layers overflow! (max allowed = %d)", dxf_maxlayers);
        char what[64];
        snprintf(what, sizeof(what), "more than %d layers are declared", dxf_maxlayers);
        return dxf_stopat(d, line, what);
    }
    d->layers[d->layercount] = dxf_layer{};
    sys_debuglog("new layer[%d]", d->layercount);
    d->layercount++;
    return 1;
}

static int dxf_tablepair(dxf_parser *ps, int code, const dxf_value &v)
{
    dxf_drawing *d = ps->d;
    if (code == 0 && v.keyword == kw_endsec) {
        ps->state = dxf_top;
    } else if (code == 0 && v.keyword == kw_table) {
        ps->table = dxf_tableheader;
    } else if (code == 0 && v.keyword == kw_endtab) {
        ps->table = dxf_outside;
    } else if (ps->table == dxf_tableheader && code == 2) {
        ps->table = v.keyword == kw_layer ? dxf_layertable : dxf_othertable;
    } else if (ps->table == dxf_layertable && code == 0 && v.keyword == kw_layer) {
        return dxf_newlayer(d, ps->r.line - 1);
    } else if (ps->table == dxf_layertable && code == 2 && d->layercount > 0 && v.name[0]) {
        dxf_layer &l = d->layers[d->layercount - 1];
        snprintf(l.name, sizeof(l.name), "%s", v.name);
        sys_debuglog(" layer name = \"%s\"", l.name);
    }
    return 1;
}

// A VERTEX of the POLYLINE under way: the one before it has ended, and the
// POLYLINE's own point is not a vertex.
static void dxf_newvertex(dxf_drawing *d, int32_t line)
{
    dxf_endvertex(d);
    if (!d->vertexline)
        d->polys[d->index].count = 0;
    d->vertexline = line;
    d->vertexcount++;
    d->groups = 0;
    d->openvertex = 0;
}

// A code 0 ends the entity under way, unless it is a VERTEX of its
// POLYLINE; the SEQEND after them ends the POLYLINE whole.
static int dxf_entitystart(dxf_parser *ps, const dxf_value &v)
{
    dxf_drawing *d = ps->d;
    const int32_t line = ps->r.line;
    if (d->kind == dxf_kindpoly && d->polyline == d->index) {
        if (v.keyword == kw_vertex) {
            dxf_newvertex(d, line);
            return 1;
        }
        d->sequenced = v.keyword == kw_seqend;
    }
    dxf_endentity(d);
    if (v.keyword == kw_endsec)
        ps->state = dxf_top;
    else if (v.keyword >= kw_line && v.keyword <= kw_spline)
        return dxf_newentity(d, v.keyword, line);
    else
        d->inserts += v.keyword == kw_insert;
    return 1;
}

static int dxf_entitypair(dxf_parser *ps, int code, const dxf_value &v)
{
    dxf_drawing *d = ps->d;
    if (code == 0)
        return dxf_entitystart(ps, v);
    if (d->kind == dxf_none || code == 5)
        return 1;
    if (code == 8) {
        if (v.name[0] && !d->vertexline)
            dxf_setlayer(d, dxf_findlayer(d, v.name));
        return 1;
    }
    if (!v.numeric)
        return 1;
    d->groups |= dxf_groupbit(code);
    if (d->kind == dxf_kindpoly)
        return dxf_polyproperty(d, code, v, ps->r.line - 1);
    if (d->kind == dxf_kindarc)
        dxf_arcproperty(d, code, v);
    else
        return dxf_splineproperty(d, code, v, ps->r.line - 1);
    return 1;
}

// One pair; 0 ends the parse.
static int dxf_pair(dxf_parser *ps, int code, const dxf_value &v)
{
    switch (ps->state) {
    case dxf_top:
        if (code != 0) {
            sys_log("dxf_parse: expected zero groupcode (%s:%d)", ps->d->name, ps->r.line - 1);
            return dxf_stopat(ps->d, ps->r.line - 1, "a group code 0 was expected");
        }
        if (v.keyword == kw_eof)
            return 0;
        if (v.keyword != kw_section) {
            sys_log("dxf_parse: expected SECTION or EOF (%s:%d)", ps->d->name, ps->r.line - 1);
            return dxf_stopat(ps->d, ps->r.line - 1, "SECTION or EOF was expected");
        }
        ps->state = dxf_section;
        return 1;
    case dxf_section:
        if (code == 2 && v.keyword == kw_tables) {
            ps->state = dxf_tables;
            ps->table = dxf_outside;
        } else if (code == 2 && v.keyword == kw_entities) {
            ps->state = dxf_entities;
            ps->d->kind = dxf_none;
            ps->d->polyline = -1;
        } else if (code == 0 && v.keyword == kw_endsec) {
            ps->state = dxf_top;
        }
        return 1;
    case dxf_tables: return dxf_tablepair(ps, code, v);
    default: return dxf_entitypair(ps, code, v);
    }
}

void dxf_parse(dxf_drawing *d, const char *text, int32_t size)
{
    sys_log("sys_loadDXF: loaded DXF file %s, parsing...", d->name);
    dxf_parser ps{d, {text, text + size, 0, {}}, dxf_top, dxf_outside, {}};
    token_scanner *t = &ps.token;
    t->comments = 0;
    dxf_value v;
    // A pair takes two lines, and the value's line is read further in: the
    // line number seen here skips every other one, so the progress goes out
    // as it passes each step, not on the step's exact line (which it never
    // met: a million circles showed 0 % for their whole parse).
    int32_t nextpublish = dxf_publishlines;
    while (!dxf_quitting() && dxf_nextline(&ps.r)) {
        t->line = ps.r.line;
        if (ps.r.line >= nextpublish) {
            dxf_publish(ps.r.line, d->lines, 0);
            nextpublish = ps.r.line + dxf_publishlines;
        }
        int code = 0;
        if (!dxf_groupcode(ps.r.text, &code)) {
            sys_log("dxf_parse: token not a group code (%s:%d)\n\t%.200s", d->name, ps.r.line, ps.r.text);
            dxf_stopat(d, ps.r.line, "not a group code");
            break;
        }
        if (!dxf_nextline(&ps.r))
            break;
        if (code == 999) {
            sys_log("dxf comment: %.200s", ps.r.text);
            continue;
        }
        dxf_readvalue(t, ps.r.text, &v);
        if (!dxf_takevalue(d, ps.state == dxf_entities ? code : -1, v, ps.r.text, ps.r.line))
            continue;
        if (!dxf_pair(&ps, code, v))
            break;
    }
    if (d->nomemory)
        return;
    // A file that ends inside a section was cut short (a copy or a download
    // that stopped): its ENDSEC and EOF are missing with whatever came
    // before them.
    if (!d->end.stopline && ps.state != dxf_top && !dxf_quitting()) {
        sys_log("dxf_parse: the file ends inside a section (%s:%d)", d->name, ps.r.line);
        dxf_stopat(d, ps.r.line, "the file ends inside a section");
    }
    dxf_endentity(d);
    sys_log("parsed dxf: %d layers, %d arcs, %d polys, %d splines", d->layercount, d->arccount, d->polycount,
            d->splinecount);
    // A drawing made of block references would otherwise load as an empty
    // layer without a word.
    if (d->inserts)
        sys_log("sys_loadDXF: skipped %d INSERT entities (block references are not imported)", d->inserts);
    sys_log(" dxf min/max = (%f,%f)(%f,%f)", (double)d->bounds[0], (double)d->bounds[1], (double)d->bounds[2],
            (double)d->bounds[3]);
}

// Calls fn with the layer index of every entity, arcs, polylines and
// splines in turn.
template <typename D, typename Fn> static void dxf_eachlayer(D *d, Fn fn)
{
    for (int i = 0; i < d->arccount; i++)
        fn(d->arcs[i].layer);
    for (int i = 0; i < d->polycount; i++)
        fn(d->polys[i].layer);
    for (int i = 0; i < d->splinecount; i++)
        fn(d->splines[i].layer);
}

void dxf_declareused(dxf_drawing *d)
{
    int32_t declared[dxf_maxundeclared];
    int n = 0;
    for (; n < d->undeclaredcount && d->layercount < dxf_maxlayers; n++) {
        declared[n] = d->layercount;
        dxf_layer &l = d->layers[d->layercount++];
        l = dxf_layer{};
        memcpy(l.name, d->undeclared[n], sizeof(l.name));
    }
    if (!n)
        return;
    int moved = 0;
    dxf_eachlayer(d, [&](int32_t &layer) {
        if (layer >= 0 || -layer - 1 >= n)
            return;
        layer = declared[-layer - 1];
        d->layers[layer].entities++;
        moved++;
    });
    sys_log("sys_loadDXF: %d entities on %d layers the LAYER table does not declare, imported as declared ones",
            moved, n);
}

void dxf_reportundeclared(dxf_drawing *d)
{
    int counts[dxf_maxundeclared + 1] = {};
    int total = 0;
    dxf_eachlayer(d, [&](int32_t layer) {
        if (layer >= 0)
            return;
        counts[-layer - 1]++;
        total++;
    });
    if (!total)
        return;
    char names[512] = "";
    size_t used = 0;
    for (int i = 0; i <= dxf_maxundeclared && used < sizeof(names); i++) {
        if (!counts[i])
            continue;
        const char *name = i < d->undeclaredcount ? d->undeclared[i] : "(others)";
        used += (size_t)snprintf(names + used, sizeof(names) - used, "%s\"%s\" (%d)", used ? ", " : "", name,
                                 counts[i]);
    }
    sys_log("sys_loadDXF: dropped %d entities on layers the LAYER table does not declare: %s", total, names);
    import_leaveout(&d->end, total, 0, "%d %s on layers past the %d a drawing can hold (%.100s)", total,
                    total == 1 ? "entity" : "entities", dxf_maxlayers, names);
}
