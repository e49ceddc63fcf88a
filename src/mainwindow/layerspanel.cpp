// The Canvas Layers panel. Top to bottom: the three head buttons, the
// actions block of the selected layer, the four common actions, then the
// list (title, group row, rows with the highest slot on top). Each item
// peels its own cell off the top of the panel's sector, so a block of any
// height can stand between them. A disabled action is a plain label with the
// same icon and text and no element name.
#include "mainwindow/layerspanel.h"
#include "mainwindow/elementids.h"

#include "gui/dialog.h"
#include "gui/element.h"
#include "gui/sector.h"
#include "gui/textedit/textedit.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "gui/widgets/values.h"
#include "mainwindow/canvasactions.h"
#include "mainwindow/canvasprops.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/editor.h"
#include "project/layer.h"
#include "project/layeractions.h"
#include "project/layertex.h"
#include "project/project.h"
#include "project/undo.h"
#include "render/drawstate.h"
#include "sys/dialog.h"
#include "sys/event.h"
#include "sys/input.h"
#include "sys/log.h"
#include "text/font.h"
#include "view/modes.h"
#include "view/view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

const int layer_typeicons[layer_types] = {icon_none, icon_rasterlayer, icon_pathslayer, icon_modellayer,
                                          icon_textlayer};

constexpr float layerspanel_buttonheight = 30.0f;
constexpr float layerspanel_titleheight = 38.0f;
constexpr float layerspanel_grouprowheight = 21.0f;
constexpr float layerspanel_groupwidth = 20.0f;
constexpr float layerspanel_togglewidth = 21.0f;
constexpr int layerspanel_keydelete = 78;

// Element ids: the head and common actions, the group cells, the scroll
// bar, then four per layer slot (name, group toggle, show/hide, remove).
enum layerspanel_id : int32_t {
    lp_properties = elementids_base(eid_layerspanel),
    lp_appearance,
    lp_addlayer,
    lp_duplicate,
    lp_mergedown,
    lp_moveup,
    lp_movedown,
    lp_group = lp_properties + 10,
    lp_scroll = lp_properties + 20,
    lp_rows = lp_properties + 100,
};
static_assert(elementids_holds(eid_layerspanel, lp_rows + project_maxlayers * 4 - 1));

static int32_t layerspanel_rowid(int slot, int cell)
{
    return lp_rows + slot * 4 + cell;
}

// Splits the panel's remaining sector: a cell of h pixels on top, the rest
// below it for the items that follow.
static void layerspanel_take(float h)
{
    gui_colsector(2, (double)h, 1.0);
}

static bool layerspanel_inuse(int slot)
{
    return slot >= 0 && slot < project_maxlayers && project.layers[slot].type != layer_free;
}

// ------------------------------------------------------------------ head

struct layerspanel_headbutton {
    const char *name;
    int32_t id;
    int icon;
    const char *label, *tooltip;
};

static const layerspanel_headbutton layerspanel_heads[3] = {
    {"canvas_properties", lp_properties, icon_canvasprops, "Canvas Properties",
     "Sets project size, machine-origin,\ncanvas resolution, etc..."},
    {"canvas_appearance", lp_appearance, icon_appearance, "Canvas Appearance",
     "Set project's canvas Z-gradient coloration."},
    {"canvas_addlayer", lp_addlayer, icon_addlayer, "Add Layer",
     "Add a new layer to the project canvas. Load\nexisting media, browse user-submitted content,\nor create a "
     "blank layer of a specified type."},
};

static void layerspanel_head()
{
    for (const layerspanel_headbutton &b : layerspanel_heads) {
        layerspanel_take(layerspanel_buttonheight);
        gui_elementid("%s", b.name);
        gui_tooltip("%s", b.tooltip);
        if (!gui_iconbutton(b.id, b.icon, 0, gui_interfacefont, "%s", b.label))
            continue;
        if (b.id == lp_addlayer) {
            gui_setdialog(dialog_addlayer);
        } else if (b.id == lp_properties) {
            canvasprops_load();
        } else {
            gui_sidepanel = sidepanel_appearance;
            gui_selectedlayer = -1;
        }
    }
    layerspanel_take(6.0f);
    gui_popsector();
}

