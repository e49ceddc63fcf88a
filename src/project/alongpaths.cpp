// Texture coordinates of the source layer are rasterised as quads along the
// paths into a packed u/v image (u across the ribbon, v along it), then the
// prepared source image is looked up at them, the result cropped to what it
// covers and handed back through the request.
#include "project/alongpaths.h"

#include "geom/contour.h"
#include "img/chunk.h"
#include "img/image.h"
#include "img/rasterize.h"
#include "img/resample.h"
#include "img/stamp.h"
#include "project/genraster.h"
#include "project/project.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "text/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// The dialog's live settings; a generation works on its own copy taken by alongpath_copy, so later
// changes here do not reach a running job.
alongpath_settings alongpath;

alongpath_settings *alongpath_copy()
{
    // The block comes from sys_malloc and is filled only when the allocation succeeded;
    // layer_rasteralongpaths frees it.
    auto *settings = (alongpath_settings *)sys_malloc(sizeof(alongpath_settings));
    if (settings)
        *settings = alongpath;
    return settings;
}

// Example with byreps: len 100, reps 2.7 truncates to 2, so along is 50; a 20 x 10 layer gives
// aspect 0.5, so cross is 25 on the X axis and 50 / 0.5 = 100 on the Y axis. Without byreps len is
// unused and the sizes are the layer's own, times scale.
alongpath_sizes alongpath_measure(const alongpath_settings &set, float len, const float *s)
{
    alongpath_sizes z;
    const bool xaxis = set.axis == 0;
    if (set.byreps) {
        const float reps = std::max(1.0f, std::trunc(set.reps));
        z.along = len / reps;
        const float aspect = s[0] > 0.0f ? s[1] / s[0] : 1.0f;
        z.cross = xaxis ? z.along * aspect : (aspect > 0.0f ? z.along / aspect : z.along);
    } else {
        z.along = (xaxis ? s[0] : s[1]) * set.scale;
        z.cross = (xaxis ? s[1] : s[0]) * set.scale;
    }
    // The gap is a share of one along size, e.g. spacing 0.2 with along 50 gives 10; without
    // repeat it is 0.
    z.spacing = set.repeat ? set.spacing * z.along : 0.0f;
    return z;
}

