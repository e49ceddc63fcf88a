// Dialog switching. What a dialog does on the way in and out (a canvas
// recomposed, a download started) belongs to the main window's dialogs: the
// toolkit only runs their hook, records the open number and lets go of the
// elements.
#include "gui/dialog.h"

#include "gui/element.h"
#include "gui/gui.h"

int32_t gui_dialogid = 0;
int32_t gui_dialoglayer = -1;
int32_t gui_alongpathspreview = 0;
int32_t (*gui_dialogswitch)(int32_t leaving, int32_t opening) = nullptr;

void gui_setdialog(int32_t n)
{
    if (gui_dialogswitch)
        n = gui_dialogswitch(gui_dialogid, n);
    gui_dialogid = n;
    gui_activeid = gui_openid = gui_hotid = -1;
}
