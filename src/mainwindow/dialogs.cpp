// The dialog table and the placement every dialog window shares. Bodies are
// filled in by the dialogs' own components; until one is, its dialog shows
// its title bar and a "Cancel" button, so no menu item leads to a window that
// cannot be closed.
#include "mainwindow/dialogs.h"
#include "mainwindow/toollib.h"

#include "gui/dialog.h"
#include "render/drawstate.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "mainwindow/addlayer.h"
#include "mainwindow/brushpanel.h"
#include "mainwindow/conlibdialog.h"
#include "mainwindow/fitscale.h"
#include "mainwindow/gcodeexport.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/operations.h"
#include "mainwindow/pathgenalong.h"
#include "mainwindow/pathgenshapes.h"
#include "mainwindow/pathgenstroke.h"
#include "mainwindow/pathgentrace.h"
#include "mainwindow/settings.h"
#include "mainwindow/textpanel.h"
#include "mainwindow/tutorials.h"
#include "project/project.h"
#include "sys/main.h"

#include <cmath>
#include <cstdio>

// The Trace dialog names the layer it traces.
static const char *dialogs_tracetitle()
{
    static char title[128];
    int32_t l = gui_dialoglayer;
    const char *name = l >= 0 && l < project_maxlayers ? project.layers[l].name : "Layer";
    snprintf(title, sizeof(title), "Trace %s to Paths-Layer", name);
    return title;
}

// In the order the pass tests them.
dialogs_entry dialogs_table[] = {
    {dialog_uisettings, 375.0f, 0, "UI Settings", nullptr, settings_uidialog, dialogs_keepwhole},
    {dialog_viewsettings, 450.0f, 0, "View Settings", nullptr, settings_viewdialog, dialogs_keepwhole},
    {dialog_simsettings, 400.0f, 0, "Simulation Settings", nullptr, settings_simdialog, dialogs_keepwhole},
    {dialog_camsettings, 400.0f, 0, "CNC/CAM Settings", nullptr, settings_camdialog, dialogs_keepwhole},
    {dialog_themes, 350.0f, 0, "Predefined Themes", nullptr, settings_themesdialog, dialogs_keepwhole},
    {dialog_addlayer, 500.0f, 50, "Add Layer", nullptr, addlayer_draw, nullptr},
    {dialog_shapes, 500.0f, 0, "Shapes From Paths", nullptr, pathgen_shapesdialogbody, nullptr},
    {dialog_loadtool, 450.0f, 0, "Load Tool", toollib_title, toollib_dialog, nullptr},
    {dialog_trace, 400.0f, 0, "Trace %s to Paths-Layer", dialogs_tracetitle, pathgen_tracedialogbody, nullptr},
    {dialog_stroke, 500.0f, 0, "Stroke Paths", nullptr, pathgen_strokedialogbody, nullptr},
    {dialog_about, 0.0f, 96, "About", textwindow_title, textwindow_dialog, nullptr},
    {dialog_export, 400.0f, 0, "Export G-Code", nullptr, gcodeexport_dialog, nullptr},
    {dialog_alongpaths, 560.0f, 0, "Raster Along Path(s)", pathgen_alongtitle, pathgen_alongdialogbody, nullptr},
    {dialog_optype, 0.0f, 0, "Operation Type", nullptr, operations_typechooser, operations_placechooser},
    {dialog_fit, 500.0f, 126, "Fit Canvas to Layers", nullptr, fitscale_fitbody, nullptr},
    {dialog_scale, 450.0f, 357, "Scale by Geometry", nullptr, fitscale_scalebody, nullptr},
    {dialog_charmap, 0.0f, 0, "Character Map", nullptr, textpanel_charmap, nullptr},
    {dialog_grow, 450.0f, 0, "Expand/Contract Selection", nullptr, selectgrow_dialog, nullptr},
    {dialog_feather, 450.0f, 0, "Feather Selection", nullptr, selectfeather_dialog, nullptr},
    {dialog_tutorials, 470.0f, 35, "Interactive Tutorials", nullptr, tutorials_dialog, nullptr},
    {dialog_library, 850.0f, 0, "Content Library", nullptr, conlibdialog_library, nullptr},
    {dialog_upload, 850.0f, 0, "Upload Layer", nullptr, conlibdialog_upload, nullptr},
};
const int dialogs_count = (int)(sizeof(dialogs_table) / sizeof(dialogs_table[0]));

