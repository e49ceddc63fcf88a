// Grey-scale dilation taken apart by kernel rows. The 2D maximum over the
// window is the maximum over kernel rows j of a 1D max-plus correlation of
// image row y + j - kh/2 with kernel row j. Cutter profiles have rows that are
// a constant background outside one run of columns and flat or concave on
// that run, and both shapes have exact methods far cheaper than kw taps per
// pixel. Every value written is one of the sums v + k the plain taps form, so
// the result is theirs; only the order in which ties are met differs.
#include "img/maxplus.h"

#include "sys/clones.h"
#include "sys/log.h"
#include "sys/mem.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <memory>
#include <vector>

int img_maxplusmin = 21;
int img_maxplusenvelope = 512;
size_t img_maxpluspeakbytes = (size_t)32 << 20;
int img_maxplusstrip = 1024;

namespace {

constexpr float maxplus_absent = -std::numeric_limits<float>::infinity();
constexpr float maxplus_nothing = -99999.0f; // the dilation's start value

enum maxplus_kind { maxplus_flat, maxplus_concave, maxplus_other };

// One kernel row: the run [a, b] of columns above the kernel's background
// value, what shape it has there, and whether background columns lie
// outside it.
struct maxplus_row {
    int a, b;
    maxplus_kind kind;
    bool background;
};

// A stretch of a tapped row's run, seen as two halves (overlapping where its
// width is no power of two): each half's largest pixel plus its largest
// kernel value bounds every sum the half forms. Apart, the halves bound
// tighter than the whole: on a cutter's slope the pixels that meet the high
// kernel values are not those that meet the low ones.
struct maxplus_chunk {
    int a, b;
    float kmax;        // the stretch's largest kernel value
    float knear, kfar; // the halves' largest kernel values
    int level, second; // each half is 2^level columns; the far one starts second after a
    int cover;         // a gate: how many entries after it it stands for
    // Where the halves' window maxima lie in a row table, from the table's
    // column of the stretch's first kernel column (set once the table's
    // width is known).
    int nearat, farat;
};

struct maxplus_plan {
    std::vector<float> k; // scaled kernel, row-major, as the taps form it
    std::vector<maxplus_row> rows;
    // Per row, the stretches of its run when the row is tapped, largest
    // kernel value first: the stretches near the peak set a high running
    // maximum early and the rest are often skipped by their bound.
    std::vector<std::vector<maxplus_chunk>> chunks;
    float background; // smallest scaled kernel value
    int levels;       // sparse-table levels the windows need
    int peak;         // the row holding the largest kernel value
    std::vector<float> rowtop; // each row's largest kernel value
    // Per row, the row the same distance from the peak row on its other
    // side when it holds the same values, else -1: a symmetric cutter's
    // rows come in such pairs.
    std::vector<int> mirror;
    // Per tapped row, what the peak row's own dilation of an image row is
    // raised by to bound every sum of this row's run with the same image
    // row (see maxplus_setlifts); +inf where no such bound holds.
    std::vector<float> lift;
};

// Output pixels tapped together, their maxima held in vector registers, and
// the kernel columns bounded together. Groups of two stretches: behind the
// peak row's gate, the rows that reach the taps have their contact in a
// narrow stretch, and the finer groups skip more of the rest (measured by
// bench/convolve_bench.cpp: about a tenth less time on balls of radius 62
// and 125 than groups of four).
constexpr int maxplus_block = 16;
constexpr int maxplus_lanes = 16;
constexpr int maxplus_chunkwidth = 16;
constexpr int maxplus_groupchunks = 2;
// The spacing of the kernel rows added first after the peak row (a power of
// two; each pass after it halves the spacing).
constexpr int maxplus_firststride = 16;
// The fewest output rows a part of a band is cut to (see img_maxplusband).
constexpr int maxplus_partrows = 16;

typedef float maxplus_vec __attribute__((vector_size(64)));
static_assert(maxplus_block == maxplus_lanes && sizeof(maxplus_vec) == maxplus_lanes * sizeof(float),
              "a block is one vector");

// The loops over whole rows below run for every image row of every pass,
// so each has the vector builds of sys/clones.h.

// Rows of a tile's working arrays start on a cache line, so that a vector
// store of them never straddles two.
constexpr int maxplus_align = 16; // floats
inline int maxplus_roundup(int n)
{
    return (n + maxplus_align - 1) & ~(maxplus_align - 1);
}
inline float *maxplus_aligned(float *p)
{
    return (float *)(((uintptr_t)p + sizeof(maxplus_vec) - 1) & ~(uintptr_t)(sizeof(maxplus_vec) - 1));
}
// By reference: a 64-byte vector passed by value changes the calling
// convention between builds, which clang refuses where the call is not
// inlined (an unoptimised build).
inline void maxplus_load(maxplus_vec &v, const float *p)
{
    std::memcpy(&v, p, sizeof v);
}
inline void maxplus_store(float *p, const maxplus_vec &v)
{
    std::memcpy(p, &v, sizeof v);
}

// maxplus_lanes floats in a build's own vectors: one of 64 bytes, two of 32
// or four of 16. As one vector of 64 bytes the narrower builds had each
// select (a < b ? b : a) taken apart into single floats. Each operation
// works lane by lane, in the same order in every build, so all three give
// the same floats. In place and by reference, for the reason given at
// maxplus_load; the loops over the parts are unrolled from the start, or
// the block is kept in memory, not in registers.
template <sys_vecunit unit> struct maxplus_blk {
    static constexpr int parts = unit == sys_vec512 ? 1 : unit == sys_vec256 ? 2 : 4;
    static constexpr int width = maxplus_lanes / parts;
    typedef float part __attribute__((vector_size(width * sizeof(float))));
    part p[parts];

    void load(const float *at)
    {
        #pragma GCC unroll 4
        for (int q = 0; q < parts; q++)
            std::memcpy(&p[q], at + q * width, sizeof p[q]);
    }
    void store(float *at) const
    {
        #pragma GCC unroll 4
        for (int q = 0; q < parts; q++)
            std::memcpy(at + q * width, &p[q], sizeof p[q]);
    }
    void fill(float v)
    {
        for (int i = 0; i < maxplus_lanes; i++)
            p[i / width][i % width] = v;
    }
    float lane(int i) const { return p[i / width][i % width]; }
    void add(float k)
    {
        #pragma GCC unroll 4
        for (int q = 0; q < parts; q++)
            p[q] += k;
    }
    // Each lane a < b ? b : a, a this block's.
    void takemax(const maxplus_blk &b)
    {
        #pragma GCC unroll 4
        for (int q = 0; q < parts; q++)
            p[q] = p[q] < b.p[q] ? b.p[q] : p[q];
    }
    // Each lane b < a ? b : a.
    void takemin(const maxplus_blk &b)
    {
        #pragma GCC unroll 4
        for (int q = 0; q < parts; q++)
            p[q] = b.p[q] < p[q] ? b.p[q] : p[q];
    }
};

// The part of an image row a tile reads, with absent pixels (below minval,
// NaN, outside the row) as -inf, so that no sum with them can be the
// maximum, and the sparse table of its window maxima: level p holds the
// maximum of 2^p pixels from each position. Table column pad + x holds image
// column col0 + x; only columns from .. to - 1 (the kernel's reach from the
// tile's columns) are ever read, the rest stay absent.
struct maxplus_rowtable {
    int pad, span;
    int col0, from, to;
    float top; // the largest pixel read
    float *t;  // levels x span
    // The peak kernel row's dilation of each image row the tile reads (from
    // image row peak0 on) over its run, made when a kernel row first asks
    // for it and kept for the passes after. Uninitialised: each row is
    // written whole before it is read.
    float *peaks;
    int peakpitch; // floats from one row of peaks to the next
    char *peakready;
    int peak0, sy; // sy: the image row the table holds
    const float *level(int p) const { return t + (size_t)p * span; }
};

// Concavity by exact second differences (a double holds the sum of two
// floats of the kernel's range exactly).
bool maxplus_isconcave(const float *k, int a, int b)
{
    for (int i = a + 1; i < b; i++)
        if ((double)k[i - 1] + (double)k[i + 1] > 2.0 * (double)k[i])
            return false;
    return true;
}

maxplus_row maxplus_analyserow(const float *k, int kw, float background)
{
    int a = 0, b = kw - 1;
    while (a < kw && k[a] <= background)
        a++;
    while (b >= a && k[b] <= background)
        b--;
    if (a > b) // all background: one flat window over the whole row
        return {0, kw - 1, maxplus_flat, false};
    bool flat = std::all_of(k + a, k + b + 1, [&](float v) { return v == k[a]; });
    const bool envelope = b - a + 1 >= img_maxplusenvelope && maxplus_isconcave(k, a, b);
    maxplus_kind kind = flat ? maxplus_flat : envelope ? maxplus_concave : maxplus_other;
    return {a, b, kind, a > 0 || b < kw - 1};
}

int maxplus_log2(int n)
{
    int p = 0;
    while ((2 << p) <= n)
        p++;
    return p;
}

maxplus_chunk maxplus_makechunk(const float *k, int a, int b, int cover)
{
    const int reach = b - a + 1, level = reach > 1 ? maxplus_log2(reach - 1) : 0;
    const int half = 1 << level, second = reach - half;
    return {a,
            b,
            *std::max_element(k + a, k + b + 1),
            *std::max_element(k + a, k + a + half),
            *std::max_element(k + a + second, k + b + 1),
            level,
            second,
            cover,
            0,
            0};
}

bool maxplus_higher(const maxplus_chunk &l, const maxplus_chunk &r)
{
    return l.kmax > r.kmax;
}

// A tapped row's stretches, gated in two tiers: the whole run first, then
// groups of stretches, each group's gate before its members. A gate whose
// bound cannot pass skips everything it stands for. Groups and their
// members go largest kernel value first.
std::vector<maxplus_chunk> maxplus_makechunks(const float *k, const maxplus_row &row)
{
    constexpr int groupwidth = maxplus_chunkwidth * maxplus_groupchunks;
    std::vector<std::vector<maxplus_chunk>> groups;
    for (int g = row.a; g <= row.b; g += groupwidth) {
        const int end = std::min(g + groupwidth - 1, row.b);
        std::vector<maxplus_chunk> group;
        for (int a = g; a <= end; a += maxplus_chunkwidth)
            group.push_back(maxplus_makechunk(k, a, std::min(a + maxplus_chunkwidth - 1, end), 0));
        std::stable_sort(group.begin(), group.end(), maxplus_higher);
        if (group.size() > 1)
            group.insert(group.begin(), maxplus_makechunk(k, g, end, (int)group.size()));
        groups.push_back(group);
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto &l, const auto &r) { return maxplus_higher(l[0], r[0]); });
    std::vector<maxplus_chunk> chunks{maxplus_makechunk(k, row.a, row.b, 0)};
    for (const auto &group : groups)
        chunks.insert(chunks.end(), group.begin(), group.end());
    chunks[0].cover = (int)chunks.size() - 1;
    return chunks;
}

