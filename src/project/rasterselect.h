// The actions of the area-selection panel on the raster selection of the
// layer in raster-editing mode: select everything, invert, and copy the
// selected part of the layer into a new raster-layer. Each records its undo
// event; the growing and feathering live with the brush (raster_selectiongrow).
// Main thread only.
#pragma once

// Drops the selection (null selects everything) with a "raster selection"
// event whose old blob is the dropped mask, or with no data at all when
// there was none, and shows the full selection.
void selection_all();
// Replaces every weight v by 1 - v with a "raster selection" event (old,
// new). Nothing without a mask.
void selection_invert();
// Copies the selected pixels of the selected raster-layer, weighted by the
// mask and cut to their bounding rectangle, into a new raster-layer placed
// after it where the pixels lay, with its "layer addremove" event. The new
// slot, or -1 (logged) for no layer, no selected pixel or a full table.
int selection_newlayer();
