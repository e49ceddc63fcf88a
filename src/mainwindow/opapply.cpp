// Applying an operation. The checks come first and change nothing when one
// refuses; the record is filled only once a free camop is found, and the
// generator is queued before the canvas composition it waits for is asked
// for, so the composition it takes is never one that began before it was
// queued. Every wait here is bounded, lets the frame mutex go, and ends on
// quit.
#include "mainwindow/opapply.h"
#include "mainwindow/elementids.h"

#include "cam/cam.h"
#include "cam/engage.h"
#include "cam/export.h"
#include "cam/generate.h"
#include "cam/profile.h"
#include "cam/simulate.h"
#include "cam/tool.h"
#include "geom/contour.h"
#include "gui/calls.h"
#include "gui/drawlist.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/textfield.h"
#include "gui/widgets/widget.h"
#include "img/blend.h"
#include "img/convolve.h"
#include "img/image.h"
#include "mainwindow/opeditor.h"
#include "mainwindow/operations.h"
#include "mainwindow/toollib.h"
#include "mainwindow/tools.h"
#include "project/canvas.h"
#include "project/project.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/thread.h"
#include "sys/waits.h"
#include "view/modes.h"
#include "view/readout.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

double opapply_restlimit = 30.0;
double opapply_restpoll = 0.5;
double opapply_savelimit = 600.0;
int32_t opapply_slotcounter = 0;

namespace {

// The head is packed into three short rows: with the longest type options
// Apply must still end above the status line of an 800-pixel window.
constexpr float opapply_headheight = 28.0f;
constexpr double opapply_grouplabel = 116.0; // pixels of "Layer Group:" with its padding
constexpr float opapply_namefloor = 100.0f;   // "Name: " and about seven characters of the name

enum : int32_t {
    id_name = elementids_base(eid_opapply),
    id_type,
    id_tool,
    id_toolitem, // 10 entries
    id_toolalert = id_toolitem + 10,
    id_loadtool,
    id_group, // 10 groups
    id_apply = id_group + 10,
    id_done,
};
static_assert(elementids_holds(eid_opapply, id_done));

int opapply_box(const char *text)
{
    return gui_calls->messagebox("Kerfmill", text, 0, 4, 0);
}

const char *opapply_typename(int type)
{
    return type >= 0 && type < camop_types ? camop_typenames[type] : "None";
}

} // namespace

// ---------------------------------------------------------------- checks

// Steps 2 to 8 of Apply on the working copy: 0 after the box of the first
// that refuses. Clamped values have their fields rewritten.
static int opapply_check(opeditor_record &r)
{
    const int32_t units = (int32_t)project.units;
    if (!opeditor_toolvalid(r.tool)) {
        opapply_box("The operation does not have a valid tool specified!");
        return 0;
    }
    if (r.type == optype_stipple && opeditor_auxf(r, 1) + opeditor_auxf(r, 2) < 0.0001f) {
        opapply_box("The stipple operation requires that either minimum size or modulate size are non-zero to "
                    "produce stipples with a non-zero diameter.");
        return 0;
    }
    if (r.type == optype_stipple || r.type == optype_dither)
        r.z_max = project.size[2];
    if (!opeditor_is(r.type, {optype_medial, optype_profile, optype_offset2d, optype_trochoid2d, optype_drill}) && r.z_max > project.size[2] - r.stock) {
        r.z_max = project.size[2] - r.stock;
        opeditor_formatlength(r.text[opeditor_maxtext], r.z_max, units);
    }
    if (!r.ignoretool && !opeditor_is(r.type, {optype_medial, optype_dither})) {
        const float flute = cam_tools[r.tool - 1].flutelength * cam_toolunitsfactor(r.tool);
        if (r.z_doc > flute) {
            r.z_doc = flute;
            opeditor_formatlength(r.text[opeditor_doctext], r.z_doc, units);
        }
    }
    if (std::fabs(r.step) < 0.0001f && !opeditor_is(r.type, {optype_medial, optype_offset25, optype_dither, optype_paths, optype_tessellate, optype_drill})) {
        opapply_box("The selected operation type cannot have a cut stepover size of zero!");
        return 0;
    }
    if (r.type == optype_tessellate) {
        if ((r.aux[0] & 0xFFFFu) == 0) {
            opapply_box("No cutpath shape selected for tessellated carving operation!");
            return 0;
        }
        if ((r.aux[0] >> 16) == 0 || (r.aux[1] & 0xFFFFu) == 0 || (r.aux[1] >> 16) == 0) {
            opapply_box("Number of cuts, cols, and rows must be non-zero for tessellated carving operation!");
            return 0;
        }
    }
    if (opeditor_is(r.type, {optype_medial, optype_profile, optype_offset2d, optype_trochoid2d, optype_drill, optype_fillet})) {
        const uint32_t word = r.aux[r.type == optype_profile ? 0 : 2];
        if (r.contourmode == 1 && word == 0) {
            opapply_box("A valid paths-layer is not selected for the operation!");
            return 0;
        }
        if (r.contourmode == 2) {
            bool found = false;
            for (const project_layer &l : project.layers)
                found = found || (l.type == layer_paths && word < 32 && (l.groups & (1u << word)));
            if (!found) {
                opapply_box("The selected Layer Group does not contain any paths-layers!\nThe selected Contour "
                            "Input mode requires that the operation's selected Layer Group includes at least one "
                            "Paths-Layer to generate cutpaths from.");
                return 0;
            }
        }
    } else {
        if (r.type == optype_paths && r.aux[0] == 0xFFFFFFFFu) {
            opapply_box("A valid paths-layer is not selected for the operation!");
            return 0;
        }
        r.contourmode = 0;
    }
    if (r.z_doc < 0.0001f && !opeditor_is(r.type, {optype_stipple, optype_dither, optype_fillet})) {
        opapply_box("The specified cut-depth is too small to generate viable cutpaths!");
        return 0;
    }
    if (r.z_min > r.z_max) {
        opapply_box("The minimum cutting depth is greater than the maximum cutting depth!");
        return 0;
    }
    return 1;
}

