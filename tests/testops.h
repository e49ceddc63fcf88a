// Test helper: an operation entry back to its empty state, with its
// simulation busy flag: a cell that fails while the flag is raised must not
// leak it into the next test of the process, where it would hold every
// action that waits for the step images.
#pragma once
#include "cam/cam.h"
#include "img/image.h"
#include "project/project.h"

inline void testops_clear(projop &e)
{
    static_cast<projopfields &>(e) = projopfields{};
    e.simbusy = 0;
}

// Every operation back to nothing: the records no generator holds freed,
// the entries emptied with their simulation images, the tools listing none.
inline void testops_clearall()
{
    for (camop &op : cam_ops)
        if (op.type != 0 && !op.generating.load())
            cam_clearop(&op);
    for (projop &e : project.ops) {
        if (e.simulation != e.steps[3].img)
            img_free(e.simulation);
        for (projsimstep &s : e.steps)
            img_free(s.img);
        testops_clear(e);
    }
    for (projtool &t : project.tools)
        for (int32_t &o : t.ops)
            o = -1;
    cam_generatingop = -1;
}
