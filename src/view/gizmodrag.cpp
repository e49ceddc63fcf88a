// The viewport's half of the transform gizmo: each frame the handles'
// anchors are projected to the screen for layer_gizmo, and the mouse motion
// of a drag becomes the selected layer's editor values (or the canvas
// origin's when no layer is selected). A drag always starts from the grab
// record taken the frame before it, and accumulates; the values written are
// the grab plus the accumulators, so nothing drifts however long it runs.
// layer_gizmo commits them when the handle is released.
#include "view/gizmodrag.h"

#include "geom/plane.h"
#include "geom/vec.h"
#include "project/editor.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/rasteredit.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/input.h"
#include "sys/log.h"
#include "sys/main.h"
#include "view/backup.h"
#include "view/framing.h"
#include "view/gizmo.h"
#include "view/outlines.h"
#include "view/view.h"
#include "view/viewcalls.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Layer anchors in the unit box, handles 1 to 10.
static const float drag_anchors[gizmo_layerhandles + 1][3] = {
    {0.0f, 0.0f, 0.0f},   {0.0f, 0.0f, 0.0f},  {0.0f, 0.0f, 1.0f},  {-0.5f, 0.0f, 0.0f},
    {0.5f, 0.0f, 0.0f},   {0.0f, -0.5f, 0.0f}, {0.0f, 0.5f, 0.0f},  {-0.5f, -0.5f, 0.0f},
    {0.5f, -0.5f, 0.0f},  {-0.5f, 0.5f, 0.0f}, {0.5f, 0.5f, 0.0f},
};
// Origin anchors in units of the origin gizmo's scale, handles 1 to 4.
static const float drag_originpoints[gizmo_canvashandles + 1][3] = {
    {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f},
};

constexpr float drag_ctrlmove = 0.3f;
constexpr float drag_ctrltilt = 0.1f;
constexpr float drag_rastertilt = 45.0f;
constexpr float drag_modeltilt = 90.0f;

gizmo_grabrecord gizmo_grabbed;
gizmo_dragrecord gizmo_drag;
float gizmo_originstart[3];
float gizmo_originmove[3];
float gizmo_dragscale;
static int drag_shiftheld;     // Shift was down in the last dragged frame
static int drag_wasdragging;   // a layer handle was held in the last frame
static int drag_button;        // the button of the drag: key_mouseleft or key_mouseright, 0 none

// ------------------------------------------------------------ shared

// The span of a pixel when no point comes back from the projection (a
// collapsed transform): the orthographic view shows twice the camera's
// distance from top to bottom.
static float drag_fallbackscale()
{
    float k = cfg_geti(cfg_perspective) ? (float)std::tan(cfg_getf(cfg_fov) * M_PI / 360.0) : 1.0f;
    return view_camera.distance * 2.0f * k / (float)std::max(sys_drawable[1], 1);
}

float gizmo_scale(const float *at)
{
    float p[3], a[3], b[3];
    view_calls->project(p, at);
    const float below[3] = {p[0], p[1] - 2.0f / (float)std::max(sys_drawable[1], 1), p[2]};
    view_calls->unproject(a, p);
    view_calls->unproject(b, below);
    const float d = std::hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
    return std::isfinite(d) && d > 0.0f ? d : drag_fallbackscale();
}

float gizmo_wrap180(float a)
{
    if (!std::isfinite(a))
        return 0.0f;
    float r = std::remainder(a, 360.0f);
    return r == -180.0f ? 180.0f : r;
}

// The world motion (x, y) of the pointer's motion (mx, my; y down) in the
// view plane, at scale world units a pixel.
static void drag_viewplane(float mx, float my, float scale, float *out)
{
    view_rotation(&view_camera);
    out[0] = -(view_axisrows[2][0] * mx + view_axisrows[1][0] * my) * scale;
    out[1] = -(view_axisrows[2][1] * mx + view_axisrows[1][1] * my) * scale;
}

