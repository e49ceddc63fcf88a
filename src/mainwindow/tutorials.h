// The main window's side of the tutorials and the scrolling text windows:
// the "Interactive Tutorials" dialog (28) that lists and starts the scripts,
// the bar that shows the running tutorial's step over the view, and dialog
// 19, a titled window of text lines ("About" and the help texts of the
// paths-edit and manual-brush panels).
#pragma once
#include <cstdint>
#include "mainwindow/elementids.h"

constexpr int32_t tutorials_id = elementids_base(eid_tutorials);    // dialog 28: this plus the place below
constexpr int32_t tutorials_rowid = tutorials_id + 20; // the list's rows, one per script
constexpr int32_t tutorials_barid = tutorials_id + 130; // the bar's window and buttons
constexpr int32_t textwindow_id = elementids_base(eid_textwindow);   // dialog 19's scroll bar and "Done"
constexpr float tutorials_rowheight = 23.0f;
constexpr int tutorials_rows = 10; // rows the list shows at once
constexpr float tutorials_barwidth = 640.0f;
constexpr float tutorials_barheight = 240.0f;
constexpr float textwindow_rowheight = 20.0f;

struct tutorials_state {
    int32_t selected; // the list's selected script, -1 none
    float scroll;
};
extern tutorials_state tutorials_dialogstate;

// What dialog 19 shows.
struct textwindow_state {
    const char *title;
    int icon;
    const char *const *lines;
    int count;
    float width, height; // pixels
    float scroll;
};
extern textwindow_state textwindow;

// The line tables of the three text windows, with their counts.
extern const char *const textwindow_pathshelp[];
extern const int textwindow_pathshelpcount;
extern const char *const textwindow_brushhelp[];
extern const int textwindow_brushhelpcount;
// "About": its first lines carry the version and build date.
const char *const *textwindow_aboutlines(int *count);

// The body of dialog 28.
void tutorials_dialog();
// The running tutorial's bar; drawn after the main window's own items.
void tutorials_bar();
// Sets dialog 19's title, icon, lines and size, scrolls to the top and
// opens it.
void textwindow_open(const char *title, int icon, const char *const *lines, int count, float width, float height);
// The Help menu's "About" and the two panels' help buttons.
void textwindow_about();
void textwindow_pathsedit();
void textwindow_manualbrush();
// Dialog 19's title and body.
const char *textwindow_title();
void textwindow_dialog();
// The text window's (dialog 19) and the tutorial list's entries, entered into the dialog table at start-up.
void tutorials_registerdialogs();