maxplus_plan maxplus_makeplan(const convo_job &j)
{
    maxplus_plan plan;
    const size_t n = (size_t)j.kwidth * j.kheight;
    plan.k.resize(n);
    for (size_t i = 0; i < n; i++)
        plan.k[i] = j.kernel[i] * j.scale;
    plan.background = *std::min_element(plan.k.begin(), plan.k.end());
    for (int r = 0; r < j.kheight; r++) {
        const float *row = plan.k.data() + (size_t)r * j.kwidth;
        plan.rowtop.push_back(*std::max_element(row, row + j.kwidth));
    }
    int widest = 1;
    for (int r = 0; r < j.kheight; r++) {
        maxplus_row row = maxplus_analyserow(plan.k.data() + (size_t)r * j.kwidth, j.kwidth, plan.background);
        plan.rows.push_back(row);
        if (row.kind != maxplus_concave)
            widest = std::max(widest, row.b - row.a + 1);
        if (row.background)
            widest = j.kwidth;
    }
    // The peak: of the rows holding the largest value, the widest, and of
    // those the nearest the middle. A flat end mill's rows all hold it, and
    // its middle row, added first, leaves each output row the highest floor
    // (the narrow row by the rim, the first found, set lower floors that
    // skipped fewer of the rows after it); its rows then pair about it, as
    // a ball's do.
    const float kmax = *std::max_element(plan.rowtop.begin(), plan.rowtop.end());
    plan.peak = -1;
    for (int r = 0; r < j.kheight; r++) {
        if (plan.rowtop[r] != kmax)
            continue;
        const int width = plan.rows[r].b - plan.rows[r].a, middle = std::abs(2 * r - (j.kheight - 1));
        const int best = plan.peak < 0 ? -1 : plan.rows[plan.peak].b - plan.rows[plan.peak].a;
        if (width > best || (width == best && middle < std::abs(2 * plan.peak - (j.kheight - 1))))
            plan.peak = r;
    }
    plan.levels = maxplus_log2(std::max(widest, maxplus_chunkwidth)) + 1;
    for (int r = 0; r < j.kheight; r++) {
        const int q = 2 * plan.peak - r;
        const bool same = q >= 0 && q < j.kheight && q != r &&
                          std::memcmp(plan.k.data() + (size_t)r * j.kwidth, plan.k.data() + (size_t)q * j.kwidth,
                                      j.kwidth * sizeof(float)) == 0;
        plan.mirror.push_back(same ? q : -1);
    }
    plan.chunks.resize(plan.rows.size());
    for (int r = 0; r < j.kheight; r++)
        if (plan.rows[r].kind == maxplus_other)
            plan.chunks[r] = maxplus_makechunks(plan.k.data() + (size_t)r * j.kwidth, plan.rows[r]);
    return plan;
}

