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
// first, and only those with something to change run. Within a row, the
// offers that do not hang on the row's own chain are made four pixels at a
// time, and a chain costs a pixel only where it wins. Seeding (the first
// touch of the working memory) and the final mapping run in bands too; the
// inside and outside transforms run side by side; a workspace keeps the
// memory between calls. The values are exactly those of sweeping every row
// every time.
#include "img/smooth.h"

#include "img/bands.h"
#include "sys/log.h"
#include "sys/mem.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

// A pixel's state: distance, its seed's distance, offset to its seed.
struct smooth_cand {
    float d, b;
    int32_t vx, vy;
};

// A row's working copy, in x order with smooth_pad slots either side (their
// distances 0, so they read as seeds): the state each pixel reaches (first
// the best of its own and the done row's offers, then what the row's chains
// make of it), its distance before the row ran, the done row's best offer,
// the offer from the previous pixel in the scan and whether it wins.
struct smooth_scratch {
    float *d, *b, *cd, *od, *pd;
    int32_t *vx, *vy;
    uint8_t *win;
    bool small; // every squared length below 2^24: see smooth_len4
};
constexpr int smooth_pad = 4;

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
    smooth_scratch scratch; // the running row's working copy
    int width, height;
};

// Distances at or below this are seeds, which nothing improves: every
// proposal is above 0.5 (a seed's distance is above -0.5, the nearest
// other seed a whole pixel away).
constexpr float smooth_seedmax = 0.5f;

// Seeds with t the pixel's share of the seeded side: whole pixels at 0,
// edge pixels at 0.5 - t (negative past the half), the rest far away.
static inline __m128 smooth_select(__m128 m, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
}

static inline __m128i smooth_selecti(__m128 m, __m128i a, __m128i b)
{
    const __m128i mi = _mm_castps_si128(m);
    return _mm_or_si128(_mm_and_si128(mi, a), _mm_andnot_si128(mi, b));
}

static inline float smooth_seedof(float t)
{
    return t >= 1.0f ? 0.0f : t > 0.0f ? 0.5f - t : img_smoothfar;
}

static void smooth_seed(const smooth_field &f, const float *src, bool inside, int row0, int row1)
{
    const size_t end = (size_t)row1 * f.width;
    size_t i = (size_t)row0 * f.width;
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f);
    const __m128 far = _mm_set1_ps(img_smoothfar);
    for (; i + 4 <= end; i += 4) {
        const __m128 v = _mm_loadu_ps(src + i), t = inside ? _mm_sub_ps(one, v) : v;
        const __m128 edge = smooth_select(_mm_cmpgt_ps(t, zero), _mm_sub_ps(half, t), far);
        const __m128 d = smooth_select(_mm_cmpge_ps(t, one), zero, edge);
        _mm_storeu_ps(f.dist + i, d);
        _mm_storeu_ps(f.base + i, d);
        _mm_storeu_si128((__m128i *)(f.vec + 2 * i), _mm_setzero_si128());
        _mm_storeu_si128((__m128i *)(f.vec + 2 * i + 4), _mm_setzero_si128());
    }
    for (; i < end; i++) {
        f.dist[i] = f.base[i] = smooth_seedof(inside ? 1.0f - src[i] : src[i]);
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

// The length of four offsets as the scalar code makes it, to the bit:
// sqrt((float)(vx * vx + vy * vy)). In a field no side of which passes
// smooth_smallside, every offset is at most that long along each axis, and
// the squares and their sum are whole numbers below 2^24, exact in float;
// otherwise they are exact in double, and rounding the sum to float rounds
// the same integer.
constexpr int smooth_smallside = 2896;

static inline __m128 smooth_len4(__m128i vx, __m128i vy, bool small)
{
    if (small) {
        const __m128 x = _mm_cvtepi32_ps(vx), y = _mm_cvtepi32_ps(vy);
        return _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)));
    }
    const __m128d xl = _mm_cvtepi32_pd(vx), yl = _mm_cvtepi32_pd(vy);
    const __m128d xh = _mm_cvtepi32_pd(_mm_shuffle_epi32(vx, 0xEE));
    const __m128d yh = _mm_cvtepi32_pd(_mm_shuffle_epi32(vy, 0xEE));
    const __m128 lo = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(xl, xl), _mm_mul_pd(yl, yl)));
    const __m128 hi = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(xh, xh), _mm_mul_pd(yh, yh)));
    return _mm_sqrt_ps(_mm_movelh_ps(lo, hi));
}

