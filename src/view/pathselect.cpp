// Path and node selection in the view. Hover and grab entries come from an
// earlier frame, and an undo replay or a deletion may have freed or reused
// them since; each is trusted only while it still names the live knot, of
// the same path object, that it named when taken. Selection changes queue no
// event of their own: the next edit's snapshots carry the selection lists.
#include "view/pathselect.h"

#include "geom/drape.h"
#include "geom/path.h"
#include "geom/pathedit.h"
#include "geom/pathsel.h"
#include "project/editor.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/transform.h"
#include "project/undo.h"
#include "sys/event.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/msg.h"
#include "view/mouse.h"
#include "view/selection.h"
#include "view/stamp.h"
#include "view/view.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

int32_t view_hoverhandle = -1;
int32_t view_hoverknot = -1;
int32_t view_grab = -1;
view_pathnames view_pathnamed = {nullptr, {-1, -1}, {-1, -1}, nullptr, {-1, -1}};

// The edit's before snapshot.
static uint8_t *sel_before = nullptr;
static int32_t sel_beforesize = 0;

// The rectangle: 0 none, 1 drawn (view_selshape 2 is ours), 2 dropped
// until the button comes up.
static int sel_rect = 0;
static int sel_rectctrl = 0;

const path *view_editedpath(int *slot)
{
    int s = project_selectedlayer;
    if (project_pathslayeredit < 0 || s < 0 || s >= project_maxlayers || project.layers[s].type != layer_paths)
        return nullptr;
    if (slot)
        *slot = s;
    return project.layers[s].data.pth;
}

static bool sel_live(const path *p, int32_t c, int32_t k)
{
    return p && c >= 0 && c < p->csz && p->cused[c] && k >= 0 && k < p->ksz && p->kused[k];
}

// The entry's (curve, knot) is the pair taken with it, and that knot lives.
static bool sel_names(const path *p, const path *taken, int32_t c, int32_t k, const int32_t named[2])
{
    return p == taken && c == named[0] && k == named[1] && sel_live(p, c, k);
}

int view_hoveredhandle(const path *p, int *part)
{
    const int32_t h = view_hoverhandle;
    if (h < 0 || h / 3 >= p_maxselknots)
        return -1;
    const p_selknot &e = p_selknots.entries[h / 3];
    if (!sel_names(p, view_pathnamed.hoverpath, e.curve, e.knot, view_pathnamed.handle) ||
        !path_knotselected(p, e.knot))
        return -1;
    *part = h % 3;
    return h / 3;
}

int view_hoveredknot(const path *p)
{
    const int32_t h = view_hoverknot;
    if (h < 0 || h >= p_maxcurveknots)
        return -1;
    const p_curveknot &e = p_curveknots.entries[h];
    if (!sel_names(p, view_pathnamed.hoverpath, e.curve, e.knot, view_pathnamed.knot) ||
        !path_curveselected(p, e.curve))
        return -1;
    return h;
}

int view_hoverstale(const path *p)
{
    int part = 0;
    return (view_hoverhandle != -1 && view_hoveredhandle(p, &part) < 0) ||
           (view_hoverknot != -1 && view_hoveredknot(p) < 0);
}

int view_grabbed(const path *p, int *part)
{
    const int32_t g = view_grab;
    if (g < 0 || g / 5 >= p_maxselknots)
        return -1;
    const p_selknot &e = p_selknots.entries[g / 5];
    if (!sel_names(p, view_pathnamed.grabpath, e.curve, e.knot, view_pathnamed.grab))
        return -1;
    *part = g % 5;
    return g / 5;
}

void view_setgrab(const path *p, int entry, int part)
{
    view_grab = entry * 5 + part;
    view_pathnamed.grabpath = p;
    view_pathnamed.grab[0] = p_selknots.entries[entry].curve;
    view_pathnamed.grab[1] = p_selknots.entries[entry].knot;
}

float view_pathpickdist(float factor, int slot)
{
    const project_layer &l = project.layers[slot];
    const float mean = 0.5f * (l.size[0] + l.size[1]);
    const float scale = project.scale > 0.0f ? project.scale : 1.0f;
    // A layer without extent has no frame to measure in: nothing is near.
    if (!(mean > 0.0f))
        return 0.0f;
    return factor / mean * view_camera.distance / scale;
}

