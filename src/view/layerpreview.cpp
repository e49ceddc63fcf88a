// The selected layer drawn over the canvas while it is edited: its own
// picture (display texture, paths or model) placed by the editor copy of
// its transform, so a drag shows where the layer will go before the
// composition catches up, with small axes at its origin. Immediate mode,
// shader unbound except for the model's wireframe and the path overlap.
#include "view/layerpreview.h"

#include "geom/meshshader.h"
#include "geom/model.h"
#include "geom/path.h"
#include "geom/pathedit.h"
#include "geom/pathsel.h"
#include "project/editor.h"
#include "project/layer.h"
#include "project/layertex.h"
#include "project/pathsweep.h"
#include "project/project.h"
#include "project/surfaceshaders.h"
#include "render/draw.h"
#include "sys/config.h"
#include "view/gizmo.h"
#include "view/gizmodrag.h"
#include "view/layerbox.h"
#include "view/layerfollow.h"
#include "view/modes.h"
#include "view/outlines.h"
#include "view/pathkeys.h"
#include "view/pathproject.h"
#include "view/view.h"
#include "view/viewcalls.h"

#include <cmath>
#include <cstring>

static uint8_t preview_byte(float v)
{
    return (uint8_t)(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f + 0.5f);
}

static view_vertex preview_vertex(float x, float y, float z, const float *rgba, float u = 0.0f, float v = 0.0f)
{
    return {x, y, z, preview_byte(rgba[0]), preview_byte(rgba[1]), preview_byte(rgba[2]), preview_byte(rgba[3]), u, v};
}

float view_fastsqrt(float a)
{
    if (!(a > 0.0f))
        return 0.0f;
    uint32_t bits;
    memcpy(&bits, &a, sizeof(bits));
    bits = 0x5F375A86u - (bits >> 1);
    float r;
    memcpy(&r, &bits, sizeof(r));
    r = r * (1.5f - 0.5f * a * r * r);
    return a * r;
}

// A layer outside what is composed: hidden, or not in the current group.
static bool preview_dimmed(const project_layer &l)
{
    return (l.flags & layer_hidden) || !((l.groups >> project_layergroup) & 1u);
}

void view_previewcolour(const project_layer &l, float *rgba)
{
    static const float dimmed[4] = {1.0f, 0.0f, 0.0f, 0.2f}, plain[4] = {0.0f, 1.0f, 1.0f, 0.1f},
                       editing[4] = {0.2f, 1.0f, 0.3f, 0.1f};
    const float *c = preview_dimmed(l) ? dimmed
                     : project_rastertool == -1 && project_textlayeredit == -1 ? plain
                                                                                 : editing;
    memcpy(rgba, c, 4 * sizeof(float));
    if (!cfg_geti(cfg_boostcontrast))
        rgba[3] += 0.1f;
    if (gizmo_layergrab)
        rgba[3] = view_fastsqrt(rgba[3]);
}

// ------------------------------------------------------------ axes

// Three axes through the layer's origin, fading toward their ends; Z up to
// height (in the current frame's units).
static void preview_axes(float height)
{
    static const float clear[4] = {0, 0, 0, 0}, white[4] = {1, 1, 1, 0};
    static const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
    const view_calltable &c = *view_calls;
    c.linewidth(view_thickness(cfg_boundarythickness));
    view_vertex x[3] = {preview_vertex(-0.5f, 0, 0, clear), preview_vertex(0, 0, 0, red),
                        preview_vertex(0.5f, 0, 0, white)};
    c.primitive(r_linestrip, x, 3);
    view_vertex y[3] = {preview_vertex(0, -0.5f, 0, clear), preview_vertex(0, 0, 0, green),
                        preview_vertex(0, 0.5f, 0, white)};
    c.primitive(r_linestrip, y, 3);
    view_vertex z[2] = {preview_vertex(0, 0, 0, blue), preview_vertex(0, 0, height, white)};
    c.primitive(r_lines, z, 2);
}

// ------------------------------------------------------------ raster, text

// The display texture when it is made and no refresh is under way.
static bool preview_textureready()
{
    return view_layertexture >= 0 && layer_texrefreshes.load() == 0;
}

// A redrawn frame drew the picture dark because its texture was still being
// made. The refresh ends on its worker after the texture was handed over
// (and after the handover's own redraw), so the view buffer would keep the
// dark quad until something else redraws: the frame that first finds the
// texture ready asks for that redraw.
static bool preview_owed = false;

