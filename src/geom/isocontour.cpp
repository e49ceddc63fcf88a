// Iso-level contouring in three steps: find every crossing of the level on
// the edges between pixel centres, row by row, trace each chain of crossings
// once (forward, then backward from the start when the chain is open), and
// finish each traced polyline (filter, place, smooth, thin, append). The
// field is only read; every crossing is consumed by one trace. The first
// step, a scan of the whole field, runs in row bands on the idle workers.
#include "geom/isocontour.h"

#include "geom/poly.h"
#include "img/bands.h"
#include "sys/clones.h"
#include "sys/log.h"
#include "sys/mem.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace {

enum iso_kind { iso_h = 0, iso_v = 1 }; // H(x, y): (x, y)-(x+1, y); V(x, y): (x, y)-(x, y+1)

struct iso_point {
    float x, y;
};

struct iso_edge {
    int kind, x, y;
};

// Crossings in scan order with the key of each: 2x + kind, and below it one
// bit set when the field rises across the edge (from its first pixel to the
// second). A tracer then turns at a crossing without reading the field,
// whose rows lie far apart in memory; the keys of a row sort as 2x + kind.
struct iso_list {
    iso_point *points;
    uint32_t *keys;
    int count, capacity;
};

// The working state of one call; every buffer is freed before it returns.
//
// Crossings are kept in scan order (rows 0..h-2, columns 0..w-2, H before V
// at each pixel), so those of one row are a sorted run: an edge is found by
// a binary search of its row's run for its key 2x + kind. Memory follows
// the number of crossings, not the size of the field.
struct iso_state {
    const float *field;
    int w, h;
    float level;
    const float *scale, *offset;
    float dotlimit, minlen, maxlen;
    int passes;
    bool finite;  // a value that is infinite or NaN refuses the field
    img_sides *sides; // the rows' sides kept for the caller, or null
    double start; // sys_seconds at the call

    iso_point *points; // crossing list
    uint32_t *keys;    // key of each crossing, as in iso_list
    uint8_t *taken;    // consumed by a trace
    int *rowstart;     // first crossing of each row; h + 1 entries
    int count;

    int *near;                     // a recent place in each row, where its next look-up starts
    int *forward, *backward;       // trace buffers, count + 1 crossings each
    float *poly, *smooth;          // one polyline's xyz points and its smoothing copy
    int polycapacity;

    contour *out;
    bool full; // the contour reached its limits: nothing more is appended
};

// One row band of the scan, whose crossings are collected apart and then
// joined to the other bands' in row order.
struct iso_band {
    const iso_state *s;
    iso_list found;
    bool failed;    // the list could not grow
    bool nonfinite; // a value of the band's rows is infinite or NaN
    int row0, row1, done;
};

} // namespace

// A band is worth a job from this many pixels on: below it, waking a worker
// costs more than the band's scan.
constexpr int64_t iso_bandpixels = 1 << 16;

// ---------------------------------------------------------------- crossings

// Room for more crossings in a list, grown by doubling.
static bool iso_reserve(iso_list &l, int more)
{
    if (l.count + more <= l.capacity)
        return true;
    int64_t capacity = std::max(l.capacity, 256);
    while (capacity < (int64_t)l.count + more)
        capacity *= 2;
    if (capacity * (int64_t)sizeof(iso_point) > INT32_MAX) {
        sys_log("img_contour: more than %d crossings", l.capacity);
        return false;
    }
    iso_point *points = (iso_point *)sys_realloc(l.points, (int32_t)(capacity * sizeof(iso_point)));
    if (points)
        l.points = points;
    uint32_t *keys = (uint32_t *)sys_realloc(l.keys, (int32_t)(capacity * sizeof(uint32_t)));
    if (keys)
        l.keys = keys;
    if (!points || !keys)
        return false;
    l.capacity = (int)capacity;
    return true;
}

static void iso_freelist(iso_list &l)
{
    sys_free(l.points);
    sys_free(l.keys);
    l = {};
}

