// The bodies of dialog 23 "Fit Canvas to Layers", which resizes the canvas
// to the box of the visible layers plus a margin and moves every layer with
// it, and dialog 24 "Scale by Geometry", which sizes a model-layer from its
// model's own extents times a unit factor. Both act in the frame of their
// Apply, with one undo event each.
#pragma once
#include <cstdint>
#include "mainwindow/elementids.h"

constexpr int32_t fitscale_id = elementids_base(eid_fitscale); // element ids: this plus the place below

// The margin of the fit in project units, kept from one use to the next.
extern float fitscale_margin;

// What dialog 24 shows for the layer it was opened for.
struct fitscale_scalerecord {
    float factor;
    char text[64];      // the factor as its field shows it
    float extents[3];   // the model's extents, permuted by the orientation
    float scaled[3];    // extents x factor, the size Apply gives the layer
};
extern fitscale_scalerecord fitscale_scale;

// The fit of the canvas to the layers not hidden (only those of the current
// group when grouponly is set): 1 when fitted, 0 when refused with a box
// (no such layer, or a side that would not be above 0) and nothing changed.
int fitscale_fit(float margin, int grouponly);

// The factor of unit button 0..4 (same units, inch, feet, millimetre,
// centimetre) in a project of the given units.
float fitscale_unitfactor(int button, uint32_t units);
// Fills the dialog's record from the model-layer in slot and opens dialog
// 24; 0 (logged) when slot holds no model.
int fitscale_openscale(int slot);
// Apply of dialog 24: the scaled size onto the selected layer through the
// layer editor, 1; 0 with a box when a side of it is not above 0, and 0
// (the status line says why) when the layer could not take it now.
int fitscale_applyscale();

// The dialogs' bodies for the shell's dialog table.
void fitscale_fitbody();
void fitscale_scalebody();
// The Fit and Scale dialogs' entries, entered into the dialog table at start-up.
void fitscale_registerdialogs();
