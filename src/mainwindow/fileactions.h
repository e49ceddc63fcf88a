// The project file actions that the File menu, the toolbar and the keys
// share: new, open, save, save as, and the opener of the G-code export
// dialog with its working values. Save and Save As are labels, and refuse
// with a status line, while a generator fills the toolpath slots the project
// file reads or step images are replaced; New and Open while anything runs
// that another project would wait for, before they ask anything; the
// opener, while an export writes.
#pragma once
#include <cstdint>

// 1 while an operation's generation is not yet reported (busy_writefile):
// Export As is a label, as the program would miss a toolpath.
int fileact_blocked();
// Whether New and Open may run now (busy_leaveproject): nothing runs that
// the new project would wait for. Their buttons are labels while not.
int fileact_canleave();
// 1 while Save and Save As would start: nothing runs that their save waits
// for. Their button and menu items are labels otherwise.
int fileact_cansave();
// Sets the status that says why the action cannot run now.
void fileact_refuse(const char *action);
// 1 while the project has unsaved changes: project_unsaved, the question
// Save, New, Open and the close all ask.
int fileact_unsaved();
// 1 when the project may be dropped: no unsaved changes, or the user
// answered Yes to the unsaved-changes question.
int fileact_mayreplace();
// The window's close button and a termination signal: 1 when the program
// may quit, the project saved or the user's Yes to the unsaved-changes
// question given.
int fileact_mayclose();

// A new untitled project after the unsaved-changes question; 1 when made.
// Refused, with the running work named in the status line and nothing
// asked, while fileact_canleave says no.
int fileact_new();
// Asks for a project file and loads it; 1 when loaded. Refused as New is.
int fileact_open();
// Saves to the project's own file when it has one, else asks for a path as
// Save As does. 1 when a save was started.
int fileact_save();
int fileact_saveas();

// What the G-code export dialog shows and edits until it writes them back.
struct fileact_exportrecord {
    char postname[256];  // the post-processor's file name without folders
    float repeat[2];     // repetitions X and Y for the sliders
    char spacing[2][32]; // spacing X and Y as the text fields show them
};
extern fileact_exportrecord fileact_export;
// A length as the export dialog's fields show it: the project unit's
// decimals, trailing zeros cut.
void fileact_formatlength(char *out, int cap, float value);

// Whether Export G-Code may run now: not while an export writes, which its
// post and times would not be (busy_loadpost). The menu's entry and the
// toolbar's button are labels while it may not.
int fileact_canexport();
// Runs the configured post-processor, times the operations by it and opens
// the export dialog (20); the dialog opens even when the post failed, which
// has reported why. Refused with the status line, nothing loaded and no
// dialog, while fileact_canexport says no.
void fileact_exportgcode();
