// Draping, surface clipping and nearest point. Both samplers walk each
// segment in pixel steps and read the field bilinearly at pixel centres;
// every piece goes into the result through the contour's checked append, so
// a full contour stops the walk instead of overrunning it.
#include "geom/drape.h"

#include "geom/poly.h"
#include "img/image.h"
#include "img/resample.h"
#include "sys/clones.h"
#include "sys/log.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace {

// The world box of a field and the maps into and out of its pixels.
struct drape_box {
    const image *img;
    const float *size, *origin;
    const con_clearance *exact = nullptr;
    float boundx = 0, boundy = 0; // img_samplebound of the width and height
    float px(float x) const { return (x - origin[0]) * img->width / size[0]; }
    float py(float y) const { return (y - origin[1]) * img->height / size[1]; }
    float wx(float px) const { return px * size[0] / img->width + origin[0]; }
    float wy(float py) const { return py * size[1] / img->height + origin[1]; }
    // img_samplescalar's sample, with the bounds worked out once.
    float height(float px, float py) const
    {
        const img_samplecell c = img_cellof(img->width, img->height, px - 0.5f, py - 0.5f, boundx, boundy);
        const float *p = (const float *)img->pixels;
        const float *r0 = p + (size_t)c.y0 * img->width, *r1 = p + (size_t)c.y1 * img->width;
        return img_bilinear(c, r0[c.x0], r0[c.x1], r1[c.x0], r1[c.x1]);
    }
    // The height a cutter standing at (px, py) needs: the bilinear sample,
    // or, where the pixels around it differ by more than wall (0..1 units),
    // the highest of them. The surface is an offset surface: across a wall
    // it steps up somewhere between two pixel centres, and the ramp the
    // bilinear sample makes of the step lies under the step's high side.
    // Heights from cap up count as cap and above: whoever asks only
    // whether the cutter stands below cap is answered sooner.
    float clearance(float px, float py, float wall, bool *raised, float cap = INFINITY) const
    {
        const img_samplecell c = img_cellof(img->width, img->height, px - 0.5f, py - 0.5f, boundx, boundy);
        const float *p = (const float *)img->pixels;
        const float *r0 = p + (size_t)c.y0 * img->width, *r1 = p + (size_t)c.y1 * img->width;
        // Only the pixels the sample reads: the far ones of a cell on the
        // last row or column wrap round to the first.
        const float v00 = r0[c.x0], v10 = c.fx > 0 ? r0[c.x1] : v00;
        const float v01 = c.fy > 0 ? r1[c.x0] : v00, v11 = c.fx > 0 && c.fy > 0 ? r1[c.x1] : v00;
        const float z = img_bilinear(c, v00, v10, v01, v11);
        if (!std::isfinite(z))
            return z;
        const float lo = std::min({v00, v10, v01, v11}), hi = std::max({v00, v10, v01, v11});
        *raised = hi - lo > wall;
        if (!*raised)
            return z;
        const float top = std::min(hi, cap);
        if (!exact || top <= lo)
            return exact ? lo : hi;
        return std::clamp(exact->height(exact->ctx, px - 0.5f, py - 0.5f, lo, top), lo, hi);
    }
};

enum drape_state { drape_outside, drape_below, drape_within, drape_above };

// A sample's world x and y are worked out only for the points a piece
// keeps (drape_box::wx, wy of px, py): most samples only tell the state.
struct drape_sample {
    float z;
    drape_state state;
    bool raised = false; // the highest pixel round it, at a wall
    float px = 0, py = 0; // in the field's pixels
    size_t index = 0;     // in the walk of all the polylines
};

// One source polyline being draped: the open piece and how it is thinned.
// wall is the rise between two samples (world units) that the line may not
// follow as a straight slope.
struct drape_walk {
    contour *out;
    uint32_t source;
    float zmin, zmax, dotmin, lenmin, lenmax, wall;
    std::vector<float> piece;
    float wallfield = INFINITY; // wall in the field's 0..1 heights
    bool atstep = true; // a wall is crossed at its step (con_clearance)
    float dotspan = 0;  // world units a piece must span to be cut (drape_dot)
    bool lastraised = false, prevraised = false; // of the piece's last two points
    size_t reduced = 0; // leading points already thinned
    int pieces = 0;
    bool broken = false; // left the image or went above: the closed flag is lost
    bool full = false;
    con_drapememo *memo = nullptr;
    size_t next = 0; // the index of the next sample
};

// The samples a memo keeps at most: 32 MB of them.
constexpr size_t drape_memosamples = (size_t)1 << 22;

constexpr size_t drape_maxwaiting = 131071;

} // namespace

