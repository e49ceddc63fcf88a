// The simulation's depth-map size: the pixel size the step-image and
// simulation jobs (simulate.h) make their images at, read on their workers,
// and the one action that changes it. It is compiled on its own, outside
// the library's batches, so that every reader reaches it as an external
// variable, each read checked by the sanitizer build (the job-reads test
// makes it unreadable for the jobs whose map does not name it).
#pragma once
#include "sys/tableaccess.h"

#include <cstdint>

constexpr int64_t sim_maxpixels = 134217728;

// Depth-map size in pixels (sim_depthmapsize) and the configured simulation
// value, stored under their own names: the window's folders read them
// through const (sys/tableaccess.h) and size them only by sim_resize.
extern int sim_widthstore;
extern int sim_heightstore;
extern float sim_valuestore;
static constexpr TABLE_ACCESS int &sim_width = sim_widthstore;
static constexpr TABLE_ACCESS int &sim_height = sim_heightstore;
static constexpr TABLE_ACCESS float &sim_value = sim_valuestore;
#ifdef KERFMILL_READONLY_TABLES
#pragma GCC poison sim_widthstore sim_heightstore sim_valuestore
#endif

// Sets sim_width x sim_height to about n^2 pixels in the canvas's
// proportions (n the simulation resolution setting) and copies the
// simulation value; sizes giving no pixel or more than sim_maxpixels are
// clamped (logged).
void sim_depthmapsize();
// The size again (sim_depthmapsize) by the action that asks its row: the
// step-image and simulation jobs make their images that size on their
// workers. 1 when sized; 0, nothing changed, while one of them runs: the
// frame that asked asks again.
int sim_resize();