// Row r's sum with a pixel exceeds the peak row's with the same pixel by at
// most the largest k_r(i) - k_peak(i) over r's run, where the peak row's run
// holds r's. So the peak row's dilation of an image row, raised by that
// much, bounds row r's at every output pixel; margin covers the rounding of
// the sums on either side and of the raise. On a ball (rows are arcs of
// circles about the same centre, the peak row's the widest) the bound
// exceeds row r's own maximum by about (R - rho_r)(sqrt(1 + g^2) - 1) for a
// surface of slope g across the rows: least on the rows near the contact
// row, where the bound of the run's window maximum, (1 + g) rho_r, is
// loosest.
void maxplus_setlifts(maxplus_plan &plan, const convo_job &j, double margin)
{
    plan.lift.assign(j.kheight, std::numeric_limits<float>::infinity());
    const maxplus_row &p = plan.rows[plan.peak];
    if (p.kind != maxplus_other || !std::isfinite(margin))
        return;
    const float *kp = plan.k.data() + (size_t)plan.peak * j.kwidth;
    for (int r = 0; r < j.kheight; r++) {
        const maxplus_row &row = plan.rows[r];
        if (row.kind != maxplus_other || row.a < p.a || row.b > p.b)
            continue;
        const float *kr = plan.k.data() + (size_t)r * j.kwidth;
        double worst = -std::numeric_limits<double>::infinity();
        for (int i = row.a; i <= row.b; i++)
            worst = std::max(worst, (double)kr[i] - (double)kp[i]);
        const double lift = worst + margin;
        float up = (float)lift;
        if ((double)up < lift)
            up = std::nextafter(up, std::numeric_limits<float>::infinity());
        if (std::isfinite(up))
            plan.lift[r] = up;
    }
}

// 2^-20 of the largest magnitude a sum of the band can have (admitted pixel
// plus kernel value): the bound stands on three roundings of sums and one of
// the raise, at most half a unit in the last place each of values up to
// three times that magnitude, 2.5 * 2^-23 of it in all. Infinite where a
// pixel is.
SYS_VECBUILDS(double, maxplus_margin, (const convo_job &j, const maxplus_plan &plan, const maxplus_rowtable &tab),
              (j, plan, tab))
{
    const int top = j.kheight / 2;
    const int s0 = std::max(j.row0 - top, 0), s1 = std::min(j.row1 + j.kheight - 1 - top, j.height);
    const int x0 = std::max(tab.col0 + tab.from, 0), x1 = std::min(tab.col0 + tab.to, j.width);
    using blk = maxplus_blk<sys_build>;
    blk lane;
    lane.fill(0.0f);
    for (int sy = s0; sy < s1; sy++) {
        const float *src = j.image + (size_t)sy * j.width;
        int x = x0;
        for (; x + maxplus_lanes <= x1; x += maxplus_lanes) {
            blk v;
            v.load(src + x);
            for (int q = 0; q < blk::parts; q++) {
                const typename blk::part zero = {};
                v.p[q] = v.p[q] >= j.minval ? (v.p[q] < 0.0f ? -v.p[q] : v.p[q]) : zero;
            }
            lane.takemax(v);
        }
        for (; x < x1; x++)
            if (src[x] >= j.minval)
                lane.p[0][0] = std::max(lane.p[0][0], std::fabs(src[x]));
    }
    float most = 0.0f;
    for (int q = 0; q < maxplus_lanes; q++)
        most = std::max(most, lane.lane(q));
    float kmost = 0.0f;
    for (float v : plan.k)
        kmost = std::max(kmost, std::fabs(v));
    return ((double)most + (double)kmost) * std::ldexp(1.0, -20);
}

