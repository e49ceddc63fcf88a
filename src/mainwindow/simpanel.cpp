// Simulation mode's left panel and the "Operation Simulation" panel.
// Contents:
//   figures   - the estimated-time text, feeds and rapids
//   playback  - play, pause, stop, rewind, steps, skip-to-end, done
//   select    - choosing an operation, its exclude toggle
//   exports   - the heightmap image and an operation's geometry
//   left      - the panel of projectmode 4
//   panel 7   - figures, timeline, controls, speed, switches and keys
// The panels never advance the simulation: they set sim_progress,
// sim_playing and sim_regenerate, and the viewport's pass does the rest in
// its next frame (view/simview.h).
#include "mainwindow/simpanel.h"

#include "cam/cam.h"
#include "cam/export.h"
#include "cam/simulate.h"
#include "cam/toolpath.h"
#include "gui/calls.h"
#include "gui/dialog.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/numbers.h"
#include "gui/sector.h"
#include "gui/textedit/textedit.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "gui/widgets/values.h"
#include "img/adjust.h"
#include "img/image.h"
#include "mainwindow/opeditor.h"
#include "mainwindow/simappearance.h"
#include "mainwindow/operations.h"
#include "mainwindow/savefile.h"
#include "platform/path.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/project.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/dialog.h"
#include "sys/file.h"
#include "sys/frame.h"
#include "sys/input.h"
#include "sys/log.h"
#include "sys/thread.h"
#include "sys/waits.h"
#include "view/modes.h"
#include "view/simview.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

double simpanel_exportwait = 30.0;

enum simpanel_cell { simpanel_cellname, simpanel_cellexclude, simpanel_cellexport };
enum simpanel_control {
    ctl_timeline,
    ctl_playpause,
    ctl_stoprewind,
    ctl_stepback,
    ctl_stepforward,
    ctl_skiptoend,
    ctl_speed,
    ctl_drawtool,
    ctl_followtool,
    ctl_done,
};
static_assert(elementids_holds(eid_simpanel, simpanel_controlid + ctl_done));
static_assert(simpanel_rowid + project_maxops * 4 <= simpanel_controlid);

constexpr float simpanel_buttonheight = 30.0f;
constexpr float simpanel_rowheight = gui_listrowheight;
constexpr float simpanel_textheight = 22.0f;
constexpr float simpanel_numberwidth = 26.0f;
constexpr float simpanel_togglewidth = 21.0f;
constexpr int simpanel_titleicon = icon_simmode;

static bool simpanel_inuse(int entry)
{
    return entry >= 0 && entry < cam_maxprojectops && project.ops[entry].camop >= 0 &&
           project.ops[entry].camop < cam_maxops;
}

static const toolpath *simpanel_toolpath(int entry)
{
    if (!simpanel_inuse(entry))
        return nullptr;
    const int32_t slot = cam_ops[project.ops[entry].camop].toolpath;
    if (slot < 0 || slot >= toolpath_maxslots || !toolpaths[slot].verts)
        return nullptr;
    return &toolpaths[slot];
}

// A configuration from before the speed was kept holds 0 there: it plays
// at the default speed.
void simpanel_configure()
{
    sim_drawtool = cfg_geti(cfg_simdrawtool) != 0;
    sim_followtool = cfg_geti(cfg_simfollowtool) != 0;
    const float speed = cfg_getf(cfg_simspeed);
    sim_speed = speed >= 0.01f && speed <= 1.0f ? speed : 0.5;
}

// ----------------------------------------------------------------- figures

void simpanel_timetext(char *out, int cap, double seconds)
{
    if (cap <= 0)
        return;
    // A conversion of NaN, a negative or an out-of-range value to an
    // integer is undefined: such an estimate shows nothing.
    if (!std::isfinite(seconds) || seconds < 0.0)
        seconds = 0.0;
    const int64_t t = seconds >= (double)INT32_MAX ? INT32_MAX : (int64_t)seconds;
    const int days = (int)(t / 86400), hours = (int)(t % 86400 / 3600);
    const int minutes = (int)(t % 3600 / 60), secs = (int)(t % 60);
    int n = 0;
    out[0] = 0;
    if (days)
        n += snprintf(out + n, (size_t)(cap - n), "%02dd:", days);
    if (hours && n < cap)
        n += snprintf(out + n, (size_t)(cap - n), "%02dh:", hours);
    if (n < cap)
        snprintf(out + n, (size_t)(cap - n), "%02dm:%02ds", minutes, secs);
}

