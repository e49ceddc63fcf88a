// Canvas composition. The full job fills a field with the canvas fill value,
// blends every visible layer's depth map into it in slot order and clamps;
// the rectangle job does the same over the edited rectangle from the cached
// maps. Both hand their image to the main thread through a pending pointer
// and never touch the installed canvas. The fill, selection mix and clamp
// passes run in row bands like the blends. The full job takes the fill, the
// blends of the layers and the clamp together, a few rows at a time, so a
// row is read from memory once rather than once a layer.
#include "project/busy.h"
#include "project/canvas.h"

#include "cam/genflags.h"
#include "cam/simulate.h"
#include "img/bands.h"
#include "img/blend.h"
#include "img/resample.h"
#include "project/brush.h"
#include "project/layer.h"
#include "project/layerdepth.h"
#include "project/project.h"
#include "project/transform.h"
#include "render/draw.h"
#include "render/texture.h"
#include "sys/config.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/thread.h"
#include "sys/waits.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

project_canvasjobrecord project_canvasjob;
project_canvasrecord project_canvas;
std::atomic<int32_t> project_rectjobs{0};
std::atomic<uint32_t> jobmode{0};
std::atomic<uint32_t> jobrebuild{0};
image *(*canvas_gendepth)(int slot, int width, int height, const canvas_editview &edit) = layer_gendepth;
// A save of a large project or a layer generator may take minutes.
double canvas_waitlimit = 300.0;

const canvas_modeinfo canvas_modetable[canvas_modes] = {
    {"none", false, false, false},
    {"CANVAS_VIEW", true, false, true},
    {"CANVAS_OPERATION", false, false, false},
    {"CANVAS_TRACE", false, false, false},
    {"CANVAS_TOLAYER", false, false, false},
    {"CANVAS_ONELAYER", true, true, false},
};

canvas_editview canvas_editnow()
{
    return {project_selectedlayer, project_rastertool, brush_mode, brush_settings.value, brush_settings.blursmudge};
}

static const canvas_modeinfo &canvas_info(uint32_t mode)
{
    return canvas_modetable[mode < canvas_modes ? mode : 0];
}

// The stale flag is set by edits on the main thread and cleared by the jobs.
static uint32_t canvas_stale(project_layer *l)
{
    return std::atomic_ref<uint32_t>(l->stale).load(std::memory_order_acquire);
}

static void canvas_clearstale(project_layer *l)
{
    std::atomic_ref<uint32_t>(l->stale).store(0, std::memory_order_release);
}

void project_staledepth(int slot)
{
    if (slot < 0 || slot >= project_maxlayers) {
        sys_log("project_staledepth: no slot %d", slot);
        return;
    }
    if (project.layers[slot].type != layer_free)
        std::atomic_ref<uint32_t>(project.layers[slot].stale).store(1, std::memory_order_release);
}

int project_canvasinprogress(int delta)
{
    sys_mutexguard g(project_mutex);
    return project_canvasjob.inprogress += delta;
}

// One row band of the fill, selection mix or clamp pass.
enum canvas_passop { canvas_fillpass, canvas_mixpass, canvas_clamppass };

struct canvas_band {
    float *pixels;      // the field, whole
    const float *other; // mix: the cached map
    const float *weight; // mix: the selection
    float value;        // fill value
    int width;
    int op;
    int row0, row1;
    int done;
};

static void job_canvasband(void *arg)
{
    canvas_band *b = (canvas_band *)arg;
    size_t i0 = (size_t)b->row0 * b->width, i1 = (size_t)b->row1 * b->width;
    float *p = b->pixels;
    switch (b->op) {
    case canvas_fillpass:
        std::fill(p + i0, p + i1, b->value);
        break;
    case canvas_mixpass:
        for (size_t k = i0; k < i1; k++) {
            float s = b->weight[k];
            p[k] = s * p[k] + (1.0f - s) * b->other[k];
        }
        break;
    default:
        img_clampunit((int)(i1 - i0), p + i0);
        break;
    }
    img_banddone(b->done);
}

static constexpr img_bandrule canvas_bandrule = {img_bandsplusone, 0, true, false};

