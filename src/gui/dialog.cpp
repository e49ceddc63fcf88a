// Dialog switching. What a dialog does on the way in and out (a canvas
// recomposed, a download started) belongs to the main window's dialogs: the
// toolkit only runs their hook, records the open number and lets go of the
// elements.
#include "gui/dialog.h"

#include "gui/element.h"
#include "gui/gui.h"
#include "gui/textedit/textedit.h"
#include "sys/input.h"

int32_t gui_dialogid = 0;
int32_t gui_dialoglayer = -1;
int32_t gui_alongpathspreview = 0;
int32_t (*gui_dialogswitch)(int32_t leaving, int32_t opening) = nullptr;

constexpr int dialog_keyescape = 56;
static int32_t dialog_escapetaken = 0;

void gui_setdialog(int32_t n)
{
    if (gui_dialogswitch)
        n = gui_dialogswitch(gui_dialogid, n);
    gui_dialogid = n;
    gui_activeid = gui_openid = gui_hotid = -1;
}

int gui_editownsescape()
{
    const text_editrecord &e = text_editstate;
    return e.string && !((e.flags & text_underdialogs) && gui_dialogid != dialog_none);
}

int gui_takeescape()
{
    if (dialog_escapetaken || !input_pressed(dialog_keyescape) || gui_editownsescape())
        return 0;
    dialog_escapetaken = 1;
    return 1;
}

void gui_freeescape()
{
    // The key is handed to the edit as it goes down, before the frame: an
    // edit it ended has no string left to show the key was its own.
    dialog_escapetaken = text_takeescape();
}
