// The "Edit Raster" column (see rasterpanel.h). Contents:
//   switch     - "Edit Raster: Enable" / "Disable"
//   toolbar    - tool 0 and the entry of each panel
//   history    - the rings, the browse offset and the history row
//   flow       - title, change test, preview, Apply, Cancel of tools 3..8
//   selection  - the area-selection panel (tool 1)
// The preview is handed over only on frames where no composition runs and
// the last request has been taken, so a slider moved every frame never
// queues more than one preview, and the last values follow once it is idle.
#include "mainwindow/rasterpanel.h"

#include "gui/calls.h"
#include "gui/dialog.h"
#include "gui/drawlist.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/textedit/textedit.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "gui/widgets/values.h"
#include "mainwindow/brushpanel.h"
#include "mainwindow/rasterparams.h"
#include "project/actions.h"
#include "project/brush.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/rasteredit.h"
#include "project/rasterselect.h"
#include "project/transform.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/input.h"
#include "sys/log.h"
#include "view/modes.h"

#include <cmath>
#include <cstring>

// Offsets added to rasterpanel_id to give each widget its own element id. rp_entry0 reserves ten
// ids: the eight toolbar entries use +0..+7 and Done uses +8. rp_seltool reserves seven ids for
// the six shape buttons at place + k. rp_selmode reserves four, one per mode.
enum rasterpanel_place : int32_t {
    rp_enable,
    rp_entry0,              // + entry
    rp_back = rp_entry0 + 10,
    rp_forward,
    rp_apply,
    rp_cancel,
    rp_info,
    rp_seltool,             // + tool 1..6
    rp_selmode = rp_seltool + 7, // + mode
    rp_opacity = rp_selmode + 4,
    rp_zrange,
    rp_solid,
    rp_newlayer,
    rp_grow,
    rp_feather,
    rp_invert,
    rp_showcontents,
    rp_done,
};
// Every place up to rp_done must fall in the id range of eid_rasterpanel, so a place added after
// rp_done has to keep this assertion true.
static_assert(elementids_holds(eid_rasterpanel, rasterpanel_id + rp_done));

constexpr float rp_rowheight = 30.0f;
// The key read as held and the key read as pressed for the select-all shortcut in
// rp_selectiontools.
constexpr int rp_keyctrl = 74;
constexpr int rp_keya = 1;

// One ring per tool that keeps history; rp_ringof gives the ring of a tool.
rasterpanel_ring rasterpanel_history[rasterpanel_rings];
// Offset from ring.index of the record now shown. 0 is the current state, negative values go back,
// and it is never above 0.
int32_t rasterpanel_browse = 0;
// Nonzero while a preview is owed to the canvas. rasterpanel_enter, rp_takestep and rp_sendpreview
// set it, and only rp_sendpreview clears it, once the preview is sent.
int32_t rasterpanel_pending = 0;

// Indexed by tool. Tools 0..2 have empty entries because they never reach rp_toolpanel. The
// prefixes build element ids such as "levels_apply".
static const char *const rp_titles[9] = {"", "", "", "Adjust Levels", "Expand/Contract", "Draft Angle",
                                         "Column/Row Tiling", "Circular Tiling", "Quantize"};
static const char *const rp_prefixes[9] = {"", "", "", "levels", "expand", "draft", "tile2d", "tilering",
                                           "quantize"};

// C++ % keeps the dividend's sign, so the remainder is shifted up and wrapped again. With 8 slots,
// -1 gives -1 % 8 = -1, then 7 % 8 = 7, so any int, negative ones included, maps into
// 0..rasterpanel_ringslots-1.
int rasterpanel_slot(int i)
{
    return ((i % rasterpanel_ringslots) + rasterpanel_ringslots) % rasterpanel_ringslots;
}

// False for project_selectedlayer == -1, for an out-of-range index, and for a free slot.
static bool rp_layerselected()
{
    const int s = project_selectedlayer;
    return s >= 0 && s < project_maxlayers && project.layers[s].type != layer_free;
}

static void rp_row(float h = rp_rowheight)
{
    gui_colsector(2, (double)h, 1.0);
}

// ------------------------------------------------------------ switch

