// Small actions the window's folders call where they once wrote a table
// themselves: each changes one thing of the project and, where a job reads
// it, asks its busy row first. The window's folders see the tables through
// const (sys/tableaccess.h), so these are their only way to the writes.
#pragma once
#include <cstdint>

// The file the next "Save Project" proposes while the project has none of
// its own yet; no job reads it, so nothing is asked.
void project_proposepath(const char *file);
// Hands the string of the text-layer being edited to the text input again,
// at most maxlen bytes, without a done call (the character map takes the
// keys the panel's field had); the keys that then change it ask their row.
// 0 when no text object is being edited.
int project_resumetextinput(int32_t maxlen);