double simpanel_estimate(int entry)
{
    return simpanel_inuse(entry) ? (double)cam_ops[project.ops[entry].camop].eta : 0.0;
}

// A length in project units as feet (inch projects) or metres (metric).
static double simpanel_long(double length, const char **suffix)
{
    if (project.units == 1) {
        *suffix = "ft";
        return length / 12.0;
    }
    if (project.units == 2) {
        *suffix = "m";
        return length / 1000.0;
    }
    *suffix = "";
    return length;
}

// ---------------------------------------------------------------- playback

void simpanel_playpause()
{
    if (sim_playing) {
        sim_playing = 0;
        sys_log("SIMULATION PAUSE");
        return;
    }
    if (sim_progress >= 1.0)
        return;
    sim_playing = 1;
    sys_log("SIMULATION PLAY");
}

void simpanel_stop()
{
    sim_playing = 0;
    sys_log("SIMULATION STOP");
}

void simpanel_rewind()
{
    if (!(sim_progress > 0.0))
        return;
    sim_progress = 0.0;
    sim_regenerate = 1;
    sys_log("SIMULATION REWIND");
}

double simpanel_stepsize()
{
    const double half = sim_speed / 2.0;
    if (!sim_playing)
        return half * half;
    // Without a scale or a feed length the playing step has no size: the
    // paused one stands in rather than a division by zero.
    const double along = (double)project.scale * sim_feedlength;
    if (!(along > 0.0) || !std::isfinite(along))
        return half * half;
    return 200.0 * sim_speed * sim_speed / along;
}

void simpanel_step(int forward)
{
    const double step = simpanel_stepsize();
    const double from = sim_progress < 0.0 ? 1.0 : sim_progress;
    sim_progress = std::fmin(1.0, std::fmax(0.0, forward ? from + step : from - step));
    sim_regenerate = 1;
    sys_log(forward ? "SIMULATION STEPFORWARD" : "SIMULATION STEPBACK");
}

void simpanel_skiptoend()
{
    sim_progress = 1.0;
    sim_regenerate = 1;
    sys_log("SIMULATION SKIPTOEND");
}

void simpanel_done()
{
    sim_playing = 0;
    sim_simop = -1;
    view_redraw = 1;
    gui_selectedop = -1;
    gui_sidepanel = sidepanel_none;
}

void simpanel_openappearance()
{
    gui_sidepanel = simpanel_appearancepanel;
    simappearance_reset();
    sim_playing = 0;
    gui_selectedop = -1;
    sim_simop = -1;
}

// ------------------------------------------------------------------ select

void simpanel_select(int entry)
{
    if (!simpanel_inuse(entry))
        return;
    if (!opeditor_toolvalid(cam_ops[project.ops[entry].camop].tool)) {
        gui_calls->messagebox("Project Simulation", "The selected operation has no defined tool!", 0, 4, 0);
        return;
    }
    gui_selectedop = entry;
    // Both ask the viewport for a restart: at the start, or (-1) with the
    // whole operation cut at once. A -1 it was not asked for would be taken
    // as stale and start over at 0.
    sim_progress = cfg_geti(cfg_simskiptoend) ? -1.0 : 0.0;
    sim_regenerate = 1;
    sim_playing = 0;
    gui_sidepanel = simpanel_operationpanel;
    operations_loadeditor(entry);
    sys_status("...selected operation #%02d", entry + 1);
}

void simpanel_toggleinclude(int entry)
{
    if (!simpanel_inuse(entry))
        return;
    if (!cam_setincluded(entry, !project.ops[entry].include))
        return;
    simappearance_announce();
    // The depth-map holds the cuts of the included operations before the
    // simulated one: a change among them makes it again.
    if (sim_simop >= 0 && entry < sim_simop) {
        sim_playing = 0;
        sim_regenerate = 1;
    }
}