void rasteredit_actions()
{
    // The mode is on whenever project_rastertool is not -1; then only Disable is drawn and the
    // function returns before Enable.
    const int s = project_selectedlayer;
    rp_row();
    if (project_rastertool != -1) {
        // The && short-circuits, so project_rasterselect runs only on a click, and the status line
        // changes only when it succeeds.
        if (gui_namedaction(1, rasterpanel_id + rp_enable, "rasterlayer_edit_disable",
                            "Disable raster-layer editing mode.", icon_copytoraster, "Edit Raster: Disable") &&
            project_rasterselect(0))
            sys_status("raster-editing mode disabled");
        return;
    }
    // Enable needs a selected raster layer that is shown, and neither the trace nor the
    // along-paths dialog may be open.
    const bool can = rp_layerselected() && project.layers[s].type == layer_raster &&
                     project_layershown(project.layers[s]) && gui_dialogid != dialog_trace && gui_dialogid != dialog_alongpaths;
    if (gui_namedaction(can, rasterpanel_id + rp_enable, "rasterlayer_edit_enable", "Enable raster-layer editing mode.",
                        icon_copytoraster, "Edit Raster: Enable") &&
        project_rasterselect(1))
        sys_status("raster-editing mode enabled");
}

// ------------------------------------------------------------ toolbar

struct rp_entry {
    const char *element, *label, *tip;
    int tool;
};
// Drawn two per row in this order. The array index k also gives the button's id, rasterpanel_id +
// rp_entry0 + k, and tool is what rasterpanel_enter receives.
static const rp_entry rp_entries[8] = {
    {"raster_areaselection", "Area Selection",
     "Select area of raster-layer to confine edits\nto, or copy to a new raster-layer.", 1},
    {"raster_manualbrush", "Manual Brush",
     "Manual brush-stroke editing of raster-layer\nusing a parametrically defined brush.", 2},
    {"raster_adjustlevels", "Adjust Levels", "Re-map raster-layer height values\nusing a 2D line-graph function.", 3},
    {"raster_expandcontract", "Expand/Contract", "Uniformly inflate or deflate the\nraster-layer by a specified radius.", 4},
    {"raster_draftangle", "Draft Angle", "Apply draft angle to raster-layer.", 5},
    {"raster_2dtiling", "2D Tiling", "Column and row tiling of raster-layer.", 6},
    {"raster_circulartiling", "Circular Tiling", "Concentric tiling of raster-layer.", 7},
    {"raster_quantize", "Quantize", "Quantize layer to a number of levels.", 8},
};

// Only tools 3, 4, 6 and 7 keep history. The -1 for the others turns off both the history row and
// the saving of a ring slot in project_applyrasteredit.
static int rp_ringof(int tool)
{
    switch (tool) {
    case 3:
        return 0;
    case 4:
        return 1;
    case 6:
        return 2;
    case 7:
        return 3;
    default:
        return -1;
    }
}

// Out-of-range tools are ignored. Tools 7 and 8 are refused without a selected layer, matching the
// plain labels rp_toolbar draws for them.
void rasterpanel_enter(int tool)
{
    if (tool < 1 || tool > 8)
        return;
    if ((tool == 7 || tool == 8) && !rp_layerselected())
        return;
    // Parameter tools start from their defaults, at the current history state, with no step
    // waiting.
    if (tool >= 3) {
        rasterparams_defaults(tool);
        if (rp_ringof(tool) >= 0) {
            rasterpanel_browse = 0;
            rasterpanel_history[rp_ringof(tool)].step = 0;
        }
        // Column/row tiling enters showing the layer as it is.
        rasterpanel_pending = tool != 6;
        // Cleared so that Cancel right after entry asks nothing.
        gui_unappliedchanges = 0;
    }
    project_setrastertool(tool);
}

// The eight entries are laid out as four rows of two. Done leaves the mode entirely rather than
// only returning to tool 0.
static void rp_toolbar()
{
    rp_row();
    gui_label(icon_blank, 0, gui_interfacefont, "Edit Raster");
    for (int i = 0; i < 8; i += 2) {
        rp_row();
        gui_rowsector(2, 1.0, 1.0);
        for (int k = i; k < i + 2; k++) {
            const rp_entry &e = rp_entries[k];
            // Without a selected layer these tools are shown as text, so rasterpanel_enter is
            // never asked for them.
            if ((e.tool == 7 || e.tool == 8) && !rp_layerselected()) {
                gui_label(icon_blank, 0, gui_interfacefont, "%s", e.label);
                continue;
            }
            gui_name(e.element, e.tip);
            if (gui_button(rasterpanel_id + rp_entry0 + k, gui_interfacefont, 0, "%s", e.label))
                rasterpanel_enter(e.tool);
        }
    }
    gui_colsector(3, 1.0, (double)rp_rowheight, 0.0);
    gui_popframe(0);
    gui_elementid("raster_done");
    if (gui_iconbutton(rasterpanel_id + rp_entry0 + 8, icon_paneldone, 0, gui_interfacefont, "Done Editing") &&
        project_rasterselect(0))
        sys_status("raster-editing mode disabled");
}

