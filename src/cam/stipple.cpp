// Standard stippling inside the generator frame: set-up (spacing, reach,
// buffers and cells), the staggered start, the advection by neighbour
// forces found through a compact cell index, the radii, the depths and the
// plunges. The cell index holds a copy of every point (place, weight and
// index) ordered by cell with a start and a count per cell, so its memory
// follows the point count and a point's neighbours lie side by side; at
// most 1,024 points of one cell take part, in index order. A step runs on
// the workers throughout: the points are gathered by bucket of cell rows,
// each bucket is sorted by cell, then the points move, each pass cut into
// chunks that a team of workers, kept for a shift of steps, takes in turn.
#include "cam/stipple.h"

#include "cam/engage.h"
#include "cam/generate.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "geom/contour.h"
#include "geom/vec.h"
#include "img/bands.h"
#include "img/image.h"
#include "img/profile.h"
#include "img/resample.h"
#include "sys/clones.h"
#include "sys/log.h"
#include "sys/mem.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

constexpr int stip_cellcap = 1024;

// Neighbours taken a block at a time: each one's force is found without a
// branch, a whole block whatever the run's length (those past its end are
// masked out), so the compiler works on the block in vector registers with
// no leftover one at a time; the block is then summed in order.
constexpr int stip_block = 8;

int stipple_maxbuckets = 1024;

// A pass is cut into stipple_chunks chunks (64 unless a test sets others),
// at most this many.
constexpr int stip_maxchunks = 256;
int stipple_chunks = 64;

namespace {
struct stip_entry {
    float x, y, w;
    int32_t i;
};

// The four pixels a point's sample read, and where: the first one's index.
struct stip_pixels {
    int32_t at;
    float v[4];
};

struct stip_run {
    cam_gen *g = nullptr;
    float s = 0, m = 0, invm = 0, m2 = 0;
    float a = 0;          // advection amount, |A| <= 1
    bool invert = false;  // A < 0: light areas count as dark
    int64_t szverts = 0;
    int64_t count = 0;
    float *front = nullptr, *back = nullptr; // x, y, w per point
    int32_t nx = 1, ny = 1;
    float cw = 1, ch = 1;
    int32_t *start = nullptr, *num = nullptr; // per cell
    // Per point, for the step under way: its weight, its cell and the
    // bucket of its cell row. The move finds them for the point's new
    // place, so a step reads the canvas once.
    float *weight = nullptr;
    int32_t *cell = nullptr;
    uint16_t *bucket = nullptr;
    stip_pixels *pixels = nullptr;
    // Copies of the points ordered by cell, a field to an array so that a
    // run of neighbours loads straight into vector registers: place, weight
    // and index. Each array runs stip_block entries past the points, so a
    // block may read whole past the last one.
    float *ix = nullptr, *iy = nullptr, *iw = nullptr;
    int32_t *ii = nullptr;
    // The points of each chunk of the last pass over them, in the chunk's
    // own slots, by bucket and in index order within a bucket; their cells.
    stip_entry *gathered = nullptr;
    int32_t *gatheredcell = nullptr;
    // Buckets: the first cell row of each (and the end); per chunk, where
    // its points of each bucket end, counted from the chunk's first slot.
    int32_t buckets = 1, bucketshift = 0; // row y is in bucket y >> bucketshift
    int32_t *bucketrow = nullptr;
    // Chunks: the first point and the first bucket of each (and the ends).
    int32_t chunks = 1;
    int32_t chunkpoint[stip_maxchunks + 1] = {};
    int32_t chunkbucket[stip_maxchunks + 1] = {};
    int32_t *chunkbuckets = nullptr; // chunks x buckets
};
} // namespace

static void stip_free(stip_run &r)
{
    for (void *p : {(void *)r.front, (void *)r.back, (void *)r.start, (void *)r.num, (void *)r.weight,
                    (void *)r.cell, (void *)r.bucket, (void *)r.pixels, (void *)r.ix, (void *)r.gathered,
                    (void *)r.gatheredcell, (void *)r.bucketrow, (void *)r.chunkbuckets})
        sys_free(p);
    r.front = r.back = r.weight = nullptr;
    r.start = r.num = r.cell = r.gatheredcell = r.bucketrow = r.chunkbuckets = nullptr;
    r.bucket = nullptr;
    r.pixels = nullptr;
    r.ix = r.iy = r.iw = nullptr;
    r.ii = nullptr;
    r.gathered = nullptr;
}

// ---------------------------------------------------------------- depths

static float stip_cone(float r, float rt, float ta, float flutes)
{
    const float e = r - rt;
    if (e < 0.0f)
        return 0.0f;
    if (e > ta * flutes)
        return -flutes;
    return -e / ta;
}

