// Contours against a heightfield: draping a flat contour onto the surface
// within a depth window, keeping the parts of a contour at or below the
// surface, and the signed distance from a point to a polyline, with the
// average signed distance between two polygons built on it.
// The field covers the world box origin .. origin + size (three floats each,
// heights 0..1 of size z); its row y covers world y from origin y upward.
#pragma once
#include "geom/contour.h"

#include <cmath>
#include <cstddef>
#include <unordered_map>
#include <vector>

struct image;

// The polylines of c draped on img: each is sampled once per pixel, points
// above zmax cut it into pieces, points below zmin are held at zmin, and each
// piece of more than 2 points is thinned by poly_vertdot(dotmin, lenmin,
// lenmax) and appended open, link = its source polyline. A closed polyline
// is walked round its closing edge too, also when its last point is not its
// first; draped whole it keeps its closed flag and ends on its first point.
// Null (logged) when the result cannot be made.
contour *con_simplify(const image *img, const contour *c, const float *size, const float *origin, float zmin,
                      float zmax, float dotmin, float lenmin, float lenmax);
// con_simplify for a cutter whose offset surface can step between two
// pixels (a flat end mill beside a vertical wall), wall > 0 in world units:
// samples where the four pixels round them differ by more than wall take
// the highest of them (or what exact says, when given); where two samples differ by more than wall the line
// holds the high side up to the wall's step, found between them, and
// crosses it straight up or down there (with exact's atstep off, the lower
// sample takes the higher one's height instead); corners that later
// thinning keeps. A single sample lower than such neighbours is filled. A
// straight line between the samples would sweep the cutter's rim through
// the wall's top edge while its tip is still low. An infinite wall is
// con_simplify.
// The lowest a cutter's tip may go at a point between pixel centres, asked
// where the pixels round a sample straddle a wall: height(ctx, u, v, lo)
// in the field's pixels (pixel (i, j)'s centre at (i, j)) and its 0..1
// heights, never below lo (the lowest of the four pixels round it) nor
// above the highest. The pixels alone cannot tell on which side of the
// wall's step a point between them lies.
// atstep: a line crosses a wall at the wall's step, found between the two
// samples, rather than at the low sample (which leaves the wall's foot
// standing up to a sample wide, but never drops down a wall beside it).
struct con_clearance {
    float (*height)(const void *ctx, float u, float v, float lo, float hi);
    const void *ctx;
    bool atstep = true;
};
// What a drape learns of its samples, for the next drape of the same
// polylines over the same field with the same wall and exact heights, as
// each depth level of one run is: each sample's height and whether it
// stood at a wall, in the order the walk takes them, and the step of each
// wall it placed. A level after the first then reads what the first one
// worked out. Its owner keeps it with the polylines and the field it was
// made over, and clears it when either changes: given other polylines it
// gives their samples wrong heights.
struct con_drapememo {
    struct sample {
        float h; // 0..1; NaN where the field has none
        bool raised;
    };
    struct step {
        float t, zlo;
    };
    std::vector<sample> samples;
    // By the index of the pair's later sample, twice, plus 1 when that one
    // is the low side.
    std::unordered_map<size_t, step> steps;
    bool full = false; // no more are kept
    void clear() { samples.clear(), steps.clear(), full = false; }
};
contour *con_simplifywalls(const image *img, const contour *c, const float *size, const float *origin, float zmin,
                           float zmax, float dotmin, float lenmin, float lenmax, float wall,
                           const con_clearance *exact = nullptr, con_drapememo *memo = nullptr);
// How the clip weighs a stretch of a polyline above the surface between two
// parts below: join(ctx, leave, enter, len) is true where cutting on along
// the stretch, len long along the polyline (x, y and z), from leave, where
// the polyline left the surface, to enter, where it comes back, costs less
// than ending the part at leave and entering the next at enter.
struct con_bridge {
    bool (*join)(const void *ctx, const float *leave, const float *enter, float len);
    const void *ctx;
};
// The parts of the polylines of c at or below the surface of img (points,
// and the crossings found by sampling each segment twice per pixel, at
// least at its end however short or upright it is), as open polylines with
// the source's link; a polyline wholly below keeps its closed flag. Each
// part is a piece of its polyline: two of its points are joined only where
// the polyline joins them. With a bridge, a stretch above between two parts
// that it joins makes them one part, along the polyline; on a closed
// polyline that includes the stretch round its first point, and a part
// through its first point is one part, not two. Where the four pixels
// round a point differ by more than wall (world z), the surface there
// stands at the highest of them: a wall's step lies somewhere between their
// centres, and the ramp a bilinear sample makes of it lies under its high
// side. Null (logged) when the result cannot be made.
contour *con_sampleimage(const image *img, const contour *c, const float *size, const float *origin,
                         const con_bridge *bridge = nullptr, float wall = INFINITY);
// Squared distance in x, y from point to the polyline of count points,
// negative on the left of the nearest segment (y up; positive inside a
// polygon of positive area); unsigned beyond the free ends of an open
// polyline. 9999999 for fewer than 2 points. verbose debug-logs the search.
float con_nearestpoint(const float *point, int closed, int count, const float *verts, int verbose);