// ------------------------------------------------------------ history

static float rp_recordtime(int tool)
{
    int size = 0;
    const float *r = (const float *)rasterparams_record(tool, &size);
    return r ? r[0] : 0.0f;
}

// Draws back and forward buttons around the time of the record shown. The buttons only set
// ring.step; rp_takestep acts on it later in the same rp_toolpanel call.
static void rp_historyrow(int tool)
{
    rasterpanel_ring &ring = rasterpanel_history[rp_ringof(tool)];
    const int shown = rasterpanel_slot(ring.index + rasterpanel_browse);
    const long t = (long)rp_recordtime(tool);
    // The time is folded into a day as h:m:s; for example t = 3725 gives 01:02:05.
    const long h = (t / 3600) % 24, m = (t / 60) % 60, s = t % 60;
    rp_row();
    gui_rowsector(3, (double)rp_rowheight, 1.0, (double)rp_rowheight);
    // Back is offered unless the record shown sits in slot 0, the same limit rp_takestep keeps. A
    // blank label fills the cell in place of the button.
    if (shown != 0) {
        gui_elementid("%s_history_back", rp_prefixes[tool]);
        if (gui_iconbutton(rasterpanel_id + rp_back, icon_undo, 0, gui_interfacefont, nullptr))
            ring.step = -1;
    } else {
        gui_label(icon_undo, 0, gui_interfacefont, " ");
    }
    // For Adjust Levels, a zero time stamp is shown as the current state rather than 00:00:00.
    if (tool == 3 && h == 0 && m == 0 && s == 0)
        gui_centerlabel(gui_interfacefont, "History: < current state > ");
    else
        gui_centerlabel(gui_interfacefont, "History: %02ld:%02ld:%02ld", h, m, s);
    // Forward exists only while browsing back, since browse never goes above 0.
    if (rasterpanel_browse != 0) {
        gui_elementid("%s_history_forward", rp_prefixes[tool]);
        if (gui_iconbutton(rasterpanel_id + rp_forward, icon_redo, 0, gui_interfacefont, nullptr))
            ring.step = 1;
    } else {
        gui_label(icon_redo, 0, gui_interfacefont, " ");
    }
}

// A pending step is taken on a frame with no preview waiting: the record
// shown becomes the panel's record. Leaving the current state first keeps
// it in its slot, so coming back forward finds the edit, not the defaults.
static int rp_takestep(int tool)
{
    rasterpanel_ring &ring = rasterpanel_history[rp_ringof(tool)];
    // A step waits while a preview is still owed, so every record shown reaches the canvas before
    // the next step.
    if (rasterpanel_pending || ring.step == 0)
        return 0;
    int size = 0;
    void *rec = rasterparams_record(tool, &size);
    const int next = rasterpanel_browse + ring.step;
    // The step is cleared before the checks, so a refused step is dropped rather than retried
    // every frame.
    ring.step = 0;
    // Forward past the current state is refused, and so is going back when the record shown is in
    // slot 0. For example, with index 3, browse 0 and step -1, the edit is saved to slot 3, browse
    // becomes -1, and slot 2 is loaded.
    if (next > 0 || (rasterpanel_slot(ring.index + rasterpanel_browse) == 0 && next < rasterpanel_browse))
        return 0;
    if (rasterpanel_browse == 0)
        memcpy(ring.slots[rasterpanel_slot(ring.index)], rec, (size_t)size);
    rasterpanel_browse = next;
    // The loaded values are previewed on the next idle frame, and the 1 returned marks unapplied
    // changes.
    rasterpanel_pending = 1;
    memcpy(rec, ring.slots[rasterpanel_slot(ring.index + rasterpanel_browse)], (size_t)size);
    return 1;
}

// ------------------------------------------------------------ flow

