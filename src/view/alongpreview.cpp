// The along-paths preview. The build samples the curves of the paths-layer
// below the target and makes two textures of the target's image; the draw
// lays the image along them with the generator's cross directions, sizes,
// start and two-rail walk, so what the preview shows is where the generated
// layer lands. The band is cut where a repetition begins or ends: texture
// coordinates are stored as 16-bit fixed point (a clamping texture's held to
// a tenth past its edges), so a long straight segment spanning the layer's
// ends would otherwise stretch the layer over all of it.
#include "view/alongpreview.h"

#include "geom/path.h"
#include "geom/poly.h"
#include "img/image.h"
#include "img/imagetex.h"
#include "img/resample.h"
#include "img/stamp.h"
#include "project/alongpaths.h"
#include "project/layertex.h"
#include "project/project.h"
#include "render/draw.h"
#include "render/gl.h"
#include "render/texture.h"
#include "sys/config.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "text/text.h"
#include "view/canvasinstall.h"
#include "view/view.h"
#include "view/viewcalls.h"

#include <algorithm>
#include <cmath>
#include <cstring>

bool alongpaths_built = false;
alongpaths_polylines alongpaths_preview;
int32_t alongpaths_source = -1;
int32_t alongpaths_tex[2] = {-1, -1};
float alongpaths_crop[4] = {0.0f, 0.0f, 1.0f, 1.0f};

static int ap_upload(const char *name, const image *img, int clamp)
{
    return img_texture(name, img, 0, layer_texturefilter, clamp);
}
int (*view_alonguploadtexture)(const char *name, const image *img, int clamp) = ap_upload;

// GL_DST_COLOR, GL_SRC_COLOR: the band darkens the view where the layer is
// high instead of covering it.
static constexpr int ap_dstcolour = 0x0306, ap_srccolour = 0x0300;
static const float ap_low[3] = {0.75f, 0.75f, 0.75f}, ap_high[3] = {0.4f, 0.4f, 0.4f};
static constexpr uint8_t ap_colour[4] = {255, 255, 255, 51};
// A segment crossing more repetitions than this is left whole: its
// repetitions are far below a pixel.
static constexpr int ap_maxsplits = 512;
// A repeating strip starts again, one whole repetition back, before its
// coordinates leave the +-8 that 16-bit fixed point holds.
static constexpr double ap_rebasereach = 4.0;
// What one frame draws stays bounded whatever the paths hold.
static constexpr size_t ap_maxverts = 4194304;

void view_alongpreviewfree()
{
    for (int32_t &t : alongpaths_tex) {
        if (t >= 0 && t < r_maxtextures)
            view_freetexture(t);
        t = -1;
    }
    alongpaths_preview = {};
    alongpaths_built = false;
}

// ------------------------------------------------------------------- build

// Build step 1: the first paths-layer below the target, -1 none.
static int ap_findsource(int target)
{
    for (int s = target - 1; s >= 0; s--)
        if (project.layers[s].type == layer_paths)
            return project.layers[s].data.pth ? s : -1;
    return -1;
}

// Build step 2: every curve sampled, scaled (and mirrored) into the layer's
// frame and thinned by the canvas-geometry setting.
static void ap_sample(const project_layer &l, alongpaths_polylines &out)
{
    const path *p = l.data.pth;
    const float side = std::max(std::fabs(l.size[0]), std::fabs(l.size[1]));
    const float step = 0.1f / side;
    const float detail = std::clamp(cfg_getf(cfg_canvasgeometry), 0.0f, 1.0f);
    const float dot = 0.995f + (0.9999f - 0.995f) * (std::isfinite(detail) ? detail : 0.5f);
    const float unit = project.scale > 0.0f && std::isfinite(project.scale) ? project.scale : 1.0f;
    const float sx = (l.flags & layer_mirrorx) ? -l.size[0] : l.size[0];
    const float sy = (l.flags & layer_mirrory) ? -l.size[1] : l.size[1];
    for (int32_t c = p->ctail, n = 0; c != -1 && n < p->csz; c = p->curves[c].next, n++) {
        int raw = 0;
        float *v = path_curveverts(p, c, step, &raw);
        if (!v)
            continue;
        if (out.verts.size() / 3 + (size_t)raw > ap_maxverts) {
            sys_log("view_alongpreview: the curves pass %zu vertices; curve %d and later are not shown", ap_maxverts,
                    c);
            sys_free(v);
            break;
        }
        for (int i = 0; i < raw; i++) {
            v[i * 3] *= sx;
            v[i * 3 + 1] *= sy;
            v[i * 3 + 2] *= l.size[2];
        }
        const int kept = raw > 2 ? poly_vertdot(raw, v, dot, 0.001f / unit, 0.1f / unit) : raw;
        out.counts.push_back((uint32_t)kept);
        out.closed.push_back((uint32_t)p->curves[c].closed);
        out.verts.insert(out.verts.end(), v, v + (size_t)kept * 3);
        sys_free(v);
        sys_log("generated %d verts for path[%03d] (%d raw)", kept, c, raw);
    }
}