static void drape_add(drape_walk &w, float x, float y, float z)
{
    w.piece.push_back(x);
    w.piece.push_back(y);
    w.piece.push_back(z);
    const size_t n = w.piece.size() / 3, anchor = w.reduced ? w.reduced - 1 : 0;
    if (n - anchor <= drape_maxwaiting)
        return;
    const int m = poly_vertdot((int)(n - anchor), w.piece.data() + 3 * anchor, w.dotmin, w.lenmin, w.lenmax);
    sys_log("pre-emptively simplifying %d->%d...", (int)(n - anchor), m);
    w.piece.resize(3 * (anchor + m));
    w.reduced = anchor + m;
}

// Thins the points waiting since the last kept one; true when some were.
static bool drape_thin(drape_walk &w)
{
    const size_t n = w.piece.size() / 3, anchor = w.reduced ? w.reduced - 1 : 0;
    if (n - anchor <= 3)
        return false;
    const int m = poly_vertdot((int)(n - anchor), w.piece.data() + 3 * anchor, w.dotmin, w.lenmin, w.lenmax);
    sys_debuglog("simplifying poly[%u] %d->%d...", w.out->numpolys, (int)n, (int)(anchor + m));
    w.piece.resize(3 * (anchor + (size_t)m));
    return true;
}

// Keeps the last point through any later thinning: the corners where a
// line holds the high side of a wall. Thinning across one would put back
// the chord under the wall's offset step.
static void drape_pin(drape_walk &w)
{
    drape_thin(w);
    w.reduced = w.piece.size() / 3;
}

// A piece that lies wholly on zmax, the floor the window above cut, has
// nothing to cut: a surface level with zmax reads within or a rounding
// above by turns, and breaks into pieces of a point or two that no entry
// can ramp along.
static bool drape_ontop(const drape_walk &w)
{
    const float eps = 1e-5f * std::fmax(1.0f, std::fabs(w.zmax));
    if (!(w.zmax - w.zmin > eps))
        return false; // a window of no height: its one cut is at zmax
    for (size_t k = 2; k < w.piece.size(); k += 3)
        if (w.piece[k] < w.zmax - eps)
            return false;
    return true;
}

// A piece whose points all stand within a step's placing of one spot has
// nothing to cut along: a low sample between two walls whose steps both lie
// by it gives the line down one step and straight up the other. Its cut
// would be a plunge down the wall into whatever the level above left there.
static bool drape_dot(const drape_walk &w)
{
    const float x = w.piece[0], y = w.piece[1];
    for (size_t k = 3; k < w.piece.size(); k += 3)
        if (std::fabs(w.piece[k] - x) > w.dotspan || std::fabs(w.piece[k + 1] - y) > w.dotspan)
            return false;
    return true;
}

static void drape_end(drape_walk &w, uint32_t closed)
{
    // A piece that ends one sample past a raised sample or a wall's held
    // side ends in a notch of that one sample.
    const size_t last = w.piece.size() / 3;
    if (last >= 2 && last - 1 >= w.reduced && (w.lastraised || w.prevraised || w.reduced == last - 1))
        w.piece[3 * last - 1] = std::max(w.piece[3 * last - 1], w.piece[3 * last - 4]);
    w.lastraised = w.prevraised = false;
    if (w.piece.size() / 3 > 2 && !w.full)
        drape_thin(w);
    const size_t n = w.piece.size() / 3;
    if (n > 2 && !w.full && !drape_ontop(w) && !drape_dot(w)) {
        if (!cont_addpoly(w.out, w.piece.data(), (uint32_t)n, closed, (int32_t)w.source, "con_simplify"))
            w.full = true;
        w.pieces++;
    }
    w.piece.clear();
    w.reduced = 0;
}

// Keeps sample index's height in the walk's memo while the walk meets its
// samples in order; past the cap or without the memory, the rest are
// worked out each time.
static void drape_keep(drape_walk &w, size_t index, float h, bool raised)
{
    con_drapememo *m = w.memo;
    if (!m || m->full || index != m->samples.size())
        return;
    try {
        if (m->samples.size() < drape_memosamples)
            m->samples.push_back({h, raised});
        else
            m->full = true;
    } catch (const std::bad_alloc &) {
        m->full = true;
    }
}

static drape_sample drape_at(const drape_box &b, drape_walk &w, float px, float py)
{
    drape_sample s = {0.0f, drape_outside, false, px, py, w.next++};
    if (!(px >= 0 && py >= 0 && px <= b.img->width - 1 && py <= b.img->height - 1)) {
        drape_keep(w, s.index, NAN, false);
        return s;
    }
    float h;
    con_drapememo *m = w.memo;
    if (m && s.index < m->samples.size()) {
        h = m->samples[s.index].h, s.raised = m->samples[s.index].raised;
    } else {
        h = std::isfinite(w.wall) ? b.clearance(px, py, w.wallfield, &s.raised) : b.height(px, py);
        drape_keep(w, s.index, h, s.raised);
    }
    s.z = b.size[2] * h + b.origin[2];
    if (!std::isfinite(s.z))
        s.state = drape_outside; // a hole in the field ends the piece like the border
    else
        s.state = s.z < w.zmin ? drape_below : s.z > w.zmax ? drape_above : drape_within;
    return s;
}