int cam_dotdepth(const tool *t, float f, float r, float *depth)
{
    const float flutes = t->flutelength * f, rc = t->diameter * f * 0.5f;
    const float rad = (float)M_PI / 180.0f;
    switch (t->type) {
    case tool_cylinder: {
        const float cr = t->aux * f;
        *depth = math_steppos(r, rc, cr, cr, -cr);
        return 1;
    }
    case tool_tapered:
    case tool_vbit: {
        const float ta = std::tan((t->type == tool_vbit ? 0.5f : 1.0f) * t->aux * rad);
        *depth = stip_cone(r, rc - ta * flutes, ta, flutes);
        return 1;
    }
    case tool_taperball: {
        const float a = t->aux * rad, ta = std::tan(a), rb = t->flutediameter * f;
        const float h = rb * (1.0f - std::sin(a)), fl = flutes - h;
        const float cone = stip_cone(r, rc - ta * fl, ta, fl) - h;
        *depth = std::max(cone, math_steppos(r, rb, rb, rb, -flutes));
        return 1;
    }
    }
    return 0;
}

// ---------------------------------------------------------------- set-up

// Steps 1 to 5: spacing, reach, buffers and cells; 0 after the error line.
static int stip_setup(stip_run &r)
{
    const cam_gen &g = *r.g;
    const camop &op = *g.op;
    float s = op.step;
    if (op.flags & camop_percentstep)
        s = op.step * (g.t->type == tool_taperball ? g.t->flutediameter * g.u * 0.02f : g.t->diameter * g.u * 0.01f);
    float m = 1.3f * s;
    s = s > 0.03125f ? std::min(s, 64.0f) : 0.03125f;
    m = m > 0.001f ? std::min(m, 100.0f) : 0.001f;
    r.s = s, r.m = m, r.invm = 1.0f / m, r.m2 = m * m;
    const double sz = std::trunc((double)g.size[0] / s * 3.0 * g.size[1] / s);
    r.szverts = sz > 0 ? (int64_t)std::min(sz, 9e18) : 0;
    sys_log("density:%f maxdist:%f szverts:%lld", s, m, (long long)r.szverts);
    const int64_t bytes = std::max<int64_t>(r.szverts, 1) * 3 * (int64_t)sizeof(float);
    if (bytes > INT32_MAX || !(r.front = (float *)sys_malloc((int32_t)bytes))) {
        sys_error("camop_stipple: failed to allocate contours buffer");
        return 0;
    }
    if (!(r.back = (float *)sys_malloc((int32_t)bytes))) {
        sys_error("camop_stipple: failed to allocate contours back-buffer");
        return 0;
    }
    // At least one cell per axis: a canvas narrower than the reach would
    // otherwise have none and put its points before the array.
    const double nx = std::max(1.0, std::trunc((double)g.size[0] / m));
    const double ny = std::max(1.0, std::trunc((double)g.size[1] / m));
    const double cells = nx * ny;
    r.nx = (int32_t)std::min(nx, 1e9), r.ny = (int32_t)std::min(ny, 1e9);
    r.cw = g.size[0] / r.nx, r.ch = g.size[1] / r.ny;
    sys_log("cells[%d][%d] = %f %f", r.nx, r.ny, r.cw, r.ch);
    const int64_t cellbytes = (int64_t)cells * (int64_t)sizeof(int32_t);
    const bool fits = cells <= 1e9 && cellbytes <= INT32_MAX;
    if (!fits || !(r.start = (int32_t *)sys_malloc((int32_t)cellbytes)) ||
        !(r.num = (int32_t *)sys_malloc((int32_t)cellbytes))) {
        sys_error("camop_stipple: unable to allocate spatial indexing cells!");
        return 0;
    }
    return 1;
}