// ----------------------------------------------------------------- exports

// Queues job on argument with the export flags set; a refused job clears
// them again.
static int simpanel_queueexport(const char *name, job_function job, void *argument)
{
    snprintf(export_path, sizeof(export_path), "%s", file_lastsavepath);
    export_starttime = sys_seconds();
    export_busy.store(1, std::memory_order_release);
    const sys_failingjobs failing(export_jobfailed, &export_busy);
    if (sys_threadjob(name, job, argument) >= 0)
        return 1;
    export_busy.store(0, std::memory_order_release);
    sys_log("simpanel: job \"%s\" refused", name);
    return 0;
}

int simpanel_exportheightmap()
{
    const char *known = savefile_knownpath();
    char proposal[sys_dialogpathmax];
    const char *sep = plat_lastsep(known);
    const char *dot = strrchr(known, '.');
    const int keep = dot && (!sep || dot > sep) ? (int)(dot - known) : (int)strlen(known);
    snprintf(proposal, sizeof(proposal), "%.*s.png", keep, known);
    if (!savefile_ask("Export Heightmap Image", proposal, savefile_imagefilter, "png"))
        return 0;
    // The depth-map is the update job's until it ends and its result is
    // taken. That job needs the frame mutex for its GPU work, so the wait
    // lets it go; and it is bounded, since a job that never ends must not
    // hang the window. sim_updating is only the viewport's copy of the job's
    // state, taken once a frame, so the job's own record is what is waited
    // on; its result is then taken here as the next frame would.
    if (sim_updating && !sys_waitunlocked([] { return !sys_framejobrunning(sim_state.job); }, simpanel_exportwait,
                                          "simpanel_exportheightmap")) {
        sys_log("simpanel_exportheightmap: ...heightmap export abandoned: simulation still updating");
        sys_status("...heightmap export abandoned: simulation still updating");
        return 0;
    }
    sim_takeresult();
    const image *map = project_canvas.simulation;
    if (!map) {
        sys_log("simpanel_exportheightmap: no simulation depth-map to export");
        return 0;
    }
    // The depth-map counts down from the stock's top; the image shows
    // heights.
    image *heights = img_scalarclamp(map, -1.0f, 1.0f);
    if (!heights) {
        sys_log("simpanel_exportheightmap: no memory for the inverted depth-map");
        return 0;
    }
    if (simpanel_queueexport("Export Heightmap Image", project_saveheightmap, heights))
        return 1;
    img_free(heights);
    return 0;
}

int simpanel_exportoperation(int entry)
{
    if (entry < 0 || entry >= cam_maxprojectops)
        return 0;
    char proposal[sys_dialogpathmax];
    savefile_beside(proposal, sizeof(proposal), project.ops[entry].name, "svg");
    if (!savefile_ask("Export Toolpath Geometry", proposal, "SVG Images (.svg)\0*.svg\0", "svg"))
        return 0;
    if (!simpanel_inuse(entry))
        return 0;
    // The job is given the entry's number: it reads the entry under the
    // export's owner, which keeps its row's writers away.
    return simpanel_queueexport("saveop", toolpath_contour, reinterpret_cast<void *>(static_cast<intptr_t>(entry)));
}

// -------------------------------------------------------------------- left

static int32_t simpanel_cellid(int entry, int cell)
{
    return simpanel_rowid + entry * 4 + cell;
}

static void simpanel_name(int entry)
{
    const projop &e = project.ops[entry];
    const gui_rect *cell = gui_topsector();
    char shown[project_maxname + 4];
    gui_fittext(shown, sizeof(shown), e.name, cell ? cell->w : 0.0f, gui_interfacefont);
    const int32_t type = cam_ops[e.camop].type;
    const int icon = operations_typeicons[type >= 0 && type < camop_types ? type : 0];
    if (entry == gui_selectedop || !e.include) {
        gui_label(icon, 0, gui_interfacefont, "%s", shown);
        return;
    }
    gui_elementid("operation%02d", entry + 1);
    if (gui_iconbutton(simpanel_cellid(entry, simpanel_cellname), icon, 0, gui_interfacefont, "%s", shown))
        simpanel_select(entry);
}

