// Layer merge-down, carried out by the viewport on the main thread in the
// first frame in which no composition runs or waits to be installed. The
// main window only records the request (project_mergedownlayer).
#pragma once

// Merges layer i into layer i - 1 with one "layer mergedown" event: 1, or 0
// when refused (slot outside 1..63, other types, a type that cannot merge,
// a merged image beyond the canvas limit) or when an image could not be
// made; a refusal changes no layer and queues no event.
int project_layermergedown(int i);
// The request, served once no composed canvas waits; cleared after every
// attempt, which also asks for a composition.
void view_mergedown();
