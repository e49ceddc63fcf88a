// The owners of the project's tables and the one table of what each action
// waits for. Every flag that says a kind of work runs is read here and
// nowhere else for a busy answer; project_running reads only the kinds asked
// for, so that a worker's wait never reads the main thread's plain flags.
#include "project/busy.h"

#include "cam/cam.h"
#include "cam/export.h"
#include "cam/simulate.h"
#include "project/brush.h"
#include "project/editor.h"
#include "project/genraster.h"
#include "project/layertex.h"
#include "project/meshexport.h"
#include "project/project.h"
#include "project/rasteredit.h"
#include "project/tracepaths.h"
#include "sys/log.h"

#include <bit>
#include <iterator>
#include <cstdio>

std::atomic<uint32_t> project_claimed{0};
int (*project_uploadpreparing)() = nullptr;
int (*project_layerloading)() = nullptr;

bool project_claim(uint32_t owner)
{
    return !(project_claimed.fetch_or(owner, std::memory_order_acq_rel) & owner);
}

void project_release(uint32_t owner)
{
    project_claimed.fetch_and(~owner, std::memory_order_release);
}

// Actions by owners: a row is what the action must not run beside.
// Applying an operation frees the record a save or a toolpath export reads.
// An operation's name is read by a save, by the exports and by the
// step-image and simulation jobs, which write it into their log lines: a
// rename waits for all four.
// Undo and its replay wait for a raster edit's job: its result would be
// dropped by the frame that finds the layer replaced under it.
// The layer list's actions wait for every job that reads the layer records
// or their data (generators of layers, the composition, a save, a brush
// stroke, a raster edit, an upload, a texture refresh, a trace); those that
// move or free paths also for the generators, which follow a paths-layer
// by its uid.
// Moving or removing an operation entry waits for the simulation, the
// step images and the exports, which read the entries, and for a save; the
// simulation and the exports also read whether an entry is included.
// They also wait for a toolpath whose outcome no frame has reported yet:
// the frame reports it to the entry by its place.
// Applying the layer editor waits for the composition and every other job
// that reads the layers' placement on a worker: a handle's release lets
// the user go at once and is applied by the first frame after them.
// Another project frees every table: it waits for every job that reads
// one, a brush stroke, a raster edit, an upload's preview and a texture
// refresh among them, and for a layer file still read for this project,
// whose layers a later frame would put into the other. New and Open ask
// before any question for all of that and for a generation not yet
// reported: their buttons are labels while any runs. Asked only inside the
// replacement, a wait held the window for seconds after the user had agreed
// to lose the changes, and then refused.
// The quit frees the layers' data when no job that
// reads the layers still runs, and leaves them to the process's end else.
// The canvas's size is read by every job that composes, simulates, saves
// or exports, and by the trace. The exports' jobs read the operation
// records and toolpaths a new project frees.
// The automatic backup waits for every owner: an open editing mode among
// them, whose edits may come in any frame.
// The rows after the table-changing actions answer a frame's questions
// (start this, draw that, show this label); each is named for what it
// decides, so that no caller holds a list of its own.
// The simulation's job reads the canvas and blends the step images from
// its queuing until it ends; its mode shows that job's depth map, which
// the other modes' tabs would leave half made. A generation not yet
// reported holds every tab: the frame reports it to the mode it began in.
// The depth map is sized for, and made again for another operation's,
// toolpaths only while none is made; it is sized again not while the
// step-image or simulation jobs make images of the old size. Apply sizes it
// for a rest map and a canvas of another size sizes it anew: both wait for
// those jobs too.
// A layer's placement, group or hidden flag and a merge change what a
// generator reads of the paths-layers it follows; a replay rewrites the
// layers and the canvas's size, which every job reads.
// A tool is read by the generators, the step-image and simulation jobs
// (which rasterise its cutter), the exports and a save; the tools panel's
// buttons are labels while a tool change would wait.
// A text rendered again (the composition's start at a new size, the text
// editor's change) loses its image at once: only while no job reads the
// layers' data (a texture refresh, a depth map or a trace scalarizes that
// image on its worker).
// Brush strokes are applied by the frame after their own job is done, so
// their row leaves the brush out; every other job that reads the layers'
// images holds them (a full recomposition the previous batch started among
// them), and the strokes wait for a later frame.
// The step images are freed and replaced by the simulation pass only while
// neither the simulation job nor a save reads them; a save starts only
// when no step-image job replaces them and no generator writes a toolpath.
// A raster edit's result is put in by a frame after its own job, so the
// take leaves the raster edit out; every other job that reads the layers'
// images or records holds it, and the result waits for a later frame. The
// edit gives the layer a new frame (size, crop), which a generator maps
// the layers by: both rows name it.
// The text editor's keys change the string a save prints and the jobs that
// read the layers' data render; a key waits in the editor's own copy.
// The raster selection is mixed into the layers by the composition on its
// worker; its writers (Select All, Invert, Grow, leaving raster editing)
// wait for it.
// A displayed canvas of a new size sets the canvas's offset and pixel size,
// clamps the operations' depths and sizes the simulation anew, which every
// job reading the canvas, the records or the simulation's size reads: such
// an install waits for them. One that changes none of these asks only
// busy_canvasinstall, so a long generator does not hold the display.
// Apply frees the entry's record and toolpath and the reference surface a
// generator copies: it waits for the generators too.
// Export G-Code loads the post into the window's table and times the
// finished operations by it. No job reads either on a worker (an export
// writes through the copy of the post taken when it was queued, and a
// generator times its own record, which the timing leaves alone), but
// beside a running export they would show a post and times that are not
// the ones being written, and the dialog they open leads only to Export
// As..., which waits for it: they wait for the export.
// Save, Save As and Export As are labels while a generation is not yet
// reported: its toolpath would be missing from the file they write (each
// start asks its own row as well).
//
// What another project waits for: the replacement's row, and New's and
// Open's with it.
constexpr uint32_t busy_replacing = owner_generator | owner_stepimages | owner_simulation | owner_layergen |
                                    owner_compose | owner_save | owner_trace | owner_export | owner_brush |
                                    owner_rasteredit | owner_upload | owner_texrefresh | owner_layerload;
