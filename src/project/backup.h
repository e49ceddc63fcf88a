// The automatic backup. A change arms it; the first call at which the
// project has been still for three seconds, the last backup is an interval
// ago, no job holds the project and the caller says the window is idle
// takes one backup through the save job and disarms it; one that fails is
// tried again each interval until it is written.
#pragma once

// A change of the records (project_noterecords), and one a worker posted,
// become the project's, stamped now; a new stamp re-arms a backup already
// taken. Every frame, before project_backup.
void project_takechange(double now);

// Idle: no job pending and none of the work the busy table's backup row
// names (every owner, an open editing mode among them); the caller adds
// what only it can see (drags, open dialogs, a removal being asked) as
// windowidle. 1 when idle.
int project_backupidle(int windowidle);

// The backup decision at time now (the frame clock). 1 when a backup was
// started (the save job runs it), else 0.
int project_backup(double now, int windowidle);
