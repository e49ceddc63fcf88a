// The tutorials dialog, the bar of the running tutorial and the text windows
// of dialog 19. The scripts, their steps and the element matching are the
// toolkit's (gui/tutorial.h); here they are listed, started, stepped and
// ended, and the start is given its mode and project through the toolkit's
// hooks. Every clickable element is named, so a tutorial can point at it.
#include "mainwindow/tutorials.h"

#include "gui/calls.h"
#include "gui/dialog.h"
#include "gui/drawlist.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/tutorial.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/values.h"
#include "mainwindow/dialogs.h"
#include "project/busy.h"
#include "project/project.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/input.h"
#include "sys/log.h"
#include "sys/main.h"
#include "view/modes.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// The list starts with no script selected (-1) and scrolled to the top; tutorials_cancel puts the
// selection back to -1 on each close.
tutorials_state tutorials_dialogstate = {-1, 0.0f};
// Holds no lines until an opener calls textwindow_open; the title, icon and 600 x 250 size match
// what textwindow_about passes.
textwindow_state textwindow = {"About", icon_info, nullptr, 0, 600.0f, 250.0f, 0.0f};

// Element ids below tutorials_rowid.
enum tutorials_place : int32_t {
    tutid_scroll,
    tutid_start,
    tutid_cancel,
};
// Element ids from tutorials_barid.
enum tutorials_barplace : int32_t {
    tutbar_window,
    tutbar_prev,
    tutbar_next,
    tutbar_done,
};
// Checks that the bar's last place still lies inside the ids reserved for eid_tutorials; a place
// added after tutbar_done must keep this true or the build stops here.
static_assert(elementids_holds(eid_tutorials, tutorials_barid + tutbar_done));
// Element ids from textwindow_id.
enum textwindow_place : int32_t {
    textid_scroll,
    textid_done,
};
// The same bound for the text window: the Done button's id must stay inside eid_textwindow's
// block.
static_assert(elementids_holds(eid_textwindow, textwindow_id + textid_done));

constexpr float tutorials_buttonheight = 30.0f;
constexpr float tutorials_descriptionheight = 60.0f;
constexpr float tutorials_bartitle = 30.0f;
constexpr float tutorials_barbuttonheight = 30.0f;
constexpr float tutorials_barimagewidth = 240.0f; // the widest the step image is drawn
constexpr float textwindow_doneheight = 30.0f;
// With Shift held, Prev and Next move ten steps at a time instead of one.
constexpr int tutorials_stepjump = 10; // Prev and Next with Shift held

static void tutorials_enter()
{
    // A starting tutorial puts the view in canvas mode with no side panel open, so its first step
    // begins from a known layout.
    projectmode = mode_canvas;
    gui_sidepanel = sidepanel_none;
}

static void tutorials_project(const char *path)
{
    // A script with no project path starts from a new project; otherwise the path is loaded with
    // flag 0.
    if (path)
        project_load(path, 0);
    else
        project_new();
}

// The start's effects on the main window are in place before any pass runs
// (the bar is the pass's to register).
static const int tutorials_registered = [] {
    // The hooks are set while static objects are initialized, before main reaches any pass, so a
    // tutorial started on the first frame already sees them.
    tut_enterhook = tutorials_enter;
    tut_projecthook = tutorials_project;
    return 1;
}();

// The first row shown for a scroll fraction over count entries of which
// visible fit.
static int tutorials_firstrow(float scroll, int count, int visible)
{
    // Only the rows that do not fit can be scrolled past. For count 25 and visible 10, hidden is
    // 15 and scroll 0.5 gives 7.5 + 0.5, so row 8 comes first; the result is clamped to 0..15, and
    // any count up to visible gives 0.
    const int hidden = count > visible ? count - visible : 0;
    const int first = (int)((float)hidden * scroll + 0.5f);
    return first < 0 ? 0 : (first > hidden ? hidden : first);
}

static void tutorials_header()
{
    // Four columns to match the rows' 28, 1 and 80 plus a 16-wide fourth; the fourth is given no
    // label, so the titles line up over the rows beside the list's 16-wide scroll bar column.
    gui_rowsector(4, 28.0, 1.0, 80.0, 16.0);
    gui_centerlabel(gui_interfacefont, "%s", "#");
    gui_centerlabel(gui_interfacefont, "%s", "Tutorial Name");
    gui_centerlabel(gui_interfacefont, "%s", "# Steps");
    gui_popframe(0);
}

