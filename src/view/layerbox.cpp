// The selected layer's box in the 3D view: its base and top outlines and
// side edges, green where they lie inside the canvas block and red where
// they stick out below its bottom or above its top, with the outside parts
// of the base and top faces shaded; and, for a cropped layer, the whole
// uncropped picture outlined around the visible part, glowing at the cut
// corners. Drawn into the view buffer in re-rendered frames only.
#include "view/layerbox.h"

#include "project/editor.h"
#include "project/layer.h"
#include "project/project.h"
#include "render/draw.h"
#include "sys/config.h"
#include "view/view.h"
#include "view/viewcalls.h"

#include <algorithm>
#include <cmath>
#include <vector>

static const float box_inside[4] = {0.0f, 1.0f, 0.0f, 0.5f};
static const float box_outside[4] = {1.0f, 0.0f, 0.0f, 0.5f};
static const float box_face[4] = {1.0f, 0.0f, 0.0f, 0.1f};
static const float box_cut[4] = {1.0f, 0.5f, 0.0f, 0.7f};
static const float box_clear[4] = {1.0f, 1.0f, 1.0f, 0.0f};

static view_vertex box_vertex(const float *p, const float *c)
{
    // Rounds each 0..1 channel to a byte, so 0.5 gives 128 (0.5 × 255 + 0.5 = 128.0).
    auto b = [](float v) { return (uint8_t)(v * 255.0f + 0.5f); };
    return {p[0], p[1], p[2], b(c[0]), b(c[1]), b(c[2]), b(c[3]), 0.0f, 0.0f};
}

static void box_lerp(float *out, const float *a, const float *b, float t)
{
    for (int i = 0; i < 3; i++)
        out[i] = a[i] + (b[i] - a[i]) * t;
}

// The corners sit on the unit square, which the caller's matrix scales by size x and y. Z is left
// unscaled, so each z is in world units. For a raster layer the base is sheared by its tilt: with
// tilt[1] = 45 and size x = 2, kx = 2, and corner x = 0.5 gets z = 1. Other layers keep a flat
// base at z = 0. The top is the base raised by size z.
void view_boxcorners(const layer_editorrecord &e, int raster, float base[4][3], float top[4][3])
{
    static const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    float kx = raster ? (float)std::tan(e.tilt[1] * M_PI / 180.0) * e.size[0] : 0.0f;
    float ky = raster ? (float)std::tan(e.tilt[0] * M_PI / 180.0) * e.size[1] : 0.0f;
    for (int i = 0; i < 4; i++) {
        float x = corners[i][0], y = corners[i][1], z = x * kx + y * ky;
        base[i][0] = top[i][0] = x;
        base[i][1] = top[i][1] = y;
        base[i][2] = z;
        top[i][2] = z + e.size[2];
    }
}

// One edge cut where it crosses low or high, each piece in the colour of
// where it lies.
void view_boxedge(std::vector<view_vertex> &lines, const float *a, const float *b, float low, float high)
{
    // ts starts as 0, then takes up to two crossings strictly inside 0..1, then 1. A level edge
    // (dz = 0) stays one piece.
    float ts[4] = {0.0f, 1.0f, 1.0f, 1.0f};
    int n = 1;
    float dz = b[2] - a[2];
    for (float limit : {low, high})
        if (dz != 0.0f) {
            float t = (limit - a[2]) / dz;
            if (t > 0.0f && t < 1.0f)
                ts[n++] = t;
        }
    ts[n++] = 1.0f;
    std::sort(ts, ts + n);
    // Equal crossings leave a zero-length piece, which is skipped. Each piece is coloured by its
    // midpoint, since its ends lie on a limit. Example: a at z -1, b at z 1, low 0, high 10 gives
    // t = 0.5 only, so the first half is red and the second half green.
    for (int i = 0; i + 1 < n; i++) {
        if (ts[i + 1] <= ts[i])
            continue;
        float p0[3], p1[3], mid[3];
        box_lerp(p0, a, b, ts[i]);
        box_lerp(p1, a, b, ts[i + 1]);
        box_lerp(mid, a, b, 0.5f * (ts[i] + ts[i + 1]));
        const float *c = mid[2] >= low && mid[2] <= high ? box_inside : box_outside;
        lines.push_back(box_vertex(p0, c));
        lines.push_back(box_vertex(p1, c));
    }
}

// Walks the corners in order, keeping each corner beyond the limit and adding each crossing point
// where an edge passes it. This yields the face's part beyond the limit as one polygon, and n is
// its vertex count.
int view_boxface(const float rect[4][3], float limit, int below, float out[8][3])
{
    auto beyond = [&](const float *p) { return below ? p[2] < limit : p[2] > limit; };
    int n = 0;
    for (int i = 0; i < 4; i++) {
        const float *a = rect[i], *b = rect[(i + 1) % 4];
        if (beyond(a))
            std::copy(a, a + 3, out[n++]);
        if (beyond(a) != beyond(b) && b[2] != a[2])
            box_lerp(out[n++], a, b, (limit - a[2]) / (b[2] - a[2]));
    }
    return n;
}

