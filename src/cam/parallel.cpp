// The Parallel generator and the line-generator steps it shares. Contents:
// the cut surface and working geometry; clipping a level; plain emission;
// the cut lines; pocket emission (pockets, chains of cuts per line, the
// smallest enclosing pocket, the sweep); the generator itself.
#include "cam/parallel.h"

#include "cam/engage.h"
#include "cam/narrow.h"
#include "cam/profile.h"
#include "cam/restcost.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "geom/contour.h"
#include "geom/drape.h"
#include "geom/poly.h"
#include "img/convolve.h"
#include "img/image.h"
#include "sys/log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

// ---------------------------------------------------------------- surface

// A flat-bottomed cylinder's need between pixel centres, told from the
// working surface before the dilation: a line that runs along a wall's
// offset step, between the pixel rows either side of it, may run low when
// the cutter's rim clears the wall's top edge there, as the pixels alone
// cannot tell. Generators run one at a time (the CAM mutex), so one record
// serves the run; it is tied to the cut surface made with it and freed
// with it. Distances in pixels, heights 0..1 of the canvas depth.
namespace {
constexpr int lines_exactsectors = 8;
struct lines_exactrecord {
    const image *sc = nullptr;
    const image *s0 = nullptr; // the working surface: owned, or the run's reference
    image *owned = nullptr;
    float radius = 0, corner = 0, widen = 0; // the cutter, and the half pixel its kernel adds to the diameter
    float zperpixel = 0;                     // a pixel's width as a 0..1 height
};
lines_exactrecord lines_exact;
struct lines_exactpixel {
    float x, y;  // from the pixel (u, v) lies in
    int32_t off; // in the working surface's pixels from that pixel
};
struct lines_exactring {
    std::vector<lines_exactpixel> pixels;
    std::vector<uint32_t> starts; // per place, per sector, and the end
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0; // the offsets' extent
    int places = 1;                           // per pixel along each axis
    float radius = -1, corner = 0, widen = 0; // the cutter it was made for
    int width = 0;                            // the surface's row length
};
lines_exactring lines_ring;
} // namespace

static void lines_dropexact()
{
    img_free(lines_exact.owned);
    lines_exact = {};
}

void camop_freesurface(image *sc)
{
    if (sc && lines_exact.sc == sc)
        lines_dropexact();
    img_free(sc);
}

// The cutter's height above its tip at d pixels from its axis: its shape
// taken outward by the kernel's widening, so never above the kernel's.
static float lines_exactrise(const lines_exactrecord &e, float d)
{
    const float r = std::fmax(0.0f, d - e.widen), flat = e.radius - e.corner;
    if (r <= flat)
        return 0.0f;
    const float t = std::fmin(r - flat, e.corner);
    return (e.corner - std::sqrt(std::fmax(0.0f, e.corner * e.corner - t * t))) * e.zperpixel;
}

// The sector of direction (x, y): eight of 45 degrees, from +x turning to +y.
static int lines_sector(float x, float y)
{
    const float ax = std::fabs(x), ay = std::fabs(y);
    int s = ay > ax ? 1 : 0; // within the quadrant: nearer x or y
    if (y >= 0)
        return x >= 0 ? s : 3 - s;
    return x < 0 ? 4 + s : 7 - s;
}

// The pixels a query at (u, v) may have to read, for each of places²
// places of (u, v) within its pixel: those within the cutter's reach of
// some point of that place, less those the kernel's flat bottom reaches
// from all four pixel centres round (u, v), which stand no higher than the
// lowest of them. A query then reads a short list of offsets instead of
// working out each row's spans, which cost many times the pixels they
// held. Each list is kept in eight sectors by direction, so a query reads
// first the side the surface rises to, where the answer mostly is. A
// cutter hundreds of pixels wide gets fewer, wider places: its lists stay
// within lines_ringpixels.
constexpr size_t lines_ringpixels = (size_t)1 << 20;

// How far from a pixel centre the cut surface's kernel is flat: to its
// rim, which for a bull nose is the corner and half a pixel in from the
// kernel's edge. A flat end mill's rim adds the half pixel but does not
// rise: it is flat to the edge. A pixel that far from all four centres
// round a query stands no higher than the lowest of the four.
static float lines_kernelflat(const lines_exactrecord &e)
{
    return e.radius + e.widen - (e.corner > 0 ? e.corner + 0.5f : 0.0f);
}

