// The project record: the canvas (the block of stock) with its units,
// resolution and appearance, the 64 layer slots, the tool and operation
// entries, and the project-wide marks of change; then the four
// background-work flags the system core waits on, and the project's start
// and shutdown. The layer slots' operations are in project/layer.h.
#pragma once
#include <atomic>
#include <cstdint>

#include "sys/tableaccess.h"

struct image;
struct path;

constexpr int project_maxlayers = 64;
constexpr int project_maxgroups = 10;
constexpr int project_maxtools = 10;
constexpr int project_maxops = 10;
constexpr int project_maxmeshes = 32; // one use count per mesh-model slot
constexpr int project_maxname = 64;  // name bytes, terminator included

enum project_layertype {
    layer_free,
    layer_raster,
    layer_paths,
    layer_model,
    layer_text,
    layer_types
};

// Bits of project_layer::flags. 0x20 to 0x800 (besides 0x400) are a
// model-layer's orientation and 0x2000 to 0x8000 the size locks; the layer
// editor owns those.
constexpr uint32_t layer_hidden = 1;
constexpr uint32_t layer_mirrorx = 4;
constexpr uint32_t layer_mirrory = 8;
constexpr uint32_t layer_invert = 16;
constexpr uint32_t layer_removebottom = 0x400;

// The extent no canvas or layer side passes, in project units, and the
// least one that is not zero: a side outside them cannot be composed, drawn
// or cut, and an aspect outside their ratio makes such a side of the other.
constexpr float project_maxextent = 1e6f;
constexpr float project_minextent = 1e-6f;
// The proportions a layer is made with from outside (a content reply): a
// raster-layer's depth over its width, a paths-layer's height over width.
constexpr float layer_minproportion = 1e-3f;
constexpr float layer_maxproportion = 1e3f;

// Blend modes of a layer into the canvas: "Additive", "Subtractive",
// "Multiply", "Maximum", "Minimum", "Difference".
constexpr int32_t layer_blendmaximum = 3; // new and freed slots

// What a layer holds, by its type: the owned scalar field (raster), the owned
// path (paths), the mesh-model slot shared through project_meshuses (model)
// or the text-object slot (text).
union project_layerdata {
    table_ptr<image> img;
    table_ptr<path> pth;
    int32_t mesh;
    int32_t text;
};

// One canvas layer slot. Undo blobs copy the record byte for byte, so its
// layout is fixed; a slot is free exactly when its type is 0.
struct project_layer {
    char name[project_maxname]; // "Unused Layer" in a free slot
    int32_t type;               // project_layertype
    uint32_t flags;
    int32_t smooth;      // smoothing radius in canvas pixels, 0..32
    int32_t blend;       // blend mode 0..5
    int32_t rendermodel; // render model of a model-layer's shaded mesh, -1 none
    uint32_t uid;        // identity that survives reordering; all bits set when free
    float zfill;
    float aspect;   // height over width of the content
    float pos[3];   // centre, project units
    float size[3];  // extent, project units
    float tilt[2];  // degrees
    float rotation; // degrees; positive turns clockwise seen from above
    float crop[4];  // visible part as fractions x0, y0, x1, y1
    project_layerdata data;
    table_ptr<image> depth; // the depth map last generated, owned by the slot
    uint32_t stale;  // 1 while depth must be generated again
    uint32_t groups; // bit g: member of layer group g (0..9)
    uint32_t extra[30]; // carried with the record, read by no layer code
};
static_assert(sizeof(project_layer) == 296, "undo blobs carry layers as 296-byte records");

struct projtool {
    char name[project_maxname];
    int32_t ops[project_maxops]; // operation entries using the tool, -1 none
};

// One step of an operation's simulation: the image cut so far and where
// along the moves it stopped.
struct projsimstep {
    table_ptr<image> img;
    int32_t path;
    int32_t move;
    double fraction;
    double length; // cut length so far
};

