// The editing overlays: after the view image is on the window, one overlay
// of the active editing mode is drawn over it each frame, in world units
// of the canvas: a selection shape in progress, else the manual brush's
// cursor, the circular tiling's ring, the supershape stamp's preview, the
// caret of a text-layer being typed in, or the along-paths preview.
#pragma once

// Phase 20, once a frame: the first overlay that applies.
void view_overlays();
