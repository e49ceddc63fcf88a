// Contours: sets of up to 65,536 polylines over one buffer of 4,194,304
// points. Producers append polylines back to back; a closed polyline repeats
// its first point. Whoever makes a contour frees it with cont_free.
//
// Publishing. An operation's working contour is drawn by the window while
// its generator writes it, so a contour another thread may read changes
// only through cont_addpoly, con_append and cont_cutback, and is read only
// through a cont_reading; nothing writes its counts by hand. The rule:
// - an append writes its points, counts, links and flags past the published
//   polylines, then the vertex total, then the polyline count with release;
// - a reading marks the contour, then loads the polyline count, the vertex
//   total and the polyline count again, and reads only the polylines below
//   the count it keeps (their counts, links, flags and points), until it
//   ends and takes its mark off;
// - a cut-back (a reset is one to 0) lowers the polyline count, then the
//   vertex total, then waits until no reading that marked the contour before
//   it holds a mark: so nothing the writer does next writes over a polyline
//   a reading may still hold. The marks, the counts' stores and loads and
//   the cut-back's look at the marks are sequentially consistent: a reading
//   either holds a mark the cut-back waits for, or loads the lowered counts.
//   Marks are made on one of two sides and each cut-back turns the side, so
//   it waits only for readings begun before it, however often a reader reads;
// - a reading that marked the contour before a cut-back may load the old
//   polyline count and the lowered vertex total: it finds the count lower
//   on its second look and loads both again (once at most, as the cut-back
//   then waits for it). So no reading ever holds a polyline whose points
//   pass its vertex total, or whose counts and points change under it.
#pragma once
#include <cstdint>

constexpr int cont_maxpolys = 65536;
constexpr int cont_maxverts = 4194304;

struct contour {
    uint32_t numpolys;
    uint32_t numverts; // 0 also means "not counted yet"
    uint32_t vertcount[cont_maxpolys];
    int32_t link[cont_maxpolys]; // tag per polyline; -1 none
    uint32_t closed[cont_maxpolys];
    float *verts;  // room points of x, y, z
    uint32_t room; // points verts holds: cont_maxverts until cont_shrink
    // Readings under way (cont_reading) by the side they marked, and the
    // side new readings mark. A reader marks a contour it only reads, so the
    // marks are writable through const.
    mutable uint32_t readers[2];
    uint32_t side;
};

extern int cont_count;      // contours alive, for the allocator's failure report
extern uint64_t cont_bytes; // what the live contours hold, for the memory account
// The polylines one contour may hold, at most cont_maxpolys (the table's
// size). Only tests lower it, to fill contours from small canvases quickly.
extern int cont_polyroom;

// A zeroed contour with its own vertex buffer, or null (logged).
contour *cont_new();
// Frees the contour and its buffer; null is ignored.
void cont_free(contour *c);
// Cuts c's vertex buffer to the points it holds, for a contour that is
// only read from now on (an operation's working contour once its toolpath
// is made); appends after it are refused. Only where no other thread reads
// c: the buffer may move.
void cont_shrink(contour *c);
// A reading of a contour another thread may be writing, under the rule
// above: for as long as it lives, the first polys polylines of c (their
// counts, links, flags and points) are whole and do not change, and their
// points number verts or fewer. verts never passes c's room, nor polys
// cont_maxpolys. Held while the polylines are copied out, never across a
// wait nor on the writer's own thread: a cut-back waits for it.
struct cont_reading {
    const contour *c;
    uint32_t polys;
    uint32_t verts;
    uint32_t side; // the side its mark is on
    explicit cont_reading(const contour *contour);
    ~cont_reading();
    cont_reading(const cont_reading &) = delete;
    cont_reading &operator=(const cont_reading &) = delete;
};
// Takes polylines off the end of c, keeping its first polys (0 empties it):
// the one way to lower a contour's counts, under the rule above; the vertex
// total becomes the points of the polylines kept. A count at or above c's
// own leaves c as it is; null is ignored. Returns once no reading may hold
// a polyline it took off.
void cont_cutback(contour *c, uint32_t polys);
// The seam of cont_cutback, null in the program: called on the writer just
// before a cut-back that takes polylines off lowers c's counts. A test holds
// the writer there until a reading of the polylines about to go is under
// way, so that the cut-back certainly meets a reading it must wait for.
extern void (*cont_cuttingback)(const contour *c, uint32_t polys);

// The one checked way to add a polyline: copies count points (x, y, z) to the
// end of c with its closed flag and link. Refuses (0, logged under caller's
// name) a polyline of no points and one that would pass cont_maxpolys or
// cont_maxverts; 1 when appended.
int cont_addpoly(contour *c, const float *verts, uint32_t count, uint32_t closed, int32_t link, const char *caller);
// Appends every polyline of src to dst (counts, links, closed flags, points).
// The points appended, or 0 when src is empty (debug-logged) or dst has no
// room for all of it (logged; dst unchanged). A numverts of 0 in either is
// recounted first.
uint32_t con_append(contour *src, contour *dst);
// The polylines of src in greedy nearest-next order from point (x, y; read
// and written): a closed polyline is entered at its nearest point and turned
// to start there, an open one at its first point. point receives the end of
// the run. Result links name the source polylines; src links become used
// marks (1). Null when the result cannot be made.
contour *cont_newfrompolys(contour *src, float *point);
// Two-point open bridges that join each closed polyline of src (more than 4
// points) to the nearest neighbour it may be joined to: outlines to the holes
// inside them, holes to their outline or to holes beside them. Bridges
// forming a loop are dropped. Sets src's links to -1. Null when out of memory.
contour *con_bridgepolys(contour *src);
// Signed area of count points: half the sum of x[j+1] y[j] - x[j] y[j+1].
float cont_polyarea(const float *verts, uint32_t count);
// Is (px, py) inside the ring of count points? By quadrant winding: the
// point is inside when the quadrant changes along the ring sum to +-4.
bool cont_contains(const float *verts, uint32_t count, float px, float py);

struct image;
struct img_sides;
// The iso-line of img at level t, placed at point * scale + offset and thinned
// by poly_vertdot(dotmin, lenmin, lenmax); one smoothing pass when smooth is
// set. Never null for content: an unusable field (not scalar, non-finite
// values) or missing buffers give an empty contour (logged). Null only when
// no contour can be made at all. With sides, each pixel's side of t is kept
// as the trace reads it (geom/isocontour.h).
contour *cont_fromimage(const image *img, float t, const float *scale, const float *offset, float dotmin,
                        float lenmin, float lenmax, int smooth, img_sides *sides = nullptr);
// cont_fromimage into out, emptied first: the same polylines without a new
// contour. A loop over many levels reuses one contour this way, instead of
// allocating and freeing a 48 MB vertex buffer per level.
void cont_fromimageinto(contour *out, const image *img, float t, const float *scale, const float *offset,
                        float dotmin, float lenmin, float lenmax, int smooth, img_sides *sides = nullptr);