static bool lines_buildring(const lines_exactrecord &e, int width)
try {
    lines_exactring &r = lines_ring;
    // The same cutter on the same canvas, as each run of a user's
    // operation is, finds its lists made.
    if (r.radius == e.radius && r.corner == e.corner && r.widen == e.widen && r.width == width)
        return true;
    r = {};
    const float reach = e.radius + e.widen, flat = lines_kernelflat(e);
    const float reach2 = reach * reach + 1e-3f, flat2 = flat > 0 ? flat * flat - 1e-3f : -1.0f;
    const int span = (int)std::ceil(reach) + 1;
    // A list is about the ring's length times its width and a place's.
    int places = 8;
    while (places > 1 && (double)places * places * 6.3 * (reach + 1) * (reach - std::fmax(0.0f, flat) + 2.5 + 1.5 / places) >
                             (double)lines_ringpixels)
        places /= 2;
    r.places = places;
    const float q = 1.0f / places;
    std::vector<lines_exactpixel> sector[lines_exactsectors];
    for (int pv = 0; pv < places; pv++)
        for (int pu = 0; pu < places; pu++) {
            const float a0 = pu * q, a1 = a0 + q, b0 = pv * q, b1 = b0 + q;
            for (auto &s : sector)
                s.clear();
            for (int dy = -span; dy <= span + 1; dy++) {
                // The row's pixels within reach, less those the flat
                // bottom reaches from all four centres (0 or 1 from the
                // pixel, each way), with a pixel to spare each side; each
                // is then checked exactly.
                const float ny = dy - std::clamp((float)dy, b0, b1);
                const float fy = (float)std::max(dy * dy, (dy - 1) * (dy - 1));
                if (ny * ny > reach2)
                    continue;
                const int out = (int)std::ceil(std::sqrt(reach2 - ny * ny)) + 2;
                const int in = flat2 > fy ? (int)std::floor(std::sqrt(flat2 - fy)) - 2 : -1;
                for (int dx = -out; dx <= out + 1; dx++) {
                    if (in >= 1 && dx >= 1 - in && dx <= in)
                        dx = in + 1;
                    const float nx = dx - std::clamp((float)dx, a0, a1);
                    const float fx = (float)std::max(dx * dx, (dx - 1) * (dx - 1));
                    if (nx * nx + ny * ny > reach2 || fx + fy <= flat2)
                        continue;
                    const float cx = dx - 0.5f * (a0 + a1), cy = dy - 0.5f * (b0 + b1);
                    sector[lines_sector(cx, cy)].push_back({(float)dx, (float)dy, dy * width + dx});
                    r.x0 = std::min(r.x0, dx), r.x1 = std::max(r.x1, dx);
                    r.y0 = std::min(r.y0, dy), r.y1 = std::max(r.y1, dy);
                }
            }
            for (auto &s : sector) {
                r.starts.push_back((uint32_t)r.pixels.size());
                r.pixels.insert(r.pixels.end(), s.begin(), s.end());
            }
        }
    r.starts.push_back((uint32_t)r.pixels.size());
    r.radius = e.radius, r.corner = e.corner, r.widen = e.widen, r.width = width;
    return true;
} catch (const std::bad_alloc &) {
    lines_ring = {};
    sys_log("lines_buildring: no memory for the ring of a %.0f pixel cutter: walls are held at their high side",
            e.radius);
    return false;
}

// The sectors in the order a query reads them: the one toward the rise,
// then its neighbours either side, turning away.
static const int lines_sectororder[lines_exactsectors] = {0, 1, -1, 2, -2, 3, -3, 4};

// The dilation at (u, v): the pixels the cutter there reaches that the four
// pixel centres round it do not all reach flat; whatever they all reach
// flat stands no higher than lo. The answer is wanted only up to hi: the
// scan ends at the first pixel that high.
template <bool Clip>
static float lines_ringheight(const lines_exactrecord &e, float u, float v, float lo, float hi, int sector)
{
    const image *s0 = e.s0;
    const lines_exactring &r = lines_ring;
    const float reach = e.radius + e.widen;
    const float flat = e.radius - e.corner + e.widen, flat2 = flat * flat;
    const float reach2 = reach * reach;
    const int iu = (int)std::floor(u), iv = (int)std::floor(v);
    const float fu = u - iu, fv = v - iv;
    const int pu = std::min(r.places - 1, (int)(fu * r.places)), pv = std::min(r.places - 1, (int)(fv * r.places));
    const uint32_t *starts = r.starts.data() + (size_t)(pv * r.places + pu) * lines_exactsectors;
    const float *px = (const float *)s0->pixels;
    const ptrdiff_t at = Clip ? 0 : (ptrdiff_t)iv * s0->width + iu;
    float best = lo;
    for (int k = 0; k < lines_exactsectors; k++) {
        const int s = (sector + lines_sectororder[k]) & (lines_exactsectors - 1);
        for (uint32_t n = starts[s]; n < starts[s + 1]; n++) {
            const lines_exactpixel &p = r.pixels[n];
            float z;
            if constexpr (Clip) {
                const int i = iu + (int)p.x, j = iv + (int)p.y;
                if (i < 0 || j < 0 || i >= s0->width || j >= s0->height)
                    continue;
                z = px[(size_t)j * s0->width + i];
            } else {
                z = px[at + p.off];
            }
            if (!(z > best))
                continue;
            const float dx = p.x - fu, dy = p.y - fv, d2 = dx * dx + dy * dy;
            if (d2 > reach2)
                continue;
            if (d2 > flat2 && !((z -= lines_exactrise(e, std::sqrt(d2))) > best))
                continue;
            if ((best = z) >= hi)
                return hi;
        }
    }
    return best;
}

