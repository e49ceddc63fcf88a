// Results the viewport finishes on the main thread each frame, in the frame
// pass's order: a traced path (view_tracedpaths), the undo and redo
// requests (view_undoredo, one event of the ring per frame, never while a
// job reads or writes the layers), and a generated raster (view_genresult).
#pragma once

void view_tracedpaths();
void view_undoredo();
// The finished generator's image as a new raster-layer, or the failure; the
// spinner while it runs.
void view_genresult();
