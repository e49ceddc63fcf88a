// Applying an operation. The record is filled only once a free camop is
// found, and the generator is queued before the canvas composition it waits
// for is asked for, so the composition it takes is never one that began
// before it was queued. The waits for earlier entries' cut depthmaps are
// bounded, let the frame mutex go, and end on quit. Everything here runs on
// the main thread; only the generator and the cut-depthmap jobs run on
// workers.
#include "cam/applyop.h"

#include "cam/cam.h"
#include "cam/engage.h"
#include "cam/generate.h"
#include "cam/profile.h"
#include "cam/simulate.h"
#include "cam/tool.h"
#include "geom/contour.h"
#include "img/blend.h"
#include "img/convolve.h"
#include "img/image.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/thread.h"
#include "sys/waits.h"

#include <cmath>
#include <cstring>

double cam_restlimit = 30.0;
double cam_restpoll = 0.5;
int32_t cam_slotcounter = 0;

// ---------------------------------------------------------------- maps

static bool applyop_mapcurrent(const projop &e)
{
    return !e.simbusy.load(std::memory_order_acquire) && e.simulation && e.simtime == e.created;
}

// Nobody makes entry i's cut depthmap: its job is queued as the simulation
// queues it, so the wait below has something to wait for.
static void applyop_queuemap(int i, projop &e)
{
    if (e.simbusy.load(std::memory_order_acquire) || applyop_mapcurrent(e))
        return;
    sim_jobcount.fetch_add(1, std::memory_order_acq_rel);
    e.simbusy.store(1, std::memory_order_release);
    const sys_failingjobs failing(sim_stepsfailed, &e);
    if (sys_threadjob("projgenopsimimage", job_projgenopsimimage, &e) < 0) {
        sys_log("cam_setrest: op%d cut depthmap job not queued", i);
        e.simbusy.store(0, std::memory_order_release);
        sim_jobcount.fetch_sub(1, std::memory_order_acq_rel);
    }
}

// Waits until entry i's cut depthmap is current, saying why every poll; 1
// when it is, 0 at the limit or on quit.
static int applyop_waitmap(int i, const projop &e)
{
    double said = -1.0;
    auto ready = [&] {
        if (applyop_mapcurrent(e))
            return true;
        const double now = sys_seconds();
        if (said < 0.0 || now - said >= cam_restpoll) {
            said = now;
            if (e.simbusy.load(std::memory_order_acquire))
                sys_log("op%d simulation cut depthmap generating", i);
            else if (e.simulation)
                sys_log("op%d cut depthmap is stale", i);
            else
                sys_log("op%d has no cut depthmap", i);
        }
        return false;
    };
    if (sys_waitunlocked(ready, cam_restlimit, "cam_setrest"))
        return 1;
    if (!sys_quit.load(std::memory_order_acquire))
        sys_error("\"%s\" cut depthmap (for CNC simulation and restive toolpath calculation) is taking too long to "
                  "generate.",
                  e.name);
    return applyop_mapcurrent(e);
}

// ---------------------------------------------------------------- rest

uint32_t cam_resthash(const uint8_t *bytes, size_t n)
{
    uint32_t h = 0x5A17C3E9u;
    for (size_t i = 0; i < n; i++) {
        h = h ^ (h << 13) ^ (h << 3);
        h ^= bytes[i];
    }
    return h;
}

