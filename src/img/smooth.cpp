// Distance-field smoothing by vector propagation. Each transform seeds the
// pixels on one side of the edge (edge pixels a fraction of a pixel off),
// then sweeps forward and backward over the rows, every pixel adopting the
// seed its neighbours point to when that is nearer, until a sweep changes
// nothing. The inside and outside transforms add into one signed result.
//
// Where the time goes: a pass is a chain (each row waits for the one before
// it, each pixel for its left or right neighbour), so the rows a pass
// changes run on one thread. The result is not the exact Euclidean
// transform (a pixel keeps the seed its neighbours offered, which is now and
// then not the nearest), so no other order of work may replace the sweeps.
// What is saved is work that cannot change a pixel: a row whose neighbours
// have not changed since it last ran in a pass's direction is passed over
// unseen, the rows that may change are checked in bands on the workers
// first, and only those with something to change run. Seeding (the first
// touch of the working memory) and the final mapping run in bands too; the
// inside and outside transforms run side by side. The values are exactly
// those of sweeping every row every time.
#include "img/smooth.h"

#include "img/bands.h"
#include "sys/log.h"
#include "sys/mem.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

// A pixel's state: distance, its seed's distance, offset to its seed.
struct smooth_cand {
    float d, b;
    int32_t vx, vy;
};

// The working arrays of one transform: distances, the integer offsets (dx,
// dy) from each pixel back to its seed, and the seed's own distance. Seeds
// never change (no proposal can beat a seed: it is at least a pixel away
// from any other seed, and seeds lie within half a pixel of 0), so a pixel
// carries its seed's distance along instead of reading it at the seed, a
// read from anywhere in the field.
struct smooth_field {
    float *dist;
    float *base;
    int32_t *vec;
    uint8_t *open;      // a flag per row: whether the coming pass must run it
    uint8_t *stable[2]; // per pass direction (forward, backward), a flag per row: see smooth_pass
    smooth_cand *cand;  // the done row's best proposal per pixel of the running row
    int width, height;
};

// Distances at or below this are seeds, which nothing improves: every
// proposal is above 0.5 (a seed's distance is above -0.5, the nearest
// other seed a whole pixel away).
constexpr float smooth_seedmax = 0.5f;

// Seeds with t the pixel's share of the seeded side: whole pixels at 0,
// edge pixels at 0.5 - t (negative past the half), the rest far away.
static void smooth_seed(const smooth_field &f, const float *src, bool inside, int row0, int row1)
{
    const size_t end = (size_t)row1 * f.width;
    for (size_t i = (size_t)row0 * f.width; i < end; i++) {
        float t = inside ? 1.0f - src[i] : src[i];
        f.dist[i] = f.base[i] = t >= 1.0f ? 0.0f : t > 0.0f ? 0.5f - t : img_smoothfar;
        f.vec[2 * i] = f.vec[2 * i + 1] = 0;
    }
}

// The distance pixel at would get from the seed of its neighbour from,
// which lies at (nx, ny) from it; vx, vy receive the offset to that seed.
static inline float smooth_propose(const smooth_field &f, size_t from, int nx, int ny, int &vx, int &vy)
{
    vx = f.vec[2 * from] - nx;
    vy = f.vec[2 * from + 1] - ny;
    return f.base[from] + std::sqrt((float)(vx * vx + vy * vy));
}

// For every pixel of row y, the best of its neighbours in the row the pass
// has done (y - dir), tried in the order a pixel tries them: behind, beside,
// ahead in the pass's direction, the first of equal distances winning. That
// row stays as it is while row y runs, so these proposals are made apart
// from the row's own chain of left (or right) neighbours.
template <int dir>
static void smooth_donerow(const smooth_field &f, int y, smooth_cand *best)
{
    const int w = f.width;
    const size_t row = (size_t)y * w, done = (size_t)(y - dir) * w;
    for (int x = 0; x < w; x++) {
        smooth_cand c = {INFINITY, 0.0f, 0, 0};
        if (f.dist[row + x] > smooth_seedmax) {
            for (int nx = -dir; nx != 2 * dir; nx += dir) {
                if (x + nx < 0 || x + nx >= w)
                    continue;
                int vx, vy;
                const float d = smooth_propose(f, done + x + nx, nx, -dir, vx, vy);
                if (d < c.d)
                    c = {d, f.base[done + x + nx], vx, vy};
            }
        }
        best[x] = c;
    }
}

