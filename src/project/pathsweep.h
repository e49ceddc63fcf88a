// "Sweep Paths": profile curves of a paths-layer extruded as cross-sections
// along one rail curve or between two, into a new raster-layer. The main
// window keeps the sweep settings below, fills layer_genrequest and queues
// "genpathsweep" with a copy of them (project/pathsweepjob.h); the viewport
// installs the result and, with it, what the job worked out for the settings.
#pragma once
#include "project/pathsweepjob.h"

#include <cstdint>

struct path;

extern int32_t pathsweep_numrails; // 1 or 2 while a sweep is set up, negative while none is
extern int32_t pathsweep_rails[2];
extern int32_t pathsweep_railreversed[2];
extern int32_t pathsweep_numprofiles;
extern int32_t pathsweep_profiles[pathsweep_maxprofiles];
extern float pathsweep_positions[2][pathsweep_maxprofiles]; // fractions of each rail's length
extern uint32_t pathsweep_changed;
extern int32_t pathsweep_smooth; // 1 smooth interpolation between profiles, 0 linear

// Forgets curve c in the sweep settings, then deselects and removes it.
void pathsweep_removecurve(path *p, int c);
// The job's copy of the settings and of paths-layer slot's path and record,
// for a caller that holds the generator's request; null (logged) when the
// slot is no paths-layer or there is no memory.
pathsweep_job *pathsweep_copy(int slot);
// On the main thread, as the sweep's layer is taken: the positions the job
// worked out go into the settings where these still hold what it was queued
// with; a list or a position changed meanwhile keeps the user's edit.
void pathsweep_take();