// Fraction of the way from the first centre (a, b: values minus the level,
// opposite sides): formed so that the divisor is always positive.
static double iso_fraction(float a, float b)
{
    return b > a ? -(double)a / ((double)b - a) : 1.0 + (double)b / ((double)a - b);
}

// The crossing on edge (kind, x, y), whose pixels hold first and second.
static void iso_add(iso_list &l, int kind, int x, int y, float first, float second, float level)
{
    double t = iso_fraction(first - level, second - level);
    l.points[l.count] = kind == iso_h ? iso_point{(float)(x + 0.5 + t), (float)(y + 0.5)}
                                      : iso_point{(float)(x + 0.5), (float)(y + 0.5 + t)};
    l.keys[l.count] = (uint32_t)(2 * x + kind) << 1 | (uint32_t)(second > first);
    l.count++;
}

// 1 when the float at p is infinite or NaN: its exponent bits all ones.
static inline uint32_t iso_nonfinite(const float *p)
{
    constexpr uint32_t exponent = 0x7f800000u;
    uint32_t bits;
    memcpy(&bits, p, sizeof(bits));
    return (uint32_t)((bits & exponent) == exponent);
}

// The side of each pixel of a row, one bit per pixel in words of 64: set
// when the value minus the level is at or above 0 (a value at the level
// counts as above it; NaN as below), the same float comparison four pixels
// at a time. Bits past the row's end are clear. True when the row holds a
// value that is not finite: the check rides on the scan that finds the
// crossings, so a caller that wants a finite field has it read once.
static bool iso_rowsides(const float *row, int w, float level, uint64_t *sides)
{
    const __m128 lv = _mm_set1_ps(level), zero = _mm_setzero_ps();
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    __m128i bad = _mm_setzero_si128();
    int x = 0;
    for (; x + 64 <= w; x += 64) {
        uint64_t word = 0;
        for (int j = 0; j < 64; j += 4) {
            const __m128 v = _mm_loadu_ps(row + x + j);
            word |= (uint64_t)_mm_movemask_ps(_mm_cmpge_ps(_mm_sub_ps(v, lv), zero)) << j;
            const __m128i e = _mm_and_si128(_mm_castps_si128(v), exponent);
            bad = _mm_or_si128(bad, _mm_cmpeq_epi32(e, exponent));
        }
        sides[x / 64] = word;
    }
    uint32_t tailbad = 0;
    if (x < w) {
        uint64_t word = 0;
        for (int j = 0; x + j < w; j++) {
            word |= (uint64_t)(row[x + j] - level >= 0.0f) << j;
            tailbad |= iso_nonfinite(row + x + j);
        }
        sides[x / 64] = word;
    }
    return _mm_movemask_epi8(bad) != 0 || tailbad;
}

// The crossing bits of the pixels in word k of row y, whose sides are here
// and below: H where a pixel's side differs from its right neighbour's, V
// where it differs from the one below; columns 0..w-2 only.
static void iso_wordcrossings(const uint64_t *here, const uint64_t *below, int k, int words, int n, uint64_t *h,
                              uint64_t *v)
{
    const uint64_t a = here[k], right = (a >> 1) | (k + 1 < words ? here[k + 1] << 63 : 0);
    const int left = n - 64 * k; // examined columns in this word
    const uint64_t examined = left >= 64 ? ~0ull : left > 0 ? (1ull << left) - 1 : 0;
    *h = (a ^ right) & examined;
    *v = (a ^ below[k]) & examined;
}

