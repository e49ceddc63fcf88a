// The canvas-mode panel of the main window: the head buttons, the actions
// block of the selected layer, the four common layer actions (duplicate,
// merge down, move up and down) and the Canvas Layers list with its groups
// and per-row toggles. Clicks act on the project at once or leave a request
// (removal, merge-down, selection) that the viewport serves next frame.
#pragma once
#include "gui/widgets/named.h"
#include "project/project.h"

#include <cstdint>

// Icons of the layer types, by type 0..4.
extern const int layer_typeicons[layer_types];


constexpr float layerspanel_rowheight = gui_listrowheight;
constexpr float layerspanel_scrollwidth = 16.0f;

// The rows of the list that show in a rows area of the given height with
// count layers at scroll position 0..1: row k shows slot count - 1 - k.
struct layerspanel_window {
    int32_t first, last; // rows shown, last < first when none
    int32_t scrolls;     // the 16-px scroll column is split off
};
layerspanel_window layerspanel_visiblerows(float height, int count, float scroll);

// The one copy of a layer made by Duplicate Layer, placed after the
// selected layer, with its undo event: the new slot, or -1 (logged) when
// nothing was selected, its data could not be copied or a job reads the
// layers.
int layerspanel_duplicate();

// A row's toggle of the selected group's membership or of the global
// visibility of the layer in slot, with its undo event and a new canvas:
// 1, or 0 (logged, on the status line) while a job reads the layers.
enum layerspanel_togglebit { toggle_group, toggle_hidden };
int layerspanel_toggle(int slot, layerspanel_togglebit what);

// The panel function of canvas mode: takes the top sector and pops it.
void layerspanel_draw();