// Levels 1 to 4 of the table by 16 columns at a time in registers, level
// q's 16 columns from level q - 1's and those of the next 16 shifted by
// 2^(q - 1): the shifted reads of a level from memory straddled cache
// lines. One step: level q's chunk from level q - 1's in prev and the next
// one in cur, stored unless it lies past the row; cur takes it along to the
// next level.
template <int q>
__attribute__((target("avx512f"))) inline void maxplus_streamlevel(maxplus_vec &prev, maxplus_vec &cur, float *at,
                                                                   int chunk, int chunks, size_t span)
{
    constexpr int s = 1 << (q - 1);
    const maxplus_vec shifted = __builtin_shufflevector(prev, cur, s, s + 1, s + 2, s + 3, s + 4, s + 5, s + 6,
                                                       s + 7, s + 8, s + 9, s + 10, s + 11, s + 12, s + 13, s + 14,
                                                       s + 15);
    const maxplus_vec next = prev < shifted ? shifted : prev;
    prev = cur;
    cur = next;
    if (chunk < chunks)
        maxplus_store(at + q * span + (size_t)chunk * maxplus_lanes, next);
}

// Returns the first level not made.
__attribute__((target("avx512f"))) inline int maxplus_streamlevels(maxplus_rowtable &tab, int levels)
{
    const int top = std::min(levels - 1, 4);
    if (top < 1)
        return levels;
    // The first column a fill writes starts a cache line; past to the
    // row is absent, as it stays in memory.
    float *at = tab.t + tab.pad + tab.from;
    const size_t span = tab.span;
    const int chunks = (tab.to - tab.from + maxplus_lanes - 1) / maxplus_lanes;
    maxplus_vec absent;
    for (int q = 0; q < maxplus_lanes; q++)
        absent[q] = maxplus_absent;
    // Level q - 1's chunk before the one in hand.
    maxplus_vec p0, p1 = absent, p2 = absent, p3 = absent;
    maxplus_load(p0, at);
    // Level q's chunk i - q is made in round i; the first chunk of the
    // highest level made so far waits for the next round's.
    for (int i = 1; i < chunks + top; i++) {
        maxplus_vec cur = absent;
        if (i < chunks)
            maxplus_load(cur, at + (size_t)i * maxplus_lanes);
        maxplus_streamlevel<1>(p0, cur, at, i - 1, chunks, span);
        if (i == 1) {
            p1 = cur;
            continue;
        }
        if (top < 2)
            continue;
        maxplus_streamlevel<2>(p1, cur, at, i - 2, chunks, span);
        if (i == 2) {
            p2 = cur;
            continue;
        }
        if (top < 3)
            continue;
        maxplus_streamlevel<3>(p2, cur, at, i - 3, chunks, span);
        if (i == 3) {
            p3 = cur;
            continue;
        }
        if (top < 4)
            continue;
        maxplus_streamlevel<4>(p3, cur, at, i - 4, chunks, span);
    }
    return top + 1;
}

// Every image row is prepared once for each pass over the kernel rows.
SYS_VECBUILDS(void, maxplus_filltable,
              (maxplus_rowtable &tab, const float *src, int width, int levels, float minval),
              (tab, src, width, levels, minval))
{
    float *t0 = tab.t + tab.pad;
    const int in0 = std::clamp(-tab.col0, tab.from, tab.to), in1 = std::clamp(width - tab.col0, in0, tab.to);
    std::fill(t0 + tab.from, t0 + in0, maxplus_absent);
    src += tab.col0;
    using blk = maxplus_blk<sys_build>;
    blk top;
    top.fill(maxplus_absent);
    const blk absent = top;
    int x = in0;
    for (; x + maxplus_lanes <= in1; x += maxplus_lanes) {
        blk v;
        v.load(src + x);
        for (int q = 0; q < blk::parts; q++)
            v.p[q] = v.p[q] >= minval ? v.p[q] : absent.p[q];
        v.store(t0 + x);
        top.takemax(v);
    }
    for (; x < in1; x++) {
        t0[x] = src[x] >= minval ? src[x] : maxplus_absent;
        top.p[0][0] = std::max(top.p[0][0], t0[x]);
    }
    std::fill(t0 + in1, t0 + tab.to, maxplus_absent);
    tab.top = maxplus_absent;
    for (int q = 0; q < maxplus_lanes; q++)
        tab.top = std::max(tab.top, top.lane(q));
    int p = 1;
    if constexpr (sys_build == sys_vec512)
        p = maxplus_streamlevels(tab, levels);
    // Level p is right at a column whose 2^p pixels end before to, and only
    // such windows are read; past to the table stays absent.
    for (; p < levels; p++) {
        const float *lo = tab.level(p - 1) + tab.pad;
        float *hi = tab.t + (size_t)p * tab.span + tab.pad;
        const int step = 1 << (p - 1);
        for (int x = tab.from; x < tab.to; x++)
            hi[x] = std::max(lo[x], lo[x + step]);
    }
}