// An operation entry without its simulation busy flag, so entries can be
// exchanged whole (cam_swapoperations).
struct projopfields {
    char name[project_maxname] = {};
    int32_t group = 0;      // layer group 0..9
    int32_t camop = -1;     // operation record, -1 none
    int32_t tool = 0;       // 1-based, 0 none
    // Render models of the display (view/toolpaths.cpp), -1 none: the working
    // contour, the preview mesh, the toolpath chained for the simulation and
    // the toolpath of the overview (both from the previous entry's end).
    // They belong to that pass alone, which builds them on the main thread
    // and no job reads: mutable, so the pass keeps them through the const
    // entries the window's folders see.
    mutable int32_t contmodel = -1;
    mutable int32_t meshmodel = -1;
    mutable int32_t pathmodel = -1;
    mutable int32_t overmodel = -1;
    mutable float endpos[3] = {};   // where the toolpath ends, machine coordinates; set with overmodel
    mutable float chainstart[3] = {}; // where pathmodel and overmodel start: the previous entry's end
    mutable float modeltime = 0.0f; // the toolpath time (created) the models were built for
    uint32_t include = 0;
    uint32_t show = 0;
    float created = 0.0f;       // seconds since start
    uint32_t current = 0;       // cleared when its tool changes: generate again
    table_ptr<image> simulation = nullptr; // the final simulation image: the last step's
    projsimstep steps[4] = {};
    float simtime = 0.0f;       // toolpath time the images were made for
};

struct projop : projopfields {
    std::atomic<int32_t> simbusy{0}; // a simulation job is making the images
};

// Where the wood grain's settings sit in project.rendersettings, the order
// the Simulation Appearance panel and the surface shader share: grain scale,
// the three orientation angles (degrees), the offset, the ring, longitudinal
// and radial frequencies, their three amplitudes, the radius vector, and
// microtubule density and length (the last word is unused).
enum project_rendersetting {
    render_grainscale = 0,
    render_angles = 1,
    render_offset = 4,
    render_freq = 7,
    render_amp = 10,
    render_rad = 13,
    render_tubes = 16,
    render_settings = 19
};

struct project_record {
    char path[2048];         // the project file, UTF-8; empty while untitled
    float originoffset[3];   // minus origin fraction x size, per axis
    int32_t pixelwidth;      // canvas heightfield size
    int32_t pixelheight;
    uint32_t units;          // 0 none, 1 inches, 2 metric
    // Canvas size y / size x, as a layer's aspect is height over width:
    // fitting a layer compares the two.
    float aspect;
    float scale;             // inches per project unit
    // The look, which the panels set from frame to frame on the main thread:
    // a save builds the header that holds it there as it is asked for, and
    // no job reads it, so it asks no busy row and stays writable through
    // the const record the window's folders see.
    mutable float canvascolor[2][3]; // top and bottom
    mutable float simcolor[2][3];    // simulation gradient upper and lower
    mutable float woodcolor[2][3];   // wood grain primary and ring
    mutable float colorcurve[2];
    mutable uint32_t renderstyle;    // 0 colour gradient, else wood grain
    mutable float rendersettings[19]; // the wood grain, by the render_* offsets below
    uint32_t cfgword;        // taken from the configuration on reset
    uint32_t viewwords[6];   // the viewport's and main window's; kept, stored
    float size[3];           // canvas width, height, depth in project units
    float originfrac[3];     // where the origin sits in the canvas, 0..1
    float zfill;             // value of an empty canvas
    int32_t ppi;
    project_layer layers[project_maxlayers];
    projtool tools[project_maxtools];
    projop ops[project_maxops];
    // The last operation applied to the simulation depth-map, -1 none:
    // reordering before it rebuilds the simulation from the start.
    int32_t simlastop = -1;

    std::atomic<int32_t> generating[2];  // layer generation running
};

