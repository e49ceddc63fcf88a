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
// first (before the first pass, seeding says which), and only those with
// something to change run. Within a row, the offers that do not hang on the
// row's own chain are made four pixels at a time, and a chain costs a pixel
// only where it wins. Seeding (the first touch of the working memory) and
// the final mapping run in bands too; the inside and outside transforms run
// side by side, or the outside one alone for a caller that never reads near
// the inside; a workspace keeps the memory between calls. The values are
// exactly those of sweeping every row every time.
#include "img/smooth.h"

#include "img/bands.h"
#include "sys/log.h"
#include "sys/mem.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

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
    struct smooth_segwork *seg; // room for passes in segments, made when first needed: see smooth_segpass
    bool seeded; // just seeded: open holds each row's kinds of pixel (see smooth_seed) until the first pass
};

// What seeding leaves in a row's open flag: the row has a seed, a far pixel.
constexpr uint8_t smooth_hasseed = 1, smooth_hasfar = 2;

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

// A transform that will not propagate needs its distances only; one that
// will notes in each row's open flag whether it has a seed and a far pixel,
// for its first pass (smooth_seededopen).
static void smooth_seed(const smooth_field &f, const float *src, bool inside, bool propagates, int row0, int row1)
{
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f);
    const __m128 far = _mm_set1_ps(img_smoothfar);
    for (int y = row0; y < row1; y++) {
        size_t i = (size_t)y * f.width;
        const size_t end = i + f.width;
        __m128 fars = zero, seeds = zero;
        for (; i + 4 <= end; i += 4) {
            const __m128 v = _mm_loadu_ps(src + i), t = inside ? _mm_sub_ps(one, v) : v;
            const __m128 edge = smooth_select(_mm_cmpgt_ps(t, zero), _mm_sub_ps(half, t), far);
            const __m128 d = smooth_select(_mm_cmpge_ps(t, one), zero, edge);
            _mm_storeu_ps(f.dist + i, d);
            if (!propagates)
                continue;
            fars = _mm_or_ps(fars, _mm_cmpeq_ps(d, far));
            seeds = _mm_or_ps(seeds, _mm_cmpneq_ps(d, far));
            _mm_storeu_ps(f.base + i, d);
            _mm_storeu_si128((__m128i *)(f.vec + 2 * i), _mm_setzero_si128());
            _mm_storeu_si128((__m128i *)(f.vec + 2 * i + 4), _mm_setzero_si128());
        }
        uint8_t kinds = (_mm_movemask_ps(seeds) ? smooth_hasseed : 0) | (_mm_movemask_ps(fars) ? smooth_hasfar : 0);
        for (; i < end; i++) {
            f.dist[i] = smooth_seedof(inside ? 1.0f - src[i] : src[i]);
            if (!propagates)
                continue;
            kinds |= f.dist[i] == img_smoothfar ? smooth_hasfar : smooth_hasseed;
            f.base[i] = f.dist[i];
            f.vec[2 * i] = f.vec[2 * i + 1] = 0;
        }
        if (propagates)
            f.open[y] = kinds;
    }
}

