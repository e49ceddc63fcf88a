// DXF import, the geometry half: the drawing that dxfread.cpp read becomes
// paths, one per non-empty layer, and the entry points run the two halves in
// turn and ask whether to combine the layers. Contents:
//   1. sampling: bulges, arcs and ellipses, splines
//   2. pathing a layer: polyline chains, arcs, splines, auto-join
//   3. combining layers and the entry points
// Reading and pathing ask nothing and may run on a worker; the question
// whether to combine the layers is the main thread's, and so is the error
// box of a drawing made in part: what was read before any damage is made,
// and the box says at which line the rest was lost and which entities were
// left out as unsound (dxfread.cpp). A file of which nothing could be made
// leaves only the reason for the caller's one box (sys_setreason). The
// record lives for one import. A quit ends a read between two curves, or
// between two pieces of a long one, as the reader ends it between two
// lines: the shutdown waits for the workers. So does a refused allocation,
// anywhere in the read or in the path code it calls: a drawing cut short
// would be taken for the whole one, so nothing of it is kept and the reason
// says the drawing is too large for the memory available. Circles and
// circular arcs become their cubics directly; only polylines, ellipses and
// splines are sampled and fitted.
#include "mainwindow/import/dxf.h"

#include "geom/path.h"
#include "geom/pathedit.h"
#include "mainwindow/import/dxfread.h"
#include "project/layer.h"
#include "sys/config.h"
#include "sys/dialog.h"
#include "sys/file.h"
#include "sys/log.h"
#include "sys/mem.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

int (*dxf_addcurve)(path *p, int n, const float *verts, int closed, float tolerance) = addcurvepoly;
std::atomic<int32_t> dxf_percent{-1};

constexpr int dxf_maxchain = 2048; // polys joined into one point list
constexpr int dxf_maxbulgepoints = 2048; // of one bulged segment
constexpr int32_t dxf_maxlistpoints = 1 << 22; // bulge points of one chain
constexpr double dxf_minbulge = 1e-6;
constexpr double dxf_minsize = 1e-6; // floor of the drawing size
// A point list is fitted a piece of this many points at a time, each piece
// joined onto the curve where the one before it ended: the quit is looked
// at between pieces, and a spline's samples are made a piece at a time, so
// neither a long fit nor its samples hold a read that should end.
constexpr int32_t dxf_fitpiece = 1 << 17;
// Past this many samples a spline takes its 6 a control point and no more:
// a long spline's control points already lie close together, and sampling
// each 77 times made a 100,000-point spline cost four times its old fit.
constexpr int64_t dxf_maxsplinesamples = 1 << 20;

// Where a refusal leaves the read: it ends, and makes nothing.
static bool dxf_failed(const dxf_drawing *d)
{
    return d->nomemory || d->watch->failed();
}

static bool dxf_stopped(const dxf_drawing *d)
{
    return dxf_quitting() || dxf_failed(d);
}

static void dxf_pathedone(const dxf_drawing *d)
{
    if ((++d->pathed & 1023) == 0)
        dxf_publish(d->pathed, d->entitytotal, 50);
}

// ------------------------------------------------------------ 1. sampling

// The sizes every layer is sampled with, from the drawing's extent and the
// two settings.
struct dxf_geometry {
    double size;     // larger side of the drawing, floored
    float tolerance; // for addcurvepoly and for merging joined ends
    double join2;    // squared join distance
    double arcstep;  // degrees
    double t;        // tolerance setting squared
};

static float dxf_setting(int offset)
{
    float v = cfg_getf(offset);
    return v > 0 ? (v < 1 ? v : 1.0f) : 0.0f;
}

static dxf_geometry dxf_sizes(const dxf_drawing *d)
{
    dxf_geometry g;
    double w = (double)d->bounds[2] - d->bounds[0];
    double h = (double)d->bounds[3] - d->bounds[1];
    g.size = w > h ? w : h;
    // A drawing of one point has no extent, and every count below divides
    // by it.
    if (!(g.size > dxf_minsize))
        g.size = dxf_minsize;
    g.t = (double)dxf_setting(cfg_dxftolerance) * dxf_setting(cfg_dxftolerance);
    g.tolerance = (float)(g.size * (0.0002 * g.t + 0.00005 * (1 - g.t)));
    double join = dxf_setting(cfg_dxfautojoin) * g.size * 0.001;
    g.join2 = join * join;
    g.arcstep = 5 * g.t + 0.5 * (1 - g.t);
    return g;
}

