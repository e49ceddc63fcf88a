// Knot editing in the view: the mouse pass of path editing. A press grabs a
// hovered knot or handle, or (Shift or Ctrl held) adds a node: inserted on
// a selected curve, extending the active node's curve, closing it, joining
// two curves or starting a new one; a drag moves what is held; the release
// ends the edit as one "layer data" event. The right button collapses
// handles and removes nodes and whole curves. Clicks and rectangles that
// only select are pathselect's.
#pragma once

// Once a frame in the canvas's mouse phase, after the mouse model is
// updated: nothing unless the selected paths-layer is being edited.
void view_editmouse();
