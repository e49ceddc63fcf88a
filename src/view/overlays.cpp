// The editing overlays (see overlays.h). One place decides which overlay a
// frame shows, so no two draw over each other: a selection shape in
// progress wins over every mode, then the raster tools, path editing, text
// editing and the along-paths panel, in that order. Each overlay sets the
// depth test and blending it needs and turns the depth test back on.
#include "view/overlays.h"

#include "gui/element.h"
#include "gui/sector.h"
#include "gui/textedit/textedit.h"
#include "project/editor.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/supershape.h"
#include "render/draw.h"
#include "sys/config.h"
#include "sys/input.h"
#include "sys/main.h"
#include "text/text.h"
#include "view/alongpreview.h"
#include "view/brushcursor.h"
#include "view/layerfollow.h"
#include "view/mouse.h"
#include "view/selection.h"
#include "view/selpreview.h"
#include "view/stamp.h"
#include "view/view.h"
#include "view/viewcalls.h"

#include <cmath>
#include <cstring>
#include <vector>

constexpr int overlays_ringpoints = 37;      // 36 steps of 10 degrees, the last on the first
constexpr float overlays_barwidth = 0.03f;   // a bar caret, as a share of the layer's height
constexpr float overlays_caretalpha = 0.666f;
constexpr float overlays_selectionalpha = 0.25f;
constexpr double overlays_pulserate = 1.5; // pulses a second of the stamp preview
constexpr double overlays_blinkrate = 6.0; // caret half-periods a second
constexpr int overlays_stampcursor = 4;

static uint8_t overlays_channel(float c)
{
    return (uint8_t)(std::fmin(std::fmax(c, 0.0f), 1.0f) * 255.0f + 0.5f);
}

static view_vertex overlays_vertex(float x, float y, float z, const float rgba[4])
{
    return {x, y, z, overlays_channel(rgba[0]), overlays_channel(rgba[1]), overlays_channel(rgba[2]),
            overlays_channel(rgba[3]), 0.0f, 0.0f};
}

static void overlays_blend()
{
    const view_calltable &c = *view_calls;
    c.enable(vcap_depthtest, 0);
    c.enable(vcap_blend, 1);
    c.blendfunc(vgl_srcalpha, vgl_oneminussrcalpha);
}

static const project_layer *overlays_selected()
{
    const int slot = project_selectedlayer;
    if (slot < 0 || slot >= project_maxlayers || project.layers[slot].type == layer_free)
        return nullptr;
    return &project.layers[slot];
}

// ------------------------------------------------------------ circular tiling

// The ring the copies are laid along, around the selected layer's centre.
static void overlays_tiling()
{
    const project_layer *l = overlays_selected();
    if (!l)
        return;
    static const float white[4] = {1.0f, 1.0f, 1.0f, 0.5f};
    const view_calltable &c = *view_calls;
    overlays_blend();
    c.linewidth(view_thickness(cfg_boundarythickness));
    const float r = rasteredit_tileradius;
    view_vertex ring[overlays_ringpoints];
    for (int i = 0; i < overlays_ringpoints; i++) {
        // 360 degrees is taken as 0, so the ring closes on its first point exactly.
        const double a = (double)(i % (overlays_ringpoints - 1)) * 10.0 * M_PI / 180.0;
        ring[i] = overlays_vertex(l->pos[0] + r * (float)std::cos(a), l->pos[1] + r * (float)std::sin(a), l->pos[2],
                                  white);
    }
    c.primitive(r_linestrip, ring, overlays_ringpoints);
    c.enable(vcap_depthtest, 1);
}

// ------------------------------------------------------------ supershape stamp

// Alpha of the preview at frame time t: a triangle wave between 0.25 and
// 0.75, 1.5 pulses a second.
static float overlays_pulse(double t)
{
    const double x = overlays_pulserate * t;
    const double f = x - std::floor(x);
    const double g = f >= 0.5 ? f - 1.0 : f;
    return (float)(0.5 + 0.25 * (4.0 * std::fabs(g) - 1.0));
}

// Only with the mouse over the view and no edit under way: a press may
// grab a knot, a drag moves one or draws a rectangle.
static bool overlays_stampshown()
{
    if (!pathstamp_mode || view_selshape != 0)
        return false;
    if (input_keyframe[key_mouseleft] || input_keyframe[key_mousemiddle] || input_keyframe[key_mouseright])
        return false;
    if (view_dragstates[0] || view_dragstates[1] || view_dragstates[2])
        return false;
    const int mx = input_mouse[0], my = input_mouse[1];
    if (mx < 0 || my < 0 || mx >= sys_drawable[0] || my >= sys_drawable[1])
        return false;
    return !gui_mouseovergui && view_ownsmouse();
}