static void box_fan(const float rect[4][3], float limit, int below)
{
    float pts[8][3];
    int n = view_boxface(rect, limit, below, pts);
    // Fewer than three points enclose no area, so nothing is shaded.
    if (n < 3)
        return;
    view_vertex v[8];
    for (int i = 0; i < n; i++)
        v[i] = box_vertex(pts[i], box_face);
    view_calls->primitive(r_trianglefan, v, n);
}

// The uncropped picture around the visible part that fills the unit square.
static void box_crop(const layer_editorrecord &e)
{
    // Crop holds x0, y0, x1, y1 as fractions of the picture. Nothing is drawn when the layer is
    // uncropped, or when its width or height is not positive (NaN included).
    const float *k = e.crop;
    float w = k[2] - k[0], h = k[3] - k[1];
    if ((w >= 1.0f && h >= 1.0f) || !(w > 0.0f) || !(h > 0.0f))
        return;
    const view_calltable &c = *view_calls;
    c.pushmatrix();
    // Vertices are translated, then scaled. For crop x 0..0.5: w = 0.5 and the shift is 0.25, so
    // the picture's edges -0.5 and 0.5 land at -0.5 and 1.5. The visible left half thus keeps its
    // unit square.
    c.scale(1.0f / w, 1.0f / h, 1.0f);
    c.translate(0.5f - 0.5f * (k[0] + k[2]), 0.5f - 0.5f * (k[1] + k[3]), 0.0f);
    // A side counts as cut when it lies more than 0.0001 inside its edge. A corner gets the cut
    // colour when either side meeting there is cut; edge midpoints never do.
    bool left = k[0] > 0.0001f, right = k[2] < 0.9999f, bottom = k[1] > 0.0001f, topcut = k[3] < 0.9999f;
    const float pts[8][2] = {{-0.5f, -0.5f}, {0, -0.5f}, {0.5f, -0.5f}, {0.5f, 0},
                             {0.5f, 0.5f},   {0, 0.5f},  {-0.5f, 0.5f}, {-0.5f, 0}};
    const bool cut[8] = {left || bottom, false, right || bottom, false, right || topcut, false, left || topcut, false};
    view_vertex v[8];
    for (int i = 0; i < 8; i++) {
        const float p[3] = {pts[i][0], pts[i][1], 0.0f};
        v[i] = box_vertex(p, cut[i] ? box_cut : box_clear);
    }
    c.primitive(r_lineloop, v, 8);
    c.popmatrix();
}

void view_layerbox()
{
    // Drawn only in re-rendered frames, for a live selected layer, and not while a paths or text
    // layer is being edited.
    int slot = project_selectedlayer;
    if (!view_rebuilt || slot < 0 || slot >= project_maxlayers || project.layers[slot].type == layer_free ||
        project_pathslayeredit != -1 || project_textlayeredit != -1)
        return;
    const project_layer &l = project.layers[slot];
    const layer_editorrecord &e = layer_editor;
    const view_calltable &c = *view_calls;
    c.bindview();
    c.linewidth(view_thickness(cfg_boundarythickness));
    c.enable(vcap_blend, 1);
    c.blendfunc(vgl_srcalpha, vgl_oneminussrcalpha);
    // Culling is off so the shaded faces show from either side. It is turned back on at the end.
    c.enable(vcap_cullface, 0);
    c.pushmatrix();
    c.translate(e.pos[0], e.pos[1], e.pos[2]);
    c.rotate(e.rotation, 0.0f, 0.0f, -1.0f);
    c.scale(e.size[0], e.size[1], 1.0f);
    float base[4][3], top[4][3];
    view_boxcorners(e, l.type == layer_raster, base, top);
    // The canvas block's bottom (z 0) and top (its depth), moved into the layer's frame by
    // subtracting pos z. They are widened by 0.0001 so an edge lying exactly on them counts as
    // inside. With pos z 2 and depth 10: low -2.0001, high 8.0001.
    float low = -e.pos[2] - 0.0001f, high = project.size[2] - e.pos[2] + 0.0001f;
    std::vector<view_vertex> lines;
    // Twelve edges: four round the base, four round the top, four sides.
    for (int i = 0; i < 4; i++) {
        view_boxedge(lines, base[i], base[(i + 1) % 4], low, high);
        view_boxedge(lines, top[i], top[(i + 1) % 4], low, high);
        view_boxedge(lines, base[i], top[i], low, high);
    }
    c.primitive(r_lines, lines.data(), (int)lines.size());
    // The base is shaded where it dips below the canvas, the top where it rises above.
    box_fan(base, low, 1);
    box_fan(top, high, 0);
    box_crop(e);
    c.popmatrix();
    c.enable(vcap_cullface, 1);
    c.unbindview();
}
