// The selection shape preview. The outline is cast onto the plane at height
// 0 and drawn without depth test, so it covers the very window pixels the
// user drew through, whatever the camera; the fill at the release casts the
// same window points onto the layer's plane (selection.cpp).
#include "view/selpreview.h"

#include "project/editor.h"
#include "project/project.h"
#include "project/transform.h"
#include "render/draw.h"
#include "sys/config.h"
#include "sys/input.h"
#include "view/selection.h"
#include "view/view.h"
#include "view/viewcalls.h"

#include <algorithm>
#include <cmath>
#include <vector>

constexpr float selpreview_closedistance = 5.0f; // window pixels, as the polygon's close

static const float selpreview_outline[4] = {0.0f, 0.5f, 1.0f, 0.9f};
static const float selpreview_nodes[4] = {1.0f, 0.5f, 0.0f, 0.9f}; // Ctrl in path editing selects nodes
static const float selpreview_start[4] = {1.0f, 0.0f, 0.0f, 1.0f};
static const float selpreview_close[4] = {0.0f, 1.0f, 0.0f, 1.0f};
static const float selpreview_bottom[4] = {1.0f, 0.0f, 0.0f, 1.0f};
static const float selpreview_clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
static const float selpreview_top[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// A colour channel as the renderer stores it: clamped, then truncated.
static uint8_t selpreview_channel(float c)
{
    return c > 0.0f ? (c >= 1.0f ? 255 : (uint8_t)(c * 255.0f)) : 0;
}

static view_vertex selpreview_vertex(const float *p, const float *colour)
{
    return {p[0],
            p[1],
            p[2],
            selpreview_channel(colour[0]),
            selpreview_channel(colour[1]),
            selpreview_channel(colour[2]),
            selpreview_channel(colour[3]),
            0.0f,
            0.0f};
}

static view_vertex selpreview_cast(float x, float y, const float *colour)
{
    float p[3];
    view_screentoplane(p, x, y, 0.0f);
    return selpreview_vertex(p, colour);
}

// The outline of a rectangle or ellipse; Shift and Ctrl shape it only
// under a raster tool.
static void selpreview_box(std::vector<view_vertex> &out, const float *colour)
{
    if (view_selnum < 2)
        return;
    const int raster = project_rastertool >= 0;
    float points[64][2];
    const int n = view_selshapepoints(view_selshape, view_selpoints[0], view_selpoints[1],
                                      raster && input_keyframe[key_shift], raster && input_keyframe[key_ctrl], points);
    for (int i = 0; i < n; i++)
        out.push_back(selpreview_cast(points[i][0], points[i][1], colour));
}

// The polygon's placed points, then the mouse while the button is up; its
// start point first, as a point of its own.
static void selpreview_polygon(std::vector<view_vertex> &out, const float *colour)
{
    if (view_selnum < 1)
        return;
    const float mx = (float)input_mouse[0], my = (float)input_mouse[1];
    const float dx = mx - view_selpoints[0][0], dy = my - view_selpoints[0][1];
    const bool closes = std::sqrt(dx * dx + dy * dy) < selpreview_closedistance;
    const view_vertex start =
        selpreview_cast(view_selpoints[0][0], view_selpoints[0][1], closes ? selpreview_close : selpreview_start);
    view_calls->primitive(r_points, &start, 1);
    for (int i = 0; i < view_selnum; i++)
        out.push_back(selpreview_cast(view_selpoints[i][0], view_selpoints[i][1], colour));
    if (!input_keyframe[key_mouseleft])
        out.push_back(selpreview_cast(mx, my, colour));
}

// The picked point and the line through the canvas volume at it, fading
// toward the point from the red bottom and the white top.
static void selpreview_pick()
{
    if (view_selnum < 1)
        return;
    const float *p = view_selpick;
    const view_vertex dot = selpreview_vertex(p, selpreview_close);
    view_calls->primitive(r_points, &dot, 1);
    const float bottom[3] = {p[0], p[1], 0.0f}, top[3] = {p[0], p[1], project.size[2]};
    const view_vertex line[3] = {selpreview_vertex(bottom, selpreview_bottom), selpreview_vertex(p, selpreview_clear),
                                 selpreview_vertex(top, selpreview_top)};
    view_calls->primitive(r_linestrip, line, 3);
}

void view_selpreview()
{
    if (view_selshape < 2 || view_selshape > 6)
        return;
    const view_calltable &c = *view_calls;
    c.enable(vcap_depthtest, 0);
    view_caminput = 0;
    c.depthmask(0);
    const float *colour = project_pathslayeredit >= 0 && input_keyframe[key_ctrl] ? selpreview_nodes
                                                                                 : selpreview_outline;
    c.enable(vcap_blend, 1);
    c.blendfunc(vgl_srcalpha, vgl_oneminussrcalpha);
    const float w = view_thickness(cfg_boundarythickness);
    c.pointsize(w + 1.5f);
    c.linewidth(w);
    c.enable(vcap_fog, 0);
    std::vector<view_vertex> outline;
    if (view_selshape == 2 || view_selshape == 3)
        selpreview_box(outline, colour);
    else if (view_selshape == 4)
        selpreview_polygon(outline, colour);
    else
        selpreview_pick();
    if (!outline.empty())
        c.primitive(r_linestrip, outline.data(), (int)outline.size());
    c.enable(vcap_depthtest, 1);
    c.depthmask(1);
}