static void simpanel_row(int entry)
{
    const projop &e = project.ops[entry];
    gui_colsector(2, (double)simpanel_rowheight, 1.0);
    const double t = simpanel_togglewidth;
    gui_rowsector(4, (double)simpanel_numberwidth, 1.0, t, t);
    gui_centerlabel(gui_interfacefont, "%02d", entry + 1);
    simpanel_name(entry);
    const int icon = e.include ? icon_included : icon_none;
    gui_tooltip("%s", e.include ? "Exclude from simulation\nand exported G-code."
                                : "Include in simulation and\nexported G-code.");
    if (entry == gui_selectedop || project_blocking(busy_opinclude)) {
        gui_label(icon, 0, gui_interfacefont, nullptr);
    } else {
        gui_elementid("op%02d_exclude", entry + 1);
        if (gui_iconbutton(simpanel_cellid(entry, simpanel_cellexclude), icon, 0, gui_interfacefont, nullptr))
            simpanel_toggleinclude(entry);
    }
    gui_tooltip("Export operation as 2D vector geometry.");
    if (project_blocking(busy_startexport)) {
        gui_label(icon_save, 0, gui_interfacefont, nullptr);
        return;
    }
    gui_elementid("op%02d_export", entry + 1);
    if (gui_iconbutton(simpanel_cellid(entry, simpanel_cellexport), icon_save, 0, gui_interfacefont, nullptr))
        simpanel_exportoperation(entry);
}

void simpanel_draw()
{
    if (!gui_topsector())
        return;
    gui_colsector(2, (double)simpanel_buttonheight, 1.0);
    gui_tooltip("Set project's CNC simulation Z-gradient coloration.");
    gui_elementid("simulation_appearance");
    if (gui_iconbutton(simpanel_id, icon_appearance, 0, gui_interfacefont, "Simulation Appearance"))
        simpanel_openappearance();
    gui_colsector(2, (double)simpanel_buttonheight, 1.0);
    gui_tooltip("Output current simulation\nstate as a heightmap image.");
    if (project_blocking(busy_startexport) || sim_playing) {
        gui_label(icon_exportimage, 0, gui_interfacefont, "Export Heightmap");
    } else {
        gui_elementid("simulation_exportimage");
        if (gui_iconbutton(simpanel_id + 1, icon_exportimage, 0, gui_interfacefont, "Export Heightmap"))
            simpanel_exportheightmap();
    }
    gui_colsector(2, 6.0, 1.0);
    gui_popsector();
    int rows = 0;
    for (int i = 0; i < cam_maxprojectops; i++) {
        if (!simpanel_inuse(i))
            continue;
        simpanel_row(i);
        rows++;
    }
    if (rows == 0) {
        gui_colsector(2, (double)simpanel_rowheight, 1.0);
        gui_centerlabel(gui_interfacefont, "( No Project Operations )");
    }
    gui_popframe(0);
}

// ----------------------------------------------------------------- panel 7

static void simpanel_line(float h = simpanel_textheight)
{
    gui_colsector(2, (double)h, 1.0);
}

// The segments of sorted entry s of tp.
static long simpanel_segments(const toolpath *tp, uint32_t s)
{
    const uint32_t p = toolpath_sortedpath(tp->sorted[s]);
    return p < tp->num_paths && tp->paths[p].count > 1 ? (long)tp->paths[p].count - 1 : 0;
}

// The playback's place as the walked segments before it and the segments
// of the whole toolpath: the walk counts moves within its path, the counter
// across the toolpath, so a finished playback (no path) reads the total. A
// walk that stops at the very end of a segment (fraction 1: the last one at
// 100 %) has walked it, and a path whose last segment is walked is done:
// path, in and out, is the count of paths done.
static void simpanel_movecount(const toolpath *tp, int32_t *path, int32_t move, double fraction, long *at,
                               long *total)
{
    *at = *total = 0;
    if (!tp)
        return;
    for (uint32_t s = 0; s < tp->num_sorted; s++) {
        const long segments = simpanel_segments(tp, s);
        if (*path >= 0 && s < (uint32_t)*path)
            *at += segments;
        *total += segments;
    }
    if (*path < 0 || *path >= (int32_t)tp->num_sorted) {
        *at = *total;
        return;
    }
    const long walked = std::max(move, 0) + (fraction >= 1.0 ? 1 : 0);
    if (walked >= simpanel_segments(tp, (uint32_t)*path) && fraction >= 1.0)
        ++*path;
    *at = std::min(*at + walked, *total);
}

