// The selected layer drawn over the canvas while it is edited, placed by
// the editor copy of its transform, and the pass that draws it with the
// gizmo's drag and the layer box.
#pragma once
#include "project/project.h"

// The state colour of the selected layer's preview: red when hidden or
// outside the current group, cyan, or green while a raster tool or text
// editing is on; its alpha raised by 0.1 unless "Boost Layer Contrast" is
// on, and square-rooted while a gizmo handle is dragged.
void view_previewcolour(const project_layer &l, float *rgba);
// sqrt(a) as a times its fast inverse square root with one Newton step.
float view_fastsqrt(float a);
void view_layerpreview();
// The phase after the editing mouse: preview, gizmo drag and anchors, box.
void view_editpreviews();
