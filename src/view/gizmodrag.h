// The viewport's half of the transform gizmo: the handles' screen anchors
// for layer_gizmo, and the drag of a grabbed handle turned into the
// selected layer's editor values (or the canvas origin's). Ctrl slows moves
// and turns, Shift constrains them, Alt crops instead of resizing, and grid
// snapping applies when it is on. Main thread, once a frame.
#pragma once
#include <cstdint>

// The editor values when the drag began (taken every frame no handle is
// held), and the drag's accumulated changes.
struct gizmo_grabrecord {
    float pos[3], size[3], crop[4], tilt[2];
    float rotation;
    float aspect; // size y / size x
};
struct gizmo_dragrecord {
    float size[3];   // size deltas
    float offset[2]; // the resized box's offsets: toward -X, toward +Y
    float move[2];   // view-plane move
    float zmove;
    float tilt[2];   // about X, about Y
    float rotation;  // about Z
    float crop[4];
    int32_t mode; // resize: bit 1 X, bit 2 Y; 4 for Z
    int32_t movedleft, movedright;
};
extern gizmo_grabrecord gizmo_grabbed;
extern gizmo_dragrecord gizmo_drag;
// The canvas origin at grab and the drag's move of it.
extern float gizmo_originstart[3];
extern float gizmo_originmove[3];
// The drag scale of the last dragged frame.
extern float gizmo_dragscale;

// World units that one pixel of pointer motion spans at the point at
// (world) under the current projection, so that what is dragged there stays
// under the pointer at any window size, zoom and view mode. The motion of a
// frame is the sum of its events, so a pixel moves a handle as far at any
// frame rate.
float gizmo_scale(const float *at);
// An angle in degrees brought into -180..180, whatever the number of turns
// (NaN and infinities give 0).
float gizmo_wrap180(float a);
// The frame's gizmo step: the drag, then the anchors.
void view_gizmodragpass();