// The index, its buckets and the per-point weights and cells, sized by the
// points the start placed; 0 after the error line.
static int stip_pointbuffers(stip_run &r)
{
    const int64_t points = std::max<int64_t>(r.count, 1);
    const int64_t entrybytes = points * (int64_t)sizeof(stip_entry), pointbytes = points * 4;
    const int64_t pixelbytes = points * (int64_t)sizeof(stip_pixels);
    const int64_t stride = points + stip_block, indexbytes = 4 * stride * 4;
    const int most = std::clamp(stipple_maxbuckets, 1, 65536);
    while (((r.ny - 1) >> r.bucketshift) >= most)
        r.bucketshift++;
    r.buckets = ((r.ny - 1) >> r.bucketshift) + 1;
    r.chunks = std::clamp(stipple_chunks, 1, stip_maxchunks);
    const int32_t tablebytes = (r.buckets + 1) * 4;
    const int64_t chunkbytes = (int64_t)r.chunks * r.buckets * 4;
    if (pixelbytes > INT32_MAX || indexbytes > INT32_MAX || chunkbytes > INT32_MAX ||
        !(r.ix = (float *)sys_malloc((int32_t)indexbytes)) ||
        !(r.gathered = (stip_entry *)sys_malloc((int32_t)entrybytes)) ||
        !(r.gatheredcell = (int32_t *)sys_malloc((int32_t)pointbytes)) ||
        !(r.weight = (float *)sys_malloc((int32_t)pointbytes)) ||
        !(r.cell = (int32_t *)sys_malloc((int32_t)pointbytes)) ||
        !(r.bucket = (uint16_t *)sys_malloc((int32_t)(points * 2))) ||
        !(r.pixels = (stip_pixels *)sys_malloc((int32_t)pixelbytes)) ||
        !(r.bucketrow = (int32_t *)sys_malloc(tablebytes)) ||
        !(r.chunkbuckets = (int32_t *)sys_malloc((int32_t)chunkbytes))) {
        sys_error("camop_stipple: unable to allocate spatial indexing cells!");
        return 0;
    }
    // The tails are read and masked out: zeroed once, they hold no garbage.
    std::memset(r.ix, 0, (size_t)indexbytes);
    r.iy = r.ix + stride, r.iw = r.iy + stride, r.ii = (int32_t *)(r.iw + stride);
    for (int32_t k = 0; k <= r.buckets; k++)
        r.bucketrow[k] = std::min(k << r.bucketshift, r.ny);
    for (int64_t i = 0; i < r.count; i++)
        r.pixels[i].at = -1;
    for (int32_t j = 0; j <= r.chunks; j++) {
        r.chunkpoint[j] = (int32_t)(r.count * j / r.chunks);
        r.chunkbucket[j] = (int32_t)((int64_t)r.buckets * j / r.chunks);
    }
    return 1;
}

// ---------------------------------------------------------------- points

// The canvas value under point (x, y), inverted for negative advection.
static float stip_sample(const stip_run &r, float x, float y)
{
    const cam_gen &g = *r.g;
    const float col = (x + g.origin[0]) * g.width / g.size[0];
    const float row = g.height - (y + g.origin[1]) * g.height / g.size[1];
    const float v = img_samplescalar(g.ref, col, row);
    return r.invert ? 1.0f - v : v;
}

// The canvas pixels a sample at (x, y) reads.
static img_samplecell stip_pixelcell(const stip_run &r, float x, float y)
{
    const cam_gen &g = *r.g;
    const float col = (x + g.origin[0]) * g.width / g.size[0];
    const float row = g.height - (y + g.origin[1]) * g.height / g.size[1];
    return img_cellof(g.width, g.height, col, row);
}

// stip_sample for point i in pixel cell c, through the four pixels it read
// last: a point moves a small part of a pixel a step, and a sample from its
// own few bytes spares a read of two canvas rows that have long left the
// cache.
static float stip_samplekept(const stip_run &r, int64_t i, const img_samplecell &c)
{
    const cam_gen &g = *r.g;
    stip_pixels &k = r.pixels[i];
    const int32_t at = c.y0 * g.width + c.x0;
    if (k.at != at) {
        const float *p = (const float *)g.ref->pixels;
        const float *r0 = p + (size_t)c.y0 * g.width, *r1 = p + (size_t)c.y1 * g.width;
        k = {at, {r0[c.x0], r0[c.x1], r1[c.x0], r1[c.x1]}};
    }
    const float v = img_bilinear(c, k.v[0], k.v[1], k.v[2], k.v[3]);
    return r.invert ? 1.0f - v : v;
}

// The staggered rows of the initial distribution; 0 after the overflow line.
static int stip_initial(stip_run &r)
{
    const cam_gen &g = *r.g;
    const float s = r.s, ox = g.origin[0], oy = g.origin[1], sx = g.size[0], sy = g.size[1];
    sys_log("generating initial stipple distribution...");
    float rem = std::fmod(sx, s);
    if (rem < 0.0f)
        rem += s;
    sys_log("remainder = %f", rem);
    double sum = 0.0;
    int row = 0;
    for (float y = 0.5f * s; y < sy; y += s / 1.2f, row++) {
        for (float x = 0.0f; x < sx + 0.0001f; x += s) {
            float px = x - ox + ((row & 1) ? 0.75f * s : 0.25f * s);
            if (g.op->dir == 2 && (row & 1))
                px = sx - x - rem - ox + 0.75f * s;
            const float py = y - oy;
            if (px < -ox || px > sx - ox || py < -oy || py > sy - oy)
                continue;
            if (r.count >= r.szverts) {
                sys_error("vertices overflow! (size:%lld)", (long long)r.szverts);
                return 0;
            }
            float *p = r.front + 3 * r.count++;
            p[0] = px, p[1] = py, p[2] = g.top;
            sum += stip_sample(r, px, py);
        }
    }
    sys_log("performing stipple advection... (avgdist:%f)", r.count ? sum / (2.0 * r.count) : 0.0);
    return 1;
}