// acc[x] = max(acc[x], (max of the len pixels from padded column base + x)
// + k), and the same for acc2 unless it is acc: two output rows a pair of
// mirrored kernel rows meet through the same image row take the window's
// pixels once. The window maximum is one of its pixels and rounding is
// monotone, so this is the largest of the sums v + k the taps form.
SYS_VECBUILDS(void, maxplus_flatwindow,
              (float *acc, float *acc2, const maxplus_rowtable &tab, int w, int base, int len, float k),
              (acc, acc2, tab, w, base, len, k))
{
    const int p = maxplus_log2(len);
    const float *lv = tab.level(p) + base;
    const float *rv = lv + (len - (1 << p));
    using blk = maxplus_blk<sys_build>;
    int x = 0;
    if (acc2 == acc) {
        for (; x + maxplus_lanes <= w; x += maxplus_lanes) {
            blk v, r, a;
            v.load(lv + x);
            r.load(rv + x);
            a.load(acc + x);
            v.takemax(r);
            v.add(k);
            a.takemax(v);
            a.store(acc + x);
        }
        for (; x < w; x++)
            acc[x] = std::max(acc[x], std::max(lv[x], rv[x]) + k);
        return;
    }
    for (; x + maxplus_lanes <= w; x += maxplus_lanes) {
        blk v, r, a, b;
        v.load(lv + x);
        r.load(rv + x);
        a.load(acc + x);
        b.load(acc2 + x);
        v.takemax(r);
        v.add(k);
        a.takemax(v);
        b.takemax(v);
        a.store(acc + x);
        b.store(acc2 + x);
    }
    for (; x < w; x++) {
        const float v = std::max(lv[x], rv[x]) + k;
        acc[x] = std::max(acc[x], v);
        acc2[x] = std::max(acc2[x], v);
    }
}

// Rows of neither shape: their taps over the run. The output is walked in
// blocks whose running maxima stay in vector registers while the columns are
// added, so a tap costs a load, an add and a max, not also a load and a store
// of the output. The run is taken a stretch at a time, largest kernel values
// first; a stretch whose bound at each pixel of the block (over its two
// halves, the largest pixel the half reaches from there plus the half's
// largest kernel value) is no more than that pixel's running maximum cannot
// raise any of them and is skipped. Rounding is monotone, so no sum it would
// form exceeds that bound, and max is exact: the result is the taps' own.

// Whether any lane of a exceeds b's, in the widest compare the unit has:
// this test runs for every stretch of every block, so its cost counts. By
// reference: a 64-byte vector passed by value changes the calling
// convention between builds, which clang refuses where the call is not
// inlined (an unoptimised build).
template <sys_vecunit unit> inline bool maxplus_anyabove(const maxplus_blk<unit> &a, const maxplus_blk<unit> &b);

template <>
__attribute__((target("avx512f"))) inline bool maxplus_anyabove<sys_vec512>(const maxplus_blk<sys_vec512> &a,
                                                                            const maxplus_blk<sys_vec512> &b)
{
    return _mm512_cmp_ps_mask((__m512)a.p[0], (__m512)b.p[0], _CMP_GT_OQ) != 0;
}

template <>
__attribute__((target("avx2"))) inline bool maxplus_anyabove<sys_vec256>(const maxplus_blk<sys_vec256> &a,
                                                                         const maxplus_blk<sys_vec256> &b)
{
    return (_mm256_movemask_ps(_mm256_cmp_ps((__m256)a.p[0], (__m256)b.p[0], _CMP_GT_OQ)) |
            _mm256_movemask_ps(_mm256_cmp_ps((__m256)a.p[1], (__m256)b.p[1], _CMP_GT_OQ))) != 0;
}

template <>
inline bool maxplus_anyabove<sys_vecplain>(const maxplus_blk<sys_vecplain> &a, const maxplus_blk<sys_vecplain> &b)
{
    int any = 0;
    for (int q = 0; q < 4; q++)
        any |= _mm_movemask_ps(_mm_cmpgt_ps((__m128)a.p[q], (__m128)b.p[q]));
    return any != 0;
}