int cam_setrest(int index, int tool)
{
    const double t0 = sys_seconds();
    if (sim_width <= 0 || sim_height <= 0)
        sim_depthmapsize();
    image *rest = img_alloc("rest", sim_width, sim_height, 4);
    if (!rest) {
        sys_log("cam_setrest: no rest image %dx%d", sim_width, sim_height);
        return 0;
    }
    // Every missing map is asked for first, so they are made side by side.
    for (int i = 0; i < index && i < project_maxops; i++) {
        projop &e = project.ops[i];
        if (e.camop >= 0 && e.include)
            applyop_queuemap(i, e);
    }
    for (int i = 0; i < index && i < project_maxops; i++) {
        projop &e = project.ops[i];
        if (e.camop < 0 || !e.include)
            continue;
        if (!applyop_waitmap(i, e)) {
            if (sys_quit.load(std::memory_order_acquire)) {
                img_free(rest);
                return 0;
            }
            continue;
        }
        if (e.simulation->width != rest->width || e.simulation->height != rest->height) {
            sys_log("cam_setrest: op%d cut depthmap is %dx%d, not %dx%d", i, e.simulation->width,
                    e.simulation->height, rest->width, rest->height);
            continue;
        }
        sys_log("blending %s with rest depth...", e.name);
        img_scalarblend(rest, e.simulation, img_blendmaximum, 1.0f);
    }
    float *v = (float *)rest->pixels;
    const size_t n = (size_t)rest->width * rest->height;
    for (size_t k = 0; k < n; k++)
        v[k] = 1.0f - v[k];
    sys_log("cam_setrest: depth hash = %08X", cam_resthash((const uint8_t *)rest->pixels, n * 4));
    // A cut depthmap draws each stretch of a cut at its deepest within
    // every pixel it crosses and grows the cutter from the pixel's centre:
    // the cut it shows may sit up to half a pixel's diagonal off the real
    // one, and on a steep flank its stock then stands below the stock the
    // cut left by the flank's rise over that distance. A rest finish
    // clipped by it passed over that stock: on raised lettering it left up
    // to 0.004 inch more than the plain finish with a map as fine as the
    // canvas, 0.33 inch with a coarse one. Each pixel takes the highest
    // stock of itself and its eight neighbours (a dilation by a flat 3 x 3
    // kernel), which covers the displacement; the rest finish goes over a
    // pixel more round every cut.
    image *flat = img_allocfloat("restreach", 3, 3);
    image *reached = flat ? img_scalarconvo(rest, flat, 0, -99999.0f, 0.0f) : nullptr;
    img_free(flat);
    img_free(rest);
    if (!reached) {
        sys_log("cam_setrest: the depthmap's reach of a pixel could not be made");
        return 0;
    }
    rest = reached;
    sys_log("convolving with tool[%d].surface...", tool);
    image *profile = cam_gentoolprofile(tool - 1, project.size, rest->width, project.size[2]);
    image *grown = profile ? img_scalarconvo(rest, profile, 0, -99999.0f, 0.0f) : nullptr;
    img_free(profile);
    img_free(rest);
    if (!grown) {
        sys_log("cam_setrest: the cutter's dilation could not be made");
        return 0;
    }
    img_free(cam_restsurface);
    cam_restsurface = grown;
    sys_log("cam_setrest image = %dx%d", grown->width, grown->height);
    sys_log("...restive toolpathing setup complete (%3.2fs)", sys_seconds() - t0);
    return 1;
}

// ---------------------------------------------------------------- slots

int cam_takeslot()
{
    for (int k = 0; k < cam_maxops; k++) {
        const int s = (int)(((int64_t)cam_slotcounter + k) % cam_maxops);
        // Acquire: a record freed by a worker's "clearop" is complete once its type reads 0.
        if (std::atomic_ref<int32_t>(cam_ops[s].type).load(std::memory_order_acquire) == 0) {
            cam_slotcounter += k;
            return s;
        }
    }
    cam_slotcounter += cam_maxops;
    return -1;
}

// ---------------------------------------------------------------- reference

// Step 13: at full quality on the current group the installed canvas is
// what the generator must cut, unless a composition is on its way or a
// visible layer of the group is stale.
static bool applyop_canvasfresh(int32_t group)
{
    if (!project_canvas.img || project_canvasjob.requested.load() || project_blocking(busy_canvasreference) ||
        project_canvasjob.pendingcanvas.load())
        return false;
    for (const project_layer &l : project.layers)
        if (l.type != layer_free && !(l.flags & layer_hidden) && (l.groups & (1u << group)) && l.stale)
            return false;
    return true;
}

// After the queuing: installs the canvas as the reference, or asks for the
// composition the generator waits for.
static void applyop_reference(int32_t group, bool install, double applied)
{
    if (install) {
        img_setrefimage(project_canvas.img, project.size, project.originfrac, project.scale, group, applied);
        return;
    }
    project_updatecanvas(0, canvas_operation, (uint32_t)group);
}

// ---------------------------------------------------------------- record

static void applyop_logop(int slot, const camop &op)
{
    const char *job = camop_table[op.type].jobname;
    uint32_t aux[3];
    memcpy(aux, op.aux, sizeof(aux));
    sys_log("op[%d]: %s =\n\t\ttool%d cool%d feed%d engage%d speed%d dir%d entry%d", slot, job, op.tool,
            op.coolant, op.feed, op.engagefeed, op.speed, op.dir, op.entry);
    sys_log("op[%d]: %s =\n\t\tflags%04X Stock%f, Step%f\n\t\tZ_DOC%f Z_MIN%f Z_MAX%f Z_SAFE%f AUX[ x%08X:%f "
            "x%08X:%f x%08X:%f ]",
            slot, job, op.flags, op.stock, op.step, op.z_doc, op.z_min, op.z_max, op.z_safe, aux[0],
            (double)op.aux[0], aux[1], (double)op.aux[1], aux[2], (double)op.aux[2]);
}

// Step 19's settings of the generators.
static void applyop_quality(const camop &op)
{
    const float ramp = cam_tools[op.tool - 1].rampangle;
    engage_slope = std::tan(ramp * 3.14159265f / 180.0f);
    const float simplify = cfg_getf(cfg_pathsimplify);
    cam_maxdot = 1.0f - std::pow(simplify * 0.15f, 2.5f);
    cam_minlen = cfg_getf(cfg_pathminlength);
    cam_maxlen = cfg_getf(cfg_pathmaxlength);
    sys_log("z_size:%f quality:%f simplify:%.3f maxdot:%.5f minlen:%.3f maxlen:%.3f", project.size[2],
            cfg_getf(cfg_canvasquality), simplify, cam_maxdot, cam_minlen, cam_maxlen);
}