// The offsets of pixels at .. at + 3, from their interleaved pairs.
static inline void smooth_loadvec(const int32_t *vec, size_t at, __m128i &vx, __m128i &vy)
{
    const __m128 a = _mm_castsi128_ps(_mm_loadu_si128((const __m128i *)(vec + 2 * at)));
    const __m128 b = _mm_castsi128_ps(_mm_loadu_si128((const __m128i *)(vec + 2 * at + 4)));
    vx = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    vy = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Pixel x's state before the row's chains: the best of the done row's
// offers (behind, beside, ahead in the pass's direction, the first of equal
// distances winning) when it beats the pixel's own; seeds keep theirs.
template <int dir>
static void smooth_donebest(const smooth_field &f, const smooth_scratch &s, size_t row, size_t done, int x)
{
    const int w = f.width, i = x + smooth_pad;
    smooth_cand c = {INFINITY, 0.0f, 0, 0};
    const float od = f.dist[row + x];
    if (od > smooth_seedmax) {
        for (int nx = -dir; nx != 2 * dir; nx += dir) {
            if (x + nx < 0 || x + nx >= w)
                continue;
            int vx, vy;
            const float d = smooth_propose(f, done + x + nx, nx, -dir, vx, vy);
            if (d < c.d)
                c = {d, f.base[done + x + nx], vx, vy};
        }
    }
    s.cd[i] = c.d;
    s.od[i] = od;
    if (!(c.d < od))
        c = {od, f.base[row + x], f.vec[2 * (row + x)], f.vec[2 * (row + x) + 1]};
    s.d[i] = c.d, s.b[i] = c.b, s.vx[i] = c.vx, s.vy[i] = c.vy;
}

// Lanes where two offsets are the same, all ones.
static inline __m128i smooth_sameoffset(__m128i ax, __m128i ay, __m128i bx, __m128i by)
{
    return _mm_and_si128(_mm_cmpeq_epi32(ax, bx), _mm_cmpeq_epi32(ay, by));
}

// The same for pixels x .. x + 3, all with three done-row neighbours.
template <int dir>
static void smooth_donebest4(const smooth_field &f, const smooth_scratch &s, size_t row, size_t done, int x)
{
    const int i = x + smooth_pad;
    // The three offers, each the seed's offset from the pixel and its distance.
    __m128i vx[3], vy[3];
    for (int k = 0; k < 3; k++) {
        const int nx = (k - 1) * dir;
        smooth_loadvec(f.vec, done + x + nx, vx[k], vy[k]);
        vx[k] = _mm_sub_epi32(vx[k], _mm_set1_epi32(nx));
        vy[k] = _mm_add_epi32(vy[k], _mm_set1_epi32(dir));
    }
    __m128 cd = _mm_set1_ps(INFINITY), cb = _mm_setzero_ps();
    __m128i cvx = _mm_setzero_si128(), cvy = _mm_setzero_si128();
    // Neighbours pointing at one seed make one offer (the offset from the
    // pixel names the seed, whose distance they all carry), and the first
    // of equal offers wins: where all three agree, the first is the best.
    const __m128i same = _mm_and_si128(smooth_sameoffset(vx[0], vy[0], vx[1], vy[1]),
                                       smooth_sameoffset(vx[0], vy[0], vx[2], vy[2]));
    const int offers = _mm_movemask_epi8(same) == 0xFFFF ? 1 : 3;
    for (int k = 0; k < offers; k++) {
        const size_t from = done + x + (k - 1) * dir;
        const __m128 b = _mm_loadu_ps(f.base + from);
        const __m128 d = _mm_add_ps(b, smooth_len4(vx[k], vy[k], s.small));
        const __m128 m = _mm_cmplt_ps(d, cd);
        cd = smooth_select(m, d, cd);
        cb = smooth_select(m, b, cb);
        cvx = smooth_selecti(m, vx[k], cvx);
        cvy = smooth_selecti(m, vy[k], cvy);
    }
    const __m128 od = _mm_loadu_ps(f.dist + row + x);
    cd = smooth_select(_mm_cmpgt_ps(od, _mm_set1_ps(smooth_seedmax)), cd, _mm_set1_ps(INFINITY));
    __m128i ovx, ovy;
    smooth_loadvec(f.vec, row + x, ovx, ovy);
    const __m128 take = _mm_cmplt_ps(cd, od);
    _mm_storeu_ps(s.cd + i, cd);
    _mm_storeu_ps(s.od + i, od);
    _mm_storeu_ps(s.d + i, smooth_select(take, cd, od));
    _mm_storeu_ps(s.b + i, smooth_select(take, cb, _mm_loadu_ps(f.base + row + x)));
    _mm_storeu_si128((__m128i *)(s.vx + i), smooth_selecti(take, cvx, ovx));
    _mm_storeu_si128((__m128i *)(s.vy + i), smooth_selecti(take, cvy, ovy));
}

// For every pixel, the offer of its neighbour at x - step (the one before it
// in the scan) in its working state, and whether the offer wins: below the
// pixel's distance before the row and, in the forward scan (cd not null),
// not above the done row's best. Every pixel is done, the first of the scan
// too (its offer comes from the padding; the caller clears its flag).
static void smooth_offers(const smooth_scratch &s, int w, int step, const float *cd)
{
    const __m128 seedmax = _mm_set1_ps(smooth_seedmax);
    const float *b = s.b, *od = s.od, *cur = s.d;
    const int32_t *vxs = s.vx, *vys = s.vy;
    float *pd = s.pd;
    uint8_t *win = s.win;
    for (int x = 0; x < w; x += 4) {
        const int i = x + smooth_pad, p = i - step;
        const __m128i vx = _mm_add_epi32(_mm_loadu_si128((const __m128i *)(vxs + p)), _mm_set1_epi32(step));
        const __m128i vy = _mm_loadu_si128((const __m128i *)(vys + p));
        const __m128 d = _mm_add_ps(_mm_loadu_ps(b + p), smooth_len4(vx, vy, s.small));
        const __m128 o = _mm_loadu_ps(od + i);
        __m128 m = _mm_and_ps(_mm_cmpgt_ps(o, seedmax), _mm_cmplt_ps(d, cd ? o : _mm_loadu_ps(cur + i)));
        if (cd)
            m = _mm_andnot_ps(_mm_cmplt_ps(_mm_loadu_ps(cd + i), d), m);
        _mm_storeu_ps(pd + i, d);
        // Each lane's all-ones or zero mask, narrowed to a byte 0 or 1.
        const __m128i bits = _mm_srli_epi32(_mm_castps_si128(m), 31);
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(bits, bits), _mm_setzero_si128());
        const int32_t four = _mm_cvtsi128_si32(packed);
        std::memcpy(win + i, &four, 4);
    }
}