// The world point under window pixel (x, y) on the plane z = height, through
// the current matrices; false when the view runs along the plane.
static bool drag_planepoint(float x, float y, float height, float *out)
{
    const float w = (float)std::max(sys_drawable[0], 1), h = (float)std::max(sys_drawable[1], 1);
    const float nx = 2.0f * x / w - 1.0f, ny = 1.0f - 2.0f * y / h;
    const float na[3] = {nx, ny, -1.0f}, fa[3] = {nx, ny, 1.0f};
    float n[3], f[3];
    view_calls->unproject(n, na);
    view_calls->unproject(f, fa);
    const float v[3] = {f[0] - n[0], f[1] - n[1], f[2] - n[2]};
    if (!(std::fabs(v[2]) > 1e-3f * std::hypot(v[0], v[1], v[2])))
        return false;
    const float t = (height - n[2]) / v[2];
    for (int a = 0; a < 3; a++)
        out[a] = n[a] + t * v[a];
    return std::isfinite(out[0]) && std::isfinite(out[1]);
}

// The world motion (x, y), times k, of this frame's pointer motion on the
// plane z = height: where the pointer is now on it less where it was, so a
// point of the plane held at the pointer stays under it in any view. A view
// along the plane has no such point: the motion then runs in the view plane
// at the span of a pixel at (at).
static void drag_planemotion(const float *at, float height, float k, float *out)
{
    const float mx = input_motion[0], my = input_motion[1];
    const float x = (float)input_mouse[0], y = (float)input_mouse[1];
    float now[3], was[3];
    if (drag_planepoint(x, y, height, now) && drag_planepoint(x - mx, y - my, height, was)) {
        out[0] = (now[0] - was[0]) * k;
        out[1] = (now[1] - was[1]) * k;
        return;
    }
    drag_viewplane(mx, my, gizmo_scale(at) * k, out);
}

// A point of the current frame as window fractions (y down) and a depth
// that is above 1 in front of the far plane: layer_gizmo skips handles at
// 1 or less and stacks its glyphs by depth / 100.
static layer_gizmohandle drag_anchor(const float *p)
{
    float out[3];
    view_calls->project(out, p);
    float depth = std::isfinite(out[2]) ? 1.0f + 50.0f * (1.0f - out[2]) : 0.0f;
    return {out[0] * 0.5f + 0.5f, 0.5f - out[1] * 0.5f, depth};
}

// ------------------------------------------------------------ origin

// Step 2: the origin handles move the canvas editor's origin offset.
static void drag_origin()
{
    int h = gizmo_canvasgrab;
    if (!h) {
        memcpy(gizmo_originstart, gizmo_canvasoffset, sizeof(gizmo_originstart));
        memset(gizmo_originmove, 0, sizeof(gizmo_originmove));
        return;
    }
    float k = input_keys[key_ctrl] ? drag_ctrlmove : 1.0f;
    const float at[3] = {-gizmo_originstart[0], -gizmo_originstart[1], -gizmo_originstart[2]};
    float s = gizmo_scale(at) * k;
    float my = input_motion[1];
    float plane[2];
    drag_planemotion(at, at[2], k, plane);
    if (h == 1 || h == 2)
        gizmo_originmove[0] += plane[0];
    if (h == 1 || h == 3)
        gizmo_originmove[1] += plane[1];
    if (h == 4)
        gizmo_originmove[2] += -my * s;
    for (int a = 0; a < 3; a++) {
        float v = gizmo_originstart[a] + gizmo_originmove[a];
        if (cfg_geti(cfg_snaptogrid))
            v = snap_step(v + view_setup.origin[a], cfg_getf(cfg_gridsubdiv)) - view_setup.origin[a];
        gizmo_canvasoffset[a] = v;
    }
    view_manipulating = 1;
    view_redraw = 1;
}

