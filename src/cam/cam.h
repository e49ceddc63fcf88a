// CAM operations: the operation records generators work on, the names of
// the operation types, the bookkeeping that swaps, removes and clears
// operations, the CAM log with the notice a worker leaves for the main
// thread, and the CAM shutdown.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>

#include "sys/tableaccess.h"

constexpr int cam_maxops = 11;        // operation records
constexpr int cam_maxprojectops = 10; // operations of the project
constexpr int camop_types = 18;

// The operation types, numbered as project files store them.
enum camop_type : int32_t {
    optype_none,
    optype_parallel,
    optype_chevron,
    optype_spiral,
    optype_labyrinth,
    optype_stipple,
    optype_medial,
    optype_offset25,
    optype_profile,
    optype_conformal,
    optype_offset2d,
    optype_dither,
    optype_paths,
    optype_tessellate,
    optype_trochoid25,
    optype_trochoid2d,
    optype_drill,
    optype_fillet,
};
static_assert(optype_fillet + 1 == camop_types, "one name for each operation type");

struct contour;

// The working record of an operation; free while type is 0. A generator owns
// it from its job's start until it clears generating; only then do others
// read cont, model, toolpath and eta.
struct camop {
    int32_t type;       // index into the operation types; 0 free
    int32_t coolant;    // 1 off, 2 mist, 3 flood
    int32_t tool;       // tool number, 1-based
    int32_t engagefeed; // plunges, links and entry cuts, project units per minute
    int32_t feed;       // cutting feed, project units per minute
    int32_t speed;      // spindle speed
    int32_t dir;        // 1 reversed, 2 alternating, else forward
    int32_t entry;      // 0 plunge, 1 ramp, 2 helical
    float stock;        // leave-stock distance
    float step;         // stepover
    float z_doc;        // depth of cut per level
    float z_max;        // final depth
    float z_min;        // starting depth
    float z_safe;       // safe height above the canvas top
    float aux[3];       // type-specific values
    uint32_t flags;
    // Set by the queuing: the generator cuts the reference of this layer
    // group composed no earlier than applied (sys_seconds).
    int32_t group;
    double applied;
    // Published by the generator with release and read with acquire: once
    // generating reads 0, the fields it filled are complete.
    std::atomic<uint32_t> generating;
    std::atomic<float> progress; // 0..1; exactly 1.0 once calculated
    float time;                  // start time, replaced by the elapsed seconds
    table_ptr<contour> cont;     // working contour shown while generating, owned
    int32_t model;               // preview-mesh slot of cam_previewmeshes (0..11), -1 none
    int32_t toolpath;            // toolpath slot, -1 none
    float eta;                   // estimated run time, seconds
};

// Stored under its own name, read by the window's folders through const
// (sys/tableaccess.h).
extern camop cam_opstore[cam_maxops];
static constexpr TABLE_ACCESS camop (&cam_ops)[cam_maxops] = cam_opstore;
#ifdef KERFMILL_READONLY_TABLES
#pragma GCC poison cam_opstore
#endif

// Copies the settings an operation is made from, by name, between a camop
// and the records that carry the same fields (the editor's working copy, a
// project file's entry), so that a field added to all of them is copied
// everywhere at once. flags and what a generator publishes are the caller's:
// each record keeps its switches in its own form.
template <class To, class From> void cam_copysettings(To &to, const From &from)
{
    to.type = from.type;
    to.coolant = from.coolant;
    to.tool = from.tool;
    to.engagefeed = from.engagefeed;
    to.feed = from.feed;
    to.speed = from.speed;
    to.dir = from.dir;
    to.entry = from.entry;
    to.stock = from.stock;
    to.step = from.step;
    to.z_doc = from.z_doc;
    to.z_max = from.z_max;
    to.z_min = from.z_min;
    to.z_safe = from.z_safe;
    static_assert(sizeof(to.aux) == sizeof(from.aux), "the type-specific values are copied as bits");
    std::memcpy(to.aux, from.aux, sizeof(to.aux));
}

extern int cam_mutex;        // mutex id; -1 until the CAM start creates it
extern int cam_generatingop; // record whose generator runs, -1 none
// Display names of the operation types 0..17.
extern const char *const camop_typenames[camop_types];

// Logs "[ CAM ] caption - text". On the main thread it shows the message
// box at once; a worker cannot show boxes, so there it becomes a pending
// notice (sys_postnotice) that the next frame shows.
void cam_log(const char *caption, int icon, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Whether operation type offers entry method entry (0 plunge, 1 ramp, 2
// helical): plunge always, ramp but for the types that cut no levels of
// their own and the trochoidal ones, a helix only for the offset and
// trochoidal pockets; no other value.
int cam_entryoffered(int type, int entry);
// The entry a run of the type takes, and the editor shows, for a stored
// entry method: the stored one where the type offers it; a ramp or a helix
// it does not (a project of an older version, a file written by hand, a
// change of type) is taken as the other of the two where the type offers
// that, else as a plunge, as is a value that names no method. A helix round
// the start of an open path stands beside it, over stock the path was to
// leave; the trochoidal loops are entered by their opening's helix.
int cam_entryfortype(int type, int entry);

// Sizes the start-up reports: one toolpath slot, and one contour record
// (its vertex buffer of 4,194,304 points is allocated separately).
constexpr int cam_toolpathbytes = 11534416;
constexpr int cam_contourkb = 768;

// The "toolpath..." start: reports the size of a toolpath slot.
void toolpath_init();
// The "cam..." start: idle operation records, the CAM mutex (id 7 when the starts run in order).
void cam_init();
// How long the job "clearop" waits for a record's generator to end
// (seconds); a record still generating then is left as it is (logged).
extern double cam_clearlimit;
// Frees what a record generated and makes it free, waiting first (bounded)
// for its generator to end; also the body of the job "clearop".
void cam_clearop(void *op);
// Removes project operation n (0..9, -1 nothing); with compact the emptied
// entry moves to the end. A generating record is cleared by a job, so this
// never waits for a generator. Refused (0, logged, nothing changed) while
// the simulation, a step-image job, a save, an export or a toolpath not yet
// reported runs; else 1.
int cam_removeoperation(int n, int compact = 0);
// Frees entry n's record, models and images and empties it, in place, for
// a caller that has waited for the jobs reading it (a project's reset, an
// apply that replaces the record). 1; 0 (logged, nothing changed) for a
// bad entry or while a step-image job writes this entry.
int cam_clearentry(int n);
// Swaps project operations i and i + 1, keeping the tools' lists; 1. Refused
// (0, logged, nothing changed) while the jobs cam_removeoperation waits for
// run.
int cam_swapoperations(int i);
// Includes operation n in the simulation and the exports (include 1) or
// not, or shows its toolpath (show 1) or hides it. 1; 0 (logged, nothing
// changed) for a bad entry, or while the simulation, a save or an export
// reads the flag (a save alone for show).
int cam_setincluded(int n, int include);
int cam_setshown(int n, int show);
// Cuts record n's working contour to the points it holds, once its
// generator has ended: from then on only the viewport's pass reads it. 1
// when cut; 0 for a free record, one still generating or one without a
// contour.
int cam_settlecontour(int n);
void cam_quit();
