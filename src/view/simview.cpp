// The simulation pass of the viewport. Each frame, while the depth-map job
// is not running: take its result (the depth-map comes back with it),
// follow the tool, size the depth-map, keep the step images current and
// upload; later in the frame, after the pointer's readout, restart or
// advance. The job's record is touched only here and
// only while the job is not running; step images are freed or replaced
// only while the depth-map job, which blends them, is not running.
#include "view/simview.h"

#include "cam/cam.h"
#include "cam/simmodels.h"
#include "cam/simulate.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "gui/element.h"
#include "img/image.h"
#include "img/imagetex.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/layertex.h"
#include "project/project.h"
#include "render/texture.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/thread.h"
#include "view/canvasinstall.h"
#include "view/modes.h"
#include "view/view.h"
#include "view/viewcalls.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

int32_t sim_playing = 0;
double sim_progress = 0.0;
int32_t sim_updating = 0;
int32_t sim_simop = -1;
int32_t sim_regenerate = 0;
double sim_speed = 0.5;
int32_t sim_drawtool = 1;
int32_t sim_followtool = 0;
int32_t sim_texturefilter = 1;
int32_t sim_toolnumber = -1;
float sim_toolpos[3] = {};
int32_t sim_toolmodels[2] = {-1, -1};
double sim_feedlength = 0.0;
double sim_steplength = 0.0;

static int simview_upload(const image *img, int linear)
{
    return img_texture("simulation_depth", img, linear);
}
int (*sim_queuejob)(const char *, void (*)(void *), void *) = sys_threadjob;
int (*sim_maketoolmodel)(const tool &, const float *) = sim_gentoolmodel;
int (*sim_uploaddepth)(const image *, int) = simview_upload;
int (*sim_replacedepth)(int, const image *, int, int, int) = r_subtexture;

static constexpr std::array<float, project_maxops> simview_untried()
{
    std::array<float, project_maxops> a{};
    a.fill(-1.0f);
    return a;
}

// What the pass remembers between frames.
struct simview_record {
    int32_t trigger = 0;      // an update is due in this frame
    int32_t advancing = 0;    // the job in flight cuts one playback step
    int32_t wasplaying = 0;
    double clock = 0.0;       // frame time of the last playing frame
    double spin = 0.0;        // seconds played, for the spindle
    int32_t sizedfor = -1;    // resolution setting the depth-map size came from
    float builtgeometry = -1.0f; // geometry the depth-map was built at
    int32_t slicesmade = 0;   // slice counts made for the values below
    float slicegeometry = 0.0f;
    int32_t slicesize[2] = {};
    int32_t uploaded[3] = {}; // width, height, filter of the last full upload
    int32_t due = 0;          // a texture update is due
    int32_t idle = 0;         // the job was not running as this frame's pass began
    float velocity[3] = {};   // of the camera following the tool
    // Toolpath time a step-image job was last queued for, -1 none.
    std::array<float, project_maxops> tried = simview_untried();
};
static simview_record simview;

void sim_resetview()
{
    simview = simview_record{};
}

void sim_marktexturestale()
{
    simview.due = 1;
}

int sim_texturestale()
{
    return simview.due;
}

double sim_steplengthof(double speed, float scale)
{
    const double s = scale > 0.0f && std::isfinite(scale) ? scale : 1.0;
    return std::pow(1.0 + speed, 15.0) * 0.001 / s;
}

// The job blends a rectangle of cells through img_samplerect: the same
// floats, rounded outward the same way, give the same pixels.
static int32_t simview_edge(float f, int side, bool end)
{
    if (!(f > 0.0f))
        return 0;
    if (f >= 1.0f)
        return side;
    const float v = f * (float)side;
    return end ? (int32_t)std::ceil(v) : (int32_t)v;
}

void sim_cellpixels(const int32_t *r, int w, int h, int32_t *out)
{
    const float unit[4] = {r[0] / (float)sim_cells, 1.0f - (r[3] + 1) / (float)sim_cells,
                           (r[2] + 1) / (float)sim_cells, 1.0f - r[1] / (float)sim_cells};
    out[0] = simview_edge(unit[0], w, false);
    out[1] = simview_edge(unit[1], h, false);
    out[2] = simview_edge(unit[2], w, true);
    out[3] = simview_edge(unit[3], h, true);
}

