// The distance measure tool. Capture follows the view's mouse model
// (view/mouse.h): a point is taken only from a press the view owns over the
// canvas, and only that press's drag moves it, so a press that began over a
// panel and slid onto the canvas changes nothing. Drawing happens in every
// frame over the shown view, and the read-outs are rebuilt each time.
#include "view/measure.h"

#include "geom/plane.h"
#include "gui/element.h"
#include "project/project.h"
#include "render/draw.h"
#include "sys/config.h"
#include "sys/input.h"
#include "view/mouse.h"
#include "view/readout.h"
#include "view/view.h"
#include "view/viewcalls.h"

#include <cmath>
#include <cstring>

float view_measurepts[2][3];
int32_t view_measurenum = 0;

static int measure_wason = 0;   // the tool was on in the last capture
static int measure_dragging = 0; // the held left button began with a captured press

// Legs shorter than this are not drawn: on screen they would be a dot
// carrying a label of 0.0.
static constexpr float measure_minleg = 0.05f;

// Start point, end point, and the X, Y and Z legs in the axes' colours.
static const uint8_t measure_colours[5][4] = {
    {64, 255, 64, 255}, {255, 64, 64, 255}, {255, 80, 80, 200}, {80, 255, 80, 200}, {80, 140, 255, 200}};

// The hovered point, snapped in x and y to the grid when snapping is on.
// The point already carries the origin offset, so the grid lines it lands
// on are the machine's.
static void measure_hovered(float *p)
{
    memcpy(p, view_hover, 3 * sizeof(float));
    if (!cfg_geti(cfg_snaptogrid))
        return;
    float step = cfg_getf(cfg_gridsubdiv);
    p[0] = snap_step(p[0], step);
    p[1] = snap_step(p[1], step);
}

void view_measurecapture()
{
    if (!view_measuretool.on) {
        measure_wason = measure_dragging = 0;
        return;
    }
    // Switched on again: the last session's points are gone.
    if (!measure_wason)
        view_measurenum = 0;
    measure_wason = 1;
    int held = input_keyframe[key_mouseleft], pressed = held && !input_keyprev[key_mouseleft];
    if (!held) {
        measure_dragging = 0;
        return;
    }
    if (!view_hoverinside || !view_ownsmouse())
        return;
    float p[3];
    measure_hovered(p);
    if (pressed) {
        if (view_measurenum >= 2)
            view_measurenum = 0;
        memcpy(view_measurepts[view_measurenum++], p, sizeof(p));
        measure_dragging = 1;
    } else if (measure_dragging && view_measurenum > 0) {
        memcpy(view_measurepts[view_measurenum - 1], p, sizeof(p));
    }
}

static view_vertex measure_vertex(const float *p, const uint8_t *c)
{
    return {p[0], p[1], p[2], c[0], c[1], c[2], c[3], 0.0f, 0.0f};
}

// Half-way between two points on screen, as window fractions (y down),
// and the two ends, so the read-out can keep off its line.
static void measure_anchor(int slot, const float *a, const float *b)
{
    float sa[3], sb[3];
    view_calls->project(sa, a);
    view_calls->project(sb, b);
    view_measurerecord &m = view_measuretool;
    m.points[slot][0] = (sa[0] + sb[0]) * 0.25f + 0.5f;
    m.points[slot][1] = 0.5f - (sa[1] + sb[1]) * 0.25f;
    m.ends[slot][0][0] = sa[0] * 0.5f + 0.5f;
    m.ends[slot][0][1] = 0.5f - sa[1] * 0.5f;
    m.ends[slot][1][0] = sb[0] * 0.5f + 0.5f;
    m.ends[slot][1][1] = 0.5f - sb[1] * 0.5f;
}

static float measure_length(const float *a, const float *b)
{
    float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// The segment, its end points and the legs from a to b along X, then Y,
// then Z; the lengths and anchors go into view_measuretool. The planar
// distances (YZ, XZ, XY) are shown only when all three legs are, since
// otherwise each equals the 3D distance or one leg.
static void measure_segment(const float *a, const float *b)
{
    view_measurerecord &m = view_measuretool;
    const float corners[4][3] = {{a[0], a[1], a[2]}, {b[0], a[1], a[2]}, {b[0], b[1], a[2]}, {b[0], b[1], b[2]}};
    const view_vertex points[2] = {measure_vertex(a, measure_colours[0]), measure_vertex(b, measure_colours[1])};
    view_vertex lines[8] = {points[0], points[1]};
    int n = 2, legs = 0;
    m.values[0] = measure_length(a, b);
    measure_anchor(0, a, b);
    for (int axis = 0; axis < 3; axis++) {
        float len = std::fabs(b[axis] - a[axis]);
        if (len <= measure_minleg)
            continue;
        legs++;
        lines[n++] = measure_vertex(corners[axis], measure_colours[2 + axis]);
        lines[n++] = measure_vertex(corners[axis + 1], measure_colours[2 + axis]);
        m.values[1 + 2 * axis] = len;
        measure_anchor(1 + 2 * axis, corners[axis], corners[axis + 1]);
    }
    if (legs == 3) {
        const float xz[3] = {b[0], a[1], b[2]};
        m.values[2] = measure_length(corners[1], b); // YZ: after the X leg
        measure_anchor(2, corners[1], b);
        m.values[4] = measure_length(a, xz);
        measure_anchor(4, a, xz);
        m.values[6] = measure_length(a, corners[2]); // XY: before the Z leg
        measure_anchor(6, a, corners[2]);
    }
    m.units = (int32_t)project.units;
    m.present = 1;
    view_calls->primitive(r_lines, lines, n);
    view_calls->primitive(r_points, points, 2);
}

void view_measuredraw()
{
    view_measurerecord &m = view_measuretool;
    view_measurehover = 0;
    m.present = 0;
    memset(m.values, 0, sizeof(m.values));
    memset(m.points, 0, sizeof(m.points));
    memset(m.ends, 0, sizeof(m.ends));
    if (!m.on)
        return;
    if (view_hoverinside && view_ownsmouse()) {
        gui_cursor = 4;
        view_measurehover = 1;
    }
    if (view_measurenum < 1 || view_measurenum > 2)
        return;
    float end[3];
    if (view_measurenum == 2)
        memcpy(end, view_measurepts[1], sizeof(end));
    else
        measure_hovered(end);
    const view_calltable &c = *view_calls;
    c.enable(vcap_depthtest, 0);
    c.depthmask(0);
    c.enable(vcap_blend, 1);
    c.blendfunc(vgl_srcalpha, vgl_oneminussrcalpha);
    c.enable(vcap_fog, 0);
    float w = view_thickness(cfg_boundarythickness);
    c.pointsize(3.5f + w);
    c.linewidth(1.0f + w);
    c.pushmatrix();
    c.translate(-view_setup.origin[0], -view_setup.origin[1], -view_setup.origin[2]);
    // Off the canvas the pointer has no surface point: only the first
    // point shows until it comes back.
    if (std::isfinite(end[0]) && std::isfinite(end[1]) && std::isfinite(end[2])) {
        measure_segment(view_measurepts[0], end);
    } else {
        const view_vertex first = measure_vertex(view_measurepts[0], measure_colours[0]);
        c.primitive(r_points, &first, 1);
    }
    c.popmatrix();
    c.enable(vcap_depthtest, 1);
    c.depthmask(1);
}