static float lines_exactheight(const void *ctx, float u, float v, float lo, float hi)
{
    const lines_exactrecord &e = *(const lines_exactrecord *)ctx;
    // Which way the cut surface rises round (u, v), from its four pixels.
    const int w = e.sc->width, h = e.sc->height;
    const int ci = std::clamp((int)std::floor(u), 0, std::max(0, w - 2));
    const int cj = std::clamp((int)std::floor(v), 0, std::max(0, h - 2));
    const float *c0 = (const float *)e.sc->pixels + (size_t)cj * w + ci, *c1 = h > 1 ? c0 + w : c0;
    const int dx1 = w > 1 ? 1 : 0;
    const float gx = (c0[dx1] + c1[dx1]) - (c0[0] + c1[0]), gy = (c1[0] + c1[dx1]) - (c0[0] + c0[dx1]);
    const int sector = lines_sector(gx, gy);
    const lines_exactring &r = lines_ring;
    const int iu = (int)std::floor(u), iv = (int)std::floor(v);
    const bool inside = iu + r.x0 >= 0 && iv + r.y0 >= 0 && iu + r.x1 < e.s0->width && iv + r.y1 < e.s0->height;
    return inside ? lines_ringheight<false>(e, u, v, lo, hi, sector) : lines_ringheight<true>(e, u, v, lo, hi, sector);
}

// Sets lines_exact up for g's cutter when it is a flat, bull-nose or ball
// end mill (the cutters whose walls the drape holds); false for the others.
static bool lines_wantexact(const cam_gen *g, const image *s0, const float *size)
{
    lines_dropexact();
    const tool &t = *g->t;
    const float radius = 0.5f * t.flutediameter * g->u;
    if (t.type != tool_cylinder || !(std::fabs(t.aux) * g->u <= radius))
        return false;
    const float ppu = (float)s0->width / size[0];
    lines_exact.radius = radius * ppu;
    lines_exact.corner = std::fabs(t.aux) * g->u * ppu;
    lines_exact.widen = 0.25f;
    lines_exact.zperpixel = 1.0f / (ppu * size[2]);
    return true;
}

void camop_work::release()
{
    camop_freesurface(sc);
    img_free(bc);
    cont_free(lines);
    sc = bc = nullptr;
    lines = nullptr;
    memo = {};
}

void camop_linesmapping(cam_lines *w)
{
    cam_genmapping(w->size, w->origin, w->sizevec, w->originvec);
}

void camop_linesgeometry(const cam_gen *g, cam_lines *w)
{
    memcpy(w->size, g->size, sizeof(w->size));
    memcpy(w->origin, g->origin, sizeof(w->origin));
    memcpy(w->frac, g->frac, sizeof(w->frac));
    camop_linesmapping(w);
}

// The working surface: the reference less the stock to leave, cropped to
// the border when the operation keeps the tool on the canvas; the
// reference itself when neither changes it (a copy cost a canvas's run as
// much as its walls). *owned is what the caller frees: the surface, or
// null when it is the reference.
static const image *lines_stock(const cam_gen *g, cam_lines *w, image **owned)
{
    const camop *op = g->op;
    const image *s0 = g->ref;
    *owned = nullptr;
    if (op->stock > 0.0001f) {
        sys_log("convolving with leave-stock (%f)...", op->stock);
        s0 = *owned = cam_leavestock(g->ref, g->size, op->stock);
    }
    if (s0 && (op->flags & camop_confine)) {
        image *cropped = cam_cropborder(s0, w->size, w->origin, w->frac, g->u * g->t->diameter * 0.5f);
        img_free(*owned);
        s0 = *owned = cropped;
        camop_linesmapping(w);
    }
    return s0;
}

image *camop_cutsurface(const cam_gen *g, cam_lines *w)
{
    image *owned = nullptr;
    const image *s0 = lines_stock(g, w, &owned);
    if (!s0) {
        sys_error("%s: no working surface", g->fn);
        return nullptr;
    }
    const bool exact = lines_wantexact(g, s0, w->size);
    image *sc = cam_toolsurface(g, s0, w->size);
    if (!sc) {
        img_free(owned);
        lines_dropexact();
        sys_error("%s: no cut surface", g->fn);
        return nullptr;
    }
    cam_setlinksurface(sc, w->sizevec, w->originvec);
    cam_narrowrelief(g, sc, w->sizevec, w->originvec);
    if (exact && s0->width == sc->width && s0->height == sc->height && lines_buildring(lines_exact, s0->width)) {
        lines_exact.s0 = s0;
        lines_exact.owned = owned;
        lines_exact.sc = sc;
    } else {
        img_free(owned);
        lines_dropexact();
    }
    return sc;
}

// ---------------------------------------------------------------- one level

// A rise between two drape samples that the cutter's own flank cannot
// account for is a wall (the line holds its high side); slopes steeper than
// this many pixel widths per pixel beyond the flank's rise count as walls.
constexpr float lines_wallrise = 2.0f;

