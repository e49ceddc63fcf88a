// The operation editor's one-frame previews over the shown view: the spiral
// centre and radius, the contouring plane and the highlighted paths-layers.
// Each request is cleared as soon as it is drawn, so a preview lasts exactly
// as long as the editor keeps drawing the row that asks for it. They are
// drawn in the canvas's frame, over the view copied to the window.
#include "view/oppreview.h"

#include "project/project.h"
#include "project/surfaceshaders.h"
#include "render/draw.h"
#include "sys/log.h"
#include "view/outlines.h"
#include "view/view.h"
#include "view/viewcalls.h"

#include <algorithm>
#include <cmath>

// Without a radius limit the circle stands for the spiral's reach at a
// fixed size.
static constexpr float oppreview_defaultradius = 100.0f;
static constexpr int oppreview_circlepoints = 36;
// GL_DST_COLOR: the plane tints the surface under it rather than covering it.
static constexpr int oppreview_dstcolour = 0x0306;

static const uint8_t oppreview_spiralcolour[4] = {255, 102, 0, 229};
// Behind, in front: close enough that a plane lying on a flat surface, whose
// depth fights the surface's, shows only faint stripes.
static const uint8_t oppreview_planecolours[2][4] = {{0, 150, 255, 100}, {0, 150, 255, 150}};
static const float oppreview_pathcolour[4] = {1.0f, 0.3f, 0.0f, 1.0f};

static view_vertex oppreview_vertex(float x, float y, float z, const uint8_t *c)
{
    return {x, y, z, c[0], c[1], c[2], c[3], 0.0f, 0.0f};
}

// The centre as a cross of two thin strips and the radius as a circle, on
// the canvas top.
static void oppreview_marker(float fx, float fy, float radius)
{
    const view_calltable &c = *view_calls;
    c.enable(vcap_depthtest, 0);
    c.enable(vcap_blend, 1);
    c.blendfunc(vgl_srcalpha, vgl_oneminussrcalpha);
    const float cx = project.size[0] * (fx + 0.5f), cy = project.size[1] * (fy + 0.5f), z = project.size[2];
    const float arm = 0.03f * std::max(project.size[0], project.size[1]), half = 0.15f * arm;
    const uint8_t *k = oppreview_spiralcolour;
    const view_vertex across[4] = {oppreview_vertex(cx - arm, cy - half, z, k), oppreview_vertex(cx - arm, cy + half, z, k),
                                   oppreview_vertex(cx + arm, cy - half, z, k), oppreview_vertex(cx + arm, cy + half, z, k)};
    const view_vertex down[4] = {oppreview_vertex(cx - half, cy - arm, z, k), oppreview_vertex(cx + half, cy - arm, z, k),
                                 oppreview_vertex(cx - half, cy + arm, z, k), oppreview_vertex(cx + half, cy + arm, z, k)};
    c.primitive(r_trianglestrip, across, 4);
    c.primitive(r_trianglestrip, down, 4);
    const float r = radius > 0.0f ? radius : oppreview_defaultradius;
    view_vertex loop[oppreview_circlepoints];
    for (int i = 0; i < oppreview_circlepoints; i++) {
        const float a = (float)(i * 10) * (float)(M_PI / 180.0);
        loop[i] = oppreview_vertex(cx + r * std::cos(a), cy + r * std::sin(a), z, k);
    }
    c.primitive(r_lineloop, loop, oppreview_circlepoints);
}

static void oppreview_drawspiral()
{
    if (!oppreview_spiral[0] || !oppreview_spiral[1])
        return;
    oppreview_marker(*oppreview_spiral[0], *oppreview_spiral[1], oppreview_spiral[2] ? *oppreview_spiral[2] : 0.0f);
}

// The contouring plane across the canvas at the requested height: the part
// the canvas hides is drawn faintly, the rest plainly.
static void oppreview_plane(float z)
{
    const view_calltable &c = *view_calls;
    const float w = project.size[0], h = project.size[1];
    c.enable(vcap_depthtest, 1);
    c.depthmask(0);
    c.enable(vcap_blend, 1);
    c.blendfunc(vgl_srcalpha, oppreview_dstcolour);
    const int funcs[2] = {vgl_greater, vgl_lequal};
    for (int pass = 0; pass < 2; pass++) {
        const uint8_t *k = oppreview_planecolours[pass];
        const view_vertex quad[4] = {oppreview_vertex(0.0f, 0.0f, z, k), oppreview_vertex(w, 0.0f, z, k),
                                     oppreview_vertex(w, h, z, k), oppreview_vertex(0.0f, h, z, k)};
        c.depthfunc(funcs[pass]);
        c.primitive(r_trianglefan, quad, 4);
    }
    c.depthfunc(vgl_lequal);
    c.depthmask(1);
}

// One paths-layer's curves in the highlight colour, in the layer's frame.
static void oppreview_layerpaths(int slot)
{
    const project_layer &l = project.layers[slot];
    if (l.type != layer_paths || !l.data.pth)
        return;
    float step = view_pathstep(l);
    if (!(step > 0.0f))
        return; // a layer without area has no curves to see
    const view_calltable &c = *view_calls;
    c.pushmatrix();
    c.translate(l.pos[0], l.pos[1], l.pos[2]);
    c.rotate(l.rotation, 0.0f, 0.0f, -1.0f);
    c.scale((l.flags & layer_mirrorx) ? -l.size[0] : l.size[0], (l.flags & layer_mirrory) ? -l.size[1] : l.size[1],
            1.0f);
    c.drawpath(l.data.pth, step, oppreview_pathcolour, oppreview_pathcolour);
    c.popmatrix();
}

static void oppreview_highlight(int request)
{
    if (request != -2 && (request < 0 || request >= project_maxlayers)) {
        static int reported = -1; // one line per bad value, not one per frame
        if (request != reported)
            sys_log("view_oppreviews: no layer slot %d to highlight", request);
        reported = request;
        return;
    }
    const view_calltable &c = *view_calls;
    c.linewidth(1.0f);
    // The toolpath program draws the plain vertex colours at progress 0
    // without stipple; without it the fixed pipeline does the same.
    c.bindshader(project_toolpath.slot);
    if (project_toolpath.slot >= 0) {
        const float progress = 0.0f;
        c.uniformfloat("progress", 1, &progress);
        c.uniformint("stipple", 0);
    }
    c.enable(vcap_blend, 1);
    c.blendfunc(vgl_srcalpha, vgl_oneminussrcalpha);
    c.enable(vcap_depthtest, 0);
    c.depthmask(0);
    if (request >= 0) {
        oppreview_layerpaths(request);
    } else {
        for (int i = 0; i < project_maxlayers; i++)
            if ((project.layers[i].groups >> project_layergroup) & 1u)
                oppreview_layerpaths(i);
    }
    c.enable(vcap_depthtest, 1);
    c.depthmask(1);
    c.bindshader(-1);
}

void view_oppreviews()
{
    oppreview_drawspiral();
    oppreview_spiral[0] = oppreview_spiral[1] = oppreview_spiral[2] = nullptr;
    if (oppreview_contourz)
        oppreview_plane(*oppreview_contourz);
    oppreview_contourz = nullptr;
    oppreview_contourmode = 0;
    if (oppreview_pathslayer != -1)
        oppreview_highlight(oppreview_pathslayer);
    oppreview_pathslayer = -1;
}
