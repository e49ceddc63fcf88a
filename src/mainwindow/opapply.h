// The operation editor's head (name, type, tool, layer group), its Apply and
// Done buttons, and Apply itself: the checks of the working copy, the
// remembered defaults, the rest-machining surface, the camop record and the
// queuing of the type's generator. Everything here runs on the main thread;
// only the generator and the cut-depthmap jobs run on workers.
#pragma once
#include <cstddef>
#include <cstdint>

struct image;

// Apply on the selected operation entry (gui_selectedop) with the editor's
// working copy. 1 when a generator was queued (or the entry was removed by
// Apply with type None); 0 when a check refused it (message box, nothing
// changed) or a wait ended on quit.
int project_operation();

// The rest-machining surface for operation entry index with project tool
// tool (1..10): the earlier included entries' cut depthmaps blended by
// their maximum, inverted and dilated by the cutter, replacing
// cam_restsurface. Entries without a current map and nobody making one get
// a cut-depthmap job. 0 (logged) when an image could not be had or the
// program quits while waiting; cam_restsurface is then left as it was.
int cam_setrest(int index, int tool);
// The 32-bit hash of an image's bytes that cam_setrest logs.
uint32_t opapply_hash(const uint8_t *bytes, size_t n);

// The waits of Apply, in seconds; tests shorten them. A cut depthmap is
// awaited at most opapply_restlimit, a save or export opapply_savelimit.
extern double opapply_restlimit;
extern double opapply_restpoll;
extern double opapply_savelimit;
// Where the search for a free camop record starts (kept between Applies).
extern int32_t opapply_slotcounter;

// The free camop record from the kept counter (counter left where it found
// it), or -1 with the counter advanced by cam_maxops.
int opapply_takeslot();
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
