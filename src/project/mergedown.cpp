// Layer merge-down: the layer in slot i goes into the one below it. Two
// raster-layers are composed into one height image over both footprints,
// through the same stamping the composition uses, so merging does not change
// what will be cut; two paths-layers pool their curves. The project changes
// only once everything the merge needs was made: a refusal or a failed
// allocation leaves both layers, queues no event and frees what was made.
// The viewport serves the main window's request (view/mergedown.cpp).
#include "project/mergedown.h"

#include "geom/path.h"
#include "geom/plane.h"
#include "img/blend.h"
#include "img/blur.h"
#include "img/image.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/layer.h"
#include "project/layerdepth.h"
#include "project/project.h"
#include "project/transform.h"
#include "project/undo.h"
#include "sys/event.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/msg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// Below this largest height the merged image is not normalised: both layers
// left nothing above the canvas bottom, and dividing would fill it with NaN.
constexpr float merge_minpeak = 0.0001f;

// ------------------------------------------------------------ rasters

// The footprint of a layer turned into the canvas frame: x0, y0, x1, y1.
static void merge_footprint(const project_layer &l, float *box)
{
    const float b[4] = {l.pos[0] - l.size[0] * 0.5f, l.pos[1] - l.size[1] * 0.5f, l.pos[0] + l.size[0] * 0.5f,
                        l.pos[1] + l.size[1] * 0.5f};
    bounds_rotate(box, b, l.rotation);
}

// Every height above 0 held to 1, the rest 0: the upper layer blends as
// the canvas would take it.
static void merge_clamptop(image *img)
{
    float *p = (float *)img->pixels;
    for (size_t i = 0, n = (size_t)img->width * img->height; i < n; i++)
        p[i] = p[i] > 0.0f ? std::min(p[i], 1.0f) : 0.0f;
}

// A map blurred by radius pixels; false (map unchanged) when the blur
// could not be made.
static bool merge_blur(image *&map, int32_t radius)
{
    if (radius <= 0)
        return true;
    image *b = img_scalarblur(map, (float)radius, 1);
    if (!b)
        return false;
    img_free(map);
    map = b;
    return true;
}

// The two rasters composed into one image over region (x0, y0, x1, y1),
// width x height pixels; null when an image could not be made.
static image *merge_compose(const project_layer &t, const project_layer &b, int upper, int width, int height,
                            const float *region)
{
    image *bot = layer_stampregion(upper - 1, width, height, region);
    if (!bot)
        return nullptr;
    image *top = layer_stampregion(upper, width, height, region);
    // The lower layer's smoothing is kept in its pixels: the merged layer
    // has none of its own.
    if (!top || !merge_blur(bot, b.smooth)) {
        img_free(bot);
        img_free(top);
        return nullptr;
    }
    merge_clamptop(top);
    if (!merge_blur(top, t.smooth)) {
        img_free(bot);
        img_free(top);
        return nullptr;
    }
    img_scalarblend(bot, top, t.blend, 1.0f);
    img_free(top);
    return bot;
}

// The merged image and the world rectangle it covers, cut to its content.
struct merge_result {
    image *img = nullptr;
    float region[4];
    float peak;
};

// Crops the result to the pixels that hold content (none: kept whole).
static bool merge_crop(merge_result &r)
{
    int rect[4];
    image *c = img_novelrect(r.img, 0.0f, rect);
    if (!c)
        return true;
    int w = r.img->width, h = r.img->height;
    if (rect[0] > 0 || rect[1] > 0 || rect[2] < w || rect[3] < h) {
        sys_log("novel area: (%f,%f)(%f,%f)", (float)rect[0] / (float)w, (float)rect[1] / (float)h,
                (float)rect[2] / (float)w, (float)rect[3] / (float)h);
        float x0 = r.region[0], y1 = r.region[3];
        float pw = (r.region[2] - r.region[0]) / (float)w, ph = (r.region[3] - r.region[1]) / (float)h;
        r.region[0] = x0 + (float)rect[0] * pw;
        r.region[2] = x0 + (float)rect[2] * pw;
        r.region[3] = y1 - (float)rect[1] * ph;
        r.region[1] = y1 - (float)rect[3] * ph;
    }
    img_free(r.img);
    r.img = c;
    return true;
}