// Build step 4.
static void ap_measure(alongpaths_polylines &out)
{
    out.lengths.assign(out.counts.size(), 0.0f);
    const float *v = out.verts.data();
    for (size_t i = 0; i < out.counts.size(); v += (size_t)out.counts[i] * 3, i++) {
        float len = 0.0f;
        for (uint32_t k = 1; k < out.counts[i]; k++) {
            const float *a = v + (k - 1) * 3, *b = v + k * 3;
            len += std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) +
                             (b[2] - a[2]) * (b[2] - a[2]));
        }
        out.lengths[i] = len;
        sys_log("poly[%d] length:%f", (int)i, len);
    }
}

// The target's own picture as a scalar field: a raster-layer's image, or a
// text-layer's rendered text.
static image *ap_layerimage(const project_layer &l)
{
    if (l.type == layer_raster && l.data.img)
        return img_copy(l.data.img);
    if (l.type == layer_text && text_objects && l.data.text >= 0 && l.data.text < text_maxobjects &&
        text_objects[l.data.text].font >= 0) {
        const image *t = text_getimage(l.data.text, 1);
        return t ? img_scalarize(t, 1.0f, 0.0f) : nullptr;
    }
    return nullptr;
}

// Build step 5: mirrored, cropped and inverted as the layer shows.
static image *ap_sourceimage(const project_layer &l)
{
    image *img = ap_layerimage(l);
    auto replace = [&img](image *next) {
        img_free(img);
        img = next;
    };
    const bool mx = l.flags & layer_mirrorx, my = l.flags & layer_mirrory;
    if (img && (mx || my))
        replace(img_flip(img, mx, my));
    const float *c = l.crop;
    if (img && (c[2] - c[0]) * (c[3] - c[1]) < 1.0f) {
        const float rect[4] = {c[0], 1.0f - c[3], c[2], 1.0f - c[1]};
        replace(img_croprect(img, rect));
    }
    if (img && !img_isscalar(img, "view_alongpreview"))
        replace(nullptr);
    if (img && (l.flags & layer_invert)) {
        float *p = (float *)img->pixels;
        for (int64_t i = 0; i < (int64_t)img->width * img->height; i++)
            p[i] = 1.0f - p[i];
    }
    return img;
}

// Build steps 6 to 8: a one-pixel border of zeros, the two greys, two
// textures of it. A slot left at -1 draws the band untextured.
static void ap_maketextures(const project_layer &l)
{
    image *src = ap_sourceimage(l);
    image *bdr = src ? img_allocfloat("bdr", src->width + 2, src->height + 2) : nullptr;
    if (bdr)
        img_simplestamp(src, bdr, img_stampoffset(1, 1));
    img_free(src);
    image *colour = bdr ? img_colorize(bdr, ap_low, ap_high) : nullptr;
    img_free(bdr);
    if (!colour) {
        sys_log("view_alongpreview: no image of layer \"%s\"; the band is drawn plain", l.name);
        return;
    }
    // The names run the other way from the wrap modes; what counts is that
    // slot 0 clamps and slot 1 repeats.
    alongpaths_tex[0] = view_alonguploadtexture("alongwrap", colour, 1);
    alongpaths_tex[1] = view_alonguploadtexture("alongclamp", colour, 0);
    img_free(colour);
}

static void ap_build(int target)
{
    if (target < 1 || target >= project_maxlayers)
        return;
    const int source = ap_findsource(target);
    if (source < 0)
        return;
    const project_layer &s = project.layers[source];
    const float side = std::max(std::fabs(s.size[0]), std::fabs(s.size[1]));
    if (!(side > 0.0f) || !std::isfinite(side)) {
        static int reported = -1; // once per layer, not once per frame
        if (reported != source)
            sys_log("view_alongpreview: paths-layer[%02d] has no size", source);
        reported = source;
        return;
    }
    alongpaths_polylines polys;
    ap_sample(s, polys);
    ap_measure(polys);
    alongpaths_preview = std::move(polys);
    alongpaths_source = source;
    const project_layer &t = project.layers[target];
    memcpy(alongpaths_crop, t.crop, sizeof(alongpaths_crop));
    ap_maketextures(t);
    alongpaths_built = true;
}

