// The frame every operation generator runs in: the operation table that
// names each type's job and generator, the queuing of a generator, and the
// shared start (CAM mutex, wait for the reference heightfield, the values
// derived from the operation and its tool, the checks that keep the level
// and line loops finite, the toolpath slot) and end (order, compile,
// estimate, publish, failure notice). Generators live in their own files.
#pragma once
#include "cam/cam.h"

#include <atomic>
#include <cstdint>

struct image;
struct img_reference;
struct contour;
struct tool;

using camop_generator = void (*)(void *op);

// One row per operation type: the job's label, its generator (null while the
// type has none built) and the word of its start line.
struct camop_row {
    const char *jobname;
    camop_generator generator;
    const char *logname;
};
extern const camop_row camop_table[camop_types];

// Simplification of clipped and contoured polylines, set by whoever queues a
// generator and passed unchanged to the clip and contouring routines.
extern float cam_maxdot;
extern float cam_minlen;
extern float cam_maxlen;
// Stock left by earlier operations, dilated by the cutter; null when none.
// Line generators clip against it with flag 0x1.
extern image *cam_restsurface;
// Program clock (seconds) when the last toolpath was generated successfully.
extern std::atomic<float> cam_lastgenerated;

// The surface links are judged by: a cut surface (the lowest the tip may go
// at each pixel, heights 0..1 of the box's z) over the box of the mapping
// vectors of cam_genmapping. A generator that links sets it once it has
// made the surface, under the CAM mutex; the frame forgets it when the run
// ends, so a freed surface is never read by the next run.
//
// The 2D generators cut flat levels and have no such surface: theirs is a
// distance field whose iso-lines are the rings they cut, and the band of
// values lo..hi holds every place the tool centre goes while clearing a
// level. A centre inside the band cuts only what the rings around it cut
// anyway (the rings lie less than a cutter's width apart), so a link there
// enters nothing the level does not remove; a centre outside it reaches
// walls, islands or stock the operation leaves. With both set (the band
// then names where the surface cannot be reached at all), a link is clear
// within the band or above the surface; they share the mapping.
struct cam_linkfield {
    const image *sc;
    float sizevec[3], originvec[3];
    const image *band;
    float lo, hi;
};
extern cam_linkfield cam_linksurface;
void cam_setlinksurface(const image *sc, const float *sizevec, const float *originvec);
// Sets the band, keeping the surface set before (none after the frame or
// cam_clearlinksurface forgot it).
void cam_setlinkband(const image *field, const float *sizevec, const float *originvec, float lo, float hi);
// Forgets the surface or band before the generator frees it.
void cam_clearlinksurface();
// Is the straight feed from a to b a link the tool may make? Every link of
// every type is judged here, against the part and against the stock.
//
// The part: the feed stays on or above the link surface, sampled every
// half pixel of the smaller side, each sample held against the surface as
// the cuts read it between pixel centres where it is smooth and gentle, so
// that a link between two rows lying on a slope or a gentle relief is
// made; where it bends sharply or rises steeply (a wall, a cutter's rim, a
// crest) against the highest of the pixels around the sample. With a band,
// the field is read between pixel centres as the rings were traced from
// it, and every sample must lie within the band. Neither set, the part is
// not judged.
//
// The stock: under a ramp or helix entry, a link that goes down steeper
// than the ramp (engage_linkgentle) would feed the tool straight down into
// whatever stands below where it leaves, which the user asked to be entered
// gradually. No cut of the pass is known to have cleared anything below the
// height the link leaves from (it is where the pass stands), so such a link
// is clear only where it ends above the stock's top or, in a rest pass,
// keeps above what the earlier operations left (cam_linkstock). Any other
// is refused, and the caller enters the cut as the operation's entry says.
// Under a plunge entry the descent is the plunge the user set.
bool cam_linkclear(const float *a, const float *b);

