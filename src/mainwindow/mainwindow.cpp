// The main window's pass, in its fixed order: what lies under every window
// (a finished upload started, the layer gizmo, the axis names and the
// measure read-outs), reset, the side panel of this frame, the full-screen
// window, the open dialog, then the layout from top left to bottom right
// (menus, mode tabs, panel title and body, toolbar, view area, right
// column, status strip) and the flush. What a panel or a dialog draws is its
// own component's; the pass only gives it its cell.
#include "mainwindow/mainwindow.h"

#include "cam/cam.h"
#include "gui/calls.h"
#include "gui/dialog.h"
#include "gui/drawlist.h"
#include "render/drawstate.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "text/font.h"
#include "gui/sector.h"
#include "gui/tutorial.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/scroll.h"
#include "mainwindow/addlayer.h"
#include "mainwindow/brushpanel.h"
#include "mainwindow/canvasprops.h"
#include "mainwindow/conlibdialog.h"
#include "mainwindow/dialogs.h"
#include "mainwindow/elements.h"
#include "mainwindow/fitscale.h"
#include "mainwindow/gcodeexport.h"
#include "mainwindow/import/loaders.h"
#include "mainwindow/layerprops.h"
#include "mainwindow/layerspanel.h"
#include "mainwindow/menus.h"
#include "mainwindow/settings.h"
#include "mainwindow/opapply.h"
#include "mainwindow/operations.h"
#include "mainwindow/pathgenalong.h"
#include "mainwindow/pathgenshapes.h"
#include "mainwindow/pathgenstroke.h"
#include "mainwindow/pathgentrace.h"
#include "mainwindow/pathsedit.h"
#include "mainwindow/rasterpanel.h"
#include "mainwindow/opeditor.h"
#include "mainwindow/simappearance.h"
#include "mainwindow/simpanel.h"
#include "mainwindow/statusline.h"
#include "mainwindow/textpanel.h"
#include "mainwindow/toolbar.h"
#include "mainwindow/tooldiagram.h"
#include "mainwindow/toollib.h"
#include "mainwindow/tools.h"
#include "mainwindow/tutorials.h"
#include "online/upload.h"
#include "project/busy.h"
#include "project/editor.h"
#include "project/project.h"
#include "project/undo.h"
#include "sys/config.h"
#include "sys/log.h"
#include "sys/main.h"
#include "view/gizmo.h"
#include "view/modes.h"
#include "view/backup.h"
#include "view/readout.h"
#include "view/simview.h"
#include "view/view.h"

#include <cmath>
#include <cstdio>

mainwindow_panelfn mainwindow_panels[panel_count];

// The built panels and dialogs take their entries, and the toolkit its
// dialog switch, before any pass runs.
static const int mainwindow_registered = [] {
    mainwindow_panels[panel_tools] = tools_panel;
    mainwindow_panels[panel_side + sidepanel_tool] = tools_editor;
    mainwindow_panels[panel_side + sidepanel_operation] = opapply_panel;
    mainwindow_panels[panel_tooldiagram] = tooldiagram_panel;
    mainwindow_panels[panel_simulation] = simpanel_draw;
    mainwindow_panels[panel_side + sidepanel_simop] = simpanel_operation;
    mainwindow_panels[panel_side + sidepanel_simlook] = simappearance_panel;
    mainwindow_panels[panel_side + sidepanel_canvas] = canvasprops_properties;
    mainwindow_panels[panel_side + sidepanel_appearance] = canvasprops_appearance;
    mainwindow_panels[panel_side + sidepanel_layer] = layerprops_draw;
    mainwindow_panels[panel_pathsedit] = pathsedit_panel;
    for (int tool = 0; tool <= 8; tool++)
        mainwindow_panels[panel_rasteredit + tool] = rasterpanel_draw;
    mainwindow_panels[panel_textedit] = textpanel_draw;
    mainwindow_panels[panel_tutorialbar] = tutorials_bar;
    settings_registerdialogs();
    addlayer_registerdialogs();
    pathgen_registershapes();
    toollib_registerdialogs();
    pathgen_registertrace();
    pathgen_registerstroke();
    tutorials_registerdialogs();
    gcodeexport_registerdialogs();
    pathgen_registeralong();
    operations_registerdialogs();
    fitscale_registerdialogs();
    textpanel_registerdialogs();
    brushpanel_registerdialogs();
    conlibdialog_registerdialogs();
    gui_dialogswitch = dialogs_switch;
    return 1;
}();

// The layer whose properties the side panel shows, -1 none.
static int32_t mainwindow_panellayer = -1;

struct mainwindow_tab {
    const char *name;
    int32_t mode;
    int icon;
    const char *title; // tooltip and panel title
    const char *status;
};

