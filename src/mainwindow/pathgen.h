// What the path generators' panels and dialogs share (Sweep Paths in
// pathgensweep, Shapes From Paths, Stroke Paths, Trace and Along Path(s) in
// their own pairs): one element-id range split by generator, the widget
// helpers, the closing rule of their dialogs and the settings a generation
// takes. Each Generate edits nothing shared until all its inputs pass.
#pragma once
#include <cstdint>
#include "mainwindow/elementids.h"

constexpr int32_t pathgen_id = elementids_base(eid_pathgen); // element ids: this plus the place in the enum

enum pathgen_element : int32_t {
    // sweep
    pg_userails = pathgen_id,
    pg_rail,         // two
    pg_railflip = pg_rail + 2,
    pg_railremove = pg_railflip + 2,
    pg_addprofiles = pg_railremove + 2,
    pg_prev,
    pg_next,
    pg_linear,
    pg_sweepgenerate,
    pg_sweepdone,
    pg_posdone,
    pg_possliders, // two
    pg_profile = pg_possliders + 2,                   // one per row of a page
    pg_profileremove = pg_profile + 16,               // one per row of a page
    // shapes
    pg_kinds = pg_profileremove + 16, // four
    pg_chamfer = pg_kinds + 4,
    pg_chamfer45,
    pg_crease,
    pg_quality,
    pg_exterior,
    pg_zorigin,
    pg_zsize,
    pg_shapesgenerate,
    pg_shapesdone,
    pg_shapesinfo,
    // stroke
    pg_strokeprofile,
    pg_strokeinner,
    pg_strokeouter,
    pg_strokewidth,
    pg_strokevalue,
    pg_strokequality,
    pg_strokegenerate,
    pg_strokedone,
    // trace
    pg_tracez,
    pg_tracezreset,
    pg_traceoffset,
    pg_traceoffsetadd,
    pg_traceoffsetsub,
    pg_traceoffsetreset,
    pg_traceerror,
    pg_tracegenerate,
    pg_tracedone,
    pg_traceinfo,
    // along paths
    pg_mode,
    pg_axis,
    pg_dir,
    pg_lateral,
    pg_lateralreset,
    pg_position,
    pg_positionreset,
    pg_byreps,
    pg_reps,
    pg_scale,
    pg_scalereset,
    pg_repeat,
    pg_spacing,
    pg_spacingreset,
    pg_swap,
    pg_fixed,
    pg_angle,
    pg_angleadd,
    pg_anglesub,
    pg_anglereset,
    pg_alonggenerate,
    pg_alongdone,
    pg_alonginfo,
};
// The panel openers take this plus 300 plus their icon, 105 to 107.
static_assert(pg_alonginfo < pathgen_id + 300 && elementids_holds(eid_pathgen, pathgen_id + 300 + 107));

constexpr float pathgen_rowheight = 30.0f;
constexpr float pathgen_textheight = 20.0f;

// One row of a dialog's column, h pixels high.
void pathgen_row(float h = pathgen_rowheight);
// A check box row over a configuration value.
void pathgen_cfgcheck(int32_t id, const char *name, const char *tip, int offset, const char *label);
// The generating line in place of a Generate button.
void pathgen_spinning(const char *text, double step);
// Closes the dialog (true) in another project mode, for another selected
// layer, or when extra holds.
bool pathgen_leave(bool extra);
// Whether a raster tool or a text edit is running, which closes the dialogs.
bool pathgen_editing();
void pathgen_infobutton(int32_t id, const char *text);
// The settings the generators read, taken when a generation starts.
void pathgen_takesettings();
// A layer actions block's opener: its icon button, or a plain label while
// not enabled; 1 when pressed.
int pathgen_opener(const char *name, int icon, const char *label, const char *tip, bool enabled);
