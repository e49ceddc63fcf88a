// The G-code export dialog (dialog 20) and the export it runs. The shell's
// opener (fileact_exportgcode) loads the post and fills the dialog's working
// values; this body edits them into the configuration and, on "Export As...",
// writes the project's included operations as one program, one per tool run
// or one per operation, repeated over the XY grid, by a job while the window
// goes on; a later frame takes its result (gcodeexport_take).
#pragma once
#include <cstdint>
#include "mainwindow/elementids.h"

constexpr int32_t gcodeexport_id = elementids_base(eid_gcodeexport); // element ids: this plus the place in the dialog

// The dialog's body, drawn below its title bar.
void gcodeexport_dialog();
// Asks for a post-processor file starting from the configured one; 1 when
// one was chosen and configured.
int gcodeexport_choosepost();
// "Export As...": loads the post, asks for the path and queues the job that
// writes the programs by the configured mode; 1 once it is queued (the
// dialog closes), 0 when nothing was started, with the reason in the status
// line. The dialog stays open when nothing was attempted (a post that did
// not load, a cancelled save dialog, an operation still generating, an
// export still running).
int gcodeexport_run();
// Nonzero from an export's queueing until its result is taken.
int gcodeexport_exporting();
// Called once a frame: publishes the running export's progress and, once
// its job is done, shows its result as the status line and a box: 1 when
// every program was written whole with some motion in it, -1 otherwise, 0
// while there is nothing to take. The programs written open when asked.
int gcodeexport_take();
// The Export G-Code dialog's entry, entered into the dialog table at start-up.
void gcodeexport_registerdialogs();
