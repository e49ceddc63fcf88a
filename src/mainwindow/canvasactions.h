// The actions block of the canvas-mode panel: "Canvas Actions" while no
// layer is selected (fit, trace, copy to a raster-layer, the heightmap image
// and mesh exports), otherwise the actions of the selected layer's type
// (scale by geometry, trace, copy to a raster-layer, upload, export). Each
// opens a numbered dialog, asks for a canvas composition or starts a job
// whose result the viewport takes in a later frame.
#pragma once
#include <cstdint>
#include "mainwindow/elementids.h"

struct image;

constexpr int32_t canvasactions_id = elementids_base(eid_canvasactions); // element ids: this plus the place below

// How long an export waits for a running composition, layer generator or
// texture refresh before it gives up, seconds (tests shorten it).
extern double canvasactions_exportwait;

// Draws the block below its label; sel is the selected slot or -1. Each row
// peels its own cell off the top of the panel's sector.
void canvasactions_draw(int sel);

// 1 while either canvas export is queued or running: both export buttons
// are labels then, since the two share the one export path.
int canvasactions_exporting();

// The main thread's part of a canvas export: waits (bounded, ended by quit,
// the frame mutex let go) until no composition, layer generator or texture
// refresh runs, then copies the installed canvas for the job. The copy, or
// null (logged, with a status) when the wait gave up or there is no canvas.
image *canvasactions_canvascopy(const char *caller);
// "Export Image" and "Export Mesh": 1 when the job was queued.
int canvasactions_exportimage();
int canvasactions_exportmesh();
// "Copy to Raster-Layer" of a model- or text-layer: fills the generators'
// request from the layer and queues its job; 1 when queued. Refused while a
// generator runs, whose job still reads the one request.
int canvasactions_copylayer(int slot);
// "Export Layer" of a raster- or paths-layer, written on the main thread;
// 1 when written.
int canvasactions_exportraster(int slot);
int canvasactions_exportpaths(int slot);
