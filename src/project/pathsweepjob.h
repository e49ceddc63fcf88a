// The sweep's layer generator "genpathsweep" and what it takes at its queue:
// the sweep settings as they were at Generate, with a copy of the
// paths-layer's path and record. The job reads nothing else of the panel or
// the layer, which the window goes on changing while it runs; this header
// does not name the panel's settings (project/pathsweep.h), so the job's
// file cannot reach them.
#pragma once
#include "project/project.h"

#include <cstdint>

struct path;

constexpr int pathsweep_maxprofiles = 16;
constexpr int pathsweep_tablesize = 513; // samples of a profile across its chord

struct pathsweep_settings {
    int32_t numrails;   // 1 or 2 while a sweep is set up, negative while none is
    int32_t rails[2];   // curve index of each rail
    int32_t railreversed[2];
    int32_t numprofiles;
    int32_t profiles[pathsweep_maxprofiles]; // curve index of each profile
    float positions[2][pathsweep_maxprofiles]; // fractions of each rail's length
    int32_t smooth; // 1 smooth interpolation between profiles, 0 linear
};

// One queued sweep, from sys_malloc; the job owns and frees it with its path.
struct pathsweep_job {
    pathsweep_settings set;
    path *pth;           // the paths-layer's path, copied
    project_layer layer; // the paths-layer's record (frame and size), its data pointers cleared
};

// What the last sweep worked out for its settings: the positions it used
// (clamped short of the rails' end) beside the settings it was queued with.
// The job fills it before it publishes layer_gendone, and the frame that
// takes the layer takes this with it (pathsweep_take).
struct pathsweep_outcome {
    int32_t ready; // 1 from the job's end until the take
    pathsweep_settings queued;
    float positions[2][pathsweep_maxprofiles];
};
extern pathsweep_outcome pathsweep_worked;

// Normalised arc length of a rail polyline of n points (x, y, z): out[0] = 0,
// out[n - 1] = 1, plain world-space lengths between. Profile positions are
// fractions of this measure wherever they are shown or used.
void pathsweep_raillengths(const float *points, int n, float *out);
// Body of "genpathsweep": the argument is a pathsweep_job, which it frees.
void job_genpathsweep(void *job);
// Frees a job that was never queued.
void pathsweep_freejob(pathsweep_job *job);