// How far the cutter's flank rises over one pixel p out from the edge of
// its flat bottom. A cutter with a flat bottom (a flat or bull-nose end
// mill, a tapered mill's tip) steps its offset surface at a wall's top edge
// within its reach. So does a ball, at its reach from the top edge of a
// wall taller than its radius, where its flank stands upright: read
// between pixel centres that step is a ramp under its high side, and a
// ball finish fed down it cut the tops of letters 0.35 inch high by up to
// 0.16 inch. Where the drape has exact heights for it (ballwalls) a ball's
// step is held as a flat end mill's is; elsewhere, with only the highest
// pixel round a sample to hold it at, a ball is draped as sampled
// (infinite: no walls). A cone (tapered, V or tapered ball) rises no
// faster than its flank, but its flutes end at a rim: beside stock taller
// than the cone its offset surface steps up by the rest of the stock's
// height, and a 6 mm V whose line ran straight up that step nicked a
// boss's top edge 0.5 mm deep. Its walls are held at the highest pixel.
static float lines_flankrise(const cam_gen *g, float p, bool ballwalls)
{
    const tool &t = *g->t;
    // The rise over p of a flank halfangle degrees off the axis.
    auto flank = [p](double halfangle) {
        const double a = std::tan(halfangle * M_PI / 180.0);
        return a > 0 ? (float)(p / a) : INFINITY;
    };
    switch (t.type) {
    case tool_cylinder: {
        const double radius = 0.5 * t.flutediameter * g->u, r = std::fmin(std::fabs(t.aux) * g->u, radius);
        if (r >= radius && !ballwalls)
            return INFINITY;
        return r <= p ? (float)r : (float)std::sqrt(r * r - (r - p) * (r - p));
    }
    case tool_tapered:
    case tool_taperball:
        return flank(t.aux);
    case tool_vbit:
        return flank(0.5 * t.aux); // the bit's angle is the cone's full angle
    }
    return INFINITY;
}

static float lines_wall(const cam_gen *g, const cam_lines *w, const image *img, bool ballwalls)
{
    const float p = std::fmin(std::fabs(w->size[0]) / img->width, std::fabs(w->size[1]) / img->height);
    return lines_flankrise(g, p, ballwalls) + lines_wallrise * p;
}

float camop_drapewall(const cam_gen *g, const cam_lines *w, const image *sc)
{
    return lines_wall(g, w, sc, lines_exact.sc && lines_exact.sc == sc);
}

// The last level only reads the memo: no level comes after it to read
// what it would keep, and a run of one level would pay for keeping it.
static void lines_lastmemo(const cam_gen *g, con_drapememo *memo, float z)
{
    if (memo && cam_genlastlevel(g, z))
        memo->full = true;
}

contour *camop_cliplevel(const cam_gen *g, const cam_lines *w, const image *sc, const contour *lines, float z,
                         float zprev, con_drapememo *memo)
{
    sys_log("contouring %d paths... @z %f->%f", (int)lines->numpolys, zprev, z);
    lines_lastmemo(g, memo, z);
    const con_clearance exact = {lines_exact.sc == sc ? lines_exactheight : nullptr, &lines_exact};
    contour *k = con_simplifywalls(sc, lines, w->sizevec, w->originvec, z, zprev, cam_maxdot, cam_minlen, cam_maxlen,
                                   camop_drapewall(g, w, sc), &exact, memo);
    if (!k)
        return nullptr;
    sys_log("...%d polylines, %d verts", (int)k->numpolys, (int)cam_genvertcount(k));
    if (g->op->cont)
        con_append(k, g->op->cont);
    return k;
}

contour *camop_drapelevel(const cam_gen *g, const cam_lines *w, const image *sc, const contour *lines, float z,
                          float zprev, con_drapememo *memo)
{
    sys_log("contouring paths... @z %f->%f", zprev, z);
    lines_lastmemo(g, memo, z);
    // Tessellated carving enters each cell's short outline anew, often right
    // at a wall, where a cut that dropped down the wall at its step would
    // plunge into the level's stock: its lines climb and come down at the
    // sample before the wall.
    const con_clearance exact = {lines_exact.sc == sc ? lines_exactheight : nullptr, &lines_exact,
                                 g->op->type != optype_tessellate};
    contour *k = con_simplifywalls(sc, lines, w->sizevec, w->originvec, z, zprev, cam_maxdot, cam_minlen, cam_maxlen,
                                   camop_drapewall(g, w, sc), &exact, memo);
    if (k)
        sys_log("...%d polylines, %d verts", (int)k->numpolys, (int)cam_genvertcount(k));
    return k;
}

