// The actions block of the canvas-mode panel (see canvasactions.h). The two
// canvas exports hand a private copy of the heightfield to a job, so the job
// never reads the live canvas; the path it writes to is the one shared
// export_path, which is why a queued export disables both buttons until its
// job has ended. The layer exports are small and written in the frame of
// their click.
#include "mainwindow/canvasactions.h"

#include "cam/export.h"
#include "geom/pathsvg.h"
#include "gui/dialog.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/named.h"
#include "img/image.h"
#include "img/imagefile.h"
#include "mainwindow/fitscale.h"
#include "mainwindow/rasterpanel.h"
#include "mainwindow/textpanel.h"
#include "mainwindow/pathgenalong.h"
#include "mainwindow/pathgenshapes.h"
#include "mainwindow/pathgenstroke.h"
#include "mainwindow/pathsedit.h"
#include "mainwindow/savefile.h"
#include "online/upload.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/editor.h"
#include "project/genraster.h"
#include "project/layer.h"
#include "project/layertex.h"
#include "project/meshexport.h"
#include "project/project.h"
#include "project/textmodeldepth.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/dialog.h"
#include "sys/log.h"
#include "sys/thread.h"
#include "sys/waits.h"

#include <cstdio>
#include <cstring>

enum canvasactions_element : int32_t {
    ca_fit = canvasactions_id,
    ca_trace,
    ca_copy,
    ca_exportimage,
    ca_exportmesh,
    ca_scale,
    ca_upload,
    ca_exportlayer,
};
static_assert(elementids_holds(eid_canvasactions, ca_exportlayer));

constexpr float canvasactions_rowheight = 30.0f;

double canvasactions_exportwait = 30.0;

// ---------------------------------------------------------------- exports

int canvasactions_exporting()
{
    return project_blocking(busy_startexport) != 0;
}

// Step 3: the canvas is the composition's until it is installed, and a
// layer generator or texture refresh may still read the layers it was made
// from. The wait lets the frame mutex go (those jobs need it) and ends at
// its bound or on quit.
static int canvasactions_waitcanvas(const char *caller)
{
    if (sys_waitunlocked([] { return !project_blocking(busy_canvasexport); }, canvasactions_exportwait, caller))
        return 1;
    sys_log("%s: ...export abandoned: the canvas is still being composed", caller);
    sys_status("...export abandoned: the canvas is still being composed");
    return 0;
}

image *canvasactions_canvascopy(const char *caller)
{
    if (!canvasactions_waitcanvas(caller))
        return nullptr;
    if (!project_canvas.img) {
        sys_log("%s: no canvas to export", caller);
        sys_status("...nothing to export: the canvas has not been composed");
        return nullptr;
    }
    image *copy = img_copy(project_canvas.img);
    if (!copy)
        sys_log("%s: no memory for the canvas copy", caller);
    return copy;
}

// Steps 4 and 5 for either export: the path handed over and the busy flag
// set before the job is queued (a second click in between would otherwise
// overwrite the path the job has not read yet).
static int canvasactions_queue(const char *caller, const char *job, job_function body, std::atomic<int32_t> &busy)
{
    image *copy = canvasactions_canvascopy(caller);
    if (!copy)
        return 0;
    snprintf(export_path, sizeof(export_path), "%s", file_lastsavepath);
    busy.store(1, std::memory_order_release);
    const sys_failingjobs failing(export_jobfailed, &busy);
    if (sys_threadjob(job, body, copy) >= 0)
        return 1;
    busy.store(0, std::memory_order_release);
    img_free(copy);
    sys_log("%s: job \"%s\" refused", caller, job);
    return 0;
}

int canvasactions_exportimage()
{
    if (canvasactions_exporting())
        return 0;
    char proposal[sys_dialogpathmax];
    savefile_sameproject(proposal, sizeof(proposal), "qcsf");
    if (!savefile_ask("Export Heightmap Image", proposal, savefile_imagefilter, "qcsf"))
        return 0;
    export_starttime = sys_seconds();
    return canvasactions_queue("canvasactions_exportimage", "savecanvas", project_saveheightmap, export_busy);
}

int canvasactions_exportmesh()
{
    if (canvasactions_exporting())
        return 0;
    char proposal[sys_dialogpathmax];
    savefile_sameproject(proposal, sizeof(proposal), "stl");
    if (!savefile_ask("Export Triangle Mesh", proposal, "All Models (.stl/.obj)\0*.stl;*.obj\0", "stl"))
        return 0;
    return canvasactions_queue("canvasactions_exportmesh", "savecanvasmesh", trimesh_generate, mesh_exporting);
}