static void drag_originanchors()
{
    float k = cfg_geti(cfg_perspective) ? (float)std::tan(cfg_getf(cfg_fov) * M_PI / 360.0) : 1.0f;
    float s = project.scale != 0.0f ? project.scale : 1.0f;
    float g = view_camera.distance * 0.075f / s * k;
    const view_calltable &c = *view_calls;
    c.pushmatrix();
    c.translate(-gizmo_canvasoffset[0], -gizmo_canvasoffset[1], -gizmo_canvasoffset[2]);
    c.scale(g, g, g);
    for (int i = 1; i <= gizmo_canvashandles; i++)
        gizmo_canvas[i] = drag_anchor(drag_originpoints[i]);
    gizmo_canvas[0] = drag_anchor(drag_originpoints[0]);
    c.popmatrix();
}

// ------------------------------------------------------------ layer

static void drag_takegrab()
{
    const layer_editorrecord &e = layer_editor;
    gizmo_grabrecord &g = gizmo_grabbed;
    memcpy(g.pos, e.pos, sizeof(g.pos));
    memcpy(g.size, e.size, sizeof(g.size));
    memcpy(g.crop, e.crop, sizeof(g.crop));
    memcpy(g.tilt, e.tilt, sizeof(g.tilt));
    g.rotation = e.rotation;
    g.aspect = e.size[0] != 0.0f ? e.size[1] / e.size[0] : 1.0f;
    gizmo_drag = {};
    drag_shiftheld = 0;
}

// Step 5, when Shift goes down mid-drag: the current size is brought back
// to the aspect at grab before this frame's motion is added.
static void drag_restoreaspect()
{
    gizmo_dragrecord &d = gizmo_drag;
    const gizmo_grabrecord &g = gizmo_grabbed;
    float sx = g.size[0] + d.size[0], sy = g.size[1] + d.size[1];
    float now = sx != 0.0f ? sy / sx : 0.0f;
    if (!(now > 0.0f && g.aspect > 0.0f))
        return;
    float r = std::sqrt(g.aspect / now);
    d.size[0] = sx / r - g.size[0];
    d.size[1] = sy * r - g.size[1];
}

// Step 5: Shift keeps the aspect at grab, deriving one side from the other
// (for a corner, from the larger change).
static void drag_keepaspect(int handle)
{
    gizmo_dragrecord &d = gizmo_drag;
    float a = gizmo_grabbed.aspect;
    // Corners 7 and 10 grow outward with x and y moving in opposite senses.
    float sign = handle == 7 || handle == 10 ? -1.0f : 1.0f;
    bool corner = d.mode == 3;
    bool fromx = d.mode == 1 || (corner && std::fabs(d.size[0]) * a >= std::fabs(d.size[1]));
    if (fromx) {
        d.size[1] = d.size[0] * a;
        if (corner)
            d.offset[1] = sign * d.offset[0] * a;
    } else if (a != 0.0f) {
        d.size[0] = d.size[1] / a;
        if (corner)
            d.offset[0] = sign * d.offset[1] / a;
    }
}

// Step 8: Alt crops a raster- or model-layer instead of resizing it. Each
// edge moves by its share of the size at grab and stops at the picture's
// own edges; the size then follows the clamped crop, so the visible part
// stays in place. A side of size 0 has no share to take: it is left alone.
static void drag_crop(int handle, float du, float dv)
{
    gizmo_dragrecord &d = gizmo_drag;
    const gizmo_grabrecord &g = gizmo_grabbed;
    float w = g.crop[2] - g.crop[0], h = g.crop[3] - g.crop[1];
    bool left = handle == 3 || handle == 7 || handle == 9, right = handle == 4 || handle == 8 || handle == 10;
    bool bottom = handle == 5 || handle == 7 || handle == 8, top = handle == 6 || handle == 9 || handle == 10;
    if (g.size[0] != 0.0f && (left || right)) {
        float f = du / g.size[0] * w;
        // Toward -X uncovers the left edge and covers the right one.
        int edge = left ? 0 : 2;
        float c = std::clamp(g.crop[edge] + d.crop[edge] - f, 0.0f, 1.0f);
        d.crop[edge] = c - g.crop[edge];
    }
    if (g.size[1] != 0.0f && (bottom || top)) {
        float f = dv / g.size[1] * h;
        int edge = bottom ? 1 : 3;
        float c = std::clamp(g.crop[edge] + d.crop[edge] + f, 0.0f, 1.0f);
        d.crop[edge] = c - g.crop[edge];
    }
    // The size follows the crop at the scale of the picture at grab.
    if (w > 0.0f && g.size[0] != 0.0f) {
        float cw = (g.crop[2] + d.crop[2]) - (g.crop[0] + d.crop[0]);
        d.size[0] = cw / w * g.size[0] - g.size[0];
        d.offset[0] = -(d.crop[0] + d.crop[2]) / w * g.size[0];
    }
    if (h > 0.0f && g.size[1] != 0.0f) {
        float ch = (g.crop[3] + d.crop[3]) - (g.crop[1] + d.crop[1]);
        d.size[1] = ch / h * g.size[1] - g.size[1];
        d.offset[1] = (d.crop[1] + d.crop[3]) / h * g.size[1];
    }
}