static inline void smooth_store(const smooth_field &f, size_t at, const smooth_cand &c)
{
    f.dist[at] = c.d;
    f.base[at] = c.b;
    f.vec[2 * at] = c.vx;
    f.vec[2 * at + 1] = c.vy;
}

// One row of a pass; true when it changed a pixel. dir is +1 forward (the
// row above done, the row left to right, then a right-to-left scan) and -1
// backward (everything mirrored). Along the row each pixel tries the pixel
// before it, then the done row's best; trying the best of a group in place
// of its members one by one keeps the outcome, the first of the smallest.
// The previous pixel's state is carried along rather than read back.
// Seeds are passed over: nothing improves them.
template <int dir>
static bool smooth_row(const smooth_field &f, int y)
{
    const int w = f.width;
    smooth_donerow<dir>(f, y, f.cand);
    const size_t row = (size_t)y * w;
    const int start = dir > 0 ? 0 : w - 1, end = dir > 0 ? w - 1 : 0;
    bool changed = false;
    smooth_cand prev = {};
    for (int x = start;; x += dir) {
        const size_t at = row + x;
        smooth_cand cur = {f.dist[at], f.base[at], f.vec[2 * at], f.vec[2 * at + 1]};
        if (cur.d > smooth_seedmax) {
            const float was = cur.d;
            if (x != start) {
                const int vx = prev.vx + dir, vy = prev.vy;
                const float d = prev.b + std::sqrt((float)(vx * vx + vy * vy));
                if (d < cur.d)
                    cur = {d, prev.b, vx, vy};
            }
            if (f.cand[x].d < cur.d)
                cur = f.cand[x];
            if (cur.d < was) {
                smooth_store(f, at, cur);
                changed = true;
            }
        }
        prev = cur;
        if (x == end)
            break;
    }
    for (int x = end - dir; w > 1 && x != start - dir; x -= dir) {
        const size_t at = row + x;
        smooth_cand cur = {f.dist[at], f.base[at], f.vec[2 * at], f.vec[2 * at + 1]};
        if (cur.d > smooth_seedmax) {
            const int vx = prev.vx - dir, vy = prev.vy;
            const float d = prev.b + std::sqrt((float)(vx * vx + vy * vy));
            if (d < cur.d) {
                cur = {d, prev.b, vx, vy};
                smooth_store(f, at, cur);
                changed = true;
            }
        }
        prev = cur;
    }
    return changed;
}

// True when some pixel of row y, seeds aside, has a neighbour whose seed is
// strictly nearer among those a pass of direction dir tries: its own row's
// and the row the pass has done (above going forward, below going back).
static bool smooth_rowopen(const smooth_field &f, int y, int dir)
{
    const int w = f.width;
    for (int x = 0; x < w; x++) {
        const size_t at = (size_t)y * w + x;
        const float d = f.dist[at];
        if (!(d > smooth_seedmax))
            continue;
        int vx, vy;
        if (x > 0 && smooth_propose(f, at - 1, -1, 0, vx, vy) < d)
            return true;
        if (x + 1 < w && smooth_propose(f, at + 1, 1, 0, vx, vy) < d)
            return true;
        const size_t done = at - (ptrdiff_t)dir * w;
        for (int nx = -1; nx <= 1; nx++)
            if (x + nx >= 0 && x + nx < w && smooth_propose(f, done + nx, nx, -dir, vx, vy) < d)
                return true;
    }
    return false;
}

// A band of the check before a pass: rows [row0, row1) of the field. A row
// known stable is not looked at; a row found to have nothing to change is
// stable from now on.
struct smooth_band {
    const smooth_field *f;
    uint8_t *open, *stable;
    int dir;
    int row0, row1, done;
};

static void job_smoothopen(void *arg)
{
    smooth_band *b = (smooth_band *)arg;
    for (int y = b->row0; y < b->row1; y++) {
        b->open[y] = !b->stable[y] && smooth_rowopen(*b->f, y, b->dir);
        b->stable[y] |= !b->open[y];
    }
    img_banddone(b->done);
}