static void stip_showpoints(const stip_run &r)
{
    contour *c = r.g->op->cont;
    if (!c)
        return;
    cont_cutback(c, 0);
    if (r.count > 0)
        cont_addpoly(c, r.front, (uint32_t)std::min<int64_t>(r.count, cont_maxverts), 0, -1, "camop_stipple");
}

// ---------------------------------------------------------------- advection

// Point i at (x, y) in pixel cell c: its weight from the canvas under it
// (step 1), its cell and its bucket.
static void stip_weigh(const stip_run &r, int64_t i, float x, float y, const img_samplecell &c)
{
    const cam_gen &g = *r.g;
    const float v = std::max(stip_samplekept(r, i, c), 0.0f);
    r.weight[i] = 0.5f + 0.5f * v * std::sqrt(v);
    const int32_t cx = (int32_t)std::clamp((x + g.origin[0]) / r.cw, 0.0f, (float)(r.nx - 1));
    const int32_t cy = (int32_t)std::clamp((y + g.origin[1]) / r.ch, 0.0f, (float)(r.ny - 1));
    r.cell[i] = cy * r.nx + cx;
    r.bucket[i] = (uint16_t)(cy >> r.bucketshift);
}

// The push of the four canvas edges on a point dist from one of them.
static float stip_edgepush(float dist, float invm)
{
    const float t = 1.0f - dist * invm;
    if (t <= 0.0f)
        return 0.0f;
    return t >= 1.0f ? 0.005f : 0.005f * t;
}


// Step 3 for point i at (x, y) of weight w in cell c: the neighbour forces
// summed over the 3 x 3 cells around c. The cells of one row lie side by
// side in the index, so each row is one run, read in the order of a walk
// cell by cell. A neighbour out of reach adds +0, which leaves the sum as
// it is: a sum that starts at +0 never becomes -0.
//
// A processor with wider vectors gets a build of its own that takes a block
// in one go: the same operations, so the same sums (fused multiply-adds are
// not among them: they would round otherwise).
SYS_VECBUILDS(static void, stip_forces,
              (const stip_run &r, int32_t i, float x, float y, float w, int32_t c, float k0, float *disp),
              (r, i, x, y, w, c, k0, disp))
{
    const int32_t cx = c % r.nx, cy = c / r.nx;
    const int32_t x0 = std::max(cx - 1, 0), x1 = std::min(cx + 1, r.nx - 1);
    const int32_t y0 = std::max(cy - 1, 0), y1 = std::min(cy + 1, r.ny - 1);
    const float m2 = r.m2, invm = r.invm;
    float fx[stip_block], fy[stip_block];
    for (int32_t row = y0; row <= y1; row++) {
        // The cells a few points further along the row, asked for now: the
        // sort left them in another worker's cache.
        const int32_t ahead = row * r.nx + std::min(x1 + 2, r.nx - 1);
        const int32_t further = row * r.nx + std::min(x1 + 16, r.nx - 1);
        __builtin_prefetch(r.ix + r.start[ahead]);
        __builtin_prefetch(r.iy + r.start[ahead]);
        __builtin_prefetch(r.start + further);
        __builtin_prefetch(r.num + further);
        const int32_t first = r.start[row * r.nx + x0], end = r.start[row * r.nx + x1] + r.num[row * r.nx + x1];
        for (int32_t n = first; n < end; n += stip_block) {
            const int m = std::min(stip_block, end - n);
            const float *qx = r.ix + n, *qy = r.iy + n, *qw = r.iw + n;
            const int32_t *qi = r.ii + n;
            for (int k = 0; k < stip_block; k++) {
                const float dx = qx[k] - x, dy = qy[k] - y, d2 = dx * dx + dy * dy;
                const float d = d2 * vec_fastinvsqrt(d2);
                const float e = d * invm - (w + qw[k]);
                const float f = k0 * e * std::fabs(e) / d;
                // A select on the comparison would stay a branch: the
                // compiler may not run a product that can trap on both
                // sides. A mask of the bits runs both.
                const uint32_t near = 0u - (uint32_t)((d2 <= m2) & (d2 >= 0.0001f) & (qi[k] != i) & (k < m));
                fx[k] = std::bit_cast<float>(std::bit_cast<uint32_t>(dx * f) & near);
                fy[k] = std::bit_cast<float>(std::bit_cast<uint32_t>(dy * f) & near);
            }
            for (int k = 0; k < m; k++) {
                disp[0] += fx[k];
                disp[1] += fy[k];
            }
        }
    }
}

