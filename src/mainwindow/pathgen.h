// The path generators' panels and dialogs: Sweep Paths (a panel of path
// editing), Shapes From Paths (dialog 15), Trace to Paths-Layer (17), Stroke
// Paths (18) and Raster/Text Along Path(s) (21), with the buttons of the
// layer actions block that open them. Each edits its parameters every frame
// and, on "Generate", checks its inputs and queues its layer generator; a
// generation already running is never started twice.
#pragma once
#include <cstdint>
#include "mainwindow/elementids.h"

struct path;

constexpr int32_t pathgen_id = elementids_base(eid_pathgen); // element ids: this plus the place in the .cpp
constexpr int32_t pathgen_shapesdialog = 15;
constexpr int32_t pathgen_tracedialog = 17;
constexpr int32_t pathgen_strokedialog = 18;
constexpr int32_t pathgen_alongdialog = 21;

// Shapes From Paths.
struct pathgen_shapesrecord {
    int32_t kind;    // genshape_flat .. genshape_rounded
    float chamfer;   // degrees from horizontal
    float zorigin;   // project units above the canvas bottom
    float zsize;
};
extern pathgen_shapesrecord pathgen_shapes;
// The Along-paths dialog's source layer and its flag (cleared whenever the
// dialog is left).
extern int32_t pathgen_alongsource;
extern int32_t pathgen_alongflag;
// The trace's Z-plane, a fraction of the canvas or layer height.
extern float pathgen_tracezplane;

// ---- Sweep Paths
// "Use Selection as Rails": the selected curves of p, at most 2.
int pathgen_userails(const path *p);
// "Add Selection to Profiles": 1, or 0 (box) when a selected curve is
// closed or the list would pass its 16 profiles; nothing is added then.
int pathgen_addprofiles(const path *p);
// "Generate": 1 when "genpathsweep" was queued, else 0 with the reason.
int pathgen_sweepgenerate();
// The sweep panel, in the paths-edit panel's place while the sweep's rail
// count is not negative.
void pathgen_sweeppanel();

// ---- the other generators
// "Generate" of dialogs 15 and 18: 1 when the generator was started.
int pathgen_shapesgenerate();
int pathgen_strokegenerate();
// "Trace": 1 when a trace was started or requested.
int pathgen_tracegenerate();
// "Generate" of dialog 21: 1 when "genrasteralongpaths" was queued.
int pathgen_alonggenerate();
// Opens dialog 21 for the selected raster- or text-layer (the caption of
// the box shown when no paths-layer lies below it).
int pathgen_openalong(const char *caption);

// The Z sliders of dialog 15, each keeping origin + size within the canvas
// depth: moving the origin shrinks the size, growing the size lowers the
// origin.
void pathgen_zorigin(float v);
void pathgen_zsize(float v);
// The along-paths angle buttons: the next multiple of 11.25 up (dir 1) or
// down (dir -1), within +-180.
float pathgen_anglestep(float angle, int dir);

// The openers in the layer actions block.
void pathslayer_shapesfrompaths();
void pathslayer_strokepaths();
void rasterlayer_alongpaths();
void textlayer_alongpaths();

// Dialog bodies for the shell's dialog table.
void pathgen_shapesdialogbody();
void pathgen_tracedialogbody();
void pathgen_strokedialogbody();
void pathgen_alongdialogbody();
const char *pathgen_alongtitle();
