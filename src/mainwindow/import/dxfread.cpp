// DXF import, the reading half: the ASCII group-code/value pairs of the
// text into the drawing record of dxfread.h, whose arrays grow as entities
// come, and the layer names settled once the text is read. It makes no path;
// dxf.cpp turns the record into paths. Contents:
//   1. the drawing's growable arrays and the progress
//   2. reading group-code/value pairs line by line (dxf_parse), then
//      settling the layer names the entities used
// A quit ends a read between two lines of the file; a read that stops at
// damage keeps what came before it, but not the entity it stopped inside
// unless that holds every group it is drawn from. Counts are 32-bit and
// every array grows from a non-zero capacity, so no count from the file can
// wrap an allocation.
#include "mainwindow/import/dxfread.h"

#include "sys/log.h"
#include "sys/main.h"
#include "sys/mem.h"
#include "sys/token.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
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

// ------------------------------------------------------------ 2. reading

static const char *const dxf_keywords[] = {
    "null", "SECTION", "ENDSEC", "HEADER", "CLASSES", "TABLES", "BLOCKS", "ENTITIES", "OBJECTS", "TABLE",
    "ENDTAB", "LAYER", "STYLE", "VIEW", "UCS", "APPID", "DIMSTYLE", "BLOCK", "ENDBLK", "VERTEX",
    "LINE", "POLYLINE", "LWPOLYLINE", "ARC", "CIRCLE", "ELLIPSE", "SPLINE", "INSERT", "EOF"};
enum dxf_keyword {
    kw_null, kw_section, kw_endsec, kw_header, kw_classes, kw_tables, kw_blocks, kw_entities, kw_objects,
    kw_table, kw_endtab, kw_layer, kw_style, kw_view, kw_ucs, kw_appid, kw_dimstyle, kw_block, kw_endblk,
    kw_vertex, kw_line, kw_polyline, kw_lwpolyline, kw_arc, kw_circle, kw_ellipse, kw_spline, kw_insert, kw_eof,
    kw_count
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

// The value of a pair: its first token, and the text a name takes from it.
struct dxf_value {
    int kind; // token kind; anything but word or number is an ignored pair
    float number;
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
        v->number = t->values[0];
        v->integer = t->integer;
        if (t->isfloat)
            snprintf(v->name, sizeof(v->name), "%f", (double)v->number);
        else
            snprintf(v->name, sizeof(v->name), "%d", v->integer);
    }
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
    d->groups = 0;
    d->declared = -1;
    d->openvertex = 0;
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
        s.declaredknots = -1;
        sys_debuglog("new spline[%d] (line:%d)", d->index, line);
    }
    if (!ok) {
        d->kind = dxf_none;
        return dxf_outofmemory(d, line);
    }
    d->kind = kind;
    d->keyword = keyword;
    d->polyline = keyword == kw_polyline ? d->index : -1;
    d->firstvertex = 1;
    int32_t *at = dxf_entitylayer(d);
    *at = d->layercount > 0 ? 0 : -1;
    if (*at == 0)
        d->layers[0].entities++;
    else
        *at = dxf_findlayer(d, "0");
    return 1;
}

