// New layers from a maker's payload. A drawing's paths-layers are made in
// two steps: each takes its slot as its path's box allows, then all are
// placed from the box of them all; slots move while later layers are put
// after the selection, so the second step finds each by its identity.
#include "project/newlayer.h"

#include "geom/path.h"
#include "project/busy.h"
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
    layer_event(slot);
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

// The layer of one path normalised into its box; -1 when the table is full
// (the path stays the caller's).
static int newlayer_pathslayer(path *p, const path_box &box, const char *file, int above, double started)
{
    int slot = project_layerallocabove(layer_paths, above);
    if (slot < 0)
        return -1;
    project_layer &l = project.layers[slot];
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

// Layers for the n paths, placed together: the slots made, in table order.
// Every path not taken by a layer is freed.
static std::vector<int32_t> newlayer_placepaths(path **paths, int n, const layer_pathsplacing &place,
                                                const char *file, int above, const char *caller)
{
    std::vector<newlayer_placed> placed;
    path_box sum{path_emptymin, path_emptymin, -path_emptymin, -path_emptymin};
    for (int i = 0; i < n; i++) {
        path_box box;
        if (!newlayer_pathbox(paths[i], &box)) {
            sys_log("%s: vector shape[%d] of \"%s\" has no extent, skipping", caller, i, file);
            path_free(paths[i]);
            continue;
        }
        sys_log("vector shape[%d] bounds = (%f,%f)(%f,%f)", i, box.minx, box.miny, box.maxx, box.maxy);
        sum = {std::min(sum.minx, box.minx), std::min(sum.miny, box.miny), std::max(sum.maxx, box.maxx),
               std::max(sum.maxy, box.maxy)};
        int slot = newlayer_pathslayer(paths[i], box, file, above, place.started);
        if (slot < 0) {
            path_free(paths[i]);
            continue;
        }
        placed.push_back({project.layers[slot].uid, box});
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
static void newlayer_queuemulti(const std::vector<int32_t> &slots, const char *caller)
{
    int n = (int)slots.size();
    msg_stream olds, news;
    if (!msg_alloc(&olds, 4 * n) || !msg_alloc(&news)) {
        sys_log("%s: no buffer for the undo event", caller);
        sys_free(olds.buffer);
        return;
    }
    if (layer_writemulti(&olds, slots.data(), n, 0) && layer_writemulti(&news, slots.data(), n, 1))
        event_queue(event_layeraddmulti, n, (uint32_t)olds.position, olds.buffer, (uint32_t)news.position,
                    news.buffer);
    else
        sys_log("%s: the undo event could not be written", caller);
    sys_free(olds.buffer);
    sys_free(news.buffer);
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
    std::vector<int32_t> slots = newlayer_placepaths(paths, n, place, file, above, caller);
    if (slots.empty())
        return 0;
    newlayer_queuemulti(slots, caller);
    return (int)slots.size();
}