static const uint32_t busy_table[] = {
    /* busy_layermove      */ owner_layergen | owner_compose | owner_save | owner_texrefresh | owner_brush |
        owner_rasteredit | owner_upload | owner_trace | owner_generator,
    /* busy_layerduplicate */ owner_layergen | owner_compose | owner_save | owner_texrefresh | owner_brush |
        owner_rasteredit | owner_upload | owner_trace | owner_generator,
    /* busy_layertoggle    */ owner_layergen | owner_compose | owner_save | owner_generator,
    /* busy_layergroup     */ owner_layergen | owner_compose,
    /* busy_pathedit       */ owner_layergen | owner_compose | owner_save | owner_generator | owner_brush |
        owner_rasteredit | owner_upload | owner_texrefresh | owner_trace,
    /* busy_undo           */ owner_layergen | owner_compose | owner_save | owner_rasteredit,
    /* busy_replay         */ owner_layergen | owner_compose | owner_save | owner_brush | owner_rasteredit |
        owner_generator | owner_upload | owner_texrefresh | owner_trace | owner_stepimages | owner_simulation |
        owner_export,
    /* busy_toolpanel      */ owner_genpending | owner_compose | owner_generator | owner_stepimages | owner_simulation |
        owner_save | owner_export,
    /* busy_settool        */ owner_generator | owner_stepimages | owner_simulation | owner_save | owner_export,
    /* busy_leaveproject   */ busy_replacing | owner_genpending,
    /* busy_replaceproject */ busy_replacing,
    /* busy_quit           */ owner_layergen | owner_compose | owner_save | owner_brush | owner_rasteredit |
        owner_upload | owner_texrefresh | owner_trace | owner_generator,
    /* busy_compose        */ owner_layergen | owner_save,
    /* busy_canvasinstall  */ owner_layergen | owner_save | owner_simulation | owner_stepimages,
    /* busy_toolpathmodels */ owner_layergen | owner_compose,
    /* busy_gizmo          */ owner_compose | owner_rasteredit,
    /* busy_backup         */ owner_all,
    /* busy_canvasexport   */ owner_layergen | owner_compose | owner_texrefresh,
    /* busy_applyop        */ owner_save | owner_export | owner_stepimages | owner_simulation | owner_generator,
    /* busy_layermerge     */ owner_layergen | owner_compose | owner_save | owner_texrefresh | owner_brush |
        owner_rasteredit | owner_upload | owner_trace | owner_generator,
    /* busy_layerinstall   */ owner_layergen | owner_compose | owner_save | owner_brush | owner_rasteredit |
        owner_upload | owner_texrefresh | owner_trace | owner_generator,
    /* busy_rasteredit     */ owner_layergen | owner_compose | owner_save | owner_brush | owner_rasteredit |
        owner_upload | owner_texrefresh | owner_trace | owner_generator,
    /* busy_renameop       */ owner_stepimages | owner_save | owner_simulation | owner_export,
    /* busy_layerremove    */ owner_layergen | owner_compose | owner_save | owner_texrefresh | owner_brush |
        owner_rasteredit | owner_upload | owner_trace | owner_generator,
    /* busy_layeradd       */ owner_layergen | owner_compose | owner_save | owner_texrefresh | owner_brush |
        owner_rasteredit | owner_upload | owner_trace | owner_generator,
    /* busy_canvassize     */ owner_stepimages | owner_layergen | owner_compose | owner_save | owner_brush |
        owner_rasteredit | owner_simulation | owner_export | owner_trace | owner_generator | owner_texrefresh,
    /* busy_textfit        */ owner_layergen | owner_compose | owner_save | owner_brush | owner_rasteredit |
        owner_upload | owner_texrefresh | owner_trace | owner_generator,
    /* busy_opmove         */ owner_genpending | owner_stepimages | owner_simulation | owner_save | owner_export,
    /* busy_opinclude      */ owner_simulation | owner_save | owner_export,
    /* busy_opshow         */ owner_save,
    /* busy_startcanvas    */ owner_compose,
    /* busy_canvasreference */ owner_compose,
    /* busy_rasterpreview  */ owner_compose,
    /* busy_startexport    */ owner_export,
    /* busy_starttrace     */ owner_layergen | owner_save | owner_trace,
    /* busy_applyoplabel   */ owner_save | owner_stepimages | owner_genpending,
    /* busy_newop          */ owner_genpending | owner_stepimages | owner_save | owner_simulation | owner_export,
    /* busy_viewlayers     */ owner_layergen,
    /* busy_viewcanvas     */ owner_compose,
    /* busy_drawbusy       */ owner_layergen | owner_compose,
    /* busy_drawslices     */ owner_layergen | owner_compose | owner_texrefresh,
    /* busy_drawaxes       */ owner_layergen | owner_compose,
    /* busy_drawgizmo      */ owner_genpending | owner_stepimages,
    /* busy_layerstate     */ owner_layergen | owner_compose | owner_save | owner_brush | owner_rasteredit |
        owner_upload | owner_texrefresh | owner_trace | owner_generator,
    /* busy_drawexporting  */ owner_export,
    /* busy_drawtracing    */ owner_trace,
    /* busy_viewcanvasframe */ owner_simulation,
    /* busy_modetab        */ owner_genpending | owner_simulation,
    /* busy_simtab         */ owner_genpending,
    /* busy_simresize      */ owner_generator | owner_stepimages | owner_simulation,
    /* busy_simimages      */ owner_simulation | owner_save,
    /* busy_startsave      */ owner_generator | owner_genpending | owner_stepimages,
    /* busy_textrender     */ owner_layergen | owner_compose | owner_save | owner_brush | owner_rasteredit |
        owner_upload | owner_texrefresh | owner_trace,
    /* busy_brushapply     */ owner_layergen | owner_compose | owner_save | owner_rasteredit | owner_upload |
        owner_texrefresh | owner_trace,
    /* busy_simswitch      */ owner_generator,
    /* busy_rastertake     */ owner_layergen | owner_compose | owner_save | owner_brush | owner_upload |
        owner_texrefresh | owner_trace | owner_generator,
    /* busy_textedit       */ owner_layergen | owner_compose | owner_save | owner_brush | owner_rasteredit |
        owner_upload | owner_texrefresh | owner_trace,
    /* busy_selection      */ owner_compose,
    /* busy_canvasfit      */ owner_generator | owner_stepimages | owner_layergen | owner_compose | owner_save |
        owner_brush | owner_rasteredit | owner_simulation | owner_export | owner_texrefresh | owner_trace,
    /* busy_loadpost       */ owner_export,
    /* busy_writefile      */ owner_genpending,
};
static_assert(std::size(busy_table) == project_actions, "one row per action");

