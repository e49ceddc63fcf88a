// The distance measure tool in the view: while the main window's measure
// button is on, the left button picks two points on the canvas surface and
// the view draws the segment between them with its X, Y and Z legs, leaving
// the lengths and where to print them in view_measuretool for the GUI pass.
// The points are machine coordinates (the origin offset included).
#pragma once
#include <cstdint>

extern float view_measurepts[2][3];
extern int32_t view_measurenum; // points in use, 0..2

// Phase 16, every project mode: takes the hovered canvas point into the
// measurement on a left press over the canvas and moves the newest point
// while that press is held.
void view_measurecapture();
// Phase 20: the measured segment (a rubber band to the pointer while only
// one point is down) over the shown view, and the read-outs.
void view_measuredraw();