// The layer in slot when it is of type with data, and the file chosen for
// it (the project's folder and the layer's name proposed); null when there
// is no such layer or the dialog was cancelled.
static const project_layer *canvasactions_layerfile(int slot, int type, const char *ext, const char *filter)
{
    if (slot < 0 || slot >= project_maxlayers || project.layers[slot].type != type || !project.layers[slot].data.img)
        return nullptr;
    const project_layer &l = project.layers[slot];
    char proposal[sys_dialogpathmax];
    savefile_beside(proposal, sizeof(proposal), l.name, ext);
    return savefile_ask("Export Layer", proposal, filter, ext) ? &l : nullptr;
}

// The status of a layer export: what was written, or that nothing was.
static int canvasactions_written(int64_t bytes, const char *caller, const char *kind)
{
    if (!bytes) {
        sys_log("%s: \"%s\" not written", caller, file_lastsavepath);
        sys_status("...failed to export %s-layer", kind);
        return 0;
    }
    sys_status("...exported %s-layer (%.2fmb)", kind, (double)bytes / 1048576.0);
    return 1;
}

int canvasactions_exportraster(int slot)
{
    const project_layer *l = canvasactions_layerfile(slot, layer_raster, "qcsf", savefile_imagefilter);
    if (!l)
        return 0;
    image *copy = img_copy(l->data.img);
    const uint32_t bytes = copy ? img_save(file_lastsavepath, copy) : 0;
    img_free(copy);
    return canvasactions_written(bytes, "canvasactions_exportraster", "raster");
}

int canvasactions_exportpaths(int slot)
{
    const project_layer *l = canvasactions_layerfile(slot, layer_paths, "svg", "SVG Images (.svg)\0*.svg\0");
    if (!l)
        return 0;
    // The drawing is the layer's size in project units, or in canvas pixels
    // as the SVG loader reads files by default.
    const float perunit = cfg_geti(cfg_physicalsvgunits) ? 1.0f : (float)project.ppi * project.scale;
    const float size[2] = {l->size[0] * perunit, l->size[1] * perunit};
    return canvasactions_written(path_exportsvg(file_lastsavepath, l->data.pth, size), "canvasactions_exportpaths",
                                 "paths");
}

// ------------------------------------------------------------------- copy

int canvasactions_copylayer(int slot)
{
    if (slot < 0 || slot >= project_maxlayers)
        return 0;
    const project_layer &l = project.layers[slot];
    if (l.type != layer_model && l.type != layer_text)
        return 0;
    // The request is one record shared by every generator: a running job
    // still reads it.
    layer_genrequestrecord *claimed = layer_claimgenrequest(slot);
    if (!claimed) {
        sys_status("...a layer is still being generated");
        return 0;
    }
    layer_genrequestrecord &r = *claimed;
    r.centre[0] = l.pos[0];
    r.centre[1] = l.pos[1];
    r.zorigin = l.pos[2];
    memcpy(r.size, l.size, sizeof(r.size));
    if (l.type == layer_text) {
        memcpy(r.tilt, l.tilt, sizeof(r.tilt));
        r.rotation = l.rotation;
    }
    r.chamfer = (float)l.smooth;
    r.blend = l.blend;
    const bool text = l.type == layer_text;
    return sys_threadjob(text ? "genrastertext" : "genrastermodel", text ? layer_textdepth : layer_modeldepth,
                         nullptr, {layer_genfailed, nullptr}) >= 0;
}

// ------------------------------------------------------------------ block

static void canvasactions_take()
{
    gui_colsector(2, (double)canvasactions_rowheight, 1.0);
}

static int canvasactions_row(int enabled, const char *name, int32_t id, int icon, const char *label,
                             const char *tooltip)
{
    canvasactions_take();
    return gui_namedaction(enabled, id, name, tooltip, icon, label);
}

static void canvasactions_exports()
{
    const int on = !canvasactions_exporting();
    canvasactions_take();
    gui_rowsector(2, 0.5, 0.5);
    if (gui_namedaction(on, ca_exportimage, "canvas_exportimage", "Output current canvas as\na heightmap image file.",
                        icon_exportimage, "Export Image"))
        canvasactions_exportimage();
    if (gui_namedaction(on, ca_exportmesh, "canvas_exportmesh", "Output current canvas as\nan optimized mesh file.",
                        icon_exportmesh, "Export Mesh"))
        canvasactions_exportmesh();
}

