// The manual-brush panel (raster-edit tool 2) and the two selection dialogs
// opened from the area-selection panel: "Expand/Contract Selection" (26)
// and "Feather Selection" (27). The brush settings the panel edits are kept
// in the configuration record through brush_storesettings, so they outlive
// the run.
#pragma once
#include <cstdint>
#include "mainwindow/elementids.h"

constexpr int32_t brushpanel_id = elementids_base(eid_brushpanel); // element ids: this plus the place in the .cpp

// The two dialogs' radii (project units), 0 at start, kept for the run.
extern float brushpanel_growradius;
extern float brushpanel_featherradius;

struct brushpanel_slider {
    const char *label, *element, *tip;
    float lo, hi, step; // of the shown value
    const char *format;
};
// The slider rows of the panel in order, for the project's units (the size
// row depends on them). The shown value of a percent row is the setting x 100.
const brushpanel_slider *brushpanel_sliders(int units, int *count);

void brushpanel_draw();
// "Show Contents", shared by the area-selection and brush panels.
void brushpanel_showcontents(int32_t id, const char *element);
// Bodies of dialogs 26 and 27.
void selectgrow_dialog();
void selectfeather_dialog();
// The selection dialogs' entries (26 and 27), entered into the dialog table at start-up.
void brushpanel_registerdialogs();
