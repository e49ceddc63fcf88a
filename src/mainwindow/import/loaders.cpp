// The layer loaders. Everything a file could make wrong is found before the
// layer table is touched where it can be (no image, a mesh without extent,
// a vector shape without a box), so a refused file leaves no layer and no
// undo event behind. A read that ran out of memory anywhere (the readers'
// own arrays or the path and mesh code they call, which may carry on with
// what it could hold) is such a refusal: a file cut short is never made as
// if whole. Sizes come from the project's units: a canvas has
// size x ppi x scale pixels, so "one image pixel per canvas pixel" is
// width / (ppi x scale) project units, in inch and metric projects alike.
#include "mainwindow/import/loaders.h"

#include "geom/model.h"
#include "geom/path.h"
#include "gui/calls.h"
#include "gui/dialog.h"
#include "img/adjust.h"
#include "img/image.h"
#include "img/imagefile.h"
#include "img/svg.h"
#include "mainwindow/import/dxf.h"
#include "mainwindow/import/modelload.h"
#include "project/actions.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/layer.h"
#include "project/newlayer.h"
#include "project/project.h"
#include "sys/config.h"
#include "sys/dialog.h"
#include "sys/framejob.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/mem.h"
#include "sys/thread.h"
#include "view/modes.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

// Filter lists: pairs of description and patterns, each ended by a NUL.
static const char loaders_imagefilter[] =
    "All Images\0*.jpg;*.jpeg;*.png;*.webp;*.bmp;*.tga;*.gif;*.tiff;*.svg;*.qcsf\0"
    "Quarnite Compressed Scalar Field (.qcsf)\0*.qcsf\0"
    "Compressed Images\0*.jpg;*.jpeg;*.png;*.webp;*.gif\0"
    "Uncompressed Images\0*.bmp;*.tga;*.svg\0"
    "JPEG Images (.jpg/.jpeg)\0*.jpg;*.jpeg\0"
    "PNG Images (.png)\0*.png\0"
    "WebP Images (.webp)\0*.webp\0"
    "Bitmap Images (.bmp)\0*.bmp\0"
    "Targa Images (.tga)\0*.tga\0"
    "GIF Images (.gif)\0*.gif\0"
    "TIFF Images (.tif/.tiff)\0*.tif;*.tiff\0"
    "SVG Images (.svg)\0*.svg\0";
static const char loaders_vectorfilter[] = "All Vectors (.svg/.dxf)\0*.svg;*.dxf\0"
                                           "SVG Images (.svg)\0*.svg\0"
                                           "DXF Drawings (.dxf)\0*.dxf\0";
static const char loaders_modelfilter[] = "All Models (.stl/.obj)\0*.stl;*.obj\0"
                                          "Stereolithography Model (.stl)\0*.stl\0"
                                          "OBJ Models (.obj)\0*.obj\0";

// The chosen file, kept while the loader runs, and when it was chosen: the
// loaders' timing lines count from there.
static char loaders_file[sys_dialogpathmax];
static double loaders_start;

// ------------------------------------------------------------ common steps

// Asks for the file: its path, or null when the dialog was cancelled. The
// choice becomes the next dialog's starting file and, while the project is
// untitled, the project's path: later proposals start there, but with
// project_hasfile still 0 a save asks for a name of its own.
static const char *loaders_ask(const char *caller, const char *title, const char *filter)
{
    char start[sys_dialogpathmax];
    snprintf(start, sizeof(start), "%s", cfg_gettext(cfg_openpath));
    if (!file_opendialog(title, start, filter)) {
        sys_log("failed to get fileopen path");
        return nullptr;
    }
    snprintf(loaders_file, sizeof(loaders_file), "%s", file_lastopenpath);
    if (!cfg_settext(cfg_openpath, loaders_file))
        sys_log("%s: path too long to keep as the starting file", caller);
    loaders_start = sys_seconds();
    sys_clearreason();
    sys_log("%s: %s", caller, loaders_file);
    project_proposepath(loaders_file);
    return loaders_file;
}