void project_applyrasteredit()
{
    // The tool is read before project_setrastertool(0) at the end resets it.
    const int tool = project_rastertool;
    // Refused before anything is recorded: the panel stays open with the
    // values as they are.
    if (project_selectedlayer != -1 && project_refuse(busy_rasteredit, "project_applyrasteredit"))
        return;
    // The layer must get the values the panel shows, even when the canvas
    // was too busy to take the last preview.
    if (tool >= 3 && tool <= 8 && rasterparams_changed(tool))
        rasterparams_send(tool);
    // For tools with history, the applied values are stamped with the time and saved in the
    // current slot. The index then advances one slot, and that new slot gets the record as reset
    // by rasterparams_defaults. With index 3, the edit lands in slot 3 and slot 4 becomes the
    // fresh current state.
    const int ri = rp_ringof(tool);
    if (ri >= 0) {
        rasterpanel_ring &ring = rasterpanel_history[ri];
        int size = 0;
        float *rec = (float *)rasterparams_record(tool, &size);
        rec[0] = (float)sys_time.load();
        memcpy(ring.slots[rasterpanel_slot(ring.index)], rec, (size_t)size);
        ring.index = rasterpanel_slot(ring.index + 1);
        rasterpanel_browse = 0;
        rasterparams_defaults(tool);
        if (tool == 7)
            rasterparams_tileringrec.radius *= 2.0f; // Apply leaves a wider ring than entry
        memcpy(ring.slots[ring.index], rec, (size_t)size);
    }
    // Without a selected layer only an error is logged, but history is still recorded and the
    // panel still closes.
    if (project_selectedlayer == -1)
        sys_error("project_applyrasteredit: no layer selected!");
    else
        layer_processraster();
    gui_unappliedchanges = 0;
    project_setrastertool(0);
}

int rasterpanel_cancel()
{
    // Asks only when there are unapplied changes. Any answer other than 1 keeps the panel open and
    // returns 0.
    if (gui_unappliedchanges &&
        gui_calls->messagebox("Discard Raster Edit?", "Discard any changes to the layer that have not been applied?", 2, 5,
                       0) != 1)
        return 0;
    gui_unappliedchanges = 0;
    project_setrastertool(0);
    // The layer's depth is marked stale and the canvas updated, so the layer is redrawn after
    // leaving the tool.
    if (rp_layerselected())
        project_staledepth(project_selectedlayer);
    project_updatecanvas(0, 1, (uint32_t)project_layergroup);
    return 1;
}

static bool rp_composing()
{
    return project_blocking(busy_rasterpreview) != 0;
}

static void rp_sendpreview(int tool)
{
    // pending is set even on frames that cannot send, so a change made while busy is sent later
    // rather than lost.
    if (rasterparams_changed(tool))
        rasterpanel_pending = 1;
    if (rasterpanel_pending && !rp_composing() && !raster_previewrefresh) {
        rasterparams_send(tool);
        rasterpanel_pending = 0;
    }
}

// Apply is checked before Cancel, so a frame reporting both applies. Escape cancels only when no
// dialog is open and takes the key, so closing a dialog with Escape does not also cancel the edit.
static void rp_applyrow(int tool)
{
    rp_row();
    gui_rowsector(2, 1.0, 1.0);
    const gui_rect *cell = gui_topsector();
    // While edits are unapplied, the Apply/Cancel row's rectangle is handed to gui_attentionrect.
    if (gui_unappliedchanges && cell)
        gui_attentionrect = *cell;
    // While the layers are read or written elsewhere Apply is a label: the
    // edit would be refused.
    int apply = 0;
    if (project_blocking(busy_rasteredit)) {
        gui_label(icon_panelapply, 0, gui_interfacefont, "Apply");
    } else {
        gui_elementid("%s_apply", rp_prefixes[tool]);
        apply = gui_iconbutton(rasterpanel_id + rp_apply, icon_panelapply, 0, gui_interfacefont, "Apply");
    }
    gui_elementid("%s_cancel", rp_prefixes[tool]);
    const int cancel = gui_iconbutton(rasterpanel_id + rp_cancel, icon_paneldone, 0, gui_interfacefont, "Cancel");
    if (apply)
        project_applyrasteredit();
    else if (cancel || (gui_dialogid == dialog_none && gui_takeescape()))
        rasterpanel_cancel();
}

