// Finished work into the tables on the main thread: the traced path and the
// generated relief as new layers (each one "layer addremove" event), and
// the undo ring's replay. A result that finds the layer table full is freed
// here: nothing else holds it once its hand-over is cleared. While a job
// reads or writes the layers, nothing is taken and nothing is replayed.
#include "project/results.h"

#include "geom/path.h"
#include "img/image.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/genraster.h"
#include "project/layer.h"
#include "project/pathsweep.h"
#include "project/project.h"
#include "project/tracepaths.h"
#include "project/undo.h"
#include "sys/event.h"
#include "sys/log.h"

// ------------------------------------------------------------ undo, redo

// An emptied slot (type 0) is the ring's none marker: its event is gone.
static event &results_slot(uint32_t counter)
{
    return event_ring[counter % event_slots];
}

// A refused replay leaves the project as it was, so the position goes
// back too: the ring must not claim an edit was undone that was not.
static project_replayresult results_undo()
{
    if (!event_ring || event_position == event_oldest) {
        sys_status("undo limit reached");
        return replay_none;
    }
    const event &e = results_slot(--event_position);
    if (e.type == event_null) {
        sys_status("undo limit reached");
        return replay_none;
    }
    if (!project_applystate(1, e.type, e.aux, (int32_t)e.oldsize, e.olddata)) {
        event_position++;
        sys_status("undo failed");
        return replay_none;
    }
    return replay_done;
}

static project_replayresult results_redo()
{
    if (!event_ring || event_position == event_end) {
        sys_status("redo limit reached");
        return replay_none;
    }
    const event &e = results_slot(event_position++);
    if (e.type == event_null) {
        sys_status("redo limit reached");
        return replay_none;
    }
    if (!project_applystate(0, e.type, e.aux, (int32_t)e.newsize, e.newdata)) {
        event_position--;
        sys_status("redo failed");
        return replay_none;
    }
    return replay_done;
}

// The replay rewrites layers: a job or a brush stroke that reads them holds
// it back, silently, as the request is asked again next frame.
project_replayresult project_replay(int redo)
{
    if (project_blocking(busy_replay))
        return replay_busy;
    return redo ? results_redo() : results_undo();
}

// ------------------------------------------------------------ new layers

int project_taketraced()
{
    if (!trace_result.load(std::memory_order_acquire) || project_blocking(busy_layerinstall))
        return -1;
    path *p = trace_result.exchange(nullptr, std::memory_order_acquire);
    if (!p)
        return -1;
    int s = project_layeralloc(layer_paths);
    if (s < 0) {
        path_free(p);
        return -1;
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
    project_countgroups();
    return s;
}

static int results_rasterlayer(image *img)
{
    const layer_genrequestrecord &r = layer_genrequest;
    int s = project_layeralloc(layer_raster);
    if (s < 0) {
        img_free(img);
        return -1;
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
    return s;
}

int project_takegenerated()
{
    if (!layer_gendone.load(std::memory_order_acquire) || project_blocking(busy_layerinstall))
        return -1;
    image *img = layer_genrequest.result;
    layer_genrequest.result = nullptr;
    pathsweep_take();
    int s = -1;
    if (!img)
        sys_status("...raster-layer failed to generate");
    else
        s = results_rasterlayer(img);
    // Both flags go together, also after a failure, so the spinner stops
    // in the frame that shows the outcome.
    layer_gendone = 0;
    layer_genkind = 0;
    return s;
}