// The reason of a read that ran out of memory, in place of whatever the
// reader made of it, and its one line unless the reader has logged it.
static void loaders_nomemory(const char *caller, const char *file, bool logged)
{
    sys_clearreason();
    sys_setreason("it is too large for the memory available; nothing was added");
    if (!logged)
        sys_log("%s: out of memory reading \"%s\"; nothing was made", caller, file);
}

// A refused file gets one box that names it and says why, in the words the
// code that refused it left (the log holds the details).
static void loaders_failbox(const char *kind, const char *fallback)
{
    const char *name = loaders_file;
    for (const char *c = loaders_file; *c; c++)
        if (*c == '/' || *c == '\\')
            name = c + 1;
    char text[sys_statusmax];
    snprintf(text, sizeof(text), "The %s \"%.300s\" could not be loaded: %.300s.", kind, name, sys_reason(fallback));
    sys_clearreason();
    gui_calls->messagebox("Kerfmill", text, 0, 4, 0);
}

// What every successful load ends with. Like every change to a layer, the
// new layer asks for a composition: without it the canvas would not show
// the loaded file until some later edit.
static void loaders_done()
{
    project_countgroups();
    project_updatecanvas(0, canvas_view, (uint32_t)project_layergroup);
    gui_setdialog(dialog_none);
}

// The status line's text now.
static std::string loaders_status()
{
    sys_mutexguard g(sys_statusmutex);
    return sys_statustext;
}

// A load's last word on the status line, which ends the progress its read
// and making showed there: unless making the layers said something there
// since before (the undo history dropping earlier steps to make room for
// the new record), which then stays.
static void loaders_tell(const std::string &before, const char *text)
{
    if (loaders_status() == before)
        sys_status("%s", text);
}

// A single new layer made: the selection, the dialog closed.
static int loaders_donelayer(int slot)
{
    gui_selectedlayer = slot;
    loaders_done();
    return 1;
}

// The new image or model layer of payload, named after the chosen file;
// -1, with nothing selected, when it was refused (the action has logged
// why and the content is still the caller's). An undo record refused for
// want of memory is told in the loader's one box (failed), as a read's is.
static int loaders_make(layer_payload &payload, int (*failed)())
{
    payload.file = loaders_file;
    sys_memwatch watch;
    int slot = project_makelayer(payload, gui_selectedlayer, "loaders_make");
    if (slot < 0) {
        gui_selectedlayer = -1;
        if (watch.failed())
            failed();
    }
    return slot;
}

// The project units of one canvas pixel along each axis of a file's own
// scale: 1 / (ppi x inches per unit).
static float loaders_pixelunits()
{
    return 1.0f / ((float)project.ppi * project.scale);
}

// ------------------------------------------------------------------ images

// A picture is decoded and levelled by the job that reads drawings (below):
// in the frame, a large or damaged file would hold the window, and a quit,
// for as long as its decode takes. The frame that takes it makes the layer.

static int loaders_imagefailed()
{
    loaders_failbox("image", "it could not be read as an image");
    sys_status("...failed to load image");
    gui_selectedlayer = -1;
    return 0;
}

// The job's part: the levelled picture, or null with the reason left.
static image *loaders_decodeimage(const char *file)
{
    const double start = sys_seconds();
    // The decoded picture goes however the levelling ends, a throw included.
    struct decoded {
        image *img;
        ~decoded() { img_free(img); }
    } loaded{img_load(file, 1)};
    if (!loaded.img)
        return nullptr;
    image *img = img_scalarautolevel(loaded.img);
    if (img)
        sys_log("layer_loadimage: decoded %dx%d on a worker (%.3fs)", img->width, img->height,
                sys_seconds() - start);
    return img;
}

// The frame's part: the new raster-layer of the decoded picture (which it
// takes); 1 when made.
static int loaders_placeimage(image *img)
{
    if (!img)
        return loaders_imagefailed();
    layer_payload load;
    load.type = layer_raster;
    load.data.img = img;
    load.aspect = (float)img->height / (float)img->width;
    load.size[2] = project.size[2];
    if (cfg_geti(cfg_fittocanvas)) {
        load.sizing = layer_sizefit;
    } else {
        load.size[0] = (float)img->width * loaders_pixelunits();
        load.size[1] = (float)img->height * loaders_pixelunits();
    }
    const std::string before = loaders_status();
    int slot = loaders_make(load, loaders_imagefailed);
    if (slot < 0) {
        img_free(img);
        return 0;
    }
    sys_log("...loaded image to layer[%02d] \"%s\" (%2.2fs)", slot, project.layers[slot].name,
            sys_seconds() - loaders_start);
    loaders_tell(before, "...loaded image");
    return loaders_donelayer(slot);
}

