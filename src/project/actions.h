// Small actions the window's folders call where they once wrote a table
// themselves: each changes one thing of the project and, where a job reads
// it, asks its busy row first. The window's folders see the tables through
// const (sys/tableaccess.h), so these are their only way to the writes.
#pragma once
#include <cstdint>

// The file the next "Save Project" proposes while the project has none of
// its own yet; no job reads it, so nothing is asked.
void project_proposepath(const char *file);
// The string of the text object being edited, for the text input that the
// character map opens on it again; the keys that then change it ask their
// row. Null when no text object is being edited, and while a job reads the
// text (busy_textedit: refused on the status line, the string untouched).
char *project_texttoedit();
// The layer the editors work on (project_selectedlayer), -1 none; 1, or 0
// for a slot out of range (logged, nothing changed). No job reads it as the
// window has it: a composition, a rectangle and a trace take their copy
// when they are queued (canvas_editview), so nothing is asked.
int project_setselectedlayer(int32_t slot);
// The raster-edit tool in use (project_rastertool), -1 none .. 8; 1, or 0
// for another number (logged, nothing changed). Read by jobs only through
// their copies, as the selected layer is.
int project_setrastertool(int32_t tool);