// The record's storage is written below the window's folders only; they
// read it through the same name as everyone, `project` (sys/tableaccess.h).
extern project_record project_recordstore;
static constexpr TABLE_ACCESS project_record &project = project_recordstore;
#ifdef KERFMILL_READONLY_TABLES
#pragma GCC poison project_recordstore
#endif
extern int project_mutex; // mutex id; -1 until the project start creates it
// The selected slot, -1 none. The window's folders read it through const
// and change it by project_setselectedlayer (project/actions.h).
extern int32_t project_selectedlayerstore;
static constexpr TABLE_ACCESS int32_t &project_selectedlayer = project_selectedlayerstore;
extern int32_t project_layergroup;    // group new layers join, 0..9
// The raster-edit tool in use: -1 none, 0 toolbar, 1 area selection,
// 2 manual brush, 3 levels, 4 expand/contract, 5 draft angle, 6 column/row
// tiling, 7 circular tiling, 8 quantize. The raster editors set it, through
// project_setrastertool from the window's folders; depth generation
// previews tools 3 to 8 on the selected layer as a composition's copy of
// both says (canvas_editview).
extern int32_t project_rastertoolstore;
static constexpr TABLE_ACCESS int32_t &project_rastertool = project_rastertoolstore;
#ifdef KERFMILL_READONLY_TABLES
#pragma GCC poison project_selectedlayerstore project_rastertoolstore
#endif
// sys_seconds of the last unsaved change, 0 while the project is what its
// file holds: project_unsaved keeps it so, and the backup times its copy by
// it. Main thread only: a job posts its change to project_jobchangetime,
// which the viewport takes over each frame.
extern std::atomic<float> project_changetime;
extern std::atomic<float> project_jobchangetime; // 0 when nothing is posted
// The automatic backup: 1 once the last change was examined for a backup
// and the backup, if one was taken, not known to have failed; the sys_time
// of the last backup decision, 0 at start.
extern uint32_t project_backupdone;
extern float project_backuptime;
// The one answer to "is there unsaved work?": Save, New, Open, the close
// and the toolbar all ask it. The project's records (tools, operations, the
// canvas, the layer table, the looks, the text objects) are compared with
// what the last save or load left, so no writer of them stamps anything: a
// change made and set back, or an Apply without a change, is none. What
// the records do not show (rasters, paths, meshes, toolpaths, simulation
// images) is marked by project_markchanged. While a toolpath generator or
// a simulation's step images run, 1: they write the records, and their
// result is a change. Main thread only.
int project_unsaved();
// Takes note of the records as they are now: a change since the last note
// stamps project_changetime, a change set back to what the file holds
// clears it when nothing else was marked. project_unsaved and each frame
// call it.
void project_noterecords();
// Marks a change the records do not show, now: the toolpath install, the
// simulation images (through project_jobchangetime), a failed save.
void project_markchanged();
// The same for an undo event of the type, queued or replayed (start-up
// points event_queued here): every event but the raster selection's, which
// no file holds.
void project_markevent(int32_t type);
// What is open is what its file holds (a load, a written save, a new
// project): nothing is unsaved.
void project_marksaved();
// The mark as it stands, and set back to it: a change refused and taken
// back whole (a new layer without its undo record) leaves it as it was.
struct project_unsavedmark {
    uint32_t marked;
    float changed;
};
project_unsavedmark project_getmark();
void project_setmark(const project_unsavedmark &mark);
extern uint32_t project_hasfile; // 1 when the project came from a named file
// The canvas editor's performance warning was shown for this project;
// a reset clears it, so each new project warns once.
extern int32_t project_canvaswarned;
extern char project_filename[256]; // the open file's name without folders
// 1 from a save request until the save job has read the project. The save
// reads layers, tools and operations without a lock: whoever frees or
// replaces them waits for it (project_waitsave). Coding and writing the
// bytes, most of a large save, come after and need no wait.
extern std::atomic<int32_t> project_savebusy;
// 1 from a save request until the save job ends, its file written: a second
// save, the quit and the backup wait for it.
extern std::atomic<int32_t> project_savewriting;
// A save is running, reading the project or writing its file.
int project_saving();
extern std::atomic<int32_t> project_savingbackup; // the running save is the backup
// The canvas view's unit factor: 1 for inches, 25 for metric.
extern float project_viewunitfactor;
constexpr int project_brushbytes = 49164;
extern uint8_t *project_brush; // brush-stroke buffer of the raster editor
// Units' names of the window title: 0 none, 1 inches, 2 metric.
extern const char *const project_unitnames[3];