// Heights scaled to reach 1 at the largest; the scale goes to the peak.
static void merge_normalise(merge_result &r)
{
    float *p = (float *)r.img->pixels;
    size_t n = (size_t)r.img->width * r.img->height;
    float m = -1.0e7f;
    for (size_t i = 0; i < n; i++)
        m = std::max(m, p[i]);
    r.peak = m;
    if (!(m > merge_minpeak)) {
        r.peak = 1.0f;
        return;
    }
    for (size_t i = 0; i < n; i++)
        p[i] /= m;
}

// Steps 3.1 to 3.11: the merged image, or refused (0) with nothing made.
static int merge_rasters(int upper, merge_result &r)
{
    const project_layer &t = project.layers[upper], &b = project.layers[upper - 1];
    float ft[4], fb[4];
    merge_footprint(t, ft);
    merge_footprint(b, fb);
    float u[4] = {std::min(ft[0], fb[0]), std::min(ft[1], fb[1]), std::max(ft[2], fb[2]), std::max(ft[3], fb[3])};
    sys_log("merge raster layers rect = (%f,%f)(%f,%f)", u[0], u[1], u[2], u[3]);
    // The image lies on the full-resolution canvas's pixel grid (columns
    // from x = 0, rows from the canvas top) with the blur's margin around:
    // the composition then samples the merged layer at its pixel centres
    // and the merge blurs nothing.
    double ppu = (double)project.ppi * project.scale;
    int32_t pad = std::max(std::max(t.smooth, b.smooth), 0);
    double top = project.size[1];
    double c0 = std::floor(u[0] * ppu) - pad, c1 = std::ceil(u[2] * ppu) + pad;
    double r0 = std::floor((top - u[3]) * ppu) - pad, r1 = std::ceil((top - u[1]) * ppu) + pad;
    double w = c1 - c0, h = r1 - r0;
    if (!(w >= 1.0 && h >= 1.0) || w * h > canvas_maxpixels) {
        sys_log("project_layermergedown: merged image of %.0fx%.0f pixels refused", w, h);
        sys_error("The merged layer would be %.0f x %.0f pixels, more than the canvas allows.", w, h);
        return 0;
    }
    const float region[4] = {(float)(c0 / ppu), (float)(top - r1 / ppu), (float)(c1 / ppu), (float)(top - r0 / ppu)};
    memcpy(r.region, region, sizeof(region));
    r.img = merge_compose(t, b, upper, (int)w, (int)h, region);
    if (!r.img) {
        sys_log("project_layermergedown: the merged image could not be made");
        return 0;
    }
    merge_crop(r);
    merge_normalise(r);
    sys_log("merged size.z: %f (max=%f)", project.size[2] * r.peak, r.peak);
    return 1;
}

// Step 3.12: the lower layer takes the merged image with a plain frame.
static void merge_installraster(int lower, merge_result &r)
{
    project_layer &b = project.layers[lower];
    img_free(b.data.img);
    b.data.img = r.img;
    r.img = nullptr;
    b.pos[0] = (r.region[0] + r.region[2]) * 0.5f;
    b.pos[1] = (r.region[1] + r.region[3]) * 0.5f;
    b.pos[2] = 0.0f;
    b.size[0] = r.region[2] - r.region[0];
    b.size[1] = r.region[3] - r.region[1];
    b.size[2] = project.size[2] * r.peak;
    b.aspect = b.size[0] != 0.0f ? b.size[1] / b.size[0] : 1.0f;
    b.tilt[0] = b.tilt[1] = 0.0f;
    b.rotation = 0.0f;
    const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    memcpy(b.crop, whole, sizeof(whole));
    b.smooth = 0;
    b.flags &= ~(layer_mirrorx | layer_mirrory | layer_invert);
    b.stale = 1;
}

// ------------------------------------------------------------ paths

// A point of the upper layer's frame into the lower one's, through the world.
static void merge_mappoint(float *p, int upper)
{
    float w[3];
    layer_localtoworld(w, p, upper);
    layer_worldtolocal(p, w, upper - 1);
}