// The distance pixel at would get from the seed of its neighbour from,
// which lies at (nx, ny) from it; vx, vy receive the offset to that seed.
static inline float smooth_propose(const float *base, const int32_t *vec, size_t from, int nx, int ny, int &vx,
                                   int &vy)
{
    vx = vec[2 * from] - nx;
    vy = vec[2 * from + 1] - ny;
    return base[from] + std::sqrt((float)(vx * vx + vy * vy));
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

// One row's state, from its pixel 0: the working arrays' row, or a copy.
struct smooth_rowref {
    float *dist, *base;
    int32_t *vec;
};

static smooth_rowref smooth_fieldrow(const smooth_field &f, int y)
{
    const size_t at = (size_t)y * f.width;
    return {f.dist + at, f.base + at, f.vec + 2 * at};
}

// Pixel x's state before the row's chains: the best of the done row's
// offers (behind, beside, ahead in the pass's direction, the first of equal
// distances winning) when it beats the pixel's own; seeds keep theirs.
template <int dir>
static void smooth_donebest(int w, const smooth_scratch &s, const smooth_rowref &own, const smooth_rowref &done, int x)
{
    const int i = x + smooth_pad;
    smooth_cand c = {INFINITY, 0.0f, 0, 0};
    const float od = own.dist[x];
    if (od > smooth_seedmax) {
        for (int nx = -dir; nx != 2 * dir; nx += dir) {
            if (x + nx < 0 || x + nx >= w)
                continue;
            int vx, vy;
            const float d = smooth_propose(done.base, done.vec, x + nx, nx, -dir, vx, vy);
            if (d < c.d)
                c = {d, done.base[x + nx], vx, vy};
        }
    }
    s.cd[i] = c.d;
    s.od[i] = od;
    if (!(c.d < od))
        c = {od, own.base[x], own.vec[2 * x], own.vec[2 * x + 1]};
    s.d[i] = c.d, s.b[i] = c.b, s.vx[i] = c.vx, s.vy[i] = c.vy;
}

// Lanes where two offsets are the same, all ones.
static inline __m128i smooth_sameoffset(__m128i ax, __m128i ay, __m128i bx, __m128i by)
{
    return _mm_and_si128(_mm_cmpeq_epi32(ax, bx), _mm_cmpeq_epi32(ay, by));
}

// The same for pixels x .. x + 3, all with three done-row neighbours.
template <int dir>
static void smooth_donebest4(const smooth_scratch &s, const smooth_rowref &own, const smooth_rowref &done, int x)
{
    const int i = x + smooth_pad;
    // The three offers, each the seed's offset from the pixel and its distance.
    __m128i vx[3], vy[3];
    for (int k = 0; k < 3; k++) {
        const int nx = (k - 1) * dir;
        smooth_loadvec(done.vec, x + nx, vx[k], vy[k]);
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
        const __m128 b = _mm_loadu_ps(done.base + x + (k - 1) * dir);
        const __m128 d = _mm_add_ps(b, smooth_len4(vx[k], vy[k], s.small));
        const __m128 m = _mm_cmplt_ps(d, cd);
        cd = smooth_select(m, d, cd);
        cb = smooth_select(m, b, cb);
        cvx = smooth_selecti(m, vx[k], cvx);
        cvy = smooth_selecti(m, vy[k], cvy);
    }
    const __m128 od = _mm_loadu_ps(own.dist + x);
    cd = smooth_select(_mm_cmpgt_ps(od, _mm_set1_ps(smooth_seedmax)), cd, _mm_set1_ps(INFINITY));
    __m128i ovx, ovy;
    smooth_loadvec(own.vec, x, ovx, ovy);
    const __m128 take = _mm_cmplt_ps(cd, od);
    _mm_storeu_ps(s.cd + i, cd);
    _mm_storeu_ps(s.od + i, od);
    _mm_storeu_ps(s.d + i, smooth_select(take, cd, od));
    _mm_storeu_ps(s.b + i, smooth_select(take, cb, _mm_loadu_ps(own.base + x)));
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
// The row's state before the pass comes from own, the done row's from done;
// the state it reaches goes to out, which may be own.
template <int dir>
static bool smooth_rowrun(int w, const smooth_scratch &s, const smooth_rowref &own, const smooth_rowref &done,
                          const smooth_rowref &out)
{
    int x = 0;
    if (w >= 6) {
        smooth_donebest<dir>(w, s, own, done, 0);
        for (x = 1; x + 4 <= w - 1; x += 4)
            smooth_donebest4<dir>(s, own, done, x);
    }
    for (; x < w; x++)
        smooth_donebest<dir>(w, s, own, done, x);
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
        _mm_storeu_ps(out.dist + x, d);
        _mm_storeu_ps(out.base + x, _mm_loadu_ps(s.b + i));
        const __m128i vx = _mm_loadu_si128((const __m128i *)(s.vx + i));
        const __m128i vy = _mm_loadu_si128((const __m128i *)(s.vy + i));
        _mm_storeu_si128((__m128i *)(out.vec + 2 * x), _mm_unpacklo_epi32(vx, vy));
        _mm_storeu_si128((__m128i *)(out.vec + 2 * x + 4), _mm_unpackhi_epi32(vx, vy));
    }
    bool changed = _mm_movemask_epi8(any) != 0;
    for (; x < w; x++) {
        const int i = x + smooth_pad;
        changed |= s.d[i] < s.od[i];
        out.dist[x] = s.d[i], out.base[x] = s.b[i];
        out.vec[2 * x] = s.vx[i], out.vec[2 * x + 1] = s.vy[i];
    }
    return changed;
}

template <int dir>
static bool smooth_row(const smooth_field &f, int y)
{
    const smooth_rowref row = smooth_fieldrow(f, y);
    return smooth_rowrun<dir>(f.width, f.scratch, row, smooth_fieldrow(f, y - dir), row);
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
    if (x > 0 && smooth_propose(f.base, f.vec, at - 1, -1, 0, vx, vy) < d)
        return true;
    if (x + 1 < w && smooth_propose(f.base, f.vec, at + 1, 1, 0, vx, vy) < d)
        return true;
    const size_t done = at - (ptrdiff_t)dir * w;
    for (int nx = -1; nx <= 1; nx++)
        if (x + nx >= 0 && x + nx < w && smooth_propose(f.base, f.vec, done + nx, nx, -dir, vx, vy) < d)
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

// The scratch arrays as one list, for allocating and freeing them.
static void **smooth_scratcharrays(smooth_scratch &s, int index)
{
    void **arrays[8] = {(void **)&s.d,  (void **)&s.b,  (void **)&s.cd, (void **)&s.od,
                        (void **)&s.pd, (void **)&s.vx, (void **)&s.vy, (void **)&s.win};
    return arrays[index];
}
constexpr int smooth_scratchcount = 8;

// ---------------------------------------------------------------- segments
//
// A pass in which many rows run is cut into segments of consecutive rows
// (in the pass's order) that run side by side on the workers, each from
// the state its first row's done row had before the pass, as if that row
// did not change. The working arrays keep the state before the pass until
// the end; each segment writes the rows it changes into a copy. A row's
// state after the pass depends only on its state before and on its done
// row's after it, so once a segment's input is known (the state after the
// pass of the segment before's last row) the segment is run again from its
// first row with it, in the next round, each row compared with what the
// round before made of it: from the first row that comes out the same, the
// rest of the segment is the same too, and that run stops there. The first
// segment's input is right from the start; a round makes the next one's
// right, so after at most as many rounds as segments every row holds what
// running the rows one after another gives. Far from the seeds that a
// segment's first rows miss, rows agree after a short run: the later
// rounds cost a fraction of the first.

// The copy a pass in segments writes, and each segment's own rows.
struct smooth_segwork {
    float *dist, *base; // a field's worth: each row's state after the pass, where it changed
    int32_t *vec;
    uint8_t *ran, *chg;           // per row: it ran in the pass, it changed
    float *tdist, *tbase;         // per segment, a row: a run's result, before it is compared
    int32_t *tvec;
    float *pdist, *pbase;         // per segment, a row: its last row's state after the pass, for the next
    int32_t *pvec;
    uint8_t *pchg;                // per segment: that row changed
    smooth_scratch scratch[img_maxbands];
    int count; // segments the room is for
};

static smooth_rowref smooth_segrow(float *dist, float *base, int32_t *vec, size_t row, int w)
{
    const size_t at = row * (size_t)w;
    return {dist + at, base + at, vec + 2 * at};
}

static void smooth_freeseg(smooth_segwork *g)
{
    if (!g)
        return;
    void *blocks[] = {g->dist, g->base, g->vec, g->ran, g->tdist, g->tbase, g->tvec, g->pdist, g->pbase, g->pvec};
    for (void *b : blocks)
        sys_free(b);
    for (smooth_scratch &s : g->scratch)
        for (int k = 0; k < smooth_scratchcount; k++)
            sys_free(*smooth_scratcharrays(s, k));
    sys_free(g);
}

// The room for count segments of f; null (logged) when memory is short,
// the passes then run their rows one after another.
static smooth_segwork *smooth_makeseg(const smooth_field &f, int count)
{
    const int w = f.width, h = f.height;
    const size_t n = (size_t)w * h;
    if (n * 8 > INT32_MAX)
        return nullptr;
    smooth_segwork *g = (smooth_segwork *)sys_calloc(1, (int32_t)sizeof(smooth_segwork));
    if (!g)
        return nullptr;
    g->count = count;
    bool ok = (g->dist = (float *)sys_malloc((int32_t)(n * 4))) && (g->base = (float *)sys_malloc((int32_t)(n * 4))) &&
              (g->vec = (int32_t *)sys_malloc((int32_t)(n * 8))) &&
              (g->ran = (uint8_t *)sys_calloc(2, h + img_maxbands)) &&
              (g->tdist = (float *)sys_malloc(count * w * 4)) && (g->tbase = (float *)sys_malloc(count * w * 4)) &&
              (g->tvec = (int32_t *)sys_malloc(count * w * 8)) && (g->pdist = (float *)sys_malloc(count * w * 4)) &&
              (g->pbase = (float *)sys_malloc(count * w * 4)) && (g->pvec = (int32_t *)sys_malloc(count * w * 8));
    for (int i = 0; i < count && ok; i++)
        for (int k = 0; k < smooth_scratchcount && ok; k++) {
            const int size = k == smooth_scratchcount - 1 ? 1 : 4;
            void *block = sys_calloc(1, (int32_t)(((size_t)w + 2 * smooth_pad) * size));
            *smooth_scratcharrays(g->scratch[i], k) = block;
            ok = block != nullptr;
        }
    if (!ok) {
        sys_log("img_scalardistsmooth: no memory for passes in segments, rows run one by one");
        smooth_freeseg(g);
        return nullptr;
    }
    g->chg = g->ran + h;
    g->pchg = g->chg + h;
    for (smooth_scratch &s : g->scratch)
        s.small = f.scratch.small;
    return g;
}

// One segment of a pass: positions [row0, row1) in the pass's order (row
// first + position x dir), its index (its scratch, result row and
// published row), and how this round runs it.
struct smooth_segment {
    const smooth_field *f;
    int dir, first;
    int index;
    bool redo;    // compare with the round before and stop where a row agrees
    bool inchg;   // the input row changed: the segment before published it
    bool reached; // out: the run went through the last row, which may now differ
    bool swapped; // at the commit: the field took the copy's offsets and seed distances whole
    int row0, row1, done;
};

static bool smooth_samerow(const smooth_rowref &a, const smooth_rowref &b, int w)
{
    return !std::memcmp(a.dist, b.dist, (size_t)w * 4) && !std::memcmp(a.base, b.base, (size_t)w * 4) &&
           !std::memcmp(a.vec, b.vec, (size_t)w * 8);
}

static void smooth_copyrow(const smooth_rowref &to, const smooth_rowref &from, int w)
{
    std::memcpy(to.dist, from.dist, (size_t)w * 4);
    std::memcpy(to.base, from.base, (size_t)w * 4);
    std::memcpy(to.vec, from.vec, (size_t)w * 8);
}

template <int dir>
static void smooth_segrun(smooth_segment &b)
{
    const smooth_field &f = *b.f;
    smooth_segwork &g = *f.seg;
    const int w = f.width;
    const smooth_scratch &s = g.scratch[b.index];
    const smooth_rowref temp = smooth_segrow(g.tdist, g.tbase, g.tvec, b.index, w);
    const int y0 = b.first + b.row0 * dir;
    smooth_rowref done = b.inchg ? smooth_segrow(g.pdist, g.pbase, g.pvec, b.index - 1, w) : smooth_fieldrow(f, y0 - dir);
    bool before = b.inchg;
    b.reached = false;
    for (int p = b.row0; p < b.row1; p++) {
        const int y = b.first + p * dir;
        const smooth_rowref out = smooth_segrow(g.dist, g.base, g.vec, y, w);
        const bool run = f.open[y] || before;
        // A row that changed in the round before is compared with it; one
        // that did not, with its state before the pass (written if it changes).
        const bool compare = b.redo && g.chg[y];
        bool chg = run && smooth_rowrun<dir>(w, s, smooth_fieldrow(f, y), done, compare ? temp : out);
        if (b.redo && chg == (bool)g.chg[y] && (!chg || smooth_samerow(temp, out, w))) {
            g.ran[y] = run;
            return; // the rest of the segment comes out as before
        }
        if (compare && chg)
            smooth_copyrow(out, temp, w);
        g.ran[y] = run;
        g.chg[y] = chg;
        done = chg ? out : smooth_fieldrow(f, y);
        before = chg;
    }
    b.reached = true;
}

static void job_smoothsegment(void *arg)
{
    smooth_segment *b = (smooth_segment *)arg;
    if (b->dir > 0)
        smooth_segrun<1>(*b);
    else
        smooth_segrun<-1>(*b);
    img_banddone(b->done);
}

// The segment's changed rows go into the working arrays. When the field
// took the copy's offsets and seed distances, only the changed rows'
// distances and the unchanged rows' offsets and seed distances (now in the
// copy) move.
static void job_smoothcommit(void *arg)
{
    smooth_segment *b = (smooth_segment *)arg;
    const smooth_field &f = *b->f;
    const smooth_segwork &g = *f.seg;
    const int w = f.width;
    for (int p = b->row0; p < b->row1; p++) {
        const int y = b->first + p * b->dir;
        const size_t at = (size_t)y * w;
        if (!b->swapped) {
            if (g.chg[y])
                smooth_copyrow(smooth_fieldrow(f, y), smooth_segrow(g.dist, g.base, g.vec, y, w), w);
        } else if (g.chg[y]) {
            std::memcpy(f.dist + at, g.dist + at, (size_t)w * 4);
        } else {
            std::memcpy(f.base + at, g.base + at, (size_t)w * 4);
            std::memcpy(f.vec + 2 * at, g.vec + 2 * at, (size_t)w * 8);
        }
    }
    img_banddone(b->done);
}

// Transforms propagating now, on every thread: a call's two run side by
// side, and a generator may make two fields at once.
static std::atomic<int> smooth_running{0};

// How many segments a pass of rows rows, open of them open, is cut into:
// none (1) when nothing runs, the field is short or no worker is idle. A
// few open rows may still run most of the field: each row that changes
// runs the next, and after a forward pass the backward one typically finds
// a handful of rows open under every gap between shapes, each running on
// across the gap (nine such runs of fifty rows and one of 366 in a profile
// of 30 framed outlines), which segments run side by side. Each transform
// running takes its share of the workers, so that no segment waits in the
// queue behind another's. With more than one call's two transforms running
// (a generator making a level's field and its bridges' side by side) the
// workers are busy already, and the segments' copies and second runs cost
// more than they save: the rows run one after another.
static int smooth_segcount(int rows, int open)
{
    constexpr int minrows = 64;
    if (open < 1 || rows < 2 * minrows || smooth_running.load() > 2)
        return 1;
    const int share = (sys_numthreads.load() + 1) / std::max(1, smooth_running.load());
    int count = std::min({sys_idleworkers() + 1, share, rows / minrows, img_maxbands});
    if (count < 2)
        return 1;
    return count;
}

// The rows of a pass in count segments, as the comment above says. 1 when
// a row changed, 0 when none did, -1 when a segment was given up (the
// arrays may then still be in use).
static int smooth_segpass(smooth_field &f, int dir, int count, uint8_t *stable, uint8_t *other)
{
    smooth_segwork &g = *f.seg;
    const int first = dir > 0 ? 1 : f.height - 2, end = dir > 0 ? f.height : -1, rows = f.height - 1;
    constexpr img_bandrule rule = {img_bandsfixed, 0, true, true};
    img_bandrange ranges[img_maxbands];
    img_bandrule fixed = rule;
    fixed.fixed = count;
    count = img_bandsplit(fixed, 0, 0, rows, ranges);
    smooth_segment bands[img_maxbands];
    bool rerun[img_maxbands];
    for (int i = 0; i < count; i++) {
        bands[i] = {&f, dir, first, i, false, false, false, false, ranges[i].row0, ranges[i].row1, 0};
        rerun[i] = true;
    }
    for (int round = 0;; round++) {
        smooth_segment run[img_maxbands];
        int at[img_maxbands], n = 0;
        for (int i = 0; i < count; i++)
            if (rerun[i]) {
                bands[i].redo = round > 0;
                bands[i].done = 0;
                at[n] = i;
                run[n++] = bands[i];
            }
        if (!n)
            break;
        if (!img_runbands(rule, "distsmooth segment[%d] %d->%d", job_smoothsegment, run, n))
            return -1;
        for (int i = 0; i < count; i++)
            rerun[i] = false;
        for (int k = 0; k < n; k++) {
            const int i = at[k];
            bands[i].reached = run[k].reached;
            if (i + 1 >= count || !run[k].reached)
                continue;
            // The last row's new state is the next segment's input.
            const int y = first + (bands[i].row1 - 1) * dir;
            g.pchg[i] = g.chg[y];
            if (g.chg[y])
                smooth_copyrow(smooth_segrow(g.pdist, g.pbase, g.pvec, i, f.width),
                               smooth_segrow(g.dist, g.base, g.vec, y, f.width), f.width);
            // In the first round the next segment took the row as unchanged.
            rerun[i + 1] = round > 0 || g.chg[y];
            bands[i + 1].inchg = g.chg[y];
        }
    }
    // Most rows changed: the field takes the copy's offsets and seed
    // distances instead of having them copied row by row.
    const bool swapped = 2 * (int)std::count(g.chg + std::min(first, first + (rows - 1) * dir),
                                             g.chg + std::max(first, first + (rows - 1) * dir) + 1, (uint8_t)1) > rows;
    if (swapped) {
        std::swap(f.base, g.base);
        std::swap(f.vec, g.vec);
        // The row the pass starts from is not one of its own.
        const size_t at = (size_t)(first - dir) * f.width;
        std::memcpy(f.base + at, g.base + at, (size_t)f.width * 4);
        std::memcpy(f.vec + 2 * at, g.vec + 2 * at, (size_t)f.width * 8);
    }
    for (int i = 0; i < count; i++) {
        bands[i].done = 0;
        bands[i].swapped = swapped;
    }
    if (!img_runbands(rule, "distsmooth commit[%d] %d->%d", job_smoothcommit, bands, count))
        return -1;
    // The flags as running the rows one by one leaves them.
    bool changed = false;
    for (int p = 0; p < rows; p++) {
        const int y = first + p * dir;
        if (g.ran[y])
            stable[y] = 1;
        if (g.chg[y]) {
            if (y + dir != end)
                stable[y + dir] = 0;
            if (y - dir >= 0 && y - dir < f.height)
                other[y - dir] = 0;
            changed = true;
        }
    }
    return changed;
}

// The check before the first pass, a forward one, from the kinds of pixel
// seeding found in each row: a far pixel is open when a neighbour it tries
// holds a seed (whose offer, at most sqrt(2) past a distance under a half,
// beats it), never for a far neighbour's (far and more). A row with far
// pixels and seeds has one beside the other; a row of far pixels under a
// seed has the one straight below it. So a row is open exactly when it has
// a far pixel and the row or the one above has a seed, as checking every
// pixel of it finds.
static void smooth_seededopen(smooth_field &f)
{
    uint8_t *open = f.open, *stable = f.stable[0];
    for (int y = f.height - 1; y >= 1; y--) {
        open[y] = (open[y] & smooth_hasfar) && ((open[y] | open[y - 1]) & smooth_hasseed);
        stable[y] |= !open[y];
    }
    open[0] = 0;
    f.seeded = false;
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
static int smooth_pass(smooth_field &f, int dir)
{
    uint8_t *open = f.open;
    uint8_t *stable = f.stable[dir > 0 ? 0 : 1], *other = f.stable[dir > 0 ? 1 : 0];
    const int first = dir > 0 ? 1 : f.height - 2, end = dir > 0 ? f.height : -1;
    constexpr img_bandrule rule = {img_bandsplusone, 0, true, false};
    const int lo = dir > 0 ? 1 : 0, hi = dir > 0 ? f.height : f.height - 1;
    if (f.seeded && dir > 0)
        smooth_seededopen(f);
    else if (!img_bands<smooth_band>(rule, lo, hi, "distsmooth check[%d] %d->%d", job_smoothopen,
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
    const int open0 = (int)std::count(open + lo, open + hi, (uint8_t)1);
    const int count = smooth_segcount(f.height - 1, open0);
    if (count > 1 && !f.seg)
        f.seg = smooth_makeseg(f, std::min(img_maxbands, std::max(2, (sys_numthreads.load() + 2) / 2)));
    if (count > 1 && f.seg)
        return smooth_segpass(f, dir, std::min(count, f.seg->count), stable, other);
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
// False when a segment was given up (reported): the arrays may still be in
// use.
static bool smooth_propagate(smooth_field &f)
{
    if (f.height < 2 || f.width < 1)
        return true;
    for (bool changed = true; changed;) {
        const int forward = smooth_pass(f, 1);
        const int backward = forward < 0 ? -1 : smooth_pass(f, -1);
        if (forward < 0 || backward < 0)
            return false;
        changed = forward || backward;
    }
    return true;
}

// One transform as a job: the propagation of its seeds.
struct smooth_transform {
    smooth_field f;
    bool failed; // a segment was given up
    int done;
};

static void job_smoothtransform(void *arg)
{
    smooth_transform *t = (smooth_transform *)arg;
    smooth_running++;
    t->failed = !smooth_propagate(t->f);
    smooth_running--;
    img_banddone(t->done);
}

// A band of rows of both transforms, for their seeding (the first touch of
// their memory, whose pages the kernel clears) and for the final mapping.
struct smooth_rows {
    const smooth_field *in, *out;
    const float *src;
    float scale, offset;
    bool inside; // the inside transform propagates
    int row0, row1, done;
};

static void job_smoothseed(void *arg)
{
    smooth_rows *b = (smooth_rows *)arg;
    smooth_seed(*b->in, b->src, true, b->inside, b->row0, b->row1);
    smooth_seed(*b->out, b->src, false, true, b->row0, b->row1);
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
                          float offset, bool inside, const char *name, job_function body)
{
    constexpr img_bandrule rule = {img_bandsplusone, 0, true, false};
    return img_bands<smooth_rows>(rule, 0, in.f.height, name, body, [&](const img_bandrange &) {
        smooth_rows b;
        b.in = &in.f;
        b.out = &out.f;
        b.src = src;
        b.scale = scale;
        b.offset = offset;
        b.inside = inside;
        return b;
    });
}


static void smooth_freearrays(smooth_field &f)
{
    smooth_freeseg(f.seg);
    sys_free(f.vec);
    sys_free(f.base);
    sys_free(f.open);
    for (int k = 0; k < smooth_scratchcount; k++)
        sys_free(*smooth_scratcharrays(f.scratch, k));
    f = {f.dist, nullptr, nullptr, nullptr, {nullptr, nullptr}, {}, f.width, f.height, nullptr, false};
}

// The offsets, seed distances, row flags and row scratch of one transform;
// false (reported) when memory is short, the arrays then freed. A field of
// one row is never swept and needs no scratch.
static bool smooth_arrays(smooth_field &f, float *dist, int width, int height)
{
    const size_t n = (size_t)width * height;
    f = {dist, nullptr, nullptr, nullptr, {nullptr, nullptr}, {}, width, height, nullptr, false};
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

static void smooth_keptfree(img_smoothwork *work)
{
    if (!work || !work->kept)
        return;
    smooth_freearrays(work->kept->in);
    smooth_freearrays(work->kept->out);
    img_free(work->kept->tmp);
    sys_free(work->kept);
    work->kept = nullptr;
}

// One set of arrays for big fields is kept between calls and jobs: a call
// without a workspace holds it for its run, a workspace starting empty
// takes it, one released hands its arrays to it when it is empty. A
// generator that makes one field per run, or a workspace per run, then
// finds the pages mapped the next time instead of having the kernel clear
// some 100 MB again at 2048 x 2048. A call that finds it held, or the
// arrays of another size, makes its own.
constexpr size_t smooth_poolpixels = (size_t)1 << 20;
static std::mutex smooth_poolmutex;
static img_smoothwork smooth_pool;
static bool smooth_poolheld;

static bool smooth_big(const img_smoothkept *k)
{
    return (size_t)k->in.width * k->in.height >= smooth_poolpixels;
}

static img_smoothwork *smooth_pooltake(const image *img)
{
    if ((size_t)img->width * img->height < smooth_poolpixels)
        return nullptr;
    std::lock_guard<std::mutex> lock(smooth_poolmutex);
    if (smooth_poolheld)
        return nullptr;
    smooth_poolheld = true;
    return &smooth_pool;
}

namespace {
struct smooth_poolguard {
    img_smoothwork *taken;
    ~smooth_poolguard()
    {
        if (taken) {
            std::lock_guard<std::mutex> lock(smooth_poolmutex);
            smooth_poolheld = false;
        }
    }
};
} // namespace

// An empty workspace takes the kept arrays when they fit the field.
static void smooth_poolborrow(img_smoothwork *work, const image *img)
{
    if ((size_t)img->width * img->height < smooth_poolpixels)
        return;
    std::lock_guard<std::mutex> lock(smooth_poolmutex);
    if (smooth_poolheld || !smooth_pool.kept)
        return;
    const smooth_field &f = smooth_pool.kept->in;
    if (f.width == img->width && f.height == img->height) {
        work->kept = smooth_pool.kept;
        smooth_pool.kept = nullptr;
    }
}

void img_smoothworkfree(img_smoothwork *work)
{
    if (!work || !work->kept)
        return;
    if (smooth_big(work->kept)) {
        std::lock_guard<std::mutex> lock(smooth_poolmutex);
        if (!smooth_poolheld) {
            smooth_keptfree(&smooth_pool);
            smooth_pool.kept = work->kept;
            work->kept = nullptr;
            return;
        }
    }
    smooth_keptfree(work);
}

void img_smoothpoolfree()
{
    std::lock_guard<std::mutex> lock(smooth_poolmutex);
    if (!smooth_poolheld)
        smooth_keptfree(&smooth_pool);
}

bool img_smoothpoolkept()
{
    std::lock_guard<std::mutex> lock(smooth_poolmutex);
    return smooth_pool.kept != nullptr;
}

// The arrays of both transforms and the temporary, taken from the
// workspace when it holds them for this size, made otherwise; false
// (reported) when they cannot be had.
static bool smooth_take(const image *img, image *out, img_smoothwork *work, smooth_transform &in,
                        smooth_transform &outside, image *&tmp)
{
    if (work && work->kept && (work->kept->in.width != img->width || work->kept->in.height != img->height))
        smooth_keptfree(work);
    if (work && !work->kept && work != &smooth_pool)
        smooth_poolborrow(work, img);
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

// The field, with the inside transform propagated or its pixels left far.
static image *smooth_run(const image *img, float scale, float offset, img_smoothwork *work, bool inside)
{
    const smooth_poolguard pooled = {work ? nullptr : smooth_pooltake(img)};
    if (pooled.taken)
        work = pooled.taken;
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
    if (!smooth_byrows(in, outside, src, scale, offset, inside, "distsmooth seed[%d] %d->%d", job_smoothseed)) {
        smooth_abandon(work);
        return nullptr; // a stuck band may still write any of the arrays: they are left to it
    }
    in.f.seeded = inside;
    outside.f.seeded = true;
    // The outside transform goes to an idle worker, as a band would; with
    // none idle, or nothing else to do, it runs here rather than wait in the
    // queue.
    img_bandsjoin started;
    if (inside && sys_idleworkers() > 0) {
        img_bandstart("distsmooth outside", job_smoothtransform, &outside, outside.done, 0, 2);
        started.add(outside.done);
    } else {
        job_smoothtransform(&outside);
    }
    if (inside)
        job_smoothtransform(&in);
    if (!img_bandwait(outside.done)) {
        // The stuck job may still write the outside arrays: they are left to it.
        smooth_abandon(work);
        if (!in.failed)
            smooth_freearrays(in.f);
        img_free(out);
        return nullptr;
    }
    if (in.failed || outside.failed) {
        // A stuck segment may still read or write either transform's arrays
        // and the result: they are left to it.
        sys_error("img_scalardistsmooth: a pass was given up");
        smooth_abandon(work);
        return nullptr;
    }
    if (!smooth_byrows(in, outside, src, scale, offset, inside, "distsmooth map[%d] %d->%d", job_smoothmap)) {
        smooth_abandon(work);
        return nullptr; // a stuck band may still write the result: it is left to it
    }
    smooth_give(work, in, outside, tmp);
    return out;
}

image *img_scalardistsmooth(const image *img, float scale, float offset, img_smoothwork *work)
{
    if (!img_isscalar(img, "img_scalardistsmooth"))
        return nullptr;
    return smooth_run(img, scale, offset, work, true);
}

bool img_smoothkeepinside = false;

image *img_scalardistsmoothoutside(const image *img, float scale, float offset, img_smoothwork *work)
{
    if (!img_isscalar(img, "img_scalardistsmoothoutside"))
        return nullptr;
    return smooth_run(img, scale, offset, work, img_smoothkeepinside);
}
