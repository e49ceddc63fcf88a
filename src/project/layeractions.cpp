// The layer list's actions. Duplicating allocates the slot first and copies
// the record with every handle cleared before the data, so a failed copy
// frees nothing of the source's; a group or visibility change snapshots the
// record before it and queues the pair as one undo event.
#include "project/layeractions.h"

#include "geom/path.h"
#include "img/image.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/canvasinstall.h"
#include "project/editor.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/undo.h"
#include "sys/config.h"
#include "sys/event.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/msg.h"
#include "text/sysfont.h"
#include "text/text.h"

#include <algorithm>
#include <cstdio>

// ------------------------------------------------------------- duplicate

// The text object's font as its place in the alphabetical order, -1 none.
static int layeractions_fontposition(int32_t font)
{
    for (int p = 0; sys_fontorder && p < sys_fontcount; p++)
        if (sys_fontorder[p] == font)
            return p;
    return -1;
}

static bool layeractions_copytext(project_layer &to, const project_layer &from)
{
    int t = from.data.text;
    int position = text_objects && t >= 0 && t < text_maxobjects ? layeractions_fontposition(text_objects[t].font) : -1;
    int copy = -1;
    if (position >= 0) {
        const text_object &o = text_objects[t];
        float q = cfg_getf(cfg_canvasquality);
        copy = text_alloc(position, o.ptsize, o.spacing, (float)project.ppi * (q + (1.0f - q) * 0.1f), o.text);
    }
    if (copy < 0) {
        sys_log("...failed to duplicate text[%d]", t);
        return false;
    }
    sys_log("...duplicated text[%d] to text[%d]", t, copy);
    to.data.text = copy;
    return true;
}

// The copy's own data by type. A model-layer shares the mesh but gets its
// own render model: each layer frees its render model with its slot.
static bool layeractions_copydata(int slot, const project_layer &from)
{
    project_layer &to = project.layers[slot];
    switch (from.type) {
    case layer_raster:
        to.data.img = img_copy(from.data.img);
        return to.data.img != nullptr;
    case layer_paths:
        to.data.pth = from.data.pth ? path_copy(from.data.pth) : nullptr;
        if (!to.data.pth)
            return false;
        layer_bounds(slot);
        return true;
    case layer_model:
        if (from.data.mesh < 0 || from.data.mesh >= project_maxmeshes)
            return false;
        to.data.mesh = from.data.mesh;
        project_meshuses[to.data.mesh]++;
        to.rendermodel = layer_meshmodel ? layer_meshmodel(to.data.mesh) : -1;
        return true;
    case layer_text:
        return layeractions_copytext(to, from);
    default:
        return false;
    }
}

// Copies the record onto the new slot with every handle cleared first, so
// that freeing a failed copy releases nothing of the source's.
static void layeractions_copyrecord(int slot, const project_layer &from)
{
    project_layer &to = project.layers[slot];
    uint32_t uid = to.uid;
    to = from;
    to.uid = uid;
    to.data.img = nullptr;
    if (from.type == layer_model || from.type == layer_text)
        to.data.mesh = -1;
    to.depth = nullptr;
    to.rendermodel = -1;
    project_layername(slot, from.name);
}

static bool layeractions_inuse(int slot)
{
    return slot >= 0 && slot < project_maxlayers && project.layers[slot].type != layer_free;
}

int project_duplicatelayer(int slot, int joingroup)
{
    // The copy may move the source's slot, and both records are read by the
    // jobs that read layers.
    if (project_refuse(busy_layerduplicate, "project_duplicatelayer"))
        return -1;
    if (slot < 0 || slot >= project_maxlayers) {
        sys_error("No layer selected!");
        return -1;
    }
    if (project.layers[slot].type == layer_free) {
        sys_error("Selected layer is null!");
        return -1;
    }
    if (joingroup < -1 || joingroup >= project_maxgroups) {
        sys_log("project_duplicatelayer: no layer group %d", joingroup);
        return -1;
    }
    int n = project_layerallocabove(project.layers[slot].type, slot);
    if (n < 0)
        return -1;
    // The new slot stands right after the source, which moved down by one
    // when the free slot was below it.
    int src = n > slot ? slot : slot - 1;
    const project_layer &from = project.layers[src];
    sys_log("copying layer %d (%s) to layer %d", src, from.name, n);
    layeractions_copyrecord(n, from);
    if (!layeractions_copydata(n, from)) {
        sys_log("project_duplicatelayer: the data of layer[%02d] could not be copied", src);
        project_layerfree(n);
        layer_closegap(n);
        return -1;
    }
    project_layer &l = project.layers[n];
    if (from.depth && !(l.depth = img_copy(from.depth)))
        sys_log("project_duplicatelayer: no copy of layer[%02d]'s depth map; it is generated again", src);
    l.stale = 1;
    if (joingroup >= 0)
        l.groups |= 1u << joingroup;
    project_countgroups();
    layer_event(n);
    return n;
}