// Step 3: a resize handle's motion (u toward the layer's -X side, v toward
// its +Y side) into size deltas and box offsets.
static void drag_resize(int handle, float u, float v)
{
    gizmo_dragrecord &d = gizmo_drag;
    static const float sx[gizmo_layerhandles + 1] = {0, 0, 0, 1, -1, 0, 0, 1, -1, 1, -1};
    static const float sy[gizmo_layerhandles + 1] = {0, 0, 0, 0, 0, -1, 1, -1, -1, 1, 1};
    d.size[0] += sx[handle] * u;
    d.size[1] += sy[handle] * v;
    if (sx[handle] != 0.0f)
        d.offset[0] += u;
    if (sy[handle] != 0.0f)
        d.offset[1] += v;
    d.mode = handle <= 4 ? 1 : handle <= 6 ? 2 : 3;
}

// Step 7 for moves: the grabbed handle lands on the grid. Only handles 1
// and 2 move a layer, and both stand on its centre. Only the axes that move
// are snapped.
static void drag_snapmove(float *move)
{
    float step = cfg_getf(cfg_gridsubdiv);
    const float *p = gizmo_grabbed.pos;
    for (int a = 0; a < 2; a++)
        if (move[a] != 0.0f) {
            float at = p[a] + view_setup.origin[a];
            move[a] = snap_step(at + move[a], step) - at;
        }
    if (move[2] != 0.0f) {
        float z = gizmo_grabbed.pos[2] + view_setup.origin[2];
        move[2] = snap_step(z + move[2], step) - z;
    }
}

// Step 4's tilts: a share of the pointer's travel over the layer's side.
static void drag_tilt(int axis, float sign, float side, float my, float k)
{
    if (side == 0.0f || project.scale == 0.0f)
        return;
    gizmo_drag.tilt[axis] += sign * 0.25f * my * view_camera.distance / (side * project.scale) * k;
}

// Step 4's turn about Z: the motion across the line from the grabbed
// corner to the centre, as the screen shows it.
static void drag_turn(int handle, float mx, float my, float k)
{
    const layer_gizmohandle &c = gizmo_layer[1], &h = gizmo_layer[handle];
    float dx = c.x - h.x, dy = c.y - h.y, dz = (c.depth - h.depth) / 50.0f;
    float n = dx * dx + dy * dy + dz * dz;
    if (n > 0.0f)
        gizmo_drag.rotation += 0.1f * (dy * mx - dx * my) / n * k;
}