// One chain of a scan going step (+1 or -1) from pixel x: the offer of the
// seed (b, vx, vy) the pixel before took, tried by pixels x, x + step, ...
// four at a time, while it wins (as smooth_offers says). Writes the pixels
// it wins and returns the first it does not win (it keeps its state).
static int smooth_chain(const smooth_scratch &s, int x, int step, float b, int vx, int vy, bool forward)
{
    const __m128 seedmax = _mm_set1_ps(smooth_seedmax), bb = _mm_set1_ps(b);
    const __m128i lanes = step > 0 ? _mm_set_epi32(4, 3, 2, 1) : _mm_set_epi32(-4, -3, -2, -1);
    const __m128i vyy = _mm_set1_epi32(vy);
    for (;;) {
        const int i = x + smooth_pad;
        const __m128i cvx = _mm_add_epi32(_mm_set1_epi32(vx), lanes);
        const __m128 d = _mm_add_ps(bb, smooth_len4(cvx, vyy, s.small));
        // The four pixels in scan order.
        __m128 od, cur, cd;
        if (step > 0) {
            od = _mm_loadu_ps(s.od + i);
            cur = _mm_loadu_ps(s.d + i);
            cd = _mm_loadu_ps(s.cd + i);
        } else {
            od = _mm_shuffle_ps(_mm_loadu_ps(s.od + i - 3), _mm_loadu_ps(s.od + i - 3), 0x1B);
            cur = _mm_shuffle_ps(_mm_loadu_ps(s.d + i - 3), _mm_loadu_ps(s.d + i - 3), 0x1B);
            cd = _mm_shuffle_ps(_mm_loadu_ps(s.cd + i - 3), _mm_loadu_ps(s.cd + i - 3), 0x1B);
        }
        __m128 win = _mm_and_ps(_mm_cmpgt_ps(od, seedmax), _mm_cmplt_ps(d, forward ? od : cur));
        if (forward)
            win = _mm_andnot_ps(_mm_cmplt_ps(cd, d), win);
        const int bits = _mm_movemask_ps(win);
        if (bits == 15) {
            // All four won: their states go back whole.
            const int at = step > 0 ? i : i - 3;
            _mm_storeu_ps(s.d + at, step > 0 ? d : _mm_shuffle_ps(d, d, 0x1B));
            _mm_storeu_ps(s.b + at, bb);
            _mm_storeu_si128((__m128i *)(s.vx + at), step > 0 ? cvx : _mm_shuffle_epi32(cvx, 0x1B));
            _mm_storeu_si128((__m128i *)(s.vy + at), vyy);
            x += 4 * step;
            vx += 4 * step;
            continue;
        }
        const int run = __builtin_ctz(~bits);
        alignas(16) float ds[4];
        alignas(16) int32_t xs[4];
        _mm_store_ps(ds, d);
        _mm_store_si128((__m128i *)xs, cvx);
        for (int k = 0; k < run; k++) {
            const int at = i + k * step;
            s.d[at] = ds[k], s.b[at] = b, s.vx[at] = xs[k], s.vy[at] = vy;
        }
        return x + run * step;
    }
}