// What the link judgement knows of the stock: the machine Z of its top,
// the rest surface of a rest pass (heights 0..1 of the box's z, over the
// box of the mapping vectors of cam_genmapping; null for none) and the
// entry the run's cuts take (cam_gen::entry). The frame sets it for each
// run and forgets it when the run is published; a walk made outside the
// frame sets its own. Null: nothing known, and every link down steeper than
// a ramp is refused.
struct cam_linkstock {
    float top;
    const image *rest;
    float sizevec[3], originvec[3];
    int entry;
};
void cam_setlinkstock(const cam_linkstock *s);

// Operation flags the frame reads.
constexpr uint32_t camop_rest = 0x1;        // clip against cam_restsurface
constexpr uint32_t camop_sortpaths = 0x2;   // nearest-next order / pocket emission
constexpr uint32_t camop_linkcuts = 0x4;
constexpr uint32_t camop_confine = 0x8;     // keep the cutter inside the canvas
constexpr uint32_t camop_outline = 0x10;    // profiling: "Outline Mode"
constexpr uint32_t camop_islands = 0x20;    // profiling: cut islands, not pockets
constexpr uint32_t camop_typeoption = 0x40; // the type's own switch ("Ignore Perimeter" of 2.5D offset)
constexpr uint32_t camop_anydoc = 0x80;     // depth of cut not limited by the flutes
constexpr uint32_t camop_pathslayer = 0x200;
constexpr uint32_t camop_percentstep = 0x400;
constexpr uint32_t camop_invert = 0x800;    // "Invert": outer-most contours as islands
constexpr uint32_t camop_pathsgroup = 0x2000;

// Factor from a tool's dimensions (units 1 inches, 2 millimetres) to the
// units of a canvas of the given scale (inches per unit): a metric tool on
// an inch canvas, or an inch tool on a metric one, is converted.
float cam_unitsfactor(int units, float scale);

// The rates op's moves are timed at, in units of scale inches per minute
// (acceleration per second squared): feeds as the loaded post will write
// them (cnc_programfeed), rapids at the machine's configured rate and
// acceleration.
struct cam_rates {
    float feed, engagefeed, rapid, accel;
};
cam_rates cam_oprates(const camop &op, float scale);
// The run time of op's compiled toolpath in seconds, at cam_oprates.
float cam_opeta(const camop &op, float scale);
// Times every finished toolpath again, once a post is loaded: a feed above
// its ceiling takes longer than the operation's estimate said.
void cam_estimateops();

// Queues the generator of op's type with its start time, its layer group
// and generating flag set; the job slot, or -1 (logged) for a type without
// a generator or a full job queue, with op left idle. The run waits for the
// reference of group composed after this call: the caller requests that
// composition (canvas_operation) with the same group.
int camop_queue(camop *op, int32_t group);
// How long a generator waits for its reference heightfield (seconds): a
// full-resolution composition of a large project takes minutes on a slow
// machine. The run ends, idle, at the limit (logged) or on quit.
extern double gen_canvaslimit;

// Whether a run of op clips to the rest surface: its rest flag. The plain
// twin a rest run times itself against runs on a record of its own, which
// carries the operation's flags without it.
bool cam_genrest(const camop *op);

// What a generator knows about its run once the prologue has passed.
struct cam_gen {
    camop *op;
    const char *fn;      // the generator's name, which starts its log lines
    const char *logname; // the word of its start line
    const img_reference *hold; // the run's reference, given back at its end
    const image *ref;          // its heightfield
    int width, height;
    float size[3], origin[3], frac[3];
    float scale; // inches per project unit
    const tool *t;
    float u;      // tool dimensions to project units
    float top;    // T: machine Z of the canvas top
    float z0, z1; // T - z_min (first cuts start below), T - z_max (the last level)
    float doc;    // D: depth per level
    float step;   // S: stepover in project units
    int slot;     // toolpath slot, -1 before the claim
    int entry;    // the entry its cuts take: op's, as the type offers it (cam_entryfortype)
    bool hollow = false; // the run's hollow bits are made (cam_narrowhollow)
    // From the prologue's lock until the run is published: a run left by a
    // throw gives back what it holds as it unwinds (its destructor), and
    // the job's failure action publishes its operation.
    bool open = false;
    cam_gen() = default;
    ~cam_gen();
    // Copied only before the prologue (the prologue's fresh start, a test's
    // record): a run's own record is the one its generator holds.
    cam_gen(const cam_gen &) = default;
    cam_gen &operator=(const cam_gen &) = default;
};