// The crossings of row y into list, H before V at each pixel, in column
// order; false when the list cannot grow. The pixels between are passed
// over 64 at a time; the crossings themselves are rare. The words' counts
// take the processor's own instruction where it has one: the library's
// call for each word cost a plate of holes a tenth of its scan.
SYS_VECBUILDS(static bool, iso_rowcrossings,
              (const iso_state &s, int y, const uint64_t *here, const uint64_t *below, iso_list &list),
              (s, y, here, below, list))
{
    const int n = s.w - 1, words = (s.w + 63) / 64;
    int found = 0;
    for (int k = 0; k < words; k++) {
        uint64_t h, v;
        iso_wordcrossings(here, below, k, words, n, &h, &v);
        found += std::popcount(h) + std::popcount(v);
    }
    if (!found)
        return true;
    if (!iso_reserve(list, found))
        return false;
    const float *row = s.field + (size_t)y * s.w, *next = row + s.w;
    for (int k = 0; k < words; k++) {
        uint64_t h, v;
        iso_wordcrossings(here, below, k, words, n, &h, &v);
        for (uint64_t m = h | v; m; m &= m - 1) {
            const int bit = std::countr_zero(m), x = 64 * k + bit;
            if (h >> bit & 1)
                iso_add(list, iso_h, x, y, row[x], row[x + 1], s.level);
            if (v >> bit & 1)
                iso_add(list, iso_v, x, y, row[x], next[x], s.level);
        }
    }
    return true;
}

// Row y's sides into the caller's, when it asked for them.
static void iso_keepsides(const iso_state &s, int y, const uint64_t *sides)
{
    if (s.sides)
        std::copy(sides, sides + s.sides->words, s.sides->bits + (size_t)y * s.sides->words);
}

// Scans the band's rows and the row below its last: rowstart[y] gets the
// index of row y's first crossing in the band's own list. Stops at a row
// that is not finite when the field must be: it then gives no contour at
// all. Each band keeps its own rows' sides, the last band the last row's
// too.
static void job_isoband(void *arg)
{
    iso_band *b = (iso_band *)arg;
    const iso_state &s = *b->s;
    const int words = std::max((s.w + 63) / 64, 1);
    uint64_t *sides = (uint64_t *)sys_malloc(2 * words * (int32_t)sizeof(uint64_t));
    b->failed = !sides;
    uint64_t *here = sides, *below = sides + words;
    if (sides)
        b->nonfinite = iso_rowsides(s.field + (size_t)b->row0 * s.w, s.w, s.level, here) && s.finite;
    for (int y = b->row0; y < b->row1 && !b->failed && !b->nonfinite; y++) {
        s.rowstart[y] = b->found.count;
        iso_keepsides(s, y, here);
        b->nonfinite = iso_rowsides(s.field + (size_t)(y + 1) * s.w, s.w, s.level, below) && s.finite;
        if (!b->nonfinite)
            b->failed = !iso_rowcrossings(s, y, here, below, b->found);
        std::swap(here, below);
    }
    if (!b->failed && !b->nonfinite && b->row1 == s.h - 1)
        iso_keepsides(s, b->row1, here);
    sys_free(sides);
    img_banddone(b->done);
}

// The bands' lists, in row order, as the call's one list: rowstart moves
// from band to call indices. A single band's list is taken as it is.
static bool iso_join(iso_state &s, iso_band *bands, int count)
{
    int64_t total = 0;
    for (int i = 0; i < count; i++)
        total += bands[i].found.count;
    if (total * (int64_t)sizeof(iso_point) > INT32_MAX) {
        sys_log("img_contour: more than %d crossings", INT32_MAX / (int)sizeof(iso_point));
        return false;
    }
    s.count = (int)total;
    for (int y = std::max(s.h - 1, 0); y <= s.h; y++)
        s.rowstart[y] = s.count;
    if (count == 1) {
        s.points = bands[0].found.points;
        s.keys = bands[0].found.keys;
        bands[0].found = {};
        return true;
    }
    s.points = (iso_point *)sys_malloc((int32_t)(std::max(total, (int64_t)1) * sizeof(iso_point)));
    s.keys = (uint32_t *)sys_malloc((int32_t)(std::max(total, (int64_t)1) * sizeof(uint32_t)));
    if (!s.points || !s.keys)
        return false;
    int base = 0;
    for (int i = 0; i < count; i++) {
        const iso_band &b = bands[i];
        if (b.found.count) {
            memcpy(s.points + base, b.found.points, (size_t)b.found.count * sizeof(iso_point));
            memcpy(s.keys + base, b.found.keys, (size_t)b.found.count * sizeof(uint32_t));
        }
        for (int y = b.row0; y < b.row1; y++)
            s.rowstart[y] += base;
        base += b.found.count;
    }
    return true;
}