// Step 10's peck drilling without a retract distance would feed one endless
// chain of pecks: full retract is switched on instead.
static void opapply_retractcheck(opeditor_record &r)
{
    if (r.type != optype_drill || r.contourmode == 0 || r.stock >= 0.001f || r.z_doc >= r.z_max || r.link)
        return;
    gui_calls->messagebox("Retraction Distance",
                          "The distance to retract between drill pecks is zero. Full Retract has been enabled to "
                          "avoid one continuous chain of drill pecks.\n\nFor one continuous drill motion instead, "
                          "set Cut Depth and Max Depth to the drilling depth (enable 'Ignore Tool Lengths' if the "
                          "tool's flutes are shorter).",
                          0, 3, 0);
    r.link = 1;
}

// ---------------------------------------------------------------- waits

// Step 11: a save or an export reads the records Apply replaces.
static int opapply_waitsave()
{
    auto idle = [] { return !project_savebusy.load() && !export_busy.load(); };
    if (idle())
        return 1;
    sys_log("project_operation: waiting for save to complete...");
    if (sys_waitunlocked(idle, opapply_savelimit, "project_operation"))
        return 1;
    sys_log("project_operation: a save or export still runs, nothing applied");
    return 0;
}

static bool opapply_mapcurrent(const projop &e)
{
    return !e.simbusy.load(std::memory_order_acquire) && e.simulation && e.simtime == e.created;
}

// Nobody makes entry i's cut depthmap: its job is queued as the simulation
// queues it, so the wait below has something to wait for.
static void opapply_queuemap(int i, projop &e)
{
    if (e.simbusy.load(std::memory_order_acquire) || opapply_mapcurrent(e))
        return;
    sim_jobcount.fetch_add(1, std::memory_order_acq_rel);
    e.simbusy.store(1, std::memory_order_release);
    if (sys_threadjob("projgenopsimimage", job_projgenopsimimage, &e) < 0) {
        sys_log("cam_setrest: op%d cut depthmap job not queued", i);
        e.simbusy.store(0, std::memory_order_release);
        sim_jobcount.fetch_sub(1, std::memory_order_acq_rel);
    }
}