// What each kind of work reads on its workers, by owner bit: the map the
// rows answer to. The save reads every table but the simulation's size and
// the raster selection, which it does not keep (its header, holding the records, is built on the
// main thread; the rows keep it for the data behind them, which its worker
// reads). A generator reads the canvas it cuts, its record and tool, and
// the paths-layers it follows by uid or by group: their placement, hidden
// flag and group membership. A step-image job writes its own entry's images
// and reads no other entry's; it and the simulation job size their images
// by the simulation's size. The raster selection is read by the
// composition alone, which mixes a previewed edit through it.
// A generation not yet reported is no job: the frame reports it to the
// entry by its place, which only a move changes (that row names it). A
// layer file's jobs read only the file: what the project gives its read
// (the resolution an SVG is read at) is copied as it is queued.
static const uint32_t busy_reads[project_ownerkinds] = {
    /* owner_generator  */ table_canvas | table_paths | table_tools | table_operations | table_layers | table_groups,
    /* owner_stepimages */ table_canvas | table_entries | table_tools | table_operations | table_simsize,
    /* owner_layergen   */ table_layers | table_layerdata | table_paths | table_canvas,
    /* owner_compose    */ table_layers | table_groups | table_layerdata | table_paths | table_canvas | table_selection,
    /* owner_save       */ table_all & ~(table_simsize | table_selection),
    /* owner_brush      */ table_layers | table_layerdata | table_canvas,
    /* owner_rasteredit */ table_layers | table_layerdata | table_canvas,
    /* owner_simulation */ table_canvas | table_entries | table_included | table_simimages | table_tools |
        table_operations | table_simsize,
    /* owner_export     */ table_canvas | table_entries | table_included | table_tools | table_operations,
    /* owner_upload     */ table_layers | table_layerdata | table_paths,
    /* owner_texrefresh */ table_layers | table_layerdata | table_canvas,
    /* owner_genpending */ 0,
    /* owner_trace      */ table_layers | table_layerdata | table_paths | table_canvas,
    /* owner_editing    */ 0,
    /* owner_layerload  */ 0,
};