// The label of the actions block, then the block itself.
static void layerspanel_actions(int sel)
{
    layerspanel_take(layerspanel_buttonheight);
    if (sel == -1)
        gui_label(icon_actions, 0, gui_interfacefont, "Canvas Actions");
    else
        gui_label(icon_actions, 0, gui_interfacefont, "%s-Layer Actions", layer_typenames[project.layers[sel].type]);
    canvasactions_draw(sel);
}

// ------------------------------------------------------------- duplicate

// Asked before the copy is made: a copy of a layer outside the current
// group would not show on the canvas the user looks at. The group to join,
// or -1.
static int layerspanel_askgroup(int slot)
{
    if (!layerspanel_inuse(slot) || project_blocking(busy_layerduplicate))
        return -1;
    if (project.layers[slot].groups >> project_layergroup & 1u)
        return -1;
    if (sys_messagebox("Layer Group",
                       "The duplicated layer does not belong to the current Layer Group. Would you like for it to be "
                       "included?",
                       2, 5, 0) != 1)
        return -1;
    return project_layergroup;
}

int layerspanel_duplicate()
{
    const int s = project_selectedlayer;
    const int n = project_duplicatelayer(s, layerspanel_askgroup(s));
    if (n >= 0)
        gui_selectedlayer = n;
    return n;
}

// ------------------------------------------------------- common actions

static int layerspanel_canmerge(int sel)
{
    if (sel <= 0 || !layerspanel_inuse(sel))
        return 0;
    int type = project.layers[sel].type;
    return (type == layer_raster || type == layer_paths) && project.layers[sel - 1].type == type;
}

// Swaps slots pair and pair + 1 with its undo event; the selection follows
// the moved layer to to.
// The selection follows the moved layer.
static void layerspanel_move(int up)
{
    int s = project_selectedlayer;
    if (s < 0 || s >= project_maxlayers)
        return;
    int to = project_movelayer(s, up);
    if (to >= 0)
        gui_selectedlayer = to;
}

static void layerspanel_common(int sel)
{
    int on = sel != -1;
    layerspanel_take(layerspanel_buttonheight);
    if (gui_namedaction(on && !project_blocking(busy_layerduplicate), lp_duplicate, "canvas_duplicatelayer",
                        "Create an exact duplicate\nof the currently active layer.", icon_duplicate, "Duplicate Layer"))
        layerspanel_duplicate();
    layerspanel_take(layerspanel_buttonheight);
    if (gui_namedaction(on && layerspanel_canmerge(sel), lp_mergedown, "canvas_mergedownlayer",
                        "Merge active layer with\nlower layer of same type.", icon_mergedown, "Merge Down Layer"))
        project_mergedownlayer = project_selectedlayer;
    int move = on && !project_blocking(busy_layermove);
    layerspanel_take(layerspanel_buttonheight);
    gui_rowsector(2, 0.5, 0.5);
    if (gui_namedaction(move, lp_moveup, "canvas_moveuplayer", "Move layer up in layers list.", icon_moveup, "Move Up"))
        layerspanel_move(1);
    if (gui_namedaction(move, lp_movedown, "canvas_movedownlayer", "Move layer down in layers list.", icon_movedown,
                        "Move Down"))
        layerspanel_move(0);
}

// ---------------------------------------------------------------- list

layerspanel_window layerspanel_visiblerows(float height, int count, float scroll)
{
    layerspanel_window w = {0, -1, 0};
    if (count <= 0)
        return w;
    int n = (int)(height / layerspanel_rowheight - 1.0f);
    if (n < 0)
        return w;
    w.first = (int)((float)std::max(0, count - n - 1) * scroll + 0.5f);
    w.last = std::min(w.first + n, count - 1);
    w.scrolls = w.first > 0 || w.last < count - 1;
    return w;
}