void sim_slicecounts(float t, const float size[3], int32_t counts[3])
{
    const double q = std::pow((double)std::clamp(std::isfinite(t) ? t : 0.5f, 0.0f, 1.0f),
                              cfg_geti(cfg_highquality) ? 2.0 : 1.0);
    counts[2] = (int32_t)(32.0 * (1.0 - q) + 256.0 * q);
    const double v = counts[2] / 3.0 / (double)size[2];
    for (int i = 0; i < 2; i++) {
        const double n = std::floor((double)size[i] * v);
        counts[i] = (int32_t)(std::isfinite(n) ? std::clamp(n, 1.0, (double)view_maxslices) : 1.0);
    }
}

// The selected entry's operation record, -1 when it has none.
static int simview_camop(int entry)
{
    if (entry < 0 || entry >= project_maxops)
        return -1;
    const int op = project.ops[entry].camop;
    return op >= 0 && op < cam_maxops ? op : -1;
}

static const toolpath *simview_toolpath(int op)
{
    const int slot = op >= 0 ? cam_ops[op].toolpath : -1;
    return slot >= 0 && slot < toolpath_maxslots && toolpaths[slot].verts ? &toolpaths[slot] : nullptr;
}

// Step 1: the job's result. The fraction moves on only for a step the job
// cut, and not at all without a feed length to divide by.
void sim_takeresult()
{
    if (!sim_takeupdate())
        return;
    if (simview.advancing && sim_feedlength > 0.0)
        sim_progress = std::min(1.0, std::max(0.0, sim_steplength / sim_feedlength + sim_progress));
    simview.advancing = 0;
    memcpy(sim_toolpos, sim_state.toolpos, sizeof(sim_toolpos));
    sys_log("simulation tool position = %.3f, %.3f, %.3f", sim_toolpos[0], sim_toolpos[1], sim_toolpos[2]);
    if (sim_playing && sim_progress >= 1.0) {
        sim_playing = 0;
        sys_log("simulation reached the end of op%d", sim_simop);
    }
    simview.due = 1;
    view_redraw = 1;
}

// Step 2: the camera centre is pulled toward the tool once it strays more
// than half the camera distance; otherwise its speed dies away.
static void simview_follow()
{
    if (!sim_followtool || sim_toolnumber < 0 || !sim_playing)
        return;
    const float s = project.scale > 0.0f ? project.scale : 1.0f;
    float d[3], len2 = 0.0f;
    for (int i = 0; i < 3; i++) {
        d[i] = (sim_toolpos[i] - project.originoffset[i]) * s - view_camera.centre[i];
        len2 += d[i] * d[i];
    }
    const float len = std::sqrt(len2), reach = 0.5f * view_camera.distance;
    const float pull = len > reach && len > 0.0f ? 1.0f - reach / len : 0.0f;
    for (int i = 0; i < 3; i++) {
        simview.velocity[i] = 0.8f * simview.velocity[i] + 0.2f * pull * d[i];
        view_camera.centre[i] += simview.velocity[i];
    }
    view_redraw = 1;
}


// Step 3: a new size when the settings changed, and an update when the
// simulated operation is not the selected one.
static void simview_size()
{
    if (projectmode != mode_simulation)
        sim_simop = -1;
    const int32_t area = cfg_geti(cfg_simresolution);
    const float geometry = cfg_getf(cfg_simgeometry);
    const bool changed = area != simview.sizedfor || geometry != sim_value;
    // Without a canvas there is nothing to simulate on: no update is asked
    // for until there is one.
    const bool other = projectmode == mode_simulation && sim_simop != gui_selectedop && project_canvas.img;
    if (!(changed || other) || project_blocking(busy_simswitch))
        return;
    // Another operation keeps the size; a new size waits for the jobs that
    // make images of the old one.
    const float was = sim_value;
    if (changed && !sim_resize())
        return;
    sys_log("simulation size updating...");
    sys_log("...simarea:%f/%d simthresh:%f/%f simop:%d/%d", (double)area, simview.sizedfor, geometry, was,
            sim_simop, gui_selectedop);
    simview.sizedfor = area;
    simview.trigger = 1;
}

// Step 4: stale step images dropped, missing ones queued, by the action
// that asks the busy table for them.
static void simview_images()
{
    if (sim_refreshsteps(simview.tried.data(), sim_queuejob) > 0)
        gui_cursor = 5;
}