// The point between a and b where the surface passes height z.
static void drape_cross(const drape_box &box, drape_walk &w, const drape_sample &a, const drape_sample &b, float z)
{
    const float f = b.z != a.z ? (z - a.z) / (b.z - a.z) : 0.0f;
    const float ax = box.wx(a.px), ay = box.wy(a.py);
    drape_add(w, ax + (box.wx(b.px) - ax) * f, ay + (box.wy(b.py) - ay) * f, z);
}

// Where a line runs along a wall's step, its samples read the highest pixel
// round them cell by cell, and a sample lower than both its neighbours (or
// than its one neighbour at a piece's end) is a notch one sample wide: no
// cutter fits it, and an entry ramp that rides its sides would drop into
// stock there. It is filled to the lower side.
static void drape_fillnotch(drape_walk &w, bool raised, float z)
{
    const size_t n = w.piece.size() / 3;
    if (n >= 1 && n - 1 >= w.reduced && (raised || w.lastraised || w.prevraised)) {
        float *last = &w.piece[3 * (n - 1)];
        const float side = n >= 2 ? std::min(last[-1], z) : z;
        if (last[2] < side)
            last[2] = side;
    }
    w.prevraised = w.lastraised;
    w.lastraised = raised;
}

// A sample on the surface with no wall before it: the piece takes it as it
// stands, after any notch it closes is filled.
static void drape_addsample(const drape_box &box, drape_walk &w, const drape_sample &s, float z)
{
    drape_fillnotch(w, s.raised, z);
    drape_add(w, box.wx(s.px), box.wy(s.py), z);
}

// Raises the piece's last point (the sample before a wall) to z and keeps
// it through any later thinning. A piece that starts one sample before the
// wall starts in a notch of that one sample: its first point is raised too.
static void drape_raiselast(drape_walk &w, float z)
{
    const size_t n = w.piece.size() / 3;
    for (size_t k = n == 2 && w.reduced == 0 ? 0 : n - 1; k < n; k++)
        w.piece[3 * k + 2] = std::max(w.piece[3 * k + 2], z);
    drape_pin(w);
}

// Halvings of the distance between two samples that place a wall's step:
// to 1/128 of a pixel.
constexpr int drape_stephalvings = 7;

// Where the surface steps between the low sample lo and the high one hi:
// the point nearest hi that the cutter reaches from lo without climbing
// faster than a wall (as the fraction of the way from lo), and the height
// it needs there (0..1). A line that climbed at lo would leave the foot of
// the wall standing, up to a sample wide; one that climbed at hi would
// sweep the cutter's rim through the wall's top edge.
static float drape_stepat(const drape_box &b, const drape_walk &w, const drape_sample &lo, const drape_sample &hi,
                          float *zlo)
{
    const float wall = w.wallfield, base = (lo.z - b.origin[2]) / b.size[2];
    float t0 = 0.0f, t1 = 1.0f;
    *zlo = base;
    for (int k = 0; k < drape_stephalvings; k++) {
        const float t = 0.5f * (t0 + t1), cap = base + wall * t;
        bool raised = false;
        const float z = b.clearance(lo.px + (hi.px - lo.px) * t, lo.py + (hi.py - lo.py) * t, wall, &raised, cap);
        if (z < cap)
            t0 = t, *zlo = std::max(z, base);
        else
            t1 = t;
    }
    return t0;
}

// The line across a wall between the low sample lo and the high one hi:
// level at the low side's height zlow up to the wall's step, straight up or
// down there to zhigh, both corners kept through any later thinning. A
// rising line's piece has reached lo; a falling one's the high sample, and
// it goes on to lo unless the step lies at lo itself (false).
static bool drape_wall(const drape_box &b, drape_walk &w, const drape_sample &lo, const drape_sample &hi, float zlow,
                       float zhigh, bool rising)
{
    float zs, t;
    // A wall between the same two samples is placed the same at every
    // level: the memo keeps where.
    const size_t key = 2 * std::max(lo.index, hi.index) + (lo.index > hi.index ? 1 : 0);
    con_drapememo *m = w.memo;
    const auto found = m ? m->steps.find(key) : decltype(m->steps)::iterator{};
    if (m && found != m->steps.end()) {
        t = found->second.t, zs = found->second.zlo;
    } else {
        t = drape_stepat(b, w, lo, hi, &zs);
        if (m && !m->full) {
            try {
                m->steps.emplace(key, con_drapememo::step{t, zs});
            } catch (const std::bad_alloc &) {
                m->full = true;
            }
        }
    }
    const float lx = b.wx(lo.px), ly = b.wy(lo.py);
    const float x = lx + (b.wx(hi.px) - lx) * t, y = ly + (b.wy(hi.py) - ly) * t;
    const float zfoot = std::clamp(b.size[2] * zs + b.origin[2], zlow, zhigh);
    if (!rising || t > 0.0f) {
        drape_add(w, x, y, rising ? zfoot : zhigh);
        drape_pin(w);
    }
    drape_add(w, x, y, rising ? zhigh : zfoot);
    drape_pin(w);
    return t > 0.0f;
}

