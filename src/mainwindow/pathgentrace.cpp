// Trace to Paths-Layer (dialog 17): contours where a Z-plane cuts the canvas
// or the selected layer, offset and simplified into a new paths-layer.
#include "mainwindow/pathgentrace.h"

#include "geom/contour.h"
#include "geom/path.h"
#include "geom/pathsel.h"
#include "geom/poly.h"
#include "gui/dialog.h"
#include "gui/element.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "gui/widgets/values.h"
#include "mainwindow/dialogs.h"
#include "mainwindow/pathgen.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/genraster.h"
#include "project/pathsweep.h"
#include "project/project.h"
#include "project/tracepaths.h"
#include "project/transform.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/thread.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

// This is the Z-plane as a fraction of the traced height. The dialog body rewrites it every frame
// from the absolute value in cfg.
float pathgen_tracezplane = 0.5f;

static int pathgen_unitplaces()
{
    // Decimal places by units: 3 for units 1, 1 for units 2, otherwise 2. The Z label uses one
    // place more.
    return project.units == 1 ? 3 : project.units == 2 ? 1 : 2;
}

static const char *const pathgen_tracehelp =
    "A new paths-layer is traced where the Z-plane cuts the canvas or the selected layer. The Z-plane is drawn "
    "green where it lies above the layer or canvas and red where below; with an offset of 0 the paths follow the "
    "line where they meet.\n\nThe offset moves the traced contours outward (+) or inward (-).\n\nA lower error "
    "threshold gives more accurate paths with more nodes. The canvas resolution limits the accuracy.";

int pathgen_tracegenerate()
{
    const int sel = project_selectedlayer;
    // Paths layers are refused before anything else. A trace of one would start from another paths
    // layer.
    if (sel >= 0 && sel < project_maxlayers && project.layers[sel].type == layer_paths) {
        sys_error("Paths-layers cannot be traced. Select a non-paths layer to trace or deselect the selected layer "
                  "to trace the canvas composition.");
        return 0;
    }
    if (project_blocking(busy_starttrace)) {
        sys_status("...a trace is already running");
        return 0;
    }
    // A selected non-free layer is traced by itself. No selection or a free slot traces the canvas
    // instead.
    if (sel >= 0 && sel < project_maxlayers && project.layers[sel].type != layer_free) {
        if (!trace_startlayer(sel)) {
            sys_status("...the trace could not start now");
            return 0;
        }
        return 1;
    }
    // Below full canvas quality, the trace is requested through a canvas update in canvas_trace
    // mode. It returns 1 although nothing is traced yet.
    if (cfg_getf(cfg_canvasquality) < 1.0f) {
        project_updatecanvas(0, canvas_trace, (uint32_t)project_layergroup);
        return 1;
    }
    // At full quality the trace works on a copy, so the canvas can change while the trace runs.
    image *copy = project_canvas.img ? img_copy(project_canvas.img) : nullptr;
    if (!copy) {
        sys_status("...there is no canvas to trace yet");
        return 0;
    }
    // The start time and busy flag are set before queueing, and busy is cleared again if the queue
    // refuses.
    trace_starttime = (float)sys_seconds();
    trace_busy.store(1);
    if (!trace_queue(copy)) {
        trace_busy.store(0);
        sys_status("...the trace could not be queued");
        return 0;
    }
    return 1;
}

// The height the Z-plane is measured in: the traced layer's, else the
// canvas's.
static float pathgen_traceheight()
{
    const int sel = project_selectedlayer;
    // Uses the same non-free test as pathgen_tracegenerate, so the label and the trace refer to
    // the same layer.
    if (sel >= 0 && sel < project_maxlayers && project.layers[sel].type != layer_free)
        return project.layers[sel].size[2];
    return project.size[2];
}

static void pathgen_offsetrow()
{
    // The offset row appears only for units 1 and 2. For other units it is hidden, and
    // cfg_traceoffset keeps its value.
    if (project.units != 1 && project.units != 2)
        return;
    const bool inch = project.units == 1;
    // The buttons step by 0.05 within ±2 for units 1, and by 0.5 within ±50 otherwise. Both are
    // clamped, so 1.98 + 0.05 gives 2.0.
    const float step = inch ? 0.05f : 0.5f, range = inch ? 2.0f : 50.0f;
    pathgen_row();
    gui_rowsector(4, 1.0, 60.0, 60.0, (double)pathgen_rowheight);
    char fmt[48];
    // %% survives snprintf as %, giving for example "Trace Offset: %.3f" followed by the unit
    // suffix.
    snprintf(fmt, sizeof(fmt), "Trace Offset: %%.%df%s", pathgen_unitplaces(), gui_unitsuffix(project.units));
    gui_tooltip("Offset traced contour outside(+) or\ninside(-) canvas or layer surface.\ni.e. "
                "contract\\expand contours.");
    gui_elementid("tracepaths_offset");
    float v = gui_valueknob(pg_traceoffset, fmt, cfg_getf(cfg_traceoffset), -range, range, inch ? 0.001f : 0.1f);
    char label[16];
    snprintf(label, sizeof(label), "+%g%s", (double)step, gui_unitsuffix(project.units));
    gui_elementid("tracepaths_offsetadd");
    if (gui_button(pg_traceoffsetadd, gui_interfacefont, 1, "%s", label))
        v = std::fmin(v + step, range);
    snprintf(label, sizeof(label), "-%g%s", (double)step, gui_unitsuffix(project.units));
    gui_elementid("tracepaths_offsetsub");
    if (gui_button(pg_traceoffsetsub, gui_interfacefont, 1, "%s", label))
        v = std::fmax(v - step, -range);
    if (gui_namedicon(pg_traceoffsetreset, "tracepaths_offsetreset", "Reset contouring offset distance.", icon_centre))
        v = 0.0f;
    // Written every frame, whether or not any control changed it.
    cfg_setf(cfg_traceoffset, v);
}

