// New layers from a maker's payload. A drawing's paths-layers are made in
// two steps: each takes its slot as its path's box allows, then all are
// placed from the box of them all; slots move while later layers are put
// after the selection, so the second step finds each by its identity. No
// layer stays without its undo event: when the event cannot be written (no
// memory for it) the new slots are taken back and the project is as it was.
#include "project/newlayer.h"

#include "geom/path.h"
#include "project/busy.h"
#include "project/project.h"
#include "project/layer.h"
#include "project/layeractions.h"
#include "project/undo.h"
#include "sys/event.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/msg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// ------------------------------------------------------------- one layer

static bool newlayer_hascontent(const layer_payload &p)
{
    switch (p.type) {
    case layer_raster:
        return p.data.img != nullptr;
    case layer_paths:
        return p.data.pth != nullptr;
    case layer_model:
        return p.data.mesh >= 0 && p.data.mesh < project_maxmeshes;
    default:
        return false;
    }
}

static void newlayer_size(project_layer &l, int slot, const layer_payload &p)
{
    if (p.sizing == layer_sizegiven) {
        memcpy(l.size, p.size, sizeof(l.size));
        return;
    }
    l.size[2] = p.size[2];
    project_layerfitsize(slot);
    if (p.sizing == layer_sizefitdepth)
        l.size[2] = std::min(p.size[2] * l.size[0] / p.size[0], project.size[2]);
}

// The reason every refusal for want of memory leaves for the maker's box.
static void newlayer_nomemory(const char *caller, const char *what)
{
    sys_setreason("it is too large for the memory available; nothing was added");
    sys_log("%s: no memory for %s; nothing was added", caller, what);
}

// The state a new layer changes beyond its slot: the unsaved mark.
struct newlayer_mark {
    project_unsavedmark unsaved = project_getmark();
};

// Takes back the new layers in slots (their contents freed with them),
// highest first, so the layers after them close up as they were, and the
// unsaved mark as it was before they came.
static void newlayer_takeback(std::vector<int32_t> slots, const newlayer_mark &mark)
{
    std::sort(slots.rbegin(), slots.rend());
    for (int32_t slot : slots)
        if (project_layerfree(slot))
            layer_closegap(slot);
    project_setmark(mark.unsaved);
}

// The "layer add" event of the layer in slot, its blob handed to the ring
// rather than copied (an image's blob is the image). False when the blob
// could not be written.
static bool newlayer_queueadd(int slot)
{
    msg_stream m;
    if (!msg_alloc(&m))
        return false;
    layer_write(&m, slot);
    if (m.failed) {
        sys_free(m.buffer);
        return false;
    }
    // The stream grew by doubling; the ring keeps only the bytes written.
    void *blob = m.position > 0 ? sys_realloc(m.buffer, m.position) : nullptr;
    if (!blob)
        blob = m.buffer;
    sys_log("layer[%02d] event (remove:%d)", slot, 0);
    return event_queueowned(event_layeraddremove, slot, 0, nullptr, (uint32_t)m.position, blob) != 0;
}

int project_makelayer(const layer_payload &p, int above, const char *caller)
{
    if (!newlayer_hascontent(p)) {
        sys_log("%s: no content for a new layer of type %d", caller, p.type);
        return -1;
    }
    // The look is copied before the new slot moves the layers after it.
    project_layer look{};
    if (p.look)
        look = *p.look;
    const newlayer_mark mark;
    const int slot = project_newlayer(p.type, above, caller);
    if (slot < 0)
        return -1;
    project_layer &l = project.layers[slot];
    if (p.look)
        layer_copystate(l, look);
    l.data = p.data;
    if (p.type == layer_model) {
        project_meshuses[p.data.mesh]++;
        l.rendermodel = layer_meshmodel ? layer_meshmodel(p.data.mesh) : -1;
    }
    l.stale = 1;
    if (p.placed)
        memcpy(l.pos, p.pos, sizeof(l.pos));
    l.aspect = p.aspect;
    newlayer_size(l, slot, p);
    if (p.file)
        project_layernamefrompath(slot, p.file);
    l.groups = 1u << project_layergroup;
    if (!newlayer_queueadd(slot)) {
        // The content goes back to the maker as it came.
        if (p.type == layer_model) {
            project_meshuses[p.data.mesh]--;
            l.data.mesh = -1;
        } else {
            l.data.img = nullptr;
        }
        newlayer_takeback({slot}, mark);
        newlayer_nomemory(caller, "the new layer's undo record");
        return -1;
    }
    return slot;
}

