// The raster editor's follow-up in the view: the manual brush's strokes cut
// into pieces and handed one batch at a time to the job "brushstrokes",
// each finished batch shown by recomposing the canvas where it touched, the
// strokes applied to the layer when every point is drawn; and for the other
// raster tools a finished preview turned into a recomposition.
#pragma once

// Once a frame while a raster tool from 2 to 8 is open and no brush job
// runs (view_frame step 10).
void view_rasterfollow();
