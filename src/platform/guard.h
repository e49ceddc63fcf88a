// The boundary the platform layer's own threads (a box's helper, a child's
// waiter) run their bodies in. The job boundary lives above this folder, so
// start-up hands it down through a hook; until then a catch of this file's
// own logs what a body throws. Either way a throw there ends as a logged
// failure of that thread, never the program.
#pragma once

// Set by start-up to the job boundary (sys_threadguarded); null before.
extern int (*plat_threadguard)(const char *name, void (*body)(void *), void *argument);
// Runs body(argument) inside the boundary: 1 when it returned, 0 when it threw.
int plat_guarded(const char *name, void (*body)(void *), void *argument);
