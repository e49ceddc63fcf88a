// Trace to Paths-Layer (dialog 17): a new paths-layer traced where a Z-plane
// cuts the canvas or the selected layer.
#pragma once
#include <cstdint>


// The trace's Z-plane, a fraction of the canvas or layer height.
extern float pathgen_tracezplane;

// "Trace": 1 when a trace was started or requested.
int pathgen_tracegenerate();
void pathgen_tracedialogbody();
// The Trace dialog's entry, entered into the dialog table at start-up.
void pathgen_registertrace();