// ------------------------------------------------------- order

int project_movelayer(int slot, int up)
{
    if (!layeractions_inuse(slot)) {
        sys_log("project_movelayer: no layer in slot %d", slot);
        return -1;
    }
    // The pair that swaps, and where the moved layer lands.
    int pair = up ? slot : slot - 1;
    if (pair < 0 || pair > project_maxlayers - 2 || (up && !layeractions_inuse(slot + 1))) {
        sys_log("project_movelayer: layer[%02d] is already at the %s of the list", slot, up ? "top" : "bottom");
        return -1;
    }
    if (project_refuse(busy_layermove, "project_movelayer"))
        return -1;
    if (!project_swaplayers(pair))
        return -1;
    event_queue(event_layerswapnext, pair, 0, nullptr, 0, nullptr);
    const int to = up ? slot + 1 : slot - 1;
    if (project_layershown(project.layers[to]))
        project_updatecanvas(1, canvas_view, (uint32_t)project_layergroup);
    return to;
}

// ------------------------------------------------------- group, visibility

// The undo event of a group or visibility change: the record before it and
// after it.
static void layeractions_statechanged(int slot, const project_layer &old)
{
    project_layer &l = project.layers[slot];
    event_queue(event_layerstate, slot, layer_recordbytes, &old, layer_recordbytes, &l);
    l.stale = 1;
}

// The composition and the layer generators read these bits on a worker.
static bool layeractions_maytoggle(int slot, const char *caller)
{
    if (!layeractions_inuse(slot)) {
        sys_log("%s: no layer in slot %d", caller, slot);
        return false;
    }
    return !project_refuse(busy_layertoggle, caller);
}

int project_setlayergroup(int slot, int group, int member)
{
    if (group < 0 || group >= project_maxgroups) {
        sys_log("project_setlayergroup: no layer group %d", group);
        return 0;
    }
    if (!layeractions_maytoggle(slot, "project_setlayergroup"))
        return 0;
    project_layer &l = project.layers[slot];
    const uint32_t bit = 1u << group;
    if (((l.groups & bit) != 0) == (member != 0))
        return 1;
    project_layer old = l;
    sys_log("toggled layer group (%d)", (int)(l.groups >> group & 1u));
    l.groups ^= bit;
    sys_log("toggled layer[%02d] group inclusions (%04X)", slot, l.groups);
    layeractions_statechanged(slot, old);
    return 1;
}

int project_setlayerhidden(int slot, int hidden)
{
    if (!layeractions_maytoggle(slot, "project_setlayerhidden"))
        return 0;
    project_layer &l = project.layers[slot];
    if (((l.flags & layer_hidden) != 0) == (hidden != 0))
        return 1;
    project_layer old = l;
    l.flags ^= layer_hidden;
    layeractions_statechanged(slot, old);
    return 1;
}

int project_renamelayer(int slot, const char *name)
{
    if (!layeractions_inuse(slot)) {
        sys_log("project_renamelayer: no layer in slot %d", slot);
        return 0;
    }
    // A name is part of the record the jobs that read layers take, and a
    // save writes it.
    if (project_refuse(busy_layerstate, "project_renamelayer"))
        return 0;
    // No undo event: a rename stands whatever is undone or redone around it
    // (the layer-state replay leaves the name as it is).
    snprintf(project.layers[slot].name, project_maxname, "%s", name ? name : "");
    return 1;
}

// ------------------------------------------------------- new, remove

int project_newlayer(int type, int above, const char *caller)
{
    if (project_refuse(busy_layeradd, caller))
        return -1;
    return project_layerallocabove(type, above);
}