// ------------------------------------------------------- a drawing's paths

// A path's box, a line's grown by 5 % of its length on every side so that
// it keeps a size. False when even that leaves it without width or height
// (a single point, or no curve at all).
static bool newlayer_pathbox(const path *p, path_box *box)
{
    path_box b = path_bounds(p);
    float w = b.maxx - b.minx, h = b.maxy - b.miny;
    if (w * h < 0.001f) {
        float grow = 0.05f * std::max(w, h);
        b.minx -= grow;
        b.miny -= grow;
        b.maxx += grow;
        b.maxy += grow;
    }
    *box = b;
    w = b.maxx - b.minx;
    h = b.maxy - b.miny;
    return w > 0.0f && h > 0.0f && std::isfinite(w * h);
}

struct newlayer_placed {
    uint32_t uid; // slots move while later layers are placed after the selection
    path_box box;
};

// The layer of one path normalised into its box (here, unless normalised
// already); -1 when the table is full (the path stays the caller's).
static int newlayer_pathslayer(path *p, const path_box &box, bool normalised, const char *file, int above,
                               double started)
{
    int slot = project_layerallocabove(layer_paths, above);
    if (slot < 0)
        return -1;
    project_layer &l = project.layers[slot];
    if (!normalised)
        path_normalize(p, box);
    l.data.pth = p;
    l.stale = 1;
    l.aspect = (box.maxy - box.miny) / (box.maxx - box.minx);
    project_layernamefrompath(slot, file);
    l.groups = 1u << project_layergroup;
    sys_log("...added layer[%02d] \"%s\" (%2.2fs)", slot, l.name, sys_seconds() - started);
    sys_log(" layer[%02d].bounds = (%f,%f)(%f,%f)", slot, box.minx, box.miny, box.maxx, box.maxy);
    return slot;
}

// The scale and offset that take the summed box onto the canvas.
struct newlayer_frame {
    float sx, sy, ox, oy;
    float minx, miny;
};

static newlayer_frame newlayer_fit(const path_box &sum, const layer_pathsplacing &place)
{
    newlayer_frame f{};
    const float *canvas = project.size;
    if (place.fit) {
        float w = sum.maxx - sum.minx, h = sum.maxy - sum.miny, a = h / w;
        f.minx = sum.minx;
        f.miny = sum.miny;
        if (project.aspect > a) {
            f.sx = canvas[0] / w;
            f.sy = a * canvas[0] / h;
            f.oy = 0.5f * canvas[1] - 0.5f * a * canvas[0];
        } else {
            f.sy = canvas[1] / h;
            f.sx = canvas[1] / a / w;
            f.ox = 0.5f * canvas[0] - 0.5f * canvas[1] / a;
        }
        return f;
    }
    f.ox = 0.5f * canvas[0];
    f.oy = 0.5f * canvas[1];
    f.sx = f.sy = place.scale;
    return f;
}

static void newlayer_position(int slot, const path_box &b, const newlayer_frame &f)
{
    project_layer &l = project.layers[slot];
    l.pos[0] = (0.5f * (b.minx + b.maxx) - f.minx) * f.sx + f.ox;
    l.pos[1] = (0.5f * (b.miny + b.maxy) - f.miny) * f.sy + f.oy;
    l.pos[2] = 0.0f;
    l.size[0] = (b.maxx - b.minx) * f.sx;
    l.size[1] = (b.maxy - b.miny) * f.sy;
    l.size[2] = project.size[2];
    sys_log("...loaded layer[%d] \"%s\" (org:%f,%f size:%f,%f)", slot, l.name, l.pos[0], l.pos[1], l.size[0],
            l.size[1]);
}

// One path for the layers to be made: its box found (here, unless
// prepared) and whether it is normalised into it already.
struct newlayer_source {
    path *p;
    path_box box;
    bool prepared;
};

