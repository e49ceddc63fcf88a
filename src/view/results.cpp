// Background results the viewport finishes on the main thread: a traced
// path becomes a paths-layer, the undo and redo requests replay one event of
// the ring, and a generated relief becomes a raster-layer. Every new layer
// is one "layer addremove" event. A result that finds the layer table full
// is freed here: nothing else holds it once its hand-over is cleared.
#include "view/results.h"

#include "geom/path.h"
#include "gui/element.h"
#include "img/image.h"
#include "project/brush.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/genraster.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/tracepaths.h"
#include "project/undo.h"
#include "sys/event.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "view/modes.h"
#include "view/view.h"

// ------------------------------------------------------------ new layers

static void results_pathslayer(path *p)
{
    int s = project_layeralloc(layer_paths);
    if (s < 0) {
        path_free(p);
        return;
    }
    project_layer &l = project.layers[s];
    l.groups = 1u << project_layergroup;
    path_box b = path_bounds(p);
    path_normalize(p, b);
    l.data.pth = p;
    l.pos[0] = (b.minx + b.maxx) * 0.5f;
    l.pos[1] = (b.miny + b.maxy) * 0.5f;
    l.pos[2] = 0.0f;
    l.size[0] = b.maxx - b.minx;
    l.size[1] = b.maxy - b.miny;
    l.size[2] = project.size[2];
    l.aspect = l.size[0] != 0.0f ? l.size[1] / l.size[0] : 1.0f;
    l.stale = 1;
    layer_event(s);
    sys_status("...paths-layer \"%s\" generated (%.3fs)", l.name, (float)sys_seconds() - trace_starttime);
    view_redraw = 1;
}

void view_tracedpaths()
{
    path *p = trace_result.exchange(nullptr, std::memory_order_acquire);
    if (!p)
        return;
    results_pathslayer(p);
    project_countgroups();
}

// ------------------------------------------------------------ undo, redo

// An emptied slot (type 0) is the ring's none marker: its event is gone.
static event &results_slot(uint32_t counter)
{
    return event_ring[counter % event_slots];
}

// A refused replay leaves the project as it was, so the position goes
// back too: the ring must not claim an edit was undone that was not.
static void results_undo()
{
    if (!event_ring || event_position == event_oldest) {
        sys_status("undo limit reached");
        return;
    }
    const event &e = results_slot(--event_position);
    if (e.type == event_null) {
        sys_status("undo limit reached");
        return;
    }
    if (!project_applystate(1, e.type, e.aux, (int32_t)e.oldsize, e.olddata)) {
        event_position++;
        sys_status("undo failed");
    }
}

static void results_redo()
{
    if (!event_ring || event_position == event_end) {
        sys_status("redo limit reached");
        return;
    }
    const event &e = results_slot(event_position++);
    if (e.type == event_null) {
        sys_status("redo limit reached");
        return;
    }
    if (!project_applystate(0, e.type, e.aux, (int32_t)e.newsize, e.newdata)) {
        event_position--;
        sys_status("redo failed");
    }
}

// The replay rewrites layers: a job or a brush stroke that reads them holds
// the requests back.
static bool results_busy()
{
    return project_blocking(busy_replay) != 0;
}

void view_undoredo()
{
    if ((!gui_undorequest && !gui_redorequest) || results_busy())
        return;
    if (gui_undorequest) {
        gui_undorequest = 0;
        results_undo();
        return;
    }
    gui_redorequest = 0;
    results_redo();
}

// ------------------------------------------------------------ generated raster

static void results_rasterlayer(image *img)
{
    const layer_genrequestrecord &r = layer_genrequest;
    int s = project_layeralloc(layer_raster);
    if (s < 0) {
        img_free(img);
        return;
    }
    project_layer &l = project.layers[s];
    l.data.img = img;
    l.stale = 1;
    l.aspect = img->width > 0 ? (float)img->height / (float)img->width : 1.0f;
    project_layerfitsize(s);
    l.zfill = 0.0f;
    l.groups = 1u << project_layergroup;
    l.pos[0] = r.centre[0];
    l.pos[1] = r.centre[1];
    l.pos[2] = r.zorigin;
    for (int a = 0; a < 3; a++)
        l.size[a] = r.size[a];
    l.tilt[0] = r.tilt[0];
    l.tilt[1] = r.tilt[1];
    l.rotation = r.rotation;
    l.blend = r.blend;
    sys_log("...created raster-layer #%02d:\"%s\"", r.layer, l.name);
    layer_event(s);
    project_updatecanvas(0, canvas_view, (uint32_t)project_layergroup);
    sys_status("...raster-layer generated (%.3fs)", (float)sys_seconds() - r.starttime);
}

void view_genresult()
{
    if (layer_gendone.load(std::memory_order_acquire)) {
        image *img = layer_genrequest.result;
        layer_genrequest.result = nullptr;
        if (!img)
            sys_status("...raster-layer failed to generate");
        else
            results_rasterlayer(img);
        // Both flags go together, also after a failure, so the spinner stops
        // in the frame that shows the outcome.
        layer_gendone = 0;
        layer_genkind = 0;
        return;
    }
    if (layer_genkind.load()) {
        sys_status("generating raster-layer... %c", view_spinchar(sys_time, 0.2));
        gui_cursor = 3;
    }
}
