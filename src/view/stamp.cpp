// The supershape stamp (see stamp.h). The outline is computed in world
// units at the placement and only then taken into the layer's frame, so
// the size is the canvas size the panel shows whatever the layer's scale.
// A refusal leaves the path as it was: a shape without size (a dilate of 0,
// coinciding points) adds no curve and queues no event.
#include "view/stamp.h"

#include "geom/path.h"
#include "geom/pathedit.h"
#include "project/editor.h"
#include "project/layer.h"
#include "project/layeractions.h"
#include "project/project.h"
#include "project/supershape.h"
#include "project/transform.h"
#include "project/undo.h"
#include "sys/event.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/msg.h"
#include "view/mouse.h"
#include "view/view.h"

#include <algorithm>
#include <cmath>
#include <vector>

// The edited paths-layer's slot, or -1.
static int stamp_slot()
{
    const int slot = project_selectedlayer;
    if (project_pathslayeredit < 0 || slot < 0 || slot >= project_maxlayers)
        return -1;
    const project_layer &l = project.layers[slot];
    return l.type == layer_paths && l.data.pth ? slot : -1;
}

int view_stampplace(float mx, float my, float out[3])
{
    const int slot = project_selectedlayer;
    if (slot < 0 || slot >= project_maxlayers || project.layers[slot].type != layer_paths)
        return 0;
    const float z = project.layers[slot].pos[2];
    view_screentoplane(out, mx, my, z);
    view_snap(out);
    // On the plane exactly: the ray's hit carries the rounding of the unprojection.
    out[2] = z;
    return 1;
}

// The layer's frame divides by its size: a layer without one takes no knot.
static bool stamp_sized(const project_layer &l)
{
    return l.size[0] != 0.0f && l.size[1] != 0.0f && std::isfinite(l.size[0]) && std::isfinite(l.size[1]);
}

// The path-edit snapshot of the layer in a fresh buffer the caller frees;
// the buffer is null when it could not be written whole.
static msg_stream stamp_snapshot(int slot)
{
    msg_stream m;
    if (msg_alloc(&m) && !layer_writepathedit(&m, slot)) {
        sys_free(m.buffer);
        m.buffer = nullptr;
    }
    return m;
}

static int stamp_decimals()
{
    return project.units == 1 ? 3 : project.units == 2 ? 2 : 0;
}

// Thins a continuous shape's knots within an area that follows the
// quality and how large the stamp is against the layer; quality 1 keeps
// every knot.
static void stamp_reduce(path *p, int c, const project_layer &l)
{
    const double canvas = std::hypot((double)project.size[0], (double)project.size[1]);
    const double layer = std::hypot((double)l.size[0], (double)l.size[1]);
    const double errorfactor = canvas / layer * ((double)project.scale * pshape_size);
    sys_log("errorfactor = %f", errorfactor);
    const double q = 1.0 - (double)pshape_quality;
    const float error = (float)(q * q * errorfactor * 0.00001);
    sys_log("paths error = %f", (double)error);
    // Each pass removes at least one knot or ends the loop.
    while (path_reduceknots(p, c, error) > 0) {
    }
}

static int stamp_knots(const path *p, int c)
{
    int n = 0;
    for (int k = p->curves[c].tail; k != -1 && n <= p->ksz; k = p->knots[k].next)
        n++;
    return n;
}

// The world points as one closed curve of the layer's path: the curve,
// or -1 (logged) with the path as it was.
static int stamp_addcurve(path *p, int slot, std::vector<float> &pts, int count)
{
    for (int i = 0; i < count; i++) {
        float local[3];
        layer_worldtolocal(local, &pts[3 * i], slot);
        std::copy(local, local + 3, &pts[3 * i]);
    }
    const int c = addcurvepoly(p, count, pts.data(), 1, 0.0f);
    if (c < 0) {
        sys_log("view_stamp: the path took no new curve");
        return -1;
    }
    if (stamp_knots(p, c) != count) {
        path_removecurve(p, c);
        sys_log("view_stamp: the path took only part of the shape");
        return -1;
    }
    return c;
}

int view_stamp(float mx, float my)
{
    const int slot = stamp_slot();
    if (slot < 0 || !pathstamp_mode) {
        sys_log("view_stamp: no paths-layer is edited with the stamp on");
        return 0;
    }
    const project_layer &l = project.layers[slot];
    if (!stamp_sized(l)) {
        sys_log("view_stamp: layer[%02d] has no size (%f x %f)", slot, (double)l.size[0], (double)l.size[1]);
        return 0;
    }
    float at[3];
    view_stampplace(mx, my, at);
    const int n = supershape_samples(supershape_stampsamples);
    std::vector<float> pts(3 * ((size_t)n + 1));
    const int count = n > 0 ? supershape_outline(supershape_current(), n, at, pts.data()) : 0;
    if (count == 0) {
        sys_log("view_stamp: stamp has no size (samples:%d size:%f dilate:%f ratio:%f)", n, (double)pshape_size,
                (double)pshape_dilate, (double)pshape_ratio);
        sys_status("stamp has no size");
        return 0;
    }
    if (count < n + 1)
        sys_log("view_stamp: %d of %d samples lie at a pole of the shape and are left out", n + 1 - count, n);
    path *p = project_pathtochange(slot, "view_stamp");
    if (!p)
        return 0;
    msg_stream before = stamp_snapshot(slot);
    if (!before.buffer) {
        sys_log("view_stamp: layer[%02d] cannot be kept for undo", slot);
        return 0;
    }
    const int c = stamp_addcurve(p, slot, pts, count);
    if (c < 0) {
        sys_free(before.buffer);
        return 0;
    }
    if (pshape_continuous)
        stamp_reduce(p, c, l);
    msg_stream after = stamp_snapshot(slot);
    if (!after.buffer) {
        path_removecurve(p, c);
        sys_log("view_stamp: layer[%02d] cannot be kept for undo; the stamp is taken back", slot);
        sys_free(before.buffer);
        return 0;
    }
    const int d = stamp_decimals();
    sys_status("...stamped shape at: X%.*f Y%.*f", d, (double)at[0], d, (double)at[1]);
    event_queue(event_layerdata, slot, (uint32_t)before.position, before.buffer, (uint32_t)after.position,
                after.buffer);
    sys_free(after.buffer);
    sys_free(before.buffer);
    view_redraw = 1;
    return 1;
}
