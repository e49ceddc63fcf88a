// The simulation (its depth-map size is simsize.h): the four step
// images of each operation (the cut after each quarter of its length) made
// by the job "projgenopsimimage", and the job "project_gensimulation" that
// builds the depth-map from them and then adds the stretch the playback has
// reached, reporting the changed parts as dirty rectangles. The viewport
// sets the inputs, queues the jobs and reads the outputs once they end.
//
// The depth-map changes hands as the job's result: queueing the job hands
// it the frame's map (project_canvas.simulation, null then), the job works
// on it alone, and the frame takes it back with the outputs once the job
// has finished. Nothing of the window reads the map in between.
#pragma once
#include "cam/simsize.h"
#include "sys/framejob.h"

#include <atomic>
#include <cstdint>

struct image;
struct projop;

constexpr int sim_cells = 16;     // touched-cell grid of an update, per side
constexpr int sim_maxrects = 256; // dirty rectangles


// Inputs and outputs of "project_gensimulation", and its hand-over. The
// frame writes the inputs and reads the outputs only while the job is not
// running. The depth-map itself is the frame's project_canvas.simulation
// between runs; without one the job makes a full build.
struct sim_staterecord {
    int32_t op = -1;          // project operation entry being played, -1 none
    double fraction = 0.0;    // negative: play all of op too
    int32_t playback = 0;     // a partial stretch is requested
    double remaining = 0.0;   // cut length still to add
    int32_t path = 0;         // where the last rasterisation stopped
    int32_t move = 0;
    double position = 0.0;    // fraction within the move's segment
    float toolpos[3] = {};
    int32_t cells[sim_cells * sim_cells] = {};
    int32_t rects[sim_maxrects][4] = {}; // x0, y0, x1, y1 in cells, inclusive
    int32_t numrects = 0;
    float stamp = 0.0f;   // time of the last update; written by the job alone
    float runtime = 0.0f; // smoothed seconds per run
    // The busy table's flag: raised as the job is queued, cleared as it
    // finishes, before its result is taken.
    std::atomic<int32_t> busy{0};
    sys_framejob job{.owner = &busy};
};
extern sim_staterecord sim_state;

// Nonzero while "project_gensimulation" runs; the project reset and the
// canvas freeing wait for it.
extern std::atomic<uint32_t> cam_simgenerating;
// Step-image jobs queued and not yet ended: raised by whoever queues one.
extern std::atomic<int32_t> sim_jobcount;
// How long the depth-map job waits for an operation's step images, and how
// often it looks (seconds); tests shorten them.
extern double sim_waitlimit;
extern double sim_waitpoll;

// The box a depth image covers for cam_rasteroplength: size (Sx, -Sy, -Sz)
// over origin (x0, y0 + Sy, z0 + Sz), where (x0, y0, z0) is the canvas
// block's lower corner in machine coordinates (minus the origin fractions x
// size). Depth values come out as (canvas top - z) / Sz.
void sim_canvasbox(float *size, float *origin);


// Frees an entry's step images and its final image (main thread only while
// neither its step-image job nor the depth-map job runs, which read them).
void sim_freesteps(projop &e);

// Job body: the four step images of project operation entry (a projop *).
void job_projgenopsimimage(void *entry);
// Its failure action (sys_jobfailure, the argument the entry): the entry's
// images freed, its flag and the job count given back, the user told why.
void sim_stepsfailed(void *entry);

// The simulation pass's action on the entries' step images: those made for
// an older toolpath or another depth-map size are freed, missing ones are
// queued through queue, unless tried[i] (project_maxops of them, kept by
// the caller) already holds the toolpath's time. -1 while the busy table's
// row refuses (the depth-map job or a save reads the images), else the
// number of jobs queued.
int sim_refreshsteps(float *tried, int (*queue)(const char *name, void (*function)(void *), void *argument));

// Queues "project_gensimulation" through queue (sys_threadjob, or a seam),
// handing it the frame's depth-map: from here until sim_takeupdate the
// frame holds none. 1 queued; 0 refused (logged by the caller), the map the
// frame's again. Main thread, the job's record idle.
int sim_queueupdate(int (*queue)(const char *name, void (*function)(void *), void *argument));
// The frame takes a finished run back: its depth-map becomes
// project_canvas.simulation again and its outputs may be read. True once
// per run; false while it runs or when nothing waits.
bool sim_takeupdate();
// Frees the frame's depth-map and a finished run's not yet taken, so that
// the next run makes a full build: 1 when a map was freed. A running job
// keeps its map until it is taken. Main thread.
int sim_freemap();

// Job body "project_gensimulation": the argument is the depth-map slot
// sim_queueupdate hands over (image **; a null map there is built whole).
void project_gensimulation(void *map);

// Turns the touched cells (n x n counters, rows of cells counting up from
// y = 0) into dirty rectangles: runs of touched cells in a row, merged down
// through rows of equal runs. Returns their number (at most sim_maxrects).
int sim_dirtyrects(const int32_t *cells, int n, int32_t (*rects)[4]);