// Step 5: the spindle's clock, and an update each playing frame.
static void simview_clock()
{
    if (sim_playing) {
        if (!simview.wasplaying)
            simview.clock = sys_time;
        simview.spin += std::max(0.0, sys_time - simview.clock);
        simview.clock = sys_time;
    }
    simview.wasplaying = sim_playing;
    if (sim_playing || sim_regenerate) {
        // Outside the simulation mode the update keeps a fraction request
        // until the mode is entered: logged there, every frame in the other
        // modes wrote the line again (thirty lines a second and more).
        if (sim_regenerate && projectmode == mode_simulation)
            sys_log("triggering simulation_update (playing:%d fraction:%f fractionupdate:%d)", sim_playing,
                    sim_progress, sim_regenerate);
        simview.trigger = 1;
    }
}

// Step 6: the slice counts of the simulated stock. The stacks are drawn
// from their counts, as the canvas's are, so the six model slots stay
// empty; the stack seen from below (axis 2) draws nothing.
static void simview_slices()
{
    project_canvasrecord &pc = project_canvas;
    if (simview.slicesmade || project_blocking(busy_drawslices))
        return;
    const float t = sim_value;
    const double step = 3.0 / (t * t + 0.05);
    sys_log("generating simulation render model (depth:%dx%d mesh:%dx%d thresh:%f step:%f)", sim_width, sim_height,
            (int)(sim_width / step), (int)(sim_height / step), t, step);
    sys_log("generating simulation slice-stack models...");
    simview.slicesmade = 1;
    simview.slicegeometry = t;
    simview.slicesize[0] = sim_width, simview.slicesize[1] = sim_height;
    const float size[3] = {project.size[0], project.size[1], project.size[2]};
    if (!(size[0] > 0.0f && size[1] > 0.0f && size[2] > 0.0f && std::isfinite(size[0] + size[1] + size[2]))) {
        sys_log("view_simulation: canvas %fx%fx%f has no volume, no slice stacks", size[0], size[1], size[2]);
        memset(pc.simslices, 0, sizeof(pc.simslices));
        return;
    }
    sim_slicecounts(t, size, pc.simslices);
    sys_log("slicestacks: X#%d Y#%d Z#%d", pc.simslices[0], pc.simslices[1], pc.simslices[2]);
    sys_log("...simulation model(s) generated");
    view_redraw = 1;
}

// Said after every texture update, whole or in parts: what is on screen
// now is the depth-map of this much of the simulated operation.
static void simview_shown()
{
    sys_log("...simulation texture shows op%d at %.3f", sim_simop, sim_progress);
}

// Step 7, partial: each dirty rectangle's pixels replace that part of the
// texture. False when a part could not be replaced: the caller uploads all.
static bool simview_partialupload(const image *map)
{
    sys_log("partial simulation texture update (%d rects)...", sim_state.numrects);
    const int n = std::min(sim_state.numrects, sim_maxrects);
    for (int k = 0; k < n; k++) {
        const int32_t *r = sim_state.rects[k];
        int32_t px[4];
        sim_cellpixels(r, map->width, map->height, px);
        const int w = px[2] - px[0], h = px[3] - px[1];
        sys_log("r_subtexture: sim_rect(%d,%d)(%d,%d) = (%d,%d)(%d,%d)", r[0], r[1], r[2], r[3], px[0], px[1], px[2],
                px[3]);
        if (w < 1 || h < 1)
            continue;
        char name[300];
        snprintf(name, sizeof(name), "%s.dr", map->name);
        image *part = img_alloc(name, w, h, 4);
        if (!part)
            return false;
        for (int y = 0; y < h; y++)
            memcpy((float *)part->pixels + (size_t)y * w,
                   (const float *)map->pixels + (size_t)(px[1] + y) * map->width + px[0], (size_t)w * sizeof(float));
        // The mipmaps are made again once, with the last rectangle.
        const int done = sim_replacedepth(project_canvas.simtexture, part, px[0], px[1], k == n - 1);
        img_free(part);
        if (!done)
            return false;
    }
    return true;
}