static void canvas_pass(image *img, int op, float value, const image *other = nullptr, const image *weight = nullptr)
{
    canvas_band proto = {(float *)img->pixels,
                         other ? (const float *)other->pixels : nullptr,
                         weight ? (const float *)weight->pixels : nullptr,
                         value, img->width, op, 0, 0, 0};
    img_bands<canvas_band>(canvas_bandrule, 0, img->height, "canvaspass%d[%d-%d]", job_canvasband,
                           [&](const img_bandrange &) { return proto; });
}

void project_updatecanvas(uint32_t rebuildmodels, uint32_t mode, uint32_t group)
{
    project_canvasjobrecord &c = project_canvasjob;
    if (project_blocking(busy_startcanvas))
        sys_log("!!! project_updatecanvas() while already updating !!!");
    c.rebuildmodels = rebuildmodels;
    c.mode = mode;
    c.group = group;
    c.requested.store(1, std::memory_order_release);
    project_countgroups();
}

void project_countgroups()
{
    uint32_t *count = project_canvasjob.groupcount;
    memset(count, 0, sizeof(project_canvasjob.groupcount));
    for (const project_layer &l : project.layers)
        for (int g = 0; g < project_maxgroups; g++)
            count[g] += (l.groups >> g) & 1u;
}

int project_canvaspixels(uint32_t mode, const float size[3], int32_t ppi, double *width, double *height)
{
    float q = 1.0f;
    if (canvas_info(mode).quality) {
        ppi = ppi <= canvas_minppi ? canvas_minppi : ppi >= canvas_maxppi ? canvas_maxppi : ppi;
        float Q = cfg_getf(cfg_canvasquality);
        q = (1.0f - Q) * 0.1f + Q;
    }
    // In floats as the composition sizes its image, so both agree on the
    // last pixel.
    *width = (double)(size[0] * (float)ppi * project.scale * q);
    *height = (double)((float)ppi * size[1] * project.scale * q);
    // NaN, negative and huge sizes all fail here before any conversion to
    // int; a canvas without height has no heights to compose.
    return *width >= 1.0 && *height >= 1.0 && size[2] > 0.0f && *width <= 2e9 && *height <= 2e9 &&
           std::floor(*width) * std::floor(*height) <= canvas_maxpixels;
}

int project_canvassize(uint32_t mode, int32_t *width, int32_t *height)
{
    double w, h;
    int fits = project_canvaspixels(mode, project.size, project.ppi, &w, &h);
    sys_log("canvas:%dx%d size:%fx%fx%f ppi:%d scale:%f quality:%d", w >= 0 && w < 2e9 ? (int)w : -1,
            h >= 0 && h < 2e9 ? (int)h : -1, project.size[0], project.size[1], project.size[2], project.ppi,
            project.scale, canvas_info(mode).quality ? 1 : 0);
    if (!fits) {
        sys_log("oversized canvas heightmap = %dx%d", w < 2e9 && w >= 0 ? (int)w : -1, h < 2e9 && h >= 0 ? (int)h : -1);
        return 0;
    }
    *width = (int32_t)w;
    *height = (int32_t)h;
    return 1;
}

// A composition that produces nothing: busy cleared, the count given back,
// and for a full one the main thread told (1 refused with the box, 2 a
// failure already logged), which then clears the job's mode. A generator
// waiting for an operation canvas of the group learns that none comes.
static void canvas_giveup(uint32_t mode, uint32_t report, uint32_t group = 0)
{
    if (mode == canvas_operation)
        cam_canvasfailed.fetch_or(1u << (group % 32));
    project_release(owner_compose);
    project_canvasinprogress(-1);
    if (report)
        project_canvasjob.refused.store(report, std::memory_order_release);
}

// A composition left by a throw gives up as a failed one does (its count
// and the composition's flag given back, its waiting generators told), and
// frees the canvas it was filling; the job's failure action tells the user.
// Only an unwinding ends it this way: every return gives up or hands over
// by itself.
struct canvas_jobscope {
    uint32_t mode, group;
    image *&held;
    const int unwinding = std::uncaught_exceptions();
    ~canvas_jobscope()
    {
        if (std::uncaught_exceptions() <= unwinding)
            return;
        img_free(held);
        held = nullptr;
        canvas_giveup(mode, mode == canvas_none ? 0 : 2, group);
    }
};

void canvas_jobfailed(void *)
{
    sys_error("The canvas could not be composed: %s.", sys_reason("the composition failed"));
}