// Prologue (fn names the generator in its log lines): locks the CAM mutex,
// logs the start line, waits for the reference heightfield of op's group
// composed after op was queued, holds it for the run and derives the values
// above. Refuses what would loop forever or write nonsense (depth of cut,
// non-finite depths or angle, tool type, feeds) through the failure exit.
// 0 when the generator must return at once: the mutex is then released and
// op published.
int cam_genbegin(cam_gen *g, camop *op, const char *fn, const char *logname);
// What the last run told of the features it left uncut (its status line),
// copied into out; empty when it left none or a later run has begun. The
// frame that reports the run's end shows it after the run's time: the run's
// own status line is gone by then.
void cam_gentold(char *out, int cap);
void cam_settold(const char *text);
// A generator that steps by the stepover calls this before its claim;
// 0 after the failure exit.
int cam_gencheckstep(cam_gen *g);
// Claims the toolpath slot (ramps: entry cuts carry their engage kind);
// 0 after the failure exit when no slot is free.
int cam_genclaim(cam_gen *g, int ramps);
// The depth levels from z0 down to z1, D apart: first from z0, next from the
// previous level; cam_genlastlevel says when the level is the final one.
float cam_gennextlevel(const cam_gen *g, float prev);
int cam_genlastlevel(const cam_gen *g, float z);
// The mapping vectors that place a canvas-sized image (rows from the top
// edge down) of the given size and origin in project space, for contouring.
void cam_genmapping(const float *size, const float *origin, float *sizevec, float *originvec);
// Entry cuts of the coming level start 0.04 inch above zprev, or at the
// rapid height where that is lower (engage_top).
void cam_genengage(const cam_gen *g, float zprev);
// Orders the paths a level added: engage height from zprev, then nearest-next
// from start (moved to where the sort ends; close cuts linked with flag 0x4) when
// the operation sorts, else entry cuts in the order of generation.
void cam_genorderlevel(const cam_gen *g, float zprev, float *start);
// Ends the level reaching z: progress up to 0.99 by depth; 1 when it was the
// last level.
int cam_genleveldone(const cam_gen *g, float z);
// The seam of cam_genleveldone, null in the program: called on the
// generator's thread as each level ends, with the record the run writes (a
// rest run's plain twin writes one of its own, outside cam_ops). A test
// holds the run there and reads what the window reads meanwhile.
extern void (*cam_levelended)(const camop *op);
// The number of vertices over all of k's polylines, for the log.
uint32_t cam_genvertcount(const contour *k);
// The polylines of the operation's paths input (flag 0x200: one paths-layer;
// 0x2000: a layer group), named by type-specific value aux; null for the
// canvas input or when none can be made.
contour *cam_geninput(const cam_gen *g, int aux = 2);
// Epilogue: orders the paths unless the generator did (sort: nearest-next
// from start, else the order of generation with entry cuts), compiles at
// T + z_safe, estimates, gives the reference back, publishes, unlocks and
// raises the failure notice when the toolpath did not compile. A toolpath
// without a path ends through cam_genempty.
void cam_genend(cam_gen *g, int order, const float *start);
// Failure exit for a generator that cannot go on (its error line first):
// frees the claimed slot, gives the reference back, publishes op as not
// generating, unlocks, notifies.
void cam_genfail(cam_gen *g);
// Failure exit for a run that found nothing to cut: as cam_genfail, with a
// notice that says why in the user's words (printf format), so an empty
// toolpath is never reported as calculated.
void cam_genempty(cam_gen *g, const char *format, ...) __attribute__((format(printf, 2, 3)));