static void applyop_listtool(int tool, int index)
{
    int32_t *ops = project.tools[tool - 1].ops;
    for (int k = 0; k < project_maxops; k++)
        if (ops[k] == index)
            return;
    for (int k = 0; k < project_maxops; k++)
        if (ops[k] == -1) {
            ops[k] = index;
            sys_log("tool%2d += op%d", tool, index);
            return;
        }
}

// ---------------------------------------------------------------- apply

// Arguments a caller other than the editor could get wrong: logged.
static bool applyop_valid(int entry, const camop *record, int group)
{
    if (entry < 0 || entry >= project_maxops || !record) {
        sys_log("cam_applyoperation: no operation entry %d", entry);
        return false;
    }
    if (record->type <= 0 || record->type >= camop_types) {
        sys_log("cam_applyoperation: no operation type %d", record->type);
        return false;
    }
    if (record->tool < 1 || record->tool > project_maxtools) {
        sys_log("cam_applyoperation: no project tool %d", record->tool);
        return false;
    }
    if (group < 0 || group >= project_maxgroups) {
        sys_log("cam_applyoperation: no layer group %d", group);
        return false;
    }
    return true;
}

// The values the generator reads; what a generator publishes is started
// afresh by the caller.
static void applyop_fill(camop &op, const camop &record, uint32_t flags)
{
    cam_copysettings(op, record);
    op.flags = flags;
}

// A queuing that failed leaves the record free again.
static void applyop_drop(camop &op)
{
    cont_free(op.cont);
    op.cont = nullptr;
    op.type = optype_none;
}

int cam_applyoperation(int entry, const camop *record, int group, std::span<const char, project_maxname> name)
{
    if (!applyop_valid(entry, record, group))
        return applyop_refused;
    if (project_refuse(busy_applyop, "cam_applyoperation"))
        return applyop_refused;
    project_freeopmodels();
    if (entry <= sim_state.op)
        sim_state.op = -1;
    const bool install = cfg_getf(cfg_canvasquality) >= 1.0f && group == project_layergroup &&
                         applyop_canvasfresh(group);
    if (!install)
        img_setrefimage(nullptr, project.size, project.originfrac, project.scale, group, 0.0);
    // The first entry has nothing earlier to leave rest material.
    const uint32_t flags = entry == 0 ? record->flags & ~camop_rest : record->flags;
    if ((flags & camop_rest) && !cam_setrest(entry, record->tool) && sys_quit.load())
        return applyop_refused;
    if (cam_tools[record->tool - 1].type == tool_none) {
        cam_log("Kerfmill", 4, "Operation does not have a tool specified.");
        return applyop_refused;
    }
    const int slot = cam_takeslot();
    if (slot < 0) {
        cam_log(camop_table[record->type].jobname, 4, "Operations buffer overflow!");
        return applyop_full;
    }
    camop &op = cam_ops[slot];
    applyop_fill(op, *record, flags);
    applyop_logop(slot, op);
    op.progress.store(0.0f);
    op.time = (float)sys_seconds();
    op.eta = 0.0f;
    op.toolpath = -1;
    cont_free(op.cont);
    op.cont = cont_new();
    // A preview-mesh slot, not a render model: the record only forgets it.
    op.model = -1;
    // The old record goes before the new one runs: a refusal (a save, a
    // cut-depthmap job on the entry) then leaves the entry as it was.
    projop &e = project.ops[entry];
    if (e.camop >= 0 && !cam_clearentry(entry)) {
        applyop_drop(op);
        return applyop_refused;
    }
    cam_generatingop = slot;
    applyop_quality(op);
    if (camop_queue(&op, group) < 0) {
        cam_generatingop = -1;
        applyop_drop(op);
        return applyop_refused;
    }
    applyop_reference(group, install, op.applied);
    sys_log("created cam operation index[%d]", slot);
    // Ended whatever the caller's field held.
    const size_t length = strnlen(name.data(), project_maxname - 1);
    memcpy(e.name, name.data(), length);
    memset(e.name + length, 0, project_maxname - length);
    e.group = group;
    e.tool = record->tool;
    e.created = (float)sys_seconds();
    applyop_listtool(record->tool, entry);
    project_markchanged();
    e.include = 1;
    e.show = 1;
    e.camop = slot;
    view_redraw = 1;
    return applyop_queued;
}

int cam_renameoperation(int entry, const char *name)
{
    if (entry < 0 || entry >= project_maxops) {
        sys_log("cam_renameoperation: no operation entry %d", entry);
        return 0;
    }
    const size_t length = name ? strnlen(name, project_maxname) : 0;
    if (!name || length == project_maxname) {
        sys_log("cam_renameoperation: the name must be shorter than %d bytes", project_maxname);
        return 0;
    }
    if (project_refuse(busy_renameop, "cam_renameoperation"))
        return 0;
    projop &e = project.ops[entry];
    memcpy(e.name, name, length);
    memset(e.name + length, 0, project_maxname - length);
    return 1;
}
