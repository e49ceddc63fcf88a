// The dialog table and the placement every dialog window shares. Entries
// come from the dialogs' own components at start-up; a number opened
// without one shows its title bar and a "Cancel" button, so no menu item
// leads to a window that cannot be closed. The switch runs the entries'
// set-ups for the toolkit, which knows no dialog's work.
#include "mainwindow/dialogs.h"

#include "gui/dialog.h"
#include "render/drawstate.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/scroll.h"
#include "project/project.h"
#include "gui/textedit/textedit.h"
#include "sys/config.h"
#include "sys/input.h"
#include "sys/log.h"
#include "sys/main.h"

#include <cmath>
#include <cstdio>


dialogs_entry dialogs_table[dialogs_max];
int dialogs_count = 0;

int dialogs_register(const dialogs_entry &d)
{
    if (d.number == dialog_none) {
        sys_log("dialogs_register: dialog number 0 is no dialog");
        return 0;
    }
    // Its body column's ids are numbered by it.
    if (d.number < 0 || d.number >= dialogs_numbers) {
        sys_log("dialogs_register: dialog number %d is past the %d the table numbers", (int)d.number,
                (int)dialogs_numbers);
        return 0;
    }
    if (dialogs_entry *known = dialogs_find(d.number)) {
        *known = d;
        return 1;
    }
    if (dialogs_count >= dialogs_max) {
        sys_log("dialogs_register: table full, dialog %d left out", (int)d.number);
        return 0;
    }
    dialogs_table[dialogs_count++] = d;
    return 1;
}

dialogs_entry *dialogs_find(int32_t n)
{
    for (int i = 0; i < dialogs_count; i++)
        if (dialogs_table[i].number == n)
            return &dialogs_table[i];
    return nullptr;
}

// The dialog whose height gui_dialogsize[1] measured last frame, none
// after a switch: a dialog just opened still holds the height of the one
// before it, also when it is the same dialog opened again.
static int32_t dialogs_measured = 0;

// The teardown of the dialog left sees the layer recorded when it opened;
// the layer recorded now is the one selected as the new dialog opens.
int32_t dialogs_switch(int32_t leaving, int32_t n)
{
    const dialogs_entry *left = leaving ? dialogs_find(leaving) : nullptr;
    if (left && left->close)
        left->close();
    const dialogs_entry *opening = n ? dialogs_find(n) : nullptr;
    if (opening && opening->open && !opening->open())
        n = dialog_none;
    gui_dialoglayer = project_selectedlayer;
    dialogs_measured = dialog_none;
    return n;
}

static_assert(elementids_holds(eid_dialogscroll, dialogs_scrollbarbase + dialogs_numbers - 1));
static_assert(dialog_upload < dialogs_numbers);

// A screen position of 1 px or less would be read as a fraction of the
// screen, so the lowest position is the drag's own bound of 2 px.
constexpr float dialogs_edge = 2.0f;

static float dialogs_clamp(float v, float high)
{
    return fmaxf(fminf(v, high), dialogs_edge);
}

static bool dialogs_heightknown = false;
// The strip at the window's foot that a tall dialog ends above, as the
// pass gives it.
static float dialogs_footheight = 0.0f;

void dialogs_keepwhole()
{
    if (!dialogs_heightknown)
        return;
    const float bottom = (float)sys_drawable[1] - dialogs_footheight - dialogs_edge;
    gui_dialogpos[1] = fmaxf(fminf(gui_dialogpos[1], bottom - gui_dialogsize[1]), dialogs_edge);
}

// The left edge for a dialog at x that would lie half over the left column
// and cut its labels in the middle of a word: clear of that column when the
// view up to right has room for it, else over the column whole.
static float dialogs_clearleft(float x, float right)
{
    const float left = (float)cfg_geti(cfg_leftpanelwidth) + dialogs_edge;
    if (x <= dialogs_edge || x >= left)
        return x;
    return right - left >= gui_dialogsize[0] ? left : dialogs_edge;
}

void dialogs_clearright()
{
    const float right = (float)sys_drawable[0] - (float)cfg_geti(cfg_rightpanelwidth) - dialogs_edge;
    gui_dialogpos[0] = dialogs_clearleft(fminf(gui_dialogpos[0], right - gui_dialogsize[0]), right);
}