// ---------------------------------------------------------------- chunks

// A pass over the points (weighing or moving them, then gathering them by
// bucket) or over the buckets (sorting them) is cut into r.chunks fixed
// chunks that the threads of the advection take in turn. A chunk writes
// only its own points, slots or buckets, and the chunks of the points
// follow index order, so whoever takes a chunk, the index and the dots are
// those of one thread.

static img_bandrange stip_pointsof(const stip_run &r, int32_t j)
{
    return {r.chunkpoint[j], r.chunkpoint[j + 1]};
}

// Chunk j's points, at the places in `at`, copied to the chunk's own slots
// of the gathering by bucket (a counting sort, so in index order within a
// bucket), with where each bucket ends there: the sort then finds any
// bucket's points chunk after chunk, with no pass of its own to gather them.
static void stip_scatter(const stip_run &r, int32_t j, img_bandrange c, const float *at)
{
    int32_t *end = r.chunkbuckets + (size_t)j * r.buckets;
    std::fill(end, end + r.buckets, 0);
    for (int64_t i = c.row0; i < c.row1; i++)
        end[r.bucket[i]]++;
    int32_t sum = 0;
    for (int32_t k = 0; k < r.buckets; k++) {
        const int32_t here = end[k];
        end[k] = sum;
        sum += here;
    }
    stip_entry *slots = r.gathered + c.row0;
    int32_t *slotcells = r.gatheredcell + c.row0;
    for (int64_t i = c.row0; i < c.row1; i++) {
        const int32_t to = end[r.bucket[i]]++;
        slots[to] = {at[3 * i], at[3 * i + 1], r.weight[i], (int32_t)i};
        slotcells[to] = r.cell[i];
    }
}

// Before the first step: every point weighed where it starts.
static void stip_weighchunk(const stip_run &r, int32_t j)
{
    const img_bandrange c = stip_pointsof(r, j);
    for (int64_t i = c.row0; i < c.row1; i++) {
        const float x = r.front[3 * i], y = r.front[3 * i + 1];
        stip_weigh(r, i, x, y, stip_pixelcell(r, x, y));
    }
    stip_scatter(r, j, c, r.front);
}

// How many points after its move a point is weighed.
constexpr int64_t stip_weighlag = 8;

// Steps 2 and 3 for a chunk of points: each point's new place is found from
// the index alone and written to its own slot of the back buffer, so the
// chunks need nothing from one another and the points move exactly as they
// would one after another. The point keeps its weight of this step beside
// its new place, as the preview shows it, and is weighed for the next step.
static void stip_movechunk(const stip_run &r, int32_t j, float k0, float edge)
{
    const cam_gen &g = *r.g;
    const float ox = g.origin[0], oy = g.origin[1], sx = g.size[0], sy = g.size[1];
    const img_bandrange c = stip_pointsof(r, j);
    // The pixel cells of the points waiting to be weighed, by i % lag.
    img_samplecell waiting[stip_weighlag];
    for (int64_t i = c.row0; i < c.row1; i++) {
        const float *p = r.front + 3 * i;
        const float w = r.weight[i];
        float disp[2] = {0.0f, 0.0f};
        stip_forces(r, (int32_t)i, p[0], p[1], w, r.cell[i], k0, disp);
        disp[0] += (stip_edgepush(p[0] + ox, r.invm) - stip_edgepush(sx - (p[0] + ox), r.invm)) * edge;
        disp[1] += (stip_edgepush(p[1] + oy, r.invm) - stip_edgepush(sy - (p[1] + oy), r.invm)) * edge;
        float *o = r.back + 3 * i;
        o[0] = std::clamp(p[0] + disp[0], -ox, sx - ox);
        o[1] = std::clamp(p[1] + disp[1], -oy, sy - oy);
        o[2] = w;
        // A point that moved into other pixels is weighed some points
        // later, its canvas rows asked for now: they come from memory.
        const img_samplecell at = stip_pixelcell(r, o[0], o[1]);
        if (i - stip_weighlag >= c.row0) {
            const int64_t k = i - stip_weighlag;
            stip_weigh(r, k, r.back[3 * k], r.back[3 * k + 1], waiting[k % stip_weighlag]);
        }
        waiting[i % stip_weighlag] = at;
        if (r.pixels[i].at != at.y0 * g.width + at.x0) {
            const float *pixels = (const float *)g.ref->pixels;
            __builtin_prefetch(pixels + (size_t)at.y0 * g.width + at.x0);
            __builtin_prefetch(pixels + (size_t)at.y1 * g.width + at.x0);
        }
    }
    for (int64_t i = std::max<int64_t>(c.row0, c.row1 - stip_weighlag); i < c.row1; i++)
        stip_weigh(r, i, r.back[3 * i], r.back[3 * i + 1], waiting[i % stip_weighlag]);
    stip_scatter(r, j, c, r.back);
}