// Step 7: the depth texture, in dirty rectangles when the texture still
// has the depth-map's size and filtering.
static void simview_texture()
{
    project_canvasrecord &pc = project_canvas;
    const image *map = pc.simulation;
    if (!map || !simview.due)
        return;
    simview.due = 0;
    view_redraw = 1;
    const bool same = pc.simtexture >= 0 && map->width == simview.uploaded[0] && map->height == simview.uploaded[1] &&
                      sim_texturefilter == simview.uploaded[2];
    if (same && sim_state.numrects > 0 && simview_partialupload(map)) {
        simview_shown();
        return;
    }
    sys_log("full simulation texture update... depth:%d sz_mdl:%dx%d old:%dx%d", 4, map->width, map->height,
            simview.uploaded[0], simview.uploaded[1]);
    simview.uploaded[0] = map->width, simview.uploaded[1] = map->height, simview.uploaded[2] = sim_texturefilter;
    // A named upload hands back a live texture of that name unchanged.
    if (pc.simtexture >= 0)
        view_freetexture(pc.simtexture);
    pc.simtexture = sim_uploaddepth(map, sim_texturefilter);
    sys_log("...uploaded simulation textures");
    simview_shown();
}

// Step 9's tool: the simulated operation's, when its number names one.
static void simview_maketool(int op)
{
    for (int32_t &m : sim_toolmodels)
        if (m >= 0) {
            view_calls->modelfree(m);
            m = -1;
        }
    const int n = cam_ops[op].tool;
    if (n < 1 || n > cam_maxtools) {
        if (n != 0)
            sys_log("view_simulation: op%d has tool number %d, outside 1..%d: no tool", sim_simop, n, cam_maxtools);
        sim_toolnumber = -1;
        return;
    }
    sim_toolnumber = n;
    static const float shown[4] = {0.75f, 0.75f, 0.8f, 1.0f}, hidden[4] = {1.0f, 0.35f, 0.25f, 0.35f};
    sim_toolmodels[0] = sim_maketoolmodel(cam_tools[n - 1], shown);
    sim_toolmodels[1] = sim_maketoolmodel(cam_tools[n - 1], hidden);
}

// Step 9's reset: above the canvas top at the origin, given in the canvas's
// drawing frame and converted once into machine coordinates.
static void simview_resettool()
{
    const float drawn[3] = {project.originfrac[0] * project.size[0], project.originfrac[1] * project.size[1],
                            1.0f + project.size[2]};
    for (int i = 0; i < 3; i++)
        sim_toolpos[i] = drawn[i] + project.originoffset[i];
    memcpy(sim_state.toolpos, sim_toolpos, sizeof(sim_toolpos));
    sys_log("simulation tool position = %.3f, %.3f, %.3f", sim_toolpos[0], sim_toolpos[1], sim_toolpos[2]);
}

static void simview_freemap()
{
    sys_log(sim_freemap() ? "...freed simulation depthmap" : "...no simulation depthmap");
}

// Step 9: another operation, geometry or size builds everything anew.
static bool simview_regenerate(int op)
{
    const image *map = project_canvas.simulation;
    const bool resized = map && (map->width != sim_width || map->height != sim_height);
    sys_log("sim_op:%d proj_op:%d", sim_simop, gui_selectedop);
    if (sim_simop == gui_selectedop && simview.builtgeometry == sim_value && !resized)
        return false;
    sys_log("regenerating simulation...");
    simview_freemap();
    if (simview.slicesmade && (simview.slicesize[0] != sim_width || simview.slicesize[1] != sim_height ||
                               simview.slicegeometry != sim_value)) {
        simview.slicesmade = 0;
        memset(project_canvas.simslices, 0, sizeof(project_canvas.simslices));
        sys_log("...freed simulation models");
    }
    sys_log("sim_model:%d sim_usemesh:%d cfg.usemesh:%d", simview.slicesmade, 0, 0);
    sim_simop = gui_selectedop;
    simview.builtgeometry = sim_value;
    simview_maketool(op);
    simview_resettool();
    return true;
}

// Step 10: queue the job; a refusal leaves things so the next trigger
// tries again (a restart is asked for again).
static void simview_queue(bool restart)
{
    sys_log("updating simulation... (op%d path:%d move:%d len:%.5f frac:%f)", sim_state.op, sim_state.path,
            sim_state.move, sim_state.remaining, sim_progress);
    sim_updating = 1;
    if (sim_queueupdate(sim_queuejob))
        return;
    sys_log("view_simulation: project_gensimulation refused");
    sim_updating = 0;
    simview.advancing = 0;
    if (restart)
        sim_simop = -2;
}