// One scan of the row going step from pixel first to pixel last: a pixel
// whose neighbour before it kept its working state takes that neighbour's
// offer when smooth_offers found it wins; after a pixel took an offer, the
// chain of that seed goes on as far as it wins.
static void smooth_scan(const smooth_scratch &s, int first, int last, int step, bool forward)
{
    for (int x = first; x != last + step;) {
        const int i = x + smooth_pad;
        if (!s.win[i]) {
            // Most pixels keep their state: pass over sixteen flags at once.
            if (step > 0 && x + 16 <= last &&
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(s.win + i)),
                                                 _mm_setzero_si128())) == 0xFFFF)
                x += 16;
            else if (step < 0 && x - 16 >= last &&
                     _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(s.win + i - 15)),
                                                      _mm_setzero_si128())) == 0xFFFF)
                x -= 16;
            else
                x += step;
            continue;
        }
        const int p = i - step;
        const float b = s.b[p];
        const int vx = s.vx[p] + step, vy = s.vy[p];
        s.d[i] = s.pd[i], s.b[i] = b, s.vx[i] = vx, s.vy[i] = vy;
        if (x == last)
            break;
        x = smooth_chain(s, x + step, step, b, vx, vy, forward);
        if ((step > 0 && x > last) || (step < 0 && x < last))
            break;
        x += step;
    }
}

