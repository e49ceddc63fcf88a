// Dialog switching: the number of the open dialog of the main window and the
// one function that changes it, handing the teardown of the dialog left and
// the set-up of the dialog opened to the main window's hook, and letting go
// of every element state so that no press or open drop-down survives a switch.
#pragma once
#include <cstdint>

// The main window's dialogs by number; 0 is none. The numbers are the
// dialog table's keys and what the tutorials and the tests name.
enum gui_dialognum : int32_t {
    dialog_none = 0,
    dialog_uisettings = 8,
    dialog_viewsettings = 9,
    dialog_simsettings = 10,
    dialog_camsettings = 11,
    dialog_themes = 13,
    dialog_addlayer = 14,
    dialog_shapes = 15,
    dialog_loadtool = 16,
    dialog_trace = 17,
    dialog_stroke = 18,
    dialog_about = 19,
    dialog_export = 20,
    dialog_alongpaths = 21,
    dialog_optype = 22,
    dialog_fit = 23,
    dialog_scale = 24,
    dialog_charmap = 25,
    dialog_grow = 26,
    dialog_feather = 27,
    dialog_tutorials = 28,
    dialog_library = 29,
    dialog_upload = 30,
};

extern int32_t gui_dialogid;       // open dialog, 0 none; written only by gui_setdialog
extern int32_t gui_dialoglayer;    // the selected layer at the last switch, -1 none; the switch hook writes it
extern int32_t gui_alongpathspreview; // the Along Path(s) dialog previews its result

// The main window's side of a switch, set at its start-up: tears down the
// dialog left, sets up dialog opening and returns the dialog that opens (0
// when its set-up refused). Null: dialogs switch with no set-up at all.
extern int32_t (*gui_dialogswitch)(int32_t leaving, int32_t opening);

// Closes the open dialog and opens dialog n (0: none), through the switch
// hook; a set-up that refuses (as "Upload Layer" does for a layer that is
// neither a raster- nor a paths-layer) leaves every dialog closed.
void gui_setdialog(int32_t n);

// One Escape closes the topmost thing only: a text edit, then the open
// dialog, then what lies under it. An edit beneath the dialogs
// (text_underdialogs: a text-layer's text) comes below an open dialog.
// 1 when Escape is the text edit's: one is open and no dialog is above it.
// The keyboard asks as the key goes down, before it offers the key.
int gui_editownsescape();
// Escape went down in this frame, no text edit owns it, and nothing has
// taken it yet: the first caller takes it (1), every later one in the
// frame sees it gone (0). The open dialog asks before the panels under it,
// so one key closes one window.
int gui_takeescape();
// The frame's start: Escape is free to take again, unless it went to a text
// edit (and ended it) before this frame.
void gui_freeescape();