// Steps 8 to 10: restart at the fraction, or add one playing step.
static void simview_update()
{
    simview.trigger = 0;
    // Outside the simulation mode nothing is played; entering it restarts.
    if (projectmode != mode_simulation)
        return;
    if (!project_canvas.img) {
        sim_playing = 0;
        sim_regenerate = 0;
        return;
    }
    const int entry = gui_selectedop, op = simview_camop(entry);
    if (op < 0) {
        sim_playing = 0;
        sim_regenerate = 0;
        sim_simop = entry;
        return;
    }
    if (cam_ops[op].generating.load(std::memory_order_acquire)) {
        simview.trigger = 1; // taken up once the generator has finished
        return;
    }
    const toolpath *tp = simview_toolpath(op);
    sim_feedlength = tp ? tp->feeds : 0.0;
    sim_steplength = sim_steplengthof(sim_speed, project.scale);
    sys_log("simulation_startupdate: op%d tpath%d len%f step%f", entry, cam_ops[op].toolpath, sim_feedlength,
            sim_steplength);
    bool restart = false, toend = false;
    if (sim_regenerate) {
        sys_log("simulation fraction updated: %f (steplength %f)", sim_progress, sim_steplength);
        sim_regenerate = 0;
        restart = true;
        toend = sim_progress < 0.0;
    }
    restart = simview_regenerate(op) || restart;
    if (restart) {
        // An asked-for -1 is the end: the job applies the whole operation
        // from its step images. A negative fraction nobody asked for is
        // stale and starts over.
        if (toend) {
            sim_progress = 1.0;
        } else if (sim_progress < 0.0) {
            sys_log("resetting sim progress to zero...");
            sim_progress = 0.0;
        }
        if (project_canvas.simulation)
            simview_freemap();
        sim_progress = std::min(sim_progress, 1.0);
        sim_state.op = entry;
        sim_state.fraction = toend ? -1.0 : sim_progress;
        sim_state.remaining = toend ? 0.0 : sim_progress * sim_feedlength;
        sim_state.playback = sim_state.remaining > 0.0;
        sim_state.path = sim_state.move = 0;
        sim_state.position = 0.0;
        simview.advancing = 0;
        simview_queue(true);
        return;
    }
    if (!sim_playing || !(sim_feedlength > 0.0) || sim_progress >= 1.0)
        return;
    sim_state.remaining += sim_steplength;
    sim_state.playback = 1;
    simview.advancing = 1;
    simview_queue(false);
}

// The tool over the simulated stock: the hidden part in its own colours
// where the stock covers it.
static void simview_drawtool()
{
    if (!view_rebuilt || projectmode != mode_simulation || !sim_drawtool || sim_toolnumber < 0 || sim_toolmodels[0] < 0 ||
        sim_toolmodels[1] < 0 || sim_simop < 0 || (!sim_playing && sim_progress == 1.0))
        return;
    const view_calltable &c = *view_calls;
    c.bindview();
    // The strips are seen from inside as well through the cut.
    c.enable(vcap_cullface, 0);
    c.enable(vcap_blend, 1);
    c.blendfunc(vgl_srcalpha, vgl_oneminussrcalpha);
    c.enable(vcap_depthtest, 1);
    c.pushmatrix();
    c.translate(-project.originoffset[0], -project.originoffset[1], -project.originoffset[2]);
    c.translate(sim_toolpos[0], sim_toolpos[1], sim_toolpos[2]);
    if (sim_playing) {
        // Two turns a second: enough to read as a spinning cutter.
        const double a = std::fmod(simview.spin * 720.0, 360.0);
        c.rotate((float)(a < 0.0 ? a + 360.0 : a), 0.0f, 0.0f, 1.0f);
    }
    c.depthfunc(vgl_lequal);
    c.modeldraw(sim_toolmodels[0]);
    c.depthfunc(vgl_greater);
    c.modeldraw(sim_toolmodels[1]);
    c.depthfunc(vgl_lequal);
    c.popmatrix();
    c.enable(vcap_blend, 0);
    c.enable(vcap_cullface, 1);
    c.unbindview();
}

void view_simulation()
{
    const bool busy = sys_framejobrunning(sim_state.job);
    sim_updating = busy;
    simview.idle = !busy;
    if (!busy) {
        sim_takeresult();
        simview_follow();
        simview_size();
    }
    if (!busy)
        simview_images();
    simview_clock();
    simview_slices();
    if (!busy)
        simview_texture();
    simview_drawtool();
}

// A job that finished since the pass began waits for the next frame's
// take: the record is queued again only from the state the pass saw.
void view_simulationupdate()
{
    if (simview.idle && simview.trigger)
        simview_update();
    simview.idle = 0;
}