int project_deletelayer(int slot)
{
    if (!layeractions_inuse(slot)) {
        sys_log("project_deletelayer: no layer in slot %d", slot);
        return 0;
    }
    // The editor lets go of its layer (a deselection) before the slot goes.
    if (slot == project_selectedlayer) {
        sys_log("project_deletelayer: layer[%02d] is in the editor, deselect it first", slot);
        return 0;
    }
    if (project_refuse(busy_layerremove, "project_deletelayer"))
        return 0;
    msg_stream m;
    if (msg_alloc(&m)) {
        layer_write(&m, slot);
        sys_log("layer[%02d] event (remove:%d)", slot, 1);
        if (!m.failed)
            event_queue(event_layeraddremove, slot, (uint32_t)m.position, m.buffer, 0, nullptr);
        sys_free(m.buffer);
    } else {
        sys_log("project_deletelayer: no buffer for the removal of layer[%02d]", slot);
    }
    if (!project_layerfree(slot))
        return 0;
    layer_closegap(slot);
    if (project_selectedlayer > slot)
        project_selectedlayer--;
    sys_status("removed layer%02d", slot);
    return 1;
}

// ------------------------------------------------------- text size

int project_fittextlayer(int slot, int width, int height)
{
    if (!layeractions_inuse(slot) || project.layers[slot].type != layer_text) {
        sys_log("project_fittextlayer: no text-layer in slot %d", slot);
        return 0;
    }
    project_layer &l = project.layers[slot];
    const float k = project.scale * (project_textscale > 0.0f ? project_textscale : (float)project.ppi);
    if (!(k > 0.0f) || (width == (int)(l.size[0] * k) && height == (int)(l.size[1] * k)))
        return 0;
    if (project_refuse(busy_textfit, "project_fittextlayer"))
        return 0;
    l.size[0] = (float)(width + 1) / k;
    l.size[1] = (float)(height + 1) / k;
    const float crop[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    std::copy(crop, crop + 4, l.crop);
    if (slot == project_selectedlayer) {
        layer_editor.size[0] = l.size[0];
        layer_editor.size[1] = l.size[1];
    }
    sys_log("...updated layer[%d] size:%f,%f", slot, l.size[0], l.size[1]);
    l.stale = 1;
    return 1;
}

// ------------------------------------------------------------ path edit

// The undo blob of the edited layer in a fresh stream; false (logged) when
// it could not be written.
static bool layeractions_pathblob(msg_stream &m, int slot)
{
    if (!msg_alloc(&m))
        return false;
    if (layer_writepathedit(&m, slot))
        return true;
    sys_free(m.buffer);
    m.buffer = nullptr;
    return false;
}

static bool layeractions_pathedited(int slot)
{
    return layeractions_inuse(slot) && project.layers[slot].type == layer_paths && project.layers[slot].data.pth &&
           project_pathslayeredit >= 0;
}

path *project_pathtochange(int slot, const char *caller)
{
    if (!layeractions_pathedited(slot)) {
        if (caller)
            sys_log("%s: layer[%02d] is not a paths-layer in path-editing mode", caller, slot);
        return nullptr;
    }
    // The save's worker writes the curves out and the generators follow
    // them: a knot moved or an array grown under them is a torn file or a
    // read of freed memory.
    if (caller ? project_refuse(busy_pathedit, caller) : project_blocking(busy_pathedit))
        return nullptr;
    return project.layers[slot].data.pth;
}

int project_editpath(int slot, const char *caller, void (*work)(path *, void *), void *context)
{
    if (!layeractions_pathedited(slot)) {
        sys_log("%s: layer[%02d] is not a paths-layer in path-editing mode", caller, slot);
        sys_status("...no paths-layer is being edited");
        return 0;
    }
    // A path read by a running job must not change under it.
    if (project_refuse(busy_pathedit, caller))
        return 0;
    msg_stream before;
    if (!layeractions_pathblob(before, slot)) {
        sys_status("...the path could not be recorded for undo; nothing was changed");
        return 0;
    }
    work(project.layers[slot].data.pth, context);
    msg_stream after;
    if (layeractions_pathblob(after, slot)) {
        event_queue(event_layerdata, slot, (uint32_t)before.position, before.buffer, (uint32_t)after.position,
                    after.buffer);
        sys_free(after.buffer);
    }
    sys_free(before.buffer);
    project.layers[slot].stale = 1;
    return 1;
}