int view_pathnearest(const path *p, const float *point, float maxdist, int coarse, int selectedonly, int *after,
                     const char *logprefix)
{
    float distance = 0.0f;
    int knot = -1;
    const int c = path_nearestcurve(p, point, coarse, selectedonly, &distance, &knot);
    if (logprefix)
        sys_log("%snearest curve:%d distance:%f (max_dist:%f)", logprefix, c, c >= 0 ? distance : -1.0f, maxdist);
    if (c < 0 || !(distance < maxdist))
        return -1;
    if (after)
        *after = knot;
    return c;
}

// ------------------------------------------------------------ snapshots

// The edit blob of the layer, or a null buffer when it could not be had.
static msg_stream sel_blob(int slot)
{
    msg_stream m;
    if (msg_alloc(&m) && !layer_writepathedit(&m, slot)) {
        sys_free(m.buffer);
        m = msg_stream{};
    }
    return m;
}

void view_pathdrop()
{
    sys_free(sel_before);
    sel_before = nullptr;
    sel_beforesize = 0;
}

void view_pathbefore(int slot)
{
    view_pathdrop();
    msg_stream m = sel_blob(slot);
    sel_before = m.buffer;
    sel_beforesize = m.buffer ? m.position : 0;
}

void view_pathcommit(int slot)
{
    msg_stream after = sel_blob(slot);
    const int32_t aftersize = after.buffer ? after.position : 0;
    const bool same = sel_before && after.buffer && aftersize == sel_beforesize &&
                      memcmp(after.buffer, sel_before, (size_t)aftersize) == 0;
    if (!same)
        event_queue(event_layerdata, slot, (uint32_t)sel_beforesize, sel_before, (uint32_t)aftersize,
                    after.buffer);
    sys_free(after.buffer);
    view_pathdrop();
    view_redraw = 1;
}

// ------------------------------------------------------------ clicks

// The nearest curve of the path to the click, when it lies within the pick
// distance: its selection toggles (Shift adds, or selects its knots when it
// is selected already).
static void sel_pickcurve(path *p, int slot, float mx, float my, int shift)
{
    float hit[3];
    view_screentolayer(hit, mx, my, slot);
    const int c = view_pathnearest(p, hit, view_pathpickdist(0.015f, slot), 1, 0, nullptr, "");
    if (c < 0)
        return;
    if (path_curveselected(p, c)) {
        if (!shift) {
            path_deselectcurve(p, c);
            sys_status("path%02d deselected", c);
        } else {
            p_selectcurveknots(p, c);
            sys_status("path%02d nodes selected", c);
        }
    } else {
        if (!shift) {
            p_clearselection(p);
            p_selcurves.last = -1;
        }
        path_selectcurve(p, c);
        sys_status("path%02d selected", c);
    }
    view_redraw = 1;
}

void view_pathclick(path *p, int slot, float mx, float my, int shift)
{
    const int ring = view_hoveredknot(p);
    if (ring >= 0) {
        const p_curveknot &e = p_curveknots.entries[ring];
        if (!shift)
            p_clearselectedknots(p);
        // Selected already (its handle was not under the pointer): a second
        // entry would name the same knot twice.
        if (!path_knotselected(p, e.knot))
            p_selectknot(p, e.curve, e.knot);
        sys_status("node%03d selected", e.knot);
        view_redraw = 1;
        return;
    }
    if (project_pathpanels[2]) {
        view_stamp(mx, my);
        return;
    }
    sel_pickcurve(p, slot, mx, my, shift);
}

// ------------------------------------------------------------ rectangle

void view_pathrectend()
{
    if (sel_rect == 1) {
        view_selshape = 0;
        view_selnum = 0;
        view_dragstates[2] = 0;
    }
    sel_rect = 0;
}

static void sel_rectstatus(int ctrl)
{
    sys_status(ctrl ? "rectangle select nodes" : "rectangle select paths");
    sel_rectctrl = ctrl;
}