// Layers for the paths, placed together: the slots made, in table order,
// and in uids the identity of the layer of each source (-1 none). Every path not taken by a
// layer is freed.
static std::vector<int32_t> newlayer_placepaths(const std::vector<newlayer_source> &sources,
                                                const layer_pathsplacing &place, const char *file, int above,
                                                const char *caller, std::vector<int64_t> *uids = nullptr)
{
    std::vector<newlayer_placed> placed;
    path_box sum{path_emptymin, path_emptymin, -path_emptymin, -path_emptymin};
    const int n = (int)sources.size();
    if (uids)
        uids->assign(sources.size(), -1);
    for (int i = 0; i < n; i++) {
        path *p = sources[i].p;
        path_box box = sources[i].box;
        if (!p)
            continue;
        if (!sources[i].prepared && !newlayer_pathbox(p, &box)) {
            sys_log("%s: vector shape[%d] of \"%s\" has no extent, skipping", caller, i, file);
            path_free(p);
            continue;
        }
        sys_log("vector shape[%d] bounds = (%f,%f)(%f,%f)", i, box.minx, box.miny, box.maxx, box.maxy);
        sum = {std::min(sum.minx, box.minx), std::min(sum.miny, box.miny), std::max(sum.maxx, box.maxx),
               std::max(sum.maxy, box.maxy)};
        int slot = newlayer_pathslayer(p, box, sources[i].prepared, file, above, place.started);
        if (slot < 0) {
            path_free(p);
            continue;
        }
        placed.push_back({project.layers[slot].uid, box});
        if (uids)
            (*uids)[i] = project.layers[slot].uid;
    }
    std::vector<int32_t> slots;
    if (placed.empty())
        return slots;
    if (n > 1)
        sys_log(" summed paths-layer bounds = %f,%f -> %f,%f", sum.minx, sum.miny, sum.maxx, sum.maxy);
    newlayer_frame f = newlayer_fit(sum, place);
    for (const newlayer_placed &p : placed) {
        int slot = project_findlayeruid(p.uid);
        newlayer_position(slot, p.box, f);
        slots.push_back(slot);
    }
    std::sort(slots.begin(), slots.end());
    return slots;
}

// One "layer addmulti" event for the layers made: the old blob lists their
// slots, the new one each slot with its layer. The slots go in table order,
// so that a redo, inserting them one by one, puts each back where it is.
// False when it could not be written.
static bool newlayer_queuemulti(const std::vector<int32_t> &slots)
{
    int n = (int)slots.size();
    msg_stream olds, news;
    bool queued = msg_alloc(&olds, 4 * n) && msg_alloc(&news) && layer_writemulti(&olds, slots.data(), n, 0) &&
                  layer_writemulti(&news, slots.data(), n, 1);
    if (queued) {
        void *blob = sys_realloc(news.buffer, news.position);
        if (blob)
            news.buffer = (uint8_t *)blob;
        queued = event_queueowned(event_layeraddmulti, n, (uint32_t)olds.position, olds.buffer,
                                  (uint32_t)news.position, news.buffer);
        news.buffer = nullptr; // the ring's, or freed by its refusal
    }
    sys_free(olds.buffer);
    sys_free(news.buffer);
    return queued;
}

int project_makepathslayers(path **paths, int n, const layer_pathsplacing &place, const char *file, int above,
                            const char *caller)
{
    // The maker's box says why no layer came: not the drawing's fault.
    if (project_refuse(busy_layeradd, caller)) {
        const uint32_t in = project_blocking(busy_layeradd);
        sys_setreason("the layers are in use by the %s; try again when it is done", project_ownername(in & -in));
        for (int i = 0; i < n; i++)
            path_free(paths[i]);
        return 0;
    }
    std::vector<newlayer_source> sources;
    for (int i = 0; i < n; i++)
        sources.push_back({paths[i], {}, false});
    const newlayer_mark mark;
    std::vector<int32_t> slots = newlayer_placepaths(sources, place, file, above, caller);
    if (slots.empty())
        return 0;
    if (!newlayer_queuemulti(slots)) {
        newlayer_takeback(slots, mark);
        newlayer_nomemory(caller, "the new layers' undo record");
        return 0;
    }
    return (int)slots.size();
}

// ------------------------------------------------------- prepared paths

// The head of a layer's share of the "layer addmulti" blob, as
// layer_writemulti writes it: the slot, then the layer record.
constexpr int32_t newlayer_headsize = 4 + (int32_t)sizeof(project_layer);

bool project_preparebox(path *p, layer_preparedpath *out)
{
    *out = {};
    if (!p || !newlayer_pathbox(p, &out->box)) {
        path_free(p);
        return false;
    }
    path_normalize(p, out->box);
    out->p = p;
    return true;
}

bool project_prepareblob(layer_preparedpath *out)
{
    // Sized for the whole blob at once: grown by doubling, a drawing of a
    // million circles was copied again at every step up to 400 MB.
    const path *p = out->p;
    const int64_t need = newlayer_headsize + 64 + 24 * (int64_t)(p ? p->csz : 0) + 44 * (int64_t)(p ? p->ksz : 0);
    msg_stream m;
    if (!p || need >= INT32_MAX || !msg_alloc(&m, (int32_t)need))
        return false;
    // The head is filled in when the slot is known; the path follows it as
    // layer_write writes it.
    const uint8_t head[newlayer_headsize] = {};
    if (!msg_write(&m, head, newlayer_headsize) || !msg_writepath(&m, out->p)) {
        sys_log("project_prepareblob: the path's undo blob could not be written");
        sys_free(m.buffer);
        return false;
    }
    out->blob = m.buffer;
    out->size = m.position;
    return true;
}

