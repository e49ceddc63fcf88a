// The "Edit Raster" column of raster editing: the switch in the layer
// actions, the toolbar (tool 0), the area-selection panel (tool 1) and the
// flow the six parameter panels share (title, history, live preview,
// Apply, Cancel); their widgets are rasterparams.cpp's and the manual brush
// is brushpanel.cpp's.
#pragma once
#include <cstdint>
#include "mainwindow/elementids.h"

constexpr int32_t rasterpanel_id = elementids_base(eid_rasterpanel); // element ids: this plus the place in the .cpp
constexpr int rasterpanel_rings = 4;      // levels, expand/contract, column/row, circular tiling
constexpr int rasterpanel_ringslots = 16;

// The history of the four panels that keep one: 16 whole records each, the
// slot of the current record, and one pending step (-1, 0, +1).
struct rasterpanel_ring {
    uint8_t slots[rasterpanel_ringslots][140];
    int32_t index;
    int32_t step;
};
extern rasterpanel_ring rasterpanel_history[rasterpanel_rings];
extern int32_t rasterpanel_browse;  // 0 or below, shared by the four rings
extern int32_t rasterpanel_pending; // the panel's values differ from the last preview

// "Edit Raster: Enable" / "Disable" in the raster-layer actions.
void rasteredit_actions();
// The right column while raster editing is on (tools 0, 1 and 3..8).
void rasterpanel_draw();
// Enters tool 3..8 from the toolbar with its defaults.
void rasterpanel_enter(int tool);
// Apply of the parameter panels.
void project_applyrasteredit();
// Cancel (or Escape) of the parameter panels: 1 when the panel closed.
int rasterpanel_cancel();
// A ring index in 0..15 for any integer.
int rasterpanel_slot(int i);