dialogs_entry *dialogs_find(int32_t n)
{
    for (dialogs_entry &d : dialogs_table)
        if (d.number == n)
            return &d;
    return nullptr;
}

// A screen position of 1 px or less would be read as a fraction of the
// screen, so the lowest position is the drag's own bound of 2 px.
constexpr float dialogs_edge = 2.0f;

static float dialogs_clamp(float v, float high)
{
    return fmaxf(fminf(v, high), dialogs_edge);
}

// The dialog whose height gui_dialogsize[1] measured last frame: a dialog
// just switched to still holds the height of the one before it.
static int32_t dialogs_measured = 0;
static bool dialogs_heightknown = false;

void dialogs_keepwhole()
{
    if (!dialogs_heightknown)
        return;
    const float bottom = (float)sys_drawable[1] - mainwindow_statusheight - dialogs_edge;
    gui_dialogpos[1] = fmaxf(fminf(gui_dialogpos[1], bottom - gui_dialogsize[1]), dialogs_edge);
}

// A window whose opener sets the width but whose body is not built yet
// still needs a readable width for its title and its "Cancel".
constexpr float dialogs_placeholderwidth = 400.0f;

void dialogs_place(const dialogs_entry &d)
{
    if (d.width > 0.0f)
        gui_dialogsize[0] = d.width;
    else if (!d.body)
        gui_dialogsize[0] = dialogs_placeholderwidth;
    float sw = (float)sys_drawable[0], sh = (float)sys_drawable[1];
    // The first dialog of the run opens near the middle of the screen, not
    // over the menus; later ones open where the last was left. A placed
    // dialog is never at 0, 0: the clamp keeps it 2 px from the edges.
    if (gui_dialogpos[0] == 0.0f && gui_dialogpos[1] == 0.0f) {
        gui_dialogpos[0] = 0.5f * (sw - gui_dialogsize[0]);
        gui_dialogpos[1] = 0.25f * sh;
    }
    dialogs_heightknown = dialogs_measured == d.number;
    dialogs_measured = d.number;
    if (d.place)
        d.place();
    gui_dialogpos[0] = dialogs_clamp(gui_dialogpos[0], sw - gui_dialogsize[0]);
    gui_dialogpos[1] = dialogs_clamp(gui_dialogpos[1], sh - dialogs_bottommargin);
    float h = fmaxf(gui_dialogsize[1], 2.0f * dialogs_titleheight);
    gui_beginwindow(dialogs_windowbase + d.number, gui_dialogpos[0], gui_dialogpos[1], gui_dialogsize[0], h, 1,
                    nullptr);
    gui_fillwindow();
    gui_colsector(2, (double)dialogs_titleheight, 1.0);
    gui_glyphbutton(dialogs_titlebase + d.number, d.icon, 0, gui_interfacefont, "%s", d.titlefn ? d.titlefn() : d.title);
}

// The placeholder body: one "Cancel" row, then an empty row of no height
// left on top, whose place gives the window its measured height.
static void dialogs_placeholder()
{
    gui_colsector(3, (double)dialogs_rowheight, 0.0, 1.0);
    gui_elementid("dialog_cancel");
    if (gui_button(dialogs_cancelid, gui_interfacefont, 1, "Cancel"))
        gui_setdialog(dialog_none);
}

void dialogs_draw()
{
    dialogs_entry *d = gui_dialogid ? dialogs_find(gui_dialogid) : nullptr;
    if (!d)
        return;
    dialogs_place(*d);
    if (d->body)
        d->body();
    else
        dialogs_placeholder();
    gui_endwindow();
}