enum loaders_readkind { read_dxf, read_svg, read_image };
static int loaders_queueread(const char *file, loaders_readkind kind);
static int loaders_refusereading();

int layer_loadimage()
{
    if (loaders_refusereading() || project_refuse(busy_layeradd, "layer_loadimage"))
        return 0;
    const char *file = loaders_ask("layer_loadimage", "Open Image", loaders_imagefilter);
    if (!file)
        return 0;
    return loaders_queueread(file, read_image);
}

// ------------------------------------------------------------------ models

static int loaders_modelfailed()
{
    loaders_failbox("model", "it could not be read as a model");
    sys_log("...failed to load model");
    gui_selectedlayer = -1;
    return 0;
}

// The mesh's extent on each axis; false when it has none in x or y, which
// would make its aspect 0 / 0.
static bool loaders_meshextent(const model &m, float extent[3])
{
    for (int i = 0; i < 3; i++)
        extent[i] = m.max[i] - m.min[i];
    return m.num_faces > 0 && std::isfinite(extent[2]) && extent[0] > 0.0f && extent[1] > 0.0f &&
           std::isfinite(extent[0] * extent[1]);
}

int layer_loadmodel()
{
    const char *file = loaders_ask("layer_loadmodel", "Open Model", loaders_modelfilter);
    if (!file)
        return 0;
    model_readend read;
    int mesh = model_load(file, &read);
    if (mesh < 0)
        return loaders_modelfailed();
    float extent[3];
    if (!loaders_meshextent(models[mesh], extent)) {
        sys_setreason("it is flat: it has no extent in x or y");
        sys_log("layer_loadmodel: \"%s\" has no extent in x or y (%g x %g)", file, extent[0], extent[1]);
        mdl_free(mesh);
        return loaders_modelfailed();
    }
    // The importer's room for a million vertices and faces would stay with
    // the layer, and would make the layer's blob differ after an undo.
    mdl_trim(mesh);
    // Fitted, the model keeps its proportions in z, but never reaches deeper
    // than the canvas, as it never reaches beyond it in x and y.
    layer_payload load;
    load.type = layer_model;
    load.data.mesh = mesh;
    load.aspect = extent[1] / extent[0];
    load.sizing = cfg_geti(cfg_fittocanvas) ? layer_sizefitdepth : layer_sizegiven;
    memcpy(load.size, extent, sizeof(load.size));
    const std::string before = loaders_status();
    int slot = loaders_make(load, loaders_modelfailed);
    if (slot < 0) {
        mdl_free(mesh);
        return 0;
    }
    sys_log("...loaded model layer[%d] \"%s\" (%2.2fs)", slot, project.layers[slot].name,
            sys_seconds() - loaders_start);
    import_tellread("model", model_facenouns, file, read);
    loaders_tell(before, "...loaded model");
    return loaders_donelayer(slot);
}

// ----------------------------------------------------------------- vectors

enum loaders_vectorkind { vector_unknown, vector_svg, vector_dxf };

static bool loaders_endswith(const char *file, const char *suffix)
{
    size_t n = strlen(file), m = strlen(suffix);
    return n >= m && !strcmp(file + n - m, suffix);
}

// By name as the user's files are named: lower-case anywhere, or upper-case
// at the end; "drawing.Svg" is neither.
static loaders_vectorkind loaders_kind(const char *file)
{
    if (strstr(file, ".svg") || loaders_endswith(file, ".SVG")) {
        sys_log("svg paths detected...");
        return vector_svg;
    }
    if (strstr(file, ".dxf") || loaders_endswith(file, ".DXF")) {
        sys_log("dxf paths detected...");
        return vector_dxf;
    }
    return vector_unknown;
}

