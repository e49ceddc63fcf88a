// The actions of the area-selection panel on the raster selection of the
// layer in raster-editing mode: select everything, invert, and copy the
// selected part of the layer into a new raster-layer. Each records its undo
// event; the growing and feathering live with the brush (raster_selectiongrow).
// Main thread only.
#pragma once

struct image;

// Every writer of the selection asks busy_selection first: the composition
// mixes edits through the mask on its worker. Refused, each changes nothing
// and returns 0 with the status line saying why; the user tries again.
//
// Drops the selection (null selects everything) with a "raster selection"
// event whose old blob is the dropped mask, or with no data at all when
// there was none, and shows the full selection. 1 when done.
int selection_all();
// Replaces every weight v by 1 - v with a "raster selection" event (old,
// new). Nothing (0) without a mask.
int selection_invert();
// A drawn or picked area, canvas-sized weights, into the selection: mode 0
// replaces it, 1 adds (maximum), 2 removes, 3 intersects (minimum), the
// area's weights scaled by opacity; the result is clamped to 0..1 and
// recorded as one "raster selection" event of layer. Takes pending; 1 when
// the selection changed.
int selection_apply(image *pending, int mode, float opacity, int layer);
// Copies the selected pixels of the selected raster-layer, weighted by the
// mask and cut to their bounding rectangle, into a new raster-layer placed
// after it where the pixels lay, with its "layer addremove" event. The new
// slot, or -1 (logged) for no layer, no selected pixel or a full table.
int selection_newlayer();
