// Features of the canvas narrower than the cutter: places where what the
// operation sets out to cut lies below what its tool can reach, because the
// tool does not fit there. Generators leave them uncut without a path to
// say so; the count tells the user, once per run, how many there are.
#pragma once

#include <cstdint>

struct camop;
struct cam_gen;
struct image;
struct img_sides;

// How a type's count is made, from what the type sets out to cut.
enum cam_narrowkind {
    narrow_none,   // stippling, paths and medial-axis carving, an outline from paths or inverted
    narrow_relief, // the relief from the top of the cuts down to the last level, through the tip surface
    narrow_level,  // the hollows under the contour height, cut flat wherever the tool fits
    narrow_loops,  // trochoidal milling: counted by its run from the region its loops went over
};
cam_narrowkind cam_narrowtype(const camop *op);

// The run's count: -1 until one was made. The frame clears it when a run
// starts and reports it at the end; a relief type counts while its tip
// surface exists, trochoidal milling once its loops are cut. Written under
// the CAM mutex only.
extern int cam_narrowfound;

// Counts for a relief type from sc, the lowest the tip may go at each
// pixel (heights of the reference's z), placed by sizevec and originvec as
// cam_genmapping gives them and at the reference's pixel size. Stores the
// count in cam_narrowfound; does nothing for a type of another kind.
void cam_narrowrelief(const cam_gen *g, const image *sc, const float *sizevec, const float *originvec);
// The count of a level type, made from the reference alone; 0 when a
// scratch buffer cannot be had (logged).
int cam_narrowlevel(const cam_gen *g);
// The pixels of g's reference below its operation's contour height (aux[0]
// of the depth), a bit each: pixel x of row y is bit x % 64 of word
// y * *words + x / 64, and the bits past a row's end are clear. Made on the
// workers and kept for the run's own count, which reads the same bits.
// Null (logged) when they cannot be had.
const uint64_t *cam_narrowhollow(cam_gen *g, int *words);
// The same bits from a trace of the reference at the contour height, which
// reads every pixel against that level already: cam_narrowsides gives the
// trace somewhere to keep its sides (geom/isocontour.h; false, logged, when
// that cannot be had), and cam_narrowtakesides makes them the run's hollow
// when the trace wrote them whole. Otherwise cam_narrowhollow makes them.
bool cam_narrowsides(const cam_gen *g, img_sides *sides);
void cam_narrowtakesides(cam_gen *g, const img_sides &sides);
// Of that count, the features trochoidal milling (2D or 2.5D) left where
// none of its loops fits but a straight pass of its tool would leave
// nothing; 0 for other types. Each count sets it.
extern int cam_narrowstraight;
// A field of a run over its own box, placed by sizevec and originvec as
// cam_genmapping gives them, at the reference's pixel size.
struct cam_narrowgrid {
    const image *img;
    const float *sizevec, *originvec;
};
// The count of a trochoidal run (2D or 2.5D), made once its loops are cut
// into its toolpath slot, into cam_narrowfound: the pieces its cuts leave
// of what it sets out to cut, reaching more than a stepover from every
// cut, a loop's bite. map is the region the run made its loops
// for, the outlines its loops fill: for each pixel, the lowest height (of
// the reference's z) of a level whose outlines hold it, +inf where none
// does; it tells the rounding of a corner from a feature. The 2.5D type
// gives sc, the lowest the tip may go at each pixel, which tells what a
// straight pass would leave; the 2D type gives none and is told that from
// the hollow. A run whose toolpath holds no cut left everything, whatever
// the map says. Does nothing for a type of another kind.
void cam_narrowloops(const cam_gen *g, cam_narrowgrid map, cam_narrowgrid sc);