void canvas_keepspare(image *img)
{
    if (img)
        img_free(project_canvasjob.sparecanvas.exchange(img, std::memory_order_acq_rel));
}

// The spare canvas when it has the size asked for (the fill writes every
// pixel of it), else a new one; unfilled.
static image *canvas_block(const char *name, int w, int h)
{
    image *img = project_canvasjob.sparecanvas.exchange(nullptr, std::memory_order_acq_rel);
    if (img && (img->width != w || img->height != h || img->bytesperpixel != (int)sizeof(float))) {
        img_free(img);
        img = nullptr;
    }
    if (img)
        snprintf(img->name, sizeof(img->name), "%s", name);
    else
        img = img_allocfloat(name, w, h);
    return img;
}

static image *canvas_filled(const char *name, int w, int h)
{
    image *img = canvas_block(name, w, h);
    if (img)
        canvas_pass(img, canvas_fillpass, project.zfill);
    return img;
}

// ---------------------------------------------------------------- fused passes

// Layers waiting to be blended together, in slot order. Each row chunk goes
// through the fill (first run only), every layer's blend and the clamp (last
// run only) while it is in the cache; per pixel the steps and their order
// are those of one pass after another, so the heights are the same.
struct canvas_fusion {
    image *canvas;
    const image *maps[project_maxlayers];
    int modes[project_maxlayers];
    int count;
    bool fill;  // the canvas holds nothing yet
    float value; // fill value
};

// Rows a chunk takes: about 64 KB of canvas, which stays in the cache
// while every layer's rows are read into it.
static int canvas_chunkrows(int width)
{
    const int rows = (int)(65536 / ((size_t)width * sizeof(float)));
    return rows > 1 ? rows : 1;
}

struct canvas_fuseband {
    const canvas_fusion *f;
    bool clamp;
    int row0, row1;
    int done;
};

static void job_canvasfuse(void *arg)
{
    canvas_fuseband *b = (canvas_fuseband *)arg;
    const canvas_fusion &f = *b->f;
    const int width = f.canvas->width, step = canvas_chunkrows(width);
    float *pixels = (float *)f.canvas->pixels;
    for (int r0 = b->row0; r0 < b->row1; r0 += step) {
        const int r1 = r0 + step < b->row1 ? r0 + step : b->row1;
        float *rows = pixels + (size_t)r0 * width;
        const size_t n = (size_t)(r1 - r0) * width;
        if (f.fill)
            std::fill(rows, rows + n, f.value);
        for (int i = 0; i < f.count; i++) {
            // The blend's own band body over these rows, whole rows as the
            // whole-canvas blend walks them.
            blend_job job = {pixels, 1.0f, 1.0f, 1.0f, f.modes[i], width, f.canvas->height, 0, width, r0, r1,
                             f.maps[i], 0};
            job_blend(&job);
        }
        if (b->clamp)
            img_clampunit((int)n, rows);
    }
    img_banddone(b->done);
}

// Runs the waiting layers over the canvas (and the clamp when last); the
// batch is then empty and the canvas filled.
static void canvas_fuse(canvas_fusion &f, bool last)
{
    if (!f.count && !f.fill && !last)
        return;
    const image *canvas = f.canvas;
    img_bands<canvas_fuseband>(canvas_bandrule, 0, canvas->height, "canvasfuse%d[%d-%d]", job_canvasfuse,
                               [&](const img_bandrange &) { return canvas_fuseband{&f, last, 0, 0, 0}; });
    f.count = 0;
    f.fill = false;
}

// Adds a map to the batch when its blend is the same-size scalar one the
// fused pass runs; an owned map (freed by the caller next) runs at once.
// Any other map is blended alone after the batch, as before.
static void canvas_fuseadd(canvas_fusion &f, const image *map, int mode, bool owned)
{
    const image *c = f.canvas;
    const bool fusable = map->pixels && map->bytesperpixel == 4 && map->width == c->width &&
                         map->height == c->height && mode >= 0 && mode < img_blendvector;
    if (!fusable) {
        canvas_fuse(f, false);
        img_scalarblend(f.canvas, map, mode, 1.0f);
        return;
    }
    f.maps[f.count] = map;
    f.modes[f.count++] = mode;
    if (owned)
        canvas_fuse(f, false);
}

