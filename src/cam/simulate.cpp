// The simulation jobs. Step images let playback jump to any quarter of an
// operation without rasterising it again; the depth-map job blends whole
// operations and steps with the maximum (a deeper cut wins) and rasterises
// only what no step covers. Every wait here is bounded and ends on quit,
// since the viewport and the project reset wait on these jobs in turn.
#include "cam/simulate.h"

#include "cam/cam.h"
#include "cam/simraster.h"
#include "cam/toolpath.h"
#include "img/blend.h"
#include "img/image.h"
#include "img/levels.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/project.h"
#include "sys/config.h"
#include "sys/log.h"
#include "sys/main.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

sim_staterecord sim_state;
std::atomic<uint32_t> cam_simgenerating{0};
std::atomic<int32_t> sim_jobcount{0};
double sim_waitlimit = 30.0;
double sim_waitpoll = 0.5;

// The depth-map the job works on: handed over by sim_queueupdate and taken
// back by sim_takeupdate, and between the two the job's alone. The job
// reaches it only through its argument.
static image *sim_jobmap = nullptr;

void sim_canvasbox(float *size, float *origin)
{
    for (int i = 0; i < 3; i++)
        size[i] = project.size[i];
    origin[0] = project.originoffset[0];
    origin[1] = project.originoffset[1] + size[1];
    origin[2] = project.originoffset[2] + size[2];
    size[1] = -size[1];
    size[2] = -size[2];
}

// ---------------------------------------------------------------- step images

void sim_freesteps(projop &e)
{
    if (e.simulation != e.steps[3].img)
        img_free(e.simulation);
    for (projsimstep &s : e.steps) {
        img_free(s.img);
        s = projsimstep{};
    }
    e.simulation = nullptr;
}

// Step 3: the four quarters. 0 when an image could not be had.
static int sim_makesteps(projop &e, double t0)
{
    float size[3], origin[3];
    sim_canvasbox(size, origin);
    const int slot = cam_ops[e.camop].toolpath;
    const double step = slot >= 0 && slot < toolpath_maxslots && toolpaths[slot].verts ? 0.25 * toolpaths[slot].feeds
                                                                                        : 0.0;
    int path = 0, move = 0;
    double fraction = 0.0;
    image *running = nullptr;
    for (int k = 1; k <= 4; k++) {
        double len = k == 4 ? 2.0 * step : step;
        image *img = cam_rasteroplength(e.camop, &path, &move, &fraction, &len, size, origin, nullptr, nullptr, 0,
                                        nullptr);
        if (!img)
            img = img_alloc("blksim", sim_width, sim_height, 4);
        if (!img) {
            img_free(running);
            return 0;
        }
        if (!running) {
            running = img;
        } else {
            img_scalarblend(running, img, img_blendmaximum, 1.0f);
            img_free(img);
        }
        image *copy = img_copy(running);
        if (!copy) {
            img_free(running);
            return 0;
        }
        e.steps[k - 1] = {copy, path, move, fraction, k * step};
        sys_log("...generated simimg[%d] \"%s\" %dx%d (%fs elapse)", k, e.name, sim_width, sim_height,
                sys_seconds() - t0);
    }
    img_free(running);
    e.simulation = e.steps[3].img;
    return 1;
}

void sim_stepsfailed(void *entry)
{
    projop &e = *(projop *)entry;
    sim_freesteps(e);
    project_jobchangetime.store((float)sys_seconds());
    e.simbusy.store(0, std::memory_order_release);
    sim_jobcount.fetch_sub(1, std::memory_order_acq_rel);
    sys_error("The simulation images of \"%s\" could not be made: %s.", e.name,
              sys_reason("their calculation failed"));
}

void job_projgenopsimimage(void *entry)
{
    projop &e = *(projop *)entry;
    const double t0 = sys_seconds();
    sys_log("job_projgenopsimimage begin... (camop%d %dx%d)", e.camop, sim_width, sim_height);
    sim_freesteps(e);
    if (e.camop < 0 || e.camop >= cam_maxops) {
        sys_log("job_projgenopsimimage: entry \"%s\" has no operation record", e.name);
    } else {
        e.simtime = e.created;
        if (sim_makesteps(e, t0))
            sys_log("...generated opsimimages \"%s\" (%fs elapse)", e.name, sys_seconds() - t0);
        else
            sim_freesteps(e);
    }
    project_jobchangetime.store((float)sys_seconds());
    e.simbusy.store(0, std::memory_order_release);
    sim_jobcount.fetch_sub(1, std::memory_order_acq_rel);
}