// One pass, forward (dir +1, rows 1 .. height - 1) or backward (-1, rows
// height - 2 .. 0); true when it changed a pixel. A row changes in a pass
// only when one of its pixels has a nearer seed next to it when the pass
// reaches it: in its own row or in the row the pass has done. After a row
// ran in a pass it has none of these (a pixel took the best of them, and a
// neighbour that changed later took this pixel's own seed), so the row is
// stable in that direction until its done row changes: stable[dir] keeps
// this. Its own row changing keeps it too: the other rows' offers were no
// better than its pixels before, and its pixels only came nearer.
// Rows not stable are checked first, in row bands on the workers; a row then
// runs when it had something to change or when the row before it in the
// pass changed. Every other row would run through without a change, so the
// pass ends exactly where running every row would.
static bool smooth_pass(const smooth_field &f, int dir)
{
    uint8_t *open = f.open;
    uint8_t *stable = f.stable[dir > 0 ? 0 : 1], *other = f.stable[dir > 0 ? 1 : 0];
    const int first = dir > 0 ? 1 : f.height - 2, end = dir > 0 ? f.height : -1;
    constexpr img_bandrule rule = {img_bandsplusone, 0, true, false, 1};
    const int lo = dir > 0 ? 1 : 0, hi = dir > 0 ? f.height : f.height - 1;
    if (!img_bands<smooth_band>(rule, lo, hi, "distsmooth check[%d] %d->%d", job_smoothopen,
                                [&](const img_bandrange &) {
                                    smooth_band b;
                                    b.f = &f;
                                    b.open = open;
                                    b.stable = stable;
                                    b.dir = dir;
                                    return b;
                                })) {
        // A band given up: run every row.
        std::fill(open + lo, open + hi, (uint8_t)1);
        std::fill(stable + lo, stable + hi, (uint8_t)0);
    }
    bool changed = false, before = false;
    for (int y = first; y != end; y += dir) {
        if (!before && !open[y])
            continue;
        before = dir > 0 ? smooth_row<1>(f, y) : smooth_row<-1>(f, y);
        stable[y] = 1;
        if (before) {
            // The next row's done row changed, and so did the row the other
            // direction takes as the done row of the row behind.
            if (y + dir != end)
                stable[y + dir] = 0;
            if (y - dir >= 0 && y - dir < f.height)
                other[y - dir] = 0;
        }
        changed |= before;
    }
    return changed;
}

// Sweeps (a forward pass, then a backward one) until a sweep changes
// nothing. A field of one row gets no sweeps at all: each pixel keeps only
// its own seed.
static void smooth_propagate(const smooth_field &f)
{
    if (f.height < 2 || f.width < 1)
        return;
    for (bool changed = true; changed;) {
        changed = smooth_pass(f, 1);
        changed |= smooth_pass(f, -1);
    }
}

// One transform as a job: the propagation of its seeds.
struct smooth_transform {
    smooth_field f;
    int done;
};

static void job_smoothtransform(void *arg)
{
    smooth_transform *t = (smooth_transform *)arg;
    smooth_propagate(t->f);
    img_banddone(t->done);
}

// A band of rows of both transforms, for their seeding (the first touch of
// their memory, whose pages the kernel clears) and for the final mapping.
struct smooth_rows {
    const smooth_field *in, *out;
    const float *src;
    float scale, offset;
    int row0, row1, done;
};

static void job_smoothseed(void *arg)
{
    smooth_rows *b = (smooth_rows *)arg;
    smooth_seed(*b->in, b->src, true, b->row0, b->row1);
    smooth_seed(*b->out, b->src, false, b->row0, b->row1);
    img_banddone(b->done);
}

// The same arithmetic, in the same order, as accumulating the signed
// distance from 0 and then mapping it; into the inside distances.
static void job_smoothmap(void *arg)
{
    smooth_rows *b = (smooth_rows *)arg;
    const size_t end = (size_t)b->row1 * b->in->width;
    float *result = b->in->dist;
    const float *outdist = b->out->dist;
    for (size_t i = (size_t)b->row0 * b->in->width; i < end; i++) {
        float r = 0.0f;
        r -= -1.0f * std::max(result[i], 0.0f);
        r -= 1.0f * std::max(outdist[i], 0.0f);
        result[i] = r * -b->scale + b->offset;
    }
    img_banddone(b->done);
}