static void dxf_push(std::vector<float> &pts, double x, double y)
{
    pts.push_back((float)x);
    pts.push_back((float)y);
    pts.push_back(0.0f);
}

// The points strictly between a and b on the circular arc of a's bulge
// (4 atan(bulge) included angle, counter-clockwise when positive). Their
// count comes from the arc's own size at the drawing's tolerance, as a
// spline's does: the chord between two samples leaves the arc by at most
// the fitting tolerance, taken as its share of the larger of the drawing
// and the arc, so no arc asks for more than about 220 samples a whole
// turn and a drawing's samples grow with its bytes. Taken as a share of the
// drawing alone, a near-whole turn on a short chord (a bulge of 1e6
// between points a unit apart) asked thousands, each of which stays a
// knot where the fit cannot join them.
static void dxf_bulgepoints(std::vector<float> &pts, const dxf_polyvert &a, const dxf_polyvert &b,
                            const dxf_geometry &g)
{
    // Bulges too small to leave the chord in float precision count as 0:
    // their centre lies so far off that its points would lose every digit.
    double bulge = a.bulge;
    if (std::fabs(bulge) < dxf_minbulge || !std::isfinite(bulge))
        return;
    if (pts.size() / 3 >= (size_t)dxf_maxlistpoints)
        return;
    double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
    double half = 0.5 * std::sqrt(dx * dx + dy * dy);
    if (!(half > 0))
        return;
    // The centre lies off the chord's midpoint along its left normal.
    double off = half * (1 - bulge * bulge) / (2 * bulge);
    double cx = 0.5 * ((double)a.x + b.x) - dy / (2 * half) * off;
    double cy = 0.5 * ((double)a.y + b.y) + dx / (2 * half) * off;
    double r = std::sqrt(((double)a.x - cx) * ((double)a.x - cx) + ((double)a.y - cy) * ((double)a.y - cy));
    double a0 = std::atan2((double)a.y - cy, (double)a.x - cx);
    double sweep = 4 * std::atan(bulge);
    // More than half a turn spans the circle; less, about its chord.
    const double own = std::fabs(bulge) > 1 ? 2 * r : 2 * half;
    const double tolerance = g.tolerance / g.size * std::max(g.size, own);
    const double step = 2 * std::acos(std::max(-1.0, 1 - tolerance / r));
    const double want = step > 0 ? std::ceil(std::fabs(sweep) / step) - 1 : dxf_maxbulgepoints;
    int n = want < dxf_maxbulgepoints ? (int)std::max(want, 0.0) : dxf_maxbulgepoints;
    for (int k = 1; k <= n; k++) {
        double ang = a0 + sweep * k / (n + 1);
        dxf_push(pts, cx + r * std::cos(ang), cy + r * std::sin(ang));
    }
}

// Angles in degrees; an ARC or CIRCLE has its radius as the major axis.
static void dxf_arcpoint(const dxf_arc &a, double deg, double out[2])
{
    double ax = a.axis[0], ay = a.ellipse ? a.axis[1] : 0.0;
    double bx = -ay * a.ratio, by = ax * a.ratio;
    double rad = deg * M_PI / 180.0;
    out[0] = a.centre[0] + ax * std::cos(rad) + bx * std::sin(rad);
    out[1] = a.centre[1] + ay * std::cos(rad) + by * std::sin(rad);
}

// Which knot span holds u: kn[k] <= u < kn[k+1] with k in degree..count-1
// and a span of non-zero length; the last such span at the end of the
// range, where the half-open spans leave every basis function at zero.
static int dxf_knotspan(const std::vector<double> &kn, int degree, int count, double u)
{
    auto first = kn.begin() + degree, last = kn.begin() + count;
    if (u < *last) {
        // kn[k] <= u < kn[k + 1], a span of non-zero length by its nature.
        auto above = std::upper_bound(first, last, u);
        return above == first ? degree : (int)(above - kn.begin()) - 1;
    }
    for (int k = count - 1; k >= degree; k--)
        if (kn[(size_t)k] < kn[(size_t)k + 1])
            return k;
    return -1;
}