// The outline a click would stamp, where it would stamp it.
static void overlays_stamp()
{
    if (!overlays_stampshown())
        return;
    float at[3];
    if (!view_stampplace((float)input_mouse[0], (float)input_mouse[1], at))
        return;
    const int n = supershape_samples(supershape_previewsamples);
    if (n < 1)
        return;
    std::vector<float> pts(3 * ((size_t)n + 1));
    const int count = supershape_outline(supershape_current(), n, at, pts.data());
    if (count == 0)
        return;
    const float white[4] = {1.0f, 1.0f, 1.0f, overlays_pulse(sys_time)};
    std::vector<view_vertex> strip((size_t)count);
    for (int i = 0; i < count; i++)
        strip[i] = overlays_vertex(pts[3 * i], pts[3 * i + 1], pts[3 * i + 2], white);
    gui_cursor = overlays_stampcursor;
    const view_calltable &c = *view_calls;
    overlays_blend();
    c.primitive(r_linestrip, strip.data(), count);
    c.enable(vcap_blend, 0);
    c.enable(vcap_depthtest, 1);
}

// ------------------------------------------------------------ text caret

// The text-layer whose text is being typed in place, or null.
static const project_layer *overlays_textlayer()
{
    const project_layer *l = overlays_selected();
    const int t = project_textlayeredit;
    if (!l || l->type != layer_text || l->data.text != t || !text_objects || t < 0 || t >= text_maxobjects)
        return nullptr;
    const char *s = text_editstate.string;
    return s && s == text_objects[t].text ? l : nullptr;
}

// A quad over x0..x1 of the layer (fractions from its left edge), its full height.
static void overlays_band(float x0, float x1, const float rgba[4])
{
    const view_vertex fan[4] = {overlays_vertex(x0 - 0.5f, -0.5f, 0.0f, rgba),
                                overlays_vertex(x1 - 0.5f, -0.5f, 0.0f, rgba),
                                overlays_vertex(x1 - 0.5f, 0.5f, 0.0f, rgba),
                                overlays_vertex(x0 - 0.5f, 0.5f, 0.0f, rgba)};
    view_calls->primitive(r_trianglefan, fan, 4);
}

// A thin bar at the end of the text or in insert mode, else a block over
// the character under the cursor; blinking three times a second, with the
// selection shaded from the caret to its other end.
static void overlays_caret()
{
    const project_layer *l = overlays_textlayer();
    if (!l)
        return;
    const layer_editorrecord &e = layer_editor;
    const view_calltable &c = *view_calls;
    overlays_blend();
    c.pushmatrix();
    c.translate(e.pos[0], e.pos[1], e.pos[2]);
    c.rotate(e.rotation, 0.0f, 0.0f, -1.0f);
    c.scale(e.size[0], e.size[1], e.size[2]);
    c.scale(e.mirrorx ? -1.0f : 1.0f, e.mirrory ? -1.0f : 1.0f, 1.0f);
    c.enable(vcap_cullface, 0);
    const bool end = text_editstate.cursor >= (int32_t)strlen(text_editstate.string);
    const float bar = e.size[0] != 0.0f ? e.size[1] / e.size[0] * overlays_barwidth : 0.0f;
    const float width = end || text_insertmode ? bar : view_textchar[0];
    const float on = (long long)(overlays_blinkrate * sys_time) % 2 ? overlays_caretalpha : 0.0f;
    const float caret[4] = {1.0f, 1.0f, 1.0f, on}, shade[4] = {1.0f, 1.0f, 1.0f, overlays_selectionalpha};
    const float x = view_textcursor[0];
    overlays_band(x, x + width, caret);
    if (text_editstate.selection != 0)
        overlays_band(x, view_textselect[0], shade);
    c.popmatrix();
    c.enable(vcap_depthtest, 1);
}

// ------------------------------------------------------------ the dispatch

void view_overlays()
{
    if (view_selshape > 1)
        view_selpreview();
    else if (project_rastertool == 2)
        view_brushcursor();
    else if (project_rastertool == 7)
        overlays_tiling();
    else if (project_pathslayeredit >= 0)
        overlays_stamp();
    else if (project_textlayeredit >= 0)
        overlays_caret();
    else
        view_alongpreview();
}
