// Drilling. An outline is a hole when its area is near the tool's
// cross-section, it is round (area against length) and its diameter is
// within the tolerance of the cutting diameter: for a traced canvas outline
// the diameter of the canvas pixels below the contour height inside it, for
// a path its enclosing circle's. Holes are drilled in pecks of the depth of
// cut; without full retract each peck starts a stock height above the
// previous bottom and is fed into from it.
#include "cam/drillholes.h"

#include "cam/cam.h"
#include "cam/engage.h"
#include "cam/generate.h"
#include "cam/narrow.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "geom/circle.h"
#include "geom/contour.h"
#include "geom/isocontour.h"
#include "img/bands.h"
#include "img/image.h"
#include "sys/clones.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/thread.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

drill_hole drill_holes[drill_maxholes];
int drill_numholes = 0;

namespace {

constexpr float drill_minround = 0.85f;
constexpr uint32_t drill_fullretract = 0x4; // each peck a cut of its own

struct drill_run {
    cam_gen *g;
    float r;     // cutter radius
    float area;  // the cutter's cross-section
    int paths;   // input from paths: outlines may run either way round
};

// The canvas traced at the threshold depth, or the paths input; appended
// to the working contour for display. The trace keeps each pixel's side of
// the threshold as the hollow's bits, which the holes' measures and the
// run's count read: packed apart, they read the whole canvas a second time.
contour *drill_input(cam_gen *g)
{
    const camop *op = g->op;
    contour *in = nullptr;
    if (op->flags & (camop_pathslayer | camop_pathsgroup)) {
        in = cam_geninput(g);
    } else {
        const float p = g->size[0] / (float)g->width;
        const float scale[3] = {g->size[0], -g->size[1], g->size[2]};
        const float offset[3] = {-g->origin[0], g->size[1] - g->origin[1], -g->origin[2]};
        img_sides sides{};
        const bool keep = g->ref && cam_narrowsides(g, &sides);
        in = cont_fromimage(g->ref, op->aux[0] / g->size[2], scale, offset, 0.99f, p, 5.0f * p, 0,
                            keep ? &sides : nullptr);
        if (keep)
            cam_narrowtakesides(g, sides);
    }
    if (in && op->cont)
        con_append(in, g->op->cont);
    return in;
}

// Length of the count - 1 segments in 3D.
float drill_length(const float *v, uint32_t count)
{
    double len = 0;
    for (uint32_t i = 0; i + 1 < count; i++)
        len += std::sqrt((double)(v[3 * i + 3] - v[3 * i]) * (v[3 * i + 3] - v[3 * i]) +
                         (double)(v[3 * i + 4] - v[3 * i + 1]) * (v[3 * i + 4] - v[3 * i + 1]) +
                         (double)(v[3 * i + 5] - v[3 * i + 2]) * (v[3 * i + 5] - v[3 * i + 2]));
    return (float)len;
}

// One measure's crossings as found (row from the first, x), then row by
// row: row r's in at[start[r], start[r + 1]), in order of x; fill is where
// each row's next goes. Kept from outline to outline on each worker.
struct drill_crossings {
    std::vector<std::pair<int, double>> found;
    std::vector<uint32_t> start, fill;
    std::vector<double> at;
};
thread_local drill_crossings drill_scratch;

// The set bits of row[i0..i1] (a row of the hollow's bits): their count and
// the sum of their columns. A word's sum of columns is its count times the
// column of its bit 0, plus for each of the six bits of a bit's place the
// count of its bits whose place has that bit set, times its weight. The
// counts take the processor's own instruction where it has one.
SYS_VECBUILDS(void, drill_span, (const uint64_t *row, int i0, int i1, int64_t *below, int64_t *columns),
              (row, i0, i1, below, columns))
{
    static constexpr uint64_t place[6] = {0xaaaaaaaaaaaaaaaaull, 0xccccccccccccccccull, 0xf0f0f0f0f0f0f0f0ull,
                                          0xff00ff00ff00ff00ull, 0xffff0000ffff0000ull, 0xffffffff00000000ull};
    if (i0 > i1)
        return;
    for (int q = i0 >> 6; q <= i1 >> 6; q++) {
        uint64_t w = row[q];
        if (q == i0 >> 6)
            w &= ~0ull << (i0 & 63);
        if (q == i1 >> 6 && (i1 & 63) != 63)
            w &= (2ull << (i1 & 63)) - 1;
        const int n = std::popcount(w);
        int64_t sum = 64 * (int64_t)q * n;
        for (int k = 0; k < 6; k++)
            sum += (int64_t)std::popcount(w & place[k]) << k;
        *below += n, *columns += sum;
    }
}

// The hole an outline traced on the canvas stands for, measured from the
// relief: the pixels inside the outline whose height lies below the
// contour height, their centroid and the radius of a disc of their area,
// into c. The traced outline runs round the outside of those pixels, and
// its enclosing circle reads a hole some 3 % wide: a bit that size would
// cut into the hole's wall. The pixels are read as the hollow's bits
// (cam_narrowhollow, rows words apart), which the run's count of narrow
// features reads after: a hole's rows of floats lay a canvas width apart,
// each a miss of the cache. 0 when no pixel is below.
int drill_measure(const cam_gen *g, const uint64_t *hollow, int words, const float *v, uint32_t count, float c[3])
{
    const image *ref = g->ref;
    const double px = (double)g->size[0] / ref->width, py = (double)g->size[1] / ref->height;
    float ylo = v[1], yhi = v[1];
    for (uint32_t k = 1; k < count; k++)
        ylo = std::min(ylo, v[3 * k + 1]), yhi = std::max(yhi, v[3 * k + 1]);
    // Pixel (i, j) has its centre at x = (i + 0.5) px - origin x, y = size y
    // - origin y - (j + 0.5) py: row 0 is the canvas's top.
    const double ytop = (double)g->size[1] - g->origin[1];
    const int j0 = std::max(0, (int)std::floor((ytop - yhi) / py - 0.5));
    const int j1 = std::min(ref->height - 1, (int)std::ceil((ytop - ylo) / py - 0.5));
    double n = 0, sx = 0, sy = 0;
    // Where the outline crosses each row of pixel centres, in x: each
    // segment visits only the rows it spans, not every segment every row.
    // The rows it crosses come after row floor((ytop - hi) / py - 0.5) and
    // end by row ceil((ytop - lo) / py - 0.5): a row to spare at either
    // end against the rounding, and the crossing test decides.
    // Each row's crossings are then put in order of x by insertion, a
    // handful a row (two on a hole), in their row's place from a count of
    // each row's: a sort of them all, and a vector grown for every outline,
    // cost more than the pixels.
    drill_crossings &x = drill_scratch;
    const int rows = j1 - j0 + 1;
    if (rows <= 0)
        return 0;
    x.start.assign((size_t)rows + 1, 0);
    x.found.clear();
    for (uint32_t k = 0; k + 1 < count; k++) {
        const float *a = v + 3 * k, *b = a + 3;
        const double lo = std::min(a[1], b[1]), hi = std::max(a[1], b[1]);
        const int ja = std::max(j0, (int)std::floor((ytop - hi) / py - 0.5));
        const int jb = std::min(j1, (int)std::ceil((ytop - lo) / py - 0.5));
        for (int j = ja; j <= jb; j++) {
            const double y = ytop - (j + 0.5) * py;
            if ((a[1] > y) != (b[1] > y)) {
                x.found.push_back({j - j0, a[0] + (y - a[1]) / (b[1] - a[1]) * (b[0] - a[0])});
                x.start[j - j0 + 1]++;
            }
        }
    }
    for (int r = 0; r < rows; r++)
        x.start[r + 1] += x.start[r];
    x.fill.assign(x.start.begin(), x.start.end() - 1);
    x.at.resize(x.found.size());
    for (const auto &[r, cx] : x.found) {
        uint32_t q = x.fill[r]++;
        for (; q > x.start[r] && x.at[q - 1] > cx; q--)
            x.at[q] = x.at[q - 1];
        x.at[q] = cx;
    }
    for (int r = 0; r < rows; r++) {
        const int j = j0 + r;
        const double y = ytop - (j + 0.5) * py;
        for (uint32_t q = x.start[r]; q + 1 < x.start[r + 1]; q += 2) {
            const int i0 = std::max(0, (int)std::ceil((x.at[q] + g->origin[0]) / px - 0.5));
            const int i1 = std::min(ref->width - 1, (int)std::floor((x.at[q + 1] + g->origin[0]) / px - 0.5));
            // The row's count and sum of columns, turned into world units
            // once per span.
            int64_t below = 0, columns = 0;
            drill_span(hollow + (size_t)j * words, i0, i1, &below, &columns);
            n += (double)below;
            sx += ((double)columns + 0.5 * (double)below) * px - (double)below * g->origin[0];
            sy += (double)below * y;
        }
    }
    if (n == 0)
        return 0;
    c[0] = (float)(sx / n), c[1] = (float)(sy / n), c[2] = (float)std::sqrt(n * px * py / M_PI);
    return 1;
}

// An outline's area (made positive for paths, which may run either way
// round), and when the area is near the tool's its length and roundness.
struct drill_shape {
    float area = 0, len = 0, round = 0;
    bool sized = false; // the area is within the tolerance
};

drill_shape drill_shapeof(const drill_run &d, const float *v, uint32_t count)
{
    drill_shape s;
    s.area = count < 2 ? 0.0f : cont_polyarea(v, count);
    if (d.paths && s.area < 0.0f)
        s.area = -s.area;
    s.sized = !(std::fabs(d.area - s.area) > 0.2f * d.area);
    if (s.sized) {
        s.len = drill_length(v, count);
        s.round = s.len > 0.0f ? 4.0f * (float)M_PI * s.area / (s.len * s.len) : 0.0f;
    }
    return s;
}

bool drill_candidate(const drill_shape &s)
{
    return s.sized && s.round >= drill_minround;
}

// The canvas outlines that may be holes, measured in bands on the workers
// as the outlines were traced: each measure reads only the relief and its
// own outline, and on a plate of a thousand holes they took a fifth of the
// run.
struct drill_measured {
    uint32_t first, count; // the outline's points in the input
    float c[3];
    int ok;
};

struct drill_measureband {
    const cam_gen *g;
    const uint64_t *hollow;
    int words;
    const float *verts;
    drill_measured *m;
    int row0, row1; // outlines [row0, row1) of m
    int done;
};

void job_drillmeasure(void *arg)
{
    drill_measureband &b = *(drill_measureband *)arg;
    for (int i = b.row0; i < b.row1; i++)
        b.m[i].ok = drill_measure(b.g, b.hollow, b.words, b.verts + 3 * (size_t)b.m[i].first, b.m[i].count, b.m[i].c);
    img_banddone(b.done);
}

constexpr img_bandrule drill_bandrule = {img_bandsidle, 0, true, false};

// Step 4 for polyline p of shape s: 1 with its circle in c when it is a
// hole. A canvas outline's circle is its measure, found before.
int drill_test(const drill_run &d, int p, const float *v, uint32_t count, const drill_shape &s,
               const drill_measured *m, float c[3])
{
    const cam_gen *g = d.g;
    sys_debuglog("poly[%d] area = %f", p, s.area);
    if (!s.sized) {
        sys_debuglog("skipping poly[%d]...", p);
        return 0;
    }
    sys_debuglog("poly[%d] length = %f", p, s.len);
    sys_debuglog("poly[%d] roundess = %f", p, s.round);
    if (!drill_candidate(s))
        return 0;
    // A closed outline repeats its first point: the circle needs it once.
    if (d.paths)
        circle_enclose(v, (int)count - 1, c);
    else if (!m->ok)
        return 0;
    else
        c[0] = m->c[0], c[1] = m->c[1], c[2] = m->c[2];
    const float dia = g->u * g->t->diameter;
    const float delta = std::fabs(1.0f - 2.0f * c[2] / dia) - 0.005f;
    sys_debuglog("poly[%d] diameter delta = %%%.1f (pdia:%f)", p, delta * 100.0f, 2.0f * c[2]);
    return delta <= g->op->aux[1];
}

// The hole marker shown while generating: 24 points, the last on the first.
void drill_marker(camop *op, const float c[3], float z)
{
    if (!op->cont)
        return;
    float v[24 * 3];
    for (int i = 0; i < 24; i++) {
        const double a = i * 2.0 * M_PI / 23.0;
        v[3 * i] = c[0] + c[2] * (float)std::cos(a);
        v[3 * i + 1] = c[1] + c[2] * (float)std::sin(a);
        v[3 * i + 2] = z;
    }
    cont_addpoly(op->cont, v, 24, 1, -1, "cam_drillholes");
}

// The holes among the outlines of in, into drill_holes; false (logged) when
// their measures could not be had.
bool drill_find(const drill_run &d, const contour *in)
try {
    const cam_gen *g = d.g;
    sys_log("tool area: %.4f (maxdelta:%f)", d.area, 0.2f * d.area);
    sys_log("min roundness factor: %.4f", drill_minround);
    sys_log("finding circles...");
    std::vector<drill_shape> shapes(in->numpolys);
    std::vector<drill_measured> measured;
    uint32_t first = 0;
    for (uint32_t p = 0; p < in->numpolys; first += in->vertcount[p], p++) {
        shapes[p] = drill_shapeof(d, in->verts + 3 * (size_t)first, in->vertcount[p]);
        if (!d.paths && drill_candidate(shapes[p]))
            measured.push_back({first, in->vertcount[p], {0, 0, 0}, 0});
    }
    if (!measured.empty()) {
        int words = 0;
        const uint64_t *hollow = cam_narrowhollow(d.g, &words);
        if (!hollow ||
            !img_bands<drill_measureband>(drill_bandrule, 0, (int)measured.size(), "drillmeasure[%d] %d->%d",
                                          job_drillmeasure, [&](const img_bandrange &) {
                                              return drill_measureband{g, hollow, words, in->verts, measured.data(),
                                                                       0, 0, 0};
                                          })) {
            sys_log("cam_drillholes: the holes' measures were given up");
            return false;
        }
    }
    size_t next = 0; // the canvas outlines' measures come in the outlines' order
    first = 0;
    for (uint32_t p = 0; p < in->numpolys; first += in->vertcount[p], p++) {
        const drill_measured *m = !d.paths && drill_candidate(shapes[p]) ? &measured[next++] : nullptr;
        float c[3];
        if (!drill_test(d, (int)p, in->verts + 3 * (size_t)first, in->vertcount[p], shapes[p], m, c))
            continue;
        if (drill_numholes >= drill_maxholes) {
            sys_log("cam_drillholes: hole table full (%d), poly[%d] X%.3f Y%.3f not drilled", drill_maxholes,
                    (int)p, c[0], c[1]);
            continue;
        }
        drill_marker(g->op, c, g->z0);
        drill_holes[drill_numholes] = {c[0], c[1], c[2]};
        sys_log("...poly[%d] = hole[%d] X%.3f Y%.3f R%.3f", (int)p, drill_numholes, c[0], c[1], c[2]);
        drill_numholes++;
    }
    return true;
} catch (const std::bad_alloc &) {
    sys_log("cam_drillholes: no memory for the outlines' measures");
    return false;
}

// Nearest-next from (0, 0); the first found wins a tie.
void drill_order()
{
    double x = 0, y = 0;
    for (int k = 0; k < drill_numholes; k++) {
        int best = k;
        double bestd = 0;
        for (int i = k; i < drill_numholes; i++) {
            const double dx = drill_holes[i].x - x, dy = drill_holes[i].y - y, dd = dx * dx + dy * dy;
            if (i == k || dd < bestd)
                best = i, bestd = dd;
        }
        const drill_hole h = drill_holes[best];
        for (int i = best; i > k; i--) // keep the others in the order found
            drill_holes[i] = drill_holes[i - 1];
        drill_holes[k] = h;
        x = h.x, y = h.y;
    }
}

void drill_pecks(const cam_gen *g, const drill_hole &h)
{
    const camop *op = g->op;
    float from = g->z0, t = std::fmax(g->z1, g->z0 - g->doc);
    int joined = 0;
    for (;;) {
        float z = std::fmax(g->z1, t);
        const int last = cam_genlastlevel(g, z);
        if (last)
            z = g->z1; // no peck of a rounding error after the last
        const float v[6] = {h.x, h.y, from, h.x, h.y, z};
        float end[3];
        toolpath_addpath(end, g->slot, joined, 0, 0, 1, 2, v);
        if (last)
            return;
        t = z - g->doc;
        if (op->flags & drill_fullretract) {
            from = z;
        } else {
            from = z + op->stock;
            joined = 1;
        }
    }
}

} // namespace

