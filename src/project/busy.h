// Who may touch the project's tables now. The running work is a set of
// owner bits, one per kind of job that reads or writes the tables from a
// worker; one table says which owners each action waits for, and every
// action asks it. A new kind of work is one more bit and one more column,
// not one more flag in fourteen lists.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// The kinds of running work, one bit each.
enum project_owner : uint32_t {
    owner_generator = 1u << 0,  // an operation's toolpath generator job
    owner_stepimages = 1u << 1, // the step images of an operation's simulation
    owner_layergen = 1u << 2,   // a layer generator, from its request until its layer is installed
    owner_compose = 1u << 3,    // a canvas composition (or a trace holding the canvas)
    owner_save = 1u << 4,       // a save reading the project
    owner_brush = 1u << 5,      // a brush stroke: the drag or its "brushstrokes" job
    owner_rasteredit = 1u << 6, // a raster edit being computed
    owner_simulation = 1u << 7, // the simulation depth-map job, queued or running
    owner_export = 1u << 8,     // an export job (G-code, toolpath, heightmap image or canvas mesh)
    owner_upload = 1u << 9,     // a content-library upload's buffers being prepared
    owner_texrefresh = 1u << 10, // a layer's display texture being refreshed
    // An operation the main window had generated and whose outcome no frame
    // has reported yet: from before its job is queued until after it ends.
    // Waits on the main thread never ask for it (only a frame clears it).
    owner_genpending = 1u << 11,
    owner_trace = 1u << 12, // the contours of a trace to paths being made
    // An editing mode holds a layer (raster, path or text editing): no job,
    // but the user's edits come in any frame, so the automatic backup waits.
    owner_editing = 1u << 13,
    // A layer file (a picture or a drawing) read for this project: from its
    // queued read until a frame has taken what came of it. Its jobs read
    // nothing of the project; a frame puts their layers in, into whichever
    // project is open then.
    owner_layerload = 1u << 14,
};
constexpr int project_ownerkinds = 15;
constexpr uint32_t owner_all = (1u << project_ownerkinds) - 1;

// The actions that ask; project_waitsfor gives the owners each waits for.
enum project_action : int32_t {
    busy_layermove,      // move a layer up or down the list
    busy_layerduplicate, // duplicate the selected layer
    busy_layertoggle,    // a row's group membership or visibility
    busy_layergroup,     // show another layer group
    busy_pathedit,       // edit the path of a paths-layer
    busy_undo,           // the toolbar's undo and redo: a request for the replay
    busy_replay,         // the viewport replays an undo or redo request
    busy_toolpanel,      // the tools panel's apply, remove, load and clear
    busy_settool,        // change a tool's record
    busy_leaveproject,   // New and Open: asked before any question, for all the replacement would wait for
    busy_replaceproject, // free the project's tables for another project
    busy_quit,           // the project's shutdown
    busy_compose,        // a composition reads the layers
    busy_canvasinstall,  // the viewport installs a finished canvas
    busy_toolpathmodels, // the viewport builds a toolpath's overview models
    busy_gizmo,          // the canvas handles are drawn and released
    busy_backup,         // the automatic backup and the memory trim
    busy_canvasexport,   // an export of the canvas (mesh or heightmap image) takes it
    busy_applyop,        // an operation's record is replaced and its generator queued
    busy_layermerge,     // merge a layer into the one below it
    busy_layerinstall,   // a finished trace or generated relief becomes a new layer
    busy_rasteredit,     // an edit of the raster tools (levels, expand, tiling...) into a layer
    busy_renameop,       // an operation entry's name is changed
    busy_layerremove,    // remove a layer: the slots above it move down
    busy_layeradd,       // a new layer: blank, loaded, cut from a selection or paths
    busy_canvassize,     // the canvas's size, origin or resolution (apply, fit to layers)
    busy_textfit,        // a text-layer takes the size of its rendered text
    busy_opmove,         // an operation entry moves, or is removed and the list closes up
    busy_opinclude,      // an operation is included in the simulation and exports or not
    busy_opshow,         // an operation's toolpath is shown or hidden
    busy_startcanvas,    // a frame starts the composition it was asked for
    busy_canvasreference, // the installed canvas serves as a new toolpath's reference
    busy_rasterpreview,  // the raster panel sends its preview of an edit
    busy_startexport,    // an export starts: one runs at a time
    busy_starttrace,     // a trace starts: one runs at a time, and not during a save
    busy_applyoplabel,   // the operation editor's Apply button (else "Working..." or "Calculating...")
    busy_newop,          // a new operation entry is named (as a rename) and opened
    busy_viewlayers,     // the viewport's passes that read or change the layers
    busy_viewcanvas,     // the viewport's passes after the composition (merge, install, models)
    busy_drawbusy,       // drawing: the busy cursor
    busy_drawslices,     // drawing: the simulated stock's slices are made
    busy_drawaxes,       // drawing: the axes' model is made again
    busy_drawgizmo,      // drawing: the canvas handles are hidden while operations calculate
    busy_layerstate,     // the layer editor's record is applied to its layer (placement, look, flags)
    busy_drawexporting,  // drawing: the export spinner
    busy_drawtracing,    // drawing: the trace spinner
    busy_viewcanvasframe, // the viewport's canvas step: install, refusal report, start
    busy_modetab,        // a mode tab but the simulation's may be chosen
    busy_simtab,         // the simulation's mode tab may be chosen
    busy_simresize,      // the simulation's depth map is sized again
    busy_simimages,      // operations' step images are freed, replaced or queued
    busy_startsave,      // a named save starts: its worker reads every table
    busy_textrender,     // a text's image is freed for a new render: another size, font or string
    busy_brushapply,     // brush strokes go into the layer's image, which is freed for the new one
    busy_simswitch,      // the simulation is made again for another operation
    busy_rastertake,     // a raster edit's result goes into its layer, whose image is freed for it
    busy_textedit,       // the text editor's keys write the edited text-layer's string
    busy_selection,      // the raster selection is replaced, inverted, grown, rescaled or dropped
    busy_canvasfit,      // a displayed canvas of a new size: the canvas's offset, resolution and pixel size,
                         // the operations' depths and the simulation's size follow it
    busy_loadpost,       // the post is loaded again and the operations are timed by it (Export G-Code)
    busy_writefile,      // Save, Save As and Export As are offered: the file would miss a toolpath
    project_actions
};