// The order matters. The history row sets a step, the body may change values, and rp_takestep then
// loads a history record over them. rp_sendpreview comes last, so a change or step made this frame
// can be sent in the same frame.
static void rp_toolpanel(int tool)
{
    rp_row();
    gui_label(icon_blank, 0, gui_interfacefont, "Edit Raster: %s", rp_titles[tool]);
    const bool history = rp_ringof(tool) >= 0;
    if (history)
        rp_historyrow(tool);
    if (rasterparams_body(tool))
        gui_unappliedchanges = 1;
    if (history && rp_takestep(tool))
        gui_unappliedchanges = 1;
    rp_sendpreview(tool);
    rp_applyrow(tool);
}

// ------------------------------------------------------------ selection

static const char *const rp_selectionhelp =
    "Selections confine the editing functions, manual brush strokes included, to the selected area of the "
    "raster-layer, or are copied to a new raster-layer with New Layer From Selection.\n\n"
    "Rectangles, ellipses and polygons are drawn in the view: click and drag (SHIFT keeps a square or circle, "
    "CTRL draws symmetrically about the first point), or click a series of polygon vertices. The height-range "
    "tool selects everything within the Z-Range of the clicked point's canvas height, and the contiguous-area "
    "tool only what is connected to it.\n\n"
    "Replace starts a new selection, Merge adds to the current one, Remove takes away from it and Intersect keeps "
    "only what both share.";

// A button of the panel's rows of tools and modes.
struct rp_buttonentry {
    const char *element, *tip, *label;
};
// Entry 0, All, is an action. Entries 1..5 select shape tools 2..6, so Value is tool 5 and Wand is
// tool 6.
static const rp_buttonentry rp_selshapes[6] = {
    {"select_tool_all", "Select all.\n(CTRL+A)", "All"},
    {"select_tool_rect", "Select a rectangle: click-and-drag.\nSHIFT: square, CTRL: symmetrical.", "Rect"},
    {"select_tool_ellipse", "Select an ellipse: click-and-drag.\nSHIFT: circular, CTRL: symmetrical.", "Ellipse"},
    {"select_tool_poly", "Select a polygon: click a series\nof polygon vertices.", "Poly"},
    {"select_tool_value", "Click a point to select everything within\nZ-Range of its canvas height.", "Value"},
    {"select_tool_wand", "Click a point to select the contiguous area\nwithin Z-Range of its canvas height.", "Wand"},
};
static const rp_buttonentry rp_selmodes[4] = {
    {"select_mode_replace", "Replace current selection.", "Replace"},
    {"select_mode_merge", "Merge with current selection.", "Merge"},
    {"select_mode_remove", "Remove from current selection.", "Remove"},
    {"select_mode_intersect", "Intersect with current selection.", "Intersect"},
};

static void rp_selectall()
{
    selection_all();
    view_redraw = 1;
}

// A row of buttons with the current entry drawn as a plain label: the index
// clicked, or -1.
static int rp_buttonrow(const rp_buttonentry *entries, int n, int current, int32_t place)
{
    rp_row();
    gui_rowsector(n, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0);
    int clicked = -1;
    for (int k = 0; k < n; k++) {
        if (k == current) {
            gui_centerlabel(gui_interfacefont, "%s", entries[k].label);
            continue;
        }
        gui_name(entries[k].element, entries[k].tip);
        if (gui_button(rasterpanel_id + place + k, gui_interfacefont, 1, "%s", entries[k].label))
            clicked = k;
    }
    return clicked;
}

static void rp_selectiontools()
{
    // Entry k > 0 is the shape tool k + 1; "all" is an action, never current.
    const int k = rp_buttonrow(rp_selshapes, 6, selection_tool - 1 >= 1 ? selection_tool - 1 : -1, rp_seltool);
    // The shortcut is skipped while a text field is being edited.
    if (k == 0 || (input_keys[rp_keyctrl] && input_pressed(rp_keya) && !text_editstate.string))
        rp_selectall();
    else if (k > 0)
        selection_tool = k + 1;
}

static void rp_selectionmodes()
{
    rp_row();
    gui_centerlabel(gui_interfacefont, "Selection Mode:");
    // The button index is stored as the mode, so the order of rp_selmodes is the order of the
    // config values 0..3.
    const int k = rp_buttonrow(rp_selmodes, 4, cfg_geti(cfg_selectmode), rp_selmode);
    if (k >= 0)
        cfg_seti(cfg_selectmode, k);
}

