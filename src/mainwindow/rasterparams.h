// The six parameter panels of raster editing (adjust levels, expand/contract,
// draft angle, column/row tiling, circular tiling, quantize): their records,
// the defaults they enter with, their widgets, their change tests and what
// each sends as the preview. The flow around them (title, history, preview
// timing, Apply, Cancel) is rasterpanel.cpp's. The levels curve the graph
// draws is levels_curvey, the one function of mode, points and x.
#pragma once
#include "gui/sector.h"
#include "mainwindow/elementids.h"

#include <cstdint>

constexpr int32_t rasterparams_id = elementids_base(eid_rasterparams); // element ids: this plus the place in the .cpp
constexpr int levels_graphmax = 16;

// Records of the panels with history begin with the time stamp (frame
// clock seconds) the history shows.
struct rasterparams_levels {
    float time;
    int32_t mode; // 0 Linear, 1 Smoothstep, 2 Quadratic, 3 Cubic
    int32_t count;
    float points[levels_graphmax][2];
};
static_assert(sizeof(rasterparams_levels) == 140, "the levels record is 140 bytes");
struct rasterparams_expand {
    float time;
    float hradius, zradius, vertical;
    int32_t lock;
};
struct rasterparams_tile2d {
    float time;
    float columns, xfill, rows, yfill;
};
struct rasterparams_tilering {
    float time;
    float count, radius, scale, offset;
};

extern rasterparams_levels rasterparams_levelsrec;
extern rasterparams_expand rasterparams_expandrec;
extern float rasterparams_draftangle;
extern rasterparams_tile2d rasterparams_tile2drec;
extern rasterparams_tilering rasterparams_tileringrec;
extern float rasterparams_quantlevels;
extern int32_t rasterparams_quantsmooth; // kept for the run

// The panel's record (tools 3, 4, 6, 7; null for the others) and its size.
void *rasterparams_record(int tool, int *size);
// Resets tool's record to the defaults of an entry from the toolbar.
void rasterparams_defaults(int tool);
// The widgets of tool's panel. 1 when the user changed the record.
int rasterparams_body(int tool);
// True when the record differs from what was last sent, by the panel's test.
bool rasterparams_changed(int tool);
// Sends the record as the preview and remembers it as the last sent.
void rasterparams_send(int tool);

// The levels curve. y of segment i (points i and i + 1) at parameter t in
// 0..1, limited to 0..1; and the curve at x, flat outside the end points.
float levels_segmenty(int mode, const float (*points)[2], int n, int i, float t);
float levels_curvey(int mode, const float (*points)[2], int n, float x);
// The polyline the graph draws, in graph units (x, y pairs) from x 0 to 1;
// the number of vertices, at most max.
int levels_polyline(int mode, const float (*points)[2], int n, float *xy, int max);
// Point editing of the graph, as the mouse does it. Insert returns the new
// point's index, or -1 when the curve holds 16 points already (nothing
// changes). Move limits the point to 0..1 and between its neighbours and
// merges it into a neighbour it comes within reach of while more than 2
// points exist: the index it now has, or -1 when it was merged away.
// Remove drops a point while more than 2 exist: 1, else 0.
int levels_insert(rasterparams_levels &r, float x, float y);
int levels_move(rasterparams_levels &r, int i, float x, float y);
int levels_remove(rasterparams_levels &r, int i);