static void drag_layermotion(const project_layer &l, int handle)
{
    gizmo_dragrecord &d = gizmo_drag;
    float mx = input_motion[0], my = input_motion[1];
    bool ctrl = input_keys[key_ctrl] != 0, shift = input_keys[key_shift] != 0;
    // The frame of the release still carries the motion that came before it:
    // it moves the handle by the drag's button, or the handle would stop
    // behind the pointer by that frame's share of the drag.
    bool left = drag_button == key_mouseleft, right = drag_button == key_mouseright;
    const float *at = gizmo_grabbed.pos;
    float scale = gizmo_scale(at);
    float k = ctrl ? drag_ctrlmove : 1.0f;
    bool tiltable = l.type == layer_raster || l.type == layer_model;
    if (mx != 0.0f || my != 0.0f) {
        if (left)
            d.movedleft = 1;
        if (right)
            d.movedright = 1;
    }
    if (left && handle == 1) {
        float plane[2];
        drag_planemotion(at, at[2], k, plane);
        d.move[0] += plane[0];
        d.move[1] += plane[1];
    } else if (left && handle == 2) {
        d.size[2] += -my * scale;
        d.mode = 4;
    } else if (left && handle >= 3) {
        float plane[2];
        drag_planemotion(at, at[2], 1.0f, plane);
        double s, c;
        math_exactsincos(gizmo_grabbed.rotation, &s, &c);
        float u = -(float)(c * plane[0] - s * plane[1]), v = (float)(s * plane[0] + c * plane[1]);
        // Cropping keeps the picture's own scale: Shift's aspect is for
        // resizing alone.
        bool crop = input_keys[key_alt] && tiltable;
        if (shift && !crop && !drag_shiftheld)
            drag_restoreaspect();
        if (crop)
            drag_crop(handle, u, v);
        else
            drag_resize(handle, u, v);
        if (shift && !crop && d.mode != 4)
            drag_keepaspect(handle);
    } else if (right && handle == 1) {
        d.zmove += -my * scale * k;
    } else if (right && handle == 2) {
        float plane[2];
        drag_planemotion(at, at[2], k, plane);
        d.move[0] += plane[0];
        d.move[1] += plane[1];
    } else if (right && (handle == 3 || handle == 4) && tiltable) {
        drag_tilt(1, handle == 3 ? 1.0f : -1.0f, gizmo_grabbed.size[0], my, ctrl ? drag_ctrltilt : 1.0f);
    } else if (right && (handle == 5 || handle == 6) && tiltable) {
        drag_tilt(0, handle == 5 ? -1.0f : 1.0f, gizmo_grabbed.size[1], my, ctrl ? drag_ctrltilt : 1.0f);
    } else if (right && handle >= 7) {
        drag_turn(handle, mx, my, k);
    }
    drag_shiftheld = shift && left && handle >= 3;
}

// Step 6: Shift keeps the larger component of a move.
static void drag_movecomponents(float *move)
{
    if (!input_keys[key_shift])
        return;
    if (std::fabs(move[0]) >= std::fabs(move[1]))
        move[1] = 0.0f;
    else
        move[0] = 0.0f;
}

// Step 9: the grab plus the accumulators into the editor copy.
static void drag_apply(const project_layer &l, int handle)
{
    layer_editorrecord &e = layer_editor;
    const gizmo_grabrecord &g = gizmo_grabbed;
    gizmo_dragrecord &d = gizmo_drag;
    bool snap = cfg_geti(cfg_snaptogrid) != 0;
    if (snap && (d.mode == 1 || d.mode == 2 || d.mode == 3)) {
        float step = cfg_getf(cfg_gridsubdiv) * (input_keys[key_ctrl] ? 2.0f : 1.0f);
        for (int a = 0; a < 2; a++)
            if (d.mode & (1 << a)) {
                d.size[a] = snap_step(d.size[a], step);
                d.offset[a] = snap_step(d.offset[a], step);
            }
    }
    float size[3];
    float offset[2] = {d.offset[0], d.offset[1]};
    for (int a = 0; a < 3; a++) {
        size[a] = g.size[a] + d.size[a];
        if (size[a] < 0.0f) {
            // The surplus comes off the box's offset too: the layer stops
            // at the opposite edge instead of passing it.
            if (a < 2)
                offset[a] -= (offset[a] < 0.0f ? -1.0f : 1.0f) * -size[a];
            size[a] = 0.0f;
        }
    }
    float move[3] = {d.move[0], d.move[1], d.zmove};
    drag_movecomponents(move);
    if (snap && (handle == 1 || handle == 2))
        drag_snapmove(move);
    // The box's centre moves by half of each side's change, toward the
    // dragged side, in the layer's own axes.
    float lx = -0.5f * offset[0];
    float ly = 0.5f * offset[1];
    double s, c;
    math_exactsincos(g.rotation, &s, &c);
    e.pos[0] = g.pos[0] + move[0] + (float)(c * lx + s * ly);
    e.pos[1] = g.pos[1] + move[1] + (float)(-s * lx + c * ly);
    e.pos[2] = g.pos[2] + move[2];
    memcpy(e.size, size, sizeof(size));
    for (int a = 0; a < 4; a++)
        e.crop[a] = g.crop[a] + d.crop[a];
    float limit = l.type == layer_model ? drag_modeltilt : drag_rastertilt;
    for (int a = 0; a < 2; a++) {
        float t = g.tilt[a] + d.tilt[a];
        e.tilt[a] = std::isfinite(t) ? std::clamp(t, -limit, limit) : g.tilt[a];
    }
    e.rotation = gizmo_wrap180(g.rotation + d.rotation);
    view_redraw = 1;
}