// Rest machining cuts wherever the stock the earlier operations left
// stands clearly above the line, and only there: a line lying on that
// stock, or a hair under it, would run its whole length in air. Where the
// rest surface steps at a wall of that stock, the line is judged against
// the step's high side, not against the ramp between pixel centres that
// lies under it: the cutter there reaches stock the ramp misses (a pin
// between letters that a ball's rim grazes was left 0.31 inch high). That
// keeps a little more at the foot of every wall, never less. Every piece
// kept cuts more than the margin somewhere, however short, so none is
// dropped for its length.
constexpr float rest_margin = 0.002f; // inch, below the rest surface

static void rest_lift(contour *k, float dz)
{
    const uint32_t n = cam_genvertcount(k);
    for (uint32_t i = 0; i < n; i++)
        k->verts[3 * (size_t)i + 2] += dz;
}

// The rest clip of k, a contour of its own; null when the run cuts no rest
// or the clip failed (logged by it): the unclipped cuts stay safe to run.
static contour *lines_restclip(const cam_gen *g, contour *k, float zprev, int entry)
{
    if (!cam_genrest(g->op) || !cam_restsurface || !k)
        return nullptr;
    sys_log("clipping paths...");
    cam_lines canvas;
    camop_linesgeometry(g, &canvas);
    // A line is parted only where that saves time: each of its pieces is
    // entered anew.
    cam_restcost cost;
    cam_restcostlevel(&cost, g, zprev, entry);
    // The clip keeps what lies at or below the surface: the lines raised by
    // the margin keep only what lies below it by more.
    const float margin = rest_margin / g->scale;
    rest_lift(k, margin);
    contour *clipped = con_sampleimage(cam_restsurface, k, canvas.sizevec, canvas.originvec, &cost.bridge,
                                       lines_wall(g, &canvas, cam_restsurface, true));
    rest_lift(k, -margin);
    if (!clipped)
        return nullptr;
    rest_lift(clipped, -margin);
    sys_log("... %d polylines, %d verts", (int)clipped->numpolys, (int)cam_genvertcount(clipped));
    return clipped;
}

contour *camop_restclip(const cam_gen *g, contour *k, float zprev, int entry)
{
    contour *clipped = lines_restclip(g, k, zprev, entry);
    if (!clipped)
        return k;
    cont_free(k);
    return clipped;
}

void camop_emitlevel(const cam_gen *g, contour *k, float zprev, int entry, float pos[3],
                     const std::function<void(const contour *k)> &emit)
{
    contour *rest = lines_restclip(g, k, zprev, entry);
    if (rest)
        cam_restlevel(g, rest, k, zprev, pos, emit);
    else if (k && k->numpolys)
        emit(k);
    cont_free(rest);
}

int camop_linesstart(cam_gen *g, cam_lines *w, camop_work &work,
                     contour *(*make)(const cam_gen *g, const cam_lines *w))
{
    work.sc = camop_cutsurface(g, w);
    work.lines = work.sc ? make(g, w) : nullptr;
    if (!work.lines) {
        cam_genfail(g);
        return 0;
    }
    return cam_genclaim(g, 1);
}

void camop_drapelevels(const cam_gen *g, const cam_lines *w, camop_work &work,
                       void (*emit)(const cam_gen *g, const contour *k))
{
    float start[3] = {-g->origin[0], -g->origin[1], -g->origin[2]};
    for (float zprev = g->z0, z = cam_gennextlevel(g, zprev);; zprev = z, z = cam_gennextlevel(g, z)) {
        contour *k = camop_drapelevel(g, w, work.sc, work.lines, z, zprev, &work.memo);
        camop_emitlevel(g, k, zprev, g->entry, start, [&](const contour *c) {
            emit(g, c);
            cam_genorderlevel(g, zprev, start);
        });
        cont_free(k);
        if (cam_genleveldone(g, z))
            break;
    }
}

float camop_linkdistsqr(const cam_gen *g)
{
    const float a = 2.0f * g->step * 1.5f * g->scale;
    const float d = a * a / (g->scale * g->scale);
    sys_log("maxdistsqr = %f", d);
    return d;
}

static float lines_distsqr(const float *a, const float *b)
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

void camop_emitplain(const cam_gen *g, const contour *k, float maxdistsqr)
{
    const camop *op = g->op;
    float end[3] = {0, 0, 0};
    const float *v = k->verts;
    for (uint32_t i = 0; i < k->numpolys; v += 3 * (size_t)k->vertcount[i], i++) {
        const uint32_t n = k->vertcount[i];
        const bool linked = i > 0 && op->dir == 2 && (op->flags & camop_linkcuts) &&
                            lines_distsqr(v, end) < maxdistsqr && k->link[i] != k->link[i - 1] &&
                            cam_linkclear(end, v);
        if (n > 1) {
            float last[3];
            toolpath_addpath(last, g->slot, linked ? 0 : g->entry, linked ? 1 : 0, 0, 0, 1, (int)n, v);
        }
        memcpy(end, v + 3 * (size_t)(n - 1), sizeof(end));
    }
}

// ---------------------------------------------------------------- cut lines

