// The simulation in the view: the state the main window's simulation panels
// share with the viewport, and the frame pass that plays the selected
// operation's cut on the simulation depth-map, keeps every operation's step
// images current, uploads the depth-map and draws the simulated tool.
//
// How the playback maps onto the depth-map job's record (sim_state, in
// cam/simulate.h), which this pass alone writes while the job is idle:
// - A restart (another operation, a changed depth-map size or geometry, a
//   fraction the user asked for, a refused restart) frees
//   project_canvas.simulation, so the job makes a full build, and asks for
//   the cut up to the fraction: op the selected entry, fraction and
//   playback set, remaining = fraction x the toolpath's feed length, the
//   position (path, move, position) back at the start, toolpos the reset
//   tool position. An asked-for fraction of -1 hands the job fraction -1
//   (the whole operation from its step images) and shows 1.0.
// - Each advancing frame (playing, the job idle) adds one step length to
//   remaining and queues the job, which cuts that stretch from the position
//   it left and reports the dirty rectangles. When it posts (done), the
//   fraction moves on by step length / feed length, held to 0..1; a feed
//   length of 0 leaves it where it is.
// - The job's record (sim_state.job) runs from the queue, which hands the
//   job the depth-map, until the job finishes; the pass takes the map back
//   with the job's outputs in the next frame that finds it finished.
//   sim_updating mirrors "running" for the main window, which locks the
//   mode tabs meanwhile.
// The tool position is kept in machine coordinates, as the job reports it;
// it is drawn after translating by minus the origin offset, as the axes.
#pragma once
#include <cstdint>

struct image;
struct tool;

extern int32_t sim_playing;  // the simulation plays
// Fraction 0..1 of the selected operation; -1 with sim_regenerate jumps to
// the end, a -1 nobody asked for starts over.
extern double sim_progress;
extern int32_t sim_updating; // the simulation depth-map is being updated
// The operation entry the depth-map belongs to: -1 none, -2 forces a
// restart. A changed canvas size sets it to -2 and raises the regeneration
// flag, so the simulation is built again at the new size.
extern int32_t sim_simop;
// The user asked for sim_progress (timeline, steps, rewind): the next
// update restarts at it. Consumed by the update.
extern int32_t sim_regenerate;

// The simulation panel's settings: playback speed 0.01..1, the "Draw Tool"
// and "Follow Tool" switches, and linear filtering of the depth texture.
extern double sim_speed;
extern int32_t sim_drawtool;
extern int32_t sim_followtool;
extern int32_t sim_texturefilter;

// What the playback stands on: the simulated operation's tool number
// (1..10, -1 none), the drawn tool's position (machine coordinates), its
// two models (the tool and its hidden part, -1 none), the feed length of
// the operation's toolpath and the length one playing frame adds.
extern int32_t sim_toolnumber;
extern float sim_toolpos[3];
extern int32_t sim_toolmodels[2];
extern double sim_feedlength;
extern double sim_steplength;

// The renderer's and the queue's side of the pass, which the view tests
// point elsewhere: queueing a job (sys_threadjob), the two tool models
// (sim_gentoolmodel), the full upload of the depth-map as
// "simulation_depth" (slot or -1) and the replace of a part of it at pixel
// (x, y), the mipmaps remade with the last part (r_subtexture, 1 when done).
extern int (*sim_queuejob)(const char *name, void (*function)(void *), void *argument);
extern int (*sim_maketoolmodel)(const tool &t, const float colour[4]);
extern int (*sim_uploaddepth)(const image *img, int linear);
extern int (*sim_replacedepth)(int slot, const image *img, int x, int y, int mipmaps);

// Length of one playing frame's stretch for the speed, in project units:
// (1 + speed)^15 x 0.001 inches.
double sim_steplengthof(double speed, float scale);
// The pixels {x0, y0, x1, y1} (ends exclusive) of a w x h depth-map that a
// dirty rectangle of cells {x0, y0, x1, y1} (inclusive, rows counting up
// from y = 0) covers, as the job blends it.
void sim_cellpixels(const int32_t *cells, int w, int h, int32_t *out);
// The simulated stock's slice counts across X, Y and Z for geometry t
// (0..1) and the canvas size.
void sim_slicecounts(float t, const float size[3], int32_t counts[3]);

// Step 1 of the pass: a finished depth-map job's result taken, its map the
// frame's again (nothing while it runs or when nothing waits). Main thread.
void sim_takeresult();
// Forgets what the pass remembers between frames (project reset, tests).
void sim_resetview();
// The depth texture is uploaded again at the next frame that has a
// depth-map: the stock's appearance or the operations it shows changed.
void sim_marktexturestale();
// 1 while the texture waits for that upload.
int sim_texturestale();
// The frame pass (step 14): the bookkeeping, then the tool in re-rendered
// frames of project mode 4.
void view_simulation();
// Steps 8 to 10, later in the frame: a restart or a playing step queued,
// which hands the depth-map to the job. It comes after the pointer's
// readout, which reads the map only while the frame holds it: so the
// readout follows the pointer while playing, in every frame that took the
// last step back.
void view_simulationupdate();