static void tutorials_row(int i)
{
    tutorials_state &st = tutorials_dialogstate;
    gui_rowsector(3, 28.0, 1.0, 80.0);
    gui_centerlabel(gui_interfacefont, "%02d", i + 1);
    const tut_script &s = tut_scripts[i];
    // The name "tutorial01" onward lets a script point at this row; it applies to the radio button
    // that follows.
    gui_elementid("tutorial%02d", i + 1);
    // Clicking the selected row clears the selection to -1, and clicking any other row selects
    // that one.
    if (gui_radiobutton(tutorials_rowid + i, st.selected == i, gui_interfacefont, "%s", s.name ? s.name : ""))
        st.selected = st.selected == i ? -1 : i;
    gui_centerlabel(gui_interfacefont, "%d", s.stepcount);
}

static void tutorials_list()
{
    tutorials_state &st = tutorials_dialogstate;
    // With no script table the list is drawn empty, with count 0.
    const int count = tut_scripts ? tut_count : 0;
    gui_rowsector(2, 1.0, 16.0);
    const int first = tutorials_firstrow(st.scroll, count, tutorials_rows);
    // Known before the rows: the wheel over a row scrolls the list.
    gui_scrollextent = tutorials_rowheight * (float)count;
    gui_scrollposition = st.scroll;
    // Every one of the tutorials_rows slots is laid out each frame; slots past the last script are
    // popped empty, so the list keeps its height.
    for (int r = 0; r < tutorials_rows; r++) {
        gui_colsector(2, (double)tutorials_rowheight, 1.0);
        if (first + r < count)
            tutorials_row(first + r);
        else
            gui_popframe(0);
    }
    gui_popframe(0);
    // The scroll bar returns the new fraction, which the next frame's tutorials_firstrow turns
    // into the first row.
    st.scroll = gui_scrollbar(tutorials_id + tutid_scroll);
}

static const tut_script *tutorials_selection()
{
    const int32_t s = tutorials_dialogstate.selected;
    // Any selection outside the table, or no table at all, counts as nothing selected.
    return tut_scripts && s >= 0 && s < tut_count ? &tut_scripts[s] : nullptr;
}

// "Cancel" and Escape: nothing chosen stays chosen.
static void tutorials_cancel()
{
    tutorials_dialogstate.selected = -1;
    gui_setdialog(dialog_none);
}

static void tutorials_buttons()
{
    tutorials_state &st = tutorials_dialogstate;
    const tut_script *s = tutorials_selection();
    gui_rowsector(2, 1.0, 1.0);
    // A tutorial replaces the project, after its question: as New, not
    // while the replacement would wait.
    char busy[sys_statusmax];
    // With no selection, or a script with no steps, Start is a plain label: it cannot be clicked,
    // and its tooltip says what to do.
    if (!s || s->stepcount <= 0) {
        gui_tooltip("%s", "Select a tutorial from the\nlist above before clicking Start.");
        gui_label(icon_play, 0, gui_interfacefont, "%s", "Start");
    } else if (project_busywords(busy_leaveproject, busy, sizeof(busy))) {
        gui_tooltip("Starting a tutorial replaces the project:\nbusy, %s.", busy);
        gui_label(icon_play, 0, gui_interfacefont, "%s", "Start");
    } else {
        gui_elementid("tutorials_start");
        gui_tooltip("Begin selected tutorial:\n\"%s\"", s->name ? s->name : "");
        if (gui_iconbutton(tutorials_id + tutid_start, icon_play, 0, gui_interfacefont, "%s", "Start"))
            gui_starttutorial(st.selected);
    }
    gui_elementid("tutorials_cancel");
    gui_tooltip("%s", "Close tutorials dialog.");
    if (gui_iconbutton(tutorials_id + tutid_cancel, icon_cancel, 0, gui_interfacefont, "%s", "Cancel"))
        tutorials_cancel();
}

void tutorials_dialog()
{
    // The selection is read before the layout, so the description shows the script chosen on the
    // previous frame.
    const tut_script *s = tutorials_selection();
    gui_colsector(6, (double)tutorials_rowheight, (double)(tutorials_rowheight * tutorials_rows),
                  (double)tutorials_descriptionheight, (double)tutorials_buttonheight, 0.0, 1.0);
    tutorials_header();
    tutorials_list();
    gui_centerlabel(gui_interfacefont, "%s",
                    s && s->description ? s->description
                                        : "Select a tutorial to view its description.\nClick 'Start' to begin the "
                                          "selected tutorial.");
    tutorials_buttons();
}