// The picture's quad over the layer's unit square. The texture's first row
// is the picture's top row, which the composition lays along the layer's
// back edge (+Y), as the image rows run down the screen. The picture is
// mirrored in place (texture coordinates reversed); the tilt stays where the
// composition puts it, as world heights tan(angle) x side per unit across.
static void preview_quad(const layer_editorrecord &e, const float *rgba, bool tilted)
{
    const view_calltable &c = *view_calls;
    bool textured = preview_textureready();
    preview_owed = !textured;
    const float black[4] = {0.0f, 0.0f, 0.0f, rgba[3]}, white[4] = {1.0f, 1.0f, 1.0f, rgba[3]};
    c.bindtexture(textured ? view_layertexture : -1, 0);
    float kx = tilted ? (float)std::tan(e.tilt[1] * M_PI / 180.0) * e.size[0] : 0.0f;
    float ky = tilted ? (float)std::tan(e.tilt[0] * M_PI / 180.0) * e.size[1] : 0.0f;
    static const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    view_vertex v[4];
    for (int i = 0; i < 4; i++) {
        float x = corners[i][0], y = corners[i][1];
        float u = e.mirrorx ? 0.5f - x : x + 0.5f, t = e.mirrory ? y + 0.5f : 0.5f - y;
        v[i] = preview_vertex(x, y, x * kx + y * ky, textured ? white : black, u, t);
    }
    c.primitive(r_trianglefan, v, 4);
    c.bindtexture(-1, 0);
}

// The raster picture is shown unless a raster tool draws its own: only the
// area selection and the brush may show it, when the setting asks.
static bool preview_rastershown()
{
    if (project_rastertool <= 0)
        return true;
    return (project_rastertool == 1 || project_rastertool == 2) && cfg_geti(cfg_rasterpreview);
}

static void preview_raster(const layer_editorrecord &e, const float *rgba)
{
    // A live Z-fill preview shows the composed canvas around the layer:
    // the picture would cover it.
    if (preview_rastershown() && !gui_zfillpreview)
        preview_quad(e, rgba, true);
    preview_axes(e.size[2]);
}

// ------------------------------------------------------------ paths

// The knots of the selected curves as white squares: a click picks them,
// so they must be seen before they are selected (a smooth curve shows no
// corner where its knots are). They are larger than a selected knot's
// green point, which shows inside its square, and than the curve's lines
// the gizmo draws over them.
static void preview_ringknots(const path *p, float width)
{
    static const float white[4] = {1.0f, 1.0f, 1.0f, 0.9f};
    const view_calltable &c = *view_calls;
    view_vertex points[64];
    int np = 0;
    c.pointsize(4.0f + width);
    for (int x = p_curveknots.last, n = 0; x >= 0 && x < p_maxcurveknots && n < p_maxcurveknots; n++) {
        const p_curveknot &e = p_curveknots.entries[x];
        if (e.knot >= 0 && e.knot < p->ksz && p->kused[e.knot]) {
            const knot &k = p->knots[e.knot];
            points[np++] = preview_vertex(k.pos[0], k.pos[1], k.pos[2], white);
            if (np == 64) {
                c.primitive(r_points, points, np);
                np = 0;
            }
        }
        x = e.prev;
    }
    if (np)
        c.primitive(r_points, points, np);
}

// Handle lines and points of the selected knots, over the white points of
// their curves' knots.
static void preview_knots(const path *p, float width)
{
    static const float green[4] = {0.0f, 1.0f, 0.0f, 0.9f};
    const view_calltable &c = *view_calls;
    preview_ringknots(p, width);
    c.linewidth(width);
    view_vertex lines[64];
    view_vertex points[48];
    int nl = 0, np = 0;
    auto flush = [&] {
        if (nl)
            c.primitive(r_lines, lines, nl);
        if (np) {
            c.pointsize(1.0f + width);
            c.primitive(r_points, points, np);
        }
        nl = np = 0;
    };
    for (int x = p_selknots.last, n = 0; x != -1 && n < p_maxselknots; x = p_selknots.entries[x].prev, n++) {
        const p_selknot &s = p_selknots.entries[x];
        if (s.knot < 0 || s.knot >= p->ksz || s.curve < 0 || s.curve >= p->csz)
            continue;
        const knot &k = p->knots[s.knot];
        bool closed = p->curves[s.curve].closed != 0;
        if (k.next >= 0 || closed) {
            lines[nl++] = preview_vertex(k.pos[0], k.pos[1], k.pos[2], green);
            lines[nl++] = preview_vertex(k.h2[0], k.h2[1], k.h2[2], green);
        }
        if (k.prev >= 0) {
            lines[nl++] = preview_vertex(k.pos[0], k.pos[1], k.pos[2], green);
            lines[nl++] = preview_vertex(k.h1[0], k.h1[1], k.h1[2], green);
        }
        points[np++] = preview_vertex(k.pos[0], k.pos[1], k.pos[2], green);
        points[np++] = preview_vertex(k.h1[0], k.h1[1], k.h1[2], green);
        points[np++] = preview_vertex(k.h2[0], k.h2[1], k.h2[2], green);
        if (nl > 60 || np > 45)
            flush();
    }
    flush();
}