// One row of a pass; true when it changed a pixel. dir is +1 forward (the
// row above done, the row left to right, then a right-to-left scan) and -1
// backward (everything mirrored). Along the row each pixel tries the pixel
// before it, then the done row's best; trying the best of a group in place
// of its members one by one keeps the outcome, the first of the smallest.
// The offers that do not hang on the row's own chains are made four pixels
// at a time; a chain then costs a pixel only where it wins. Seeds are
// passed over: nothing improves them.
template <int dir>
static bool smooth_row(const smooth_field &f, int y)
{
    const int w = f.width;
    const smooth_scratch &s = f.scratch;
    const size_t row = (size_t)y * w, done = (size_t)(y - dir) * w;
    int x = 0;
    if (w >= 6) {
        smooth_donebest<dir>(f, s, row, done, 0);
        for (x = 1; x + 4 <= w - 1; x += 4)
            smooth_donebest4<dir>(f, s, row, done, x);
    }
    for (; x < w; x++)
        smooth_donebest<dir>(f, s, row, done, x);
    const int start = dir > 0 ? 0 : w - 1, end = dir > 0 ? w - 1 : 0;
    smooth_offers(s, w, dir, s.cd);
    s.win[start + smooth_pad] = 0;
    smooth_scan(s, start, end, dir, true);
    if (w > 1) {
        smooth_offers(s, w, -dir, nullptr);
        s.win[end + smooth_pad] = 0;
        smooth_scan(s, end, start, -dir, false);
    }
    // Pixels that kept their state hold it unchanged in the working copy, so
    // the whole row goes back.
    __m128i any = _mm_setzero_si128();
    for (x = 0; x + 4 <= w; x += 4) {
        const int i = x + smooth_pad;
        const __m128 d = _mm_loadu_ps(s.d + i);
        any = _mm_or_si128(any, _mm_castps_si128(_mm_cmplt_ps(d, _mm_loadu_ps(s.od + i))));
        _mm_storeu_ps(f.dist + row + x, d);
        _mm_storeu_ps(f.base + row + x, _mm_loadu_ps(s.b + i));
        const __m128i vx = _mm_loadu_si128((const __m128i *)(s.vx + i));
        const __m128i vy = _mm_loadu_si128((const __m128i *)(s.vy + i));
        _mm_storeu_si128((__m128i *)(f.vec + 2 * (row + x)), _mm_unpacklo_epi32(vx, vy));
        _mm_storeu_si128((__m128i *)(f.vec + 2 * (row + x) + 4), _mm_unpackhi_epi32(vx, vy));
    }
    bool changed = _mm_movemask_epi8(any) != 0;
    for (; x < w; x++) {
        const int i = x + smooth_pad;
        changed |= s.d[i] < s.od[i];
        f.dist[row + x] = s.d[i], f.base[row + x] = s.b[i];
        f.vec[2 * (row + x)] = s.vx[i], f.vec[2 * (row + x) + 1] = s.vy[i];
    }
    return changed;
}

// True when some pixel of row y, seeds aside, has a neighbour whose seed is
// strictly nearer among those a pass of direction dir tries: its own row's
// and the row the pass has done (above going forward, below going back).
static bool smooth_pixelopen(const smooth_field &f, int y, int dir, int x)
{
    const int w = f.width;
    const size_t at = (size_t)y * w + x;
    const float d = f.dist[at];
    if (!(d > smooth_seedmax))
        return false;
    int vx, vy;
    if (x > 0 && smooth_propose(f, at - 1, -1, 0, vx, vy) < d)
        return true;
    if (x + 1 < w && smooth_propose(f, at + 1, 1, 0, vx, vy) < d)
        return true;
    const size_t done = at - (ptrdiff_t)dir * w;
    for (int nx = -1; nx <= 1; nx++)
        if (x + nx >= 0 && x + nx < w && smooth_propose(f, done + nx, nx, -dir, vx, vy) < d)
            return true;
    return false;
}

// The offer of the neighbours at (nx, ny) of pixels at .. at + 3 beats any
// of their distances d.
static inline __m128 smooth_beats4(const smooth_field &f, size_t from, int nx, int ny, __m128 d)
{
    __m128i vx, vy;
    smooth_loadvec(f.vec, from, vx, vy);
    vx = _mm_sub_epi32(vx, _mm_set1_epi32(nx));
    vy = _mm_sub_epi32(vy, _mm_set1_epi32(ny));
    return _mm_cmplt_ps(_mm_add_ps(_mm_loadu_ps(f.base + from), smooth_len4(vx, vy, f.scratch.small)), d);
}

