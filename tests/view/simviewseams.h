// Test helper for the simulation pass: its seams saved and put back, and
// everything a played simulation leaves (step images, the depth-map, the
// canvas stand-in, the pass's memory and the mode globals) released.
#pragma once
#include "testops.h"
#include "cam/simulate.h"
#include "img/image.h"
#include "project/canvas.h"
#include "project/project.h"
#include "view/canvasinstall.h"
#include "view/modes.h"
#include "view/simview.h"

struct simview_seams {
    int (*queue)(const char *, void (*)(void *), void *) = nullptr;
    int (*toolmodel)(const tool &, const float *) = nullptr;
    int (*upload)(const image *, int) = nullptr;
    int (*replace)(int, const image *, int, int, int) = nullptr;
    void (*freetexture)(int) = nullptr;

    void save()
    {
        *this = {sim_queuejob, sim_maketoolmodel, sim_uploaddepth, sim_replacedepth, view_freetexture};
    }
    // Puts back what save took, once (a fixture's TearDown may run twice).
    void restore()
    {
        if (!queue)
            return;
        sim_queuejob = queue, sim_maketoolmodel = toolmodel, sim_uploaddepth = upload;
        sim_replacedepth = replace, view_freetexture = freetexture;
        *this = {};
    }
};

inline void simview_release()
{
    for (projop &e : project.ops) {
        sim_freesteps(e);
        testops_clear(e);
    }
    // A run the seam took and never ran ends here, its map freed with the
    // frame's.
    if (sys_framejobrunning(sim_state.job))
        sys_finishframejob(sim_state.job);
    sim_freemap();
    project_canvasrecord &pc = project_canvas;
    img_free(pc.img);
    pc.img = nullptr;
    pc.simtexture = -1;
    memset(pc.simslices, 0, sizeof(pc.simslices));
    sim_state.busy = 0;
    sim_resetview();
    projectmode = 1;
    gui_selectedop = -1;
}