static const mainwindow_tab mainwindow_tabs[4] = {
    {"projectmode_canvas", mode_canvas, icon_canvasmode, "Project Canvas", "setup canvas, create/edit layers"},
    {"projectmode_tools", mode_tools, icon_toolsmode, "Project Tools", "create/edit tool definitions"},
    {"projectmode_operations", mode_operations, icon_opsmode, "Project Operations", "create/edit CNC operations"},
    {"projectmode_simulation", mode_simulation, icon_simmode, "Project Simulation", "simulate CNC operations"},
};

void mainwindow_start()
{
    gui_mainwindowpass = gui_mainwindow;
    mainwindow_panels[panel_canvas] = layerspanel_draw;
    mainwindow_panels[panel_operations] = operations_panel;
    // The viewport's backup must not write while a dialog is open.
    view_dialogid = [] { return gui_dialogid; };
    elements_start();
}

// Step 0, under every window of the pass. An upload the dialog finished
// preparing starts here, on the main thread, outside any job.
static void mainwindow_startupload()
{
    if (conlib_uploadpending())
        sys_upload();
}

static void mainwindow_text(int font, float x, float y, float depth, const float rgb[3], const char *text)
{
    float colour[4] = {rgb[0], rgb[1], rgb[2], 1.0f};
    gui_calls->text(font, (int)x, (int)y, depth, 0.0f, colour, text);
}

// The names of the axes at their projected ends; an end behind the view
// has no name.
static void mainwindow_axislabels()
{
    static const char *const names[3] = {"X", "Y", "Z"};
    static const float colours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0.75f, 1}};
    float w = (float)sys_drawable[0], h = (float)sys_drawable[1];
    for (int i = 0; i < 3; i++) {
        const view_axisend &a = view_axisends[i];
        if (a.depth > 1.0f)
            continue;
        mainwindow_text(gui_interfacefont, w * a.x - 4.0f, h * a.y - 6.0f, -0.01f * a.depth, colours[i], names[i]);
    }
}

// Whether any line the measure tool draws passes through the box (window
// pixels): the line is walked in steps of half a pixel.
static bool mainwindow_measurecrosses(const gui_rect &box, float w, float h)
{
    for (int i = 0; i < 7; i++) {
        if (view_measuretool.values[i] == 0.0f)
            continue;
        const float(&e)[2][2] = view_measuretool.ends[i];
        const float dx = w * (e[1][0] - e[0][0]), dy = h * (e[1][1] - e[0][1]);
        const int steps = (int)std::fmin(8192.0f, std::ceil(2.0f * std::sqrt(dx * dx + dy * dy))) + 1;
        for (int k = 0; k <= steps; k++) {
            const float x = w * e[0][0] + dx * (float)k / (float)steps, y = h * e[0][1] + dy * (float)k / (float)steps;
            if (x > box.x && x < box.x + box.w && y > box.y && y < box.y + box.h)
                return true;
        }
    }
    return false;
}

// The measure tool's distances beside the points it measured, in the units
// the measurement was made in.
static void mainwindow_measurereadouts()
{
    if (!view_measuretool.on || !view_measuretool.present)
        return;
    static const char *const labels[7] = {"3D", "X", "YZ", "Y", "XZ", "Z", "XY"};
    static const float green[3] = {0.4f, 1.0f, 0.0f};
    int units = view_measuretool.units;
    int decimals = units == 1 ? 3 : (units == 2 ? 2 : 0);
    const char *suffix = units == 1 ? "\"" : (units == 2 ? "mm" : " ");
    float w = (float)sys_drawable[0], h = (float)sys_drawable[1];
    // Each read-out goes inside the figure the lines make, where the canvas
    // under it is plain, unless another line runs there; then outside.
    float centre[2] = {0.0f, 0.0f};
    int ends = 0;
    for (int i = 0; i < 7; i++)
        if (view_measuretool.values[i] != 0.0f)
            for (int e = 0; e < 2; e++, ends++) {
                centre[0] += w * view_measuretool.ends[i][e][0];
                centre[1] += h * view_measuretool.ends[i][e][1];
            }
    if (ends > 0)
        centre[0] /= (float)ends, centre[1] /= (float)ends;
    char texts[7][96];
    gui_rect boxes[7];
    int n = 0;
    for (int i = 0; i < 7; i++) {
        float v = view_measuretool.values[i];
        if (v == 0.0f)
            continue;
        snprintf(texts[n], sizeof(texts[n]), "%s %.*f%s", labels[i], decimals, v, suffix);
        const uint64_t size = font_textsize(1, "%s", texts[n]);
        const float tw = (float)(uint32_t)size, th = (float)(size >> 32);
        const float a[2] = {w * view_measuretool.ends[i][0][0], h * view_measuretool.ends[i][0][1]};
        const float b[2] = {w * view_measuretool.ends[i][1][0], h * view_measuretool.ends[i][1][1]};
        gui_rect box = mainwindow_besideline(a, b, centre, 0, tw, th);
        if (mainwindow_measurecrosses(box, w, h))
            box = mainwindow_besideline(a, b, centre, 1, tw, th);
        boxes[n++] = box;
    }
    mainwindow_spreadlabels(boxes, n);
    for (int k = 0; k < n; k++)
        mainwindow_text(1, boxes[k].x, boxes[k].y, gui_textstate.depth, green, texts[k]);
}