// Chunk j's points in the buckets before bucket k.
static int32_t stip_before(const stip_run &r, int32_t j, int32_t k)
{
    return k > 0 ? r.chunkbuckets[(size_t)j * r.buckets + k - 1] : 0;
}

// The slots of bucket k's points in chunk j's part of the gathering.
static img_bandrange stip_slotsof(const stip_run &r, int32_t j, int32_t k)
{
    const int32_t first = r.chunkpoint[j];
    return {first + stip_before(r, j, k), first + r.chunkbuckets[(size_t)j * r.buckets + k]};
}

// A chunk of buckets sorted by cell into the index, each bucket's points
// taken chunk after chunk, so in index order within a cell; at most
// stip_cellcap a cell. A bucket holds whole cell rows, so the cells of a
// row stay side by side; a bucket with a full cell leaves the rest of its
// room unused. The index lays the buckets out one after another.
static void stip_sortchunk(const stip_run &r, int32_t j)
{
    const int32_t k0 = r.chunkbucket[j], k1 = r.chunkbucket[j + 1];
    int32_t next = 0; // where bucket k starts in the index: the points of the buckets before
    for (int32_t p = 0; p < r.chunks && k0 < k1; p++)
        next += stip_before(r, p, k0);
    for (int32_t k = k0; k < k1; k++) {
        const int32_t c0 = r.bucketrow[k] * r.nx, c1 = r.bucketrow[k + 1] * r.nx;
        std::fill(r.num + c0, r.num + c1, 0);
        int32_t points = 0;
        for (int32_t p = 0; p < r.chunks; p++) {
            const img_bandrange e = stip_slotsof(r, p, k);
            points += e.row1 - e.row0;
            for (int32_t n = e.row0; n < e.row1; n++) {
                int32_t &count = r.num[r.gatheredcell[n]];
                count += count < stip_cellcap;
            }
        }
        int32_t at = next;
        for (int32_t cell = c0; cell < c1; cell++) {
            r.start[cell] = at;
            at += r.num[cell];
            r.num[cell] = 0;
        }
        next += points;
        for (int32_t p = 0; p < r.chunks; p++) {
            const img_bandrange e = stip_slotsof(r, p, k);
            for (int32_t n = e.row0; n < e.row1; n++) {
                const int32_t cell = r.gatheredcell[n];
                if (r.num[cell] < stip_cellcap) {
                    const int32_t to = r.start[cell] + r.num[cell]++;
                    const stip_entry &q = r.gathered[n];
                    r.ix[to] = q.x, r.iy[to] = q.y, r.iw[to] = q.w, r.ii[to] = q.i;
                }
            }
        }
    }
}

// ---------------------------------------------------------------- the team

// A step is two passes (sort, move), each of which must end before the next
// begins, thousands of steps a run. A job queued per pass would
// wait at every one of them for sleeping workers to wake, longer than a
// small pass takes. So the advection keeps a team for a shift of steps:
// the caller opens a pass and takes chunks of it like the members, which
// poll between passes for the next. A shift ends with the team, so work
// queued meanwhile gets a worker within a fraction of a second.
constexpr int stip_shiftsteps = 64;

enum stip_passkind { stip_passweigh, stip_passsort, stip_passmove };

namespace {
struct stip_team;

// A member's go flag (set by the caller for each pass it opens, and to
// quit) and done flag (its last write), on a line of their own.
struct alignas(64) stip_member {
    stip_team *team;
    int go;
    int done;
};

struct stip_team {
    const stip_run *r = nullptr;
    float k0 = 0, edge = 0;
    int pass = stip_passweigh; // kind of the open pass, set before it opens
    uint32_t opened = 0;       // passes opened so far
    int quit = 0;
    // The open pass (high 32 bits) and its next chunk (low 32): a thread
    // that takes a chunk learns in the same step which pass it belongs to,
    // and a pass stays open until all its chunks taken are done.
    alignas(64) std::atomic<uint64_t> claim{0};
    alignas(64) std::atomic<int32_t> finished{0}; // chunks of the open pass done
    int passdone = 0; // set by whoever finished the open pass's last chunk
    int members = 0;
    stip_member member[img_maxbands] = {};
};
} // namespace

