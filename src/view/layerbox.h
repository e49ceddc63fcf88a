// The selected layer's box outline: which parts of the layer's volume lie
// inside the canvas block (green) and which below its bottom or above its
// top (red, with the outside parts of the base and top faces shaded), and
// the uncropped picture of a cropped layer around its visible part.
#pragma once
#include "view/viewcalls.h"

#include <vector>

struct layer_editorrecord;

// The base and top rectangles in the layer's frame (x, y across the unit
// square, z in project units from the layer's position): a raster-layer's
// base lies on its tilted plane.
void view_boxcorners(const layer_editorrecord &e, int raster, float base[4][3], float top[4][3]);
// Appends the edge a-b as line pieces split where it crosses z = low and
// z = high, green between them and red outside.
void view_boxedge(std::vector<view_vertex> &lines, const float *a, const float *b, float low, float high);
// The part of a rectangle below limit (below 1) or above it (below 0) as a
// fan of up to 8 points: corners beyond the limit and the edges' crossings
// in walking order. The count, 0 when the rectangle lies wholly inside.
int view_boxface(const float rect[4][3], float limit, int below, float out[8][3]);
// The outline pass, in frames that re-render the view.
void view_layerbox();
