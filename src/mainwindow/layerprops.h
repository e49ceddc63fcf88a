// The "Layer Properties" panel (side panel 4) of the selected layer: name,
// size, origin, aspect lock, mirror and invert, angles, smoothing, Z-fill,
// blend and bottom removal. The fields edit the shared layer editor state
// (layer_editor), which the layer handles edit too and the viewport draws;
// Apply writes it into the layer with one undo event.
#pragma once
#include <cstdint>
#include "mainwindow/elementids.h"

constexpr int32_t layerprops_id = elementids_base(eid_layerprops);  // element ids: this plus the place in the .cpp
constexpr int layerprops_textsize = 64;

// The values the fields last showed and their texts. Origins are shown
// relative to the machine origin (the state's plus the project's origin
// offset); angles are X, Y and the rotation about Z.
struct layerprops_shown {
    float origin[3];
    float size[3];
    float angles[3];
    float zfill; // fraction of the canvas height
    char origintext[3][layerprops_textsize];
    char sizetext[3][layerprops_textsize];
    char zfilltext[layerprops_textsize];
};
extern layerprops_shown layerprops_view;
// The layer the shown values were taken for, -1 none: another selected
// layer makes the next frame take them again without counting a change.
extern int32_t layerprops_layer;

// A size typed or fitted on one axis: 0 and values that are no number keep
// the old size; the aspect lock scales the locked axes by the ratio, taken
// only from a non-zero old size. 1 when taken.
int layerprops_setsize(int axis, float value);
// A Z-fill typed in project units: clamped to the canvas height, stored as
// a fraction of it.
int layerprops_setzfill(float value);
// An angle's step of +-11.25 degrees (axis 0 X, 1 Y, 2 rotation), clamped to
// the knob's range for the layer's type and snapped to the step.
float layerprops_step(int type, int axis, float angle, int up);
// Align: axis 0 X, 1 Y, 2 Z; side 0 low (left, front, bottom), 1 centre
// (X and Y), 2 high (right, back, top). Writes the shown origin of the axis.
void layerprops_align(int axis, int side);
// Apply: 1 when the layer took the state (one "layer state" event), 0 when
// nothing differed. The unapplied-changes flag is cleared in both cases.
int layerprops_apply();
// Done or Escape: asks "Discard Layer Changes?" when changes are unapplied;
// 1 when the layer was deselected.
int layerprops_done();

void layerprops_draw();