// The sweep's picks: a short arrow along the picked rail at the picked
// fraction, and arrows along the rail from samples of its length.
static void preview_sweeppicks(const path *p, float aspect)
{
    static const float colours[2][4] = {{0.0f, 1.0f, 0.0f, 0.6f}, {1.0f, 0.0f, 0.0f, 0.6f}};
    static const float samples[6] = {0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f};
    const view_calltable &c = *view_calls;
    for (int i = 0; i < pathsweep_numrails && i < 2; i++) {
        int rail = pathsweep_rails[i];
        if (rail < 0 || rail >= p->csz)
            continue;
        view_vertex v[14];
        int n = 0;
        auto arrow = [&](float f, float length) {
            float at[3], dir[3];
            path_pointatlength(at, p, rail, f, aspect, dir);
            v[n++] = preview_vertex(at[0], at[1], at[2], colours[i]);
            v[n++] = preview_vertex(at[0] + dir[0] * length, at[1] + dir[1] * length, at[2], colours[i]);
        };
        arrow(pathsweep_positions[i][0], 0.05f);
        for (float s : samples)
            arrow(s, 0.02f);
        c.primitive(r_lines, v, n);
    }
}

// Fragments where two strokes overlap reached a stencil of 2: a square
// over the layer marks them.
static void preview_overlap(float width)
{
    const view_calltable &c = *view_calls;
    c.stencil(vgl_equal, 2, 255, vgl_keep);
    c.bindshader(project_pathoverlap.slot);
    const float colour[4] = {1.0f, 0.0f, 0.75f, 1.0f - 0.02f * view_setup.viewscale * std::sqrt(width)};
    static const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    view_vertex v[4];
    for (int i = 0; i < 4; i++)
        v[i] = preview_vertex(corners[i][0], corners[i][1], 0.0f, colour);
    c.primitive(r_trianglefan, v, 4);
    c.bindshader(-1);
}

static void preview_paths(const project_layer &l)
{
    static const float cyan[4] = {0.0f, 1.0f, 1.0f, 0.9f}, red[4] = {1.0f, 0.0f, 0.0f, 0.7f},
                       green[4] = {0.0f, 1.0f, 0.0f, 0.9f};
    const view_calltable &c = *view_calls;
    const path *p = l.data.pth;
    if (!p)
        return;
    float width = view_thickness(cfg_pathsthickness);
    float step = view_pathstep(l);
    c.enable(vcap_blend, 1);
    c.enable(vcap_stencil, 1);
    c.stencil(vgl_always, 0, 255, vgl_incr);
    c.translate(0.0f, 0.0f, 0.0001f);
    if (project_pathslayeredit == -1) {
        c.linewidth(width);
        c.drawpath(p, step, preview_dimmed(l) ? red : cyan, preview_dimmed(l) ? red : cyan);
    } else {
        c.linewidth(width + 0.5f);
        c.drawpath(p, step, cyan, green);
        preview_knots(p, width);
    }
    if (cfg_geti(cfg_pathoverlap))
        preview_overlap(width);
    c.enable(vcap_stencil, 0);
    preview_sweeppicks(p, l.aspect);
}

// ------------------------------------------------------------ model

// The view-from sides: a quarter or half turn about X or Y.
static void preview_orient(int orientation)
{
    static const float turns[7][4] = {{0, 0, 0, 0},   {90, 0, 0, 1},  {90, 0, 1, 0}, {90, 1, 0, 0},
                                      {-90, 0, 1, 0}, {-90, 1, 0, 0}, {180, 1, 0, 0}};
    if (orientation >= 1 && orientation <= 6)
        view_calls->rotate(turns[orientation][0], turns[orientation][1], turns[orientation][2],
                           turns[orientation][3]);
}