static bool canvas_takes(const project_layer &l, uint32_t group)
{
    return l.type != layer_free && l.type != layer_paths && !(l.flags & layer_hidden) &&
           (l.groups >> (group % 32)) & 1u;
}

// The layer's cached depth map serves a w x h composition as it is.
static bool canvas_cachefits(project_layer &l, int w, int h)
{
    const image *cache = l.depth;
    return project.size[2] == project_canvasjob.lastzsize && cache && !canvas_stale(&l) && cache->width == w &&
           cache->height == h;
}

// The depth map of one layer for a w x h composition: the cache when it is
// current, else a new map that in mode 1 becomes the cache. owned tells the
// caller to free what it got.
static image *canvas_layermap(int slot, uint32_t mode, int w, int h, const image *selection,
                              const canvas_editview &edit, bool &owned)
{
    project_layer *l = &project.layers[slot];
    owned = false;
    image *cache = l->depth;
    sys_debuglog("layer[%d] stale:%u", slot, canvas_stale(l));
    if (canvas_cachefits(*l, w, h)) {
        sys_debuglog("layer[%d] using cached depthmap", slot);
        return cache;
    }
    image *map = canvas_gendepth(slot, w, h, edit);
    if (!map)
        return nullptr;
    const int tool = edit.rastertool;
    if (!canvas_info(mode).caches) {
        owned = true;
        return map;
    }
    if (!selection || !cache || tool == 7 || tool < 2) {
        img_free(cache);
        l->depth = map;
        canvas_clearstale(l);
        sys_debuglog("layer[%d] updated cached depthmap", slot);
        return map;
    }
    // An edit through a selection previews on the selected part only; the
    // cache keeps the depth from before the edit.
    if (cache->width != w || cache->height != h) {
        sys_log("rescaling layerdepth: %dx%d -> %dx%d", cache->width, cache->height, w, h);
        image *scaled = img_rescalescalar(cache, w, h);
        if (!scaled) {
            owned = true;
            return map;
        }
        img_free(cache);
        l->depth = cache = scaled;
    }
    if (selection->width == w && selection->height == h)
        canvas_pass(map, canvas_mixpass, 0.0f, cache, selection);
    else
        sys_log("job_updatecanvas: selection %dx%d is not the canvas's %dx%d, mix left out", selection->width,
                selection->height, w, h);
    owned = true;
    return map;
}

void job_updatecanvas(void *arg)
{
    project_canvasjobrecord &c = project_canvasjob;
    uint32_t group = (uint32_t)(uintptr_t)arg;
    auto clear = [&c] {
        return !c.pendingcanvas.load(std::memory_order_acquire) && !c.pendingrect.load(std::memory_order_acquire) &&
               !project_blocking(busy_compose);
    };
    if (!clear())
        sys_log("!!!!!! job_updatecanvas: %d updates already in progress !!!!!!!", project_canvasinprogress(0));
    const bool ready = sys_waituntil(clear, canvas_waitlimit, "job_updatecanvas");
    int count = project_canvasinprogress(1);
    uint32_t mode = jobmode.load();
    image *canvas = nullptr;
    const canvas_jobscope scope{mode, group, canvas};
    if (!ready) {
        canvas_giveup(mode, 2, group);
        return;
    }
    // What the generators compare with their queuing time: the layers are
    // read from here on.
    const double composed = sys_seconds();
    const canvas_editview edit = c.edit;
    sys_log("job_updatecanvas... (mode:%u cnt:%d)", mode, count);
    const image *selection = selectionmap;
    if (canvas_info(mode).quality) {
        const float *s = project.size;
        float dx = s[0] - c.lastsize[0], dy = s[1] - c.lastsize[1], dz = s[2] - c.lastsize[2];
        if (dx * dx + dy * dy + dz * dz > 0.0001f)
            jobrebuild.store(1);
        memcpy(c.lastsize, s, sizeof(c.lastsize));
    }
    int32_t w = 0, h = 0;
    if (!project_canvassize(mode, &w, &h)) {
        canvas_giveup(mode, 1, group);
        return;
    }
    c.starttime = sys_seconds();
    canvas = canvas_block("newcanvas", w, h);
    if (!canvas) {
        sys_log("job_updatecanvas: no %dx%d canvas, nothing composed", w, h);
        canvas_giveup(mode, 2, group);
        return;
    }
    canvas_fusion fusion{};
    fusion.canvas = canvas;
    fusion.fill = true;
    fusion.value = project.zfill;
    for (int slot = 0; slot < project_maxlayers; slot++) {
        project_layer *l = &project.layers[slot];
        if (canvas_info(mode).onelayer ? slot != edit.selectedlayer : !canvas_takes(*l, group))
            continue;
        // The waiting layers are blended before a map is made, which may
        // take long: the batch holds other layers' caches only briefly.
        if (fusion.count && !canvas_cachefits(*l, w, h))
            canvas_fuse(fusion, false);
        bool owned = false;
        image *map = canvas_layermap(slot, mode, w, h, selection, edit, owned);
        if (!map)
            continue;
        canvas_fuseadd(fusion, map, canvas_info(mode).onelayer ? img_blendmix : l->blend, owned);
        sys_debuglog("...layer[%d] taken (%3.3fs elapsed)", slot, sys_seconds() - c.starttime);
        if (owned)
            img_free(map);
    }
    canvas_fuse(fusion, true);
    c.lastzsize = project.size[2];
    c.composedgroup = group;
    c.composed = composed;
    c.pendingcanvas.store(canvas, std::memory_order_release);
    project_release(owner_compose);
    sys_log("...job_updatecanvas done (elapsed %.3fs)", sys_seconds() - c.starttime);
}