static void layerspanel_groups()
{
    layerspanel_take(layerspanel_grouprowheight);
    gui_rowsector(11, 1.0, 20.0, 20.0, 20.0, 20.0, 20.0, 20.0, 20.0, 20.0, 20.0, 20.0);
    gui_valuetext(gui_interfacefont, 0, "Group:");
    int busy = project_blocking(busy_layergroup) != 0;
    for (int g = 0; g < project_maxgroups; g++) {
        gui_tooltip("Show layer group %d.\n( %d layers )", g, (int)project_canvasjob.groupcount[g]);
        if (busy || g == project_layergroup) {
            gui_centerlabel(gui_interfacefont, "%1d", g);
            continue;
        }
        gui_elementid("canvas_layergroup%d", g);
        if (gui_button(lp_group + g, gui_interfacefont, 1, "%1d", g)) {
            project_layergroup = g;
            project_updatecanvas(0, canvas_view, (uint32_t)g);
        }
    }
}

static void layerspanel_name(int slot)
{
    const project_layer &l = project.layers[slot];
    const gui_rect *cell = gui_topsector();
    char shown[project_maxname + 4];
    gui_fittext(shown, sizeof(shown), l.name, cell ? cell->w : 0.0f, gui_interfacefont);
    int icon = layer_typeicons[l.type];
    if (slot == gui_selectedlayer && gui_sidepanel == sidepanel_layer) {
        gui_label(icon, 0, gui_interfacefont, "%s", shown);
        return;
    }
    gui_elementid("layer%02d", slot);
    gui_tooltip("Select %s-layer", layer_typenames[l.type]);
    if (gui_iconbutton(layerspanel_rowid(slot, 0), icon, 0, gui_interfacefont, "%s", shown)) {
        gui_selectedlayer = slot;
        gui_layerfromlist = 1;
    }
}

int layerspanel_toggle(int slot, layerspanel_togglebit what)
{
    const project_layer &l = project.layers[slot < 0 || slot >= project_maxlayers ? 0 : slot];
    const int done = what == toggle_group
                         ? project_setlayergroup(slot, project_layergroup, !(l.groups >> project_layergroup & 1u))
                         : project_setlayerhidden(slot, !(l.flags & layer_hidden));
    if (!done)
        return 0;
    // While the trace dialog holds a layer only the view is drawn again;
    // otherwise the group's canvas is composed anew.
    if (gui_dialogid == dialog_trace && gui_dialoglayer != -1)
        view_redraw = 1;
    else
        project_updatecanvas(1, canvas_view, (uint32_t)project_layergroup);
    return 1;
}

static void layerspanel_grouptoggle(int slot, bool blocked)
{
    const project_layer &l = project.layers[slot];
    int member = (int)(l.groups >> project_layergroup & 1u);
    int icon = member ? icon_groupin : icon_groupout;
    if (blocked) {
        gui_label(icon, 0, gui_interfacefont, nullptr);
        return;
    }
    gui_elementid("layer%02dgroup", slot);
    gui_tooltip("Click to %s group %d.", member ? "exclude layer from" : "include layer in", project_layergroup);
    if (gui_iconbutton(layerspanel_rowid(slot, 1), icon, 0, gui_interfacefont, nullptr))
        layerspanel_toggle(slot, toggle_group);
}

static void layerspanel_showhide(int slot, bool blocked)
{
    int hidden = (int)(project.layers[slot].flags & layer_hidden);
    int icon = hidden ? icon_hidden : icon_shown;
    if (blocked) {
        gui_label(icon, 0, gui_interfacefont, nullptr);
        return;
    }
    gui_elementid("layer%02d_showhide", slot);
    gui_tooltip("%s", hidden ? "Global show/enable layer." : "Global hide/disable layer.");
    if (gui_iconbutton(layerspanel_rowid(slot, 2), icon, 0, gui_interfacefont, nullptr))
        layerspanel_toggle(slot, toggle_hidden);
}

// The selected layer in its type's edit mode cannot be removed.
static int layerspanel_editing(int slot)
{
    if (slot != project_selectedlayer)
        return 0;
    switch (project.layers[slot].type) {
    case layer_raster:
        return project_rastertool != -1;
    case layer_paths:
        return project_pathslayeredit != -1;
    case layer_text:
        return project_textlayeredit != -1;
    default:
        return 0;
    }
}

