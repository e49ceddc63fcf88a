// Shapes From Paths (dialog 15): a raster-layer of shapes from the closed
// paths of a paths-layer, its kind, chamfer and Z sliders, and the opener in
// the layer actions block.
#include "mainwindow/pathgenshapes.h"

#include "geom/path.h"
#include "geom/pathsel.h"
#include "gui/dialog.h"
#include "gui/element.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "gui/widgets/values.h"
#include "mainwindow/dialogs.h"
#include "mainwindow/pathgen.h"
#include "project/editor.h"
#include "project/genraster.h"
#include "project/pathsweep.h"
#include "project/project.h"
#include "project/tracepaths.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/log.h"

#include <cmath>
#include <cstdint>

// Starts with flat shapes, a 45 degree chamfer, Z origin 0 and Z size 1; kind runs from 1 to 4 as
// set by the kind row.
pathgen_shapesrecord pathgen_shapes = {genshape_flat, 45.0f, 0.0f, 1.0f};

static const char *const pathgen_shapeshelp =
    "Shapes are generated as a new raster-layer from the closed paths of the paths-layer, or only from the selected "
    "paths while path-editing mode is on.\n\nWithout path editing the paths-layer's height sets the height of the "
    "shapes (and the largest radius of Fillet and Rounded shapes). With path editing the Z Origin and Z Size "
    "parameters are shown, so that different selections can make differently sized shapes.";

int pathgen_shapesgenerate()
{
    // Only one generation at a time; the current configuration is copied into the generator
    // settings before the request is made.
    if (layer_genkind.load() != 0) {
        sys_status("...a layer is already being generated");
        return 0;
    }
    pathgen_takesettings();
    project_genrasterpathslayer(pathgen_shapes.kind, pathgen_shapes.chamfer, pathgen_shapes.zorigin,
                                pathgen_shapes.zsize);
    // Returns 1 only when the call actually started a generation.
    return layer_genkind.load() != 0;
}

void pathgen_zorigin(float v)
{
    const float depth = project.size[2];
    // The origin is clamped to the canvas depth, then the size is shrunk so that origin plus size
    // stays within it: at depth 10 with size 4, moving the origin to 8 leaves size 2.
    pathgen_shapes.zorigin = std::fmin(std::fmax(v, 0.0f), depth);
    pathgen_shapes.zsize = std::fmin(pathgen_shapes.zsize, depth - pathgen_shapes.zorigin);
}

void pathgen_zsize(float v)
{
    const float depth = project.size[2];
    // The size is clamped first and the origin then lowered to fit: at depth 10 with origin 8, a
    // size of 5 moves the origin to 5.
    pathgen_shapes.zsize = std::fmin(std::fmax(v, 0.0f), depth);
    pathgen_shapes.zorigin = std::fmin(pathgen_shapes.zorigin, depth - pathgen_shapes.zsize);
}

static void pathgen_kindrow()
{
    static const struct {
        const char *name, *label, *tip;
    } kinds[4] = {
        {"shapesfrompaths_flat", "Flat Shape", "Extrude paths vertically to top of paths-layer."},
        {"shapesfrompaths_chamfered", "Chamfered Shape",
         "Extrude paths vertically to top of paths-layer\nat the specified chamfer angle."},
        {"shapesfrompaths_fillet", "Fillet Shape",
         "Extrude paths vertically with fillet\nradius equal to height of paths-layer."},
        {"shapesfrompaths_rounded", "Rounded Shape",
         "Varying-radius fillet to 'inflate' shapes up\nto a radius equal to paths-layer height."},
    };
    // Entry i stands for kind i + 1; the current kind is drawn as a plain label, not as a button.
    for (int i = 0; i < 4; i++) {
        pathgen_row();
        gui_tooltip("%s", kinds[i].tip);
        if (pathgen_shapes.kind == i + 1) {
            gui_label(icon_blank, 0, gui_interfacefont, "%s", kinds[i].label);
            continue;
        }
        gui_elementid("%s", kinds[i].name);
        if (gui_button(pg_kinds + i, gui_interfacefont, 1, "%s", kinds[i].label)) {
            pathgen_shapes.kind = i + 1;
            // Picking Chamfered always restarts at 45 degrees.
            if (i + 1 == genshape_chamfer)
                pathgen_shapes.chamfer = 45.0f;
        }
    }
}

