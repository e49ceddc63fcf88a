// The manual brush's stroke capture in the view: while the brush tool of a
// raster-layer is open, the mouse becomes brush strokes, points in the
// edited layer's frame with the stroke length so far, appended to the ring
// of project/brush.h that the job "brushstrokes" reads (brushfeed.h).
#pragma once

// A point counts as on the layer with both frame coordinates in -0.5..0.5,
// the bounds included.
bool view_brushinside(float x, float y);
// Ends the stroke in progress because the ring holds strokes the job has
// not read yet: said in the status line, so no point is lost unseen.
void view_brushrefused();
// Once a frame in the canvas's mouse phase (project mode 1): the brush
// point, presses that begin strokes or Shift segments, smoothed samples
// while the button is held, and the release.
void view_brushcapture();