// One curve of an SVG subpath: every on-curve point a knot at (x, -y, 0)
// with the control points on either side as its handles. False when the
// path ran out of room.
static bool loaders_svgcurve(path *p, const svg_path &sp, int *knots)
{
    int c = path_newcurve(p);
    if (c < 0)
        return false;
    int segments = (sp.count - 1) / 3;
    const float *pt = sp.points;
    for (int j = 0; j <= segments; j++) {
        const float *on = pt + 6 * j;
        const float pos[3] = {on[0], -on[1], 0.0f};
        int k = path_prependknot(p, c, pos);
        if (k < 0)
            return false;
        knot &n = p->knots[k];
        if (j > 0) {
            n.h1[0] = on[-2];
            n.h1[1] = -on[-1];
        }
        if (j < segments) {
            n.h2[0] = on[2];
            n.h2[1] = -on[3];
        }
        (*knots)++;
    }
    const float *last = pt + 6 * segments;
    float dx = last[0] - pt[0], dy = last[1] - pt[1];
    p->curves[c].closed = sp.closed && dx * dx + dy * dy <= 0.0001f;
    return true;
}

// Every shape of the drawing into one path; null (logged) when the path
// could not hold it, or when the program quits meanwhile.
static path *loaders_svgpath(const svg_image *svg)
{
    path *p = path_new();
    if (!p)
        return nullptr;
    int knots = 0, curves = 0, used = 0, skipped = 0;
    for (int s = 0; s < svg->shapecount; s++) {
        if (sys_quit.load(std::memory_order_relaxed)) {
            sys_log("layer_loadpaths: reading stopped, the program is quitting");
            sys_setreason("the program is quitting");
            path_free(p);
            return nullptr;
        }
        const svg_shape &shape = svg->shapes[s];
        const float *b = shape.bounds;
        if (b[2] - b[0] + b[3] - b[1] <= 0.00001f) {
            sys_log("!!! shape has no size, skipping...");
            skipped++;
            continue;
        }
        sys_log("shape%02d bounds:(%4.1f,%4.1f)-(%4.1f,%4.1f)", s, b[0], b[1], b[2], b[3]);
        used++;
        for (int i = 0; i < shape.pathcount; i++) {
            // A subpath without a segment draws nothing.
            if (shape.paths[i].count < 4)
                continue;
            if (!loaders_svgcurve(p, shape.paths[i], &knots)) {
                sys_setreason("it is too large for the memory available; nothing was added");
                sys_log("layer_loadpaths: the drawing does not fit in a path");
                path_free(p);
                return nullptr;
            }
            curves++;
        }
    }
    sys_log("...loaded %d nodes, %d paths (%d of %d shapes)", knots, curves, used, skipped);
    return p;
}

// The SVG drawing's path into paths[0] at dpi: 1, or 0 on failure
// (logged). Asks nothing and reads nothing of the project: a job runs it.
static int loaders_readvector(const char *file, float dpi, path **paths)
{
    svg_image *svg = sys_loadSVG(file, dpi);
    if (!svg)
        return 0;
    paths[0] = loaders_svgpath(svg);
    nsvg_delete(svg);
    return paths[0] ? 1 : 0;
}

int layer_placepaths(path **paths, int n, int svg, const char *file)
{
    // The file's origin lands at the canvas centre when it is not fitted.
    // Drawing units are project units in DXF, and in SVG with physical
    // units on; without, an SVG was read in canvas pixels.
    layer_pathsplacing place;
    place.fit = cfg_geti(cfg_fittocanvas) != 0;
    if (!place.fit && svg && !cfg_geti(cfg_physicalsvgunits))
        place.scale = loaders_pixelunits();
    place.started = loaders_start;
    sys_memwatch watch; // a refused record is told in the caller's box
    int made = project_makepathslayers(paths, n, place, file, gui_selectedlayer, "layer_loadpaths");
    if (made > 0)
        sys_log("...loaded %d paths-layer(s) (%2.2fs)", made, sys_seconds() - loaders_start);
    return made;
}

// ---------------------------------------------------------------- drawings