// For one entry: stale images dropped, missing ones queued; 1 when a job
// was queued.
static int sim_refreshentry(int i, float *tried, int (*queue)(const char *, void (*)(void *), void *))
{
    projop &e = project.ops[i];
    if (e.camop < 0 || e.camop >= cam_maxops || cam_ops[e.camop].generating.load(std::memory_order_acquire) ||
        e.simbusy.load(std::memory_order_acquire))
        return 0;
    const bool has = e.simulation || e.steps[0].img;
    // Images of another size were made before the simulation was resized.
    const image *last = e.simulation;
    const bool resized = last && (last->width != sim_width || last->height != sim_height);
    if (has && (e.created > e.simtime || resized)) {
        sys_log("freeing op%2d cut simulation images (%fs > %fs)...", i, e.created, e.simtime);
        sim_freesteps(e);
        tried[i] = -1.0f;
    }
    // A job that made nothing for this toolpath is not queued again every
    // frame; a newer toolpath or freed images try again.
    const int slot = cam_ops[e.camop].toolpath;
    const bool path = slot >= 0 && slot < toolpath_maxslots && toolpaths[slot].verts;
    if (e.simulation || !path || tried[i] == e.created)
        return 0;
    e.simbusy.store(1, std::memory_order_release);
    e.simtime = e.created;
    tried[i] = e.created;
    sys_log("op%d spawning cutmap generate job(%dx%d)", i, sim_width, sim_height);
    sim_jobcount.fetch_add(1, std::memory_order_acq_rel);
    char name[32];
    snprintf(name, sizeof(name), "simimgjob(%2d)", i);
    const sys_failingjobs failing(sim_stepsfailed, &e);
    if (queue(name, job_projgenopsimimage, &e) < 0) {
        sys_log("op%d cutmap generate job refused", i);
        sim_jobcount.fetch_sub(1, std::memory_order_acq_rel);
        e.simbusy.store(0, std::memory_order_release);
        tried[i] = -1.0f;
        return 0;
    }
    return 1;
}

int sim_refreshsteps(float *tried, int (*queue)(const char *, void (*)(void *), void *))
{
    if (project_blocking(busy_simimages))
        return -1;
    int queued = 0;
    for (int i = 0; i < project_maxops; i++)
        queued += sim_refreshentry(i, tried, queue);
    return queued;
}

// ---------------------------------------------------------------- depth-map

int sim_dirtyrects(const int32_t *cells, int n, int32_t (*rects)[4])
{
    int count = 0;
    for (int r = 0; r < n; r++) {
        for (int c = 0; c < n;) {
            if (!cells[r * n + c]) {
                c++;
                continue;
            }
            const int start = c;
            while (c < n && cells[r * n + c])
                c++;
            if (count < sim_maxrects) {
                const int32_t rect[4] = {start, r, c - 1, r};
                memcpy(rects[count++], rect, sizeof(rect));
            }
        }
    }
    // A column of equal runs collapses into its top rectangle.
    for (int a = 0; a < count; a++) {
        if (rects[a][0] < 0)
            continue;
        for (int b = a + 1; b < count; b++) {
            if (rects[b][0] < 0 || rects[b][1] == rects[a][3])
                continue;
            if (rects[b][1] > rects[a][3] + 1)
                break;
            if (rects[b][0] == rects[a][0] && rects[b][2] == rects[a][2]) {
                rects[a][3] = rects[b][1];
                rects[b][0] = -1;
            }
        }
    }
    int kept = 0;
    for (int a = 0; a < count; a++)
        if (rects[a][0] >= 0)
            memmove(rects[kept++], rects[a], sizeof(rects[a]));
    return kept;
}

// Sleeps one poll of ms milliseconds; false once the wait has passed
// seconds or the program quits.
static bool sim_pollwait(double since, double seconds, int ms)
{
    if (sys_quit.load(std::memory_order_acquire) || sys_seconds() - since >= seconds)
        return false;
    SDL_Delay(ms);
    return true;
}