contour *camop_parallellines(const cam_gen *g, const cam_lines *w)
{
    const camop *op = g->op;
    const float box[4] = {-w->origin[0], -w->origin[1], w->size[0] - w->origin[0], w->size[1] - w->origin[1]};
    sys_log("parallel: xmin=%f ymin=%f", box[0], box[1]);
    sys_log("parallel: xmax=%f ymax=%f", box[2], box[3]);
    float degrees = std::fmod(op->aux[0], 360.0f);
    if (degrees < 0.0f)
        degrees += 360.0f;
    const int q = degrees < 90.0f ? 0 : degrees < 180.0f ? 1 : degrees < 270.0f ? 2 : 3;
    const double a = M_PI * op->aux[0] / 180.0;
    const float u[3] = {(float)-std::cos(a), (float)std::sin(a), 0.0f};
    const double v[2] = {g->step * std::sin(a), g->step * std::cos(a)};
    // Walked in doubles: a stepover far below the canvas size would stall a
    // float point. Each walk is bounded by the contour's capacity anyway.
    double p[2] = {(box[0] + box[2]) * 0.5, (box[1] + box[3]) * 0.5};
    float at[3], ca[3], cb[3];
    auto crosses = [&] {
        at[0] = (float)p[0], at[1] = (float)p[1], at[2] = 0.0f;
        return poly_parallel(at, u, box, q, ca, cb);
    };
    int back = 0;
    for (; crosses() && back <= cont_maxpolys; back++)
        p[0] -= v[0], p[1] -= v[1];
    p[0] += v[0], p[1] += v[1];
    contour *c = back > cont_maxpolys ? nullptr : cont_new();
    if (!c) {
        sys_log("%s: no cut lines for stepover %f", g->fn, g->step);
        return nullptr;
    }
    sys_log("paths pt:%f,%f vec:%f,%f  rect:%f,%f %f,%f", p[0], p[1], u[0], u[1], box[0], box[1], box[2], box[3]);
    for (int32_t line = 0; crosses(); line++) {
        const bool reversed = op->dir == 1 || (op->dir == 2 && line % 2 == 0);
        const float seg[6] = {reversed ? cb[0] : ca[0], reversed ? cb[1] : ca[1], 0.0f,
                              reversed ? ca[0] : cb[0], reversed ? ca[1] : cb[1], 0.0f};
        if (!cont_addpoly(c, seg, 2, 0, line, g->fn)) {
            cont_free(c);
            return nullptr;
        }
        p[0] += v[0], p[1] += v[1];
    }
    return c;
}

// ---------------------------------------------------------------- pocket emission

namespace {
struct pocket_cut {
    int32_t first; // index of the cut's first vertex in the clipped contour
    int32_t next;  // next cut of the same line, -1 ends the chain
    int32_t pocket;
    uint32_t used;
    uint32_t count;
    int32_t line;
};
struct pocket_line {
    int32_t head;
    int32_t remaining;
};
// One level's pocket emission; w is the last point, kept across levels.
struct pocket_run {
    const cam_gen *g;
    const contour *k;
    float maxdistsqr;
    float *w;
    std::vector<pocket_cut> cuts;
    std::vector<pocket_line> lines;
    int gsign = 1;
    float lmax = 999999.0f;
};
} // namespace

static const float *pocket_vert(const pocket_run &r, int cut, int which)
{
    const pocket_cut &c = r.cuts[cut];
    return r.k->verts + 3 * ((size_t)c.first + (which ? c.count - 1 : 0));
}

static float pocket_nearer(const pocket_run &r, int cut, const float *p)
{
    return std::fmin(lines_distsqr(pocket_vert(r, cut, 0), p), lines_distsqr(pocket_vert(r, cut, 1), p));
}

static float pocket_length(const pocket_run &r, int cut)
{
    return std::sqrt(lines_distsqr(pocket_vert(r, cut, 0), pocket_vert(r, cut, 1)));
}

// Step 3: every line's cuts threaded last to first.
static void pocket_chains(pocket_run &r)
{
    uint32_t first = 0;
    for (uint32_t i = 0; i < r.k->numpolys; first += r.k->vertcount[i], i++) {
        pocket_cut &c = r.cuts[i];
        c = {(int32_t)first, -1, -1, 0, r.k->vertcount[i], r.k->link[i]};
        if (c.line < 0 || c.line >= (int32_t)r.lines.size() - 1)
            continue; // no line of ours: left out like a cut without a pocket
        c.next = r.lines[c.line].head;
        r.lines[c.line].head = (int32_t)i;
    }
}

