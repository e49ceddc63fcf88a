// Features narrower than the cutter. A pixel is left when the surface its
// tool can lower it to stands above what the operation sets out to cut
// there by more than the stock to leave, and no tip of the tool comes near
// enough to change that: the lowest tip within 1.5 tool radii (a flat-disc
// erosion of the tip surface) still stands above it. The types that clear
// the hollows under a contour have no tip surface: their tips are the
// hollow pixels that a disc of the tool's radius (and stock) fits around,
// and a hollow pixel is left with none within 1.5 such radii. The regions
// of left pixels are counted once each. Trochoidal milling cuts only where
// its loops went, which its run decides: it hands the count that region
// once its loops are cut, and the pieces its cuts leave beyond a loop's
// bite are counted. The erosions run in row bands on the workers, each
// band keeping window-minimum tables (sparse tables) of the rows its disc
// spans, and skipping the runs of pixels that the disc's own row already
// settles, which on most canvases is nearly every pixel.
#include "cam/narrow.h"

#include "cam/generate.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "geom/isocontour.h"
#include "img/bands.h"
#include "img/image.h"
#include "sys/clones.h"
#include "sys/log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <utility>
#include <vector>

int cam_narrowfound = -1;
int cam_narrowstraight = 0;

namespace {

constexpr float narrow_far = std::numeric_limits<float>::infinity();

// How far, in tool radii, the nearest tip low enough to cut a pixel may lie
// before the pixel counts as out of the tool's reach. The cutter's rounding
// of a square corner lies within the square root of 2 radii of its
// nearest tip and is no feature; a hole or slot the tool cannot enter, or
// the middle of a channel it cannot pass, lies further.
constexpr float narrow_beyond = 1.5f;

// Pixels a run of one output row that is skipped or eroded as a whole.
constexpr int narrow_chunk = 16;

// The memory all bands' tables may take together; a band alone above it
// (a tool hundreds of pixels wide) is not counted.
constexpr size_t narrow_tablebytes = (size_t)256 << 20;

// The erosion of a relief type's tip surface over the reference's pixels:
// out = (the minimum of the surface over the disc of radius around the
// pixel) > the pixel's limit.
struct narrow_pass {
    int w, h;
    const float *ref;
    float radius; // pixels
    // the tip surface, its pixel (i + ox, j + oy) over reference pixel (i, j)
    const float *sc;
    int sw, sh, ox, oy;
    float stock, z0, z1, tol; // heights of the reference's z
    float outside;            // the surface beyond the reference
    uint8_t *out;
    const char *fn = "cam_narrowrelief"; // the count its log lines name
};

struct narrow_band {
    const narrow_pass *pass;
    int row0, row1;
    int done;
    bool failed;
};

// The row loops below take every pixel of the canvas, on every pass: built
// for the wider vector units, their bulk in whole groups of eight, which the
// compiler vectorises at any optimisation level, the rest one by one.
int narrow_bulk(int n)
{
    return n & ~7;
}

SYS_VECBUILDS(void, narrow_wanted,
              (float *__restrict limit, const float *__restrict t, int n, float stock, float z0, float z1,
               float tol),
              (limit, t, n, stock, z0, z1, tol))
{
    const int bulk = narrow_bulk(n);
    for (int x = 0; x < bulk; x++) {
        const float want = std::max(t[x] + stock, z1) + tol;
        limit[x] = z0 > want ? want : narrow_far;
    }
    for (int x = bulk; x < n; x++) {
        const float want = std::max(t[x] + stock, z1) + tol;
        limit[x] = z0 > want ? want : narrow_far;
    }
}

// The field the disc erodes, one row (y may lie off the reference).
void narrow_fieldrow(const narrow_pass &p, int y, float *row)
{
    if (y < 0 || y >= p.h) {
        std::fill(row, row + p.w, p.outside);
        return;
    }
    const int j = y + p.oy;
    std::fill(row, row + p.w, narrow_far);
    if (j < 0 || j >= p.sh)
        return;
    const int x0 = std::max(0, -p.ox), x1 = std::min(p.w, p.sw - p.ox);
    if (x0 < x1)
        std::memcpy(row + x0, p.sc + (size_t)j * p.sw + x0 + p.ox, sizeof(float) * (size_t)(x1 - x0));
}

// Each output pixel's limit; +inf where nothing is to be cut.
void narrow_limitrow(const narrow_pass &p, int y, float *limit)
{
    narrow_wanted(limit, p.ref + (size_t)y * p.w, p.w, p.stock, p.z0, p.z1, p.tol);
}

SYS_VECBUILDS(void, narrow_minspan,
              (float *__restrict acc, const float *__restrict a, const float *__restrict b, int n), (acc, a, b, n))
{
    const int bulk = narrow_bulk(n);
    for (int x = 0; x < bulk; x++)
        acc[x] = std::min(acc[x], std::min(a[x], b[x]));
    for (int x = bulk; x < n; x++)
        acc[x] = std::min(acc[x], std::min(a[x], b[x]));
}

SYS_VECBUILDS(void, narrow_minpair,
              (float *__restrict out, const float *__restrict a, const float *__restrict b, int n), (out, a, b, n))
{
    const int bulk = narrow_bulk(n);
    for (int x = 0; x < bulk; x++)
        out[x] = std::min(a[x], b[x]);
    for (int x = bulk; x < n; x++)
        out[x] = std::min(a[x], b[x]);
}

// Whether any pixel of the row has a limit: one to cut.
SYS_VECBUILDS(bool, narrow_anylimit, (const float *__restrict limit, int n), (limit, n))
{
    const int bulk = narrow_bulk(n);
    int any = 0;
    for (int x = 0; x < bulk; x++)
        any |= limit[x] < narrow_far;
    for (int x = bulk; x < n; x++)
        any |= limit[x] < narrow_far;
    return any;
}

SYS_VECBUILDS(bool, narrow_settled, (const float *__restrict acc, const float *__restrict limit, int n),
              (acc, limit, n))
{
    const int bulk = narrow_bulk(n);
    int above = 0;
    for (int x = 0; x < bulk; x++)
        above |= acc[x] > limit[x];
    for (int x = bulk; x < n; x++)
        above |= acc[x] > limit[x];
    return !above;
}

// One chunk's steps, inline: most chunks settle after a few rows, and a
// call through the vector builds' dispatch for each of the sixteen-pixel steps
// cost more than the steps themselves. A chunk of the full width is four
// groups of four lanes, which every x86-64 unit has; the row's last,
// shorter chunk takes the loops above.
typedef float narrow_lanes __attribute__((vector_size(16)));
typedef int narrow_lanemask __attribute__((vector_size(16)));
static_assert(narrow_chunk % 4 == 0);

inline narrow_lanes narrow_load(const float *p)
{
    narrow_lanes v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline narrow_lanes narrow_lanemin(narrow_lanes a, narrow_lanes b)
{
    return b < a ? b : a;
}

inline void narrow_chunkmin(float *__restrict acc, const float *__restrict a, const float *__restrict b, int n)
{
    if (n != narrow_chunk)
        return narrow_minspan(acc, a, b, n);
    for (int x = 0; x < narrow_chunk; x += 4) {
        const narrow_lanes low = narrow_lanemin(narrow_load(a + x), narrow_load(b + x));
        const narrow_lanes m = narrow_lanemin(narrow_load(acc + x), low);
        std::memcpy(acc + x, &m, sizeof(m));
    }
}

inline bool narrow_chunksettled(const float *__restrict acc, const float *__restrict limit, int n)
{
    if (n != narrow_chunk)
        return narrow_settled(acc, limit, n);
    narrow_lanemask above = {0, 0, 0, 0};
    for (int x = 0; x < narrow_chunk; x += 4)
        above |= narrow_load(acc + x) > narrow_load(limit + x);
    return !(above[0] | above[1] | above[2] | above[3]);
}

// A worker's tables from one count to the next: fresh pages for every band
// of every count cost more than the erosion. What a count of a very wide
// tool took is handed back after it.
thread_local std::vector<float> narrow_tablestore;
constexpr size_t narrow_keepbytes = (size_t)16 << 20;

// The rows a band's discs span, each as a sparse table: level j holds the
// minimum of the 2^j pixels from each place on, the row padded by the
// radius on both sides with the field beyond the reference.
struct narrow_tables {
    int radius, levels, stride, slots;
    std::vector<float> &data = narrow_tablestore;
    std::vector<int> row; // the reference row in each slot
    std::vector<int> half;  // half-width of the disc at each row offset
    std::vector<int> order; // row offsets, nearest first
    std::vector<int> lev;   // the table level of each row offset's window

    explicit narrow_tables(const narrow_pass &p)
    {
        radius = (int)std::floor(p.radius);
        levels = 1;
        while ((2 << (levels - 1)) <= 2 * radius + 1)
            levels++;
        stride = p.w + 2 * radius;
        slots = 2 * radius + 1;
        data.resize((size_t)slots * levels * stride);
        row.assign(slots, INT32_MIN);
        for (int dy = -radius; dy <= radius; dy++)
            half.push_back((int)std::floor(std::sqrt(std::max(0.0f, p.radius * p.radius - (float)(dy * dy)))));
        order.push_back(0);
        for (int dy = 1; dy <= radius; dy++)
            order.push_back(dy), order.push_back(-dy);
        for (int dy = -radius; dy <= radius; dy++) {
            const int span = 2 * half[dy + radius] + 1;
            int j = 0;
            while ((2 << j) <= span)
                j++;
            lev.push_back(j);
        }
    }
    static size_t bytes(const narrow_pass &p)
    {
        const size_t r = (size_t)std::floor(p.radius), span = 2 * r + 1;
        size_t levels = 1;
        while (((size_t)2 << (levels - 1)) <= span)
            levels++;
        return span * levels * (p.w + 2 * r) * sizeof(float);
    }
    float *level(int slot, int j) { return data.data() + ((size_t)slot * levels + j) * stride; }
    int slotof(int y) const { return ((y % slots) + slots) % slots; }
    const float *get(const narrow_pass &p, int y, int j)
    {
        const int s = slotof(y);
        if (row[s] != y) {
            float *t0 = level(s, 0);
            std::fill(t0, t0 + radius, p.outside);
            std::fill(t0 + radius + p.w, t0 + stride, p.outside);
            narrow_fieldrow(p, y, t0 + radius);
            for (int k = 1; k < levels; k++) {
                const float *a = level(s, k - 1);
                float *b = level(s, k);
                const int d = std::min(1 << (k - 1), stride);
                narrow_minpair(b, a, a + d, stride - d);
                std::copy(a + stride - d, a + stride, b + stride - d);
            }
            row[s] = y;
        }
        return level(s, j);
    }
};

void narrow_bandrows(narrow_band &b)
{
    const narrow_pass &p = *b.pass;
    narrow_tables tab(p);
    const int r = tab.radius;
    std::vector<float> first(p.w), limit(p.w), acc(narrow_chunk);
    // Each disc row's two windows for the output row, found (and its table
    // made) when the first chunk reaches that row: the chunks after it
    // read them at their own offset.
    std::vector<const float *> lo(tab.order.size()), hi(tab.order.size());
    std::vector<uint8_t> have(tab.order.size());
    // For each chunk, the two rows of the surface whose windows last
    // settled it (none: narrow_nohint), tried first in the output rows
    // after it while the disc still reaches them. A chunk beside a hole
    // otherwise went outward through some sixteen rows, nearest first, to
    // reach the same tips again.
    constexpr int narrow_nohint = INT32_MIN;
    struct narrow_hint {
        int a = narrow_nohint, b = 0;
    };
    std::vector<narrow_hint> settledby((p.w + narrow_chunk - 1) / narrow_chunk);
    auto window = [&](int y, size_t k) {
        if (!have[k]) {
            const int dy = tab.order[k], hw = tab.half[dy + r], j = tab.lev[dy + r];
            const float *t = tab.get(p, y + dy, j);
            lo[k] = t + r - hw, hi[k] = t + r + hw - (1 << j) + 1;
            have[k] = 1;
        }
    };
    for (int y = b.row0; y < b.row1; y++) {
        uint8_t *out = p.out + (size_t)y * p.w;
        std::memset(out, 0, p.w);
        narrow_limitrow(p, y, limit.data());
        if (!narrow_anylimit(limit.data(), p.w))
            continue;
        // The disc's own row settles nearly every pixel that is to be
        // settled at all: the rest go on run by run, row by row outward.
        const int hw0 = tab.half[r], j0 = tab.lev[r];
        const float *t0 = tab.get(p, y, j0);
        narrow_minpair(first.data(), t0 + r - hw0, t0 + r + hw0 - (1 << j0) + 1, p.w);
        std::fill(have.begin(), have.end(), 0);
        for (int x0 = 0; x0 < p.w; x0 += narrow_chunk) {
            const int n = std::min(narrow_chunk, p.w - x0);
            narrow_hint &by = settledby[x0 / narrow_chunk];
            if (narrow_chunksettled(first.data() + x0, limit.data() + x0, n)) {
                by.a = narrow_nohint;
                continue;
            }
            std::copy(first.begin() + x0, first.begin() + x0 + n, acc.begin());
            if (by.a != narrow_nohint) {
                for (const int row : {by.a, by.b}) {
                    const int dy = std::clamp(row - y, -r, r);
                    const size_t k = dy > 0 ? 2 * dy - 1 : -2 * dy;
                    window(y, k);
                    narrow_chunkmin(acc.data(), lo[k] + x0, hi[k] + x0, n);
                }
                if (narrow_chunksettled(acc.data(), limit.data() + x0, n))
                    continue;
            }
            by.a = narrow_nohint;
            for (size_t k = 1; k < tab.order.size(); k++) {
                window(y, k);
                narrow_chunkmin(acc.data(), lo[k] + x0, hi[k] + x0, n);
                if (k % 2 == 0 && narrow_chunksettled(acc.data(), limit.data() + x0, n)) {
                    by = {y + tab.order[k - 1], y + tab.order[k]};
                    break;
                }
            }
            for (int x = 0; x < n; x++)
                out[x0 + x] = acc[x] > limit[x0 + x];
        }
    }
}

void job_narrowband(void *arg)
{
    narrow_band &b = *(narrow_band *)arg;
    try {
        narrow_bandrows(b);
    } catch (const std::bad_alloc &) {
        b.failed = true;
    }
    if (narrow_tablestore.capacity() * sizeof(float) > narrow_keepbytes)
        std::vector<float>().swap(narrow_tablestore);
    img_banddone(b.done);
}

constexpr img_bandrule narrow_bandrule = {img_bandsidle, 0, true, false};

// Runs the pass over the reference in bands; false (logged) when its tables
// cannot be had.
bool narrow_run(const narrow_pass &pass)
{
    if (!(pass.radius >= 0.0f)) {
        sys_log("%s: the tool's radius is %f pixels: not counted", pass.fn, pass.radius);
        return false;
    }
    // A disc across the whole canvas sees all there is to see.
    narrow_pass p = pass;
    p.radius = std::min(p.radius, (float)(p.w + p.h));
    const size_t bytes = narrow_tables::bytes(p);
    if (bytes > narrow_tablebytes) {
        sys_log("%s: a disc of %.0f pixels needs %zu MB of tables: not counted", p.fn, p.radius, bytes >> 20);
        return false;
    }
    const int most = (int)std::max<size_t>(1, narrow_tablebytes / bytes);
    img_bandrange ranges[img_maxbands];
    const int count = img_bandsplit(narrow_bandrule, std::min(sys_idleworkers(), most - 1), 0, p.h, ranges);
    narrow_band bands[img_maxbands];
    for (int i = 0; i < count; i++)
        bands[i] = narrow_band{&p, ranges[i].row0, ranges[i].row1, 0, false};
    if (!img_runbands(narrow_bandrule, "narrow[%d] %d->%d", job_narrowband, bands, count))
        return false;
    for (int i = 0; i < count; i++)
        if (bands[i].failed) {
            sys_log("%s: no memory for the tables of a %.0f pixel disc", p.fn, p.radius);
            return false;
        }
    return true;
}

// ---------------------------------------------------------------- level types

// The level types ask yes-or-no questions of the hollows under the contour,
// so their passes work on masks of one bit a pixel, 64 to a word: where the
// tool's centre fits (no wall within its radius) and which hollow pixels
// lie further from every such centre than 1.5 radii. Each is the union of a
// mask over the disc, taken as the relief's erosion is, from window tables
// of the rows it spans, a word at a time.

// A mask of the canvas, rows of whole words, pixel x of a row in bit x % 64
// of word x / 64.
struct narrow_bits {
    int w = 0, h = 0, words = 0;
    std::vector<uint64_t> data;

    void shape(int width, int height)
    {
        w = width, h = height, words = (w + 63) / 64;
        data.resize((size_t)words * h);
    }
    uint64_t *row(int y) { return data.data() + (size_t)y * words; }
    const uint64_t *row(int y) const { return data.data() + (size_t)y * words; }
};

// The hollow pixels, the tool centres and the pixels left, kept from run
// to run as the tables are; a 2D trochoidal count also takes where the
// tool's centre fits.
narrow_bits narrow_hollow, narrow_centres, narrow_left, narrow_fits;

void narrow_dropbits()
{
    for (narrow_bits *b : {&narrow_hollow, &narrow_centres, &narrow_left, &narrow_fits})
        if (b->data.capacity() * sizeof(uint64_t) > narrow_keepbytes)
            *b = narrow_bits{};
}

// out = care & ~minus & ~(the union of in, or of its complement, over the
// disc around each pixel); in reads as outside beyond the canvas.
struct narrow_spread {
    const narrow_bits *in;
    bool invert, outside;
    const narrow_bits *care, *minus; // minus may be null
    narrow_bits *out;
    float radius;
    const char *fn = "cam_narrowlevel"; // the count its log lines name
};

struct narrow_spreadband {
    const narrow_spread *s;
    int row0, row1;
    int done;
    bool failed;
};

// 64 bits of a table row from bit at on; fill beyond its ends.
inline uint64_t narrow_bitsat(const uint64_t *r, int stride, long at, uint64_t fill)
{
    const long q = at >> 6;
    const int b = (int)(at & 63);
    auto word = [&](long i) { return i >= 0 && i < stride ? r[i] : fill; };
    return b ? (word(q) >> b) | (word(q + 1) << (64 - b)) : word(q);
}

// The 64 bits from bit sh (0..63) of w[0] on, reading on into w[1]:
// narrow_bitsat without the ends, for reads the padding keeps inside.
inline uint64_t narrow_shifted(const uint64_t *w, int sh)
{
    return (w[0] >> sh) | ((w[1] << 1) << (63 - sh));
}

// The rows a band's discs span as bit tables: level k holds the union of
// the 2^k pixels from each place on, the row padded with whole words.
struct narrow_bittables {
    int radius, levels, pad, stride, slots;
    uint64_t fill;
    std::vector<uint64_t> data;
    std::vector<int> row, half, lev, order;

    explicit narrow_bittables(const narrow_spread &s)
    {
        radius = (int)std::floor(s.radius);
        levels = 1;
        while ((2 << (levels - 1)) <= 2 * radius + 1)
            levels++;
        pad = (radius >> 6) + 2;
        stride = s.in->words + 2 * pad;
        slots = 2 * radius + 1;
        fill = s.outside ? ~0ull : 0ull;
        data.resize((size_t)slots * levels * stride);
        row.assign(slots, INT32_MIN);
        for (int dy = -radius; dy <= radius; dy++) {
            const int hw = (int)std::floor(std::sqrt(std::max(0.0f, s.radius * s.radius - (float)(dy * dy))));
            int j = 0;
            while ((2 << j) <= 2 * hw + 1)
                j++;
            half.push_back(hw), lev.push_back(j);
        }
        order.push_back(0);
        for (int dy = 1; dy <= radius; dy++)
            order.push_back(dy), order.push_back(-dy);
    }
    static size_t bytes(const narrow_spread &s)
    {
        const size_t r = (size_t)std::floor(s.radius), span = 2 * r + 1;
        size_t levels = 1;
        while (((size_t)2 << (levels - 1)) <= span)
            levels++;
        return span * levels * (s.in->words + 2 * ((r >> 6) + 2)) * sizeof(uint64_t);
    }
    uint64_t *level(int slot, int j) { return data.data() + ((size_t)slot * levels + j) * stride; }
    const uint64_t *get(const narrow_spread &s, int y, int j)
    {
        const int slot = ((y % slots) + slots) % slots;
        if (row[slot] != y) {
            uint64_t *t0 = level(slot, 0);
            std::fill(t0, t0 + stride, fill);
            if (y >= 0 && y < s.in->h) {
                const uint64_t *src = s.in->row(y);
                const uint64_t flip = s.invert ? ~0ull : 0ull;
                for (int i = 0; i < s.in->words; i++)
                    t0[pad + i] = src[i] ^ flip;
                if (const int tail = s.in->w & 63) {
                    const uint64_t valid = (1ull << tail) - 1;
                    uint64_t &last = t0[pad + s.in->words - 1];
                    last = (last & valid) | (fill & ~valid);
                }
            }
            for (int k = 1; k < levels; k++) {
                const uint64_t *a = level(slot, k - 1);
                uint64_t *b = level(slot, k);
                const long d = 1l << (k - 1);
                // The words whose two reads lie within the row, then the
                // last ones, which read the fill beyond it.
                const int q = (int)(d >> 6), sh = (int)(d & 63), inside = std::max(0, stride - q - 1);
                for (int i = 0; i < inside; i++)
                    b[i] = a[i] | narrow_shifted(a + i + q, sh);
                for (int i = inside; i < stride; i++)
                    b[i] = a[i] | narrow_bitsat(a, stride, 64l * i + d, fill);
            }
            row[slot] = y;
        }
        return level(slot, j);
    }
};

// The union of in over each output pixel's own column of the disc, for
// output rows [y0, y1): a window of 2 radius + 1 rows. The rows are cut in
// blocks of the window's length, and the unions of each block's rows from
// its start (pre) and to its end (suf) give any window, which spans at most
// two blocks, in two words whatever the radius. The column lies in every
// row's window of the disc, so a pixel its column covers needs none of
// them: in a hole about the tool's size that is every pixel but those on
// the hole's middle column, which the disc's rows reached only far from
// their own.
struct narrow_columns {
    std::vector<uint64_t> pre, suf;
    int y0 = 0, words = 0, radius = 0;

    void make(const narrow_spread &s, int r, uint64_t fill, int from, int to)
    {
        y0 = from, words = s.in->words, radius = r;
        const int k = 2 * r + 1, span = to - from + 2 * r;
        pre.resize((size_t)span * words), suf.resize((size_t)span * words);
        const uint64_t flip = s.invert ? ~0ull : 0ull;
        for (int q = 0; q < span; q++) {
            const int y = from - r + q;
            uint64_t *p = &pre[(size_t)q * words];
            if (y < 0 || y >= s.in->h)
                std::fill(p, p + words, fill);
            else
                for (int i = 0; i < words; i++)
                    p[i] = s.in->row(y)[i] ^ flip;
            std::copy(p, p + words, &suf[(size_t)q * words]);
            if (q % k)
                for (int i = 0; i < words; i++)
                    p[i] |= p[i - words];
        }
        for (int q = span - 2; q >= 0; q--)
            if (q % k != k - 1) {
                uint64_t *u = &suf[(size_t)q * words];
                for (int i = 0; i < words; i++)
                    u[i] |= u[i + words];
            }
    }
    // Word i of the union over output row y's columns.
    uint64_t at(int y, int i) const
    {
        const size_t a = (size_t)(y - y0), e = a + 2 * (size_t)radius;
        return suf[a * words + i] | pre[e * words + i];
    }
};

// Output rows a band takes its columns' unions for at a time, which keeps
// their memory to a few hundred rows however tall the band.
constexpr int narrow_columnrows = 256;

// One row of the disc, in the order the spread reads them: its offset, its
// table level, and where its two windows start for output word 0 (a word
// and a bit; word i reads from word i on). The padding keeps every read
// inside the table's row.
struct narrow_discrow {
    int dy, level;
    int lword, rword, lbit, rbit;
};

void narrow_spreadrows(narrow_spreadband &b)
{
    const narrow_spread &s = *b.s;
    narrow_bittables tab(s);
    const int words = s.out->words;
    const size_t n = tab.order.size();
    std::vector<narrow_discrow> disc(n);
    for (size_t k = 0; k < n; k++) {
        const int dy = tab.order[k], hw = tab.half[dy + tab.radius], j = tab.lev[dy + tab.radius];
        const long l = 64l * tab.pad - hw, r = 64l * tab.pad + hw - (1l << j) + 1;
        disc[k] = {dy, j, (int)(l >> 6), (int)(r >> 6), (int)(l & 63), (int)(r & 63)};
    }
    // Which rows the disc spans hold any bit of the mask it spreads: a
    // sparse mask (the tool's centres, in a plate of holes) leaves most of
    // them empty, and a pixel far from every centre read all of them.
    const int r0 = b.row0 - tab.radius, r1 = b.row1 + tab.radius;
    std::vector<uint8_t> any((size_t)std::max(0, r1 - r0));
    for (int y = r0; y < r1; y++) {
        if (y < 0 || y >= s.in->h) {
            any[y - r0] = tab.fill != 0;
            continue;
        }
        const uint64_t *src = s.in->row(y), flip = s.invert ? ~0ull : 0ull;
        const int tail = s.in->w & 63;
        uint64_t bits = 0;
        for (int i = 0; i < s.in->words; i++) {
            const uint64_t valid = i + 1 == s.in->words && tail ? (1ull << tail) - 1 : ~0ull;
            bits |= (src[i] ^ flip) & valid;
        }
        any[y - r0] = bits != 0;
    }
    std::vector<const uint64_t *> rows(n);
    std::vector<uint32_t> spans(n); // the disc rows of this output row that hold any bit
    narrow_columns columns;
    for (int y = b.row0; y < b.row1; y++) {
        if ((y - b.row0) % narrow_columnrows == 0)
            columns.make(s, tab.radius, tab.fill, y, std::min(b.row1, y + narrow_columnrows));
        uint64_t *o = s.out->row(y);
        const uint64_t *care = s.care->row(y), *minus = s.minus ? s.minus->row(y) : nullptr;
        std::fill(rows.begin(), rows.end(), nullptr);
        size_t m = 0;
        for (size_t k = 0; k < n; k++)
            if (any[y + disc[k].dy - r0])
                spans[m++] = (uint32_t)k;
        for (int i = 0; i < words; i++) {
            const uint64_t want = care[i] & (minus ? ~minus[i] : ~0ull);
            uint64_t acc = want ? columns.at(y, i) : 0;
            for (size_t q = 0; want & ~acc && q < m; q++) {
                const uint32_t k = spans[q];
                const narrow_discrow &d = disc[k];
                const uint64_t *r = rows[k] ? rows[k] : (rows[k] = tab.get(s, y + d.dy, d.level));
                acc |= narrow_shifted(r + i + d.lword, d.lbit) | narrow_shifted(r + i + d.rword, d.rbit);
            }
            o[i] = want & ~acc;
        }
    }
}

void job_narrowspread(void *arg)
{
    narrow_spreadband &b = *(narrow_spreadband *)arg;
    try {
        narrow_spreadrows(b);
    } catch (const std::bad_alloc &) {
        b.failed = true;
    }
    img_banddone(b.done);
}

// The hollow under level, packed a row at a time.
struct narrow_packband {
    const float *ref;
    float level;
    narrow_bits *out;
    int row0, row1;
    int done;
};

// 1 for each pixel below level, a byte each: the loop the compiler
// vectorises, the bits gathered from the bytes after.
SYS_VECBUILDS(void, narrow_belowbytes, (uint8_t *__restrict out, const float *__restrict t, int n, float level),
              (out, t, n, level))
{
    const int bulk = narrow_bulk(n);
    for (int x = 0; x < bulk; x++)
        out[x] = t[x] < level;
    for (int x = bulk; x < n; x++)
        out[x] = t[x] < level;
}

void job_narrowpack(void *arg)
{
    narrow_packband &b = *(narrow_packband *)arg;
    const int w = b.out->w;
    std::vector<uint8_t> bytes((size_t)b.out->words * 64, 0);
    for (int y = b.row0; y < b.row1; y++) {
        narrow_belowbytes(bytes.data(), b.ref + (size_t)y * w, w, b.level);
        uint64_t *o = b.out->row(y);
        for (int i = 0; i < b.out->words; i++) {
            uint64_t word = 0;
            for (int k = 0; k < 8; k++) {
                uint64_t eight;
                std::memcpy(&eight, bytes.data() + 64 * i + 8 * k, 8);
                // Eight bytes of 0 or 1 into eight bits, the first lowest.
                word |= ((eight * 0x0102040810204080ull) >> 56) << (8 * k);
            }
            o[i] = word;
        }
    }
    img_banddone(b.done);
}

constexpr img_bandrule narrow_bitrule = {img_bandsidle, 0, true, false};

bool narrow_spreadrun(const narrow_spread &spread)
{
    if (!(spread.radius >= 0.0f)) {
        sys_log("%s: the tool's radius is %f pixels: not counted", spread.fn, spread.radius);
        return false;
    }
    narrow_spread s = spread;
    s.radius = std::min(s.radius, (float)(s.in->w + s.in->h));
    const size_t bytes = narrow_bittables::bytes(s);
    if (bytes > narrow_tablebytes) {
        sys_log("%s: a disc of %.0f pixels needs %zu MB of tables: not counted", s.fn, s.radius, bytes >> 20);
        return false;
    }
    const int most = (int)std::max<size_t>(1, narrow_tablebytes / bytes);
    img_bandrange ranges[img_maxbands];
    const int count = img_bandsplit(narrow_bitrule, std::min(sys_idleworkers(), most - 1), 0, s.in->h, ranges);
    narrow_spreadband bands[img_maxbands];
    for (int i = 0; i < count; i++)
        bands[i] = narrow_spreadband{&s, ranges[i].row0, ranges[i].row1, 0, false};
    if (!img_runbands(narrow_bitrule, "narrowbits[%d] %d->%d", job_narrowspread, bands, count))
        return false;
    for (int i = 0; i < count; i++)
        if (bands[i].failed) {
            sys_log("%s: no memory for the tables of a %.0f pixel disc", s.fn, s.radius);
            return false;
        }
    return true;
}

// The count's masks, kept from run to run as the tables are (the CAM mutex
// keeps one count at a time); every band writes each pixel of its rows.
// A trochoidal count also takes the pixels beyond its loops' reach, and
// what the tool itself leaves in corners and in all.
std::vector<uint8_t> narrow_leftmask, narrow_deepmask, narrow_toolmask, narrow_plainmask;
// The 2D trochoidal count's hollow and tips read as a relief (narrow_loopslevel).
std::vector<float> narrow_flatref, narrow_flattips;

uint8_t *narrow_mask(std::vector<uint8_t> &mask, int w, int h)
{
    mask.resize((size_t)w * h);
    return mask.data();
}

void narrow_dropmasks()
{
    for (std::vector<uint8_t> *m : {&narrow_leftmask, &narrow_deepmask, &narrow_toolmask, &narrow_plainmask})
        if (m->capacity() > narrow_keepbytes)
            std::vector<uint8_t>().swap(*m);
    for (std::vector<float> *m : {&narrow_flatref, &narrow_flattips})
        if (m->capacity() * sizeof(float) > narrow_keepbytes)
            std::vector<float>().swap(*m);
    narrow_dropbits();
}

// A run of left pixels of one row: [a, b).
struct narrow_span {
    int a, b;
    uint32_t id;
};

// The runs of 1 of row j of a byte mask (bytes 0 and 1).
void narrow_byteruns(const uint8_t *row, int w, std::vector<narrow_span> &out)
{
    const uint8_t *end = row + w;
    for (const uint8_t *at = row; (at = (const uint8_t *)std::memchr(at, 1, (size_t)(end - at)));) {
        const uint8_t *stop = at;
        while (stop < end && *stop)
            stop++;
        out.push_back({(int)(at - row), (int)(stop - row), 0});
        at = stop;
    }
}

// The runs of set bits of a mask's row, a word at a time: unpacking the
// mask into bytes first cost a drilling run's count more than its regions.
void narrow_bitruns(const uint64_t *row, int words, std::vector<narrow_span> &out)
{
    int start = -1; // the open run's first bit
    for (int i = 0; i < words; i++) {
        uint64_t word = row[i];
        int at = 0; // bits of this word already taken
        while (at < 64) {
            const uint64_t rest = at ? word >> at : word;
            if (start < 0) {
                if (!rest)
                    break;
                at += __builtin_ctzll(rest);
                start = 64 * i + at;
            } else {
                const uint64_t zeros = ~rest & (at ? ~0ull >> at : ~0ull);
                if (!zeros)
                    break; // the run goes on into the next word
                at += __builtin_ctzll(zeros);
                out.push_back({start, 64 * i + at, 0});
                start = -1;
            }
        }
    }
    if (start >= 0)
        out.push_back({start, 64 * words, 0});
}

// What a region holds: the marks of its pixels.
struct narrow_region {
    uint8_t marks;
};

// The marks a piece the loops left may hold (cam_narrowloops): a pixel
// beyond their reach, one the tool itself leaves, and one of what the tool
// leaves in a corner. A count that asks for none marks nothing.
constexpr uint8_t narrow_markdeep = 1, narrow_marknarrow = 2, narrow_markcorner = 4;
constexpr auto narrow_nomarks = [](int, int, int, uint8_t) { return (uint8_t)0; };

// The 8-connected regions of runs of pixels, found a row at a time: each
// row's runs join the runs of the row above they touch (diagonally too).
// Filling pixel by pixel cost a narrow plate's count more than the rest
// of it.
struct narrow_joiner {
    std::vector<uint32_t> parent;
    std::vector<narrow_region> held; // per region id, valid at its root

    uint32_t root(uint32_t x)
    {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    }
    // Gives each run of row j its region's id, after the runs of the row
    // above (above, ids given). The bits of want a region holds are those
    // marks(j, a, b, missing) gives, of the missing ones, for its runs.
    template <class Marks>
    void join(const std::vector<narrow_span> &above, std::vector<narrow_span> &row, int j, Marks marks, uint8_t want)
    {
        size_t k = 0; // the first run above that can touch the next run here
        for (narrow_span &run : row) {
            while (k < above.size() && above[k].b < run.a)
                k++;
            uint32_t id = UINT32_MAX;
            for (size_t m = k; m < above.size() && above[m].a <= run.b; m++) {
                const uint32_t r = root(above[m].id);
                if (id == UINT32_MAX)
                    id = r;
                else if (r != id) {
                    parent[r] = id;
                    held[id].marks |= held[r].marks;
                }
            }
            if (id == UINT32_MAX) {
                id = (uint32_t)parent.size();
                parent.push_back(id);
                held.push_back({0});
            }
            if (const uint8_t missing = want & ~held[id].marks)
                held[id].marks |= marks(j, run.a, run.b, missing);
            run.id = id;
        }
    }
};

// The regions of the runs runsof(j, row) gives for rows 0..h-1, each with
// the marks of want it holds (narrow_joiner::join).
template <class Runs, class Marks>
std::vector<narrow_region> narrow_regionsof(int h, Runs runsof, Marks marks, uint8_t want)
{
    narrow_joiner joiner;
    std::vector<narrow_span> above, row;
    for (int j = 0; j < h; j++) {
        row.clear();
        runsof(j, row);
        joiner.join(above, row, j, marks, want);
        std::swap(above, row);
    }
    std::vector<narrow_region> regions;
    for (uint32_t r = 0; r < joiner.parent.size(); r++)
        if (joiner.parent[r] == r)
            regions.push_back(joiner.held[r]);
    return regions;
}

// The regions of a byte mask of w x h.
int narrow_regions(const std::vector<uint8_t> &left, int w, int h)
{
    return (int)narrow_regionsof(
               h, [&](int j, std::vector<narrow_span> &out) { narrow_byteruns(left.data() + (size_t)j * w, w, out); },
               narrow_nomarks, 0)
        .size();
}

// The regions of a bit mask.
int narrow_regions(const narrow_bits &left)
{
    return (int)narrow_regionsof(
               left.h, [&](int j, std::vector<narrow_span> &out) { narrow_bitruns(left.row(j), left.words, out); },
               narrow_nomarks, 0)
        .size();
}

float narrow_pixel(const cam_gen *g)
{
    return g->size[0] / (float)g->ref->width;
}

// The tool's radius with the stock it keeps from a wall, in project units:
// how far from a wall the tool's centre stays.
float narrow_keep(const cam_gen *g)
{
    const camop *op = g->op;
    const float r = 0.5f * g->t->diameter * g->u;
    switch (op->type) {
    case optype_profile:
        return std::max(0.0f, op->stock); // the stock is the centre's offset from the outline
    case optype_drill:
        return r * std::max(0.0f, 1.0f - op->aux[1]); // a hole within the deviation is drilled
    default:
        return std::max(0.0f, r + op->stock);
    }
}

// The loops round a corner as a disc of the tool's radius and the stepover
// would, not the tool alone: their corner lies that much further from the
// nearest centre, and is no feature either (pixels, from keep in pixels).
float narrow_loopreach(const cam_gen *g, float keep)
{
    const float step = g->step / narrow_pixel(g);
    return narrow_beyond * (keep + step) - step;
}

// The count's line: its wall seconds, and the processor seconds of the
// whole program meanwhile (the generator waits for the bands), which a
// loaded machine does not inflate.
void narrow_log(int n, double t0, std::clock_t c0)
{
    sys_log("...%d narrow feature%s (elapsed %f, processor %f)", n, n == 1 ? "" : "s", sys_seconds() - t0,
            (double)(std::clock() - c0) / CLOCKS_PER_SEC);
}

} // namespace

cam_narrowkind cam_narrowtype(const camop *op)
{
    if (op->flags & (camop_pathslayer | camop_pathsgroup | camop_invert))
        return narrow_none;
    switch (op->type) {
    case optype_parallel:
    case optype_chevron:
    case optype_spiral:
    case optype_labyrinth:
    case optype_offset25:
    case optype_conformal:
    case optype_tessellate:
        return narrow_relief;
    case optype_profile:
    case optype_offset2d:
    case optype_drill:
    case optype_fillet:
        return narrow_level;
    case optype_trochoid25:
    case optype_trochoid2d:
        return narrow_loops;
    default:
        // Stippling places dots by tone, paths carving follows its layer and
        // medial-axis carving sinks the tool to the width of each stroke:
        // none sets out to clear a hollow it could leave.
        return narrow_none;
    }
}

namespace {

// The erosion of a relief type over g's reference: its limits, with no
// tips yet. Every count that reads tips places them with narrow_place.
narrow_pass narrow_reliefpass(const cam_gen *g)
{
    const image *ref = g->ref;
    narrow_pass p{};
    p.w = ref->width, p.h = ref->height;
    p.ref = (const float *)ref->pixels;
    const float zs = g->size[2];
    p.stock = std::max(0.0f, g->op->stock) / zs;
    p.z0 = (g->z0 + g->origin[2]) / zs;
    // Below its length under the top of the cuts the tool's holder, not its
    // width, decides what is left.
    p.z1 = (std::max(g->z1, g->z0 - g->t->length * g->u) + g->origin[2]) / zs;
    p.tol = 0.002f / g->scale / zs; // a rounding of the surface, no feature
    p.outside = narrow_far;
    return p;
}

// Where the grid's pixel (i + *ox, j + *oy) lies over reference pixel
// (i, j); false (logged) when its pixels are not the reference's.
bool narrow_offset(const cam_gen *g, const cam_narrowgrid &grid, const char *fn, int *ox, int *oy)
{
    const float pixel = narrow_pixel(g), own = std::fabs(grid.sizevec[0]) / (float)grid.img->width;
    if (std::fabs(own - pixel) > 1e-3f * pixel) {
        sys_log("%s: the run's pixels (%f) are not the canvas's (%f): not counted", fn, own, pixel);
        return false;
    }
    // Column 0 of the reference lies at x = -origin x, row 0 at
    // y = size y - origin y; the grid's at originvec.
    *ox = (int)std::lround((-g->origin[0] - grid.originvec[0]) / pixel);
    *oy = (int)std::lround((grid.originvec[1] - (g->size[1] - g->origin[1])) / pixel);
    return true;
}

// Takes the grid as the pass's tips.
bool narrow_place(const cam_gen *g, const cam_narrowgrid &grid, narrow_pass &p)
{
    if (!narrow_offset(g, grid, p.fn, &p.ox, &p.oy))
        return false;
    p.sc = (const float *)grid.img->pixels;
    p.sw = grid.img->width, p.sh = grid.img->height;
    return true;
}

} // namespace

void cam_narrowrelief(const cam_gen *g, const image *sc, const float *sizevec, const float *originvec)
{
    if (!sc || !g->ref || !g->t || cam_narrowtype(g->op) != narrow_relief)
        return;
    const double t0 = sys_seconds();
    const std::clock_t c0 = std::clock();
    sys_log("finding narrow features...");
    cam_narrowstraight = 0;
    narrow_pass p = narrow_reliefpass(g);
    p.radius = narrow_beyond * narrow_keep(g) / narrow_pixel(g);
    if (!narrow_place(g, {sc, sizevec, originvec}, p)) {
        cam_narrowfound = 0;
        return;
    }
    int n = 0;
    try {
        p.out = narrow_mask(narrow_leftmask, p.w, p.h);
        if (narrow_run(p))
            n = narrow_regions(narrow_leftmask, p.w, p.h);
    } catch (const std::bad_alloc &) {
        sys_log("cam_narrowrelief: no memory for %dx%d pixels", p.w, p.h);
    }
    narrow_dropmasks();
    cam_narrowfound = n;
    narrow_log(n, t0, c0);
}

// The hollow of g's reference under its contour height into narrow_hollow;
// false when a band was given up.
static bool narrow_packhollow(const cam_gen *g)
{
    const image *ref = g->ref;
    narrow_hollow.shape(ref->width, ref->height);
    return img_bands<narrow_packband>(narrow_bitrule, 0, ref->height, "narrowpack[%d] %d->%d", job_narrowpack,
                                      [&](const img_bandrange &) {
                                          return narrow_packband{(const float *)ref->pixels,
                                                                 g->op->aux[0] / g->size[2], &narrow_hollow, 0, 0,
                                                                 0};
                                      });
}

const uint64_t *cam_narrowhollow(cam_gen *g, int *words)
try {
    if (g->hollow) {
        *words = narrow_hollow.words;
        return narrow_hollow.data.data();
    }
    if (!g->ref || !narrow_packhollow(g)) {
        sys_log("cam_narrowhollow: the hollow's bits were given up");
        return nullptr;
    }
    g->hollow = true;
    *words = narrow_hollow.words;
    return narrow_hollow.data.data();
} catch (const std::bad_alloc &) {
    sys_log("cam_narrowhollow: no memory for %dx%d pixels", g->ref->width, g->ref->height);
    return nullptr;
}

bool cam_narrowsides(const cam_gen *g, img_sides *sides)
try {
    narrow_hollow.shape(g->ref->width, g->ref->height);
    *sides = {narrow_hollow.data.data(), narrow_hollow.words, false};
    return true;
} catch (const std::bad_alloc &) {
    sys_log("cam_narrowsides: no memory for %dx%d pixels", g->ref->width, g->ref->height);
    return false;
}

// The trace's bits say at or above the level: the hollow is the rest, the
// bits past a row's end kept clear. A value below the level compares below
// it whether taken as t < level or as t - level < 0, the trace's test: the
// difference of two finite floats is 0 only when they are equal, and the
// trace writes the bits whole only for a field that is finite.
void cam_narrowtakesides(cam_gen *g, const img_sides &sides)
{
    if (!sides.whole || sides.bits != narrow_hollow.data.data())
        return;
    const int words = narrow_hollow.words, tail = narrow_hollow.w & 63;
    const uint64_t last = tail ? (1ull << tail) - 1 : ~0ull;
    for (int y = 0; y < narrow_hollow.h; y++) {
        uint64_t *r = narrow_hollow.row(y);
        for (int i = 0; i < words; i++)
            r[i] = ~r[i];
        if (words)
            r[words - 1] &= last;
    }
    g->hollow = true;
}

int cam_narrowlevel(const cam_gen *g)
{
    if (!g->ref || !g->t || cam_narrowtype(g->op) != narrow_level)
        return 0;
    const double t0 = sys_seconds();
    const std::clock_t c0 = std::clock();
    sys_log("finding narrow features...");
    const image *ref = g->ref;
    const float keep = narrow_keep(g) / narrow_pixel(g);
    int n = 0;
    cam_narrowstraight = 0;
    try {
        // Drilling made the hollow's bits for its holes' measures.
        if (!g->hollow)
            narrow_packhollow(g);
        narrow_centres.shape(ref->width, ref->height);
        narrow_left.shape(ref->width, ref->height);
        // Centres: hollow pixels with no wall within the radius. The tool's
        // centre may pass beyond the canvas unless the operation keeps it on.
        const bool confined = g->op->flags & camop_confine;
        const narrow_spread fit{&narrow_hollow, true, confined, &narrow_hollow, nullptr, &narrow_centres, keep};
        const narrow_spread reach{&narrow_centres, false,   false, &narrow_hollow, &narrow_centres,
                                  &narrow_left,    narrow_beyond * keep};
        if (narrow_spreadrun(fit) && narrow_spreadrun(reach))
            n = narrow_regions(narrow_left);
    } catch (const std::bad_alloc &) {
        sys_log("cam_narrowlevel: no memory for %dx%d pixels", ref->width, ref->height);
    }
    narrow_dropmasks();
    narrow_log(n, t0, c0);
    return n;
}

// ---------------------------------------------------------------- trochoidal milling

// A trochoidal run cuts only where its loops went, and the loops go only
// where a loop of the tool's radius and the stepover fits, which the run
// decides from its own fields at its own pixels: the count takes that
// region from the run, never from a reading of its own. What it counts is
// what the run's toolpath leaves, each cut reaching the tool's radius (and
// stock) round it, low enough.
//
// The loops take a stepover of material at a time, and what the cut
// leaves within a stepover of where it passed is no more than one loop's
// bite: the scallops two loops leave on a wall, a small part of a
// stepover, and the few pixels by which the run's loops may miss a wall
// they follow, which the next pass along that wall takes at the engagement
// the operation was set up for. Material reaching further from every cut
// is more than any loop was set to take, and a feature whatever its area:
// a pin left standing between two runs of loops. So the pieces are the
// regions of pixels farther than the tool's radius (and stock) and a
// stepover from every cut, and two pins joined only by a skin along their
// wall are two. The run keeps its stepover at three pixels or more: a line
// of pixels along a wall never reads as a piece.
//
// A piece is a feature unless it is the rounding of a corner: one that
// holds a pixel the tool itself leaves lies in a corner, where the loops
// leave more than the tool, up to a stepover more where the last loop
// before the corner stops short, and it is a feature only when it holds a
// pixel beyond the reach that forgives that rounding, measured from the
// loops' region (narrow_loopreach). A feature is narrower than the tool
// when it holds a pixel the tool itself leaves, as the count of a type
// without loops finds them; the others a straight pass would cut.
namespace {

// The tool's own centres fall between pixel centres, up to half a pixel's
// diagonal from the pixel they are taken at: its sweep is taken a pixel
// wider, or a line of pixels along every wall would read as a corner.
constexpr float narrow_sweepslack = 1.0f;

// How far from every cut centre a pixel left lies for a piece to hold it,
// in pixels: the tool's radius and stock (keep, pixels) and a stepover.
float narrow_piecereach(const cam_gen *g, float keep)
{
    return keep + g->step / narrow_pixel(g);
}

// The lowest height (of the reference's z) at which a cut of the run's
// toolpath passed over each pixel of the reference, +inf where none did:
// every vertex, and the segments between them every half pixel.
std::vector<float> narrow_centremap;

void narrow_cutcentres(const cam_gen *g)
{
    const int w = g->ref->width, h = g->ref->height;
    narrow_centremap.assign((size_t)w * h, narrow_far);
    if (g->slot < 0)
        return;
    const toolpath &tp = toolpaths[g->slot];
    const float pixel = narrow_pixel(g), x0 = -g->origin[0], y0 = g->size[1] - g->origin[1];
    auto mark = [&](float x, float y, float z) {
        const float fi = (x - x0) / pixel, fj = (y0 - y) / pixel;
        if (!(fi >= 0.0f && fj >= 0.0f && fi < (float)w && fj < (float)h))
            return;
        float &m = narrow_centremap[(size_t)(int)fj * w + (int)fi];
        m = std::min(m, (z + g->origin[2]) / g->size[2]);
    };
    for (uint32_t p = 0; p < tp.num_paths; p++) {
        const float *v = tp.verts + (size_t)tp.paths[p].first * 3;
        const uint32_t count = tp.paths[p].count;
        for (uint32_t k = 0; k < count; k++) {
            const float *b = v + k * 3;
            mark(b[0], b[1], b[2]);
            if (k == 0)
                continue;
            const float *a = b - 3;
            const float len = std::hypot(b[0] - a[0], b[1] - a[1]) / pixel;
            const int n = std::isfinite(len) ? (int)std::min(std::ceil(2.0f * len), 1e7f) : 0;
            for (int i = 1; i < n; i++) {
                const float f = (float)i / (float)n;
                mark(a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f);
            }
        }
    }
}

// The count's tally of the pieces the cut left (narrow_left): features
// into *n, and of those the ones a straight pass would cut into
// cam_narrowstraight. marks(j, a, b, missing) gives the marks a run holds.
template <class Marks> void narrow_tally(Marks marks, int *n)
{
    const std::vector<narrow_region> pieces = narrow_regionsof(
        narrow_left.h,
        [](int j, std::vector<narrow_span> &out) { narrow_bitruns(narrow_left.row(j), narrow_left.words, out); },
        marks, narrow_markdeep | narrow_marknarrow | narrow_markcorner);
    int features = 0, narrower = 0;
    for (const narrow_region &r : pieces)
        if ((r.marks & narrow_markdeep) || !(r.marks & narrow_markcorner)) {
            features++;
            narrower += (r.marks & narrow_marknarrow) != 0;
        }
    *n = features;
    cam_narrowstraight = features - narrower;
}

// The pieces the run's cuts leave and which of them are features, one rule
// for both types: p holds the pixels to cut (its limits) and the tool's
// own tips. A pixel is left with no cut within the piece reach that went
// down to it, beyond the loops' reach with no part of their region low
// enough within it, narrower than the tool with no tip within 1.5 of its
// radius, and in a corner with no tip within its sweep.
bool narrow_loopspieces(const cam_gen *g, narrow_pass p, const cam_narrowgrid &map, bool cut, int *n)
{
    const float keep = narrow_keep(g) / narrow_pixel(g), sweep = keep + narrow_sweepslack;
    const auto pass = [&](float radius, std::vector<uint8_t> &mask) {
        p.radius = radius;
        p.out = narrow_mask(mask, p.w, p.h);
        return narrow_run(p);
    };
    if (!pass(narrow_beyond * keep, narrow_plainmask) || !pass(sweep, narrow_toolmask))
        return false;
    p.sc = narrow_centremap.data();
    p.sw = p.w, p.sh = p.h, p.ox = p.oy = 0;
    if (!pass(narrow_piecereach(g, keep), narrow_leftmask) || !narrow_place(g, map, p))
        return false;
    if (!cut)
        p.sw = p.sh = 0; // no region: every row reads as beyond it
    if (!pass(narrow_loopreach(g, keep), narrow_deepmask))
        return false;
    const int w = p.w;
    narrow_left.shape(w, p.h);
    for (int j = 0; j < p.h; j++) {
        uint64_t *bits = narrow_left.row(j);
        std::fill(bits, bits + narrow_left.words, 0ull);
        const uint8_t *left = narrow_leftmask.data() + (size_t)j * w;
        for (int i = 0; i < w; i++)
            if (left[i])
                bits[i >> 6] |= 1ull << (i & 63);
    }
    narrow_tally(
        [w](int j, int a, int b, uint8_t missing) {
            uint8_t held = 0;
            const std::pair<uint8_t, const std::vector<uint8_t> *> masks[] = {
                {narrow_markdeep, &narrow_deepmask},
                {narrow_marknarrow, &narrow_plainmask},
                {narrow_markcorner, &narrow_toolmask}};
            for (const auto &[mark, bytes] : masks) {
                const uint8_t *r = bytes->data() + (size_t)j * w;
                if ((missing & mark) && std::find(r + a, r + b, 1) != r + b)
                    held |= mark;
            }
            return held;
        },
        n);
    return true;
}

// The 2.5D type: the relief, each pixel to be cut down to its own height,
// and the tool's tips the surface sc it may lower them to.
bool narrow_loopsrelief(const cam_gen *g, const cam_narrowgrid &map, const cam_narrowgrid &sc, bool cut, int *n)
{
    narrow_pass p = narrow_reliefpass(g);
    p.fn = "cam_narrowloops";
    if (!sc.img || !narrow_place(g, sc, p))
        return false;
    return narrow_loopspieces(g, p, map, cut, n);
}

// The 2D type's hollow and tips as a relief, read by the same rule: the
// hollow's pixels are to be cut to the last level and the others not at
// all, and the tool's tips lie on that level wherever its centre fits in
// the hollow (no wall within its radius and stock).
bool narrow_loopslevel(const cam_gen *g, const cam_narrowgrid &map, bool cut, int *n)
{
    narrow_pass p = narrow_reliefpass(g);
    p.fn = "cam_narrowloops";
    const int w = p.w, h = p.h;
    if (!g->hollow && !narrow_packhollow(g))
        return false;
    narrow_fits.shape(w, h);
    const bool confined = g->op->flags & camop_confine;
    const float keep = narrow_keep(g) / narrow_pixel(g);
    narrow_spread fit{&narrow_hollow, true, confined, &narrow_hollow, nullptr, &narrow_fits, keep};
    fit.fn = p.fn;
    if (!narrow_spreadrun(fit))
        return false;
    narrow_flatref.resize((size_t)w * h);
    narrow_flattips.resize((size_t)w * h);
    for (int j = 0; j < h; j++) {
        const uint64_t *hollow = narrow_hollow.row(j), *fits = narrow_fits.row(j);
        float *ref = narrow_flatref.data() + (size_t)j * w, *tips = narrow_flattips.data() + (size_t)j * w;
        for (int i = 0; i < w; i++) {
            const uint64_t bit = 1ull << (i & 63);
            ref[i] = (hollow[i >> 6] & bit) ? p.z1 : p.z0;
            tips[i] = (fits[i >> 6] & bit) ? p.z1 : narrow_far;
        }
    }
    p.ref = narrow_flatref.data();
    p.stock = 0.0f; // kept from the walls by the tips already
    p.sc = narrow_flattips.data();
    p.sw = w, p.sh = h, p.ox = p.oy = 0;
    return narrow_loopspieces(g, p, map, cut, n);
}

} // namespace

void cam_narrowloops(const cam_gen *g, cam_narrowgrid map, cam_narrowgrid sc)
{
    if (!map.img || !g->ref || !g->t || cam_narrowtype(g->op) != narrow_loops)
        return;
    const double t0 = sys_seconds();
    const std::clock_t c0 = std::clock();
    sys_log("finding narrow features...");
    // A run that made no toolpath cut nothing, whatever its loops' region
    // held: every feature stands as it was.
    const bool cut = g->slot >= 0 && toolpaths[g->slot].num_paths > 0;
    int n = 0;
    bool counted = false;
    try {
        narrow_cutcentres(g);
        counted = g->op->type == optype_trochoid25 ? narrow_loopsrelief(g, map, sc, cut, &n)
                                                   : narrow_loopslevel(g, map, cut, &n);
    } catch (const std::bad_alloc &) {
        sys_log("cam_narrowloops: no memory for %dx%d pixels", g->ref->width, g->ref->height);
    }
    if (!counted)
        n = cam_narrowstraight = 0;
    if (narrow_centremap.capacity() * sizeof(float) > narrow_keepbytes)
        std::vector<float>().swap(narrow_centremap);
    narrow_dropmasks();
    cam_narrowfound = n;
    narrow_log(n, t0, c0);
}