// The one SVG or DXF drawing being read. The main thread fills the record
// before the job is queued; the job fills the paths; queued and taken by
// its job record.
// A drawing's record runs twice: the read, then (after the frame has asked
// whether to combine its layers) the making of its layers' contents, each
// path normalised and its undo blob written, so that the frame installing
// the layers only takes slots: a drawing of a million circles held the
// window for half a minute when the frame made them.
struct loaders_drawingjob {
    sys_framejob job;
    char file[sys_dialogpathmax];
    int svg;   // an SVG drawing, read at dpi; else a DXF one
    float dpi;
    int making; // the record runs (or ran) the making, not the read
    path *paths[dxf_maxlayers];
    layer_preparedpath prepared[dxf_maxlayers];
    int32_t count;
    dxf_readend read; // a DXF drawing's layers, and where a damaged one's read stopped
    int unrecorded; // the making could not write an undo record: nothing is made
    char reason[sys_reasonmax]; // the reader's words, kept per thread where it ran
    double start;
};
static loaders_drawingjob loaders_drawing;
// How far the making got, in percent; -1 while it does not run.
static std::atomic<int32_t> loaders_makepercent{-1};

// A picture read through the same record: the same queue, state and take
// as a drawing's, and the decoded picture the job leaves here.
struct loaders_picture {
    bool reading; // the record's file is a picture, not a drawing
    image *img;
};
static loaders_picture loaders_pictureread;

// A refusal anywhere in the read ends with nothing kept: the DXF reader
// stops at its first and keeps nothing itself; what the others made of a
// file cut short is freed here.
static void job_loaddrawing(void *)
{
    loaders_drawingjob &j = loaders_drawing;
    loaders_picture &pic = loaders_pictureread;
    sys_clearreason();
    sys_memwatch watch;
    if (pic.reading)
        pic.img = loaders_decodeimage(j.file);
    else if (j.svg)
        j.count = loaders_readvector(j.file, j.dpi, j.paths);
    else
        j.count = dxf_readfile(j.file, j.paths, &j.read);
    if (watch.failed()) {
        const bool made = pic.img || j.count > 0;
        img_free(pic.img);
        pic.img = nullptr;
        for (int i = 0; i < j.count; i++) {
            path_free(j.paths[i]);
            j.paths[i] = nullptr;
        }
        j.count = 0;
        loaders_nomemory(pic.reading ? "layer_loadimage" : "layer_loadpaths", j.file, !made);
    }
    snprintf(j.reason, sizeof(j.reason), "%s", sys_reason(""));
    sys_finishframejob(j.job);
}

// The making: each path's box, the path normalised into it, then its blob.
// Reads nothing of the project; a quit ends it where it is.
// The first undo record that cannot be written ends it: the drawing will
// be refused whole, and the rest would only fail the same way.
static void job_makedrawing(void *)
{
    loaders_drawingjob &j = loaders_drawing;
    const double t0 = sys_seconds();
    const int n = j.count;
    int ready = 0;
    sys_clearreason();
    for (int i = 0; i < n && !j.unrecorded && !sys_quit.load(std::memory_order_relaxed); i++) {
        loaders_makepercent.store(100 * (2 * i) / (2 * n), std::memory_order_relaxed);
        // The path stays the record's until it is prepared: a throw in
        // between leaves it there, to be freed with the record.
        const bool boxed = project_preparebox(j.paths[i], &j.prepared[i]);
        j.paths[i] = nullptr;
        if (!boxed) {
            sys_log("layer_loadpaths: vector shape[%d] of \"%s\" has no extent, skipping", i, j.file);
            continue;
        }
        loaders_makepercent.store(100 * (2 * i + 1) / (2 * n), std::memory_order_relaxed);
        sys_memwatch watch;
        if (!project_prepareblob(&j.prepared[i]) || watch.failed()) {
            j.unrecorded = 1;
            sys_log("layer_loadpaths: no memory for the undo record of \"%s\"; nothing was made", j.file);
            loaders_nomemory("layer_loadpaths", j.file, true);
            break;
        }
        ready++;
    }
    snprintf(j.reason, sizeof(j.reason), "%s", sys_reason(""));
    loaders_makepercent.store(-1, std::memory_order_relaxed);
    sys_log("layer_loadpaths: %d of %d paths-layer(s) made ready on a worker (%.3fs)", ready, n,
            sys_seconds() - t0);
    sys_finishframejob(j.job);
}

