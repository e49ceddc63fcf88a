// The layer loaders of the Add Layer dialog: an image file becomes a
// raster-layer, an SVG or DXF drawing one or more paths-layers, an STL or OBJ
// mesh a model-layer. Each asks for the file with the open dialog (starting
// at cfg_openpath), reads it, places the new layers fitted to the canvas or
// at the file's own scale (cfg_fittocanvas), records one undo event and
// closes the dialog. Main thread only. An SVG or DXF drawing, which may
// hold polylines of a million vertices, is read and fitted by a job while
// the window goes on, and so is a picture decoded. A drawing's paths are
// then normalised and their undo blob written by a second job; a later
// frame only installs the layers (layer_takedrawing). A quit ends either.
#pragma once

struct path;

// Each returns 1 when at least one layer was made; 0 when the dialog was
// cancelled or the file gave no layer (logged, the status line says why,
// nothing of the project changed and the dialog stays open). For a
// drawing or a picture layer_loadpaths and layer_loadimage return 1 once
// its read is queued, and layer_takedrawing gives the outcome; while one
// is read, another of the two is refused with a status line.
int layer_loadimage();
int layer_loadpaths();
int layer_loadmodel();

// Nonzero from a drawing's or picture's queued read until its outcome is
// taken.
int layer_readingdrawing();
// Called once a frame: a drawing read by its job becomes its paths-layers,
// a picture its raster-layer (or the failure is reported in one box); 1
// when layers were made, -1 when the file gave none (or the program
// quits: then nothing is told), 0 while nothing is ready to take (none
// read, still reading, or the layer table busy).
int layer_takedrawing();

// The placing step of layer_loadpaths for n paths already read (svg: from
// an SVG file, else from a DXF drawing), named after file: one paths-layer
// per path that has a box and finds a free slot, placed together on the
// canvas, with one "layer addmulti" event naming them. Takes every path
// (those without a layer are freed); the number of layers made.
int layer_placepaths(path **paths, int n, int svg, const char *file);
