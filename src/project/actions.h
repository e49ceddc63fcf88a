// Small actions the window's folders call where they once wrote a table
// themselves: each changes one thing of the project and, where a job reads
// it, asks its busy row first. The window's folders see the tables through
// const (sys/tableaccess.h), so these are their only way to the writes.
#pragma once

// The file the next "Save Project" proposes while the project has none of
// its own yet; no job reads it, so nothing is asked.
void project_proposepath(const char *file);
// The string of the text object being edited, for the text input that the
// character map opens on it again; the keys that then change it ask their
// row. Null when no text object is being edited.
char *project_texttoedit();
