// The operation editor's head (name, type, tool, layer group), its Apply and
// Done buttons, and Apply's side in the editor: the checks of the working
// copy and their boxes, the remembered defaults and the wait for a save;
// cam_applyoperation then changes the records. Everything here runs on the
// main thread.
#pragma once
#include <cstdint>

// Apply on the selected operation entry (gui_selectedop) with the editor's
// working copy. 1 when a generator was queued (or the entry was removed by
// Apply with type None); 0 when a check refused it (message box, nothing
// changed) or a wait ended on quit.
int project_operation();

// The wait for a save or an export before Apply, in seconds; tests shorten it.
extern double opapply_savelimit;

// The heading of the type options while the operation has no type yet.
constexpr const char *opapply_notypeheading = "Options: choose a type first";

// The first project tool 1..10 whose operation list names no entry other
// than the selected one, 0 when every tool is used.
int opapply_unusedtool();
// The Apply button's text at time t (seconds): "Working... %c" while a save
// or a cut depthmap runs, "Calculating... %c" while an operation generates,
// else "Apply". 1 when it is the plain button.
int opapply_applylabel(char *text, int size, double t);

// The editor head above the common rows and the two buttons below the
// type options, drawn into the right column's panel.
void opapply_head();
void opapply_buttons();
// Side panel 6: the whole editor of the operation being edited
// (gui_selectedop), head to buttons.
void opapply_panel();