// The tables the running work reads on its workers, one bit each: the map
// beside the busy table that its rows answer to. A writer of a table waits
// for every owner whose map names that table.
enum project_table : uint32_t {
    table_layers = 1u << 0,     // the layer records: placement, flags, blend, names
    table_groups = 1u << 1,     // the layers' group membership and visibility
    table_layerdata = 1u << 2,  // which slots hold layers, and the images, models, text behind them
    table_paths = 1u << 3,      // the paths-layers' curves and the uids that find them
    table_canvas = 1u << 4,     // the canvas's size, origin and resolution
    table_entries = 1u << 5,    // the operation entries: order, names, the records they name
    table_included = 1u << 6,   // whether an entry is included in the simulation and the exports
    table_simimages = 1u << 7,  // the entries' step and simulation images
    table_tools = 1u << 8,      // the tools
    table_operations = 1u << 9, // the operation records and their toolpaths
    table_simsize = 1u << 10,   // the simulation's depth-map size (sim_width, sim_height, sim_value)
    table_selection = 1u << 11, // the raster selection (selectionmap) the composition mixes edits through
};
constexpr int project_tablekinds = 12;
constexpr uint32_t table_all = (1u << project_tablekinds) - 1;

// Owners whose flag claims itself: a claim sets the bit unless it is set
// already. The composition is the one such owner today.
extern std::atomic<uint32_t> project_claimed;
bool project_claim(uint32_t owner);
void project_release(uint32_t owner);

// The content-library upload lives above the project; its start sets this
// hook so that the owners can read it. Null while no such service runs.
extern int (*project_uploadpreparing)();
// The layer loaders live above the project too; they set this hook where
// they are linked, so that the owners can read whether a layer file's read
// is in flight. Null where no loader is: then none can be.
extern int (*project_layerloading)();

// The running work now, one bit per kind, read from every flag that says so.
uint32_t project_owners();
// Of the owners given, those running now (only their flags are read).
uint32_t project_running(uint32_t owners);
// The owners the action waits for, from the one table.
uint32_t project_waitsfor(project_action action);
// The owners that keep the action from running now; 0 when it may run.
uint32_t project_blocking(project_action action);
// Nonzero when the action may not run now: logs the refusal under caller's
// name with the owners in the way and sets the status line.
int project_refuse(project_action action, const char *caller);
// What the refusal's status line says after "...busy: ", naming the first
// owner in the way ("try again when the export is done"), into out; 0 and
// an empty text when the action may run.
int project_busywords(project_action action, char *out, size_t cap);
// The tables an owner's work reads on its workers (the map above), 0 for
// a value that is not one owner bit.
uint32_t project_jobreads(uint32_t owner);
// The name of an owner bit ("generator", ...), for logs and tests.
const char *project_ownername(uint32_t owner);