// Whether the piece is no more than the one or two samples it started with:
// one that climbs a wall there starts in a notch an entry ramp would ride.
static bool drape_juststarted(const drape_walk &w)
{
    return w.piece.size() / 3 <= 2 && w.reduced == 0;
}

// The change from sample a to sample b, both inside the image. Across a
// wall the line holds the high side up to the wall's step and crosses it
// straight up or down there (drape_wall). A piece that starts or ends at a
// wall starts or ends at the step at zmax.
static void drape_step(const drape_box &box, drape_walk &w, const drape_sample &a, const drape_sample &b)
{
    const bool rising = b.state > a.state;
    const bool wall = std::fabs(b.z - a.z) > w.wall;
    const float za = std::min(std::max(a.z, w.zmin), w.zmax), zb = std::max(b.z, w.zmin);
    if (a.state != b.state && rising) {
        if (a.state == drape_below && !wall)
            drape_cross(box, w, a, b, w.zmin);
        if (b.state == drape_above) {
            if (!wall)
                drape_cross(box, w, a, b, w.zmax);
            else if (!w.atstep || drape_juststarted(w))
                drape_raiselast(w, w.zmax);
            else
                drape_wall(box, w, a, b, za, w.zmax, true);
            w.broken = true;
            drape_end(w, 0);
        }
    } else if (a.state != b.state) {
        if (a.state == drape_above && !wall)
            drape_cross(box, w, a, b, w.zmax);
        if (b.state == drape_below && !wall)
            drape_cross(box, w, a, b, w.zmin);
    }
    if (b.state != drape_within && b.state != drape_below)
        return;
    if (!wall || za == zb) {
        drape_addsample(box, w, b, zb);
    } else if (zb > za) {
        if (!w.atstep || drape_juststarted(w))
            drape_raiselast(w, zb);
        else
            drape_wall(box, w, a, b, za, zb, true);
        drape_add(w, box.wx(b.px), box.wy(b.py), zb);
    } else if (!w.atstep) {
        drape_add(w, box.wx(b.px), box.wy(b.py), za);
        drape_pin(w);
    } else if (drape_wall(box, w, b, a, zb, za, false)) {
        drape_add(w, box.wx(b.px), box.wy(b.py), zb);
    }
}

// The fractions i / n of a segment's samples i0 .. i0 + count - 1, a block
// at a time: one division a sample, waited on in the walk, took a tenth of
// its time, where the vector unit's divisions give the very same values.
constexpr int drape_fractionblock = 256;

SYS_VECBUILDS(void, drape_fractions, (float *__restrict out, int i0, int count, int n), (out, i0, count, n))
{
    if (!n) {
        std::fill(out, out + count, 1.0f);
        return;
    }
    const float d = (float)n;
    for (int j = 0; j < count; j++)
        out[j] = (float)(i0 + j) / d;
}