SYS_VECBUILDS(void, maxplus_taps,
              (float *acc, float *acc2, const maxplus_rowtable &tab, int origin, int w, const float *k,
               const maxplus_chunk *chunks, int nchunks, const float *peak, float lift),
              (acc, acc2, tab, origin, w, k, chunks, nchunks, peak, lift))
{
    using blk = maxplus_blk<sys_build>;
    const float *row = tab.level(0) + origin;
    int x0 = 0;
    for (; x0 + maxplus_block <= w; x0 += maxplus_block) {
        // Two output rows the same kernel row meets through the same image
        // row take the same sums: they are tapped once, gated by the lower
        // of their maxima. What this finds is the larger of that and every
        // sum not skipped, and each skipped sum lies below it, so each row's
        // max with it is its max with all the sums.
        blk m1, m2;
        m1.load(acc + x0);
        m2.load(acc2 + x0);
        blk m = m1;
        m.takemin(m2);
        if (peak) {
            // The peak row's dilation, raised by the lift, bounds every sum
            // of this row at each pixel of the block: the tightest gate,
            // and the cheapest.
            blk up;
            up.load(peak + x0);
            up.add(lift);
            if (!maxplus_anyabove<sys_build>(up, m))
                continue;
        }
        const float *at = tab.t + origin + x0;
        for (int c = 0; c < nchunks; c++) {
            const maxplus_chunk &ch = chunks[c];
            // Each pixel's bound: over the stretch's two halves, the largest
            // pixel the half reaches from it plus the half's largest kernel
            // value.
            blk bound, far;
            bound.load(at + ch.nearat);
            far.load(at + ch.farat);
            bound.add(ch.knear);
            far.add(ch.kfar);
            bound.takemax(far);
            if (!maxplus_anyabove<sys_build>(bound, m)) {
                c += ch.cover;
                continue;
            }
            if (ch.cover)
                continue;
            // Four running maxima, one per column of four, so that the max
            // of one tap does not wait on the one before.
            blk part[4] = {m, m, m, m};
            int i = ch.a;
            for (; i + 3 <= ch.b; i += 4)
                for (int q = 0; q < 4; q++) {
                    blk sum;
                    sum.load(row + x0 + i + q);
                    sum.add(k[i + q]);
                    part[q].takemax(sum);
                }
            for (; i <= ch.b; i++) {
                blk sum;
                sum.load(row + x0 + i);
                sum.add(k[i]);
                part[0].takemax(sum);
            }
            for (int q = 1; q < 4; q++)
                part[0].takemax(part[q]);
            m = part[0];
        }
        m1.takemax(m);
        m2.takemax(m);
        m1.store(acc + x0);
        m2.store(acc2 + x0);
    }
    for (int c = 0; c < nchunks; c++)
        for (int i = chunks[c].a; i <= chunks[c].b && !chunks[c].cover; i++) {
            const float ki = k[i];
            for (int x = x0; x < w; x++) {
                acc[x] = std::max(acc[x], row[x + i] + ki);
                acc2[x] = std::max(acc2[x], row[x + i] + ki);
            }
        }
}

// Concave row: output x takes from source s the sum g[s] + k[s - x + half]
// for s - x + half in [a, b]. For s1 < s2 the difference of their sums
// grows with x (k is concave), so s2 wins on a suffix of x: the upper
// envelope of the translates is a stack of sources, each winning from its
// start column until the next one's start.
struct maxplus_envelope {
    const float *g; // the padded row's pixels at column 0
    const float *k;
    int half, a, b;
    struct entry {
        int s, start;
    };
    std::vector<entry> stack;

    float sum(int s, int x) const { return g[s] + k[s - x + half]; }
    int last(int s) const { return s + half - a; } // last column source s reaches
    // Source s (later) wins over q at column x; s reaches x. Written without
    // branches (q's kernel index is kept in range where q no longer reaches
    // x), as the search below depends on it.
    bool beats(int s, int q, int x) const
    {
        const float vq = g[q] + k[std::max(q - x + half, a)];
        return (x > last(q)) | (sum(s, x) >= vq);
    }

    // First column in [lo, hi] where s beats q; beats holds at hi. The halving
    // only selects, so the unpredictable outcome costs no mispredicted jumps.
    int crossing(int s, int q, int lo, int hi) const
    {
        int base = lo, n = hi - lo + 1;
        while (n > 1) {
            const int h = n / 2;
            base = beats(s, q, base + h - 1) ? base : base + h;
            n -= h;
        }
        return base;
    }

    void push(int s, int w)
    {
        int start = std::max(s + half - b, 0);
        while (!stack.empty()) {
            const entry q = stack.back();
            if (start <= q.start && beats(s, q.s, q.start)) {
                stack.pop_back();
                continue;
            }
            start = crossing(s, q.s, std::max(start, q.start), last(q.s) + 1);
            break;
        }
        if (start < w)
            stack.push_back({s, start});
    }

    // Every source that reaches a column in [0, w): a tile's sources reach
    // past its sides.
    void build(int w)
    {
        stack.clear();
        for (int s = a - half; s + half - b < w; s++)
            if (g[s] != maxplus_absent)
                push(s, w);
    }

    void apply(float *acc, int w) const
    {
        size_t at = 0;
        for (int x = 0; x < w && at < stack.size(); x++) {
            while (at + 1 < stack.size() && stack[at + 1].start <= x)
                at++;
            const entry &e = stack[at];
            if (e.start <= x && x <= last(e.s))
                acc[x] = std::max(acc[x], sum(e.s, x));
        }
    }
};

// Adds image row sy (already in tab) through kernel row r to output rows acc
// and acc2 (the same row when only one). floor is no more than any of their
// values: what cannot pass it is skipped (a sum below every running maximum
// changes none of them).
void maxplus_addrow(const convo_job &j, const maxplus_plan &plan, maxplus_rowtable &tab,
                    maxplus_envelope &env, int r, float *acc, float *acc2, float floor)
{
    if (tab.top + plan.rowtop[r] <= floor)
        return;
    const maxplus_row &row = plan.rows[r];
    const float *k = plan.k.data() + (size_t)r * j.kwidth;
    const int w = j.col1 - j.col0, half = j.kwidth / 2, origin = tab.pad - half;
    const int outs = acc2 != acc ? 2 : 1;
    float *const to[2] = {acc, acc2};
    if (row.background && tab.top + plan.background > floor)
        maxplus_flatwindow(acc, acc2, tab, w, origin, j.kwidth, plan.background);
    switch (row.kind) {
    case maxplus_flat:
        maxplus_flatwindow(acc, acc2, tab, w, origin + row.a, row.b - row.a + 1, k[row.a]);
        break;
    case maxplus_concave:
        env.g = tab.level(0) + tab.pad;
        env.k = k;
        env.half = half;
        env.a = row.a;
        env.b = row.b;
        env.build(w);
        for (int o = 0; o < outs; o++)
            env.apply(to[o], w);
        break;
    case maxplus_other: {
        const float lift = plan.lift[r];
        const bool bounded = lift != std::numeric_limits<float>::infinity();
        float *peak = bounded ? tab.peaks + (size_t)(tab.sy - tab.peak0) * tab.peakpitch : nullptr;
        if (bounded && !tab.peakready[tab.sy - tab.peak0]) {
            // Every pixel's maximum over the peak row's run, exact: the
            // taps start from nothing, so they skip no sum above it.
            std::fill(peak, peak + w, maxplus_absent);
            maxplus_taps(peak, peak, tab, origin, w, plan.k.data() + (size_t)plan.peak * j.kwidth,
                         plan.chunks[plan.peak].data(), (int)plan.chunks[plan.peak].size(), nullptr, 0.0f);
            tab.peakready[tab.sy - tab.peak0] = true;
        }
        if (r == plan.peak && bounded)
            for (int o = 0; o < outs; o++)
                for (int x = 0; x < w; x++)
                    to[o][x] = std::max(to[o][x], peak[x]);
        else
            maxplus_taps(acc, acc2, tab, origin, w, k, plan.chunks[r].data(), (int)plan.chunks[r].size(),
                         peak, lift);
        break;
    }
    }
}

