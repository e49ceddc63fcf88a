// Test helper: an operation entry back to its empty state, with its
// simulation busy flag: a cell that fails while the flag is raised must not
// leak it into the next test of the process, where it would hold every
// action that waits for the step images.
#pragma once
#include "project/project.h"

inline void testops_clear(projop &e)
{
    static_cast<projopfields &>(e) = projopfields{};
    e.simbusy = 0;
}