static void preview_model(const project_layer &l, const layer_editorrecord &e)
{
    float cw = e.crop[2] - e.crop[0], ch = e.crop[3] - e.crop[1];
    if (cw == 0.0f || ch == 0.0f)
        return;
    const view_calltable &c = *view_calls;
    c.pushmatrix();
    c.scale(1.0f / cw, 1.0f / ch, 1.0f);
    c.translate(0.5f - 0.5f * (e.crop[0] + e.crop[2]), 0.5f - 0.5f * (e.crop[1] + e.crop[3]), 0.0f);
    // The mesh keeps its own units: like the composition, each axis is
    // normalised by its extent about the bounds' centre, and the model
    // stands in the box's height from its base.
    c.translate(0.0f, 0.0f, 0.5f);
    preview_orient(e.orientation);
    c.rotate(e.tilt[0], 1.0f, 0.0f, 0.0f);
    c.rotate(e.tilt[1], 0.0f, 1.0f, 0.0f);
    if (l.data.mesh >= 0 && l.data.mesh < mdl_maxmodels) {
        const model &m = models[l.data.mesh];
        float inv[3], mid[3];
        for (int i = 0; i < 3; i++) {
            float extent = m.max[i] - m.min[i];
            inv[i] = extent > 0.0f && std::isfinite(1.0f / extent) ? 1.0f / extent : 1.0f;
            mid[i] = std::isfinite(extent) ? 0.5f * (m.min[i] + m.max[i]) : 0.0f;
        }
        c.scale(inv[0], inv[1], inv[2]);
        c.translate(-mid[0], -mid[1], -mid[2]);
    }
    c.bindshader(mdl_shadedshader);
    c.uniformint("swaps", 0);
    c.uniformint("mode", preview_dimmed(l) ? 1 : 0);
    c.polygonmode(vgl_frontandback, vgl_line);
    c.linewidth(1.5f);
    if (l.rendermodel >= 0)
        c.modeldraw(l.rendermodel);
    c.polygonmode(vgl_frontandback, vgl_fill);
    c.bindshader(-1);
    c.popmatrix();
    c.pushmatrix();
    c.scale(0.5f, 0.5f, 0.5f);
    preview_axes(1.0f);
    c.popmatrix();
}

// ------------------------------------------------------------ the pass

// Drawn into the view buffer with the rest of a redrawn frame: the buffer
// is painted over the whole window every frame, so a preview drawn into the
// window would never be seen. Whatever changes the preview (a drag, a knot
// edit, a new display texture) asks for the redraw.
void view_layerpreview()
{
    int slot = project_selectedlayer;
    if (!view_rebuilt && preview_owed && preview_textureready()) {
        preview_owed = false;
        view_redraw = 1;
    }
    if (view_rebuilt)
        preview_owed = false;
    if (!view_rebuilt || slot < 0 || slot >= project_maxlayers || project.layers[slot].type == layer_free)
        return;
    const project_layer &l = project.layers[slot];
    const layer_editorrecord &e = layer_editor;
    const view_calltable &c = *view_calls;
    float rgba[4];
    view_previewcolour(l, rgba);
    c.bindview();
    c.bindshader(-1);
    c.enable(vcap_blend, 1);
    c.blendfunc(vgl_srcalpha, vgl_oneminussrcalpha);
    c.pushmatrix();
    c.translate(e.pos[0], e.pos[1], e.pos[2]);
    c.rotate(e.rotation, 0.0f, 0.0f, -1.0f);
    switch (l.type) {
    case layer_raster:
        c.scale(e.size[0], e.size[1], 1.0f);
        preview_raster(e, rgba);
        break;
    case layer_text:
        c.scale(e.size[0], e.size[1], 1.0f);
        preview_quad(e, rgba, false);
        break;
    case layer_paths:
        c.scale(e.size[0] * (e.mirrorx ? -1.0f : 1.0f), e.size[1] * (e.mirrory ? -1.0f : 1.0f), 1.0f);
        preview_paths(l);
        break;
    case layer_model:
        c.scale(e.size[0] * (e.mirrorx ? -1.0f : 1.0f), e.size[1] * (e.mirrory ? -1.0f : 1.0f), e.size[2]);
        preview_model(l, e);
        break;
    default:
        break;
    }
    c.popmatrix();
    c.unbindview();
}

void view_editpreviews()
{
    view_layerpreview();
    view_gizmodragpass();
    view_layerbox();
    view_pathkeys();
    view_pathproject();
}