static bool smooth_rowopen(const smooth_field &f, int y, int dir)
{
    const int w = f.width;
    const size_t row = (size_t)y * w, done = (size_t)(y - dir) * w;
    const __m128 seedmax = _mm_set1_ps(smooth_seedmax);
    int x = 0;
    if (w >= 6) {
        if (smooth_pixelopen(f, y, dir, 0))
            return true;
        // Pixels 1 .. w - 2 four at a time: all their neighbours are there.
        for (x = 1; x + 4 <= w - 1; x += 4) {
            const __m128 d = _mm_loadu_ps(f.dist + row + x);
            const __m128 live = _mm_cmpgt_ps(d, seedmax);
            if (!_mm_movemask_ps(live))
                continue;
            __m128 open = smooth_beats4(f, row + x - 1, -1, 0, d);
            open = _mm_or_ps(open, smooth_beats4(f, row + x + 1, 1, 0, d));
            for (int nx = -1; nx <= 1; nx++)
                open = _mm_or_ps(open, smooth_beats4(f, done + x + nx, nx, -dir, d));
            if (_mm_movemask_ps(_mm_and_ps(open, live)))
                return true;
        }
    }
    for (; x < w; x++)
        if (smooth_pixelopen(f, y, dir, x))
            return true;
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
    size_t i = (size_t)b->row0 * b->in->width;
    // max(0, d) packed is std::max(d, 0) to the bit: both keep d unless d < 0.
    const __m128 zero = _mm_setzero_ps(), minus = _mm_set1_ps(-1.0f), plus = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(-b->scale), offset = _mm_set1_ps(b->offset);
    for (; i + 4 <= end; i += 4) {
        __m128 r = _mm_sub_ps(zero, _mm_mul_ps(minus, _mm_max_ps(zero, _mm_loadu_ps(result + i))));
        r = _mm_sub_ps(r, _mm_mul_ps(plus, _mm_max_ps(zero, _mm_loadu_ps(outdist + i))));
        _mm_storeu_ps(result + i, _mm_add_ps(_mm_mul_ps(r, scale), offset));
    }
    for (; i < end; i++) {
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

// The scratch arrays as one list, for allocating and freeing them.
static void **smooth_scratcharrays(smooth_scratch &s, int index)
{
    void **arrays[8] = {(void **)&s.d,  (void **)&s.b,  (void **)&s.cd, (void **)&s.od,
                        (void **)&s.pd, (void **)&s.vx, (void **)&s.vy, (void **)&s.win};
    return arrays[index];
}
constexpr int smooth_scratchcount = 8;

static void smooth_freearrays(smooth_field &f)
{
    sys_free(f.vec);
    sys_free(f.base);
    sys_free(f.open);
    for (int k = 0; k < smooth_scratchcount; k++)
        sys_free(*smooth_scratcharrays(f.scratch, k));
    f = {f.dist, nullptr, nullptr, nullptr, {nullptr, nullptr}, {}, f.width, f.height};
}

// The offsets, seed distances, row flags and row scratch of one transform;
// false (reported) when memory is short, the arrays then freed. A field of
// one row is never swept and needs no scratch.
static bool smooth_arrays(smooth_field &f, float *dist, int width, int height)
{
    const size_t n = (size_t)width * height;
    f = {dist, nullptr, nullptr, nullptr, {nullptr, nullptr}, {}, width, height};
    if (!n)
        return true;
    f.vec = n * 8 <= INT32_MAX ? (int32_t *)sys_malloc((int32_t)(n * 8)) : nullptr;
    f.base = f.vec ? (float *)sys_malloc((int32_t)(n * 4)) : nullptr;
    f.open = f.base ? (uint8_t *)sys_calloc(3, height) : nullptr;
    bool ok = f.open != nullptr;
    for (int k = 0; k < smooth_scratchcount && ok && height > 1; k++) {
        // Every array is 4 bytes a slot but the flags.
        const int size = k == smooth_scratchcount - 1 ? 1 : 4;
        const size_t bytes = ((size_t)width + 2 * smooth_pad) * size;
        void *block = bytes <= INT32_MAX ? sys_calloc(1, (int32_t)bytes) : nullptr;
        *smooth_scratcharrays(f.scratch, k) = block;
        ok = block != nullptr;
    }
    if (ok) {
        f.scratch.small = width <= smooth_smallside && height <= smooth_smallside;
        f.stable[0] = f.open + height;
        f.stable[1] = f.open + 2 * height;
        return true;
    }
    sys_error("img_scalardistsmooth: failed to allocate offset vectors");
    smooth_freearrays(f);
    return false;
}

// What a workspace keeps between calls: both transforms' arrays and the
// temporary image, for fields of one size.
struct img_smoothkept {
    smooth_field in, out;
    image *tmp;
};

void img_smoothworkfree(img_smoothwork *work)
{
    if (!work || !work->kept)
        return;
    smooth_freearrays(work->kept->in);
    smooth_freearrays(work->kept->out);
    img_free(work->kept->tmp);
    sys_free(work->kept);
    work->kept = nullptr;
}

// The arrays of both transforms and the temporary, taken from the
// workspace when it holds them for this size, made otherwise; false
// (reported) when they cannot be had.
static bool smooth_take(const image *img, image *out, img_smoothwork *work, smooth_transform &in,
                        smooth_transform &outside, image *&tmp)
{
    if (work && work->kept && (work->kept->in.width != img->width || work->kept->in.height != img->height))
        img_smoothworkfree(work);
    if (work && work->kept) {
        img_smoothkept *k = work->kept;
        in.f = k->in;
        outside.f = k->out;
        tmp = k->tmp;
        in.f.dist = (float *)out->pixels;
        // No row is stable before the first pass.
        for (const smooth_field *f : {&in.f, &outside.f})
            if (f->open)
                std::memset(f->open, 0, 3 * (size_t)f->height);
        return true;
    }
    tmp = img_alloc("smoothtmp", img->width, img->height, 4);
    if (!tmp) {
        sys_error("img_scalardistsmooth: failed to allocate temporary image");
        return false;
    }
    // The inside distances go into the result's pixels, the outside ones
    // into the temporary; they are combined at the end.
    if (!smooth_arrays(in.f, (float *)out->pixels, img->width, img->height) ||
        !smooth_arrays(outside.f, (float *)tmp->pixels, img->width, img->height)) {
        smooth_freearrays(in.f);
        img_free(tmp);
        return false;
    }
    return true;
}

// Hands the arrays back to the workspace, or frees them without one.
static void smooth_give(img_smoothwork *work, smooth_transform &in, smooth_transform &outside, image *tmp)
{
    if (work && !work->kept)
        work->kept = (img_smoothkept *)sys_malloc(sizeof(img_smoothkept));
    if (work && work->kept) {
        *work->kept = {in.f, outside.f, tmp};
        return;
    }
    smooth_freearrays(in.f);
    smooth_freearrays(outside.f);
    img_free(tmp);
}

// A job stuck with the arrays keeps them: the workspace forgets them.
static void smooth_abandon(img_smoothwork *work)
{
    if (work) {
        sys_free(work->kept);
        work->kept = nullptr;
    }
}

image *img_scalardistsmooth(const image *img, float scale, float offset, img_smoothwork *work)
{
    if (!img_isscalar(img, "img_scalardistsmooth"))
        return nullptr;
    image *out = img_allocderived(img, img_namesmth, img->width, img->height, 4);
    if (!out) {
        sys_error("img_scalardistsmooth: failed to allocate image for returning");
        return nullptr;
    }
    smooth_transform in = {}, outside = {};
    image *tmp = nullptr;
    if (!smooth_take(img, out, work, in, outside, tmp)) {
        img_free(out);
        return nullptr;
    }
    const float *src = (const float *)img->pixels;
    if (!smooth_byrows(in, outside, src, scale, offset, "distsmooth seed[%d] %d->%d", job_smoothseed)) {
        smooth_abandon(work);
        return nullptr; // a stuck band may still write any of the arrays: they are left to it
    }
    // The outside transform goes to an idle worker, as a band would; with
    // none idle, both run here rather than wait in the queue.
    if (sys_idleworkers() > 0)
        img_bandstart("distsmooth outside", job_smoothtransform, &outside, 0, 2);
    else
        job_smoothtransform(&outside);
    job_smoothtransform(&in);
    if (!img_bandwait(outside.done, 1)) {
        // The stuck job may still write the outside arrays: they are left to it.
        smooth_abandon(work);
        smooth_freearrays(in.f);
        img_free(out);
        return nullptr;
    }
    if (!smooth_byrows(in, outside, src, scale, offset, "distsmooth map[%d] %d->%d", job_smoothmap)) {
        smooth_abandon(work);
        return nullptr; // a stuck band may still write the result: it is left to it
    }
    smooth_give(work, in, outside, tmp);
    return out;
}