// Bands of the examined rows 0..h-2 by rule; returns their count. The
// caller waits for the bands on their condition.
static int iso_split(const iso_state &s, img_bandrule &rule, iso_band *bands)
{
    const int rows = std::max(s.h - 1, 0);
    const int64_t bysize = std::max((int64_t)rows * s.w / iso_bandpixels, (int64_t)1);
    rule = {img_bandsfixed, (int)std::min<int64_t>(sys_idleworkers() + 1, bysize), true, false};
    img_bandrange ranges[img_maxbands];
    int count = img_bandsplit(rule, 0, 0, rows, ranges);
    for (int i = 0; i < count; i++) {
        bands[i] = {};
        bands[i].s = &s;
        bands[i].row0 = ranges[i].row0;
        bands[i].row1 = ranges[i].row1;
    }
    return count;
}

// Finds every crossing, in scan order, in one band per idle worker plus the
// caller's own (fewer on a small field; all on the caller without a pool).
// Returns 1, 0 when the buffers cannot be had or a band was given up, or -1
// when a value is infinite or NaN in a field that must be finite.
static int iso_detect(iso_state &s)
{
    iso_band bands[img_maxbands];
    img_bandrule rule;
    const int count = iso_split(s, rule, bands);
    const int finished = img_runbands(rule, "contour[%d] %d->%d", job_isoband, bands, count);
    sys_debuglog("scanned %d rows in %d band(s) (elapsed %.4fs)", std::max(s.h - 1, 0), count,
                 sys_seconds() - s.start);
    int result = finished;
    for (int i = 0; i < count && finished; i++) {
        result = bands[i].nonfinite ? -1 : result;
        result = bands[i].failed && result > 0 ? 0 : result;
    }
    // A field of one row has no band: its values are checked, and its
    // sides kept, here.
    if (result > 0 && s.finite && s.h == 1) {
        uint32_t bad = 0;
        for (int x = 0; x < s.w; x++)
            bad |= iso_nonfinite(s.field + x);
        result = bad ? -1 : 1;
    }
    if (result > 0 && s.sides && s.h == 1)
        iso_rowsides(s.field, s.w, s.level, s.sides->bits);
    if (result > 0 && !iso_join(s, bands, count))
        result = 0;
    // A band given up may still be running: its list is left to it.
    for (int i = 0; i < count; i++)
        if (std::atomic_ref<int>(bands[i].done).load(std::memory_order_acquire))
            iso_freelist(bands[i].found);
    return result;
}

// ---------------------------------------------------------------- tracing

// The first place in keys[first, last) whose key is not below key. The
// halving takes no branch on the keys, which a tracer's scattered look-ups
// would mispredict.
static int iso_lowerbound(const uint32_t *keys, int first, int last, uint32_t key)
{
    const uint32_t *base = keys + first;
    int n = last - first;
    if (n <= 0)
        return first;
    while (n > 1) {
        const int half = n / 2;
        base = base[half] < key ? base + half : base;
        n -= half;
    }
    return (int)(base - keys) + (*base < key);
}

// The first place in keys[first, last) whose key is not below key, found
// from place at on by steps that double, then by halving the last one. A
// trace round a hole comes back to the rows beside it a few places from
// where it, or the trace of the hole before, last looked.
static int iso_seek(const uint32_t *keys, int first, int last, int at, uint32_t key)
{
    if (at > first && keys[at - 1] >= key) { // to the left: keys[at - 1] is not below
        int step = 1, hi = at - 1;
        while (hi - step >= first && keys[hi - step] >= key)
            hi -= step, step *= 2;
        return iso_lowerbound(keys, std::max(first, hi - step + 1), hi, key);
    }
    if (at < last && keys[at] < key) { // to the right: keys[at] is below
        int step = 1, lo = at;
        while (lo + step < last && keys[lo + step] < key)
            lo += step, step *= 2;
        return iso_lowerbound(keys, lo + 1, std::min(last, lo + step), key);
    }
    return at;
}