void project_freeprepared(layer_preparedpath *out)
{
    path_free(out->p);
    sys_free(out->blob);
    *out = {};
}

// Fills the head of a prepared blob with slot's number and layer record.
static bool newlayer_fillhead(uint8_t *blob, int32_t slot)
{
    msg_stream h;
    if (!msg_alloc(&h, 2 * newlayer_headsize))
        return false;
    const bool ok = msg_writeint(&h, slot) && msg_write(&h, &project.layers[slot], (int32_t)sizeof(project_layer)) &&
                    h.position == newlayer_headsize;
    if (ok)
        memcpy(blob, h.buffer, newlayer_headsize);
    sys_free(h.buffer);
    return ok;
}

// The event of prepared layers: the slots, and their blobs joined in table
// order, heads filled. A single blob goes to the event as it is. False when
// it could not be written.
static bool newlayer_queueprepared(const std::vector<int32_t> &slots, const std::vector<int64_t> &uids,
                                   layer_preparedpath *prepared, int n)
{
    std::vector<layer_preparedpath *> order;
    int64_t total = 0;
    for (int32_t slot : slots) {
        layer_preparedpath *found = nullptr;
        for (int i = 0; i < n && !found; i++)
            if (uids[i] == (int64_t)project.layers[slot].uid)
                found = &prepared[i];
        if (!found || !found->blob || !newlayer_fillhead(found->blob, slot))
            return false;
        order.push_back(found);
        total += found->size;
    }
    msg_stream olds;
    if (total > INT32_MAX || !msg_alloc(&olds, 4 * (int32_t)slots.size() + 16) ||
        !layer_writemulti(&olds, slots.data(), (int)slots.size(), 0)) {
        sys_free(olds.buffer);
        return false;
    }
    uint8_t *news = nullptr;
    if (order.size() == 1) {
        news = order[0]->blob;
        order[0]->blob = nullptr;
    } else if ((news = (uint8_t *)sys_malloc((int32_t)total))) {
        int64_t at = 0;
        for (layer_preparedpath *p : order) {
            memcpy(news + at, p->blob, (size_t)p->size);
            at += p->size;
        }
    }
    const bool queued = news && event_queueowned(event_layeraddmulti, (int32_t)slots.size(),
                                                 (uint32_t)olds.position, olds.buffer, (uint32_t)total, news);
    sys_free(olds.buffer);
    return queued;
}

// Every prepared path has the blob of its undo record: a path without one
// (its blob could not be written) would make a layer no undo takes away.
static bool newlayer_recordable(const layer_preparedpath *prepared, int n)
{
    for (int i = 0; i < n; i++)
        if (prepared[i].p && !prepared[i].blob)
            return false;
    return true;
}

int project_installpathslayers(layer_preparedpath *prepared, int n, const layer_pathsplacing &place,
                               const char *file, int above, const char *caller)
{
    if (project_refuse(busy_layeradd, caller)) {
        const uint32_t in = project_blocking(busy_layeradd);
        sys_setreason("the layers are in use by the %s; try again when it is done", project_ownername(in & -in));
        for (int i = 0; i < n; i++)
            project_freeprepared(&prepared[i]);
        return 0;
    }
    const bool recordable = newlayer_recordable(prepared, n);
    std::vector<newlayer_source> sources;
    for (int i = 0; i < n; i++) {
        sources.push_back({recordable ? prepared[i].p : nullptr, prepared[i].box, true});
        if (recordable)
            prepared[i].p = nullptr; // the layers own them now, or they were freed
    }
    const newlayer_mark mark;
    std::vector<int64_t> uids;
    std::vector<int32_t> slots = newlayer_placepaths(sources, place, file, above, caller, &uids);
    bool made = !slots.empty();
    if (made && !newlayer_queueprepared(slots, uids, prepared, n)) {
        newlayer_takeback(slots, mark);
        made = false;
    }
    if (!recordable || (!slots.empty() && !made))
        newlayer_nomemory(caller, "the new layers' undo record");
    for (int i = 0; i < n; i++)
        project_freeprepared(&prepared[i]);
    return made ? (int)slots.size() : 0;
}