static void rp_selectionvalues()
{
    rp_row();
    gui_rowsector(2, 96.0, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "Opacity:");
    gui_tooltip("Opacity to create new selections at.");
    gui_elementid("select_opacity");
    // Opacity is kept as 0..1 and shown as a percentage: a stored 0.5 shows 50%, and the slider's
    // 50 is stored as 0.5.
    cfg_setf(cfg_selectopacity, gui_valueslider(rasterpanel_id + rp_opacity, "%.0f%%",
                                                cfg_getf(cfg_selectopacity) * 100.0f, 0.0f, 100.0f, 1.0f) *
                                    0.01f);
    // Z-Range and Solid Selection apply only to the Value and Wand tools (5 and 6), the two that
    // pick by the clicked point's height.
    if (selection_tool != 5 && selection_tool != 6)
        return;
    rp_row();
    gui_rowsector(2, 96.0, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "Z-Range:");
    gui_tooltip("Layer Z-size height difference above/below\nselected point to include in selection.");
    gui_elementid("select_z_range");
    cfg_setf(cfg_selectzrange,
             gui_valueslider(rasterpanel_id + rp_zrange, "%1.2f", cfg_getf(cfg_selectzrange), 0.0f, 0.99f, 0.01f));
    rp_row();
    gui_tooltip("All of selected height range is selected at current Opacity.\nDisable to modulate selection "
                "opacity by height difference.");
    gui_elementid("select_solid");
    cfg_seti(cfg_selectsolid, gui_checkbox(rasterpanel_id + rp_solid, cfg_geti(cfg_selectsolid), "Solid Selection"));
}

// One of the four mask actions: a button while a mask exists, else a label.
static int rp_maskaction(int32_t place, const char *element, const char *tip, const char *label)
{
    rp_row();
    if (!selectionmap) {
        gui_label(icon_blank, 0, gui_interfacefont, "%s", label);
        return 0;
    }
    gui_name(element, tip);
    return gui_button(rasterpanel_id + place, gui_interfacefont, 0, "%s", label);
}

static void rp_selectionactions()
{
    // Expand/Contract and Feather open dialogs that take a radius, while Invert acts at once and
    // asks for a redraw.
    if (rp_maskaction(rp_newlayer, "select_newlayer", "Create a new raster-layer using\nthe currently selected area.",
                      "New Layer From Selection"))
        selection_newlayer();
    if (rp_maskaction(rp_grow, "select_expandcontract", "Increase or decrease selection\narea by a specified radius.",
                      "Expand/Contract Selection"))
        gui_setdialog(dialog_grow);
    if (rp_maskaction(rp_feather, "select_feather", "Feather selected area by a specified radius.",
                      "Feather Selection"))
        gui_setdialog(dialog_feather);
    if (rp_maskaction(rp_invert, "select_invert", "Swap selected/unselected areas.", "Invert Selection")) {
        selection_invert();
        view_redraw = 1;
    }
}

static void rp_selectionpanel()
{
    rp_row();
    gui_rowsector(2, 1.0, (double)rp_rowheight);
    gui_label(icon_blank, 0, gui_interfacefont, "Area Selection");
    gui_tooltip("Info: Click me for usage information, tips, and tricks!");
    gui_infobutton(rasterpanel_id + rp_info, rp_selectionhelp);
    rp_selectiontools();
    rp_selectionmodes();
    rp_selectionvalues();
    rp_selectionactions();
    brushpanel_showcontents(rasterpanel_id + rp_showcontents, "select_showcontents");
    rp_row();
    gui_elementid("select_done");
    // Done or Escape, with no dialog open, returns to the toolbar without the unapplied-changes
    // question the tool panels ask.
    if (gui_iconbutton(rasterpanel_id + rp_done, icon_paneldone, 0, gui_interfacefont, "Done") ||
        (gui_dialogid == dialog_none && gui_takeescape()))
        project_setrastertool(0);
}

// Draws the panel of project_rastertool. With no top sector it returns before drawing anything or
// popping the frame.
void rasterpanel_draw()
{
    if (!gui_topsector())
        return;
    const int tool = project_rastertool;
    if (tool == 0)
        rp_toolbar();
    else if (tool == 1)
        rp_selectionpanel();
    else if (tool == 2)
        brushpanel_draw();
    else if (tool >= 3 && tool <= 8)
        rp_toolpanel(tool);
    gui_popframe(0);
}