// The "project..." start: the project mutex (id 8 when the starts run in
// order), the surface shaders, an empty record, the brush buffer, the
// backup path, then a new project. 0 when the surface shaders do not load
// (reported) or the brush buffer cannot be had.
int project_init();
// The view's framing of the canvas (the viewport sets it at its start; null
// without a view), and the call a new or loaded project makes: mode 0 keeps
// the camera's angles when the configuration asks to keep the view, else 2.
extern void (*project_viewreset)(int mode);
void project_frameview();
// A new untitled project from the configuration (after any running save):
// its units, the default tools, the title and a canvas request. Waits first
// (project_workidle) for the work that reads the project; nothing changed,
// the units neither, when some still runs then.
void project_new();
// The units' name of the window title.
const char *project_unitname(uint32_t units);
// Units 1 inches or 2 metric: the grid step, the project's scale, and the
// configuration's default lengths converted when PROJUNITS held the other.
void project_setunits(uint32_t units);
// The default units of new projects (PROJUNITS), 1 inches or 2 metric. The
// configuration's default lengths are held in them, so they are converted
// here, once, when the default changes; a new project then reads them as
// they are.
void project_setdefaultunits(uint32_t units);
// Starts the save job (after any running save, whose outcome it takes
// first) with a copy of path; backup 1 for the automatic backup. Nothing of
// the project changes until the job's outcome is taken. 0 when the previous
// save still runs or the job could not be queued.
int project_save(const char *path, int backup);
// The body of the job "saveproject": writes and reports, publishes the
// outcome for project_takesave and clears the save-busy flag whatever the
// outcome. A failed named save sets project_changetime to the current time
// unless a change has set it since the save was asked for.
void job_saveproject(void *path);
// The frame calls this every frame (main thread): takes a finished save's
// outcome. After a good named write, the title, project_filename,
// project.path and the configured project path name the file,
// project_hasfile is set, and the project is marked saved unless it
// changed while the save ran. After a failed one the project is marked
// changed, whatever it was, and the previous name stays. A backup's outcome
// changes nothing of the project, nor does one of a project reset since; a
// failed backup is owed again (project_backupdone cleared).
void project_takesave();
// "Save Project": asks for a path (".kfm" added unless it ends so, in any
// case) and saves there; the path becomes the project's once written. 0
// when cancelled or not started.
int proj_saveas();
// 1 when path ends in ".kfm" in any case.
int project_haskfm(const char *path);

// Frees everything of the open project (layers, operations, tools' types,
// text objects, data fonts, toolpaths, the canvas) and sets up the default
// canvas from the configuration; 1. Waits first (project_workidle) for the
// work that reads or fills what it frees; 0, nothing changed, when some
// still runs then.
int project_reset();
// Waits at most project_savelimit seconds until no save runs; 1 when none
// does, 0 (logged) when one still runs or the program quits.
int project_waitsave();
extern double project_savelimit; // 30 s
// Waits at most project_worklimit seconds, with the frame mutex let go on
// the main thread, until nothing busy_replaceproject waits for runs: a job
// that reads or fills the project's tables (a toolpath generator, a
// step-image or simulation job, a layer generator, a composition, a save,
// an export...) or a layer file read for it. 1 when idle; 0 when some
// still runs (or the program quits), refused under caller's name with the
// work named in the status line ("...busy: try again when the export is
// done"). Whoever frees or replaces the project calls it first and keeps
// the project on 0; the window's New and Open ask the same row first, and
// so never wait here.
int project_workidle(const char *caller);
extern double project_worklimit; // 5 s; tests shorten it
// Loads a project file (projectfile.cpp); with asproject 0 (the automatic
// backup) the file does not become the project's own. The file is staged
// and readied whole first; then the load waits, at most project_worklimit
// seconds and with the frame mutex (which the caller holds) released, as
// project_workidle does. 1 on success; on failure (logged, with a status)
// the open project is as it was: a damaged file, one that cannot be
// installed, or work still running at the limit ("...busy: try again when
// the step images are done").
int project_load(const char *path, int asproject);

// Waits while a busy flag is set, in steps of at most 1.5 s, for at most
// limit seconds. 1 when the project went idle; 0 when the wait was given up
// (logged). The workers are joined before the shutdown asks, so a flag still
// set then belongs to work that will never end it.
int project_waitidle(double limit);
constexpr double project_quitlimit = 10.0;

// Waits for the project's background work (at most project_quitlimit
// seconds), then frees the project.
void project_quit();