uint32_t project_jobreads(uint32_t owner)
{
    if (std::popcount(owner) != 1 || !(owner & owner_all))
        return 0;
    return busy_reads[std::countr_zero(owner)];
}

static const char *const owner_names[project_ownerkinds] = {
    "generator",   "step images",  "layer generator", "composition", "save",          "brush stroke",
    "raster edit", "simulation",   "export",          "upload preparation", "texture refresh", "toolpath calculation",
    "trace",       "editing mode", "layer load",
};

static bool owners_anycamop()
{
    for (const camop &op : cam_ops)
        if (op.generating.load(std::memory_order_acquire))
            return true;
    return false;
}

static bool owners_stepimages()
{
    if (sim_jobcount.load(std::memory_order_acquire) > 0)
        return true;
    for (const projop &o : project.ops)
        if (o.simbusy.load(std::memory_order_acquire))
            return true;
    return false;
}

// A layer generator runs from its request until its job has left the
// result; the viewport installs it in the frame that sees it.
static bool owners_layergen()
{
    return project.generating[0].load(std::memory_order_acquire) ||
           project.generating[1].load(std::memory_order_acquire) ||
           (layer_genkind.load(std::memory_order_acquire) && !layer_gendone.load(std::memory_order_acquire));
}

static bool owners_one(uint32_t owner)
{
    switch (owner) {
    case owner_generator:
        return owners_anycamop();
    case owner_stepimages:
        return owners_stepimages();
    case owner_layergen:
        return owners_layergen();
    case owner_compose:
        return project_claimed.load(std::memory_order_acquire) & owner_compose;
    case owner_save:
        return project_savebusy.load(std::memory_order_acquire);
    case owner_brush:
        return brush_busy.load(std::memory_order_acquire) || brush_stroking;
    case owner_rasteredit:
        return layer_gentex.load(std::memory_order_acquire);
    case owner_simulation:
        return cam_simgenerating.load(std::memory_order_acquire) || sim_state.busy.load(std::memory_order_acquire);
    case owner_export:
        return export_busy.load(std::memory_order_acquire) || mesh_exporting.load(std::memory_order_acquire);
    case owner_upload:
        return project_uploadpreparing && project_uploadpreparing();
    case owner_texrefresh:
        return layer_texrefreshes.load(std::memory_order_acquire) > 0;
    case owner_genpending:
        return cam_generatingop != -1;
    case owner_trace:
        return trace_busy.load(std::memory_order_acquire);
    case owner_editing:
        // Each mode is -1 when off, so one AND tells them all.
        return (project_rastertool & project_pathslayeredit & project_textlayeredit) != -1;
    case owner_layerload:
        return project_layerloading && project_layerloading();
    default:
        return false;
    }
}