// The step image beside the step's texts, the image scaled into the row's
// height and no wider than tutorials_barimagewidth.
static void tutorials_step(const tut_step *step, float rowheight)
{
    const char *t1 = step && step->text1 ? step->text1 : "";
    const char *t2 = step && step->text2 ? step->text2 : "";
    // The image is drawn only when a texture exists and both of its sizes are positive; otherwise
    // the texts take the whole row.
    if (tut_steptexture >= 0 && tut_stepimagesize[0] > 0 && tut_stepimagesize[1] > 0) {
        const float w = (float)tut_stepimagesize[0], h = (float)tut_stepimagesize[1];
        // The width that keeps the image's aspect at the row's height, capped: 400 x 300 in a 150
        // row gives 200, while 800 x 200 would give 600 and is drawn 240 wide.
        const float shown = fminf(tutorials_barimagewidth, w * rowheight / h);
        static const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        gui_rowsector(2, (double)shown, 1.0);
        gui_image(tut_steptexture, w, h, white, 1);
    }
    gui_valuetext(gui_interfacefont, 0, "[ %s ]\n\n%s", t1, t2);
}

// Prev, the step count, Next and Done; the move asked for, 0 none, and
// *done for Done.
static int tutorials_barbuttons(int *done)
{
    const int last = tut_stepcount - 1;
    const int jump = input_keys[key_shift] ? tutorials_stepjump : 1;
    int move = 0;
    gui_rowsector(4, 1.0, 1.0, 1.0, 1.0);
    gui_tooltip("%s", "Show previous tutorial step.");
    // On the first step Prev is a label that cannot be clicked; on the last step the same holds
    // for Next.
    if (tut_stepindex <= 0) {
        gui_label(icon_previous, 0, gui_interfacefont, "%s", "Prev");
    } else {
        gui_elementid("tutorial_prev");
        if (gui_iconbutton(tutorials_barid + tutbar_prev, icon_previous, 0, gui_interfacefont, "%s", "Prev"))
            move = -jump;
    }
    // The count is shown 1-based: index 0 of 12 reads "1 / 12".
    gui_centerlabel(gui_interfacefont, "%d / %d", tut_stepindex + 1, tut_stepcount);
    gui_tooltip("%s", "Show next tutorial step.");
    if (tut_stepindex >= last) {
        gui_label(icon_next, 0, gui_interfacefont, "%s", "Next");
    } else {
        gui_elementid("tutorial_next");
        if (gui_iconbutton(tutorials_barid + tutbar_next, icon_next, 0, gui_interfacefont, "%s", "Next"))
            move = jump;
    }
    gui_elementid("tutorial_done");
    gui_tooltip("%s", "Exit the interactive tutorial.");
    *done = gui_iconbutton(tutorials_barid + tutbar_done, icon_cancel, 0, gui_interfacefont, "%s", "Done");
    return move;
}

// Done on the last step ends at once; elsewhere the user is asked.
static void tutorials_done()
{
    // Only a step before the last asks. An answer other than 1 returns and leaves the tutorial
    // running.
    if (tut_stepindex < tut_stepcount - 1 &&
        gui_calls->messagebox("Interactive Tutorial", "Are you sure you want to exit the tutorial?", 2, 5, 0) != 1)
        return;
    tut_stop();
}

void tutorials_bar()
{
    // With no running tutorial, or an index outside the table, no bar is drawn.
    if (tut_current < 0 || !tut_scripts || tut_current >= tut_count)
        return;
    const tut_script &s = tut_scripts[tut_current];
    // An index outside the script's steps leaves step null, and tutorials_step then shows empty
    // texts.
    const tut_step *step =
        tut_stepindex >= 0 && tut_stepindex < s.stepcount ? &s.steps[tut_stepindex] : nullptr;
    const float sw = (float)sys_drawable[0], sh = (float)sys_drawable[1];
    // Centres the bar in the room between the two side panels: with a drawable 1920 wide, a 200
    // left panel and a 300 right panel, (1920 - 300 + 200) / 2 = 910, so x is 590.
    const float x =
        (sw - (float)cfg_geti(cfg_rightpanelwidth) + (float)cfg_geti(cfg_leftpanelwidth)) / 2.0f -
        tutorials_barwidth / 2.0f;
    const float y = sh - 277.0f;
    // The bar's own end would otherwise leave its height as the dialogs'.
    const float dialogheight = gui_dialogsize[1];
    // Raised so the bar is drawn above the main window's items, then lowered again by the same
    // amount once the window ends.
    gui_zbase += 0.01f;
    gui_beginwindow(tutorials_barid + tutbar_window, x, y, tutorials_barwidth, tutorials_barheight, 1, nullptr);
    gui_colsector(3, (double)tutorials_bartitle, 1.0, (double)tutorials_barbuttonheight);
    gui_label(icon_tutorials, 0, gui_interfacefont, "Tutorial #%02d: %s", tut_current + 1, s.name ? s.name : "");
    // After the title label the top sector is the middle row, whose height scales the step image;
    // without one the height is 0.
    const gui_rect *body = gui_topsector();
    tutorials_step(step, body ? body->h : 0.0f);
    int done = 0;
    const int move = tutorials_barbuttons(&done);
    gui_endwindow();
    gui_zbase -= 0.01f;
    gui_dialogsize[1] = dialogheight;
    // The step and Done are acted on only after the window has ended, so this frame's bar is drawn
    // complete with the old step.
    if (move)
        gui_tutorialstep(tut_stepindex + move);
    if (done)
        tutorials_done();
}

