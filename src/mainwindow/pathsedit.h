// The paths-edit panel of the right column: the switch into and out of
// path-editing mode, the "Edit Paths" toolbar, and the Simplify, Subdivide
// and Remove Duplicates panels with their whole-path actions. Each Apply is
// one "layer data" undo event, written before and after around the work, in
// the frame of the click. The sweep and supershape panels it hands over to
// are pathgensweep.cpp's and supershape.cpp's.
#pragma once
#include <cstdint>
#include "mainwindow/elementids.h"

struct path;

constexpr int32_t pathsedit_id = elementids_base(eid_pathsedit); // element ids: this plus the place in the .cpp

// The panels' parameters, 0..1, for the run only.
extern float pathsedit_threshold; // Simplify: share of detail a knot must add
extern float pathsedit_overlap;   // Remove Duplicates: area of overlap

// "Edit Paths: Enable" / "Edit Paths: Disable", first in the paths-layer
// actions block.
void pathsedit_actions();
// The right-column panel while path-editing mode is on.
void pathsedit_panel();

// The actions behind the panels' Apply on the paths-layer in slot, which
// must be in path-editing mode: 1 when the undo event was queued, 0 when
// refused (status line). The selected curves are the ones worked on, else
// every curve.
int pathsedit_simplify(int slot, float threshold);
int pathsedit_subdivide(int slot);
// Always over every curve.
int pathsedit_removedupes(int slot, float overlap);
// The later curves of p that duplicate an earlier one within the overlap,
// removed; returns how many. A curve that is not closed never counts.
int pathsedit_dupes(path *p, float overlap);
// "New Layer From Selection": the slot of the new paths-layer, or -1.
int pathsedit_newlayer();
