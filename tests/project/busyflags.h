// Test helper: every flag that says a kind of work runs, each with the owner
// it raises, so that a test can drive an action under each kind of running
// work and hold what it does to the busy table's row (project_waitsfor),
// never to a copy of the table.
#pragma once
#include "cam/cam.h"
#include "cam/export.h"
#include "cam/simulate.h"
#include "mainwindow/import/loaders.h"
#include "online/upload.h"
#include "project/brush.h"
#include "project/busy.h"
#include "project/editor.h"
#include "project/genraster.h"
#include "project/layertex.h"
#include "project/meshexport.h"
#include "project/project.h"
#include "project/rasteredit.h"
#include "project/tracepaths.h"

#include <functional>

// One flag of one owner, raised (1) and lowered (0) as its work does.
struct busyflag {
    const char *name;
    uint32_t owner;
    std::function<void(int)> set;
};

const busyflag busy_flags[] = {
    {"an operation's generator", owner_generator, [](int on) { cam_ops[4].generating = on; }},
    {"a generation not yet reported", owner_genpending, [](int on) { cam_generatingop = on ? 4 : -1; }},
    {"an entry's step-image job", owner_stepimages, [](int on) { project.ops[2].simbusy = on; }},
    {"step-image jobs queued", owner_stepimages, [](int on) { sim_jobcount = on; }},
    {"a layer generator", owner_layergen, [](int on) { project.generating[0] = on; }},
    {"a trace to paths", owner_layergen, [](int on) { project.generating[1] = on; }},
    {"a raster generator's request", owner_layergen, [](int on) { layer_genkind = on ? 6 : 0; }},
    {"a composition", owner_compose,
     [](int on) { on ? (void)project_claim(owner_compose) : project_release(owner_compose); }},
    {"a save reading the project", owner_save, [](int on) { project_savebusy = on; }},
    {"a brush job", owner_brush, [](int on) { brush_busy = on; }},
    {"a brush drag", owner_brush, [](int on) { brush_stroking = on; }},
    {"a raster edit", owner_rasteredit, [](int on) { layer_gentex = on; }},
    {"the simulation job", owner_simulation, [](int on) { cam_simgenerating = on; }},
    {"the simulation job queued", owner_simulation, [](int on) { sim_state.busy = on; }},
    {"a G-code, toolpath or heightmap export", owner_export, [](int on) { export_busy = on; }},
    {"a canvas mesh export", owner_export, [](int on) { mesh_exporting = on; }},
    {"an upload's buffers", owner_upload, [](int on) { conlib_upload.job = on ? 7 : -1; }},
    {"a texture refresh", owner_texrefresh, [](int on) { layer_texrefreshes = on; }},
    {"a trace's contours", owner_trace, [](int on) { trace_busy = on; }},
    {"raster editing", owner_editing, [](int on) { project_rastertool = on ? 2 : -1; }},
    {"path editing", owner_editing, [](int on) { project_pathslayeredit = on ? 0 : -1; }},
    {"text editing", owner_editing, [](int on) { project_textlayeredit = on ? 1 : -1; }},
    // The loaders' record is their own: raised, its hook answers as for a
    // read in flight; lowered, it is the loaders' again.
    {"a layer file's read", owner_layerload,
     [](int on) { project_layerloading = on ? +[] { return 1; } : layer_readingdrawing; }},
};