// Adds to the band's output rows the kernel rows r whose distance from the
// peak row is a multiple of stride but not of done (0: none done yet), in
// scatter order: each image row the pairs need is prepared once and added to
// every output row of the band it reaches, through the kernel row that pairs
// them. out holds the band's rows, pitch floats apart.
void maxplus_addrows(const convo_job &j, const maxplus_plan &plan, maxplus_rowtable &tab, maxplus_envelope &env,
                     int stride, int done, const std::vector<float> &floors, float *out, int pitch)
{
    const int kh = j.kheight, top = kh / 2;
    auto multiple = [](int d, int of) { return of > 0 && d % of == 0; };
    // Output row y meets image row sy through kernel row sy - y + top.
    const int s0 = std::max(j.row0 - top, 0), s1 = std::min(j.row1 - 1 + kh - 1 - top, j.height - 1);
    for (int sy = s0; sy <= s1; sy++) {
        const int lo = std::max(sy + top - (j.row1 - 1), 0), hi = std::min(sy + top - j.row0, kh - 1);
        bool filled = false;
        for (int r = lo + ((plan.peak - lo) % stride + stride) % stride; r <= hi; r += stride) {
            // A row whose mirror is in reach goes with it: the one before
            // the peak takes the one after along.
            const int q = plan.mirror[r];
            if (multiple(r - plan.peak, done) || (q >= lo && q < r))
                continue;
            if (!filled) {
                maxplus_filltable(tab, j.image + (size_t)sy * j.width, j.width, plan.levels, j.minval);
                tab.sy = sy;
            }
            filled = true;
            const int y = sy + top - r, y2 = q > r && q <= hi ? sy + top - q : y;
            const float f = floors[y - j.row0], f2 = floors[y2 - j.row0];
            float *acc = out + (size_t)(y - j.row0) * pitch, *acc2 = out + (size_t)(y2 - j.row0) * pitch;
            // Paired only where both rows pass their floors.
            if (tab.top + plan.rowtop[r] <= f)
                maxplus_addrow(j, plan, tab, env, r, acc2, acc2, f2);
            else if (tab.top + plan.rowtop[r] <= f2)
                maxplus_addrow(j, plan, tab, env, r, acc, acc, f);
            else
                maxplus_addrow(j, plan, tab, env, r, acc, acc2, std::min(f, f2));
        }
    }
}

// The smallest of n values: a floor is taken of every output row after
// every pass.
SYS_VECBUILDS(float, maxplus_rowmin, (const float *p, int n), (p, n))
{
    maxplus_blk<sys_build> lane;
    lane.fill(std::numeric_limits<float>::infinity());
    int x = 0;
    for (; x + maxplus_lanes <= n; x += maxplus_lanes) {
        maxplus_blk<sys_build> v;
        v.load(p + x);
        lane.takemin(v);
    }
    for (; x < n; x++)
        lane.p[0][0] = std::min(lane.p[0][0], p[x]);
    float least = lane.lane(0);
    for (int q = 1; q < maxplus_lanes; q++)
        least = std::min(least, lane.lane(q));
    return least;
}

// n output values set to the dilation's start value, and n moved to the
// output with the offset added.
SYS_VECBUILDS(void, maxplus_start, (float *p, int n), (p, n))
{
    std::fill(p, p + n, maxplus_nothing);
}
SYS_VECBUILDS(void, maxplus_finish, (float *to, const float *from, int n, float offset), (to, from, n, offset))
{
    for (int x = 0; x < n; x++)
        to[x] = from[x] + offset;
}

} // namespace

bool img_maxplusfits(const convo_job &j)
{
    if (j.mode != 0 || j.kwidth < img_maxplusmin || j.kheight < img_maxplusmin)
        return false;
    const size_t n = (size_t)j.kwidth * j.kheight;
    for (size_t i = 0; i < n; i++)
        if (!std::isfinite(j.kernel[i] * j.scale))
            return false;
    return true;
}