void pathgen_tracedialogbody()
{
    if (pathgen_leave(pathgen_editing()))
        return;
    pathgen_row();
    gui_rowsector(2, 1.0, (double)pathgen_rowheight);
    gui_popframe(0);
    pathgen_infobutton(pg_traceinfo, pathgen_tracehelp);
    const float height = pathgen_traceheight();
    pathgen_row();
    gui_rowsector(2, 1.0, (double)pathgen_rowheight);
    char fmt[64];
    float z = cfg_getf(cfg_tracezplane);
    // %%%% becomes %% in fmt and % on screen. For example, z 5 of height 20 reads 25.0%; a zero
    // height shows 0%.
    snprintf(fmt, sizeof(fmt), "Trace Z-Plane: %%.%df%s / %.1f%%%%", pathgen_unitplaces() + 1,
             gui_unitsuffix(project.units), height > 0.0f ? (double)(100.0f * z / height) : 0.0);
    gui_tooltip("Z-plane to trace the canvas at as absolute\ndistance from the bottom of the canvas.");
    gui_elementid("tracepaths_zplane");
    // The knob runs 0..height in thousandths of the height. A zero height falls back to a 0.001
    // step.
    z = gui_valueknob(pg_tracez, fmt, z, 0.0f, height, height > 0.0f ? height / 1000.0f : 0.001f);
    if (gui_namedicon(pg_tracezreset, "tracepaths_zplanereset", "Reset to middle of canvas/raster-layer.", icon_centre))
        z = 0.5f * height;
    cfg_setf(cfg_tracezplane, z);
    // For example, z 5 of height 20 stores 0.25. A zero height stores 0 rather than dividing by
    // zero.
    pathgen_tracezplane = height > 0.0f ? z / height : 0.0f;
    pathgen_offsetrow();
    pathgen_row();
    gui_rowsector(2, 0.6, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "Error Threshold:");
    gui_tooltip("Amount of error to tolerate while\ncalculating path curves from contours.\nLarger values produce "
                "simpler paths with\nfewer nodes.");
    gui_elementid("tracepaths_error");
    // Stored as 0..1, set in 5% steps.
    cfg_setf(cfg_traceerror,
             0.01f * gui_valueslider(pg_traceerror, "%3.0f%%", cfg_getf(cfg_traceerror) * 100.0f, 0.0f, 100.0f, 5.0f));
    pathgen_row();
    gui_rowsector(2, 1.0, 1.0);
    const int sel = project_selectedlayer;
    const bool layer = sel >= 0 && sel < project_maxlayers && project.layers[sel].type != layer_free;
    // A layer trace waits on trace_layerwaits, and a canvas trace waits on the project's blocking
    // state. The owner_save bit shows "Saving..." instead of the trace spinner.
    const uint32_t blocking = layer ? trace_layerwaits(sel) : project_blocking(busy_starttrace);
    if (blocking & owner_save)
        pathgen_spinning("Saving...", 0.1);
    else if (blocking)
        pathgen_spinning("Trace...", 0.2);
    else if (gui_namedbutton(pg_tracegenerate, "tracepaths_generate",
                             "Trace canvas/layer to generate a new paths-layer.", "Trace"))
        pathgen_tracegenerate();
    gui_elementid("tracepaths_done");
    if (gui_button(pg_tracedone, gui_interfacefont, 1, "Done"))
        gui_setdialog(dialog_none);
}

// The Trace dialog names the layer it traces.
static const char *pathgen_tracetitle()
{
    // Static buffer: the returned text stays valid only until the next call.
    static char title[128];
    int32_t l = gui_dialoglayer;
    // If gui_dialoglayer is out of range, the title uses "Layer".
    const char *name = l >= 0 && l < project_maxlayers ? project.layers[l].name : "Layer";
    snprintf(title, sizeof(title), "Trace %s to Paths-Layer", name);
    return title;
}

// The trace height must lie inside the canvas; the canvas shows the layer
// alone while the dialog is open.
static int pathgen_opentrace()
{
    float depth = project.size[2], z = cfg_getf(cfg_tracezplane);
    // z outside the open range (0, depth) is reset to half the depth. That includes 0, depth and
    // NaN. The test uses the project's depth, not the layer's.
    if (!(z > 0.0f && z < depth))
        cfg_setf(cfg_tracezplane, depth / 2.0f);
    if (project_selectedlayer != -1)
        project_updatecanvas(0, canvas_onelayer, (uint32_t)project_layergroup);
    return 1;
}

// Leaving, the canvas shows the layer group again if it was cut down to one
// layer on the way in.
static void pathgen_closetrace()
{
    // Restores the composite view when the dialog had a layer.
    if (gui_dialoglayer != -1)
        project_updatecanvas(0, canvas_view, (uint32_t)project_layergroup);
}

void pathgen_registertrace()
{
    // Registers the title pattern and its filler, the body, and the open and close hooks above.
    dialogs_register({dialog_trace, 400.0f, icon_blank, "Trace %s to Paths-Layer", pathgen_tracetitle,
                      pathgen_tracedialogbody, nullptr, pathgen_opentrace, pathgen_closetrace, nullptr});
}
