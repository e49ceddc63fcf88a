// The viewport's toolpath pass. Toolpaths are in machine coordinates: the
// canvas block lies at the project's origin offset in them, so they are
// drawn after translating by minus that offset, as the axes are, and a
// chain of toolpaths starts at the machine origin. Lines are blended
// additively into the kept view buffer, so they are drawn only in frames
// that re-render it; playback and generation ask for those frames.
//
// The pass in its steps: 1 the texture hand-over; 2, 3 the drawing state;
// 4 the selected operation's models; 5 drawing them; 6 the simulation's
// toolpath with the cut part marked; 7 the operation being generated;
// 8 the overview of the included operations; 9 the state restored.
#include "view/toolpaths.h"

#include "cam/cam.h"
#include "geom/contour.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/editor.h"
#include "project/layertex.h"
#include "project/project.h"
#include "project/surfaceshaders.h"
#include "render/texture.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "view/layerfollow.h"
#include "view/modes.h"
#include "view/readout.h"
#include "view/simview.h"
#include "view/toolpathdraw.h"
#include "view/view.h"
#include "view/viewcalls.h"

#include <atomic>
#include <cstring>

// Points are drawn this much larger than the lines.
constexpr float toolpaths_basepoint = 2.0f;

void view_takelayertexture()
{
    int32_t t = layer_activetexture.load();
    if (t == -1)
        return;
    if (view_layertexture != t)
        r_freetexture(view_layertexture);
    view_layertexture = t;
    layer_activetexture.store(-1);
    view_redraw = 1;
}

// The line width: the paths' thickness setting, also the base of the point
// size and of the lift off the surface.
static float toolpaths_width() { return view_thickness(cfg_pathsthickness); }

// The entry's operation record when it has one that is not generating.
static const camop *toolpaths_record(const projop &e)
{
    if (e.camop < 0 || e.camop >= cam_maxops)
        return nullptr;
    const camop *op = &cam_ops[e.camop];
    if (op->type == optype_none || op->generating.load(std::memory_order_acquire))
        return nullptr;
    return op;
}

static void toolpaths_build(int32_t *slot, int camop, int mode, const float start[3], float end[3])
{
    float out[3];
    *slot = view_calls->modelnew();
    if (*slot < 0) {
        sys_log("view_drawtoolpaths: no render model for op%d mode %d", camop, mode);
        return;
    }
    toolpath_render(out, camop, mode, start);
    view_calls->modelend();
    if (end)
        memcpy(end, out, sizeof(out));
}

static void toolpaths_free(int32_t *slot)
{
    if (*slot < 0)
        return;
    view_calls->modelfree(*slot);
    *slot = -1;
}

// The models of an entry whose toolpath was made again since they were
// built go; the entries after it follow as their chain start moves.
static void toolpaths_expire()
{
    for (const projop &e : project.ops)
        if (toolpaths_record(e) && e.modeltime != e.created) {
            for (int32_t *m : {&e.contmodel, &e.meshmodel, &e.pathmodel, &e.overmodel})
                toolpaths_free(m);
            e.modeltime = e.created;
        }
}

static bool toolpaths_busy()
{
    return project_blocking(busy_toolpathmodels) != 0;
}

// Step 8's upkeep: the overview models in list order, each from the end of
// the one before. The chain is the same in every project mode, so a model
// made in one mode is right in the others.
static void toolpaths_overviews()
{
    float start[3] = {0.0f, 0.0f, 0.0f};
    for (const projop &e : project.ops) {
        if (!e.include || !toolpaths_record(e))
            continue;
        // An earlier entry regenerated, removed, moved or left out moves
        // the start: the chained models are made again from the new one.
        if (e.overmodel >= 0 && memcmp(e.chainstart, start, sizeof(start)) != 0) {
            toolpaths_free(&e.overmodel);
            toolpaths_free(&e.pathmodel);
        }
        if (e.overmodel < 0) {
            if (toolpaths_busy())
                return;
            toolpaths_build(&e.overmodel, e.camop, toolpath_movesmode, start, e.endpos);
            memcpy(e.chainstart, start, sizeof(start));
        }
        memcpy(start, e.endpos, sizeof(start));
    }
}