// Step 4: the upper path's curves copied into a new path for the lower
// layer, oldest first, knots from tail to head; null when memory ran out.
static path *merge_paths(int upper)
{
    const path *src = project.layers[upper].data.pth;
    path *dst = path_copy(project.layers[upper - 1].data.pth);
    if (!src || !dst) {
        path_free(dst);
        return nullptr;
    }
    int curves = 0, knots = 0;
    for (int32_t c = src->ctail, n = 0; c >= 0 && c < src->csz && n < src->csz; c = src->curves[c].next, n++) {
        int nc = path_newcurve(dst);
        if (nc < 0) {
            path_free(dst);
            return nullptr;
        }
        dst->curves[nc].closed = src->curves[c].closed;
        curves++;
        for (int32_t k = src->curves[c].tail, m = 0; k >= 0 && k < src->ksz && m < src->ksz;
             k = src->knots[k].next, m++) {
            knot s = src->knots[k];
            merge_mappoint(s.pos, upper);
            merge_mappoint(s.h1, upper);
            merge_mappoint(s.h2, upper);
            int nk = path_prependknot(dst, nc, s.pos);
            if (nk < 0) {
                path_free(dst);
                return nullptr;
            }
            memcpy(dst->knots[nk].h1, s.h1, sizeof(s.h1));
            memcpy(dst->knots[nk].h2, s.h2, sizeof(s.h2));
            knots++;
        }
    }
    sys_log("added %d paths, %d nodes", curves, knots);
    return dst;
}

// ------------------------------------------------------------ the merge

static bool merge_refused(int i)
{
    if (i <= 0 || i >= project_maxlayers || project.layers[i].type == layer_free) {
        sys_log("project_layermergedown: layer[%d] cannot be merged", i);
        return true;
    }
    const project_layer &t = project.layers[i], &b = project.layers[i - 1];
    if (t.type != b.type) {
        sys_log("project_layermergedown: layers are not of the same type");
        return true;
    }
    if (t.type != layer_raster && t.type != layer_paths) {
        sys_error("merge-down layer with non-mergeable layer type!");
        return true;
    }
    if (t.type == layer_raster && (!t.data.img || !b.data.img)) {
        sys_log("project_layermergedown: layer[%d] or layer[%d] holds no image", i, i - 1);
        return true;
    }
    return false;
}

// A merge blob (merged 0 or 1) in a fresh buffer; null when it failed.
static uint8_t *merge_blob(int merged, int upper, uint32_t *size)
{
    msg_stream m;
    if (!msg_alloc(&m)) {
        sys_log("project_layermergedown: no buffer for the undo blob");
        return nullptr;
    }
    if (!layer_writemerge(&m, merged, upper) || m.failed) {
        sys_free(m.buffer);
        return nullptr;
    }
    *size = (uint32_t)m.position;
    return m.buffer;
}

// Steps 2 to 8: 1 when merged, 0 when nothing changed.
static int merge_carryout(int i)
{
    uint32_t beforesize = 0, aftersize = 0;
    uint8_t *before = merge_blob(0, i, &beforesize);
    if (!before)
        return 0;
    project_layer &b = project.layers[i - 1];
    if (b.type == layer_raster) {
        merge_result r;
        if (!merge_rasters(i, r)) {
            sys_free(before);
            return 0;
        }
        merge_installraster(i - 1, r);
    } else {
        path *p = merge_paths(i);
        if (!p) {
            sys_log("project_layermergedown: out of memory for the merged paths");
            sys_free(before);
            return 0;
        }
        path_free(b.data.pth);
        b.data.pth = p;
        layer_bounds(i - 1);
    }
    uint8_t *after = merge_blob(1, i, &aftersize);
    project_layerfree(i);
    layer_closegap(i);
    // The editor is loaded afresh from the merged layer, even when it was
    // the selected one already: its old values must not be applied back.
    project_selectedlayer = -1;
    if (after)
        event_queue(event_layermergedown, i, beforesize, before, aftersize, after);
    else
        sys_log("project_layermergedown: merged without an undo event");
    sys_free(before);
    sys_free(after);
    return 1;
}

int project_layermergedown(int i)
{
    // Both slots change and those above move down, under the jobs that read
    // the layer records by slot.
    if (project_refuse(busy_layermerge, "project_layermergedown"))
        return 0;
    return merge_refused(i) ? 0 : merge_carryout(i);
}