// One point of the rational B-spline: the degree + 1 basis functions of
// the span by the Cox-de Boor recursion, weighted. 0 when the weights
// cancel.
static int dxf_splinepoint(const dxf_spline &s, const std::vector<double> &kn, double u, double out[2])
{
    int p = s.degree, k = dxf_knotspan(kn, p, s.pointcount, u);
    if (k < 0)
        return 0;
    double basis[dxf_maxdegree + 1], left[dxf_maxdegree + 1], right[dxf_maxdegree + 1];
    basis[0] = 1;
    for (int j = 1; j <= p; j++) {
        left[j] = u - kn[(size_t)(k + 1 - j)];
        right[j] = kn[(size_t)(k + j)] - u;
        double saved = 0;
        for (int r = 0; r < j; r++) {
            double temp = basis[r] / (right[r + 1] + left[j - r]);
            basis[r] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        basis[j] = saved;
    }
    double x = 0, y = 0, w = 0;
    for (int r = 0; r <= p; r++) {
        int i = k - p + r;
        double wi = i < s.weightcount ? s.weights[i] : 1.0;
        x += basis[r] * wi * s.points[3 * i];
        y += basis[r] * wi * s.points[3 * i + 1];
        w += basis[r] * wi;
    }
    if (w == 0 || !std::isfinite(x / w) || !std::isfinite(y / w))
        return 0;
    out[0] = x / w;
    out[1] = y / w;
    return 1;
}

// Takes over the knots of src's curve sc after the head of dst's curve c.
// The piece starts where the curve ended: that knot gives only its
// outgoing handle, unless a sample between them was lost. False when dst
// could not hold them.
static bool dxf_joinpiece(path *dst, int c, const path *src, int sc)
{
    int32_t k = src->curves[sc].tail;
    knot &head = dst->knots[dst->curves[c].head];
    if (!memcmp(head.pos, src->knots[k].pos, sizeof(head.pos))) {
        memcpy(head.h2, src->knots[k].h2, sizeof(head.h2));
        k = src->knots[k].next;
    }
    for (; k != -1; k = src->knots[k].next) {
        const knot &from = src->knots[k];
        const int nk = path_prependknot(dst, c, from.pos);
        if (nk < 0)
            return false;
        memcpy(dst->knots[nk].h1, from.h1, sizeof(from.h1));
        memcpy(dst->knots[nk].h2, from.h2, sizeof(from.h2));
    }
    return true;
}

// Fits the points fill gives (points first..last - 1 appended to its list,
// fewer when some cannot be made) into one new curve of p: in one call
// when they are one piece, else a piece at a time, each later one fitted
// alone and joined on, every piece beginning with the point the one before
// ended at. The new curve, or -1 when none was made (fewer than two
// points, a refused allocation, which is marked, or a stop).
template <typename Fill>
static int dxf_fitpieces(const dxf_drawing *d, path *p, int64_t n, int closed, float tolerance, Fill fill)
{
    std::vector<float> pts;
    int c = -1;
    for (int64_t first = 0; first + 1 < n && !dxf_stopped(d); first += dxf_fitpiece - 1) {
        const int64_t last = std::min<int64_t>(n, first + dxf_fitpiece);
        pts.clear();
        fill(first, last, pts);
        const int count = (int)(pts.size() / 3);
        if (count < 2)
            continue;
        if (c < 0 && last == n) {
            c = dxf_addcurve(p, count, pts.data(), closed, tolerance);
            d->nomemory |= c < 0;
            return c;
        }
        path *piece = c < 0 ? p : path_new();
        const int pc = piece ? dxf_addcurve(piece, count, pts.data(), 0, tolerance) : -1;
        const bool joined = pc >= 0 && (c < 0 || dxf_joinpiece(p, c, piece, pc));
        if (piece != p)
            path_free(piece);
        if (!joined) {
            d->nomemory = 1;
            return -1;
        }
        c = c < 0 ? pc : c;
    }
    if (c >= 0)
        p->curves[c].closed = closed;
    return dxf_stopped(d) ? -1 : c;
}

// ------------------------------------------------------ 2. pathing a layer

static void dxf_emitchain(const dxf_drawing *d, const dxf_geometry &g, path *p, const std::vector<int32_t> &chain,
                          std::vector<float> &pts)
{
    // A point equal to the last one taken is left out, also where one poly
    // continues another exactly: a repeated point would become a knot
    // without a segment.
    pts.clear();
    double lastx = 0, lasty = 0;
    for (int32_t index : chain) {
        const dxf_poly &q = d->polys[index];
        for (int j = 0; j < q.count; j++) {
            const dxf_polyvert &v = q.verts[j];
            if (pts.empty() || std::fabs(v.x - lastx) + std::fabs(v.y - lasty) > 0) {
                dxf_push(pts, v.x, v.y);
                lastx = v.x;
                lasty = v.y;
            }
            if (j + 1 < q.count)
                dxf_bulgepoints(pts, v, q.verts[j + 1], g);
        }
    }
    const dxf_poly &first = d->polys[chain[0]];
    if (chain.size() == 1 && (first.flags & 1)) {
        // A closed polyline's last bulge shapes its closing segment.
        const dxf_polyvert &last = first.verts[first.count - 1];
        if (first.count > 1)
            dxf_bulgepoints(pts, last, first.verts[0], g);
        size_t n = pts.size();
        if (pts[n - 3] != pts[0] || pts[n - 2] != pts[1])
            dxf_push(pts, pts[0], pts[1]);
    }
    int n = (int)(pts.size() / 3);
    if (n >= dxf_maxlistpoints)
        sys_log("dxf: bulges of a polyline past %d points were drawn straight", dxf_maxlistpoints);
    if (n < 2)
        return;
    bool closed = pts[0] == pts[3 * (size_t)n - 3] && pts[1] == pts[3 * (size_t)n - 2];
    int c = dxf_fitpieces(d, p, n, closed, g.tolerance, [&](int64_t first, int64_t last, std::vector<float> &out) {
        out.assign(pts.begin() + 3 * first, pts.begin() + 3 * last);
    });
    if (c >= 0)
        sys_log("...added path[%d] for %d lines/polys (verts:%d)", c, (int)chain.size(), n);
}

// Polys of the layer in file order; an open poly that starts where the
// previous open one ended continues its chain.
static void dxf_pathpolys(const dxf_drawing *d, const dxf_geometry &g, path *p, int layer)
{
    std::vector<int32_t> chain;
    std::vector<float> pts;
    for (int32_t i = 0; i < d->polycount && !dxf_stopped(d); i++) {
        const dxf_poly &q = d->polys[i];
        if (q.layer != layer || q.count == 0)
            continue;
        bool joins = false;
        if (!chain.empty()) {
            const dxf_poly &prev = d->polys[chain.back()];
            if (!(prev.flags & 1) && !(q.flags & 1)) {
                double dx = (double)prev.verts[prev.count - 1].x - q.verts[0].x;
                double dy = (double)prev.verts[prev.count - 1].y - q.verts[0].y;
                joins = dx * dx + dy * dy <= g.join2;
            }
        }
        if (joins && chain.size() == dxf_maxchain) {
            // The chain is full: the rest of the layer goes on in a new one.
            sys_log("polyline chain overflow!!!");
            joins = false;
        }
        if (!joins && !chain.empty()) {
            dxf_emitchain(d, g, p, chain, pts);
            chain.clear();
        }
        sys_debuglog("...chain[%d] = poly[%d] (+%d verts)", (int)chain.size(), i, q.count);
        chain.push_back(i);
        dxf_pathedone(d);
    }
    if (!chain.empty() && !dxf_stopped(d))
        dxf_emitchain(d, g, p, chain, pts);
}

// A straight two-knot curve for an arc too small for more points; false
// when the path could not hold it.
static bool dxf_straightcurve(path *p, const double a[2], const double b[2])
{
    int c = path_newcurve(p);
    if (c < 0)
        return false;
    const float pa[3] = {(float)a[0], (float)a[1], 0}, pb[3] = {(float)b[0], (float)b[1], 0};
    return path_prependknot(p, c, pa) >= 0 && path_prependknot(p, c, pb) >= 0;
}

// A circle or a circular arc is an exact shape, so its curve is made
// directly rather than fitted to sampled points (which cost a millisecond
// a circle, minutes for a drilling pattern): one cubic per piece of at most
// 90 degrees, its handles along the tangents at 4/3 tan(piece / 4) of the
// radius. Such a cubic leaves the circle by at most 0.027% of the radius.
// Angles in degrees, counter-clockwise from start. False when the path could
// not hold the curve.
static bool dxf_arccurve(path *p, const dxf_arc &a, double start, double span, bool closed)
{
    const int pieces = std::max(1, (int)std::ceil(span / 90.0 - 1e-9));
    const double step = span / pieces * M_PI / 180.0;
    const double reach = 4.0 / 3.0 * std::tan(step / 4.0);
    const double r = a.axis[0], cx = a.centre[0], cy = a.centre[1];
    const int c = path_newcurve(p);
    if (c < 0)
        return false;
    float first[3] = {};
    for (int i = 0; i <= pieces; i++) {
        const double t = start * M_PI / 180.0 + step * i;
        const double cs = std::cos(t), sn = std::sin(t);
        float pos[3] = {(float)(cx + r * cs), (float)(cy + r * sn), 0.0f};
        // The closing knot is the first one's point exactly, as a closed
        // curve's ends are everywhere else.
        if (i == 0)
            memcpy(first, pos, sizeof(first));
        else if (i == pieces && closed)
            memcpy(pos, first, sizeof(pos));
        const int k = path_prependknot(p, c, pos);
        if (k < 0)
            return false;
        // The tangent's direction is the derivative's, r (-sin, cos), so a
        // negative radius from the file stays the same circle.
        knot &n = p->knots[k];
        const double hx = -r * sn * reach, hy = r * cs * reach;
        if (i > 0) {
            n.h1[0] = (float)(cx + r * cs - hx);
            n.h1[1] = (float)(cy + r * sn - hy);
        }
        if (i < pieces) {
            n.h2[0] = (float)(cx + r * cs + hx);
            n.h2[1] = (float)(cy + r * sn + hy);
        }
    }
    p->curves[c].closed = closed;
    return true;
}

static void dxf_patharc(const dxf_drawing *d, const dxf_geometry &g, path *p, int index)
{
    const dxf_arc &a = d->arcs[index];
    // Spans fall in (0, 360]: an end at or below the start wraps once.
    double span = std::fmod((double)a.ang2 - a.ang1, 360.0);
    if (span <= 0)
        span += 360.0;
    double start = a.ang2 > a.ang1 ? a.ang1 : a.ang1 - 360.0;
    if (!a.ellipse) {
        if (!dxf_arccurve(p, a, start, span, std::fabs(360.0 - span) < 0.1))
            d->nomemory = 1;
        return;
    }
    int n = (int)(span / g.arcstep + 0.5);
    sys_log("arc numsegs = %d (scale:%f)", n, g.arcstep);
    if (n <= 1) {
        double s[2], e[2];
        dxf_arcpoint(a, start, s);
        dxf_arcpoint(a, start + span, e);
        if (!dxf_straightcurve(p, s, e))
            d->nomemory = 1;
        return;
    }
    std::vector<float> pts;
    pts.reserve(3 * (size_t)n);
    for (int i = 0; i < n; i++) {
        double q[2];
        dxf_arcpoint(a, start + span * i / (n - 1), q);
        dxf_push(pts, q[0], q[1]);
    }
    int c = dxf_addcurve(p, n, pts.data(), std::fabs(360.0 - span) < 0.1, g.tolerance);
    if (c < 0) {
        d->nomemory = 1;
        return;
    }
    sys_log("...added path[%d] for arc[%d] (verts:%d)", c, index, n);
}

// The reader let through only splines that can be evaluated (dxfread.cpp,
// dxf_judge). The samples a spline asks for grow with its control points
// and with the share of the drawing they span, at most 6 + 71 a control
// point for one spanning the whole drawing: that share is taken of the
// larger of the drawing and the spline's own box, so no extent that other
// entities left small can ask for more, and the cost of a spline grows with
// the bytes that give it.
static void dxf_pathspline(const dxf_drawing *d, const dxf_geometry &g, path *p, int index)
{
    const dxf_spline &s = d->splines[index];
    std::vector<double> kn(s.knots, s.knots + s.knotcount);
    double t0 = sys_seconds();
    double first = kn.front(), range = kn.back() - first;
    for (double &k : kn)
        k = (k - first) / range;
    float box[4] = {path_emptymin, path_emptymin, -path_emptymin, -path_emptymin};
    for (int i = 0; i < s.pointcount; i++)
        for (int axis = 0; axis < 2; axis++) {
            float v = s.points[3 * i + axis];
            box[axis] = v < box[axis] ? v : box[axis];
            box[axis + 2] = v > box[axis + 2] ? v : box[axis + 2];
        }
    const double w = (double)box[2] - box[0], h = (double)box[3] - box[1];
    const double diag = std::hypot(w, h), size = std::max({g.size, w, h});
    const int64_t asked = (int64_t)(s.pointcount * (6 + 50 * (1 - g.t) * diag / size));
    const int64_t n = std::min(asked, std::max<int64_t>(dxf_maxsplinesamples, 6 * (int64_t)s.pointcount));
    // A clamped knot vector runs 0..1 over its valid span; an unclamped one
    // (closed splines) is evaluated only where degree + 1 basis functions
    // cover it.
    double u0 = kn[(size_t)s.degree], u1 = kn[(size_t)s.pointcount];
    double step = 1.0 / (double)(n - 1);
    int64_t made = 0;
    int c = dxf_fitpieces(d, p, n, s.flags & 1, g.tolerance, [&](int64_t from, int64_t to, std::vector<float> &out) {
        out.reserve(3 * (size_t)(to - from));
        for (int64_t i = from; i < to; i++) {
            double f = (double)i * step < 1 ? (double)i * step : 1.0;
            double q[2];
            if (dxf_splinepoint(s, kn, u0 + (u1 - u0) * f, q))
                dxf_push(out, q[0], q[1]);
        }
        made += to - from;
    });
    sys_debuglog("...generating %lld poly verts from %d spline verts (step:%f elapsed:%.2fs)", (long long)made,
                 s.pointcount, step, sys_seconds() - t0);
    if (c >= 0)
        sys_log("...added path[%d] for spline[%d] (verts:%lld closed:%d)", c, index, (long long)n, s.flags & 1);
}

static double dxf_dist2(const path *p, int ka, int kb)
{
    double dx = (double)p->knots[ka].pos[0] - p->knots[kb].pos[0];
    double dy = (double)p->knots[ka].pos[1] - p->knots[kb].pos[1];
    return dx * dx + dy * dy;
}

// The open curve whose end lies nearest one of c's ends, within the join
// distance; *mode says which ends meet, as path_appendcurves takes it.
static int dxf_nearestend(const path *p, int c, double join2, int *mode)
{
    const curve &cc = p->curves[c];
    int best = -1;
    double bestd = INFINITY;
    for (int o = p->ctail; o != -1; o = p->curves[o].next) {
        const curve &oc = p->curves[o];
        if (o == c || oc.closed || oc.head < 0)
            continue;
        // Source end, destination end, mode.
        const int cases[4][3] = {{oc.tail, cc.head, 0}, {oc.head, cc.head, 1}, {oc.tail, cc.tail, 2},
                                 {oc.head, cc.tail, 3}};
        for (const auto &k : cases) {
            double d2 = dxf_dist2(p, k[0], k[1]);
            if (d2 <= join2 && d2 < bestd) {
                bestd = d2;
                best = o;
                *mode = k[2];
            }
        }
    }
    return best;
}

// Closes the curve when its own ends lie within the join distance, both
// moved (with their handles) to their midpoint.
static void dxf_closeends(path *p, int c, double join2)
{
    curve &cc = p->curves[c];
    if (cc.head == cc.tail || dxf_dist2(p, cc.head, cc.tail) > join2)
        return;
    knot &h = p->knots[cc.head], &t = p->knots[cc.tail];
    for (int i = 0; i < 2; i++) {
        float mid = 0.5f * (h.pos[i] + t.pos[i]);
        float dh = mid - h.pos[i], dt = mid - t.pos[i];
        h.pos[i] += dh;
        h.h1[i] += dh;
        h.h2[i] += dh;
        t.pos[i] += dt;
        t.h1[i] += dt;
        t.h2[i] += dt;
    }
    cc.closed = 1;
    sys_log("...closed path[%d] head[%d].prev:%d tail[%d].next:%d", c, cc.head, h.prev, cc.tail, t.next);
}

static void dxf_autojoin(const dxf_drawing *d, path *p, const dxf_geometry &g, float setting)
{
    sys_log("auto-joining separate paths... (dist:%f)", (double)setting);
    for (int c = p->ctail; c != -1 && !dxf_stopped(d); c = p->curves[c].next) {
        if (p->curves[c].head < 0)
            continue;
        while (!p->curves[c].closed) {
            int mode = 0;
            int other = dxf_nearestend(p, c, g.join2, &mode);
            if (other < 0) {
                dxf_closeends(p, c, g.join2);
                break;
            }
            if (!path_appendcurves(p, other, c, mode, g.tolerance))
                break;
            path_removecurve(p, other);
        }
    }
}

// The layer's curves into p, until the read stops.
static void dxf_pathlayer(const dxf_drawing *d, const dxf_geometry &g, int layer, path *p)
{
    sys_log("pathing dxf layer[%d] (%d entities)...", layer, d->layers[layer].entities);
    dxf_pathpolys(d, g, p, layer);
    for (int i = 0; i < d->arccount && !dxf_stopped(d); i++)
        if (d->arcs[i].layer == layer) {
            dxf_patharc(d, g, p, i);
            dxf_pathedone(d);
        }
    for (int i = 0; i < d->splinecount && !dxf_stopped(d); i++)
        if (d->splines[i].layer == layer) {
            dxf_pathspline(d, g, p, i);
            dxf_pathedone(d);
        }
    float join = dxf_setting(cfg_dxfautojoin);
    if (join > 0 && !dxf_stopped(d))
        dxf_autojoin(d, p, g, join);
}

// ------------------------------------------------ 3. combining, entry points

// False when dst could not hold the copy.
static bool dxf_copycurve(path *dst, const path *src, int c)
{
    int nc = path_newcurve(dst);
    if (nc < 0)
        return false;
    int32_t k = src->curves[c].tail;
    for (int32_t n = 0; k != -1 && n < src->ksz; n++) {
        const knot &s = src->knots[k];
        int nk = path_prependknot(dst, nc, s.pos);
        if (nk < 0)
            return false;
        memcpy(dst->knots[nk].h1, s.h1, sizeof(s.h1));
        memcpy(dst->knots[nk].h2, s.h2, sizeof(s.h2));
        k = s.next;
    }
    dst->curves[nc].closed = src->curves[c].closed;
    return true;
}

static void dxf_freepaths(path **paths, int count)
{
    for (int i = 0; i < count; i++) {
        path_free(paths[i]);
        paths[i] = nullptr;
    }
}

static const import_parts dxf_entitynouns = {"entity", "entities"};

// Every path freed, with the reason and the one line of a refused request.
static int dxf_dropall(path **paths, int count, const char *what)
{
    dxf_freepaths(paths, count);
    sys_setreason("it is too large for the memory available; nothing was added");
    sys_log("sys_loadDXF: out of memory %s; nothing was made", what);
    return 0;
}

// One path with a copy of every curve, the layer paths freed. The layers
// were combined because the user asked, or because they would not fit
// beside the project's: when memory runs out the drawing is refused whole
// (0), not placed layer by layer or in part.
static int dxf_combine(path **paths, int count, int layers)
{
    sys_log("combining %d DXF layers...", layers);
    sys_memwatch watch;
    path *all = path_new();
    bool whole = all != nullptr;
    for (int i = 0; i < count && whole; i++)
        for (int c = paths[i]->ctail; c != -1 && whole; c = paths[i]->curves[c].next)
            whole = dxf_copycurve(all, paths[i], c) && !watch.failed();
    if (!whole) {
        path_free(all);
        return dxf_dropall(paths, count, "combining the layers");
    }
    for (int i = 0; i < count; i++)
        path_free(paths[i]);
    paths[0] = all;
    return 1;
}

// Combining is asked when the drawing has several layers, and forced when
// its layers would not fit beside the project's.
static bool dxf_askcombine(int layers)
{
    if (layers <= 1)
        return false;
    char text[512];
    if (numlayers + layers > 63) {
        snprintf(text, sizeof(text),
                 "This DXF file contains %d separate geometry layers. Kerfmill will combine these geometry layers "
                 "into a single paths-layer to prevent going over the %d layer limit for the project's canvas.",
                 layers, 64);
        sys_messagebox("Combining DXF Geometry", text, 0, 4, 0);
        return true;
    }
    snprintf(text, sizeof(text),
             "This DXF file contains %d separate geometry layers. Would you like to combine them into a single "
             "paths-layer?",
             layers);
    return sys_messagebox("Combine DXF Geometry", text, 2, 5, 0) == 1;
}

// The part of a path after its last '/' or '\\'.
static const char *dxf_basename(const char *file)
{
    const char *name = file;
    for (const char *p = file; *p; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

// The layers' paths into paths (d->made of them), until the read stops;
// how many entities the drawing's layers hold.
static int dxf_pathlayers(dxf_drawing *d, path **paths)
{
    dxf_declareused(d);
    dxf_reportundeclared(d);
    dxf_geometry g = dxf_sizes(d);
    d->entitytotal = d->arccount + d->polycount + d->splinecount;
    int entities = 0;
    for (int l = 0; l < d->layercount && !dxf_stopped(d); l++) {
        entities += d->layers[l].entities;
        if (!d->layers[l].entities) {
            sys_log("skipping empty DXF layer[%d]...", l);
            continue;
        }
        path *p = path_new();
        if (!p) {
            d->nomemory = 1;
            break;
        }
        paths[d->made++] = p;
        dxf_pathlayer(d, g, l, p);
    }
    return entities;
}

// The one line of a read that ran out of memory: how far it got.
static int dxf_refuse(const dxf_drawing *d, path **paths)
{
    char what[160];
    if (d->failline)
        snprintf(what, sizeof(what), "reading %s at line %d of %d", d->name, d->failline, d->lines);
    else
        snprintf(what, sizeof(what), "pathing %s after %d of %d entities", d->name, d->pathed, d->entitytotal);
    return dxf_dropall(paths, d->made, what);
}

// The paths of the drawing's layers, each its own; *end says how the read
// ended. Asks nothing, so that it can run off the main thread.
static int dxf_readtext(const char *name, const char *text, int32_t size, path **paths, dxf_readend *end)
{
    double t0 = sys_seconds();
    *end = dxf_readend{};
    sys_memwatch watch;
    dxf_drawing *d = (dxf_drawing *)sys_calloc(1, (int32_t)sizeof(dxf_drawing));
    if (!d) {
        sys_setreason("it is too large for the memory available; nothing was added");
        sys_log("sys_loadDXF: failed to parse DXF file %s", dxf_basename(name));
        return 0;
    }
    d->name = dxf_basename(name);
    d->bounds[0] = d->bounds[1] = path_emptymin;
    d->bounds[2] = d->bounds[3] = -path_emptymin;
    d->polyline = d->lastlayer = -1;
    d->watch = &watch;
    d->lines = dxf_countlines(text, size);
    dxf_percent.store(0, std::memory_order_relaxed);
    double parsed = t0;
    int entities = 0;
    // The sampling's point lists are the standard library's: their refusal
    // is the same refusal.
    try {
        dxf_parse(d, text, size);
        dxf_percent.store(50, std::memory_order_relaxed);
        parsed = sys_seconds();
        if (!dxf_failed(d))
            entities = dxf_pathlayers(d, paths);
    } catch (const std::bad_alloc &) {
        d->nomemory = 1;
    }
    int count = d->made;
    if (dxf_quitting()) {
        sys_log("sys_loadDXF: reading %s stopped, the program is quitting", d->name);
        sys_setreason("the program is quitting");
        dxf_freepaths(paths, count);
        count = 0;
    } else if (dxf_failed(d)) {
        count = dxf_refuse(d, paths);
    } else {
        if (count == 0 && d->end.stopline)
            sys_setreason("it could not be read past line %d (%s)", d->end.stopline, d->end.stopped);
        else if (count == 0)
            import_leftreason(d->end, dxf_entitynouns);
        if (entities == 0)
            sys_setreason("it holds no lines, arcs, circles, polylines or splines");
        sys_log("...generated %d paths from %d DXF layers (%.2fs)", count, d->layercount, sys_seconds() - t0);
        sys_log("sys_loadDXF: %s, %d bytes, %d lines: %d arcs and circles, %d polylines, %d splines; read in "
                "%.3fs, pathed in %.3fs",
                d->name, (int)size, d->lines, d->arccount, d->polycount, d->splinecount, parsed - t0,
                sys_seconds() - parsed);
        *end = d->end;
        end->layers = d->layercount;
    }
    dxf_free(d);
    dxf_percent.store(-1, std::memory_order_relaxed);
    return count;
}

int dxf_combinepaths(const char *file, path **paths, int count, const dxf_readend &end)
{
    if (count > 0)
        import_tellread("drawing", dxf_entitynouns, file, end);
    if (count > 0 && dxf_askcombine(end.layers))
        count = dxf_combine(paths, count, end.layers);
    return count;
}

int dxf_loadtext(const char *name, const char *text, int32_t size, path **paths)
{
    dxf_readend end;
    int count = dxf_readtext(name, text, size, paths, &end);
    return dxf_combinepaths(name, paths, count, end);
}

int dxf_readfile(const char *file, path **paths, dxf_readend *end)
{
    *end = dxf_readend{};
    int32_t size = 0;
    char *text = (char *)file_load(file, &size, 1, INT32_MAX - 1);
    if (!text) {
        sys_log("sys_loadDXF: failed to load DXF file %s", dxf_basename(file));
        return 0;
    }
    int count = dxf_readtext(file, text, size - 1, paths, end);
    sys_free(text);
    return count;
}

int sys_loadDXF(const char *file, path **paths)
{
    dxf_readend end;
    int count = dxf_readfile(file, paths, &end);
    return dxf_combinepaths(file, paths, count, end);
}