// Step 2.2's wait for entry i's step images; true when they are ready.
static bool sim_waitsteps(int i, projop &e)
{
    const double t0 = sys_seconds();
    bool said = false;
    for (;;) {
        const bool busy = e.simbusy.load(std::memory_order_acquire);
        if (!busy && e.simulation && e.simtime == e.created)
            return true;
        if (!busy) {
            if (e.simulation)
                sys_log("op%d sim depthmap stale, not generating!", i);
            else
                sys_log("op%d sim depthmap missing, not stale, not generating!", i);
            return false;
        }
        if (!said)
            sys_log("op%d sim depthmap generating...", i);
        said = true;
        if (!sim_pollwait(t0, sim_waitlimit, (int)(sim_waitpoll * 1000.0))) {
            if (!sys_quit.load(std::memory_order_acquire))
                sys_error("cut depthmap for operation \"%s\" failed to generate", e.name);
            return false;
        }
    }
}

// Step 2.3: jump ahead by the last whole step the remaining length covers.
static void sim_usesteps(projop &e, image *map)
{
    sim_staterecord &s = sim_state;
    const double t0 = sys_seconds();
    while (e.simbusy.load(std::memory_order_acquire) && sim_pollwait(t0, sim_waitlimit, 10)) {
    }
    const bool ready = !e.simbusy.load(std::memory_order_acquire) && e.steps[0].img &&
                       e.steps[0].img->width == map->width && e.steps[0].img->height == map->height;
    if (!ready || !(s.remaining > e.steps[0].length)) {
        sys_log("( op does not have existing simulation images, regen toolpath )");
        return;
    }
    sys_log("( has existing simulation images )");
    int k = 0;
    while (k < 3 && e.steps[k + 1].img && !(e.steps[k + 1].length > s.remaining))
        k++;
    const projsimstep &st = e.steps[k];
    sys_log("incorporating \"%s\" simstep[%d] length:%f steplength:%f...", e.name, k + 1, s.remaining, st.length);
    s.path = st.path;
    s.move = st.move;
    s.position = st.fraction;
    s.remaining -= st.length;
    img_scalarblend(map, st.img, img_blendmaximum, 1.0f);
}

// Rasterises the next stretch of the simulated operation over the remaining
// length; the caller frees the image.
static image *sim_rasterize(const projop &e, int *rect, int n)
{
    sim_staterecord &s = sim_state;
    float size[3], origin[3];
    sim_canvasbox(size, origin);
    double len = s.remaining;
    image *cut = cam_rasteroplength(e.camop, &s.path, &s.move, &s.position, &len, size, origin, s.toolpos, rect, n,
                                    n ? s.cells : nullptr);
    s.remaining = std::max(0.0, s.remaining - len);
    return cut;
}

// Step 2: the whole depth-map from the earlier operations and the playback;
// null when it could not be had.
static image *sim_fullbuild(int limit)
{
    sim_staterecord &s = sim_state;
    image *map = img_alloc("sim_image", sim_width, sim_height, 4);
    if (!map) {
        sys_log("project_gensimulation: no depthmap %dx%d", sim_width, sim_height);
        return nullptr;
    }
    sys_log("creating simulation depthmap %dx%d", sim_width, sim_height);
    for (int i = 0; i < std::min(limit, project_maxops); i++) {
        projop &e = project.ops[i];
        if (e.camop < 0 || !e.include)
            continue;
        if (!sim_waitsteps(i, e)) {
            sys_log("...op%d had no simulation image, skipping...", i);
            continue;
        }
        sys_log("applying \"%s\" img(%dx%d) to sim(%dx%d)...", e.name, e.simulation->width, e.simulation->height,
                map->width, map->height);
        img_scalarblend(map, e.simulation, img_blendmaximum, 1.0f);
    }
    if (s.playback && s.remaining > 0.0001 && s.op >= 0 && s.op < project_maxops && project.ops[s.op].camop >= 0) {
        projop &e = project.ops[s.op];
        sim_usesteps(e, map);
        if (s.remaining > 0.0001) {
            sys_log("rasterizing op%02d path:%d move:%d frac:%f length:%f", s.op, s.path, s.move, s.position,
                    s.remaining);
            image *cut = sim_rasterize(e, nullptr, 0);
            if (cut)
                img_scalarblend(map, cut, img_blendmaximum, 1.0f);
            else
                sys_log("failed to generate toolpath cut depthmap for \"%s\"", e.name);
            img_free(cut);
        }
    }
    const int32_t all[4] = {0, 0, sim_cells - 1, sim_cells - 1};
    memcpy(s.rects[0], all, sizeof(all));
    s.numrects = 1;
    s.stamp = (float)sys_seconds();
    return map;
}