// Everything a drawing's record still holds is freed.
static void loaders_freedrawing(loaders_drawingjob &j)
{
    for (int i = 0; i < dxf_maxlayers; i++) {
        path_free(j.paths[i]);
        j.paths[i] = nullptr;
        project_freeprepared(&j.prepared[i]);
    }
    j.count = 0;
}

static int loaders_failpaths()
{
    loaders_failbox("drawing", "it holds no paths that can be imported");
    sys_status("...failed to load paths");
    return 0;
}

// What a drawing's load ends with when it made layers.
static void loaders_madepaths(const std::string &before, int made)
{
    char text[64];
    snprintf(text, sizeof(text), "...loaded %d paths-layer(s)", made);
    loaders_tell(before, text);
    loaders_done();
}

// An SVG drawing's units are the project's with physical units on, else
// canvas pixels: taken now, as the file was chosen.
static int loaders_queueread(const char *file, loaders_readkind kind)
{
    loaders_drawingjob &j = loaders_drawing;
    snprintf(j.file, sizeof(j.file), "%s", file);
    j.svg = kind == read_svg;
    loaders_pictureread = {kind == read_image, nullptr};
    j.dpi = cfg_geti(cfg_physicalsvgunits) ? 1.0f : (float)project.ppi;
    j.making = 0;
    std::fill(std::begin(j.paths), std::end(j.paths), nullptr);
    std::fill(std::begin(j.prepared), std::end(j.prepared), layer_preparedpath{});
    j.count = 0;
    j.read = dxf_readend{};
    j.unrecorded = 0;
    j.reason[0] = 0;
    j.start = loaders_start;
    if (!sys_queueframejob(j.job, "loaddrawing", job_loaddrawing, nullptr)) {
        sys_setreason("its reading could not be started");
        return kind == read_image ? loaders_imagefailed() : loaders_failpaths();
    }
    sys_status(kind == read_image ? "reading image..." : "reading drawing...");
    return 1;
}

// One read at a time: 1, with the status line saying so, while one runs.
static int loaders_refusereading()
{
    if (!layer_readingdrawing())
        return 0;
    sys_status("%s", loaders_pictureread.reading ? "...an image is still being read"
                                                 : "...a drawing is still being read");
    return 1;
}

// A DXF drawing of a million entities takes a while: the status line says
// how far its read got, whenever that changes.
static void loaders_showprogress()
{
    static int32_t shown = -1;
    const bool making = loaders_drawing.making;
    const int32_t percent = (making ? loaders_makepercent : dxf_percent).load(std::memory_order_relaxed);
    if (!sys_framejobrunning(loaders_drawing.job) || percent < 0) {
        shown = -1;
        return;
    }
    // The making starts again from 0: its first figure is shown too.
    const int32_t key = making ? 1000 + percent : percent;
    if (key == shown)
        return;
    shown = key;
    sys_status(making ? "making layers... %d%%" : "reading drawing... %d%%", percent);
}

// The frame's part between the read and the making: the combine question,
// then the making queued. -1 when the drawing gave no paths; 0 once the
// making runs, or 1 when it could not be queued and the layers were made
// here instead.
static int loaders_startmaking(loaders_drawingjob &j)
{
    sys_log("loaded \"%s\"", j.file);
    const int n = j.svg ? j.count : dxf_combinepaths(j.file, j.paths, j.count, j.read);
    if (n <= 0) {
        loaders_failpaths();
        return -1;
    }
    j.count = n;
    j.making = 1;
    loaders_makepercent.store(0, std::memory_order_relaxed);
    if (sys_queueframejob(j.job, "makedrawing", job_makedrawing, nullptr)) {
        sys_status("making layers... 0%%");
        return 0;
    }
    loaders_makepercent.store(-1, std::memory_order_relaxed);
    j.making = 0;
    const std::string before = loaders_status();
    const int made = layer_placepaths(j.paths, n, j.svg, j.file);
    std::fill(std::begin(j.paths), std::end(j.paths), nullptr);
    j.count = 0;
    if (!made) {
        loaders_failpaths();
        return -1;
    }
    loaders_madepaths(before, made);
    return 1;
}

