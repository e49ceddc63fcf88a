// The brush cursor. The discs are render models in a unit frame (diameter
// 1), scaled to the brush each frame, so the shrinking of a decaying stroke
// costs nothing; they are rebuilt only when a setting that keys them
// changes. The disc and the guide shrink and fade by the same decay terms
// that end a stroke's points (brushcapture.cpp), so what the cursor shows
// is what the stroke still paints.
#include "view/brushcursor.h"

#include "gui/element.h"
#include "project/brush.h"
#include "project/editor.h"
#include "project/project.h"
#include "project/surfaceshaders.h"
#include "project/transform.h"
#include "render/draw.h"
#include "sys/config.h"
#include "sys/input.h"
#include "view/modes.h"
#include "view/view.h"
#include "view/viewcalls.h"

#include <algorithm>
#include <cmath>

int brush_cursormodels[3] = {-1, -1, -1};
float brush_cursorkey = 0.0f;

enum { cursor_idle, cursor_stroking, cursor_hidden };

static uint8_t cursor_channel(float c)
{
    return c > 0.0f ? (c >= 1.0f ? 255 : (uint8_t)(c * 255.0f)) : 0;
}

static view_vertex cursor_vertex(float x, float y, float z, const uint8_t *rgb, uint8_t a)
{
    return {x, y, z, rgb[0], rgb[1], rgb[2], a, 0.0f, 0.0f};
}

// One disc: a core fan, half transparent in the middle, and a ring that
// blends from the rim colour to half-transparent black at the edge.
static int cursor_builddisc(const uint8_t *rgb, float profile)
{
    const view_calltable &c = *view_calls;
    const float k = (float)(0.15 + 0.8 * (double)profile);
    const float half = 0.5f * k;
    const uint8_t alpha = half > 0.0f ? (uint8_t)(255.0f * std::min(half, 1.0f)) : 0;
    static const uint8_t black[3] = {0, 0, 0};
    view_vertex fan[18], strip[34];
    fan[0] = cursor_vertex(0.0f, 0.0f, 0.0f, rgb, 127);
    float degrees = 0.0f;
    for (int i = 0; i <= 16; i++, degrees += 22.5f) {
        const float a = degrees * (float)M_PI / 180.0f, s = std::sin(a), co = std::cos(a);
        fan[i + 1] = cursor_vertex(half * s, half * co, 0.0f, rgb, alpha);
        strip[2 * i] = fan[i + 1];
        strip[2 * i + 1] = cursor_vertex(0.5f * s, 0.5f * co, 0.0f, black, 127);
    }
    const int slot = c.modelnew();
    c.primitive(r_trianglefan, fan, 18);
    c.primitive(r_trianglestrip, strip, 34);
    if (slot >= 0)
        c.modelend();
    return slot;
}

// Step 2: the models again when the settings' key changed.
static void cursor_models()
{
    const brush_settingsrecord &b = brush_settings;
    const float key = (float)(((double)b.value + 1.0) * ((double)b.profile + 1.0) * ((double)b.size + 1.0) *
                              ((double)b.resolution + 1.0));
    if (key == brush_cursorkey)
        return;
    static const uint8_t colours[3][3] = {{178, 178, 178}, {127, 255, 0}, {255, 0, 0}};
    for (int i = 0; i < 3; i++) {
        if (brush_cursormodels[i] != -1)
            view_calls->modelfree(brush_cursormodels[i]);
        brush_cursormodels[i] = cursor_builddisc(colours[i], b.profile);
    }
    brush_cursorkey = key;
}

// Step 3: the brush point lies on the selected layer, in its turned frame.
static bool cursor_onlayer()
{
    const layer_editorrecord &e = layer_editor;
    const double t = (double)e.rotation * M_PI / 180.0;
    const double dx = (double)brush_point[0] - e.pos[0], dy = (double)brush_point[1] - e.pos[1];
    const double x = dx * std::cos(t) - dy * std::sin(t), y = dx * std::sin(t) + dy * std::cos(t);
    return x >= -0.5 * e.size[0] && x <= 0.5 * e.size[0] && y >= -0.5 * e.size[1] && y <= 0.5 * e.size[1];
}

