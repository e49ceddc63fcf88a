// One operation's generated data as geometry of the render model its caller
// has begun: the compiled moves as coloured line strips with markers, the
// working contour as colour-graded polylines, the preview mesh as faint grey
// triangles. Everything goes out through view_calls, so the recording table
// of the tests sees exactly what a model would hold. Drawing the models each
// frame is view/toolpaths.cpp's work.
#pragma once
#include "geom/mesh.h"
#include "sys/config.h"

#include <cstdint>

// The rapid and feed colours are two of the eight view colours, by their
// defaults red (rapid) and blue (feed); the View Settings' "Rapid move
// color." and "Linear feed color." swatches edit these two.
constexpr int toolpath_rapidcolor = cfg_viewcolor5;
constexpr int toolpath_feedcolor = cfg_viewcolor6;

enum toolpath_rendermode {
    toolpath_meshmode = 1,    // the preview mesh
    toolpath_contourmode = 2, // the working contour
    toolpath_movesmode = 3,   // the compiled toolpath
};

// One preview-mesh slot of cam_previewmeshes: the grid's cell counts and its
// (columns + 1) x (rows + 1) vertices, row-major. camop::model names one of
// these slots (0..11), not a mesh model: there is nothing to free.
constexpr int toolpath_meshverts = 432;
struct toolpath_previewmesh {
    int32_t columns;
    int32_t rows;
    float verts[toolpath_meshverts][3];
};
static_assert(sizeof(toolpath_previewmesh) * mesh_previewslots == mesh_previewbytes,
              "the preview-mesh array holds 12 slots of 5,192 bytes");

// Draws operation record op's data of the given mode and writes the end
// position into out: for the compiled toolpath the position after its last
// move, started from start (machine coordinates), else start unchanged. A
// missing record, contour, toolpath or mesh draws nothing (logged) and
// gives the start back.
//
// Along the toolpath each line vertex carries its place as the fraction f
// of the toolpath's cut length (0 at the start, 1 at the end) in the two
// texture coordinates (f, fractional part of 4096 f): the renderer keeps
// coordinates as 16-bit values x 4096, and the "toolpath" program decodes
// s/4096 + t/4096^2 to compare with the playback's fraction.
void toolpath_render(float out[3], int op, int mode, const float start[3]);