// The frame's last part: the layers of the made paths installed, or none
// when an undo record could not be written.
static int loaders_install(loaders_drawingjob &j)
{
    j.making = 0;
    if (j.unrecorded) {
        loaders_freedrawing(j);
        loaders_failpaths();
        return -1;
    }
    layer_pathsplacing place;
    place.fit = cfg_geti(cfg_fittocanvas) != 0;
    if (!place.fit && j.svg && !cfg_geti(cfg_physicalsvgunits))
        place.scale = loaders_pixelunits();
    place.started = loaders_start;
    sys_memwatch watch; // a refused record is told in the box below
    const std::string before = loaders_status();
    const int made =
        project_installpathslayers(j.prepared, j.count, place, j.file, gui_selectedlayer, "layer_loadpaths");
    j.count = 0;
    if (!made) {
        loaders_failpaths();
        return -1;
    }
    sys_log("...loaded %d paths-layer(s) (%2.2fs)", made, sys_seconds() - loaders_start);
    loaders_madepaths(before, made);
    return 1;
}

// A read or making whose job threw: what it left is freed and the one box
// says why, naming the file as the action the user took does.
static int loaders_takefailed(loaders_drawingjob &j, loaders_picture &pic)
{
    loaders_freedrawing(j);
    j.making = 0;
    img_free(pic.img);
    pic.img = nullptr;
    sys_log("%s: \"%s\" not loaded: %s", pic.reading ? "layer_loadimage" : "layer_loadpaths", j.file, j.job.reason);
    sys_setreason("%s", j.job.reason);
    if (pic.reading)
        loaders_imagefailed();
    else
        loaders_failpaths();
    return -1;
}

int layer_readingdrawing()
{
    return sys_framejobbusy(loaders_drawing.job);
}

// Its layers go into whichever project is open when a frame takes the
// read: the busy table counts it until then, so that no other project is.
static const int loaders_registered = [] {
    project_layerloading = layer_readingdrawing;
    return 1;
}();

int layer_takedrawing()
{
    loaders_drawingjob &j = loaders_drawing;
    loaders_picture &pic = loaders_pictureread;
    loaders_showprogress();
    if (!sys_framejobready(j.job) || project_blocking(busy_layerinstall) ||
        (pic.reading && project_blocking(busy_layeradd)) || !sys_takeframejob(j.job))
        return 0;
    // The box and the timing name this drawing, whatever was loaded since.
    static_assert(sizeof(loaders_file) == sizeof(j.file));
    memcpy(loaders_file, j.file, sizeof(loaders_file));
    loaders_start = j.start;
    sys_clearreason();
    if (sys_framejobfailed(j.job))
        return loaders_takefailed(j, pic);
    if (j.reason[0])
        sys_setreason("%s", j.reason);
    // A quit the user asked for ended the read: nothing to place and no
    // failure to tell.
    if (sys_quit.load(std::memory_order_relaxed)) {
        loaders_freedrawing(j);
        j.making = 0;
        img_free(pic.img);
        pic.img = nullptr;
        sys_log("%s: \"%s\" not loaded, the program is quitting", pic.reading ? "layer_loadimage" : "layer_loadpaths",
                j.file);
        return -1;
    }
    if (pic.reading) {
        image *img = pic.img;
        pic.img = nullptr;
        return loaders_placeimage(img) ? 1 : -1;
    }
    return j.making ? loaders_install(j) : loaders_startmaking(j);
}

int layer_loadpaths()
{
    if (loaders_refusereading())
        return 0;
    const char *file = loaders_ask("layer_loadpaths", "Open Vector", loaders_vectorfilter);
    if (!file)
        return 0;
    loaders_vectorkind kind = loaders_kind(file);
    if (kind == vector_unknown) {
        sys_log("unknown vector format: \"%s\"", file);
        sys_setreason("its name does not end in .svg or .dxf");
        loaders_failbox("drawing", "");
        sys_status("...failed to load paths");
        return 0;
    }
    return loaders_queueread(file, kind == vector_svg ? read_svg : read_dxf);
}