// Step 4's chain start for entry n: the end of the closest earlier entry
// that is included and has a record, else the machine origin. False while
// that entry's end is not known yet.
static bool toolpaths_chainstart(int n, float start[3])
{
    memset(start, 0, 3 * sizeof(float));
    for (int i = n - 1; i >= 0; i--) {
        const projop &e = project.ops[i];
        if (!e.include || e.camop < 0 || e.camop >= cam_maxops || cam_ops[e.camop].type == optype_none)
            continue;
        if (e.overmodel < 0)
            return false;
        memcpy(start, e.endpos, 3 * sizeof(float));
        return true;
    }
    return true;
}

// Step 4: the selected operation's models, when nothing edits the view.
static void toolpaths_selected(int n)
{
    const projop &e = project.ops[n];
    if (!toolpaths_record(e))
        return;
    if (view_dragstates[0] || view_dragstates[1] || view_dragstates[2] || project_rastertool != -1 ||
        project_pathslayeredit != -1 || project_textlayeredit != -1)
        return;
    if (e.contmodel < 0)
        toolpaths_build(&e.contmodel, e.camop, toolpath_contourmode, e.endpos, nullptr);
    if (e.meshmodel < 0)
        toolpaths_build(&e.meshmodel, e.camop, toolpath_meshmode, e.endpos, nullptr);
    float start[3];
    if (!toolpaths_chainstart(n, start))
        return;
    if (e.pathmodel >= 0 && memcmp(e.chainstart, start, sizeof(start)) != 0)
        toolpaths_free(&e.pathmodel);
    if (e.pathmodel < 0 && !toolpaths_busy()) {
        toolpaths_build(&e.pathmodel, e.camop, toolpath_movesmode, start, nullptr);
        memcpy(e.chainstart, start, sizeof(start));
    }
}

static void toolpaths_stipple(int on) { view_calls->uniformint("stipple", on); }

// A toolpath model by the occlusion setting; the depth test is on on entry
// and again on return.
static void toolpaths_drawoccluded(int slot)
{
    if (slot < 0)
        return;
    const view_calltable &c = *view_calls;
    switch (cfg_geti(cfg_toolpathocclusion)) {
    case 2:
        c.depthfunc(vgl_greater);
        toolpaths_stipple(1);
        c.modeldraw(slot);
        [[fallthrough]];
    case 1:
        c.depthfunc(vgl_lequal);
        toolpaths_stipple(0);
        c.modeldraw(slot);
        break;
    default:
        c.enable(vcap_depthtest, 0);
        toolpaths_stipple(0);
        c.modeldraw(slot);
        c.enable(vcap_depthtest, 1);
    }
}

// Step 7, first half: while an operation generates, its redraws are asked
// for at most every toolpaths_genredraw seconds of frame time.
static void toolpaths_askredraw()
{
    static double asked = -1.0;
    const int g = cam_generatingop;
    if (g < 0 || g >= cam_maxops || !cam_ops[g].generating.load(std::memory_order_acquire))
        return;
    const double now = sys_time.load();
    if (asked < 0.0 || now - asked >= toolpaths_genredraw || now < asked) {
        asked = now;
        view_redraw = 1;
    }
}

// Step 7, second half: its contour so far, in immediate mode.
static void toolpaths_drawgenerating()
{
    const int g = cam_generatingop;
    if (g < 0 || g >= cam_maxops || !cam_ops[g].generating.load(std::memory_order_acquire))
        return;
    const float origin[3] = {0.0f, 0.0f, 0.0f};
    float end[3];
    toolpath_render(end, g, toolpath_contourmode, origin);
}

// Steps 2 and 3: the drawing state, in the machine's frame lifted toward
// the camera so lines lying on the surface stay in front of it.
static void toolpaths_begin(float w)
{
    const view_calltable &c = *view_calls;
    c.bindview();
    c.enable(vcap_depthtest, 1);
    c.depthfunc(vgl_lequal);
    c.depthmask(0);
    c.polygonmode(vgl_back, vgl_line);
    c.bindtexture(-1, 0);
    c.linewidth(w);
    c.enable(vcap_blend, 1);
    c.blendfunc(vgl_srcalpha, vgl_one);
    c.pointsize(toolpaths_basepoint + w);
    c.bindshader(project_toolpath.slot);
    float none = 0.0f;
    c.uniformfloat("progress", 1, &none);
    toolpaths_stipple(0);
    c.pushmatrix();
    c.translate(0.0f, 0.0f, (1.0f + w) * 0.0002f * view_camera.distance);
    c.translate(-view_setup.origin[0], -view_setup.origin[1], -view_setup.origin[2]);
}

