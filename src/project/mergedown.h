// Layer merge-down: the layer in slot i goes into the one below it, on the
// main thread. The main window records the request
// (project_mergedownlayer) and the viewport serves it (view/mergedown.h).
#pragma once

// Merges layer i into layer i - 1 with one "layer mergedown" event: 1, or 0
// when refused (slot outside 1..63, other types, a type that cannot merge,
// a merged image beyond the canvas limit, a job that reads the layers
// running) or when an image could not be made; a refusal changes no layer
// and queues no event. The selection is cleared; the merged layer is i - 1.
int project_layermergedown(int i);