static void simpanel_figures(int entry)
{
    const projop &e = project.ops[entry];
    const camop &op = cam_ops[e.camop];
    const int type = op.type >= 0 && op.type < camop_types ? op.type : 0;
    const int tool = op.tool;
    const char *toolname = tool >= 1 && tool <= project_maxtools ? project.tools[tool - 1].name : "None";
    simpanel_line();
    gui_label(icon_blank, 0, gui_interfacefont, "Name: %s", e.name);
    simpanel_line();
    gui_label(icon_blank, 0, gui_interfacefont, "Type: %s", camop_typenames[type]);
    simpanel_line();
    gui_label(icon_blank, 0, gui_interfacefont, "Tool: #%02d - %s", tool, toolname);

    const toolpath *tp = simpanel_toolpath(entry);
    const char *fsuffix, *rsuffix;
    const double feeds = simpanel_long(tp ? tp->feeds : 0.0, &fsuffix);
    const double rapids = simpanel_long(tp ? tp->rapids : 0.0, &rsuffix);
    simpanel_line();
    gui_label(icon_blank, 0, gui_interfacefont, "Feeds:%.*f%s   Rapids:%.*f%s", 2, feeds, fsuffix, 2, rapids, rsuffix);
    char eta[48];
    simpanel_timetext(eta, sizeof(eta), simpanel_estimate(entry));
    simpanel_line();
    gui_label(icon_blank, 0, gui_interfacefont, "Estimated Time: %s", eta);

    // The job writes its position while it runs: what it left last is
    // shown until it is idle again.
    static int32_t path = 0, move = 0;
    static double fraction = 0.0;
    if (!sys_framejobrunning(sim_state.job)) {
        path = sim_state.path;
        move = sim_state.move;
        fraction = sim_state.position;
    }
    const int paths = tp ? (int)tp->num_sorted : 0;
    // At 100 % the walk was asked for the whole cut length, but it sums the
    // segments in another order than the toolpath's total: on a long
    // toolpath it may stop a rounding error short inside the last segment.
    // The whole operation is cut then, and the counters read the totals.
    int32_t done = sim_progress >= 1.0 ? -1 : path;
    long at, total;
    simpanel_movecount(tp, &done, move, fraction, &at, &total);
    simpanel_line();
    gui_rowsector(2, 1.0, 1.0);
    // A whole operation cut at once leaves no path index: it stands at the end.
    gui_label(icon_blank, 0, gui_interfacefont, "Path: %03d/%03d", done < 0 ? paths : std::min(done, paths), paths);
    gui_label(icon_blank, 0, gui_interfacefont, "Move: %03ld/%03ld", at, total);
    // The tool position is kept in machine coordinates: the origin is
    // already in it.
    const int32_t units = (int32_t)project.units;
    const char *suffix = gui_unitsuffix(project.units);
    simpanel_line();
    gui_rowsector(3, 1.0, 1.0, 1.0);
    const char axis[3] = {'X', 'Y', 'Z'};
    for (int k = 0; k < 3; k++)
        gui_label(icon_blank, 0, gui_interfacefont, "%c:%+.*f%s", axis[k], (int)gui_unitdecimals(units, sim_toolpos[k]),
                  (double)sim_toolpos[k], suffix);
}

static void simpanel_timeline()
{
    simpanel_line(simpanel_buttonheight);
    const float shown = (float)(std::fmin(1.0, std::fmax(0.0, sim_progress)) * 100.0);
    gui_tooltip("Operation progress to simulate to.");
    gui_elementid("sim_timeline");
    const float v = gui_valueslider(simpanel_controlid + ctl_timeline, "%.0f%%", shown, 0.0f, 100.0f, 0.0f);
    if (std::fabs(v - shown) > 0.0001f) {
        sys_debuglog("userinput: simulation_fraction=%f gui_simfraction=%f", sim_progress, (double)v);
        sim_progress = (double)v / 100.0;
        sim_regenerate = 1;
    }
}

