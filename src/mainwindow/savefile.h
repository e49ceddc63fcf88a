// The proposals and the save dialog that every export of the main window
// shares: the project's own file (or the last project's) as the starting
// point, a file beside it named after a layer or an operation, the same
// file with another extension, and the dialog with its cancel logged.
#pragma once

// The project's file, or the last project's when this one has none.
const char *savefile_knownpath();
// The folder part of path, without its last separator ("" without one).
void savefile_folder(char *out, int cap, const char *path);
// The known path with the extension of its file name replaced by ext
// (without its dot), or ext appended when the name has none. Empty when
// the known path names no folder.
void savefile_sameproject(char *out, int cap, const char *ext);
// name (the user's text, so made safe as a file name) with ".ext", in the
// folder of the known path; the bare file name when it has no folder.
void savefile_beside(char *out, int cap, const char *name, const char *ext);
// The save dialog proposing the file name; 1 with the choice in
// file_lastsavepath, 0 (logged "failed to get filesave path") on cancel.
int savefile_ask(const char *title, const char *proposal, const char *filter, const char *ext);

// The image formats img_save writes, as the save dialogs' filter list.
extern const char savefile_imagefilter[];