// -------------------------------------------------------------------- draw

// The texture's along coordinate at distance d from where the first
// repetition starts: whole repetitions count up, a spacing holds the
// value at the end of the repetition before it; reversed it counts down.
static double ap_along(double d, double rw, double period)
{
    double m = std::fmod(d, period);
    if (m < 0.0)
        m += period;
    double u;
    if (m < rw) {
        const double t = d / period, k = std::floor(t);
        u = k + (t - k) * period / rw;
    } else {
        u = std::floor(1.0 + d / period);
    }
    const double dir = alongpath.reverse ? 1.0 : 0.0;
    return dir + u * (1.0 - 2.0 * dir);
}

// Distances inside (d0, d1) where a repetition begins or ends, ascending.
// Clamped, only the first repetition shows; past ap_maxsplits none.
static void ap_breaks(double d0, double d1, double rw, double period, std::vector<double> &out)
{
    out.clear();
    const bool repeat = alongpath.repeat;
    const double k0 = repeat ? std::floor(d0 / period) : 0.0, k1 = repeat ? std::floor(d1 / period) : 0.0;
    if (!(k1 - k0 <= ap_maxsplits / 2))
        return;
    for (double k = k0; k <= k1; k++)
        for (double b : {k * period, k * period + rw})
            if (b > d0 && b < d1)
                out.push_back(b);
    std::sort(out.begin(), out.end());
    // Without spacing a copy ends where the next begins.
    const double near = 1e-9 * (std::fabs(d0) + std::fabs(d1) + period);
    out.erase(std::unique(out.begin(), out.end(), [near](double a, double b) { return b - a <= near; }), out.end());
}

// Cross vectors of length cross: the generator's directions, a fixed one
// turned back into the paths-layer's frame, as the band is drawn in it.
static void ap_normals(const float *pts, int n, int closed, float cross, float rotation, std::vector<float> &out)
{
    out.resize((size_t)n * 3);
    alongpath_normals(alongpath, pts, n, closed, out.data());
    const double a = (double)rotation * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    for (int i = 0; i < n; i++) {
        float *v = &out[(size_t)i * 3];
        if (alongpath.fixed) {
            const double x = v[0], y = v[1];
            v[0] = (float)(c * x - s * y);
            v[1] = (float)(s * x + c * y);
        }
        for (int k = 0; k < 3; k++)
            v[k] *= cross;
    }
}

// A vertex of the band: along and across in the axis-0 sense; with axis 1
// the layer's Y runs along and its X across, the other way round.
static view_vertex ap_vertex(const float *p, double along, float across)
{
    view_vertex v{p[0], p[1], p[2], ap_colour[0], ap_colour[1], ap_colour[2], ap_colour[3], 0.0f, 0.0f};
    if (alongpath.axis == 1) {
        v.u = 1.0f - across;
        v.v = (float)along;
    } else {
        v.u = (float)along;
        v.v = across;
    }
    return v;
}

// One single-path strip under way: pairs of vertices, restarted a whole
// number of repetitions back before a repeating coordinate runs too far.
struct ap_strip {
    std::vector<view_vertex> verts;
    double base = 0.0;

    void flush()
    {
        if (verts.size() >= 4)
            view_calls->primitive(r_trianglestrip, verts.data(), (int)verts.size());
        verts.clear();
    }
    void pair(const float *p, const float *n, double along)
    {
        const float o = alongpath.lateral, dir = alongpath.reverse ? 1.0f : 0.0f;
        float a[3], b[3];
        for (int k = 0; k < 3; k++) {
            a[k] = p[k] + (1.0f - o) * n[k];
            b[k] = p[k] - o * n[k];
        }
        verts.push_back(ap_vertex(a, along - base, 1.0f - dir));
        verts.push_back(ap_vertex(b, along - base, dir));
    }
    void station(const float *p, const float *n, double along)
    {
        if (verts.empty())
            base = alongpath.repeat ? std::floor(along) : 0.0;
        pair(p, n, along);
        if (alongpath.repeat && std::fabs(along - base) > ap_rebasereach) {
            flush();
            base = std::floor(along);
            pair(p, n, along);
        }
    }
};