static void simpanel_buttons()
{
    simpanel_line(simpanel_buttonheight);
    gui_rowsector(5, 1.0, 1.0, 1.0, 1.0, 1.0);
    if (gui_namedicon(simpanel_controlid + ctl_playpause, "sim_playpause", sim_playing ? "Pause" : "Play",
                      sim_playing ? icon_pause : icon_play))
        simpanel_playpause();
    if (sim_playing) {
        if (gui_namedicon(simpanel_controlid + ctl_stoprewind, "sim_stop", "Stop", icon_stop))
            simpanel_stop();
    } else if (gui_namedicon(simpanel_controlid + ctl_stoprewind, "sim_rewind", "Rewind", icon_rewind)) {
        simpanel_rewind();
    }
    if (gui_namedicon(simpanel_controlid + ctl_stepback, "sim_stepback", "Step-Backward", icon_stepback))
        simpanel_step(0);
    if (gui_namedicon(simpanel_controlid + ctl_stepforward, "sim_stepforward", "Step-Forward", icon_stepforward))
        simpanel_step(1);
    if (gui_namedicon(simpanel_controlid + ctl_skiptoend, "sim_skiptoend", "Skip-to-End", icon_skiptoend))
        simpanel_skiptoend();
}

static void simpanel_settings()
{
    simpanel_line(simpanel_buttonheight);
    gui_tooltip("Speed of simulation progress while playing.");
    gui_elementid("sim_speed");
    const float pct = gui_valueknob(simpanel_controlid + ctl_speed, "Speed: %3.0f%%", (float)(sim_speed * 100.0),
                                    1.0f, 100.0f, 1.0f);
    sim_speed = std::fmin(1.0, std::fmax(0.01, (double)pct / 100.0));
    cfg_setf(cfg_simspeed, (float)sim_speed);
    simpanel_line(simpanel_buttonheight);
    gui_rowsector(2, 1.0, 1.0);
    const int32_t draw =
        gui_namedcheck(simpanel_controlid + ctl_drawtool, "sim_drawtool",
                       "Toggles rendering of the operation's\ncutting tool.", sim_drawtool, "Draw Tool") != 0;
    if (draw != sim_drawtool) {
        sim_drawtool = draw;
        cfg_seti(cfg_simdrawtool, draw);
        view_redraw = 1;
    }
    const int32_t follow =
        gui_namedcheck(simpanel_controlid + ctl_followtool, "sim_followtool",
                       "Moves the view along with the\noperation's cutting tool.", sim_followtool, "Follow Tool") != 0;
    if (follow != sim_followtool) {
        sim_followtool = follow;
        cfg_seti(cfg_simfollowtool, follow);
    }
}

// The panel's keys, each on the frame it goes down; never while a text is
// edited or a dialog is open.
static void simpanel_keys()
{
    if (text_editstate.string || gui_dialogid != dialog_none)
        return;
    if (input_pressed(50))
        simpanel_playpause();
    if (input_pressed(84))
        simpanel_step(0);
    if (input_pressed(86))
        simpanel_step(1);
    if (input_pressed(80))
        simpanel_skiptoend();
    if (gui_takeescape())
        simpanel_done();
}

void simpanel_operation()
{
    if (!gui_topsector())
        return;
    simpanel_line(simpanel_buttonheight);
    gui_label(simpanel_titleicon, 0, gui_interfacefont, "Operation Simulation");
    const int entry = gui_selectedop;
    if (simpanel_inuse(entry)) {
        simpanel_figures(entry);
        simpanel_timeline();
        simpanel_buttons();
        simpanel_settings();
    }
    simpanel_line(simpanel_buttonheight);
    gui_elementid("sim_done");
    if (gui_button(simpanel_controlid + ctl_done, gui_interfacefont, 1, "Done"))
        simpanel_done();
    else if (projectmode == mode_simulation && gui_sidepanel == simpanel_operationpanel)
        simpanel_keys();
    gui_popframe(0);
}