// The untaken crossing on edge n, or -1; edges outside the examined ones
// have none. *near is a place in n's row to start from, or -1 to start
// where that row was last searched (iso_seek); it gets the place of n's
// key. Edges of a cell lie a few places apart in their row, so a tracer
// that looks up one of them starts the next one's look-up there.
static int iso_find(const iso_state &s, const iso_edge &n, int *near)
{
    if (n.x < 0 || n.y < 0 || n.x > s.w - 2 || n.y > s.h - 2)
        return -1;
    const uint32_t key = (uint32_t)(2 * n.x + n.kind) << 1; // the lower of n's two keys
    const int first = s.rowstart[n.y], last = s.rowstart[n.y + 1];
    int at = *near;
    if (at < 0)
        at = iso_seek(s.keys, first, last, s.near[n.y], key);
    else {
        while (at > first && s.keys[at - 1] >= key)
            at--;
        while (at < last && s.keys[at] < key)
            at++;
    }
    *near = s.near[n.y] = at;
    if (at == last || s.keys[at] >> 1 != key >> 1)
        return -1;
    return s.taken[at] ? -1 : at;
}

// The 2 x 2 cell with its top-left pixel at (x, y), as one number.
static int64_t iso_cellindex(const iso_state &s, int x, int y)
{
    return (int64_t)(y + 1) * (s.w + 1) + (x + 1);
}

// Moves e (crossing *index) to the next crossing in direction dir (+1
// forward, -1 backward): the first untaken one among three edges of the
// cell on the far side, in the order that keeps the pixels at or above the
// level on the left going forward. Crossing hidden is passed over while in
// cell hiddencell. *cell gets the cell moved into. False at a dead end.
static bool iso_step(const iso_state &s, iso_edge &e, int *index, int dir, int hidden, int64_t hiddencell,
                     int64_t *cell)
{
    const int x = e.x, y = e.y;
    bool ahead = (s.keys[*index] & 1) == (dir > 0);
    iso_edge next[3];
    if (e.kind == iso_h && ahead) { // into the cell below
        next[0] = {iso_v, x, y}, next[1] = {iso_h, x, y + 1}, next[2] = {iso_v, x + 1, y};
        *cell = iso_cellindex(s, x, y);
    } else if (e.kind == iso_h) { // above
        next[0] = {iso_v, x, y - 1}, next[1] = {iso_h, x, y - 1}, next[2] = {iso_v, x + 1, y - 1};
        *cell = iso_cellindex(s, x, y - 1);
    } else if (ahead) { // left
        next[0] = {iso_h, x - 1, y}, next[1] = {iso_v, x - 1, y}, next[2] = {iso_h, x - 1, y + 1};
        *cell = iso_cellindex(s, x - 1, y);
    } else { // right
        next[0] = {iso_h, x, y}, next[1] = {iso_v, x + 1, y}, next[2] = {iso_h, x, y + 1};
        *cell = iso_cellindex(s, x, y);
    }
    // The candidates lie in e's row, where e's place starts the look-up, and
    // in one row beside it.
    int here = *index, beside = -1;
    for (const iso_edge &n : next) {
        int i = iso_find(s, n, n.y == y ? &here : &beside);
        if (i >= 0 && !(i == hidden && *cell == hiddencell)) {
            e = n;
            *index = i;
            return true;
        }
    }
    return false;
}

// Follows the chain from start (crossing first) in direction dir into
// buffer, taking each crossing it reaches; the start itself is neither
// written nor taken. Sets *closed (forward only) when the chain comes back
// to the start. Returns the points written; e ends on the last crossing
// reached.
//
// The start stays untaken so that a ring can close on it, but only from its
// far side: in the cell the trace first moved into, the start is already
// paired. Offered there again (a saddle cell, entered a second time), it
// would close the ring across the saddle and strand the crossing's true
// partner as an open line ending inside the field.
static int iso_follow(iso_state &s, const iso_edge &start, int first, int dir, int *buffer, iso_edge &e,
                      bool *closed)
{
    int64_t firstcell = -1, cell;
    int n = 0, i = first;
    e = start;
    while (iso_step(s, e, &i, dir, first, firstcell, &cell)) {
        firstcell = n ? firstcell : cell;
        buffer[n++] = i;
        __builtin_prefetch(&s.points[i]);
        s.taken[i] = 1;
        if (i == first) {
            *closed = true;
            break;
        }
    }
    return n;
}