static std::vector<float> ap_normalscratch;
static std::vector<double> ap_breakscratch, ap_breakscratch2;
static ap_strip ap_stripscratch;
static std::vector<view_vertex> ap_triscratch;

static bool ap_periodok(const alongpath_sizes &z)
{
    const double period = (double)z.along + z.spacing;
    return period > 0.0 && std::isfinite(period) && std::isfinite(z.cross);
}

// Mode 1: one polyline's band.
static void ap_single(const float *pts, int n, int closed, float len, const float *layersize, float rotation)
{
    const alongpath_sizes z = alongpath_measure(alongpath, len, layersize);
    if (n < 2 || !ap_periodok(z) || !std::isfinite(len))
        return;
    const double rw = z.along, period = (double)z.along + z.spacing;
    std::vector<float> &normals = ap_normalscratch;
    ap_normals(pts, n, closed, z.cross, rotation, normals);
    ap_strip &strip = ap_stripscratch;
    strip.verts.clear();
    double d = -((double)len - rw) * alongpath.position;
    for (int i = 0; i < n; i++) {
        const float *p = pts + i * 3, *nv = &normals[(size_t)i * 3];
        strip.station(p, nv, ap_along(d, rw, period));
        if (i + 1 == n)
            break;
        const float *q = p + 3, *nq = nv + 3;
        const double seg = std::sqrt((double)(q[0] - p[0]) * (q[0] - p[0]) + (double)(q[1] - p[1]) * (q[1] - p[1]) +
                                     (double)(q[2] - p[2]) * (q[2] - p[2]));
        ap_breaks(d, d + seg, rw, period, ap_breakscratch);
        for (double b : ap_breakscratch) {
            const float f = (float)((b - d) / seg);
            float pm[3], nm[3];
            for (int k = 0; k < 3; k++) {
                pm[k] = p[k] + (q[k] - p[k]) * f;
                nm[k] = nv[k] + (nq[k] - nv[k]) * f;
            }
            strip.station(pm, nm, ap_along(b, rw, period));
        }
        d += seg;
    }
    strip.flush();
}

// Mode 2: one pair's band over the generator's two-rail walk; each step of
// the walk is cut where either rail's repetition begins or ends.
struct ap_pair {
    alongpath_sizes zp, zq;
    double startp, startq, across;
};

static void ap_fractions(double d0, double d1, double rw, double period, std::vector<double> &fractions)
{
    if (!(d1 > d0))
        return;
    ap_breaks(d0, d1, rw, period, ap_breakscratch2);
    for (double b : ap_breakscratch2)
        fractions.push_back((b - d0) / (d1 - d0));
}

static float &ap_alongof(view_vertex &v) { return alongpath.axis == 1 ? v.v : v.u; }
static float ap_alongof(const view_vertex &v) { return alongpath.axis == 1 ? v.v : v.u; }

static view_vertex ap_lerp(const view_vertex &a, const view_vertex &b, float f)
{
    view_vertex v = a;
    v.x = a.x + (b.x - a.x) * f;
    v.y = a.y + (b.y - a.y) * f;
    v.z = a.z + (b.z - a.z) * f;
    v.u = a.u + (b.u - a.u) * f;
    v.v = a.v + (b.v - a.v) * f;
    return v;
}

// The convex polygon in split into the parts whose along coordinate is
// below and above cut.
static void ap_split(const std::vector<view_vertex> &in, float cut, std::vector<view_vertex> &below,
                     std::vector<view_vertex> &above)
{
    below.clear();
    above.clear();
    for (size_t i = 0; i < in.size(); i++) {
        const view_vertex &a = in[i], &b = in[(i + 1) % in.size()];
        const float da = ap_alongof(a) - cut, db = ap_alongof(b) - cut;
        (da <= 0.0f ? below : above).push_back(a);
        if ((da < 0.0f && db > 0.0f) || (da > 0.0f && db < 0.0f)) {
            view_vertex m = ap_lerp(a, b, da / (da - db));
            ap_alongof(m) = cut;
            below.push_back(m);
            above.push_back(m);
        }
    }
}

static void ap_fan(const std::vector<view_vertex> &poly)
{
    for (size_t i = 1; i + 1 < poly.size(); i++)
        ap_triscratch.insert(ap_triscratch.end(), {poly[0], poly[i], poly[i + 1]});
}