// A closed polyline whose last point is not its first still has the edge
// back to it: the cut goes round that edge too, and undraped it would be a
// straight move at whatever heights its two ends have, through anything
// standing between them. It is walked as one more segment.
static void drape_polyline(const drape_box &b, drape_walk &w, const float *v, uint32_t count, uint32_t closed)
{
    const float *end = v + 3 * (count - 1);
    const uint32_t segments = count - 1 + (closed && (end[0] != v[0] || end[1] != v[1]) ? 1 : 0);
    drape_sample last = {0, drape_outside};
    for (uint32_t k = 0; k < segments && !w.full; k++) {
        const float *p = v + 3 * k, *q = k + 1 < count ? p + 3 : v;
        const float ax = b.px(p[0]), ay = b.py(p[1]);
        const float bx = b.px(q[0]), by = b.py(q[1]);
        const float len = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
        if (!std::isfinite(len))
            continue;
        const int n = (int)std::min(std::ceil(len), 1e8f);
        const int samples = n + (k + 1 == segments ? 1 : 0);
        float fraction[drape_fractionblock];
        for (int i = 0; i < samples; i++) {
            if (i % drape_fractionblock == 0)
                drape_fractions(fraction, i, std::min(drape_fractionblock, samples - i), n);
            const float f = fraction[i % drape_fractionblock];
            drape_sample s = drape_at(b, w, ax + (bx - ax) * f, ay + (by - ay) * f);
            if (s.state == drape_outside) {
                // The piece ends here; the walk goes on, so a segment that
                // starts outside the image, or comes back into it, keeps
                // its part inside.
                w.broken = true;
                drape_end(w, 0);
                last = s;
                continue;
            }
            const drape_sample &a = last.state == drape_outside ? s : last;
            // Most samples neither change state nor cross a wall: all
            // drape_step would do is add them to the piece.
            if (a.state == s.state && (s.state == drape_within || s.state == drape_below) &&
                !(std::fabs(s.z - a.z) > w.wall)) {
                drape_addsample(b, w, s, std::max(s.z, w.zmin));
            } else {
                drape_step(b, w, a, s);
            }
            last = s;
        }
    }
    const uint32_t before = w.out->numpolys;
    drape_end(w, !w.broken && w.pieces == 0 ? closed : 0);
    // A ring that came back whole starts and ends on one point, sampled
    // once at each end: where the ring crosses a wall there, only the end
    // the walk met after the wall holds its high side, and the cut's step
    // from the one end to the other would be a drop down the wall's step.
    // Both take the higher height.
    if (w.out->numpolys == before + 1 && w.out->closed[before]) {
        const uint32_t n = w.out->vertcount[before];
        float *first = w.out->verts + 3 * (size_t)(w.out->numverts - n), *end = first + 3 * (n - 1);
        if (first[0] == end[0] && first[1] == end[1])
            first[2] = end[2] = std::max(first[2], end[2]);
    }
}

// Both samplers: each polyline of c with at least minverts points handed
// to walk(b, out, i, v, count, closed), which appends its pieces to out and
// says false once out is full; the contour made, null (logged under fn) when
// img is no scalar field or none can be had.
template <class Walk>
static contour *drape_each(const char *fn, const image *img, const contour *c, const float *size,
                           const float *origin, uint32_t minverts, Walk walk)
{
    if (!img_isscalar(img, fn) || !c)
        return nullptr;
    contour *out = cont_new();
    if (!out)
        return nullptr;
    const drape_box b = {img, size, origin, nullptr, img_samplebound(img->width), img_samplebound(img->height)};
    uint32_t first = 0;
    for (uint32_t i = 0; i < c->numpolys; first += c->vertcount[i], i++) {
        if (c->vertcount[i] < minverts)
            continue;
        if (!walk(b, out, i, c->verts + 3 * (size_t)first, c->vertcount[i], c->closed[i]))
            break;
    }
    return out;
}

contour *con_simplify(const image *img, const contour *c, const float *size, const float *origin, float zmin,
                      float zmax, float dotmin, float lenmin, float lenmax)
{
    return con_simplifywalls(img, c, size, origin, zmin, zmax, dotmin, lenmin, lenmax, INFINITY);
}

contour *con_simplifywalls(const image *img, const contour *c, const float *size, const float *origin, float zmin,
                           float zmax, float dotmin, float lenmin, float lenmax, float wall,
                           const con_clearance *exact, con_drapememo *memo)
{
    size_t next = 0; // the samples' index runs on from polyline to polyline
    return drape_each("con_simplify", img, c, size, origin, 2,
                      [&](const drape_box &box, contour *out, uint32_t i, const float *v, uint32_t n, uint32_t closed) {
                          drape_box b = box;
                          b.exact = exact && exact->height ? exact : nullptr;
                          drape_walk w = {out, i, zmin, zmax, dotmin, lenmin, lenmax, wall, {}};
                          w.memo = memo, w.next = next;
                          w.atstep = !exact || exact->atstep;
                          w.wallfield = wall / b.size[2];
                          // Four times the step's placing: two steps each
                          // placed short of a sample meet within it.
                          w.dotspan = std::fmin(std::fabs(b.size[0]) / b.img->width,
                                                std::fabs(b.size[1]) / b.img->height) /
                                      (1 << (drape_stephalvings - 2));
                          drape_polyline(b, w, v, n, closed);
                          next = w.next;
                          return !w.full;
                      });
}

// ---------------------------------------------------------------- at or below the surface

// sqrt(v) by one Newton step of the inverse square root estimate.
static float drape_fastlength(float v)
{
    if (!(v > 0.0f))
        return 0.0f;
    float y = std::bit_cast<float>(0x5F375A86 - (std::bit_cast<int32_t>(v) >> 1));
    return v * y * (1.5f - 0.5f * v * y * y);
}