// Each dragged frame's motion and scale are logged, and where the drag
// left the layer: the move is their sum over the frames.
static void drag_layer(const project_layer &l)
{
    int handle = gizmo_layergrab;
    if (!handle) {
        if (drag_wasdragging)
            sys_log("gizmo: layer[%02d] dragged to (%.5f, %.5f, %.5f)", project_selectedlayer, layer_editor.pos[0],
                    layer_editor.pos[1], layer_editor.pos[2]);
        drag_wasdragging = 0;
        drag_button = 0;
        drag_takegrab();
        return;
    }
    drag_wasdragging = 1;
    gizmo_dragscale = gizmo_scale(gizmo_grabbed.pos);
    if (input_keys[key_mouseleft])
        drag_button = key_mouseleft;
    else if (input_keys[key_mouseright])
        drag_button = key_mouseright;
    if (drag_button && (input_motion[0] != 0.0f || input_motion[1] != 0.0f))
        sys_log("gizmo: layer[%02d] handle %d motion (%.1f, %.1f) x %.7f", project_selectedlayer, handle,
                input_motion[0], input_motion[1], gizmo_dragscale);
    drag_layermotion(l, handle);
    drag_apply(l, handle);
    // Let go: later frames of a grab the gizmo still holds add nothing.
    if (!input_keys[key_mouseleft] && !input_keys[key_mouseright])
        drag_button = 0;
    view_manipulating = 1;
}

// Step 10: the layer anchors through the editor's transform; a raster's
// anchors sit on its tilted plane.
static void drag_layeranchors(const project_layer &l)
{
    const layer_editorrecord &e = layer_editor;
    const view_calltable &c = *view_calls;
    c.pushmatrix();
    c.translate(e.pos[0], e.pos[1], e.pos[2]);
    c.rotate(e.rotation, 0.0f, 0.0f, -1.0f);
    c.scale(e.size[0], e.size[1], e.size[2] != 0.0f ? e.size[2] : 1.0f);
    float tx = l.type == layer_raster ? (float)std::tan(e.tilt[1] * M_PI / 180.0) * e.size[0] : 0.0f;
    float ty = l.type == layer_raster ? (float)std::tan(e.tilt[0] * M_PI / 180.0) * e.size[1] : 0.0f;
    float zs = e.size[2] != 0.0f ? e.size[2] : 1.0f;
    for (int i = 0; i <= gizmo_layerhandles; i++) {
        const float *a = drag_anchors[i];
        const float p[3] = {a[0], a[1], a[2] + (a[0] * tx + a[1] * ty) / zs};
        gizmo_layer[i] = drag_anchor(p);
    }
    c.popmatrix();
}

void view_gizmodragpass()
{
    int slot = project_selectedlayer;
    const project_layer *l = slot >= 0 && slot < project_maxlayers && project.layers[slot].type != layer_free
                                 ? &project.layers[slot]
                                 : nullptr;
    // The camera stays still under a dragged handle.
    view_dragstates[1] = gizmo_layergrab || gizmo_canvasgrab ? 1u : 0u;
    if (!l) {
        drag_origin();
        drag_originanchors();
        return;
    }
    drag_layer(*l);
    if (project_pathslayeredit == -1)
        drag_layeranchors(*l);
}