// Text windows.

const char *const textwindow_pathshelp[] = {
    "",
    " LeftClick: Select/deselect single paths and nodes.",
    "  +CTRL: Create new path node, extend path, or insert",
    "    a node on a selected path where clicked.",
    "  +SHIFT: Add path or node to current selection, or",
    "\t add nodes of selected path to selection.",
    "",
    " LeftDrag: Move selected nodes as a single unit.",
    "  +SHIFT: Move nodes along dominant axis.",
    "",
    " CTRL+LeftDrag: Move control point of a selected node.",
    "  +ALT: move control points symmetrically.",
    "",
    " SHIFT+LeftDrag: Path selection rectangle.",
    "  +CTRL: Node selection rectangle.",
    "",
    " RightClick: Delete a selected node or path if clicked,",
    "    or deselect all nodes, if any, else deselects all paths.",
    "",
    " CTRL+RightClick: Reset control point position,",
    "    removing its curve influence.",
    "",
    " SHIFT+RightClick: Delete a selected node and split",
    "    the path, or delete a path.",
    "",
    " CTRL+A: Select all paths.",
    "",
    " CTRL+SHIFT+A: Select all nodes of selected paths.",
    "",
    " DELETE: Delete selected nodes, then selected paths.",
    "",
};
// The count comes from the array's size, so blank lines count too and adding a line needs no other
// change; the brush table below does the same.
const int textwindow_pathshelpcount = (int)(sizeof(textwindow_pathshelp) / sizeof(textwindow_pathshelp[0]));

const char *const textwindow_brushhelp[] = {
    "",
    "The manual brush tool allows manually editing a raster-layer.",
    "While applying a brush stroke there are modifier keys that can",
    "be held on the keyboard to affect the brush stroke.",
    "",
    "SHIFT: allows drawing a chain of connected straight line segments.",
    "",
    "ALT: disables the cubic interpolation of a brush stroke, creating",
    "\ta more polygonal appearance to brush strokes.",
    "",
};
const int textwindow_brushhelpcount = (int)(sizeof(textwindow_brushhelp) / sizeof(textwindow_brushhelp[0]));

// The libraries this program links, and the free faces its icon fonts are
// drawn from, each with what it does here.
static const char *const textwindow_acknowledgements[] = {
    "\tSDL2",        "\t- Platform abstraction", "",
    "\tSDL2_image",  "\t- JPG/PNG/BMP/GIF/TGA/TIF/WEBP loading", "",
    "\tFreeType",    "\t- TrueType/OpenType font rendering", "",
    "\tlibcurl",     "\t- Content Library system", "\t- Automatic update system", "",
    "\tzlib",        "\t- Image, project and update package compression", "",
    "\tlibpng",      "\t- PNG saving support", "",
    "\tcairo",       "\t- SVG rasterization", "",
    "\tfontconfig",  "\t- System font discovery", "",
    "\tlibxml2",     "\t- SVG document parsing", "",
    "\tSVG++",       "\t- SVG loading", "",
    "\tFont Awesome", "\t- UI glyphs/icons", "",
    "\tDejaVu Sans", "\t- UI glyphs/icons", "",
};
constexpr int textwindow_acknowledgementcount =
    (int)(sizeof(textwindow_acknowledgements) / sizeof(textwindow_acknowledgements[0]));
// Must equal the number of entries in head below, since both the copy and the count rely on it.
constexpr int textwindow_aboutheadcount = 8;

