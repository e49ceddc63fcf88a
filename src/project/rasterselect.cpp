// Area-selection actions (see rasterselect.h). The mask is canvas-sized;
// New Layer From Selection maps it into the layer's raster first (the
// layer may be turned, mirrored or cropped), so the crop and its weights
// are taken in the raster's own pixels and the new layer lands on the same
// canvas spot as the pixels it copies.
#include "project/rasterselect.h"

#include "img/blend.h"
#include "img/image.h"
#include "project/brush.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/transform.h"
#include "project/undo.h"
#include "sys/event.h"
#include "sys/log.h"
#include "sys/mem.h"

#include <algorithm>
#include <cstdio>

static void selection_showall()
{
    image *all = img_allocfloat("rasterselect", 2, 2);
    if (!all)
        return;
    std::fill((float *)all->pixels, (float *)all->pixels + 4, 1.0f);
    brush_showselection(all);
    img_free(all);
}

int selection_all()
{
    if (project_refuse(busy_selection, "selection_all"))
        return 0;
    if (selectionmap) {
        int32_t size = 0;
        uint8_t *old = brush_selectionblob(selectionmap, &size);
        if (old)
            event_queue(event_rasterselection, project_selectedlayer, (uint32_t)size, old, 0, nullptr);
        sys_free(old);
        img_free(selectionmap);
        selectionmap = nullptr;
    } else {
        event_queue(event_rasterselection, project_selectedlayer, 0, nullptr, 0, nullptr);
    }
    selection_showall();
    return 1;
}

int selection_invert()
{
    if (!img_isscalar(selectionmap, "selection_invert") || project_refuse(busy_selection, "selection_invert"))
        return 0;
    int32_t oldsize = 0, newsize = 0;
    uint8_t *old = brush_selectionblob(selectionmap, &oldsize);
    float *p = (float *)selectionmap->pixels;
    for (size_t i = 0; i < (size_t)selectionmap->width * selectionmap->height; i++)
        p[i] = 1.0f - p[i];
    uint8_t *now = brush_selectionblob(selectionmap, &newsize);
    if (old && now)
        event_queue(event_rasterselection, project_selectedlayer, (uint32_t)oldsize, old, (uint32_t)newsize, now);
    sys_free(old);
    sys_free(now);
    brush_showselection(selectionmap);
    return 1;
}

// A canvas-sized map of 1.0: what merge, remove and intersect start from
// when nothing was selected yet.
static image *selection_fullmap(int w, int h)
{
    image *all = img_allocfloat("selection", w, h);
    if (all)
        std::fill((float *)all->pixels, (float *)all->pixels + (size_t)w * h, 1.0f);
    return all;
}

// Clamps every weight of the map into 0..1.
static void selection_clamp(image *map)
{
    if (map)
        img_clampunit(map->width * map->height, (float *)map->pixels);
}

int selection_apply(image *pending, int mode, float opacity, int layer)
{
    if (!pending)
        return 0;
    if (project_refuse(busy_selection, "selection_apply")) {
        img_free(pending);
        return 0;
    }
    sys_log("updating selectionmap...");
    uint8_t *old = nullptr;
    int32_t oldsize = 0;
    if (selectionmap) {
        old = brush_selectionblob(selectionmap, &oldsize);
        if (!old) {
            sys_log("selection_apply: no buffer for the old selection, nothing changed");
            img_free(pending);
            return 0;
        }
    } else if (mode != 0) {
        selectionmap = selection_fullmap(pending->width, pending->height);
        if (!selectionmap) {
            img_free(pending);
            return 0;
        }
    }
    float *p = (float *)pending->pixels;
    const size_t n = (size_t)pending->width * pending->height;
    switch (mode) {
    case 1:
        img_scalarblend(selectionmap, pending, img_blendmaximum, opacity);
        break;
    case 2:
        for (size_t i = 0; i < n; i++)
            p[i] = 1.0f - p[i] * opacity;
        img_scalarblend(selectionmap, pending, img_blendminimum, 1.0f);
        break;
    case 3:
        img_scalarblend(selectionmap, pending, img_blendminimum, opacity);
        break;
    default:
        for (size_t i = 0; i < n; i++)
            p[i] *= opacity;
        img_free(selectionmap);
        snprintf(pending->name, sizeof(pending->name), "selection");
        selectionmap = pending;
        pending = nullptr;
        break;
    }
    img_free(pending);
    selection_clamp(selectionmap);
    int32_t newsize = 0;
    uint8_t *now = brush_selectionblob(selectionmap, &newsize);
    if (now)
        event_queue(event_rasterselection, layer, (uint32_t)oldsize, old, (uint32_t)newsize, now);
    else
        sys_log("selection_apply: no buffer for the new selection, no undo step");
    sys_free(old);
    sys_free(now);
    brush_showselection(selectionmap);
    return 1;
}