// Step 3: the next stretch, blended only where its cells were touched. A
// remaining length too small to add anything leaves the position alone,
// so no cut is counted without being shown.
static void sim_update(image *map)
{
    sim_staterecord &s = sim_state;
    s.numrects = 0;
    if (s.op < 0 || s.op >= project_maxops || project.ops[s.op].camop < 0 || !(s.remaining > 0.0001))
        return;
    int rect[4] = {0, 0, 0, 0};
    image *cut = sim_rasterize(project.ops[s.op], rect, sim_cells);
    if (cut && rect[0] < rect[2] && rect[1] < rect[3]) {
        s.numrects = sim_dirtyrects(s.cells, sim_cells, s.rects);
        sys_debuglog("simulation updating %d rects... toolpos:%f,%f,%f", s.numrects, s.toolpos[0], s.toolpos[1],
                     s.toolpos[2]);
        for (int k = 0; k < s.numrects; k++) {
            const int32_t *r = s.rects[k];
            const float unit[4] = {r[0] / (float)sim_cells, 1.0f - (r[3] + 1) / (float)sim_cells,
                                   (r[2] + 1) / (float)sim_cells, 1.0f - r[1] / (float)sim_cells};
            img_samplerect(map, cut, img_blendmaximum, unit);
        }
        s.stamp = (float)sys_seconds();
    }
    img_free(cut);
}

void project_gensimulation(void *slot)
{
    image *&map = *(image **)slot;
    sim_staterecord &s = sim_state;
    cam_simgenerating.store(1, std::memory_order_release);
    // A run left by a throw is no longer generating; its record finishes
    // failed (the frame job's failure action) and the take tells why.
    struct unwound {
        const int before = std::uncaught_exceptions();
        ~unwound()
        {
            if (std::uncaught_exceptions() > before)
                cam_simgenerating.store(0, std::memory_order_release);
        }
    } scope;
    const double t0 = sys_seconds();
    sys_debuglog("threaded simulation update start op%02d...", s.op);
    memset(s.cells, 0, sizeof(s.cells));
    int limit = s.op;
    if (s.fraction < 0.0) {
        sys_log("simulating through selected operation");
        s.fraction = 1.0;
        limit = s.op + 1;
    }
    if (!map)
        map = sim_fullbuild(limit);
    else
        sim_update(map);
    const float d = (float)(sys_seconds() - t0);
    s.runtime = std::fabs(d - s.runtime) <= 0.1f ? 0.1f * d + 0.9f * s.runtime : d;
    cam_simgenerating.store(0, std::memory_order_release);
    sys_finishframejob(s.job);
}

int sim_queueupdate(int (*queue)(const char *, void (*)(void *), void *))
{
    // A run still out holds the map slot.
    if (sys_framejobbusy(sim_state.job)) {
        sys_log("sim_queueupdate: the last run is not taken yet");
        return 0;
    }
    sim_jobmap = project_canvas.simulation;
    project_canvas.simulation = nullptr;
    if (sys_queueframejob(sim_state.job, "project_gensimulation", project_gensimulation, &sim_jobmap, queue))
        return 1;
    project_canvas.simulation = sim_jobmap;
    sim_jobmap = nullptr;
    return 0;
}

bool sim_takeupdate()
{
    if (!sys_takeframejob(sim_state.job))
        return false;
    if (sys_framejobfailed(sim_state.job))
        sys_error("The simulation could not be made: %s.", sim_state.job.reason);
    // The frame makes no map while the job has one; one put there anyway
    // is older than the job's.
    img_free(project_canvas.simulation);
    project_canvas.simulation = sim_jobmap;
    sim_jobmap = nullptr;
    return true;
}

int sim_freemap()
{
    sim_takeupdate();
    if (!project_canvas.simulation)
        return 0;
    img_free(project_canvas.simulation);
    project_canvas.simulation = nullptr;
    return 1;
}