static void cursor_line(const float *from, const float *to, const float *c0, const float *c1)
{
    const view_vertex line[2] = {
        {from[0], from[1], from[2], cursor_channel(c0[0]), cursor_channel(c0[1]), cursor_channel(c0[2]),
         cursor_channel(c0[3]), 0.0f, 0.0f},
        {to[0], to[1], to[2], cursor_channel(c1[0]), cursor_channel(c1[1]), cursor_channel(c1[2]),
         cursor_channel(c1[3]), 0.0f, 0.0f}};
    view_calls->primitive(r_lines, line, 2);
}

// A guide from the canvas bottom to its top at the brush point.
static void cursor_guide(const float *bottom, const float *top)
{
    const view_calltable &c = *view_calls;
    c.pushmatrix();
    c.translate(brush_point[0], brush_point[1], 0.0f);
    const float zero[3] = {0.0f, 0.0f, 0.0f}, up[3] = {0.0f, 0.0f, project.size[2]};
    cursor_line(zero, up, bottom, top);
    c.popmatrix();
}

static void cursor_disc(int model, float z, float r)
{
    const view_calltable &c = *view_calls;
    c.pushmatrix();
    c.translate(brush_point[0], brush_point[1], z);
    c.scale(r, r, 1.0f);
    c.modeldraw(brush_cursormodels[model]);
    c.popmatrix();
}

// Step 8: with Shift, the segment a click adds to the chain, at the
// edited layer's height.
static void cursor_chain()
{
    float(*ring)[3] = brush_ring();
    if (brush_prevend == -1 || !ring || brush_layer < 0 || brush_layer >= project_maxlayers)
        return;
    const float *end = ring[brush_prevend & (brush_ringpoints - 1)];
    const float local[3] = {end[0], end[1], 0.0f};
    float q[3];
    layer_localtoworld(q, local, brush_layer);
    const float zl = project.layers[brush_layer].pos[2];
    const float from[3] = {brush_point[0], brush_point[1], zl}, to[3] = {q[0], q[1], zl};
    const float cyan[4] = {0.0f, 1.0f, 1.0f, 0.5f};
    view_calls->linewidth(3.0f);
    cursor_line(from, to, cyan, cyan);
}

void view_brushcursor()
{
    if (projectmode != mode_canvas || project_rastertool != 2)
        return;
    const brush_settingsrecord &b = brush_settings;
    float r = b.size, v = 1.0f;
    if (brush_stroking) {
        const float l = brush_pos[2];
        const float sd = (float)((double)b.sizedecay * b.sizedecay), vd = (float)((double)b.valuedecay * b.valuedecay);
        r = b.size * std::clamp(1.0f - sd * (5.0f * l), 0.0f, 1.0f);
        v = std::clamp(1.0f - vd * (5.0f * l), 0.0f, 1.0f);
    }
    cursor_models();
    if (!brush_stroking && !cursor_onlayer())
        return;
    const view_calltable &c = *view_calls;
    c.enable(vcap_depthtest, 1);
    c.depthmask(0);
    c.enable(vcap_cullface, 0);
    c.enable(vcap_blend, 1);
    c.blendfunc(vgl_srcalpha, vgl_oneminussrcalpha);
    c.linewidth(1.0f + view_thickness(cfg_boundarythickness));
    c.bindshader(project_rasterbrush.slot);
    c.uniformfloat("alpha", 1, &v);
    const float a = std::clamp(0.5f * v, 0.0f, 1.0f);
    // Behind the canvas surface: the hidden disc and the guide's red part.
    c.depthfunc(vgl_greater);
    if (b.followsurface)
        cursor_disc(cursor_hidden, brush_point[2], r);
    const float red[4] = {1.0f, 0.0f, 0.0f, a}, darkred[4] = {0.5f, 0.0f, 0.0f, 0.0f};
    cursor_guide(red, darkred);
    c.depthfunc(vgl_lequal);
    if (!b.followsurface)
        c.enable(vcap_depthtest, 0);
    cursor_disc(brush_stroking ? cursor_stroking : cursor_idle, (float)((double)brush_point[2] + 0.001), r);
    c.enable(vcap_depthtest, 1);
    const float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f}, white[4] = {1.0f, 1.0f, 1.0f, a};
    cursor_guide(clear, white);
    c.depthfunc(vgl_lequal);
    c.enable(vcap_depthtest, 0);
    if (input_keyframe[key_shift])
        cursor_chain();
    c.enable(vcap_depthtest, 1);
    c.depthmask(1);
    c.bindshader(-1);
    gui_cursor = 4;
}
