// The raster-layer edit pipeline: the Apply of the "Edit Raster" panels.
// layer_processraster computes the edited raster of the selected layer
// (levels, expand/contract, draft angle, column/row and circular tiling,
// quantisation) on the image operations, puts it into the layer whole or
// through the raster selection, records one "layer data" event and asks for
// the display texture and a new canvas. Expand/contract and draft angle are
// computed by a job and put in by the frame that finds them done
// (rasteredit_take). Main thread only; it never waits for running work: the
// busy table refuses it instead.
#pragma once
#include <atomic>
#include <cstdint>

struct image;
struct project_layer;

// Settings of the expand/contract and draft-angle panels: the horizontal
// radius (project units; negative contracts), the Z radius of the rounded
// rim (project units), "Expand Vertically" (nonzero raises the surface by
// the radius) and the draft angle in degrees.
extern float rasteredit_hradius;
extern float rasteredit_zradius;
extern float rasteredit_vertical;
extern float rasteredit_draftangle;

// The raster-processing busy flag: set while an edit is being computed, and
// for a job's edit until its result is taken; further edits and the gizmo
// wait for it to clear.
extern std::atomic<int32_t> layer_gentex;

// Empty pixels, their opposite, the floor of a "Remove Bottom" layer and the
// fill value below which the dilation takes no pixel.
constexpr float rasteredit_empty = -99999.0f;
constexpr float rasteredit_full = 99999.0f;
constexpr float rasteredit_floor = 1e-6f;
constexpr float rasteredit_dilatemin = -9999.0f;

// Applies the edit project_rastertool names to the selected raster-layer.
// Every call that reaches a raster-layer ends with one "layer data" event
// (equal states when nothing changed) and a composition request, and
// returns 1; for an edit of the job, the frame that takes its result ends
// it so. Refused (0, logged, the status says why) while a composition, a
// save, a layer generator, a brush stroke or another edit reads or writes
// the layers; 0 too without a raster-layer selected.
int layer_processraster();
// Once a frame: the job's edit, when it is done, into its layer as
// layer_processraster would have put it; dropped (logged, on the status
// line, no event) when the layer changed since the edit started. While
// another job reads the layers it waits for a later frame.
void rasteredit_take();
// A job's edit is done and waits for the frame that takes it.
bool rasteredit_ready();
// At shutdown, after the workers have stopped: frees an edit not taken.
void rasteredit_drop();

// The raster a tiling edit (tool 6, columns and rows; 7, a ring) makes of
// layer l's image, the very one its Apply puts into the layer and its
// preview shows: size gets the footprint (x, y) the layer has with it, its
// own but for a ring, which grows to hold the ring. The part the layer's
// crop shows is tiled, and the layer is uncropped with it; one column and
// one row that fill an uncropped layer give its raster as it is. Null
// (logged) on bad settings or when an image cannot be made.
image *rasteredit_tiled(const project_layer *l, int tool, float *size);

// True when every pixel of the scalar field is finite; a result that is not
// never enters a layer.
bool rasteredit_finite(const image *img);
