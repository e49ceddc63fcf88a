// Trochoidal start cuts: one pocket at one level, opened at its widest point
// (helix, spiral, closing circle), then cleared by loops swept along its
// medial axis whose arcs cut only where a cut map says material is left.
// The arcs form a tree (each arc under the arc of the loop before it that it
// overlaps most) emitted depth first through cam_addnodepaths.
#pragma once
#include <vector>

struct camop;
struct contour;
struct image;

constexpr int startcut_maxnodes = 1024; // arcs per tree; a full tree is emitted and restarted
// The nodes a tree may hold before it is emitted and restarted, at most
// startcut_maxnodes (the table's size). Only tests lower it, to fill trees
// on pockets small enough to cut quickly.
extern int startcut_treenodes;

// The heading of the last loop, kept from one call to the next.
extern float startcut_heading;

// How the start cuts entered their pieces since a generator cleared this:
// the openings taken down by a helix of their own, and the pieces (the
// openings no helix fits among them) taken down by a ramp along themselves.
struct startcut_tally {
    int helixes, ramps;
};
extern startcut_tally startcut_entries;

// The cut map: per cell how far inside the discs cut so far it lies, and
// per row the least value of each startcut_block cells and of the whole
// row (bounds that let a loop's disc pass over the blocks and the rows it
// cannot raise).
constexpr int startcut_block = 32;
struct startcut_map {
    image *cuts;              // a scalar field, cell world units a side
    std::vector<float> least; // height x ceil(width / startcut_block)
    float cell;
    float origin[2]; // world of cell (0, 0)
    std::vector<float> rowleast; // height: the least of the row's blocks
};
// Sets every cell (and every block's least value) to value.
void startcut_fillmap(startcut_map &m, float value);
// Raises the map to the cone of slope 1 with its apex rad above (x, y):
// the same cells as poly_maxdistpoint over the whole map.
void startcut_raise(startcut_map &m, float x, float y, float rad);

// Cuts the pocket whose medial axis is maxis (vertex z = clearance radius)
// at level z into op's toolpath slot. outline holds the pocket's outline
// and islands the axis was made from: the clearance of the points between
// two vertices is measured from it (without it, a loop there takes what the
// two vertices' discs hold, which thins out along long chords). size and
// origin give the working world box (world = fraction x size - origin),
// cell the cut-map cell; dirsign (+1 / -1) flips per loop with dir 2. 1 when
// done (a pocket without axis adds nothing); 0 (logged) for an angular step
// that is not above 0, a stepover or cell that is not above 0, or a cut map
// that cannot be had.
int cam_startcuts(camop *op, const contour *outline, const contour *maxis, const float *size, const float *origin,
                  int *dirsign, float step, float z, float zprev, float cell);