// A declared count is believed only when the file has room for it: each
// element needs at least one pair of lines.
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
    dxf_poly &p = d->polys[d->index];
    dxf_polyvert *last = p.count ? &p.verts[p.count - 1] : nullptr;
    switch (code) {
    case 10:
    case 11:
        d->openvertex = 1;
        return dxf_polyappend(d, p, v.number, line);
    case 20:
    case 21:
        if (last) {
            last->y = v.number;
            dxf_widen(d, 1, v.number);
            d->openvertex = 0;
        }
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
        if (d->keyword == kw_lwpolyline && dxf_plausible(d, v.integer))
            d->declared = v.integer;
        break;
    case 70:
        // A VERTEX's code 70 holds vertex flags, not the closed flag.
        if (d->keyword == kw_polyline || d->keyword == kw_lwpolyline) {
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
        if (!dxf_plausible(d, v.integer)) {
            sys_log("dxf_parse: spline[%d] count %d is more than the file holds (line:%d)", d->index, v.integer, line);
            break;
        }
        if (code == 72) {
            s.declaredknots = v.integer;
            sys_debuglog(" spline knots = %d", v.integer);
            return dxf_grow(&s.knots, &s.knotcap, v.integer) || dxf_outofmemory(d, line);
        }
        sys_debuglog(" spline verts = %d", v.integer);
        d->declared = v.integer;
        return dxf_grow(&s.points, &s.pointcap, 3 * (int64_t)v.integer) || dxf_outofmemory(d, line);
    case 40:
        if (s.declaredknots >= 0 && s.knotcount >= s.declaredknots) {
            sys_log(" !!!! knots overflow for spline[%d] (line:%d)", d->index, line);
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
        if (!dxf_grow(&s.points, &s.pointcap, 3 * ((int64_t)s.pointcount + 1)))
            return dxf_outofmemory(d, line);
        s.points[3 * s.pointcount] = v.number;
        s.points[3 * s.pointcount + 1] = s.points[3 * s.pointcount + 2] = 0;
        s.pointcount++;
        dxf_widen(d, 0, v.number);
        d->openvertex = 1;
        break;
    case 20:
        if (last) {
            last[1] = v.number;
            dxf_widen(d, 1, v.number);
            d->openvertex = 0;
        }
        break;
    }
    return 1;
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

static bool dxf_hasgroups(const dxf_drawing *d, std::initializer_list<int> codes)
{
    for (int code : codes)
        if (!(d->groups & dxf_groupbit(code)))
            return false;
    return true;
}

// Whether the entity under way holds everything it is drawn from. A
// POLYLINE is finished only by its SEQEND, which would have ended it.
static bool dxf_finished(const dxf_drawing *d)
{
    switch (d->keyword) {
    case kw_line: return dxf_hasgroups(d, {10, 20, 11, 21});
    case kw_circle: return dxf_hasgroups(d, {10, 20, 40});
    case kw_arc: return dxf_hasgroups(d, {10, 20, 40, 50, 51});
    case kw_ellipse: return dxf_hasgroups(d, {10, 20, 11, 21, 40, 41, 42});
    case kw_lwpolyline: {
        const dxf_poly &p = d->polys[d->index];
        return !d->openvertex && p.count > 0 && (d->declared <= 0 || p.count >= d->declared);
    }
    case kw_spline: {
        const dxf_spline &s = d->splines[d->index];
        return !d->openvertex && (s.declaredknots < 0 || s.knotcount >= s.declaredknots) &&
               (d->declared <= 0 || s.pointcount >= d->declared);
    }
    default: return false;
    }
}

// The read stopped inside an entity: unless it holds everything it is drawn
// from, it is left out, with its arrays, its count on its layer, the extent
// it widened and the layer names it brought. An ARC cut before its angles
// would be a whole circle, a LINE cut before its end y would end at y = 0.
// It is the last of its array: nothing else began since it did.
static void dxf_dropunfinished(dxf_drawing *d)
{
    if (d->kind == dxf_none || dxf_finished(d))
        return;
    sys_log("dxf_parse: the unfinished %s where the read stopped is left out (%s:%d)", dxf_keywords[d->keyword],
            d->name, d->end.stopline);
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
    d->kind = dxf_none;
    d->polyline = -1;
}

enum dxf_states { dxf_top, dxf_section, dxf_tables, dxf_entities };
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

static int dxf_entitypair(dxf_parser *ps, int code, const dxf_value &v)
{
    dxf_drawing *d = ps->d;
    if (code == 0) {
        if (v.keyword == kw_endsec) {
            ps->state = dxf_top;
            d->kind = dxf_none;
        } else if (v.keyword == kw_vertex && d->polyline >= 0) {
            // The POLYLINE header's own point is not a vertex.
            d->kind = dxf_kindpoly;
            d->index = d->polyline;
            d->keyword = kw_vertex;
            if (d->firstvertex)
                d->polys[d->index].count = 0;
            d->firstvertex = 0;
        } else if (v.keyword >= kw_line && v.keyword <= kw_spline) {
            return dxf_newentity(d, v.keyword, ps->r.line - 1);
        } else {
            d->inserts += v.keyword == kw_insert;
            d->kind = dxf_none;
            d->polyline = -1;
        }
        return 1;
    }
    if (d->kind == dxf_none || code == 5)
        return 1;
    if (code == 8) {
        if (v.name[0] && d->keyword != kw_vertex)
            dxf_setlayer(d, dxf_findlayer(d, v.name));
        return 1;
    }
    if (v.kind != token_kindnumber)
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
        token_next(t, ps.r.text);
        if (t->kind != token_kindnumber || t->isfloat) {
            sys_log("dxf_parse: token not a group code (%s:%d)\n\t%.200s", d->name, ps.r.line, ps.r.text);
            dxf_stopat(d, ps.r.line, "not a group code");
            break;
        }
        int code = t->integer;
        if (!dxf_nextline(&ps.r))
            break;
        if (code == 999) {
            sys_log("dxf comment: %.200s", ps.r.text);
            continue;
        }
        dxf_readvalue(t, ps.r.text, &v);
        if (v.kind == token_kindnumber && !std::isfinite(v.number)) {
            if (!d->badvalues++)
                sys_log("dxf_parse: number out of range ignored (%s:%d)", d->name, ps.r.line);
            continue;
        }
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
    if (d->end.stopline)
        dxf_dropunfinished(d);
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

void dxf_reportundeclared(const dxf_drawing *d)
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
}