void view_pathrectdrag(float mx, float my, int shift, int ctrl)
{
    if (sel_rect == 2)
        return;
    if (sel_rect == 1) {
        view_selpoints[1][0] = mx;
        view_selpoints[1][1] = my;
        if (ctrl != sel_rectctrl)
            sel_rectstatus(ctrl);
        return;
    }
    // Another tool's shape in progress is left alone, and a drag that began
    // over the interface is the interface's.
    if (view_selshape != 0 || !view_ownsmouse())
        return;
    sel_rectstatus(ctrl);
    if (!shift) {
        sys_status("cancelled selection");
        sel_rect = 2;
        return;
    }
    sel_rect = 1;
    view_selshape = 2;
    view_selnum = 2;
    const float first[3] = {view_press.x, view_press.y, 0.0f}, now[3] = {mx, my, 0.0f};
    memcpy(view_selpoints[0], first, sizeof(first));
    memcpy(view_selpoints[1], now, sizeof(now));
    view_dragstates[2] = 1;
}

// The rectangle on the layer's plane, turned so that inside measures
// positive (the outline's turn of the layer pick, clockwise with y up).
static void sel_rectplane(float out[5][3], int slot, float mx, float my)
{
    float window[5][2];
    const float q[2] = {mx, my};
    view_selshapepoints(2, view_selpoints[0], q, 0, 0, window);
    const float z = project.layers[slot].pos[2];
    for (int i = 0; i < 5; i++)
        view_screentoplane(out[i], window[i][0], window[i][1], z);
    double area = 0.0;
    for (int i = 0; i < 4; i++)
        area += (double)out[i][0] * out[i + 1][1] - (double)out[i + 1][0] * out[i][1];
    if (area > 0.0)
        for (int i = 1; i < 3; i++)
            for (int a = 0; a < 3; a++)
                std::swap(out[i][a], out[4 - i][a]);
}

static bool sel_inside(const float *point, const float rect[5][3])
{
    return con_nearestpoint(point, 1, 5, &rect[0][0], 0) > 0.0f;
}

// Each unselected curve flattened as the layer conversion flattens it (at
// tolerance 0.2 of the canvas) and carried onto the canvas; a curve is taken
// when one of its vertices lies inside. The curves are walked here rather
// than through the layer's polylines, which are thinned (a straight run
// keeps only its ends) and do not name their curves.
static void sel_rectpaths(path *p, int slot, const float rect[5][3])
{
    const double start = sys_seconds();
    const project_layer &l = project.layers[slot];
    const float step = 0.2f * (project.size[0] + project.size[1]) / std::max(l.size[0] + l.size[1], 0.0001f);
    int n = 0;
    for (int c = p->ctail, walked = 0; c >= 0 && walked < p->csz; c = p->curves[c].next, walked++) {
        if (path_curveselected(p, c))
            continue;
        int count = 0;
        float *v = path_curveverts(p, c, step, &count);
        for (int j = 0; v && j < count; j++) {
            float world[3];
            layer_localtoworld(world, v + 3 * j, slot);
            if (sel_inside(world, rect)) {
                n += path_selectcurve(p, c);
                break;
            }
        }
        sys_free(v);
    }
    sys_status("%d paths selected (%.2fs)", n, sys_seconds() - start);
}

static void sel_rectnodes(path *p, int slot, const float rect[5][3])
{
    // The ring from its first entry, so the knots join the selection in the
    // order their curves were picked.
    std::vector<int32_t> order;
    for (int32_t x = p_curveknots.last; x != -1 && (int)order.size() < p_maxcurveknots;
         x = p_curveknots.entries[x].prev)
        order.push_back(x);
    int n = 0;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const p_curveknot &e = p_curveknots.entries[*it];
        if (!sel_live(p, e.curve, e.knot) || path_knotselected(p, e.knot))
            continue;
        float world[3];
        layer_localtoworld(world, p->knots[e.knot].pos, slot);
        if (sel_inside(world, rect) && p_selectknot(p, e.curve, e.knot) >= 0)
            n++;
    }
    sys_status("%d nodes selected", n);
}

void view_pathrectrelease(path *p, int slot, float mx, float my, int ctrl)
{
    if (sel_rect == 1 && view_selshape == 2) {
        float rect[5][3];
        sel_rectplane(rect, slot, mx, my);
        view_selshape = 1;
        if (ctrl)
            sel_rectnodes(p, slot, rect);
        else
            sel_rectpaths(p, slot, rect);
        view_redraw = 1;
    }
    view_pathrectend();
}