// Runs body over the rows of both transforms in bands; false when a band
// was given up (reported).
static bool smooth_byrows(const smooth_transform &in, const smooth_transform &out, const float *src, float scale,
                          float offset, const char *name, job_function body)
{
    constexpr img_bandrule rule = {img_bandsplusone, 0, true, false, 1};
    return img_bands<smooth_rows>(rule, 0, in.f.height, name, body, [&](const img_bandrange &) {
        smooth_rows b;
        b.in = &in.f;
        b.out = &out.f;
        b.src = src;
        b.scale = scale;
        b.offset = offset;
        return b;
    });
}

static void smooth_freearrays(smooth_field &f)
{
    sys_free(f.vec);
    sys_free(f.base);
    sys_free(f.open);
    sys_free(f.cand);
    f = {f.dist, nullptr, nullptr, nullptr, {nullptr, nullptr}, nullptr, f.width, f.height};
}

// The offsets, seed distances and row flags of one transform; false
// (reported) when memory is short, the arrays then freed.
static bool smooth_arrays(smooth_field &f, float *dist, int width, int height)
{
    const size_t n = (size_t)width * height;
    f = {dist, nullptr, nullptr, nullptr, {nullptr, nullptr}, nullptr, width, height};
    if (!n)
        return true;
    f.vec = n * 8 <= INT32_MAX ? (int32_t *)sys_malloc((int32_t)(n * 8)) : nullptr;
    f.base = f.vec ? (float *)sys_malloc((int32_t)(n * 4)) : nullptr;
    f.open = f.base ? (uint8_t *)sys_calloc(3, height) : nullptr;
    f.cand = f.open ? (smooth_cand *)sys_malloc((int32_t)(width * sizeof(smooth_cand))) : nullptr;
    if (f.cand) {
        f.stable[0] = f.open + height;
        f.stable[1] = f.open + 2 * height;
        return true;
    }
    sys_error("img_scalardistsmooth: failed to allocate offset vectors");
    smooth_freearrays(f);
    return false;
}

image *img_scalardistsmooth(const image *img, float scale, float offset)
{
    if (!img_isscalar(img, "img_scalardistsmooth"))
        return nullptr;
    image *out = img_allocderived(img, img_namesmth, img->width, img->height, 4);
    if (!out) {
        sys_error("img_scalardistsmooth: failed to allocate image for returning");
        return nullptr;
    }
    image *tmp = img_alloc("smoothtmp", img->width, img->height, 4);
    if (!tmp) {
        sys_error("img_scalardistsmooth: failed to allocate temporary image");
        img_free(out);
        return nullptr;
    }
    // The inside distances go into the result's pixels, the outside ones
    // into the temporary; they are combined at the end.
    smooth_transform in = {}, outside = {};
    if (!smooth_arrays(in.f, (float *)out->pixels, img->width, img->height) ||
        !smooth_arrays(outside.f, (float *)tmp->pixels, img->width, img->height)) {
        smooth_freearrays(in.f);
        img_free(tmp);
        img_free(out);
        return nullptr;
    }
    const float *src = (const float *)img->pixels;
    if (!smooth_byrows(in, outside, src, scale, offset, "distsmooth seed[%d] %d->%d", job_smoothseed))
        return nullptr; // a stuck band may still write any of the arrays: they are left to it
    // The outside transform goes to an idle worker, as a band would; with
    // none idle, both run here rather than wait in the queue.
    if (sys_idleworkers() > 0)
        img_bandstart("distsmooth outside", job_smoothtransform, &outside, 0, 2);
    else
        job_smoothtransform(&outside);
    job_smoothtransform(&in);
    if (!img_bandwait(outside.done, 1)) {
        // The stuck job may still write the outside arrays: they are left to it.
        smooth_freearrays(in.f);
        img_free(out);
        return nullptr;
    }
    if (!smooth_byrows(in, outside, src, scale, offset, "distsmooth map[%d] %d->%d", job_smoothmap))
        return nullptr; // a stuck band may still write the result: it is left to it
    smooth_freearrays(in.f);
    smooth_freearrays(outside.f);
    img_free(tmp);
    return out;
}
