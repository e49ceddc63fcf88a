// The numbered dialogs of the main window: one table of number, width, title
// icon, title, body and set-up, and the one placement that every dialog
// window gets (kept inside the window above its foot strip, its body
// scrolled when the window is too low for it, width written, window begun,
// title bar), and Escape closing every one of them. A
// body draws inside the window below the title bar and leaves the window's
// end to the pass; a body closing its dialog calls gui_setdialog (0) and
// returns. Each dialog's component registers its own entries at start-up,
// so the table knows no dialog.
#pragma once
#include <cstdint>
#include "mainwindow/elementids.h"

constexpr int32_t dialogs_windowbase = elementids_base(eid_dialogwindows); // window id: base + number
constexpr int32_t dialogs_titlebase = elementids_base(eid_dialogtitles);  // title-bar element id: base + number
// The body column of each dialog, scrolled when the window is too low for
// it: window, then its bar, by dialog number (below dialogs_numbers).
constexpr int32_t dialogs_numbers = 32;
constexpr int32_t dialogs_scrollbase = elementids_base(eid_dialogscroll);
constexpr int32_t dialogs_scrollbarbase = dialogs_scrollbase + dialogs_numbers;
constexpr int32_t dialogs_cancelid = elementids_base(eid_dialogcancel);   // the placeholder body's button
constexpr float dialogs_titleheight = 30.0f;
constexpr float dialogs_rowheight = 30.0f;
constexpr float dialogs_bottommargin = 200.0f; // a dialog's top stays this far above the bottom

struct dialogs_entry {
    int32_t number;
    float width;       // pixels; 0 keeps the width the opener set
    int icon;          // title glyph
    const char *title; // the title text, or a format the title function fills
    const char *(*titlefn)(); // null: the title as it stands
    void (*body)();    // null: the placeholder with its "Cancel" button
    void (*place)();   // null: opens where the last dialog was left; else moves and sizes it each frame
    int (*open)();     // null: nothing to set up; else the set-up on the way in, 0 refusing to open
    void (*close)();   // null: nothing to undo on the way out
    void (*escape)();  // Escape going down: null closes it (applying nothing); else its own "Cancel" or "Done"
};

constexpr int dialogs_max = 32;
extern dialogs_entry dialogs_table[dialogs_max]; // the registered entries, in the order they came
extern int dialogs_count;

// Enters d into the table, in place of an entry of the same number: 1, or
// 0 (logged) for the number 0, one past dialogs_numbers or a full table.
int dialogs_register(const dialogs_entry &d);
// The entry of dialog number n, null when n names none.
dialogs_entry *dialogs_find(int32_t n);
// The switch hook of the toolkit (gui_dialogswitch): the close of the
// dialog left, the open of dialog n, the selected layer recorded. Returns
// the dialog that opens, 0 when its open refused.
int32_t dialogs_switch(int32_t leaving, int32_t n);
// Clamps gui_dialogpos, writes the width into gui_dialogsize, begins the
// window and draws the title bar.
void dialogs_place(const dialogs_entry &d);
// The "Cancel" of a dialog that holds nothing to discard: closes it.
void dialogs_cancel();
// Draws the open dialog, if any: at most one a frame. footheight is the
// height of the strip at the window's foot (the status line).
void dialogs_draw(float footheight);
// Lifts the dialog so that it ends above the strip at the window's foot, as
// far as the screen allows, once its height is measured. Every dialog's
// placement runs it after the dialog's place function; a place function
// that moves the dialog further calls it first.
void dialogs_keepwhole();
// For a place function: moves the dialog left until it clears the main
// window's right column, which shows what the dialog works on; then clear of
// the left column too where the view between them is wide enough, else over
// the left column from the window's edge, never half over it.
void dialogs_clearright();