uint32_t project_running(uint32_t asked)
{
    uint32_t running = 0;
    for (uint32_t rest = asked & owner_all; rest; rest &= rest - 1) {
        uint32_t bit = rest & -rest;
        if (owners_one(bit))
            running |= bit;
    }
    return running;
}

uint32_t project_owners()
{
    return project_running(owner_all);
}

uint32_t project_waitsfor(project_action action)
{
    return action >= 0 && action < project_actions ? busy_table[action] : owner_all;
}

uint32_t project_blocking(project_action action)
{
    return project_running(project_waitsfor(action));
}

const char *project_ownername(uint32_t owner)
{
    if (std::popcount(owner) != 1 || !(owner & owner_all))
        return "none";
    return owner_names[std::countr_zero(owner)];
}

// The names that are plural: their work "are" done.
constexpr uint32_t owner_pluralnames = owner_stepimages;

// The words for the running work in: the first owner by its name.
static void busy_words(uint32_t in, char *out, size_t cap)
{
    const uint32_t first = in & -in;
    snprintf(out, cap, "try again when the %s %s done", project_ownername(first),
             first & owner_pluralnames ? "are" : "is");
}

int project_busywords(project_action action, char *out, size_t cap)
{
    const uint32_t in = project_blocking(action);
    if (cap)
        out[0] = 0;
    if (in)
        busy_words(in, out, cap);
    return in != 0;
}

int project_refuse(project_action action, const char *caller)
{
    uint32_t in = project_blocking(action);
    if (!in)
        return 0;
    char names[256] = "";
    size_t used = 0;
    for (uint32_t rest = in; rest && used < sizeof(names); rest &= rest - 1) {
        int n = snprintf(names + used, sizeof(names) - used, "%s%s", used ? ", " : "", project_ownername(rest & -rest));
        used += n > 0 ? (size_t)n : 0;
    }
    sys_log("%s: refused while work runs (%s)", caller, names);
    char words[sys_statusmax];
    busy_words(in, words, sizeof(words));
    sys_status("...busy: %s", words);
    return 1;
}