// The clip only ever cuts pieces out of its polyline: every point it keeps
// lies on the polyline, and two kept points are joined only where the
// polyline joins them, through every vertex between them. Each point of
// the walk, vertex or sample, is judged once, in order, and the piece
// follows from the change of state between two neighbours alone. A piece
// that went on after a change nobody saw would be a straight cut through
// whatever stood above the surface between its two ends. The walk records
// the pieces and the stretches above between them, and only once the
// polyline is done does the bridge decide which stretches join their
// pieces: by then it knows which pieces are kept at all (a stretch is never
// joined to a piece of no length, which would be dropped and cost nothing
// to leave), and on a closed polyline the stretch round its first point.
namespace {
struct clip_walk {
    contour *out = nullptr;
    int32_t link = 0;
    const con_bridge *bridge = nullptr;
    bool left = false; // the polyline went above the surface somewhere
    bool full = false;
    bool inpiece = false;
    std::vector<float> piece, gap; // the piece being walked, the stretch above since the last
    bool broken = false;           // the stretch crosses a segment nothing of which could be judged
    std::vector<std::vector<float>> pieces, gaps; // gaps[i] lies between pieces[i] and pieces[i + 1]
    std::vector<char> gapbroken;
    std::vector<float> lead; // the stretch above before the first piece
    bool leadbroken = false;
    float wallfield = INFINITY; // 0..1: four pixels round a point differing by more stand at a wall
};
} // namespace

// A piece of two points is a straight stretch between where a straight
// segment went under the surface and where it came out: kept unless the
// two coincide.
static bool clip_worth(const std::vector<float> &p)
{
    const size_t n = p.size() / 3;
    return n > 2 || (n == 2 && (p[0] != p[3] || p[1] != p[4] || p[2] != p[5]));
}

// Appends p unless it repeats the last point: a crossing found at a
// segment's end is that end.
static void clip_push(std::vector<float> &to, const float *p)
{
    const size_t n = to.size();
    if (n >= 3 && to[n - 3] == p[0] && to[n - 2] == p[1] && to[n - 1] == p[2])
        return;
    to.insert(to.end(), p, p + 3);
}

static void clip_pushall(std::vector<float> &to, const std::vector<float> &from)
{
    for (size_t k = 0; k < from.size(); k += 3)
        clip_push(to, &from[k]);
}

// The piece ends: recorded when worth keeping, else its points are part of
// the stretch above that goes on.
static void clip_endpiece(clip_walk &w)
{
    if (!w.inpiece)
        return;
    w.inpiece = false;
    if (!clip_worth(w.piece)) {
        clip_pushall(w.gap, w.piece);
        w.piece.clear();
        return;
    }
    if (w.pieces.empty()) {
        w.lead.swap(w.gap);
        w.leadbroken = w.broken;
    } else {
        w.gaps.push_back(std::move(w.gap));
        w.gapbroken.push_back(w.broken);
    }
    w.pieces.push_back(std::move(w.piece));
    w.piece.clear();
    w.gap.clear();
    w.broken = false;
}

// Where the line leaves the surface, at c (null when the crossing could not
// be placed).
static void clip_leave(clip_walk &w, const float *c)
{
    w.left = true;
    if (c)
        clip_push(w.piece, c);
    clip_endpiece(w);
}

// Where the line comes back under the surface, at c: a piece starts there.
static void clip_enter(clip_walk &w, const float *c)
{
    clip_endpiece(w);
    w.inpiece = true;
    clip_push(w.piece, c);
}

static void clip_air(clip_walk &w, const float *p)
{
    clip_push(w.gap, p);
}

// Length along the line from a through the points of g to b.
static float clip_stretch(const float *a, const std::vector<float> &g, const float *b)
{
    double len = 0;
    const float *q = a;
    for (size_t k = 0; k < g.size(); k += 3) {
        len += std::hypot(g[k] - q[0], g[k + 1] - q[1], g[k + 2] - q[2]);
        q = &g[k];
    }
    return (float)(len + std::hypot(b[0] - q[0], b[1] - q[1], b[2] - q[2]));
}

// Does the bridge join pieces a and b across the stretch g?
static bool clip_joins(const clip_walk &w, const std::vector<float> &a, const std::vector<float> &g,
                       const std::vector<float> &b)
{
    if (!w.bridge || !w.bridge->join)
        return false;
    const float *leave = a.data() + a.size() - 3;
    return w.bridge->join(w.bridge->ctx, leave, b.data(), clip_stretch(leave, g, b.data()));
}

static void clip_emit(clip_walk &w, const std::vector<float> &p, uint32_t closed)
{
    if (clip_worth(p) && !w.full &&
        !cont_addpoly(w.out, p.data(), (uint32_t)(p.size() / 3), closed, w.link, "con_sampleimage"))
        w.full = true;
}

