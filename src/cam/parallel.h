// Parallel carving: straight cut lines across the canvas at a user angle,
// one stepover apart, clipped at each depth level to where the cutter still
// has material to remove and emitted in the order they come or swept pocket
// by pocket. The steps the other line generators (chevron, spiral,
// conformal) share with it are here too: the cut surface, the clip of a
// level, the rest clip, the link distance and plain emission.
#pragma once
#include "cam/generate.h"
#include "geom/drape.h"

#include <functional>

struct image;
struct contour;

// The working geometry of a line generator: its own copies of the canvas
// size, origin and origin fractions (a confined run shrinks them) and the
// canvas mapping vectors made from them.
struct cam_lines {
    float size[3], origin[3], frac[3];
    float sizevec[3], originvec[3];
};

// What a line generator's run holds: the cut surface, the cut lines, what
// the drape of one level learnt of them for the next and, for a pocket
// sweep, the bordered surface. They are freed together on every way out;
// release() frees them before the operation is published as done.
struct camop_work {
    image *sc = nullptr, *bc = nullptr;
    contour *lines = nullptr;
    con_drapememo memo; // of the lines over sc, from level to level
    camop_work() = default;
    camop_work(const camop_work &) = delete;
    camop_work &operator=(const camop_work &) = delete;
    ~camop_work() { release(); }
    void release();
};

// Frees a cut surface made by camop_cutsurface with what was kept for it.
void camop_freesurface(image *sc);
// Copies the canvas geometry of g and makes the mapping vectors.
void camop_linesgeometry(const cam_gen *g, cam_lines *w);
// Remakes the mapping vectors after size or origin changed.
void camop_linesmapping(cam_lines *w);
// The cut surface: the canvas grown by the leave stock (when above 0.0001),
// cropped by the cutter's radius when cuts are confined (shrinking w), then
// dilated by the cutter's profile: the lowest the tip may go at each pixel.
// It is also the run's link surface (cam_setlinksurface) until the caller
// frees it at the run's end (camop_freesurface). Null (logged) on failure.
image *camop_cutsurface(const cam_gen *g, cam_lines *w);
// The pieces of the cut lines where the surface lies at or below zprev,
// following it but not below z; appended to the operation's working contour.
// memo, when given, holds what earlier levels learnt of these lines over sc
// (con_drapememo).
contour *camop_cliplevel(const cam_gen *g, const cam_lines *w, const image *sc, const contour *lines, float z,
                         float zprev, con_drapememo *memo = nullptr);
// The cut lines draped on the surface sc where it lies at or below zprev,
// following it but not below z, and simplified; null when none can be made.
// memo as for camop_cliplevel.
contour *camop_drapelevel(const cam_gen *g, const cam_lines *w, const image *sc, const contour *lines, float z,
                          float zprev, con_drapememo *memo = nullptr);
// The rise between two drape samples of sc (world units) that both clips
// treat as a wall: more than g's cutter flank rises across one pixel. A
// ball's steps count only where sc has the exact heights its cut surface
// was made with (camop_cutsurface).
float camop_drapewall(const cam_gen *g, const cam_lines *w, const image *sc);
// With flag 0x1 and a rest surface, k is replaced by its parts more than
// 0.002 inch below the rest surface, read at the high side of its steps
// (k is freed); otherwise k is returned as it is. A line is parted only
// where that saves time (cam_restcost) with its pieces entered by entry
// from above zprev, the level before.
contour *camop_restclip(const cam_gen *g, contour *k, float zprev, int entry);
// One level of a line generator: emit adds the pieces it is given as paths
// and orders them from pos (the run's last end, which it may move). With
// flag 0x1 and a rest surface, the rest clip of k (camop_restclip's) is
// emitted where the estimate times it no longer than k itself emitted the
// same way, else k is (cam_restlevel); without, k is. k stays the caller's;
// nothing is emitted for no polylines.
void camop_emitlevel(const cam_gen *g, contour *k, float zprev, int entry, float pos[3],
                     const std::function<void(const contour *k)> &emit);
// The start of a line generator's run once its geometry is checked: the cut
// surface into work.sc, the lines make draws over w's rectangle into
// work.lines, then the claim of the operation's record (cam_genclaim). 0
// when any of them fails: the run is then over (failed and logged).
int camop_linesstart(cam_gen *g, cam_lines *w, camop_work &work,
                     contour *(*make)(const cam_gen *g, const cam_lines *w));
// Every depth level of a generator whose cut lines follow the surface:
// the lines draped on work.sc at the level, handed to emit when any are
// left and then ordered (cam_genorderlevel) from the last end; a rest run's
// rest clip of them where that saves time (camop_emitlevel).
void camop_drapelevels(const cam_gen *g, const cam_lines *w, camop_work &work,
                       void (*emit)(const cam_gen *g, const contour *k));
// Squared distance within which a cut may be fed into from the last one:
// three stepovers.
float camop_linkdistsqr(const cam_gen *g);
// Adds k's pieces in order; a piece is linked to the previous one (fed, no
// retract) with flag 0x4 under mixed direction when close, of another line
// and the straight feed clears the cut surface.
void camop_emitplain(const cam_gen *g, const contour *k, float maxdistsqr);
// The cut lines over w's rectangle, the link word of each its index; null
// (logged) when the lines cannot be made.
contour *camop_parallellines(const cam_gen *g, const cam_lines *w);

// The job function of operation type 1, "Parallel Carving".
void camop_parallel(void *op);
