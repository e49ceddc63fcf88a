// The manual brush's cursor in the view: a disc of the brush's current
// diameter at the brush point (grey idle, green while painting, red where
// the canvas hides it under follow-surface), a guide line through the
// canvas volume, and with Shift the segment a click would add.
#pragma once

// The three disc models (idle, stroking, hidden), -1 until built, and the
// settings key they were built for.
extern int brush_cursormodels[3];
extern float brush_cursorkey;

// Phase 20 while the brush tool is open.
void view_brushcursor();