// The polyline is done: its pieces go out, those the bridge joins as one.
// On a closed polyline the last piece and the first are neighbours across
// the stretch round the first point (none when the first point is below);
// a ring with one piece is entered once however it is cut and never joins
// its own start, and a ring whose every stretch would be joined keeps its
// longest one uncut.
static void clip_finish(clip_walk &w, uint32_t closed)
{
    clip_endpiece(w);
    const size_t n = w.pieces.size();
    if (!n)
        return;
    if (!w.left) {
        clip_emit(w, w.pieces[0], closed);
        return;
    }
    const bool ring = closed && w.bridge && n >= 2;
    if (ring) {
        std::vector<float> wrap = w.gap;
        clip_pushall(wrap, w.lead);
        w.gaps.push_back(std::move(wrap));
        w.gapbroken.push_back(w.broken || w.leadbroken);
    }
    const size_t links = w.gaps.size();
    std::vector<char> join(links);
    for (size_t i = 0; i < links; i++)
        join[i] = !w.gapbroken[i] && clip_joins(w, w.pieces[i], w.gaps[i], w.pieces[(i + 1) % n]);
    size_t from = 0;
    if (ring) {
        size_t open = links;
        for (size_t i = 0; i < links && open == links; i++)
            open = join[i] ? links : i;
        if (open == links) {
            float longest = -1;
            for (size_t i = 0; i < links; i++) {
                const std::vector<float> &a = w.pieces[i], &b = w.pieces[(i + 1) % n];
                const float len = clip_stretch(a.data() + a.size() - 3, w.gaps[i], b.data());
                if (len > longest)
                    longest = len, open = i;
            }
            join[open] = 0;
        }
        from = (open + 1) % n;
    }
    std::vector<float> chain = w.pieces[from];
    for (size_t k = 1; k < n && !w.full; k++) {
        const size_t i = (from + k) % n, g = (i + n - 1) % n;
        if (join[g]) {
            clip_pushall(chain, w.gaps[g]);
            clip_pushall(chain, w.pieces[i]);
        } else {
            clip_emit(w, chain, 0);
            chain = w.pieces[i];
        }
    }
    clip_emit(w, chain, 0);
}

// Height of the surface minus the point's height, both 0..1: >= 0 at or
// below. Across a wall, the highest of the pixels round the point.
static float clip_depth(const drape_box &b, const clip_walk &w, const float *p)
{
    const float px = b.px(p[0]), py = b.py(p[1]);
    bool raised = false;
    const float h = std::isfinite(w.wallfield) ? b.clearance(px, py, w.wallfield, &raised) : b.height(px, py);
    return h - (p[2] - b.origin[2]) / b.size[2];
}

static void clip_lerp(float *out, const float *a, const float *b, float t)
{
    for (int i = 0; i < 3; i++)
        out[i] = t >= 1.0f ? b[i] : t <= 0.0f ? a[i] : a[i] + (b[i] - a[i]) * t;
}

// Segment p-q after p was judged prev: sampled twice a pixel, q last and
// exactly; the change between two samples places the crossing between
// them. A segment upright or shorter than a pixel gets its samples too.
// Returns q's judgement.
static float clip_segment(const drape_box &b, clip_walk &w, const float *p, const float *q, float prev)
{
    const float dx = b.px(q[0]) - b.px(p[0]), dy = b.py(q[1]) - b.py(p[1]);
    const float len = drape_fastlength(dx * dx + dy * dy);
    if (!std::isfinite(len)) {
        // Nothing of it can be judged: the piece ends at p, and nothing
        // joins across it.
        w.left = true;
        clip_endpiece(w);
        w.broken = true;
        const float d = clip_depth(b, w, q);
        if (d >= 0)
            clip_enter(w, q);
        else
            clip_air(w, q);
        return d;
    }
    const int n = std::max(1, (int)(2 * std::min(std::ceil(len), 1e7f)));
    float s0[3] = {p[0], p[1], p[2]};
    for (int j = 1; j <= n; j++) {
        float s1[3];
        clip_lerp(s1, p, q, (float)j / n);
        const float d = clip_depth(b, w, s1);
        if ((d >= 0) != (prev >= 0)) {
            const float g = std::fabs(prev) / (std::fabs(d) + std::fabs(prev));
            float c[3];
            clip_lerp(c, s0, s1, std::isfinite(g) ? g : 1.0f);
            if (d >= 0)
                clip_enter(w, c);
            else
                clip_leave(w, std::isfinite(g) ? c : nullptr);
        }
        prev = d;
        std::copy(s1, s1 + 3, s0);
    }
    if (prev >= 0)
        clip_push(w.piece, q);
    else
        clip_air(w, q);
    return prev;
}