// ---------------------------------------------------------------- finishing

static bool iso_polyroom(iso_state &s, int n)
{
    if (n <= s.polycapacity)
        return true;
    int32_t bytes = (int32_t)((int64_t)n * 3 * (int64_t)sizeof(float));
    float *poly = (float *)sys_realloc(s.poly, bytes);
    if (!poly)
        return false;
    s.poly = poly;
    float *smooth = (float *)sys_realloc(s.smooth, bytes);
    if (!smooth)
        return false;
    s.smooth = smooth;
    s.polycapacity = n;
    return true;
}

// The backward points reversed, then the forward points, in units where
// the image spans 0..1, at height level.
static void iso_gather(iso_state &s, int nb, int nf)
{
    float rw = (float)(1.0 / s.w), rh = (float)(1.0 / s.h);
    float *p = s.poly;
    for (int i = 0; i < nb + nf; i++, p += 3) {
        // The crossings' points are read here, after the trace: read at
        // each step they were a miss of the cache the next step waited on.
        const iso_point &q = s.points[i < nb ? s.backward[nb - 1 - i] : s.forward[i - nb]];
        p[0] = q.x * rw;
        p[1] = q.y * rh;
        p[2] = s.level;
    }
}

// Signed area (positive counter-clockwise as the field is viewed, row 0 at
// the top) and 3D length; polylines that are both short and narrow go.
static bool iso_measure(const iso_state &s, int n)
{
    const float *p = s.poly;
    float area = 0.0f;
    double length = 0.0;
    for (int i = 0; i + 1 < n; i++) {
        const float *a = p + 3 * i, *b = a + 3;
        area += a[1] * b[0] - a[0] * b[1];
        double dx = (double)b[0] - a[0], dy = (double)b[1] - a[1], dz = (double)b[2] - a[2];
        length += std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    area *= 0.5f;
    float ratio = (float)(area / length);
    sys_debuglog(" %d verts = area:%f length:%f ratio:%f", n, area, length, ratio);
    // A polyline of no length has no ratio (0 / 0): it goes too.
    if (length <= 0.001 && !(std::fabs(ratio) > 0.0001f)) {
        sys_debuglog("...ignored short/narrow polyline (%d verts)", n);
        return false;
    }
    return true;
}

static void iso_toworld(iso_state &s, int n)
{
    for (int i = 0; i < n; i++)
        for (int k = 0; k < 3; k++)
            s.poly[3 * i + k] = s.poly[3 * i + k] * s.scale[k] + s.offset[k];
}

// Unit vector from a to b; false for a zero-length step.
static bool iso_unit(const float *a, const float *b, float *u)
{
    float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    double len = std::sqrt((double)d[0] * d[0] + (double)d[1] * d[1] + (double)d[2] * d[2]);
    if (!(len > 0.0))
        return false;
    for (int k = 0; k < 3; k++)
        u[k] = (float)(d[k] / len);
    return true;
}

// Pull towards the neighbours' midpoint for a turn of cosine c: sqrt(c) by
// one Newton step of the inverse square root estimate, so a straight run
// (c = 1) is pulled almost fully onto its chord and a right angle not at all.
static float iso_pull(float c)
{
    float y = std::bit_cast<float>(0x5F375A86 - (std::bit_cast<int32_t>(c) >> 1));
    return c * y * (1.5f - 0.5f * c * y * y);
}

// One smoothing pass over the interior points, from the points as they were
// before it; a point next to a zero-length step stays where it is.
static void iso_smoothpass(iso_state &s, int n)
{
    const float *p = s.poly;
    float *q = s.smooth;
    float u[3], e[3];
    bool hasu = iso_unit(p, p + 3, u);
    for (int i = 1; i + 1 < n; i++) {
        const float *prev = p + 3 * (i - 1), *cur = p + 3 * i, *next = p + 3 * (i + 1);
        bool hase = iso_unit(cur, next, e);
        float pull = 0.0f, keep = 1.0f;
        if (hasu && hase) {
            float c = u[0] * e[0] + u[1] * e[1] + u[2] * e[2];
            if (c >= 1.0f)
                pull = 0.9983081f, keep = 0.0016918778f;
            else if (c > 0.0f)
                pull = iso_pull(c), keep = 1.0f - pull;
        }
        for (int k = 0; k < 3; k++)
            q[3 * i + k] = hasu && hase ? keep * cur[k] + pull * (0.5f * prev[k] + 0.5f * next[k]) : cur[k];
        memcpy(u, e, sizeof(u));
        hasu = hase;
    }
    memcpy(s.poly + 3, q + 3, (size_t)(n - 2) * 3 * sizeof(float));
}

static bool iso_append(iso_state &s, int m, bool closed)
{
    if (!cont_addpoly(s.out, s.poly, (uint32_t)m, closed ? 1 : 0, -1, "img_contour")) {
        sys_log("img_contour: the remaining lines are dropped");
        s.full = true;
        return false;
    }
    sys_debuglog("...added %d vert polyline (elapsed %.4fs)", m, sys_seconds() - s.start);
    return true;
}

// Steps 1-9 of one traced polyline of n points held in s.poly.
static void iso_finish(iso_state &s, int n, bool closed)
{
    if (n < 2) {
        sys_debuglog("...ignored null polyline (%d verts)", n);
        return;
    }
    if (!iso_measure(s, n))
        return;
    iso_toworld(s, n);
    for (int pass = 0; pass < s.passes && n > 2; pass++)
        iso_smoothpass(s, n);
    int m = n == 2 ? 2 : poly_vertdot(n, s.poly, s.dotlimit, s.minlen, s.maxlen);
    sys_debuglog(" reduced %d to %d verts (elapsed %.4fs)", n, m, sys_seconds() - s.start);
    if (m <= (closed ? 2 : 1)) {
        sys_debuglog("...ignored %s poly (%d verts)", closed ? "closed" : "open", m);
        return;
    }
    iso_append(s, m, closed);
}

// One trace from crossing first on edge start: forward until it closes or
// ends, then, when open, backward from the start.
static bool iso_trace(iso_state &s, const iso_edge &start, int first)
{
    iso_edge end;
    bool closed = false;
    s.forward[0] = first;
    int nf = 1 + iso_follow(s, start, first, 1, s.forward + 1, end, &closed);
    int nb = 0;
    if (!closed) {
        sys_debuglog("continuing to:%d,%d,%d from:%d,%d,%d (dir:%d)....", start.x, start.y, start.kind, end.x, end.y,
                     end.kind, 1);
        s.taken[first] = 1;
        nb = iso_follow(s, start, first, -1, s.backward, end, &closed);
    }
    sys_debuglog("traced cw:%d/ccw:%d closed:%s (elapsed %.4fs)", nf, nb, closed ? "Y" : "N",
                 sys_seconds() - s.start);
    if (!iso_polyroom(s, nf + nb))
        return false;
    iso_gather(s, nb, nf);
    iso_finish(s, nf + nb, closed);
    return true;
}

// Visits the crossings in scan order; each one still untaken starts a trace.
static bool iso_traceall(iso_state &s)
{
    int y = 0;
    for (int i = 0; i < s.count && !s.full; i++) {
        while (s.rowstart[y + 1] <= i)
            y++;
        if (s.taken[i])
            continue;
        iso_edge start = {(int)(s.keys[i] >> 1 & 1), (int)(s.keys[i] >> 2), y};
        if (!iso_trace(s, start, i))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- call

// Fields this large are refused before any scan; no canvas comes near it.
static bool iso_allocate(iso_state &s)
{
    if (((int64_t)s.w + s.h) * 800 > INT32_MAX || s.h >= INT32_MAX / (int)sizeof(int) - 1) {
        sys_log("img_contour: %dx%d is too large to contour", s.w, s.h);
        return false;
    }
    s.rowstart = (int *)sys_malloc((s.h + 1) * (int32_t)sizeof(int));
    return s.rowstart != nullptr;
}

static bool iso_allocatetraces(iso_state &s)
{
    int32_t bytes = (int32_t)(((int64_t)s.count + 1) * (int64_t)sizeof(int));
    s.forward = (int *)sys_malloc(bytes);
    s.backward = (int *)sys_malloc(bytes);
    s.taken = (uint8_t *)sys_calloc(1, s.count + 1);
    s.near = (int *)sys_malloc((s.h + 1) * (int32_t)sizeof(int));
    if (s.near)
        std::copy(s.rowstart, s.rowstart + s.h, s.near);
    return s.forward && s.backward && s.taken && s.near;
}

static void iso_release(iso_state &s)
{
    sys_free(s.points);
    sys_free(s.keys);
    sys_free(s.taken);
    sys_free(s.rowstart);
    sys_free(s.forward);
    sys_free(s.backward);
    sys_free(s.near);
    sys_free(s.poly);
    sys_free(s.smooth);
}

// Both entry points: 1 when traced, 0 (logged) on failure, -1 when finite
// is asked for and the field is not.
static int iso_run(contour *out, const image *img, float level, const float *scale, const float *offset,
                   float dotlimit, float minlen, float maxlen, int passes, bool finite, img_sides *sides)
{
    if (sides)
        sides->whole = false;
    if (!img_isscalar(img, "img_contour"))
        return 0;
    if (sides && sides->words != (img->width + 63) / 64) {
        sys_log("img_contour: sides of %d words a row for a field %d wide", sides->words, img->width);
        return 0;
    }
    if (!scale || !offset || !out) {
        sys_log("img_contour: no world transform or no contour");
        return 0;
    }
    iso_state s = {};
    s.out = out;
    s.field = (const float *)img->pixels;
    s.w = img->width;
    s.h = img->height;
    s.level = level;
    s.scale = scale;
    s.offset = offset;
    s.dotlimit = dotlimit;
    s.minlen = minlen;
    s.maxlen = maxlen;
    s.passes = passes;
    s.finite = finite;
    s.sides = sides;
    s.start = sys_seconds();
    sys_debuglog("contouring %dx%d image @%.4f...", s.w, s.h, level);
    int result = iso_allocate(s) ? iso_detect(s) : 0;
    if (result > 0) {
        sys_debuglog("...created %d vertices (elapsed %.4fs)", s.count, sys_seconds() - s.start);
        result = iso_allocatetraces(s) && iso_traceall(s);
    }
    iso_release(s);
    if (result == 0) {
        sys_log("img_contour: failed to contour \"%s\"", img->name);
        return 0;
    }
    if (result > 0)
        sys_debuglog("generated %d polylines, %d verts (elapsed %.4fs)", (int)s.out->numpolys,
                     (int)s.out->numverts, sys_seconds() - s.start);
    if (sides)
        sides->whole = result > 0;
    return result;
}

int img_contourinto(contour *out, const image *img, float level, const float *scale, const float *offset,
                    float dotlimit, float minlen, float maxlen, int passes)
{
    return iso_run(out, img, level, scale, offset, dotlimit, minlen, maxlen, passes, false, nullptr);
}

int img_contourfinite(contour *out, const image *img, float level, const float *scale, const float *offset,
                      float dotlimit, float minlen, float maxlen, int passes, img_sides *sides)
{
    return iso_run(out, img, level, scale, offset, dotlimit, minlen, maxlen, passes, true, sides);
}

contour *img_contour(const image *img, float level, const float *scale, const float *offset, float dotlimit,
                     float minlen, float maxlen, int passes)
{
    if (!img_isscalar(img, "img_contour"))
        return nullptr;
    contour *out = cont_new();
    if (out && !img_contourinto(out, img, level, scale, offset, dotlimit, minlen, maxlen, passes)) {
        cont_free(out);
        return nullptr;
    }
    return out;
}