static void canvasactions_canvas()
{
    if (canvasactions_row(gui_dialogid != dialog_fit, "canvas_fittolayers", ca_fit, icon_fitcanvas,
                          "Fit Canvas to Layers", "Automatically resize the canvas\nto fit with all visible layers."))
        gui_setdialog(dialog_fit);
    if (canvasactions_row(gui_dialogid != dialog_trace, "canvas_tracetopaths", ca_trace, icon_trace,
                          "Trace Canvas to Paths", "Trace current canvas\nand generate a paths-layer."))
        gui_setdialog(dialog_trace);
    if (canvasactions_row(1, "canvas_copytoraster", ca_copy, icon_copytoraster, "Copy to Raster-Layer",
                          "Create a new raster-layer\nfrom the current canvas."))
        project_updatecanvas(0, canvas_tolayer, (uint32_t)project_layergroup);
    canvasactions_exports();
}

// Trace of a layer: the dialog, and the canvas of that layer alone for it.
static void canvasactions_tracelayer()
{
    gui_setdialog(dialog_trace);
    project_updatecanvas(1, canvas_onelayer, (uint32_t)project_layergroup);
}

static void canvasactions_model(int sel)
{
    const project_layer &l = project.layers[sel];
    if (canvasactions_row(1, "modellayer_scalebygeometry", ca_scale, icon_scalegeometry, "Scale by Geometry",
                          "Automatically resize layer using\nnative scaling of model geometry."))
        fitscale_openscale(sel);
    if (canvasactions_row(gui_dialogid != dialog_trace && project_layershown(l), "modellayer_tracetopaths", ca_trace,
                          icon_trace, "Trace Model to Paths",
                          "Generate new paths-layer by tracing\nthe active model-layer."))
        canvasactions_tracelayer();
    if (canvasactions_row(layer_genkind.load() == 0, "modellayer_copytoraster", ca_copy, icon_copytoraster,
                          "Copy to Raster-Layer", "Generate new raster-layer from\nrendering of active model-layer."))
        canvasactions_copylayer(sel);
}

static void canvasactions_raster(int sel)
{
    const project_layer &l = project.layers[sel];
    rasteredit_actions();
    rasterlayer_alongpaths();
    if (canvasactions_row(gui_dialogid == dialog_none && project_layershown(l), "rasterlayer_tracetopaths", ca_trace,
                          icon_trace, "Trace Raster to Paths",
                          "Generate new paths-layer by tracing\nthe active raster-layer."))
        canvasactions_tracelayer();
    if (canvasactions_row(gui_dialogid == dialog_none && conlib_upload.slot == -1, "rasterlayer_upload", ca_upload,
                          icon_upload, "Upload Layer", "Upload raster-layer to Content Library."))
        gui_setdialog(dialog_upload);
    if (canvasactions_row(1, "rasterlayer_export", ca_exportlayer, icon_save, "Export Layer",
                          "Export selected raster-layer to an image file."))
        canvasactions_exportraster(sel);
}

static void canvasactions_paths(int sel)
{
    pathsedit_actions();
    pathslayer_shapesfrompaths();
    pathslayer_strokepaths();
    if (canvasactions_row(gui_dialogid == dialog_none && conlib_upload.slot == -1 && project_pathslayeredit == -1,
                          "pathslayer_upload", ca_upload, icon_upload, "Upload Layer",
                          "Upload paths-layer to Content Library."))
        gui_setdialog(dialog_upload);
    if (canvasactions_row(1, "pathslayer_export", ca_exportlayer, icon_save, "Export Layer",
                          "Export selected paths-layer to a 2D vector geometry file."))
        canvasactions_exportpaths(sel);
}

static void canvasactions_text(int sel)
{
    const project_layer &l = project.layers[sel];
    textedit_actions();
    textlayer_alongpaths();
    if (canvasactions_row(gui_dialogid != dialog_trace && project_textlayeredit == -1 && project_layershown(l),
                          "textlayer_tracetopaths", ca_trace, icon_trace, "Trace Text to Paths",
                          "Generate new paths-layer\nfrom text-layer's outline."))
        gui_setdialog(dialog_trace);
    if (canvasactions_row(layer_genkind.load() == 0, "textlayer_copytoraster", ca_copy, icon_copytoraster,
                          "Copy to Raster-Layer", "Generate new raster-layer the active text-layer."))
        canvasactions_copylayer(sel);
}

void canvasactions_draw(int sel)
{
    if (sel < 0 || sel >= project_maxlayers) {
        canvasactions_canvas();
        return;
    }
    switch (project.layers[sel].type) {
    case layer_model:
        canvasactions_model(sel);
        break;
    case layer_raster:
        canvasactions_raster(sel);
        break;
    case layer_paths:
        canvasactions_paths(sel);
        break;
    case layer_text:
        canvasactions_text(sel);
        break;
    default:
        break;
    }
}