// A clamping texture's coordinates are stored no further than a tenth past
// its edges: a triangle across the layer's ends is cut there, so that what
// lies beyond shows the border whatever is stored for it.
static void ap_clampedtriangle(const view_vertex *t)
{
    const float a0 = ap_alongof(t[0]), a1 = ap_alongof(t[1]), a2 = ap_alongof(t[2]);
    if (std::min({a0, a1, a2}) >= 0.0f && std::max({a0, a1, a2}) <= 1.0f) {
        ap_triscratch.insert(ap_triscratch.end(), t, t + 3);
        return;
    }
    static std::vector<view_vertex> poly, before, inside, after;
    poly.assign(t, t + 3);
    ap_split(poly, 0.0f, before, inside);
    ap_fan(before);
    poly = inside;
    ap_split(poly, 1.0f, inside, after);
    ap_fan(inside);
    ap_fan(after);
}

static void ap_pairquad(void *ctx, const float *p0, const float *p1, float sp0, float sp1, const float *q0,
                        const float *q1, float sq0, float sq1)
{
    const ap_pair &w = *(const ap_pair *)ctx;
    const double rwp = w.zp.along, pp = (double)w.zp.along + w.zp.spacing;
    const double rwq = w.zq.along, pq = (double)w.zq.along + w.zq.spacing;
    const double dp0 = w.startp + sp0, dp1 = w.startp + sp1, dq0 = w.startq + sq0, dq1 = w.startq + sq1;
    std::vector<double> &f = ap_breakscratch;
    f.assign({0.0, 1.0});
    ap_fractions(dp0, dp1, rwp, pp, f);
    ap_fractions(dq0, dq1, rwq, pq, f);
    std::sort(f.begin(), f.end());
    for (size_t i = 0; i + 1 < f.size(); i++) {
        const double fa = f[i], fb = f[i + 1];
        if (!(fb > fa))
            continue;
        float pa[3], pb[3], qa[3], qb[3];
        for (int k = 0; k < 3; k++) {
            pa[k] = p0[k] + (p1[k] - p0[k]) * (float)fa;
            pb[k] = p0[k] + (p1[k] - p0[k]) * (float)fb;
            qa[k] = q0[k] + (q1[k] - q0[k]) * (float)fa;
            qb[k] = q0[k] + (q1[k] - q0[k]) * (float)fb;
        }
        const double ap = ap_along(dp0 + (dp1 - dp0) * fa, rwp, pp), bp = ap_along(dp0 + (dp1 - dp0) * fb, rwp, pp);
        const double aq = ap_along(dq0 + (dq1 - dq0) * fa, rwq, pq), bq = ap_along(dq0 + (dq1 - dq0) * fb, rwq, pq);
        const double base = alongpath.repeat ? std::floor(std::min({ap, bp, aq, bq})) : 0.0;
        const float cp = (float)w.across, cq = 1.0f - (float)w.across;
        const view_vertex quad[6] = {ap_vertex(pa, ap - base, cp), ap_vertex(pb, bp - base, cp),
                                     ap_vertex(qa, aq - base, cq), ap_vertex(qa, aq - base, cq),
                                     ap_vertex(pb, bp - base, cp), ap_vertex(qb, bq - base, cq)};
        if (alongpath.repeat) {
            ap_triscratch.insert(ap_triscratch.end(), quad, quad + 6);
        } else {
            ap_clampedtriangle(quad);
            ap_clampedtriangle(quad + 3);
        }
    }
}

static void ap_double(const std::vector<const float *> &starts, const float *layersize)
{
    const alongpaths_polylines &pl = alongpaths_preview;
    ap_triscratch.clear();
    // An odd last polyline has no partner and no band.
    for (size_t i = 0; i + 1 < pl.counts.size(); i += 2) {
        const float lp = pl.lengths[i], lq = pl.lengths[i + 1];
        ap_pair w;
        w.zp = alongpath_measure(alongpath, lp, layersize);
        w.zq = alongpath_measure(alongpath, lq, layersize);
        if (!ap_periodok(w.zp) || !ap_periodok(w.zq) || !std::isfinite(lp) || !std::isfinite(lq))
            continue;
        w.startp = -((double)lp - w.zp.along) * alongpath.position;
        w.startq = -((double)lq - w.zq.along) * alongpath.position;
        w.across = std::fabs((alongpath.swap ? 1.0 : 0.0) - (alongpath.reverse ? 1.0 : 0.0));
        alongpath_walk(starts[i], (int)pl.counts[i], starts[i + 1], (int)pl.counts[i + 1], ap_pairquad, &w);
    }
    if (!ap_triscratch.empty())
        view_calls->primitive(r_triangles, ap_triscratch.data(), (int)ap_triscratch.size());
}

