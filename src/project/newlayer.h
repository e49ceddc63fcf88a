// New layers from what their maker prepared: a loaded image, mesh or
// drawing, or the paths editor's copy of the selected curves. The maker
// reads its file and works out the content and how it is sized and placed;
// the action asks the busy table, takes a slot, fills it in one go and
// records the undo event, so no layer record is written outside the
// project. Main thread only.
#pragma once
#include "geom/path.h"
#include "project/project.h"

#include <cstdint>

struct path;

// How a new layer's size is found from layer_payload::size.
enum layer_sizing : int32_t {
    layer_sizegiven, // size as given
    // Fills the canvas with the content's aspect (project_layerfitsize);
    // the depth stays as given.
    layer_sizefit,
    // As layer_sizefit, the depth then scaled as the width was (size[2] /
    // size[0] of the given size per fitted unit of width), never deeper than
    // the canvas: a mesh keeps its proportions without reaching below it.
    layer_sizefitdepth,
};

// One new layer as its maker prepared it.
struct layer_payload {
    int32_t type = 0;         // layer_raster, layer_paths or layer_model
    project_layerdata data{}; // the content: an image, a path or a mesh slot
    float aspect = 1.0f;      // height over width of the content
    int32_t sizing = layer_sizegiven;
    float size[3] = {};
    // A layer whose look (flags, smoothing, blend, fill, angles, crop) the
    // new one takes; null: a new layer's own. Read before the slot is
    // taken, so it may point into the layer table.
    const project_layer *look = nullptr;
    int32_t placed = 0;   // pos given; else the canvas's centre
    float pos[3] = {};
    // The new layer is named after this file's name (project_layernamefrompath);
    // null keeps the name of its type.
    const char *file = nullptr;
};

// Makes the layer of payload in a new slot right after the layer in slot
// above (-1: at the end of the list), a member of the shown layer group,
// with its "layer add" undo event. The layer owns the content from then on
// (a mesh counts one more use). The slot; -1 (logged under caller, nothing
// changed) while a job reads the layers, when the table is full or the
// payload holds no content: the content then stays the caller's to free.
int project_makelayer(const layer_payload &payload, int above, const char *caller);

// How a drawing's paths-layers are placed together on the canvas.
struct layer_pathsplacing {
    // 1: the box of all the paths fills the canvas with its aspect, centred
    // along the axis it does not fill.
    int32_t fit = 0;
    // Without fit: project units per drawing unit, the drawing's origin at
    // the canvas's centre.
    float scale = 1.0f;
    double started = 0.0; // when the load began (sys_seconds), for the log's timings
};

// One paths-layer for each of the n paths that has a box, placed right
// after the layer in slot above (-1: at the end) and placed together on the
// canvas by place, each named after file, with one "layer addmulti" event
// naming them all. Takes every path: those without a layer (no box, a full
// table, or, for all of them, a job reading the layers, which also leaves
// its reason with sys_setreason) are freed. The number of layers made; the
// log lines name caller.
int project_makepathslayers(path **paths, int n, const layer_pathsplacing &place, const char *file, int above,
                            const char *caller);

// A drawing's path made ready off the main thread, so that a drawing of a
// million curves costs the frame that makes its layers no more than taking
// slots: the path normalised into its box, and its share of the "layer
// addmulti" blob written with room left at its head for the slot and the
// layer record, which only the install knows.
struct layer_preparedpath {
    path *p = nullptr; // null once taken, or when it had no extent (freed)
    path_box box{};
    uint8_t *blob = nullptr; // sys_malloc'd; null when it could not be written
    int32_t size = 0;
};
// Both steps on any thread; they read nothing of the project. The box and
// the normalised path: false (the path freed) when it has no extent. Then
// its blob: false (logged, no blob) when it could not be written.
bool project_preparebox(path *p, layer_preparedpath *out);
bool project_prepareblob(layer_preparedpath *out);
// Frees what a prepared path still holds.
void project_freeprepared(layer_preparedpath *out);
// project_makepathslayers for n prepared paths: the same layers, places and
// event, whose new blob is the prepared blobs with their heads filled in
// (handed to the event, not copied, for a single layer). Takes everything
// each prepared path holds.
int project_installpathslayers(layer_preparedpath *prepared, int n, const layer_pathsplacing &place,
                               const char *file, int above, const char *caller);
