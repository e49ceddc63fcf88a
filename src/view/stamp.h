// The supershape stamp of path editing: a click adds the shape the stamp
// panel sets up (project/supershape.h) to the edited paths-layer as one
// closed curve, one undo step of its own. The editing overlays preview the
// same shape at the same placement under the mouse.
#pragma once

// A left click in path editing with nothing grabbed or hovered, Ctrl up and
// the stamp on: stamps the shape at window point (mx, my) into the selected
// paths-layer as one undo event of its own (its own before and after
// snapshots). Returns 1 when a curve was stamped, 0 when refused.
int view_stamp(float mx, float my);

// Where a click at window point (mx, my) puts the stamp, in world units:
// the mouse ray's hit on the plane at the selected layer's Z, snapped to
// the grid when snapping is on. 1, or 0 when no paths-layer is selected.
int view_stampplace(float mx, float my, float out[3]);
