// What the path generators' panels and dialogs share: their element ids
// (one range, split by generator), the row and widget helpers every one of
// them draws with, the conditions their dialogs close on and the settings a
// generation takes when it starts.
#include "mainwindow/pathgen.h"

#include "gui/dialog.h"
#include "gui/element.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "project/editor.h"
#include "project/genraster.h"
#include "project/project.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "view/modes.h"
#include "view/view.h"

#include <cstdint>

void pathgen_row(float h)
{
    gui_colsector(2, (double)h, 1.0);
}

void pathgen_cfgcheck(int32_t id, const char *name, const char *tip, int offset, const char *label)
{
    pathgen_row();
    int v = cfg_geti(offset);
    int now = gui_namedcheck(id, name, tip, v, label);
    if (now != v)
        cfg_seti(offset, now);
}

// The generating line in place of a Generate button.
void pathgen_spinning(const char *text, double step)
{
    gui_centerlabel(gui_interfacefont, "%s %c", text, view_spinchar(sys_time.load(), step));
}

// The conditions every generator dialog closes on: another project mode or
// another selected layer than the one it opened for.
bool pathgen_leave(bool extra)
{
    if (projectmode == mode_canvas && project_selectedlayer == gui_dialoglayer && !extra)
        return false;
    gui_setdialog(dialog_none);
    return true;
}

bool pathgen_editing()
{
    return project_rastertool != -1 || project_textlayeredit != -1;
}

void pathgen_infobutton(int32_t id, const char *text)
{
    gui_tooltip("Info: Click me for usage information, tips, and tricks!");
    if (gui_infobutton(id, text))
        return;
}

// The settings the generators read, taken when a generation starts.
void pathgen_takesettings()
{
    layer_genrastersettings &s = layer_gensettings;
    s.super = cfg_geti(cfg_genrastersuper);
    s.smooth = cfg_geti(cfg_genrastersmooth);
    s.exterior = cfg_geti(cfg_genrasterexterior);
    s.brushsize = cfg_getf(cfg_brushsize);
    s.brushvalue = cfg_getf(cfg_brushvalue);
    s.brushprofile = cfg_getf(cfg_brushprofile);
    s.brushinnerradius = cfg_getf(cfg_brushinnerradius);
    s.brushouterradius = cfg_getf(cfg_brushouterradius);
}

int pathgen_opener(const char *name, int icon, const char *label, const char *tip, bool enabled)
{
    pathgen_row();
    gui_tooltip("%s", tip);
    if (!enabled) {
        gui_label(icon, 0, gui_interfacefont, "%s", label);
        return 0;
    }
    gui_elementid("%s", name);
    return gui_iconbutton(pathgen_id + 300 + icon, icon, 0, gui_interfacefont, "%s", label);
}
