// The raster selection's shape in progress, drawn over the view every frame
// while it is being drawn: the outline the release will fill, the polygon's
// start point (green where a click closes it), or for the picking tools the
// picked point with a line through the canvas volume.
#pragma once

// Phase 20; nothing unless a shape is in progress (view_selshape 2..6).
void view_selpreview();