static void stip_runchunk(const stip_team &t, int32_t j)
{
    const stip_run &r = *t.r;
    switch (t.pass) {
    case stip_passweigh:
        stip_weighchunk(r, j);
        break;
    case stip_passsort:
        stip_sortchunk(r, j);
        break;
    case stip_passmove:
        stip_movechunk(r, j, t.k0, t.edge);
        break;
    }
}

// Takes chunks of the open pass until none is left; whoever finishes the
// last one marks the pass done.
static void stip_work(stip_team &t)
{
    const int32_t chunks = t.r->chunks;
    for (;;) {
        const int32_t j = (int32_t)(uint32_t)t.claim.fetch_add(1, std::memory_order_acq_rel);
        if (j >= chunks)
            return;
        stip_runchunk(t, j);
        if (t.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks)
            img_banddone(t.passdone);
    }
}

// Seconds a wait of the team polls without sleeping before the band wait,
// which sleeps: a pass follows the one before within microseconds, a sleep
// and its wake-up take tens of them.
constexpr double stip_spinseconds = 50e-6;

// Waits for flag like img_bandwait, first polling without sleeping for a
// while; the band wait then bounds it.
static int stip_wait(int &flag)
{
    std::atomic_ref<int> f(flag);
    const double until = sys_seconds() + stip_spinseconds;
    while (!f.load(std::memory_order_acquire))
        if (sys_seconds() > until)
            return img_bandwait(flag);
    return 1;
}

// A member: the go flag is taken back by an exchange, which also sees the
// pass or the quit that set it, so a pass opened before is found by the
// chunks it takes and one opened after sets the flag again.
static void job_stipmember(void *arg)
{
    stip_member &m = *(stip_member *)arg;
    stip_team &t = *m.team;
    while (stip_wait(m.go)) {
        std::atomic_ref<int>(m.go).exchange(0, std::memory_order_acq_rel);
        if (std::atomic_ref<int>(t.quit).load(std::memory_order_acquire))
            break;
        stip_work(t);
    }
    img_banddone(m.done);
}

static void stip_wakemembers(stip_team &t)
{
    for (int i = 0; i < t.members; i++)
        img_banddone(t.member[i].go);
}

// Queues the members: as many as workers are idle, but with the caller no
// more threads than workers, as the pool has one worker per processor.
static void stip_teamstart(stip_team &t)
{
    const int members = std::min({sys_idleworkers(), sys_numthreads.load() - 1, img_maxbands});
    for (int i = 0; i < members; i++) {
        stip_member &m = t.member[t.members];
        m = {&t, 0, 0};
        char name[64];
        snprintf(name, sizeof(name), "stipplemember%d", i);
        // A member the queue refuses is left out: run on this thread it
        // would wait for passes only this thread opens.
        // A member that throws is done, failed: the team's end does not wait
        // for it.
        const sys_failingjobs failing(img_bandfailed, &m.done);
        if (sys_threadjob(name, job_stipmember, &m) >= 0)
            t.members++;
    }
}

// Ends the shift: 1 when every member has left the team.
static int stip_teamstop(stip_team &t)
{
    std::atomic_ref<int>(t.quit).store(1, std::memory_order_release);
    stip_wakemembers(t);
    int finished = 1;
    for (int i = 0; i < t.members; i++)
        finished &= img_bandwait(t.member[i].done);
    return finished;
}

// Opens a pass of kind `pass` and takes part in it; 1 when all its chunks
// are done, 0 when the wait for them was given up (reported).
static int stip_pass(stip_team &t, int pass)
{
    t.pass = pass;
    t.finished.store(0, std::memory_order_relaxed);
    std::atomic_ref<int>(t.passdone).store(0, std::memory_order_relaxed);
    t.claim.store((uint64_t)++t.opened << 32, std::memory_order_release);
    stip_wakemembers(t);
    stip_work(t);
    return stip_wait(t.passdone);
}

// ---------------------------------------------------------------- steps

// One advection step: the index of the points as they stand, then the move;
// 0 when a pass was given up (the points stay where the step before left
// them).
static int stip_iterate(stip_run &r, stip_team &t, int it, int iterations)
{
    const cam_gen &g = *r.g;
    if (!stip_pass(t, stip_passsort) || !stip_pass(t, stip_passmove)) {
        sys_error("camop_stipple: a band of step %d was given up; the points stay where they were", it);
        return 0;
    }
    std::swap(r.front, r.back);
    if (it % 5 == 0)
        stip_showpoints(r);
    g.op->progress.store(0.9f * (float)(it + 1) / (float)iterations, std::memory_order_release);
    return 1;
}