gui_rect mainwindow_besideline(const float a[2], const float b[2], const float centre[2], int outside, float tw,
                               float th)
{
    constexpr float gap = 4.0f;
    const float mx = 0.5f * (a[0] + b[0]), my = 0.5f * (a[1] + b[1]);
    float dx = b[0] - a[0], dy = b[1] - a[1], len = std::sqrt(dx * dx + dy * dy);
    // A line too short to have a side: the read-out goes under its point.
    float nx = 0.0f, ny = 1.0f;
    if (len >= 1.0f) {
        nx = -dy / len, ny = dx / len;
        float side = nx * (mx - centre[0]) + ny * (my - centre[1]);
        if (side < 0.0f || (side == 0.0f && (ny < 0.0f || (ny == 0.0f && nx < 0.0f))))
            nx = -nx, ny = -ny;
        if (!outside && side != 0.0f)
            nx = -nx, ny = -ny;
    }
    // Far enough along the normal that the box's nearest corner clears the
    // line by the gap.
    const float s = 0.5f * (std::fabs(nx) * tw + std::fabs(ny) * th) + gap;
    return {std::trunc(mx + nx * s - 0.5f * tw), std::trunc(my + ny * s - 0.5f * th), tw, th};
}

void mainwindow_spreadlabels(gui_rect *boxes, int n)
{
    for (int k = 1; k < n; k++) {
        gui_rect &b = boxes[k];
        // Each pass moves the box below one it meets; the box only goes
        // down, so the passes end.
        for (bool moved = true; moved;) {
            moved = false;
            for (int j = 0; j < k; j++) {
                const gui_rect &o = boxes[j];
                if (b.x < o.x + o.w && o.x < b.x + b.w && b.y < o.y + o.h && o.y < b.y + b.h) {
                    b.y = o.y + o.h + 1.0f;
                    moved = true;
                }
            }
        }
    }
}

// Each panel's column scrolls when the window is too low for it: its last
// rows (Apply, Done) stay reachable at the window's smallest size.
constexpr int32_t mainwindow_scrollid = elementids_base(eid_panelscroll);
constexpr int32_t mainwindow_scrollbarid = mainwindow_scrollid + panel_count;
static_assert(elementids_holds(eid_panelscroll, mainwindow_scrollbarid + panel_count - 1));

// Takes the panel's cell: its function draws in it, or it stays empty.
static void mainwindow_panel(int which)
{
    if (which < 0 || which >= panel_count || !mainwindow_panels[which]) {
        gui_popframe(0);
        return;
    }
    gui_beginscroll(mainwindow_scrollid + which, mainwindow_scrollbarid + which);
    mainwindow_panels[which]();
    gui_endscroll();
}

// Step 1. The first pass runs after the configuration is loaded, which the
// start of the main window comes before.
static void mainwindow_reset()
{
    static bool configured = false;
    if (!configured) {
        simpanel_configure();
        settings_configure();
        configured = true;
    }
    gui_linewidth = mainwindow_linewidth;
    gui_sectorcount = 0;
    gui_depth = 0;
    gui_sectors[0] = {};
    if (gui_hotid == 0)
        gui_hotid = -1;
}

// Step 2, after taking the selection an undo replay left pending.
static void mainwindow_choosesidepanel()
{
    if (project_selectlayer != -1) {
        gui_selectedlayer = project_selectlayer;
        project_selectlayer = -1;
    }
    int32_t layer = project_selectedlayer;
    if (layer == -1) {
        if (gui_sidepanel == sidepanel_layer)
            gui_sidepanel = sidepanel_none;
        mainwindow_panellayer = -1;
        return;
    }
    if (projectmode == mode_canvas) {
        if (gui_sidepanel != sidepanel_layer || mainwindow_panellayer != layer) {
            gui_sidepanel = sidepanel_layer;
            mainwindow_panellayer = layer;
            gui_unappliedchanges = 0;
            layer_loadeditor(&project.layers[layer]);
        }
        return;
    }
    gui_selectedlayer = -1;
    gui_sidepanel = sidepanel_none;
    mainwindow_panellayer = -1;
}