static int layerspanel_deletekey()
{
    return input_keyframe[layerspanel_keydelete] && !input_keyprev[layerspanel_keydelete] && !text_editstate.string &&
           project_pathslayeredit == -1;
}

static void layerspanel_remove(int slot)
{
    if (layerspanel_editing(slot) || project_blocking(busy_layerremove)) {
        gui_label(icon_removelayer, 0, gui_interfacefont, nullptr);
        return;
    }
    gui_elementid("layer%02d_remove", slot);
    gui_tooltip("Delete layer from project's canvas.");
    int click = gui_iconbutton(layerspanel_rowid(slot, 3), icon_removelayer, 0, gui_interfacefont, nullptr);
    if (!click && !(slot == project_selectedlayer && layerspanel_deletekey()))
        return;
    char question[160];
    snprintf(question, sizeof(question), "Are you sure you want to delete layer[%02d] \"%s\" ?", slot,
             project.layers[slot].name);
    if (sys_messagebox("Delete Layer", question, 2, 5, 0) == 1)
        project_removelayer = slot;
}

static void layerspanel_row(int slot)
{
    layerspanel_take(layerspanel_rowheight);
    if (!layerspanel_inuse(slot)) {
        gui_centerlabel(gui_interfacefont, "ERROR");
        return;
    }
    gui_rowsector(4, 1.0, (double)layerspanel_togglewidth, (double)layerspanel_togglewidth,
                  (double)layerspanel_togglewidth);
    layerspanel_name(slot);
    bool blocked = project_blocking(busy_layertoggle) != 0;
    layerspanel_grouptoggle(slot, blocked);
    layerspanel_showhide(slot, blocked);
    layerspanel_remove(slot);
}

// The rows under the title and the group row; pops what is left of the panel.
static void layerspanel_rows()
{
    int count = numlayers;
    if (count <= 0) {
        layerspanel_take(layerspanel_rowheight);
        gui_centerlabel(gui_interfacefont, "( No Canvas Layers )");
        gui_popframe(0);
        return;
    }
    const gui_rect *area = gui_topsector();
    layerspanel_window w = layerspanel_visiblerows(area ? area->h : 0.0f, count, gui_layerscroll);
    // The list's extent is known before its rows, so the wheel over a row
    // scrolls the list, not the column around it.
    if (w.scrolls) {
        gui_rowsector(2, 1.0, (double)layerspanel_scrollwidth);
        gui_scrollposition = gui_layerscroll;
        gui_scrollextent = (float)count * layerspanel_rowheight;
    }
    for (int k = w.first; k <= w.last; k++)
        layerspanel_row(count - 1 - k);
    gui_popframe(0);
    if (!w.scrolls)
        return;
    gui_layerscroll = std::clamp(gui_scrollbar(lp_scroll), 0.0f, 1.0f);
}

constexpr int layerspanel_minrows = 5;

static void layerspanel_list()
{
    layerspanel_take(layerspanel_titleheight);
    gui_label(icon_layerslist, 0, gui_interfacefont, "Canvas Layers (%d)", numlayers);
    layerspanel_groups();
    layerspanel_take(3.0f);
    gui_popsector();
    // A low window keeps a few rows of the list: the column around the
    // panel scrolls to them, where the list would shrink to a row or two.
    const gui_rect *area = gui_topsector();
    const float least = (float)(std::min(numlayers, layerspanel_minrows) + 1) * layerspanel_rowheight;
    if (!area || area->h >= least) {
        layerspanel_rows();
        return;
    }
    gui_colsector(2, (double)least, 1.0);
    layerspanel_rows();
    gui_popframe(0);
}

void layerspanel_draw()
{
    int sel = layerspanel_inuse(gui_selectedlayer) ? gui_selectedlayer : -1;
    layerspanel_head();
    layerspanel_actions(sel);
    layerspanel_common(sel);
    layerspanel_list();
}