// Step 9.
static void toolpaths_end()
{
    const view_calltable &c = *view_calls;
    c.popmatrix();
    c.bindshader(-1);
    c.polygonmode(vgl_back, vgl_fill);
    // Less-or-equal is the program's standing depth test: the view buffer's
    // quad lands on the window's cleared depth and is drawn only with it.
    c.depthfunc(vgl_lequal);
    c.depthmask(1);
    c.enable(vcap_blend, 0);
    c.blendfunc(vgl_srcalpha, vgl_oneminussrcalpha);
    c.linewidth(1.0f);
    c.pointsize(1.0f);
    c.unbindview();
}

// The playback's fraction as the program's progress: a negative one plays
// everything, so all of it counts as cut.
static float toolpaths_progress() { return sim_progress < 0.0 ? 1.0f : (float)sim_progress; }

// An overview drawn in this mode: included and not hidden by its eye, and
// in canvas mode of the current layer group. Hiding keeps the entry in the
// chain: its moves still come first on the machine.
static bool toolpaths_overviewshown(const projop &e)
{
    return e.include && e.show && (projectmode != mode_canvas || e.group == project_layergroup);
}

// The selected entry's contour and mesh: its eye hides them while editing
// operations; the simulation shows what it plays whatever the eye says.
static bool toolpaths_selectedshown(int sel)
{
    return sel >= 0 && (projectmode == mode_simulation || (projectmode == mode_operations && project.ops[sel].show));
}

// Whether this frame has a line to draw: with none, the pass leaves the
// drawing state and the view buffer alone.
static bool toolpaths_anything(int sel)
{
    const int g = cam_generatingop;
    if (g >= 0 && g < cam_maxops && cam_ops[g].generating.load(std::memory_order_acquire))
        return true;
    if (toolpaths_selectedshown(sel)) {
        const projop &e = project.ops[sel];
        if (e.contmodel >= 0 || e.meshmodel >= 0 || (projectmode == mode_simulation && e.pathmodel >= 0))
            return true;
    }
    if (projectmode == mode_canvas || projectmode == mode_operations)
        for (const projop &e : project.ops)
            if (e.overmodel >= 0 && toolpaths_overviewshown(e))
                return true;
    return false;
}

// An operation's working contour is made with room for the most points a
// contour can take, 48 MB a contour, and read only by this pass once its
// toolpath is made: cut to what it holds there, on the one thread that
// reads it, whatever the view shows.
static void toolpaths_settlecontours()
{
    for (const projop &e : project.ops)
        if (toolpaths_record(e))
            cam_settlecontour(e.camop);
}

void view_drawtoolpaths()
{
    view_takelayertexture();
    toolpaths_settlecontours();
    if (!view_toolpathsvisible || projectmode < mode_canvas || projectmode > mode_simulation)
        return;
    toolpaths_askredraw();
    if (!view_rebuilt)
        return;
    const view_calltable &c = *view_calls;
    const int sel = gui_selectedop >= 0 && gui_selectedop < project_maxops ? gui_selectedop : -1;
    toolpaths_expire();
    toolpaths_overviews();
    if (sel >= 0 && (projectmode == mode_operations || projectmode == mode_simulation))
        toolpaths_selected(sel);
    if (!toolpaths_anything(sel))
        return;
    toolpaths_begin(toolpaths_width());
    if (cfg_geti(cfg_toolpathocclusion) == 0)
        c.enable(vcap_depthtest, 0);
    if (toolpaths_selectedshown(sel)) {
        const projop &e = project.ops[sel];
        for (int32_t m : {e.contmodel, e.meshmodel})
            if (m >= 0)
                c.modeldraw(m);
    }
    c.enable(vcap_depthtest, 1);
    if (projectmode == mode_simulation && sel >= 0) {
        float progress = toolpaths_progress();
        c.uniformfloat("progress", 1, &progress);
        toolpaths_drawoccluded(project.ops[sel].pathmodel);
        float none = 0.0f;
        c.uniformfloat("progress", 1, &none);
    }
    toolpaths_drawgenerating();
    if (projectmode == mode_canvas || projectmode == mode_operations)
        for (const projop &e : project.ops)
            if (toolpaths_overviewshown(e))
                toolpaths_drawoccluded(e.overmodel);
    toolpaths_end();
}