// A tab can be clicked unless it is the current mode, its busy row says no,
// or (for every tab but the simulation's) the simulation plays: playback is
// the user's, not running work, and stops only when the user stops it.
static int mainwindow_tabenabled(int32_t mode)
{
    if (mode == projectmode)
        return 0;
    if (mode == mode_simulation)
        return !project_blocking(busy_simtab);
    return !sim_playing && !project_blocking(busy_modetab);
}

static void mainwindow_switchmode(const mainwindow_tab &t)
{
    projectmode = t.mode;
    gui_sidepanel = sidepanel_none;
    switch (t.mode) {
    case 1:
        gui_selectedop = -1;
        gui_selectedlayer = -1;
        break;
    case 2:
        gui_selectedtool = -1;
        break;
    default:
        gui_selectedop = -1;
        sim_playing = 0;
        break;
    }
    view_redraw = 1;
    sys_status("%s", t.status);
}

static void mainwindow_drawtabs()
{
    gui_rowsector(6, 0.5, 38.0, 38.0, 38.0, 38.0, 0.5);
    gui_popframe(0);
    for (int i = 0; i < 4; i++) {
        const mainwindow_tab &t = mainwindow_tabs[i];
        gui_tooltip("%s", t.title);
        if (!mainwindow_tabenabled(t.mode)) {
            gui_label(t.icon, 0, gui_interfacefont, "%s", "");
            continue;
        }
        gui_elementid("%s", t.name);
        if (gui_iconbutton(mainwindow_tabid + i, t.icon, 0, gui_interfacefont, "%s", ""))
            mainwindow_switchmode(t);
    }
    gui_popframe(0);
}

// Items 3 to 7 of the layout: the left column below the status strip's
// split and the work area's.
static void mainwindow_leftcolumn()
{
    gui_colsector(2, (double)mainwindow_menuheight, 1.0);
    menus_draw();
    gui_colsector(4, (double)mainwindow_gap, (double)mainwindow_tabheight, (double)mainwindow_tabgap, 1.0);
    gui_popsector();
    mainwindow_drawtabs();
    gui_popsector();
    gui_colsector(2, (double)mainwindow_titleheight, 1.0);
    if (projectmode >= mode_canvas && projectmode <= mode_simulation) {
        const mainwindow_tab &t = mainwindow_tabs[projectmode - 1];
        gui_label(t.icon, 0, gui_interfacefont, "%s", t.title);
        mainwindow_panel(panel_canvas + projectmode - 1);
    } else {
        gui_popframe(0);
        gui_popframe(0);
    }
}

// The first of the raster-edit, paths-edit and text-edit panels that is on,
// else the property panel of the side panel.
static int mainwindow_rightpanel()
{
    if (project_rastertool >= 0 && project_rastertool <= 8)
        return panel_rasteredit + project_rastertool;
    if (project_pathslayeredit != -1)
        return panel_pathsedit;
    if (project_textlayeredit != -1)
        return panel_textedit;
    if (gui_sidepanel >= sidepanel_canvas && gui_sidepanel <= sidepanel_simlook)
        return panel_side + gui_sidepanel;
    return -1;
}

// Item 8 to 10: toolbar, view area and right column.
static void mainwindow_rightarea()
{
    float toolbar = cfg_geti(cfg_smallviewbuttons) ? mainwindow_smalltoolbarheight : mainwindow_toolbarheight;
    gui_colsector(2, (double)toolbar, 1.0);
    toolbar_draw();
    gui_rowsector(2, 1.0, (double)cfg_geti(cfg_rightpanelwidth));
    if (gui_sidepanel == sidepanel_tool && gui_dialogid != dialog_loadtool)
        mainwindow_panel(panel_tooldiagram);
    else
        gui_popframe(0);
    mainwindow_panel(mainwindow_rightpanel());
}

void gui_mainwindow(int fps)
{
    mainwindow_startupload();
    layer_takedrawing();
    gcodeexport_take();
    layer_gizmo();
    mainwindow_axislabels();
    mainwindow_measurereadouts();
    mainwindow_reset();
    mainwindow_choosesidepanel();
    elements_takedialog();
    gui_beginwindow(mainwindow_windowid, 0.0f, 0.0f, 1.0f, 1.0f, 1, nullptr);
    dialogs_draw(mainwindow_statusheight);
    gui_colsector(2, 1.0, (double)mainwindow_statusheight);
    gui_rowsector(2, (double)cfg_geti(cfg_leftpanelwidth), 1.0);
    mainwindow_leftcolumn();
    mainwindow_rightarea();
    statusline_draw(fps);
    gui_end();
    if (tut_current != -1 && mainwindow_panels[panel_tutorialbar])
        mainwindow_panels[panel_tutorialbar]();
    elements_endframe();
    // Read by the toolkit's overlays, drawn after this pass.
    gui_viewdrag = view_gizmodrag[0] || view_gizmodrag[1];
}