// The advection: the first weighing, then the steps, a shift of them to a
// team.
static void stip_advect(stip_run &r)
{
    const cam_gen &g = *r.g;
    const int iterations = (int)std::trunc(r.a * 4096.0f);
    for (int it = 0; it < iterations;) {
        stip_team t;
        t.r = &r;
        t.k0 = r.a * 0.05f / g.scale, t.edge = 1.0f / g.scale;
        stip_teamstart(t);
        int ok = 1;
        if (it == 0 && !(ok = stip_pass(t, stip_passweigh)))
            sys_error("camop_stipple: a band of step %d was given up; the points stay where they were", 0);
        for (const int end = std::min(iterations, it + stip_shiftsteps); ok && it < end; it++)
            ok = stip_iterate(r, t, it, iterations);
        if (!stip_teamstop(t))
            sys_error("camop_stipple: a member of the advection's team did not end");
        if (!ok)
            return;
    }
}

// ---------------------------------------------------------------- output

// Radii from the canvas, then depths; 0 after the error line for a tool
// without a depth rule.
static int stip_depths(stip_run &r)
{
    const cam_gen &g = *r.g;
    const float rmin = 0.5f * g.op->aux[1], rmax = 0.5f * g.op->aux[2];
    sys_log("sampling image for stipple radii... min:%f max:%f", rmin, rmax);
    for (int64_t i = 0; i < r.count; i++) {
        float *p = r.front + 3 * i;
        const float v = stip_sample(r, p[0], p[1]);
        p[2] = v * rmin + (1.0f - v) * rmax;
    }
    sys_log("calculating stipple depths from diameters and cutter profile...");
    for (int64_t i = 0; i < r.count; i++) {
        float *p = r.front + 3 * i, depth = 0.0f;
        if (!cam_dotdepth(g.t, g.u, p[2], &depth)) {
            sys_error("camop_stipple: tool%d of type %d has no depth rule", g.op->tool, g.t->type);
            return 0;
        }
        p[2] = g.top + depth;
    }
    return 1;
}

static void stip_emit(const stip_run &r)
{
    const cam_gen &g = *r.g;
    const float top = g.top, lowest = g.top - g.size[2];
    for (int64_t i = 0; i < r.count; i++) {
        const float *p = r.front + 3 * i;
        if (!(p[2] < top - g.op->z_min))
            continue;
        const float z = std::clamp(p[2], lowest, top);
        const float verts[6] = {p[0], p[1], top, p[0], p[1], z};
        float end[3];
        toolpath_addpath(end, g.slot, 0, 0, 0, 1, 2, verts);
    }
}

void cam_dotorder(const cam_gen *g)
{
    if (g->op->flags & camop_sortpaths) {
        const float from[3] = {-999999.0f, 0.0f, 0.0f};
        float end[3];
        toolpath_sortpaths(end, g->slot, from, 0, 0, 0.0f);
    } else {
        toolpath_engagepaths(g->slot);
    }
}

void camop_stipple(void *arg)
{
    cam_gen g;
    if (!cam_genbegin(&g, (camop *)arg, "camop_stipple", "CAMOP_STIPPLE"))
        return;
    stip_run r;
    r.g = &g;
    // A damaged file may hold any amount: beyond 1 it would only lengthen
    // the run past its 4,096 iterations.
    const float a = g.op->aux[0];
    r.a = std::isfinite(a) ? std::min(std::fabs(a), 1.0f) : 0.0f;
    r.invert = a < 0.0f;
    if (g.t->type == tool_none) {
        sys_error("camop_stipple: tool%d has no cutter type", g.op->tool);
        cam_genfail(&g);
        return;
    }
    if (!stip_setup(r) || !stip_initial(r) || !stip_pointbuffers(r)) {
        stip_free(r);
        cam_genfail(&g);
        return;
    }
    stip_showpoints(r);
    stip_advect(r);
    if (!stip_depths(r)) {
        stip_free(r);
        cam_genfail(&g);
        return;
    }
    if (!cam_genclaim(&g, 0)) {
        stip_free(r);
        return;
    }
    stip_emit(r);
    stip_free(r);
    if (toolpaths[g.slot].num_paths == 0) {
        cam_genempty(&g,
                     "no stipples: the tool cuts no dot of a diameter between %g and %g below the canvas top. A "
                     "V-bit or a ball-nosed tool cuts dots of many sizes; a flat end mill cuts none smaller than "
                     "itself.",
                     (double)g.op->aux[1], (double)g.op->aux[2]);
        return;
    }
    cam_dotorder(&g);
    cam_genend(&g, 0, nullptr);
}