// The crop of the raster over the selected pixels, multiplied by their
// weights; rect gets the pixel rectangle x0, y0, x1, y1 (ends exclusive).
static image *selection_crop(int slot, int *rect)
{
    const image *img = project.layers[slot].data.img;
    image *weights = layer_selectionweights(slot);
    if (!weights)
        return nullptr;
    image *wcrop = img_novelrect(weights, 0.0f, rect);
    img_free(weights);
    if (!wcrop) {
        sys_log("selection_newlayer: no selected pixel on the layer");
        return nullptr;
    }
    const float frac[4] = {(float)rect[0] / img->width, (float)rect[1] / img->height, (float)rect[2] / img->width,
                           (float)rect[3] / img->height};
    image *crop = img_croprect(img, frac);
    if (crop && (crop->width != wcrop->width || crop->height != wcrop->height)) {
        sys_log("selection_newlayer: crop %dx%d does not match its weights %dx%d", crop->width, crop->height,
                wcrop->width, wcrop->height);
        img_free(crop);
        crop = nullptr;
    }
    if (crop) {
        float *c = (float *)crop->pixels;
        const float *w = (const float *)wcrop->pixels;
        for (size_t i = 0; i < (size_t)crop->width * crop->height; i++)
            c[i] *= w[i];
    }
    img_free(wcrop);
    return crop;
}

int selection_newlayer()
{
    if (project_refuse(busy_layeradd, "selection_newlayer"))
        return -1;
    const int src = project_selectedlayer;
    if (src < 0 || src >= project_maxlayers || project.layers[src].type == layer_free) {
        sys_error("Selected layer is null!");
        return -1;
    }
    if (project.layers[src].type != layer_raster || !img_isscalar(project.layers[src].data.img, "selection_newlayer"))
        return -1;
    const int wi = project.layers[src].data.img->width, hi = project.layers[src].data.img->height;
    int rect[4];
    image *crop = selection_crop(src, rect);
    if (!crop)
        return -1;
    // The whole raster's frame: the crop of the selected pixels is placed
    // within it, not within the layer's visible part.
    project_layer frame = project.layers[src];
    double origin[2], footprint[2];
    layer_uncropped(src, origin, footprint);
    frame.pos[0] = (float)origin[0];
    frame.pos[1] = (float)origin[1];
    frame.size[0] = (float)footprint[0];
    frame.size[1] = (float)footprint[1];
    const float local[3] = {0.5f * (rect[0] + rect[2]) / wi - 0.5f, 0.5f - 0.5f * (rect[1] + rect[3]) / hi, 0.0f};
    float centre[3];
    layer_transformpoint(centre, local, &frame);
    const int slot = project_layeralloc(layer_raster);
    if (slot < 0) {
        // The table is full: the crop has no layer to go to.
        img_free(crop);
        return -1;
    }
    // Placing the new slot after the source moves the source down by one
    // when the free slot lay below it.
    const int from = slot == src ? src - 1 : src;
    project_layer &l = project.layers[slot];
    layer_copystate(l, project.layers[from]);
    l.pos[0] = centre[0];
    l.pos[1] = centre[1];
    l.size[0] = (float)((double)(rect[2] - rect[0]) / wi * footprint[0]);
    l.size[1] = (float)((double)(rect[3] - rect[1]) / hi * footprint[1]);
    l.crop[0] = l.crop[1] = 0.0f;
    l.crop[2] = l.crop[3] = 1.0f;
    l.data.img = crop;
    l.stale = 1;
    project_layername(slot, project.layers[from].name);
    project_countgroups();
    layer_event(slot);
    project_updatecanvas(0, canvas_view, (uint32_t)project_layergroup);
    sys_log("selection_newlayer: layer[%02d] from layer[%02d] pixels %d,%d..%d,%d", slot, from, rect[0], rect[1],
            rect[2], rect[3]);
    return slot;
}