// Copies [x0, x1) x [y0, y1) of src, inside it, into a new "%s.dr" image.
static image *canvas_copyrect(const image *src, const int32_t *r)
{
    char name[img_maxname];
    snprintf(name, sizeof(name), "%.250s.dr", src->name);
    int w = r[2] - r[0], h = r[3] - r[1];
    size_t bpp = (size_t)src->bytesperpixel;
    image *dst = img_alloc(name, w, h, src->bytesperpixel);
    if (!dst)
        return nullptr;
    for (int y = 0; y < h; y++)
        memcpy(dst->pixels + (size_t)y * w * bpp, src->pixels + ((size_t)(r[1] + y) * src->width + r[0]) * bpp,
               (size_t)w * bpp);
    return dst;
}

// Waits (bounded) for the installer and any running composition, then
// claims the busy flag; false when the wait gave up or the program quits.
static bool canvas_claimrect()
{
    project_canvasjobrecord &c = project_canvasjob;
    return sys_waituntil(
        [&c] {
            if (c.pendingcanvas.load(std::memory_order_acquire) || c.pendingrect.load(std::memory_order_acquire) ||
                project_savebusy)
                return false;
            return project_claim(owner_compose);
        },
        canvas_waitlimit, "job_updatecanvasrect");
}

// Makes the layer's cache fit to be read over r: a cache of another size
// than the canvas is generated again whole, a stale raster cache inside r.
static void canvas_freshcache(int slot, const int32_t *r, int cw, int ch, const canvas_editview &edit)
{
    project_layer *l = &project.layers[slot];
    if (l->depth && (l->depth->width != cw || l->depth->height != ch)) {
        image *map = canvas_gendepth(slot, cw, ch, edit);
        img_free(l->depth);
        l->depth = map;
        if (map)
            canvas_clearstale(l);
        return;
    }
    if (canvas_stale(l)) {
        int32_t copy[4] = {r[0], r[1], r[2], r[3]};
        layer_generatedepth(slot, copy, edit);
    }
}