// Step 4: the smallest pocket that holds the cut's centre; of equal areas the later.
static void pocket_assign(pocket_run &r, const contour *pk, const std::vector<float> &area,
                          const std::vector<uint32_t> &firsts)
{
    for (size_t i = 0; i < r.cuts.size(); i++) {
        const float *a = pocket_vert(r, (int)i, 0), *b = pocket_vert(r, (int)i, 1);
        const float centre[3] = {(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f, (a[2] + b[2]) * 0.5f};
        float best = 1e8f;
        for (uint32_t p = 0; p < pk->numpolys; p++) {
            if (!(area[p] >= 0.0f) || pk->vertcount[p] <= 4 || area[p] > best)
                continue;
            const float d = con_nearestpoint(centre, pk->closed[p], (int)pk->vertcount[p],
                                             pk->verts + 3 * (size_t)firsts[p], 0);
            sys_debuglog("cut[%d] pocket[%d] dist = %f", (int)i, (int)p, d);
            if (d > -0.001f) {
                r.cuts[i].pocket = (int32_t)p;
                best = area[p];
            }
        }
        if (r.cuts[i].pocket < 0)
            sys_log("cut[%d] has no pocket! center:%.3f,%.3f start:%.3f,%.3f end:%.3f,%.3f", (int)i, centre[0],
                    centre[1], a[0], a[1], b[0], b[1]);
        else
            sys_debuglog("cut[%d] added to pocket[%d]", (int)i, r.cuts[i].pocket);
    }
}

static void pocket_emit(pocket_run &r, int cut, int pocket, int *c, int *resume)
{
    const camop *op = r.g->op;
    pocket_cut &pc = r.cuts[cut];
    const float *start = pocket_vert(r, cut, r.gsign > 0 ? 0 : 1);
    const bool linked =
        (op->flags & camop_linkcuts) && lines_distsqr(r.w, start) < r.maxdistsqr && cam_linkclear(r.w, start);
    toolpath_addpath(r.w, r.g->slot, linked ? 0 : r.g->entry, linked ? 1 : 0, 0, 0, r.gsign, (int)pc.count,
                     r.k->verts + 3 * (size_t)pc.first);
    sys_debuglog("...cut[%d] added as path[%d] for pocket[%d]", cut, (int)toolpaths[r.g->slot].num_paths, pocket);
    r.lines[pc.line].remaining--;
    pc.used = 1;
    *c = cut;
    r.lmax = pocket_length(r, cut) + 0.75f * r.g->u * r.g->t->diameter;
    if (r.lines[pc.line].remaining > 0 && (*resume < 0 || *resume > pc.line))
        *resume = pc.line;
}

// The unused cut of line j in the pocket that is nearest W (fresh start) or
// that best continues cut c; the first in chain order wins ties. -1 if none.
static int pocket_pick(const pocket_run &r, int j, int pocket, int c, float *score)
{
    int best = -1;
    float bestscore = 0.0f;
    for (int32_t i = r.lines[j].head; i >= 0; i = r.cuts[i].next) {
        if (r.cuts[i].pocket != pocket || r.cuts[i].used)
            continue;
        const float s = c < 0 ? pocket_nearer(r, i, r.w)
                              : pocket_nearer(r, i, pocket_vert(r, c, 0)) + pocket_nearer(r, i, pocket_vert(r, c, 1));
        if (best < 0 || s < bestscore)
            best = i, bestscore = s;
    }
    *score = bestscore;
    return best;
}

// Step 5 for one pocket: lines swept in order, each cut continuing the chain
// of the last when near and not much longer, else a fresh start nearest W;
// after a break the sweep resumes at the first line that still has cuts.
static void pocket_sweep(pocket_run &r, int pocket)
{
    sys_debuglog("emitting cuts for pocket[%d]", pocket);
    for (pocket_line &l : r.lines) {
        l.remaining = 0;
        for (int32_t i = l.head; i >= 0; i = r.cuts[i].next)
            l.remaining += r.cuts[i].pocket == pocket;
    }
    const int nlines = (int)r.lines.size(); // the last is the empty sentinel
    int c = -1, resume = -1;
    for (int j = 0; j < nlines;) {
        float score;
        const int pick = pocket_pick(r, j, pocket, c, &score);
        if (pick >= 0 && c < 0) {
            if (r.g->op->dir == 2) {
                const bool lastnearer = lines_distsqr(pocket_vert(r, pick, 1), r.w) <=
                                        lines_distsqr(pocket_vert(r, pick, 0), r.w);
                r.gsign = lastnearer ? -1 : 1;
            }
            pocket_emit(r, pick, pocket, &c, &resume);
            j++;
            continue;
        }
        if (pick >= 0) {
            const float near = std::fmin(pocket_nearer(r, pick, pocket_vert(r, c, 0)),
                                         pocket_nearer(r, pick, pocket_vert(r, c, 1)));
            if (pocket_length(r, pick) < r.lmax && near < r.maxdistsqr) {
                pocket_emit(r, pick, pocket, &c, &resume);
                j++;
                continue;
            }
            c = -1;
            r.lmax = 9999999.0f;
            if (resume < 0)
                continue; // line j again, as a fresh start
        }
        if (resume >= 0) {
            c = -1;
            j = resume;
            resume = -1;
        } else {
            j++;
        }
    }
}

// Steps 1 and 2: the regions of the bordered surface below the previous
// level, nearest-next from W, with their signed areas (open ones take no
// cuts). Null when they cannot be traced.
static contour *pocket_trace(const cam_gen *g, const image *bc, const cam_lines *b, float zprev, float *w,
                             std::vector<float> &area, std::vector<uint32_t> &firsts)
{
    const float t = (zprev + b->origin[2]) / b->size[2] + 0.0001f;
    const float px = b->size[0] / bc->width;
    contour *p0 = cont_fromimage(bc, t, b->sizevec, b->originvec, 0.9995f, 3.0f * px, 16.0f * px, 0);
    if (!p0)
        return nullptr;
    float from[3] = {w[0], w[1], w[2]};
    contour *pk = cont_newfrompolys(p0, from);
    cont_free(p0);
    if (!pk)
        return nullptr;
    if (g->op->cont)
        con_append(pk, g->op->cont);
    area.assign(pk->numpolys, -1.0f);
    firsts.assign(pk->numpolys, 0);
    uint32_t first = 0;
    for (uint32_t p = 0; p < pk->numpolys; first += pk->vertcount[p], p++) {
        firsts[p] = first;
        const float *v = pk->verts + 3 * (size_t)first;
        if (!pk->closed[p]) {
            sys_log("pocket[%d] is a non-closed polyline!!!", (int)p);
            continue;
        }
        area[p] = cont_polyarea(v, pk->vertcount[p]);
        sys_log("pocket[%d] area:%f verts:%d org:%.3f,%.3f", (int)p, area[p], (int)pk->vertcount[p], v[0], v[1]);
    }
    return pk;
}

namespace {
// A level's pockets, traced once however often its cuts are emitted (a
// rest level is emitted both ways and timed).
struct pocket_level {
    contour *pk = nullptr;
    bool traced = false;
    std::vector<float> area;
    std::vector<uint32_t> firsts;
    pocket_level() = default;
    pocket_level(const pocket_level &) = delete;
    pocket_level &operator=(const pocket_level &) = delete;
    ~pocket_level() { cont_free(pk); }
};
} // namespace

static void camop_emitpockets(const cam_gen *g, const contour *k, int nlines, const image *bc,
                              const cam_lines *b, float zprev, float maxdistsqr, float *w, pocket_level &l)
{
    if (!l.traced) {
        l.traced = true;
        l.pk = pocket_trace(g, bc, b, zprev, w, l.area, l.firsts);
        if (!l.pk)
            sys_log("%s: no pockets @z %f; the level's cuts are left out", g->fn, zprev);
    }
    const contour *pk = l.pk;
    if (!pk)
        return;
    pocket_run r{g, k, maxdistsqr, w, std::vector<pocket_cut>(k->numpolys),
                 std::vector<pocket_line>((size_t)nlines + 1, pocket_line{-1, 0})};
    pocket_chains(r);
    pocket_assign(r, pk, l.area, l.firsts);
    for (uint32_t p = 0; p < pk->numpolys; p++)
        pocket_sweep(r, (int)p);
    // A cut whose centre no traced region holds (one near the border, where
    // the region is open) is still cut at this level, after the pockets:
    // left out, it leaves its depth of cut for the next level's ramp to
    // start inside.
    pocket_sweep(r, -1);
}

// ---------------------------------------------------------------- generator

static int parallel_prepare(cam_gen *g, cam_lines *w, cam_lines *b, camop_work &work)
{
    camop_linesgeometry(g, w);
    if (!cam_gencheckstep(g))
        return 0;
    if (!camop_linesstart(g, w, work, camop_parallellines))
        return 0;
    *b = *w;
    work.bc = cam_borderimage(work.sc, b->size, b->origin, b->frac, 1);
    if (!work.bc) {
        sys_error("%s: no bordered surface", g->fn);
        cam_genfail(g);
        return 0;
    }
    camop_linesmapping(b);
    return 1;
}

void camop_parallel(void *arg)
{
    cam_gen g;
    if (!cam_genbegin(&g, (camop *)arg, "camop_parallel", "CAMOP_PARALLEL"))
        return;
    cam_lines w, b;
    camop_work work;
    if (!parallel_prepare(&g, &w, &b, work))
        return;
    const float maxdistsqr = camop_linkdistsqr(&g);
    float last[3] = {0.0f, 0.0f, 0.0f};
    for (float zprev = g.z0, z = cam_gennextlevel(&g, zprev);; zprev = z, z = cam_gennextlevel(&g, z)) {
        contour *k = camop_cliplevel(&g, &w, work.sc, work.lines, z, zprev, &work.memo);
        pocket_level pockets;
        camop_emitlevel(&g, k, zprev, g.entry, last, [&](const contour *c) {
            if (g.op->flags & camop_sortpaths)
                camop_emitpockets(&g, c, (int)work.lines->numpolys, work.bc, &b, zprev, maxdistsqr, last, pockets);
            else
                camop_emitplain(&g, c, maxdistsqr);
            cam_genengage(&g, zprev);
            toolpath_engagepaths(g.slot);
        });
        cont_free(k);
        if (cam_genleveldone(&g, z))
            break;
    }
    work.release(); // before the operation is published as done
    cam_genend(&g, 0, nullptr);
}