// The unit direction from a to b, turned a quarter turn in x/y with z kept: a segment running
// along +x gives (0, -1, 0). A zero-length segment gives the zero vector.
static void ap_perp(const float *a, const float *b, float *out)
{
    float t[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float l = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    if (l > 0.0f)
        t[0] /= l, t[1] /= l, t[2] /= l;
    out[0] = t[1], out[1] = -t[0], out[2] = t[2];
}

void alongpath_normals(const alongpath_settings &set, const float *pts, int n, int closed, float *out)
{
    if (set.fixed) {
        // At angle 0 every vertex gets (0, -1, 0), the same cross direction a segment running
        // along +x would give.
        const float turn = set.angle * (float)M_PI / 180.0f;
        for (int i = 0; i < n; i++)
            out[i * 3] = -std::sin(turn), out[i * 3 + 1] = -std::cos(turn), out[i * 3 + 2] = 0.0f;
        return;
    }
    for (int i = 0; i < n; i++) {
        float before[3] = {0, 0, 0}, after[3] = {0, 0, 0};
        int has = 0;
        // For a closed polyline, the segment into the last point stands in for the one before the
        // first point, and the first segment for the one after the last.
        if (i > 0)
            ap_perp(pts + (i - 1) * 3, pts + i * 3, before), has |= 1;
        else if (closed && n > 1)
            ap_perp(pts + (n - 2) * 3, pts + (n - 1) * 3, before), has |= 1;
        if (i + 1 < n)
            ap_perp(pts + i * 3, pts + (i + 1) * 3, after), has |= 2;
        else if (closed && n > 1)
            ap_perp(pts, pts + 3, after), has |= 2;
        float m[3] = {before[0] + after[0], before[1] + after[1], before[2] + after[2]};
        // Where the two perpendiculars cancel, as at a path that turns straight back, the sum has
        // length 0 and the normal is left as the zero vector.
        const float l = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        for (int k = 0; k < 3; k++)
            out[i * 3 + k] = l > 0.0f ? m[k] / l : 0.0f;
    }
}

// One unit of v spans along + spacing. Example: along 50, spacing 10, s0 -25, s 85 gives 60 / 60 =
// 1; reversed, it gives 1 - 1 = 0.
float alongpath_v(const alongpath_settings &set, float s, float s0, const alongpath_sizes &z)
{
    const float r = set.reverse ? 1.0f : 0.0f;
    return (s0 + s) / (z.along + z.spacing) * (1.0f - 2.0f * r) + r;
}

static float ap_dist(const float *a, const float *b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

static float ap_length(const float *p, int n)
{
    float l = 0.0f;
    for (int i = 1; i < n; i++)
        l += ap_dist(p + (i - 1) * 3, p + i * 3);
    return l;
}

void alongpath_walk(const float *P, int np, const float *Q, int nq, alongpath_quadfn quad, void *ctx)
{
    // Fewer than two points, or a rail of zero length, yields no quads at all.
    const float LP = ap_length(P, np), LQ = ap_length(Q, nq);
    if (np < 2 || nq < 2 || LP <= 0.0f || LQ <= 0.0f)
        return;
    float cP[3], cQ[3];
    memcpy(cP, P, 12);
    memcpy(cQ, Q, 12);
    // Both rails are walked by the same fraction of their own length at each step, so their ends
    // are reached together.
    int iP = 1, iQ = 1; // next vertex on each rail
    float sP = 0.0f, sQ = 0.0f, walked = 0.0f;
    // Moves c toward the next vertex by fraction f of the rail's length.
    auto advance = [](float *c, const float *next, float f, float L) {
        const float d = ap_dist(c, next), move = std::min(d, f * L);
        if (d > 0.0f)
            for (int k = 0; k < 3; k++)
                c[k] += (next[k] - c[k]) * move / d;
        return move;
    };
    // walked is the fraction of each rail covered so far; the loop ends once it is within 0.0001
    // of the whole.
    while (walked < 0.9999f) {
        // The fraction of the rail's length left to its next vertex; an exhausted rail gets 1e30
        // so that the other rail is always chosen.
        const float fP = iP < np ? ap_dist(P + iP * 3, cP) / LP : 1e30f;
        const float fQ = iQ < nq ? ap_dist(Q + iQ * 3, cQ) / LQ : 1e30f;
        float oP[3], oQ[3];
        memcpy(oP, cP, 12);
        memcpy(oQ, cQ, 12);
        const float osP = sP, osQ = sQ;
        float step;
        // Example: P has vertices at x 0, 4, 10 and Q at 0, 10, 20. Step 1: fP 0.4 beats fQ 0.5,
        // so P reaches 4 and Q moves 8. Step 2: Q reaches 10 (0.1) and P moves to 5. Step 3 is a
        // tie, so this branch takes both rails to their ends.
        if (fQ <= fP || iP >= np) {
            if (iQ >= nq)
                break;
            step = fQ;
            memcpy(cQ, Q + iQ * 3, 12);
            sQ += step * LQ;
            iQ++;
            if (iP < np) {
                sP += advance(cP, P + iP * 3, step, LP);
                // If the same fraction carried P exactly onto its vertex, that vertex is used up
                // too, so a tie consumes a vertex on both rails.
                if (ap_dist(cP, P + iP * 3) <= 0.0f)
                    iP++;
            }
        } else {
            step = fP;
            memcpy(cP, P + iP * 3, 12);
            sP += step * LP;
            iP++;
            sQ += advance(cQ, Q + iQ * 3, step, LQ);
            if (ap_dist(cQ, Q + iQ * 3) <= 0.0f)
                iQ++;
        }
        walked += step;
        quad(ctx, oP, cP, osP, sP, oQ, cQ, osQ, sQ);
    }
}

namespace {

// Shared state of one job, reaching ap_pairquad through the walk's void pointer. size and origin
// map world coordinates to the pixels of uv; the P/Q fields are set afresh for each pair of paths.
struct ap_work {
    const alongpath_settings *set = nullptr;
    image *uv = nullptr;
    float size[3], origin[3];
    int clamp = 1;
    // double-path state
    float dcross = 0.0f, s0P = 0.0f, s0Q = 0.0f;
    alongpath_sizes zP{}, zQ{};
    // Freed also when the job is left by a throw.
    ~ap_work() { img_free(uv); }
};

// The four corners go in the order a0, a1, b0, b1, matching the four (u, v) pairs in uvs.
void ap_quad(ap_work &w, const float *a0, const float *a1, const float *b0, const float *b1, const float *uvs)
{
    float verts[12];
    memcpy(verts, a0, 12);
    memcpy(verts + 3, a1, 12);
    memcpy(verts + 6, b0, 12);
    memcpy(verts + 9, b1, 12);
    img_scalarrasterquad(w.uv, w.size, w.origin, verts, uvs, w.clamp);
}

void ap_single(const alongpath_settings &set, ap_work &w, const float *pts, int n, int closed,
              const float *layersize)
{
    const float L = ap_length(pts, n);
    const alongpath_sizes z = alongpath_measure(set, L, layersize);
    // The path's start sits at s0 = -position * (L - along). Example: position 0.5, L 100, along
    // 50 gives s0 -25, so v runs 0 to 1 between s 25 and 75 and the image is centred.
    const float s0 = -set.position * (L - z.along);
    const float r = set.reverse ? 1.0f : 0.0f;
    std::vector<float> normals((size_t)n * 3), a((size_t)n * 3), b((size_t)n * 3);
    alongpath_normals(set, pts, n, closed, normals.data());
    for (int i = 0; i < n; i++)
        for (int k = 0; k < 3; k++) {
            // With lateral 0.5 and cross 25 the ribbon reaches 12.5 to each side; the a edge gets
            // u = 1 - r and the b edge u = r, so reversing swaps the sides.
            a[i * 3 + k] = pts[i * 3 + k] - normals[i * 3 + k] * set.lateral * z.cross;
            b[i * 3 + k] = pts[i * 3 + k] + normals[i * 3 + k] * (1.0f - set.lateral) * z.cross;
        }
    float s = 0.0f;
    for (int k = 1; k < n; k++) {
        const float sprev = s;
        s += ap_dist(pts + (k - 1) * 3, pts + k * 3);
        const float v0 = alongpath_v(set, sprev, s0, z), v1 = alongpath_v(set, s, s0, z);
        const float uvs[8] = {1 - r, v0, 1 - r, v1, r, v0, r, v1};
        ap_quad(w, &a[(k - 1) * 3], &a[k * 3], &b[(k - 1) * 3], &b[k * 3], uvs);
    }
}

void ap_pairquad(void *ctx, const float *p0, const float *p1, float sp0, float sp1, const float *q0, const float *q1,
                 float sq0, float sq1)
{
    ap_work &w = *(ap_work *)ctx;
    const alongpath_settings &set = *w.set;
    // dcross = |swap - reverse|, so swap and reverse together cancel out. Rail P gets u = 1 - d
    // and rail Q u = d, and each rail measures v with its own sizes and start.
    const float d = w.dcross;
    const float uvs[8] = {1 - d, alongpath_v(set, sp0, w.s0P, w.zP), 1 - d, alongpath_v(set, sp1, w.s0P, w.zP),
                          d,     alongpath_v(set, sq0, w.s0Q, w.zQ), d,     alongpath_v(set, sq1, w.s0Q, w.zQ)};
    ap_quad(w, p0, p1, q0, q1, uvs);
}

// The source layer's image as a scalar field, prepared: mirrored, cropped,
// inverted, with a one-pixel border of zeros.
image *ap_source(int slot)
{
    // A slot out of range, like any layer that is neither a usable raster nor a text layer, takes
    // the blank branch: a 32 x 32 field of 1.0 returned without mirroring, cropping or inversion.
    const project_layer *l = slot >= 0 && slot < project_maxlayers ? &project.layers[slot] : nullptr;
    image *img = nullptr;
    if (l && l->type == layer_raster && l->data.img) {
        img = img_copy(l->data.img);
    } else if (l && l->type == layer_text && l->data.text >= 0 && l->data.text < text_maxobjects && text_objects &&
               text_objects[l->data.text].font >= 0) {
        const image *t = text_getimage(l->data.text, 1);
        img = t ? img_scalarize(t, 1.0f, 0.0f) : nullptr;
    } else {
        img = img_allocfloat("blank", 32, 32);
        if (img)
            std::fill((float *)img->pixels, (float *)img->pixels + 32 * 32, 1.0f);
        return img ? img : nullptr;
    }
    if (!img)
        return nullptr;
    // Frees the current image and takes the next one; on false img is already null, so returning
    // null leaks nothing.
    auto replace = [&](image *next) {
        img_free(img);
        img = next;
        return next != nullptr;
    };
    const bool mx = l->flags & layer_mirrorx, my = l->flags & layer_mirrory;
    if ((mx || my) && !replace(img_flip(img, mx, my)))
        return nullptr;
    const float *c = l->crop;
    // A crop covering the whole image has area 1 and is skipped; the y edges are measured from the
    // opposite side, so (0, 0, 1, 0.5) becomes (0, 0.5, 1, 1).
    if ((c[2] - c[0]) * (c[3] - c[1]) < 1.0f) {
        const float rect[4] = {c[0], 1.0f - c[3], c[2], 1.0f - c[1]};
        if (!replace(img_croprect(img, rect)))
            return nullptr;
    }
    if (l->flags & layer_invert) {
        float *p = (float *)img->pixels;
        for (int64_t i = 0; i < (int64_t)img->width * img->height; i++)
            p[i] = 1.0f - p[i];
    }
    return img;
}

// The border of zeros, the spacing gap and the quarter turn that makes rows
// run along the path.
image *ap_prepare(const alongpath_settings &set, image *src)
{
    // src stays the caller's and is freed there; only the images made here are freed here.
    image *bdr = img_allocfloat("bdr", src->width + 2, src->height + 2);
    if (!bdr)
        return nullptr;
    img_simplestamp(src, bdr, img_stampoffset(1, 1));
    image *img = bdr;
    const bool xaxis = set.axis == 0;
    if (set.repeat && set.spacing > 0.0f) {
        // Example: a bordered image 102 wide with spacing 0.5 becomes 153 wide; the copy sits at x
        // 0 with 51 zero columns after it, or, reversed, at x 153 - 102 - 1 = 50.
        const int w = xaxis ? (int)((float)img->width * (1.0f + set.spacing)) : img->width;
        const int h = xaxis ? img->height : (int)((float)img->height * (1.0f + set.spacing));
        image *tex = img_allocfloat("tex", w, h);
        if (!tex) {
            img_free(img);
            return nullptr;
        }
        // Reversed, the gap goes before the copy along the axis it grew in.
        int ox = 0, oy = 0;
        if (set.reverse) {
            if (xaxis)
                ox = std::max(0, w - img->width - 1);
            else
                oy = std::max(0, h - img->height - 1);
        }
        img_simplestamp(img, tex, img_stampoffset(ox, oy));
        img_free(img);
        img = tex;
    }
    if (xaxis) {
        char name[img_maxname];
        // The old name is cut to 250 characters before ".ori" is appended.
        snprintf(name, sizeof(name), "%.250s.ori", img->name);
        image *ori = img_allocfloat(name, img->height, img->width);
        if (!ori) {
            img_free(img);
            return nullptr;
        }
        const float *s = (const float *)img->pixels;
        float *d = (float *)ori->pixels;
        // Pixel (x, y) moves to row x, column height - 1 - y, so the X axis of the layer becomes
        // the rows' direction.
        for (int y = 0; y < img->height; y++)
            for (int x = 0; x < img->width; x++)
                d[(size_t)x * ori->width + (img->height - 1 - y)] = s[(size_t)y * img->width + x];
        img_free(img);
        img = ori;
    }
    return img;
}

void ap_end(image *result)
{
    // The result is stored before the two flags are released.
    layer_genrequest.result = result;
    project.generating[0].store(0, std::memory_order_release);
    layer_gendone.store(1, std::memory_order_release);
}

// Unlike ap_end, this leaves no result and also clears layer_genkind; w.uv is nulled so the
// destructor does not free it a second time.
void ap_fail(ap_work &w, image *held)
{
    img_free(w.uv);
    w.uv = nullptr;
    img_free(held);
    cont_free(layer_genrequest.polylines);
    layer_genrequest.polylines = nullptr;
    layer_genrequest.result = nullptr;
    layer_genkind.store(0, std::memory_order_release);
    project.generating[0].store(0, std::memory_order_release);
}

} // namespace

void layer_rasteralongpaths(void *settings)
{
    // The job copies the settings and frees the block at once, so nothing of the block's is held
    // afterwards.
    const alongpath_settings set = *(const alongpath_settings *)settings;
    sys_free(settings);
    project.generating[0].store(1, std::memory_order_release);
    layer_genrequestrecord &r = layer_genrequest;
    const double start = sys_seconds();
    ap_work w;
    w.set = &set;
    // x0 is the left edge and y0 the top edge of the request; with size[1] negated below, the rows
    // of uv run downward from y0.
    const float x0 = r.centre[0] - r.size[0] / 2.0f, y0 = r.centre[1] + r.size[1] / 2.0f;
    const float factor = r.samples > 0.0f ? r.samples : 1.0f;
    // Example: width 400 with samples 2 rasterises 800 columns, scaled back to 400 at the end.
    const int W = (int)((float)r.width * factor), H = (int)((float)r.height * factor);
    w.uv = W > 0 && H > 0 ? img_alloc("alongpath", W, H, 4) : nullptr;
    const int slot = set.layer;
    if (!w.uv || !r.polylines || slot < 0 || slot >= project_maxlayers || !project.layers[slot].type) {
        sys_log("layer_rasteralongpaths: nothing to map (%dx%d, layer %d)", W, H, slot);
        return ap_fail(w, nullptr);
    }
    sys_log("rasteralongpaths size: %dx%d", W, H);
    w.size[0] = r.size[0], w.size[1] = -r.size[1], w.size[2] = 1.0f;
    w.origin[0] = x0, w.origin[1] = y0, w.origin[2] = r.zorigin;
    // Edge clamping is turned off for repeated textures only.
    w.clamp = set.repeat ? 0 : 1;
    const float *layersize = project.layers[slot].size;
    const contour *c = r.polylines;
    std::vector<const float *> starts;
    const float *v = c->verts;
    // The polylines' vertices lie back to back, so each start is the previous one plus three
    // floats for each vertex of the previous polyline.
    for (uint32_t i = 0; i < c->numpolys; v += (size_t)c->vertcount[i] * 3, i++)
        starts.push_back(v);
    if (set.mode == 1) {
        for (uint32_t i = 0; i < c->numpolys; i++) {
            if (c->vertcount[i] < 2)
                continue;
            sys_log("rasterizing uv coords for poly[%d].verts:%d...", (int)i, (int)c->vertcount[i]);
            ap_single(set, w, starts[i], (int)c->vertcount[i], (int)c->closed[i], layersize);
        }
    } else if (set.mode == 2) {
        // An odd last polyline has no partner and is left out.
        for (uint32_t i = 0; i + 1 < c->numpolys; i += 2) {
            const int np = (int)c->vertcount[i], nq = (int)c->vertcount[i + 1];
            const float LP = ap_length(starts[i], np), LQ = ap_length(starts[i + 1], nq);
            // Without byreps both rails share P's sizes, and the length passed is unused.
            w.zP = alongpath_measure(set, set.byreps ? LP : 0.0f, layersize);
            w.zQ = set.byreps ? alongpath_measure(set, LQ, layersize) : w.zP;
            w.s0P = -set.position * (LP - w.zP.along);
            w.s0Q = -set.position * (LQ - w.zQ.along);
            w.dcross = std::fabs((float)set.swap - (set.reverse ? 1.0f : 0.0f));
            sys_log("rasterizing uv coords for poly[%d].verts:%d / poly[%d].verts:%d...", (int)i, np, (int)i + 1, nq);
            alongpath_walk(starts[i], np, starts[i + 1], nq, ap_pairquad, &w);
        }
    }
    // The polylines are released once rasterised, before the source image is prepared.
    cont_free(r.polylines);
    r.polylines = nullptr;
    image *src = ap_source(slot);
    image *tex = src ? ap_prepare(set, src) : nullptr;
    img_free(src);
    if (!tex)
        return ap_fail(w, nullptr);
    sys_log("texturemapping uv coords buffer...");
    // The sampler never returns an edge pixel pure: coordinates clamped onto
    // the zero border still carry 0.0001 of the layer's edge. Such traces
    // are border, or the crop would keep the clamped tails beyond the
    // layer's ends.
    float top = 0.0f;
    // top is the highest value of the prepared texture; values at or below top * 0.00011, just
    // above the 0.0001 leak, are cleared, e.g. 0.00011 when top is 1.
    for (int64_t i = 0; i < (int64_t)tex->width * tex->height; i++)
        top = std::fmax(top, ((const float *)tex->pixels)[i]);
    img_u16tofloat(w.uv, tex);
    img_free(tex);
    float *out = (float *)w.uv->pixels;
    for (int64_t i = 0; i < (int64_t)W * H; i++)
        if (out[i] <= top * 0.00011f)
            out[i] = 0.0f;
    // Ownership passes from w to result, so the destructor of w leaves it alone.
    image *result = w.uv;
    w.uv = nullptr;
    if (factor > 1.0f) {
        image *small = img_rescalescalar(result, r.width, r.height);
        img_free(result);
        // result is already freed here, so nothing is handed to ap_fail.
        if (!small)
            return ap_fail(w, nullptr);
        result = small;
    }
    int rect[4];
    // The covered pixel rectangle gives the new world size and centre. Example: 400 pixels wide
    // over 20 units, with pixels 100 to 300 covered, gives size 10 and centre x0 + 10; y is
    // subtracted because y0 is the top edge.
    image *crop = img_novelrect(result, 0.0f, rect);
    if (crop) {
        const float iw = (float)result->width, ih = (float)result->height;
        const float sx = r.size[0], sy = r.size[1];
        r.size[0] = (float)(rect[2] - rect[0]) / iw * sx;
        r.size[1] = (float)(rect[3] - rect[1]) / ih * sy;
        r.centre[0] = x0 + (float)(rect[0] + rect[2]) / 2.0f / iw * sx;
        r.centre[1] = y0 - (float)(rect[1] + rect[3]) / 2.0f / ih * sy;
        r.zorigin = 0.0f;
    } else {
        sys_log("layer_rasteralongpaths: no pixel covered");
    }
    img_free(result);
    sys_log("...generated depth along path (elapsed %.3fs)", sys_seconds() - start);
    // crop is null when no pixel was covered, and the job still ends with the request's result set
    // to it.
    ap_end(crop);
}