// The kernel rows are added coarse to fine: the row where the profile peaks,
// then every maxplus_firststride-th row from it, then the rows halfway
// between those, and so on. Neighbouring rows of a cutter and of a relief
// differ little, so the sparse rows bring each running maximum close to its
// end early and the bounds skip more of the rows that follow. The smallest
// of each output row's maxima after a pass is a floor for the row from then
// on.
void img_maxplusband(const convo_job &j, maxplus_scratch &scratch)
{
    const int w = j.col1 - j.col0;
    maxplus_plan plan = maxplus_makeplan(j);
    maxplus_rowtable tab;
    // The first column a fill writes starts a cache line, and so does each
    // level.
    tab.pad = j.kwidth / 2 + maxplus_roundup(j.kwidth + 1);
    tab.col0 = j.col0;
    tab.from = -(j.kwidth / 2);
    tab.to = w + j.kwidth - 1 - j.kwidth / 2;
    // Room past to for the reads of the level above each window.
    tab.span = maxplus_roundup(tab.pad + tab.to + (1 << plan.levels));
    for (auto &chunks : plan.chunks)
        for (maxplus_chunk &ch : chunks) {
            ch.nearat = ch.level * tab.span + ch.a;
            ch.farat = ch.nearat + ch.second;
        }
    // Only rows tapped under a tapped peak row are lifted: the margin's read
    // of the band's rows is spared where none can be.
    const bool lifted = plan.rows[plan.peak].kind == maxplus_other;
    maxplus_setlifts(plan, j, lifted ? maxplus_margin(j, plan, tab) : std::numeric_limits<double>::infinity());
    tab.peaks = nullptr;
    tab.peakready = nullptr;
    if (std::any_of(plan.lift.begin(), plan.lift.end(), [](float v) { return std::isfinite(v); })) {
        // A tile whose peak-row dilations would take more than
        // img_maxpluspeakbytes is done in parts of fewer rows, one after
        // another; each part reads the kernel's reach of rows beyond it
        // again.
        const size_t rowbytes = (size_t)w * sizeof(float);
        const int part = std::max(maxplus_partrows, (int)std::min<size_t>(img_maxpluspeakbytes / rowbytes, INT_MAX) -
                                                        (j.kheight - 1));
        if (j.row1 - j.row0 > part) {
            for (int y = j.row0; y < j.row1; y += part) {
                convo_job sub = j;
                sub.row0 = y;
                sub.row1 = std::min(y + part, j.row1);
                img_maxplusband(sub, scratch);
            }
            return;
        }
        const int top = j.kheight / 2;
        tab.peak0 = std::max(j.row0 - top, 0);
        const int rows = std::min(j.row1 - 1 + j.kheight - 1 - top, j.height - 1) - tab.peak0 + 1;
        tab.peakpitch = maxplus_roundup(w);
        const size_t bytes = (size_t)rows * tab.peakpitch * sizeof(float) + sizeof(maxplus_vec);
        if (bytes > scratch.peakbytes) {
            // From sys_malloc, so that a block this big gets huge pages.
            scratch.peaks.reset(bytes <= INT32_MAX ? (float *)sys_malloc((int32_t)bytes) : nullptr);
            scratch.peakbytes = scratch.peaks ? bytes : 0;
        }
        scratch.ready.assign(rows, 0);
        tab.peaks = scratch.peaks ? maxplus_aligned(scratch.peaks.get()) : nullptr;
        tab.peakready = scratch.ready.data();
        // Without room for them the rows keep their own gates only.
        if (!tab.peaks)
            plan.lift.assign(j.kheight, std::numeric_limits<float>::infinity());
    }
    scratch.table.assign((size_t)plan.levels * tab.span + maxplus_align, maxplus_absent);
    tab.t = maxplus_aligned(scratch.table.data());
    maxplus_envelope env{};
    env.stack.reserve(w);
    // The tile's rows side by side, not a field's width apart: rows a
    // power of two apart fall on the same few cache sets.
    const int accpitch = maxplus_roundup(w);
    const size_t accbytes = (size_t)(j.row1 - j.row0) * accpitch * sizeof(float) + sizeof(maxplus_vec);
    if (accbytes > scratch.accbytes) {
        scratch.acc.reset(accbytes <= INT32_MAX ? (float *)sys_malloc((int32_t)accbytes) : nullptr);
        scratch.accbytes = scratch.acc ? accbytes : 0;
    }
    // Without room for them the tile is worked in the output itself.
    float *out = scratch.acc ? maxplus_aligned(scratch.acc.get()) : j.output + (size_t)j.row0 * j.width + j.col0;
    const int pitch = scratch.acc ? accpitch : j.width;
    if (!scratch.acc)
        sys_log("img_maxplusband: no room for %zu bytes, rows %d-%d worked in place", accbytes, j.row0, j.row1);
    for (int y = 0; y < j.row1 - j.row0; y++)
        maxplus_start(out + (size_t)y * pitch, w);
    std::vector<float> &floors = scratch.floors;
    floors.assign(j.row1 - j.row0, maxplus_absent);
    // Rows by window maxima cost the same in any order: without tapped rows
    // the peak row goes first and the rest in one pass.
    const bool tapped = std::any_of(plan.rows.begin(), plan.rows.end(),
                                    [](const maxplus_row &row) { return row.kind == maxplus_other; });
    int done = 0;
    for (int stride = j.kheight, next = tapped ? maxplus_firststride : 1; stride >= 1;
         done = stride, stride = next, next /= 2) {
        maxplus_addrows(j, plan, tab, env, stride, done, floors, out, pitch);
        for (int y = 0; y < j.row1 - j.row0; y++)
            floors[y] = maxplus_rowmin(out + (size_t)y * pitch, w);
    }
    for (int y = 0; y < j.row1 - j.row0; y++)
        maxplus_finish(j.output + (size_t)(j.row0 + y) * j.width + j.col0, out + (size_t)y * pitch, w, j.offset);
}
