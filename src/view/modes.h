// The mode globals that tie the main window to the viewport: the main window
// writes them, the viewport reads them to choose what it draws and how the
// mouse edits. The toolkit never sees them.
#pragma once
#include <cstdint>

// The four tabs of the main window.
enum view_projectmode : int32_t {
    mode_canvas = 1,
    mode_tools = 2,
    mode_operations = 3,
    mode_simulation = 4,
};

// The property panels of the right column; 1 is not used.
enum view_sidepanel : int32_t {
    sidepanel_none = 0,
    sidepanel_canvas = 2,     // "Canvas Properties"
    sidepanel_appearance = 3, // "Canvas Appearance"
    sidepanel_layer = 4,      // "Layer Properties"
    sidepanel_tool = 5,       // the tool editor
    sidepanel_operation = 6,  // the operation editor
    sidepanel_simop = 7,      // the simulated operation
    sidepanel_simlook = 8,    // the simulation's appearance
};

extern int32_t projectmode;          // a view_projectmode
extern int32_t gui_selectedlayer;    // the layer chosen in the main window, -1 none
extern int32_t gui_layerfromlist;    // the selection came from the layers list (no scroll to it)
extern float gui_layerscroll;        // layers list position, 0 top (highest slots) .. 1 bottom
extern int32_t gui_unappliedchanges; // the open editor's working copy differs from its record
extern int32_t gui_selectedop;       // selected operation: list index, -1 none
extern int32_t gui_selectedtool;     // selected tool: 0-based project tool index, -1 none
extern int32_t gui_sidepanel;        // a view_sidepanel
// A property panel asks for a live Z-fill preview: the fraction 0..1 of the
// canvas height it would apply, which the panel owns. While it is set the
// selected raster-layer's picture is left out of the view's preview so the
// fill shows around the layer.
extern int32_t gui_zfillpreview;
extern const float *gui_zfillvalue;
// Requests the viewport serves at its next frame (-1 or 0 none).
extern int32_t project_removelayer;     // layer slot to remove, -1 none
extern int32_t project_mergedownlayer;  // layer slot to merge down, -1 none
extern int32_t gui_undorequest;         // 1: undo one canvas event
extern int32_t gui_redorequest;         // 1: redo one canvas event