void cam_drillholes(void *arg)
{
    cam_gen g;
    if (!cam_genbegin(&g, (camop *)arg, "cam_drillholes", "CAMOP_DRILLHOLES"))
        return;
    drill_run d{&g, 0.5f * g.u * g.t->diameter, 0.0f, 0};
    d.area = (float)M_PI * d.r * d.r;
    d.paths = (g.op->flags & (camop_pathslayer | camop_pathsgroup)) != 0;
    drill_numholes = 0;
    contour *in = drill_input(&g);
    if (!in) {
        sys_log("cam_drillholes: no input outlines");
        cam_genfail(&g);
        return;
    }
    const bool found = drill_find(d, in);
    cont_free(in);
    if (!found) {
        cam_genfail(&g);
        return;
    }
    sys_log("...found %d circles", drill_numholes);
    if (drill_numholes == 0) {
        const bool inch = g.scale == 1.0f;
        cam_genempty(&g, "no circle of diameter %.*f%s (the tool's) within the deviation of %.1f%% was found in the %s.",
                     inch ? 3 : 2, 2.0 * d.r, inch ? "\"" : "mm", 100.0 * g.op->aux[1],
                     d.paths ? "paths" : "canvas outlines at the contour height");
        return;
    }
    if (g.op->flags & camop_sortpaths)
        drill_order();
    if (!cam_genclaim(&g, 0))
        return;
    for (int i = 0; i < drill_numholes; i++)
        drill_pecks(&g, drill_holes[i]);
    toolpath_engagepaths(g.slot);
    cam_genend(&g, 0, nullptr);
}