void job_updatecanvasrect(void *arg)
{
    project_canvasjobrecord &c = project_canvasjob;
    if (!arg) {
        sys_log("job_updatecanvasrect: no rectangle given");
        return;
    }
    const canvas_rectrequest request = *(const canvas_rectrequest *)arg;
    delete (canvas_rectrequest *)arg;
    const int32_t *r = request.rect;
    int w = r[2] - r[0], h = r[3] - r[1];
    sys_debuglog("update canvas rect = %dx%d", w, h);
    if (w < 1 || h < 1)
        return;
    if (!canvas_claimrect())
        return;
    project_canvasinprogress(1);
    image *out = nullptr;
    const canvas_jobscope scope{canvas_none, 0, out};
    sys_debuglog("job_updatecanvasrect...");
    c.starttime = sys_seconds();
    int cw = project.pixelwidth, ch = project.pixelheight;
    if (r[0] < 0 || r[1] < 0 || r[2] > cw || r[3] > ch) {
        sys_log("job_updatecanvasrect: rect (%d,%d)-(%d,%d) outside the %dx%d canvas", r[0], r[1], r[2], r[3], cw,
                ch);
        canvas_giveup(canvas_none, 0);
        return;
    }
    out = canvas_filled("newcanvasrect", w, h);
    if (!out) {
        sys_log("job_updatecanvasrect: no %dx%d rectangle, nothing composed", w, h);
        canvas_giveup(canvas_none, 0);
        return;
    }
    const uint32_t group = request.group;
    for (int slot = 0; slot < project_maxlayers; slot++) {
        project_layer *l = &project.layers[slot];
        if (!canvas_takes(*l, group))
            continue;
        canvas_freshcache(slot, r, cw, ch, request.edit);
        if (!l->depth)
            continue;
        image *part = canvas_copyrect(l->depth, r);
        if (!part)
            continue;
        img_scalarblend(out, part, l->blend, 1.0f);
        img_free(part);
        sys_debuglog("...blended layer[%d] rect[%dx%d] (elapsed %.3fs)", slot, w, h, sys_seconds() - c.starttime);
    }
    canvas_pass(out, canvas_clamppass, 0.0f);
    memcpy(c.rect, r, sizeof(c.rect));
    c.pendingrect.store(out, std::memory_order_release);
    if (request.rebuild)
        jobrebuild.store(1);
    project_release(owner_compose);
    sys_log("...job_updatecanvasrect done (elapsed %.3fs)", sys_seconds() - c.starttime);
}

static void canvas_freemodels(int32_t *models)
{
    for (int i = 0; i < 6; i++)
        if (models[i] != -1) {
            r_modelfree(models[i]);
            models[i] = -1;
        }
}

int project_freecanvas(int canvas, int mesh, int models, int simulation)
{
    (void)mesh; // the display mesh belongs to the viewport, which frees it with its mesh table
    if (!sys_waitunlocked([] { return !project.generating[0] && !project.generating[1]; }, canvas_freelimit,
                          "project_freecanvas")) {
        sys_log("project_freecanvas: a layer generator still runs, the canvas is kept");
        return 0;
    }
    project_canvasrecord &pc = project_canvas;
    if (canvas == canvas_keepold) {
        // Nobody reads it now: the generators are done and the texture goes below.
        canvas_keepspare(pc.img);
        pc.img = nullptr;
    } else if (canvas) {
        img_free(project_canvasjob.sparecanvas.exchange(nullptr, std::memory_order_acq_rel));
        if (pc.img)
            sys_log("freed canvas image");
        img_free(pc.img);
        pc.img = nullptr;
    }
    if (canvas && pc.depthtexture != -1) {
        r_freetexture(pc.depthtexture);
        pc.depthtexture = -1;
    }
    if (models) {
        sys_log("removing canvas models...");
        canvas_freemodels(pc.models);
        sys_log("...removed canvas models");
    }
    if (!simulation)
        return 1;
    // A finished simulation run not yet taken holds the depth-map too.
    if (sim_freemap())
        sys_log("freed simulation image");
    if (pc.simproxy) {
        img_free(pc.simproxy);
        pc.simproxy = nullptr;
        sys_log("freed simulation proxy image");
    }
    sys_log("removing simulation models...");
    canvas_freemodels(pc.simmodels);
    sys_log("...removed simulation models");
    if (pc.simtexture != -1) {
        sys_log("removing simulation depth texture...");
        r_freetexture(pc.simtexture);
        pc.simtexture = -1;
        sys_log("...removed simulation depth texture");
    }
    if (pc.simproxytexture != -1) {
        sys_log("removing simulation proxy texture...");
        r_freetexture(pc.simproxytexture);
        pc.simproxytexture = -1;
        sys_log("...removed simulation proxy texture");
    }
    return 1;
}

void project_freeopmodels()
{
    for (projop &op : project.ops)
        for (int32_t *m : {&op.contmodel, &op.meshmodel, &op.pathmodel, &op.overmodel})
            if (*m != -1) {
                r_modelfree(*m);
                *m = -1;
            }
}