static void clip_polyline(const drape_box &b, clip_walk &w, const float *v, uint32_t count, uint32_t closed)
{
    float prev = clip_depth(b, w, v);
    if (prev >= 0) {
        w.inpiece = true;
        clip_push(w.piece, v);
    } else {
        w.left = true;
        clip_air(w, v);
    }
    for (uint32_t k = 0; k + 1 < count && !w.full; k++)
        prev = clip_segment(b, w, v + 3 * k, v + 3 * (k + 1), prev);
    clip_finish(w, closed);
}

contour *con_sampleimage(const image *img, const contour *c, const float *size, const float *origin,
                         const con_bridge *bridge, float wall)
{
    return drape_each("con_sampleimage", img, c, size, origin, 1,
                      [&](const drape_box &b, contour *out, uint32_t i, const float *v, uint32_t n, uint32_t closed) {
                          clip_walk w;
                          w.out = out, w.link = c->link[i];
                          w.bridge = bridge;
                          w.wallfield = wall / b.size[2];
                          clip_polyline(b, w, v, n, closed);
                          return !w.full;
                      });
}

// ---------------------------------------------------------------- nearest point

// Squared distance from p to the line through segment k (unclamped) and its
// side value; false for a zero-length segment.
static bool near_line(const float *p, const float *v, int k, float *d2, float *side)
{
    const float *a = v + 3 * k, *b = a + 3;
    const float dx = b[0] - a[0], dy = b[1] - a[1], l2 = dx * dx + dy * dy;
    if (!(l2 > 0))
        return false;
    *side = dy * (p[0] - a[0]) - dx * (p[1] - a[1]);
    *d2 = *side * *side / l2;
    return true;
}

// At a corner between segments k1 and k2: the larger line distance, with the
// sign of the side of the segment it came from.
static float near_corner(const float *p, const float *v, int k1, int k2, float fallback, bool after, int verbose)
{
    float d1 = 0, s1 = 0, d2 = 0, s2 = 0;
    const bool h1 = near_line(p, v, k1, &d1, &s1), h2 = near_line(p, v, k2, &d2, &s2);
    if (verbose)
        sys_debuglog(after ? " FRAC>1 // %d->%d=%f / %d->%d=%f" : "  FRAC<0 // %d->%d=%f / %d->%d=%f", k1, k1 + 1,
                     d1, k2, k2 + 1, d2);
    if (!h1 && !h2)
        return fallback;
    const bool first = h1 && (!h2 || d1 >= d2);
    const float d = first ? d1 : d2, s = first ? s1 : s2;
    return s < 0 ? -d : d;
}

float con_nearestpoint(const float *point, int closed, int count, const float *v, int verbose)
{
    if (count < 2)
        return 9999999.0f;
    float best = 3.4e38f, bestt = 0, side = 0;
    int at = -1;
    for (int k = 0; k + 1 < count; k++) {
        const float *a = v + 3 * k, *b = a + 3;
        const float dx = b[0] - a[0], dy = b[1] - a[1], l2 = dx * dx + dy * dy;
        if (!(l2 > 0))
            continue; // t would be 0 / 0
        const float t = ((point[0] - a[0]) * dx + (point[1] - a[1]) * dy) / l2, c = std::clamp(t, 0.0f, 1.0f);
        const float ex = a[0] + c * dx - point[0], ey = a[1] + c * dy - point[1], d2 = ex * ex + ey * ey;
        if (d2 < best) {
            best = d2;
            bestt = t;
            at = k;
            side = dy * (point[0] - a[0]) - dx * (point[1] - a[1]);
        }
    }
    if (at < 0)
        return 9999999.0f;
    const int last = count - 2;
    if (verbose) {
        const float *a = v + 3 * at, *b = a + 3;
        sys_debuglog(" ( %4.2f %4.2f %4.2f ) nearest: vert=%d/%d ( %4.2f %4.2f %4.2f )-( %4.2f %4.2f %4.2f ) side:%f "
                     "dist:%f frac:%f",
                     point[0], point[1], point[2], at, count, a[0], a[1], a[2], b[0], b[1], b[2], side, best, bestt);
    }
    float result = side < 0 ? -best : best;
    if (bestt < 0)
        result = at > 0 ? near_corner(point, v, at - 1, at, result, false, verbose)
                 : closed ? near_corner(point, v, last, at, result, false, verbose)
                          : best;
    else if (bestt > 1)
        result = at < last ? near_corner(point, v, at, at + 1, result, true, verbose)
                 : closed ? near_corner(point, v, last, 0, result, true, verbose)
                          : best;
    if (verbose)
        sys_debuglog("  SIDE = %f", result);
    return result;
}
