// Features narrower than the cutter. A pixel is left when the surface its
// tool can lower it to stands above what the operation sets out to cut
// there by more than the stock to leave, and no tip of the tool comes near
// enough to change that: the lowest tip within 1.5 tool radii (a flat-disc
// erosion of the tip surface) still stands above it. The regions such pixels
// form are counted once each. The erosion runs in row bands on the workers,
// each band keeping a window-minimum table (a sparse table) of the rows
// its disc spans, and skipping the runs of pixels where the tip itself
// already reaches the target, which on most canvases is nearly every pixel.
#include "cam/narrow.h"

#include "cam/generate.h"
#include "cam/tool.h"
#include "img/bands.h"
#include "img/image.h"
#include "sys/clones.h"
#include "sys/log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

int cam_narrowfound = -1;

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

enum narrow_passkind {
    pass_relief, // left: the lowest tip near it above the target
    pass_fit,    // tool centres: every pixel of the disc in the hollow
    pass_reach,  // left: a hollow pixel no tool centre comes near
};

// One erosion over the reference's pixels: out = (the minimum of the field
// over the disc of radius around the pixel) > the pixel's limit.
struct narrow_pass {
    narrow_passkind kind;
    int w, h;
    const float *ref;
    float radius; // pixels
    // relief: the tip surface, its pixel (i + ox, j + oy) over reference pixel (i, j)
    const float *sc;
    int sw, sh, ox, oy;
    float stock, z0, z1, tol; // heights of the reference's z
    // level
    float level;
    float outside; // the field beyond the reference
    const uint8_t *centre;
    uint8_t *out;
};

struct narrow_band {
    const narrow_pass *pass;
    int row0, row1;
    int done;
    bool failed;
};

// The field the disc erodes, one row (y may lie off the reference).
void narrow_fieldrow(const narrow_pass &p, int y, float *row)
{
    if (y < 0 || y >= p.h) {
        std::fill(row, row + p.w, p.outside);
        return;
    }
    const float *t = p.ref + (size_t)y * p.w;
    switch (p.kind) {
    case pass_relief: {
        const int j = y + p.oy;
        std::fill(row, row + p.w, narrow_far);
        if (j < 0 || j >= p.sh)
            return;
        const int x0 = std::max(0, -p.ox), x1 = std::min(p.w, p.sw - p.ox);
        if (x0 < x1)
            std::memcpy(row + x0, p.sc + (size_t)j * p.sw + x0 + p.ox, sizeof(float) * (size_t)(x1 - x0));
        return;
    }
    case pass_fit:
        for (int x = 0; x < p.w; x++)
            row[x] = t[x] < p.level ? 1.0f : 0.0f;
        return;
    case pass_reach: {
        const uint8_t *c = p.centre + (size_t)y * p.w;
        for (int x = 0; x < p.w; x++)
            row[x] = c[x] ? 0.0f : 1.0f;
        return;
    }
    }
}

// Each output pixel's limit; +inf where nothing is to be cut.
void narrow_limitrow(const narrow_pass &p, int y, float *limit)
{
    const float *t = p.ref + (size_t)y * p.w;
    switch (p.kind) {
    case pass_relief:
        for (int x = 0; x < p.w; x++) {
            const float want = std::max(t[x] + p.stock, p.z1) + p.tol;
            limit[x] = p.z0 > want ? want : narrow_far;
        }
        return;
    case pass_fit:
        for (int x = 0; x < p.w; x++)
            limit[x] = t[x] < p.level ? 0.5f : narrow_far;
        return;
    case pass_reach: {
        const uint8_t *c = p.centre + (size_t)y * p.w;
        for (int x = 0; x < p.w; x++)
            limit[x] = t[x] < p.level && !c[x] ? 0.5f : narrow_far;
        return;
    }
    }
}

sys_clones("avx512f", "avx2", "default")
void narrow_minspan(float *__restrict acc, const float *__restrict a, const float *__restrict b, int n)
{
    for (int x = 0; x < n; x++)
        acc[x] = std::min(acc[x], std::min(a[x], b[x]));
}

