// Raster area selection in the view: while the area-selection tool of a
// raster-layer is open, the mouse draws a shape (rectangle, ellipse,
// polygon) or picks a point (height range, contiguous area); the result is
// a pending image at canvas resolution, folded into the selection map under
// the configured mode and opacity as one "raster selection" undo event.
#pragma once
#include <cstdint>

struct image;

// 0 idle; 1 a pending image waits to be applied; 2..6 a shape of that
// selection_tool value is being drawn.
extern int32_t view_selshape;
// Window points {x, y, 0} of the shape in progress: the first point of a
// drag and the drag point, or a polygon's vertices. A polygon takes at most
// view_selcapacity points; one more slot is kept for the press that closes it.
constexpr int view_selcapacity = 4096;
extern float view_selpoints[view_selcapacity + 1][3];
extern int32_t view_selnum;
// For the height-range and contiguous tools: where the press met the canvas
// heightfield (world x, y and height).
extern float view_selpick[3];
// The pending selection image at canvas resolution, or null.
extern image *view_pendingsel;

// The closed window polyline of a rectangle (5 vertices) or ellipse (64)
// from the first point p and the second q, shaped by Shift (square, circle)
// and Ctrl (symmetric about p). Returns the vertex count written to out.
int view_selshapepoints(int shape, const float *p, const float *q, int shift, int ctrl, float (*out)[2]);
// The filled closed polygon of count window points, cast onto the plane of
// the selected layer, at the canvas pixel size: null (logged) without a
// canvas or for fewer than 3 points.
image *view_selfillpolygon(const float (*points)[2], int count);
// The height-range selection of canvas around h0 within r (r >= 0.001):
// the product of the two ramps, thresholded when solid.
image *view_selrange(const image *canvas, float h0, float r, int solid);
// The contiguous selection grown from cell (x, y) over cells within r of h0;
// null (status "selected nothing") when the cell lies outside the canvas.
image *view_selcontiguous(const image *canvas, int x, int y, float h0, float r, int solid);
// Folds pending into the selection map under mode (0 replace, 1 merge,
// 2 remove, 3 intersect) and opacity, queues the "raster selection" event
// for layer and refreshes the texture, through selection_apply: refused
// (status line) while the composition reads the selection. Takes pending
// over (frees it or keeps it as the map).
void view_selapply(image *pending, int mode, float opacity, int layer);
// The mouse handling of the area-selection tool, once a frame in the
// canvas's mouse phase.
void view_selection();