const char *const *textwindow_aboutlines(int *count)
{
    // Static so the returned pointers stay valid once the call returns; each call writes them
    // again.
    static char version[64], build[64];
    static const char *lines[textwindow_aboutheadcount + textwindow_acknowledgementcount];
    // The version as the window title gives it, without the program's name.
    const char *title = SYS_TITLE;
    // Keeps what follows the first space of the title, so "X 2.1" gives "2.1"; a title with no
    // space is used whole.
    const char *space = strchr(title, ' ');
    snprintf(version, sizeof(version), " Version:\t%s", space ? space + 1 : title);
    // __DATE__ is the date this file was translated.
    snprintf(build, sizeof(build), "   Build:\t%s", __DATE__);
    const char *head[textwindow_aboutheadcount] = {
        "", version, build, " Website:\thttps://kerfmill.example", " Contact:\tsupport@kerfmill.example", "",
        " Acknowledgements:", "",
    };
    // Only pointers are copied: the head lines first, then each acknowledgement line after them.
    memcpy(lines, head, sizeof(head));
    memcpy(lines + textwindow_aboutheadcount, textwindow_acknowledgements, sizeof(textwindow_acknowledgements));
    *count = textwindow_aboutheadcount + textwindow_acknowledgementcount;
    return lines;
}

void textwindow_open(const char *title, int icon, const char *const *lines, int count, float width, float height)
{
    // The scroll is reset, so every opening starts at the first line.
    textwindow = {title, icon, lines, count, width, height, 0.0f};
    // The dialog table's icon is replaced, so the window shows the icon of whichever opener was
    // used last.
    if (dialogs_entry *d = dialogs_find(dialog_about))
        d->icon = icon;
    gui_setdialog(dialog_about);
    // The window takes the opener's width and height; textwindow_dialog lays out its rows from the
    // height stored above.
    gui_dialogsize[0] = width;
    gui_dialogsize[1] = height;
}

void textwindow_about()
{
    int count = 0;
    const char *const *lines = textwindow_aboutlines(&count);
    textwindow_open("About", icon_info, lines, count, 600.0f, 250.0f);
}

void textwindow_pathsedit()
{
    textwindow_open("Edit Paths Help", icon_help, textwindow_pathshelp, textwindow_pathshelpcount, 550.0f, 350.0f);
}

void textwindow_manualbrush()
{
    textwindow_open("Manual Brush", icon_help, textwindow_brushhelp, textwindow_brushhelpcount, 600.0f, 250.0f);
}

const char *textwindow_title()
{
    // A null title is shown as an empty string.
    return textwindow.title ? textwindow.title : "";
}

// Rows of lines from the scroll position beside the scroll bar, then
// "Done"; the window keeps the height its opener gave it.
void textwindow_dialog()
{
    textwindow_state &tw = textwindow;
    // The height left for lines: the dialog's height minus its title and the Done row. With 190
    // left, 190 / 20 gives 9 visible rows, and the division rounds down.
    const float area = tw.height - dialogs_titleheight - textwindow_doneheight;
    const int visible = area > 0.0f ? (int)(area / textwindow_rowheight) : 0;
    // A window too short for any line keeps its line area at 0, not negative.
    gui_colsector(4, (double)fmaxf(area, 0.0f), (double)textwindow_doneheight, 0.0, 1.0);
    gui_rowsector(2, 1.0, 16.0);
    const int first = tutorials_firstrow(tw.scroll, tw.count, visible);
    for (int r = 0; r < visible; r++) {
        gui_colsector(2, (double)textwindow_rowheight, 1.0);
        // With no line table every row is drawn empty.
        if (tw.lines && first + r < tw.count)
            gui_valuetext(gui_interfacefont, 0, " %s", tw.lines[first + r]);
        else
            gui_popframe(0);
    }
    gui_popframe(0);
    // The extent covers every line, so the scroll bar's range spans count rows even when only a
    // few are visible.
    gui_scrollextent = textwindow_rowheight * (float)tw.count;
    gui_scrollposition = tw.scroll;
    tw.scroll = gui_scrollbar(textwindow_id + textid_scroll);
    gui_elementid("textwindow_done");
    if (gui_iconbutton(textwindow_id + textid_done, icon_cancel, 0, gui_interfacefont, "%s", "Done"))
        gui_setdialog(dialog_none);
}

void tutorials_registerdialogs()
{
    // Width 0 here, since textwindow_open sets the size; the entry also leaves its last callback
    // null, whereas the tutorials entry below passes tutorials_cancel there, the function run by
    // Cancel and by Escape.
    dialogs_register(
        {dialog_about, 0.0f, icon_info, "About", textwindow_title, textwindow_dialog, nullptr, nullptr, nullptr,
         nullptr});
    dialogs_register({dialog_tutorials, 470.0f, icon_tutorials, "Interactive Tutorials", nullptr, tutorials_dialog,
                      nullptr, nullptr, nullptr, tutorials_cancel});
}
