// The viewport's side of a layer merge-down: the main window only records
// the request (project_mergedownlayer); the merge itself is
// project_layermergedown.
#pragma once

// The request, served in the first frame in which no composed canvas waits
// and no job reads the layers; cleared after every attempt, which also asks
// for a composition. The merged layer is selected.
void view_mergedown();
