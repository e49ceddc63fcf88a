// Stroke Paths (dialog 18): brush strokes along a paths-layer's curves as a
// new raster-layer; its dialog body and the opener in the paths-layer's
// actions block.
#pragma once
#include <cstdint>


// "Generate": 1 when the generator was started.
int pathgen_strokegenerate();
void pathgen_strokedialogbody();
void pathslayer_strokepaths();
// The Stroke Paths dialog's entry, entered into the dialog table at start-up.
void pathgen_registerstroke();