// A scale that gives no length to a repetition leaves nothing to lay along
// the paths: said once each time it starts, not every frame.
static void ap_reportperiod(const float *layersize)
{
    static bool reported = false;
    const alongpath_sizes z = alongpath_measure(alongpath, 1.0f, layersize);
    const bool bad = !ap_periodok(z);
    if (bad && !reported)
        sys_log("view_alongpreview: a repetition is %g long at scale %g; only the paths are shown",
                (double)z.along + z.spacing, (double)alongpath.scale);
    reported = bad;
}

static void ap_draw()
{
    const view_calltable &c = *view_calls;
    const alongpaths_polylines &pl = alongpaths_preview;
    const int target = alongpath.layer;
    const bool hastarget = target >= 0 && target < project_maxlayers;
    const project_layer &src = project.layers[alongpaths_source];
    c.enable(vcap_depthtest, 0);
    if (gl_version >= 20)
        c.bindshader(-1);
    c.bindtexture(alongpaths_tex[alongpath.repeat ? 1 : 0], 0);
    c.linewidth(view_thickness(cfg_pathsthickness));
    c.pushmatrix();
    c.translate(src.pos[0], src.pos[1], src.pos[2]);
    c.rotate(src.rotation, 0.0f, 0.0f, -1.0f);
    c.enable(vcap_blend, 1);
    c.blendfunc(ap_dstcolour, ap_srccolour);
    std::vector<const float *> starts;
    starts.reserve(pl.counts.size());
    const float *v = pl.verts.data();
    for (size_t i = 0; i < pl.counts.size(); v += (size_t)pl.counts[i] * 3, i++)
        starts.push_back(v);
    if (hastarget) {
        const float *layersize = project.layers[target].size;
        ap_reportperiod(layersize);
        if (alongpath.mode == 1) {
            for (size_t i = 0; i < starts.size(); i++)
                ap_single(starts[i], (int)pl.counts[i], (int)pl.closed[i], pl.lengths[i], layersize, src.rotation);
        } else if (alongpath.mode == 2) {
            ap_double(starts, layersize);
        }
    }
    c.blendfunc(vgl_srcalpha, vgl_oneminussrcalpha);
    c.bindtexture(-1, 0);
    std::vector<view_vertex> line;
    for (size_t i = 0; i < starts.size(); i++) {
        if (pl.counts[i] < 2)
            continue;
        line.clear();
        for (uint32_t k = 0; k < pl.counts[i]; k++) {
            const float *p = starts[i] + k * 3;
            line.push_back({p[0], p[1], p[2], ap_colour[0], ap_colour[1], ap_colour[2], ap_colour[3], 0.0f, 0.0f});
        }
        c.primitive(r_linestrip, line.data(), (int)line.size());
    }
    c.popmatrix();
    c.enable(vcap_depthtest, 1);
}

// Only a change of the crop's area is seen: a moved crop keeps the preview.
static void ap_cropcheck()
{
    const int target = alongpath.layer;
    if (target < 0 || target >= project_maxlayers)
        return;
    const float *c = project.layers[target].crop, *o = alongpaths_crop;
    const float now = (c[2] - c[0]) * (c[3] - c[1]), then = (o[2] - o[0]) * (o[3] - o[1]);
    if (!(std::fabs(now - then) > 0.0001f))
        return;
    sys_log("alongpaths_crop changed... (old:%.3f,%.3f/%.3f,%.3f new:%.3f,%.3f/%.3f,%.3f)", o[0], o[1], o[2], o[3],
            c[0], c[1], c[2], c[3]);
    view_alongpreviewfree();
}

void view_alongpreview()
{
    if (alongpath.mode == 0) {
        if (alongpaths_built) {
            view_alongpreviewfree();
            alongpaths_source = -1;
        }
        return;
    }
    // This frame still shows it; the next one frees it.
    if (project_selectedlayer != alongpath.layer)
        alongpath.mode = 0;
    if (!alongpaths_built) {
        ap_build(alongpath.layer);
        return;
    }
    ap_draw();
    ap_cropcheck();
}