static void pathgen_zrows()
{
    // Units 1 show inches with three decimals and a step of 0.001; any other value shows
    // millimetres with a step of 0.1.
    const bool inch = project.units == 1;
    const char *fmt = inch ? "%.3f\"" : "%.1fmm";
    const float step = inch ? 0.001f : 0.1f;
    pathgen_row();
    gui_rowsector(2, 0.3, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "Z Origin:");
    gui_tooltip("Z-origin of shape relative to bottom of canvas.\n( Hold CTRL for fine-adjustment )");
    gui_elementid("shapesfrompaths_zorigin");
    float v = gui_valueslider(pg_zorigin, fmt, pathgen_shapes.zorigin, 0.0f, project.size[2], step);
    // The coupled setter runs only when the slider moved, so an untouched slider never shifts the
    // other value.
    if (v != pathgen_shapes.zorigin)
        pathgen_zorigin(v);
    pathgen_row();
    gui_rowsector(2, 0.3, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "Z Size:");
    gui_tooltip("Z-size of generated shape. Z-plane shown\ncorresponds to top of shape.\n( Hold CTRL for "
                "fine-adjustment )");
    gui_elementid("shapesfrompaths_zsize");
    v = gui_valueslider(pg_zsize, fmt, pathgen_shapes.zsize, 0.0f, project.size[2], step);
    if (v != pathgen_shapes.zsize)
        pathgen_zsize(v);
}

void pathgen_shapesdialogbody()
{
    if (pathgen_leave(false))
        return;
    const int sel = project_selectedlayer;
    // Outside path editing, the Z values follow the selected layer's Z position and depth on every
    // frame, overwriting whatever the sliders held. In path editing they keep their own values.
    if (project_pathslayeredit < 0 && sel >= 0 && sel < project_maxlayers) {
        pathgen_shapes.zorigin = project.layers[sel].pos[2];
        pathgen_shapes.zsize = project.layers[sel].size[2];
    }
    pathgen_row();
    gui_rowsector(2, 1.0, (double)pathgen_rowheight);
    gui_popframe(0);
    pathgen_infobutton(pg_shapesinfo, pathgen_shapeshelp);
    pathgen_kindrow();
    if (pathgen_shapes.kind == genshape_chamfer) {
        pathgen_row();
        gui_rowsector(2, 1.0, (double)pathgen_rowheight);
        gui_tooltip("Degrees from horizontal that chamfers will generate\nbetween the top and bottom of the "
                    "paths-layer.");
        gui_elementid("shapesfrompaths_chamferangle");
        // The knob keeps the chamfer between 1 and 89 degrees from horizontal.
        pathgen_shapes.chamfer =
            gui_valueknob(pg_chamfer, "Chamfer Angle: %3.1fd", pathgen_shapes.chamfer, 1.0f, 89.0f, 0.1f);
        if (gui_namedicon(pg_chamfer45, "shapesfrompaths_chamfer45", "Reset the Chamfer Angle to 45 degrees.",
                          icon_centre))
            pathgen_shapes.chamfer = 45.0f;
    }
    pathgen_row();
    const char *creasetip = "Generate shapes with creased inside-corners.\nRequires more compute time.";
    // Flat shapes show the crease option only as a label. For the other kinds the check box shows
    // the inverse of the stored smooth value, so ticking it stores smooth 0.
    if (pathgen_shapes.kind == genshape_flat) {
        gui_tooltip("%s", creasetip);
        gui_label(icon_blank, 0, gui_interfacefont, "Crease Inside-Corners");
    } else {
        int crease = !cfg_geti(cfg_genrastersmooth);
        int now = gui_namedcheck(pg_crease, "shapesfrompaths_crease", creasetip, crease, "Crease Inside-Corners");
        if (now != crease)
            cfg_seti(cfg_genrastersmooth, !now);
    }
    pathgen_cfgcheck(pg_quality, "shapesfrompaths_quality",
                     "Double's resolution of generated raster-layer\nrequiring several times more compute time.",
                     cfg_genrastersuper, "Super Quality");
    pathgen_cfgcheck(pg_exterior, "shapesfrompaths_exterior",
                     "Create shapes from the area outside of paths.\nFills the canvas, requires more compute time.",
                     cfg_genrasterexterior, "Shape Exterior");
    // The Z sliders are offered only during path editing, matching the help text.
    if (project_pathslayeredit >= 0)
        pathgen_zrows();
    pathgen_row();
    gui_rowsector(2, 1.0, 1.0);
    if (layer_genkind.load() != 0)
        pathgen_spinning("Generating...", 0.2);
    else if (gui_namedbutton(pg_shapesgenerate, "shapesfrompaths_generate", nullptr, "Generate"))
        pathgen_shapesgenerate();
    gui_elementid("shapesfrompaths_done");
    if (gui_button(pg_shapesdone, gui_interfacefont, 1, "Done"))
        gui_setdialog(dialog_none);
}

void pathslayer_shapesfrompaths()
{
    // Disabled while the Shapes dialog is open.
    if (pathgen_opener("pathslayer_shapesfrompaths", icon_stop, "Shapes From Paths",
                       "Generate 3D raster-layer\nshapes from paths-layer\nor selected paths.",
                       gui_dialogid != dialog_shapes))
        gui_setdialog(dialog_shapes);
}

void pathgen_registershapes()
{
    // There is no title function, so the title stays fixed, and the dialog has no close or done
    // hooks.
    dialogs_register({dialog_shapes, 500.0f, icon_blank, "Shapes From Paths", nullptr, pathgen_shapesdialogbody,
                      nullptr, nullptr, nullptr, nullptr});
}