sys_clones("avx512f", "avx2", "default")
bool narrow_settled(const float *__restrict acc, const float *__restrict limit, int n)
{
    int above = 0;
    for (int x = 0; x < n; x++)
        above |= acc[x] > limit[x];
    return !above;
}

// The rows a band's discs span, each as a sparse table: level j holds the
// minimum of the 2^j pixels from each place on, the row padded by the
// radius on both sides with the field beyond the reference.
struct narrow_tables {
    int radius, levels, stride, slots;
    std::vector<float> data;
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
        data.assign((size_t)slots * levels * stride, 0.0f);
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
                const int d = 1 << (k - 1);
                for (int i = 0; i + d < stride; i++)
                    b[i] = std::min(a[i], a[i + d]);
                for (int i = std::max(0, stride - d); i < stride; i++)
                    b[i] = a[i];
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
    std::vector<float> field(p.w), limit(p.w), acc(narrow_chunk);
    for (int y = b.row0; y < b.row1; y++) {
        uint8_t *out = p.out + (size_t)y * p.w;
        std::memset(out, 0, p.w);
        narrow_limitrow(p, y, limit.data());
        narrow_fieldrow(p, y, field.data());
        for (int x0 = 0; x0 < p.w; x0 += narrow_chunk) {
            const int n = std::min(narrow_chunk, p.w - x0);
            // The pixel's own tip lies in its disc: where it reaches, the
            // erosion cannot stand higher.
            if (narrow_settled(field.data() + x0, limit.data() + x0, n))
                continue;
            std::fill(acc.begin(), acc.end(), narrow_far);
            for (size_t k = 0; k < tab.order.size(); k++) {
                const int dy = tab.order[k], hw = tab.half[dy + tab.radius], j = tab.lev[dy + tab.radius];
                const float *t = tab.get(p, y + dy, j);
                narrow_minspan(acc.data(), t + tab.radius + x0 - hw, t + tab.radius + x0 + hw - (1 << j) + 1, n);
                if (k % 2 == 0 && narrow_settled(acc.data(), limit.data() + x0, n))
                    break;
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
    img_banddone(b.done);
}

constexpr img_bandrule narrow_bandrule = {img_bandsidle, 0, true, false};

// Runs the pass over the reference in bands; false (logged) when its tables
// cannot be had.
bool narrow_run(const narrow_pass &p)
{
    const size_t bytes = narrow_tables::bytes(p);
    if (bytes > narrow_tablebytes) {
        sys_log("cam_narrowfeatures: a disc of %.0f pixels needs %zu MB of tables: not counted", p.radius,
                bytes >> 20);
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
            sys_log("cam_narrowfeatures: no memory for the tables of a %.0f pixel disc", p.radius);
            return false;
        }
    return true;
}

// The 8-connected regions of the mask, each cleared as it is counted.
int narrow_regions(std::vector<uint8_t> &left, int w, int h)
{
    std::vector<uint32_t> stack;
    int found = 0;
    const uint8_t *base = left.data(), *end = base + left.size();
    for (const uint8_t *at = base; (at = (const uint8_t *)std::memchr(at, 1, (size_t)(end - at)));) {
        const uint32_t seed = (uint32_t)(at - base);
        found++;
        left[seed] = 0;
        stack.assign(1, seed);
        while (!stack.empty()) {
            const uint32_t k = stack.back();
            stack.pop_back();
            const int i = (int)(k % (uint32_t)w), j = (int)(k / (uint32_t)w);
            for (int dj = -1; dj <= 1; dj++)
                for (int di = -1; di <= 1; di++) {
                    const int x = i + di, y = j + dj;
                    if (x < 0 || y < 0 || x >= w || y >= h)
                        continue;
                    const size_t c = (size_t)y * w + x;
                    if (left[c]) {
                        left[c] = 0;
                        stack.push_back((uint32_t)c);
                    }
                }
        }
    }
    return found;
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

void narrow_log(int n, double t0)
{
    sys_log("...%d narrow feature%s (elapsed %f)", n, n == 1 ? "" : "s", sys_seconds() - t0);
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
    case optype_trochoid25:
        return narrow_relief;
    case optype_profile:
    case optype_offset2d:
    case optype_trochoid2d:
    case optype_drill:
    case optype_fillet:
        return narrow_level;
    default:
        // Stippling places dots by tone, paths carving follows its layer and
        // medial-axis carving sinks the tool to the width of each stroke:
        // none sets out to clear a hollow it could leave.
        return narrow_none;
    }
}

void cam_narrowrelief(const cam_gen *g, const image *sc, const float *sizevec, const float *originvec)
{
    if (!sc || !g->ref || !g->t || cam_narrowtype(g->op) != narrow_relief)
        return;
    const double t0 = sys_seconds();
    sys_log("finding narrow features...");
    const image *ref = g->ref;
    const float pixel = narrow_pixel(g);
    narrow_pass p{};
    p.kind = pass_relief;
    p.w = ref->width, p.h = ref->height;
    p.ref = (const float *)ref->pixels;
    p.radius = narrow_beyond * narrow_keep(g) / pixel;
    p.sc = (const float *)sc->pixels;
    p.sw = sc->width, p.sh = sc->height;
    // Column 0 of the reference lies at x = -origin x, row 0 at
    // y = size y - origin y; the surface's at originvec.
    p.ox = (int)std::lround((-g->origin[0] - originvec[0]) / pixel);
    p.oy = (int)std::lround((originvec[1] - (g->size[1] - g->origin[1])) / pixel);
    const float zs = g->size[2];
    p.stock = std::max(0.0f, g->op->stock) / zs;
    p.z0 = (g->z0 + g->origin[2]) / zs;
    // Below its length under the top of the cuts the tool's holder, not its
    // width, decides what is left.
    p.z1 = (std::max(g->z1, g->z0 - g->t->length * g->u) + g->origin[2]) / zs;
    p.tol = 0.002f / g->scale / zs; // a rounding of the surface, no feature
    p.outside = narrow_far;
    if (std::fabs(std::fabs(sizevec[0]) / (float)sc->width - pixel) > 1e-3f * pixel) {
        sys_log("cam_narrowfeatures: the tip surface's pixels (%f) are not the canvas's (%f): not counted",
                std::fabs(sizevec[0]) / (float)sc->width, pixel);
        cam_narrowfound = 0;
        return;
    }
    int n = 0;
    try {
        std::vector<uint8_t> left((size_t)p.w * p.h);
        p.out = left.data();
        if (narrow_run(p))
            n = narrow_regions(left, p.w, p.h);
    } catch (const std::bad_alloc &) {
        sys_log("cam_narrowfeatures: no memory for %dx%d pixels", p.w, p.h);
    }
    cam_narrowfound = n;
    narrow_log(n, t0);
}

int cam_narrowlevel(const cam_gen *g)
{
    if (!g->ref || !g->t || cam_narrowtype(g->op) != narrow_level)
        return 0;
    const double t0 = sys_seconds();
    sys_log("finding narrow features...");
    const image *ref = g->ref;
    const float pixel = narrow_pixel(g);
    narrow_pass p{};
    p.w = ref->width, p.h = ref->height;
    p.ref = (const float *)ref->pixels;
    p.level = g->op->aux[0] / g->size[2];
    const float keep = narrow_keep(g) / pixel;
    int n = 0;
    try {
        std::vector<uint8_t> centre((size_t)p.w * p.h), left((size_t)p.w * p.h);
        // The tool's centre may pass beyond the canvas unless the operation
        // keeps it on.
        p.kind = pass_fit;
        p.radius = keep;
        p.outside = (g->op->flags & camop_confine) ? 0.0f : 1.0f;
        p.out = centre.data();
        if (narrow_run(p)) {
            p.kind = pass_reach;
            p.radius = narrow_beyond * keep;
            p.outside = 1.0f;
            p.centre = centre.data();
            p.out = left.data();
            if (narrow_run(p))
                n = narrow_regions(left, p.w, p.h);
        }
    } catch (const std::bad_alloc &) {
        sys_log("cam_narrowfeatures: no memory for %dx%d pixels", p.w, p.h);
    }
    narrow_log(n, t0);
    return n;
}