// Waits until entry i's cut depthmap is current, saying why every poll; 1
// when it is, 0 at the limit or on quit.
static int opapply_waitmap(int i, const projop &e)
{
    double said = -1.0;
    auto ready = [&] {
        if (opapply_mapcurrent(e))
            return true;
        const double now = sys_seconds();
        if (said < 0.0 || now - said >= opapply_restpoll) {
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
    if (sys_waitunlocked(ready, opapply_restlimit, "cam_setrest"))
        return 1;
    if (!sys_quit.load(std::memory_order_acquire))
        sys_error("\"%s\" cut depthmap (for CNC simulation and restive toolpath calculation) is taking too long to "
                  "generate.",
                  e.name);
    return opapply_mapcurrent(e);
}

// ---------------------------------------------------------------- rest

uint32_t opapply_hash(const uint8_t *bytes, size_t n)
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
            opapply_queuemap(i, e);
    }
    for (int i = 0; i < index && i < project_maxops; i++) {
        projop &e = project.ops[i];
        if (e.camop < 0 || !e.include)
            continue;
        if (!opapply_waitmap(i, e)) {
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
    sys_log("cam_setrest: depth hash = %08X", opapply_hash((const uint8_t *)rest->pixels, n * 4));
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

int opapply_takeslot()
{
    for (int k = 0; k < cam_maxops; k++) {
        const int s = (int)(((int64_t)opapply_slotcounter + k) % cam_maxops);
        // Acquire: a record freed by a worker's "clearop" is complete once its type reads 0.
        if (std::atomic_ref<int32_t>(cam_ops[s].type).load(std::memory_order_acquire) == 0) {
            opapply_slotcounter += k;
            return s;
        }
    }
    opapply_slotcounter += cam_maxops;
    return -1;
}

int opapply_unusedtool()
{
    for (int n = 1; n <= project_maxtools; n++) {
        bool used = false;
        for (int32_t op : project.tools[n - 1].ops)
            used = used || (op != -1 && op != gui_selectedop);
        if (!used)
            return n;
    }
    return 0;
}

// ---------------------------------------------------------------- reference

// Step 13: at full quality on the current group the installed canvas is
// what the generator must cut, unless a composition is on its way or a
// visible layer of the group is stale.
static bool opapply_canvasfresh(int32_t group)
{
    if (!project_canvas.img || project_canvasjob.requested.load() || project_running(owner_compose) ||
        project_canvasjob.pendingcanvas.load())
        return false;
    for (const project_layer &l : project.layers)
        if (l.type != layer_free && !(l.flags & layer_hidden) && (l.groups & (1u << group)) && l.stale)
            return false;
    return true;
}

// After the queuing: installs the canvas as the reference, or asks for the
// composition the generator waits for.
static void opapply_reference(int32_t group, bool install, double applied)
{
    if (install) {
        img_setrefimage(project_canvas.img, project.size, project.originfrac, project.scale, group, applied);
        return;
    }
    project_updatecanvas(0, canvas_operation, (uint32_t)group);
}

// ---------------------------------------------------------------- apply

// Step 1: Apply with no type removes an applied operation.
static int opapply_removenone(int index)
{
    if (project.ops[index].camop < 0) {
        opapply_box("No operation type has been selected yet!");
        return 0;
    }
    if (gui_calls->messagebox("Kerfmill", "Are you sure you want to remove this operation?", 2, 4, 0) != 1)
        return 0;
    if (!cam_removeoperation(index, 1))
        return 0;
    view_redraw = 1;
    project_changetime = (float)sys_seconds();
    gui_selectedop = -1;
    if (gui_sidepanel == sidepanel_operation)
        gui_sidepanel = sidepanel_none;
    return 1;
}

static void opapply_logop(int slot, const camop &op)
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
static void opapply_quality(const camop &op)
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

// The editor's name into an entry's, ended whatever the field held.
static void opapply_copyname(char *name)
{
    static_assert(opeditor_textsize == project_maxname, "the name field is the entry's name");
    memcpy(name, opeditor.name, project_maxname - 1);
    name[project_maxname - 1] = 0;
}

static void opapply_listtool(int tool, int index)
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

int project_operation()
{
    const int index = gui_selectedop;
    if (index < 0 || index >= project_maxops)
        return 0;
    opeditor_record &r = opeditor;
    if (r.type == optype_none)
        return opapply_removenone(index);
    if (r.type < 0 || r.type >= camop_types) {
        sys_error("Invalid operation type (%d)", r.type);
        return 0;
    }
    if (!opapply_check(r))
        return 0;
    opeditor_savedefaults(&r);
    opapply_retractcheck(r);
    if (!opapply_waitsave())
        return 0;
    project_freeopmodels();
    if (index <= sim_state.op)
        sim_state.op = -1;
    const bool install = cfg_getf(cfg_canvasquality) >= 1.0f && r.group == project_layergroup &&
                         opapply_canvasfresh(r.group);
    if (!install)
        img_setrefimage(nullptr, project.size, project.originfrac, project.scale, r.group, 0.0);
    if (r.rest && index == 0)
        r.rest = 0;
    if (r.rest && !cam_setrest(index, r.tool) && sys_quit.load())
        return 0;
    if (cam_tools[r.tool - 1].type == tool_none) {
        cam_log("Kerfmill", 4, "Operation does not have a tool specified.");
        return 0;
    }
    const int slot = opapply_takeslot();
    if (slot < 0) {
        cam_log(camop_table[r.type].jobname, 4, "Operations buffer overflow!");
        gui_unappliedchanges = 0;
        return 0;
    }
    camop &op = cam_ops[slot];
    opeditor_store(&r, &op);
    opapply_logop(slot, op);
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
    projop &e = project.ops[index];
    if (e.camop >= 0 && !cam_removeoperation(index, 0)) {
        cont_free(op.cont);
        op.cont = nullptr;
        op.type = optype_none;
        return 0;
    }
    cam_generatingop = slot;
    opapply_quality(op);
    if (camop_queue(&op, r.group) < 0) {
        cam_generatingop = -1;
        cont_free(op.cont);
        op.cont = nullptr;
        op.type = optype_none;
        return 0;
    }
    opapply_reference(r.group, install, op.applied);
    sys_log("created cam operation index[%d]", slot);
    opapply_copyname(e.name);
    e.group = r.group;
    e.tool = r.tool;
    e.created = (float)sys_seconds();
    opapply_listtool(r.tool, index);
    project_changetime = (float)sys_seconds();
    project_saved = 0;
    // A user who hid the toolpaths still sees the one just asked for.
    if (cfg_geti(cfg_autounhide))
        view_toolpathsvisible = 1;
    e.include = 1;
    e.show = 1;
    e.camop = slot;
    gui_unappliedchanges = 0;
    view_redraw = 1;
    return 1;
}

// ---------------------------------------------------------------- head

static void opapply_namerow()
{
    opeditor_record &r = opeditor;
    gui_tooltip("Edit the selected operation's name. Applies without\nclicking 'Apply' and regenerating the "
                "toolpath.");
    gui_elementid("op_name");
    if (!gui_textfield(id_name, 0, "Name", nullptr, r.name, 0, opeditor_textsize - 1))
        return;
    opapply_copyname(project.ops[gui_selectedop].name);
    project_changetime = (float)sys_seconds();
}

static void opapply_typerow(int t, const char *label)
{
    gui_tooltip("Select operation/toolpath type.");
    gui_elementid("op_type");
    if (gui_iconbutton(id_type, operations_typeicons[t], 0, gui_interfacefont, "%s", label))
        operations_opentypes(0);
}

// The type's name is never cut: its cell takes the width the label needs
// (at least half the row) and the name field what is left, down to its
// floor; a row too narrow even then drops the "Type: " before the name.
static void opapply_namerowandtype()
{
    const gui_rect *row = gui_topsector();
    const int t = opeditor.type >= 0 && opeditor.type < camop_types ? opeditor.type : 0;
    const int icon = operations_typeicons[t];
    const float w = row ? row->w : 0.0f, h = row ? row->h : 0.0f;
    char label[64];
    snprintf(label, sizeof(label), "Type: %s", opapply_typename(t));
    float need = widget_glyphtextwidth(icon, h, gui_interfacefont, label);
    if (need > w - opapply_namefloor) {
        snprintf(label, sizeof(label), "%s", opapply_typename(t));
        need = widget_glyphtextwidth(icon, h, gui_interfacefont, label);
    }
    const float cell = fmaxf(fminf(fmaxf(need, 0.5f * w), w - opapply_namefloor), 2.0f);
    gui_rowsector(2, 1.0, (double)cell);
    opapply_namerow();
    opapply_typerow(t, label);
}

static void opapply_pick(int n)
{
    opeditor_record &r = opeditor;
    r.tool = n;
    gui_unappliedchanges = 1;
    if (r.ignoretool)
        return;
    opeditor_limitdoc(r, 0);
    opeditor_limitmaxdepth(r, 0);
}

static void opapply_loadtool()
{
    const int n = opapply_unusedtool();
    if (n == 0) {
        sys_log("failed to find unused tool slot!");
        return;
    }
    opeditor.tool = 0;
    toollib_open(toollib_loadmode, n);
    sys_status("load tool to tool%02d", n);
}

static void opapply_toolrow()
{
    opeditor_record &r = opeditor;
    const bool valid = opeditor_toolvalid(r.tool);
    opeditor_row(opapply_headheight);
    if (valid)
        gui_rowsector(2, 1.0, (double)opeditor_rowheight);
    else
        gui_rowsector(3, 1.0, (double)opeditor_rowheight, (double)opeditor_rowheight);
    const gui_rect *cell = gui_topsector();
    gui_tooltip("Select cutting tool from project tools.");
    gui_elementid("op_tool");
    const int shown = r.tool >= 1 && r.tool <= project_maxtools ? r.tool : 0;
    const char *name = shown ? project.tools[shown - 1].name : "None";
    if (gui_dropdown(id_tool, 0.0f, 20.0f, cell ? cell->w : 160.0f, (float)project_maxtools * opeditor_rowheight,
                     "Tool: #%02d - %s", shown, name)) {
        for (int n = 1; n <= project_maxtools; n++) {
            if (n < project_maxtools)
                opeditor_row();
            const int icon = tools_typeicon(cam_tools[n - 1].type);
            if (n == r.tool || cam_tools[n - 1].type == tool_none) {
                gui_label(icon, 0, gui_interfacefont, "#%02d: %s", n, project.tools[n - 1].name);
                continue;
            }
            gui_elementid("op_tool%02d", n);
            if (gui_iconbutton(id_toolitem + n - 1, icon, 0, gui_interfacefont, "#%02d: %s", n,
                               project.tools[n - 1].name))
                opapply_pick(n);
        }
        gui_endwindow();
    }
    if (!valid)
        gui_alertbutton(id_toolalert, "This operation does not have a valid tool definition selected.");
    gui_tooltip("Load a tool definition from the\nTool Library to an unused tool index.");
    gui_elementid("op_loadtool");
    if (gui_iconbutton(id_loadtool, 89, 0, gui_interfacefont, " "))
        opapply_loadtool();
}

static void opapply_grouprow()
{
    opeditor_record &r = opeditor;
    opeditor_row(opapply_headheight);
    gui_rowsector(11, opapply_grouplabel, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0);
    gui_label(0, 0, gui_interfacefont, "Layer Group:");
    for (int g = 0; g < project_maxgroups; g++) {
        if (g == r.group) {
            gui_centerlabel(gui_interfacefont, "%d", g);
            continue;
        }
        gui_tooltip("Select layer group %d to\ngenerate toolpaths from.\n( %d layers )", g,
                    (int)project_canvasjob.groupcount[g]);
        gui_elementid("op_layergroup%d", g);
        if (!gui_button(id_group + g, gui_interfacefont, 1, "%d", g))
            continue;
        r.group = g;
        gui_unappliedchanges = 1;
        project_layergroup = g;
        project_updatecanvas(0, canvas_view, (uint32_t)g);
    }
}

void opapply_head()
{
    if (gui_selectedop < 0 || gui_selectedop >= project_maxops)
        return;
    opeditor_row(opapply_headheight);
    opapply_namerowandtype();
    opapply_toolrow();
    opapply_grouprow();
}

// ---------------------------------------------------------------- buttons

int opapply_applylabel(char *text, int size, double t)
{
    static const char spin[4] = {'-', '\\', '|', '/'};
    bool busy = project_savebusy.load() != 0;
    for (const projop &e : project.ops)
        busy = busy || e.simbusy.load(std::memory_order_acquire);
    if (busy) {
        snprintf(text, (size_t)size, "Working... %c", spin[(int64_t)(t / 0.05) & 3]);
        return 0;
    }
    if (cam_generatingop != -1) {
        snprintf(text, (size_t)size, "Calculating... %c", spin[(int64_t)(t / 0.2) & 3]);
        return 0;
    }
    snprintf(text, (size_t)size, "Apply");
    return 1;
}

static bool opapply_generating()
{
    const int32_t c = project.ops[gui_selectedop].camop;
    return c >= 0 && c < cam_maxops && cam_ops[c].generating.load(std::memory_order_acquire);
}

void opapply_buttons()
{
    if (gui_selectedop < 0 || gui_selectedop >= project_maxops)
        return;
    opeditor_row();
    gui_rowsector(2, 1.0, 1.0);
    char label[32];
    const gui_rect *cell = gui_topsector();
    if (gui_unappliedchanges && cell)
        gui_attentionrect = *cell;
    // While a save, a cut depthmap or a generator runs, Apply could only
    // wait for it or replace the rest surface under a running generator.
    if (!opapply_applylabel(label, sizeof(label), sys_time)) {
        gui_centerlabel(gui_interfacefont, "%s", label);
    } else {
        gui_tooltip("Apply parameters to operation\nand calculate toolpath.");
        gui_elementid("op_apply");
        if (gui_button(id_apply, gui_interfacefont, 1, "%s", label))
            project_operation();
    }
    if (opapply_generating()) {
        gui_centerlabel(gui_interfacefont, "Done");
        return;
    }
    gui_tooltip("Deselect operation, hide its parameters.");
    gui_elementid("op_done");
    if (!gui_button(id_done, gui_interfacefont, 1, "Done"))
        return;
    if (gui_unappliedchanges &&
        gui_calls->messagebox("Discard Operation Changes?",
                              "Discard any changes to the operation that have not been applied?", 2, 5, 0) != 1)
        return;
    gui_unappliedchanges = 0;
    operations_deselect();
}