// A window whose opener sets the width but whose body is not built yet
// still needs a readable width for its title and its "Cancel".
constexpr float dialogs_placeholderwidth = 400.0f;

// Every dialog keeps inside the window it opens in, whatever its table
// width or its content: no wider than the window, ending above the strip at
// the window's foot, and a body taller than the room left scrolls in a
// column of its own. Held here, not by each dialog, so a dialog added to
// the table cannot open where it cannot be left. A height not measured yet
// is another window's (the last dialog's, or the menu's that opened it): it
// moves nothing, the window is only cut to the room below its top for the
// one frame that measures it.
static float dialogs_fit(float sw, float sh)
{
    // Kept in the whole pixels the window is drawn in, so that the height
    // measured at its end is the one it was drawn with: a top kept a quarter
    // pixel below the drawn one lost that quarter from every measure, and
    // the body took its scroll bar every other frame.
    gui_dialogsize[0] = gui_wholepixels(fminf(gui_dialogsize[0], sw - 2.0f * dialogs_edge));
    gui_dialogsize[1] = gui_wholepixels(gui_dialogsize[1]);
    gui_dialogpos[0] = gui_wholepixels(gui_dialogpos[0]);
    gui_dialogpos[1] = gui_wholepixels(gui_dialogpos[1]);
    const float bottom = sh - dialogs_footheight - dialogs_edge, least = 2.0f * dialogs_titleheight;
    float h = fminf(fmaxf(gui_dialogsize[1], least), fmaxf(bottom - dialogs_edge, least));
    dialogs_keepwhole();
    gui_dialogpos[0] = dialogs_clamp(gui_dialogpos[0], sw - gui_dialogsize[0]);
    const float high = dialogs_heightknown ? bottom - h : sh - dialogs_bottommargin;
    gui_dialogpos[1] = dialogs_clamp(gui_dialogpos[1], fminf(sh - dialogs_bottommargin, high));
    return fmaxf(fminf(h, bottom - gui_dialogpos[1]), least);
}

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
    const bool opening = dialogs_measured != d.number;
    dialogs_heightknown = !opening;
    // A dialog opened again starts at the height its body took the last
    // time, so even its first frame lies inside the window.
    const float content = gui_scrollcontent(dialogs_scrollbase + d.number);
    if (opening)
        gui_scrolltop(dialogs_scrollbase + d.number);
    if (opening && content > 0.0f) {
        gui_dialogsize[1] = dialogs_titleheight + content;
        dialogs_heightknown = true;
    }
    // A dialog opens clear of the left column's labels (a small window has
    // no room for it beside them); the user's drags stand from there.
    if (opening && !d.place)
        gui_dialogpos[0] =
            dialogs_clearleft(gui_dialogpos[0], sw - (float)cfg_geti(cfg_rightpanelwidth) - dialogs_edge);
    dialogs_measured = d.number;
    if (d.place)
        d.place();
    const float h = dialogs_fit(sw, sh);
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

void dialogs_cancel()
{
    gui_setdialog(dialog_none);
}

void dialogs_draw(float footheight)
{
    dialogs_footheight = footheight;
    dialogs_entry *d = gui_dialogid ? dialogs_find(gui_dialogid) : nullptr;
    if (!d)
        return;
    dialogs_place(*d);
    // Escape is every dialog's way out: its own cancel where it has one,
    // else the plain close that applies nothing. Escape that ends a text
    // edit belongs to the edit, not to the dialog.
    const bool escape = gui_takeescape();
    const int32_t open = d->number;
    void (*leave)() = d->escape ? d->escape : dialogs_cancel;
    const int32_t column = dialogs_scrollbase + open;
    const gui_rect *cell = gui_topsector();
    const float shown = cell ? cell->h : 0.0f;
    gui_beginscroll(column, dialogs_scrollbarbase + open);
    if (d->body)
        d->body();
    else
        dialogs_placeholder();
    gui_endscroll();
    if (escape && gui_dialogid == open)
        leave();
    gui_endwindow();
    // A body cut to the window keeps asking for its whole height, so the
    // dialog grows back when the window does.
    const float content = gui_scrollcontent(column);
    if (content > shown + 0.5f)
        gui_dialogsize[1] = dialogs_titleheight + content;
}
