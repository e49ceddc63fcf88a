// Stroke Paths (dialog 18): brush strokes along a paths-layer's curves as a
// new raster-layer, with the brush settings it shares with the brush panel,
// and the opener in the layer actions block.
#include "mainwindow/pathgenstroke.h"

#include "gui/dialog.h"
#include "gui/element.h"
#include "gui/sector.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "gui/widgets/preview.h"
#include "gui/widgets/values.h"
#include "mainwindow/dialogs.h"
#include "mainwindow/pathgen.h"
#include "project/genraster.h"
#include "project/project.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/log.h"
#include "sys/thread.h"

#include <cstdint>

// layer_genkind is nonzero while any layer generator runs, so only one can run at a time. The
// dialog's settings are taken first so that the stroke generator reads the current values. The
// result reads layer_genkind again, which gives 1 only when the request actually started a
// generator.
int pathgen_strokegenerate()
{
    if (layer_genkind.load() != 0) {
        sys_status("...a layer is already being generated");
        return 0;
    }
    pathgen_takesettings();
    project_genrasterpathslayer(genshape_stroke, 0.0f, 0.0f, 0.0f);
    return layer_genkind.load() != 0;
}

// A percent slider of a cfg fraction.
static void pathgen_percent(int32_t id, const char *name, const char *label, const char *tip, int offset, float min)
{
    // The slider shows the stored fraction times 100, and its result is scaled back by 0.01. For
    // example, 0.35 shows as 35%, and a drag to 40 stores 0.4. A min of -100 lets the radii go
    // down to -1.
    pathgen_row();
    gui_rowsector(2, 0.3, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "%s", label);
    gui_name(name, tip);
    float v = gui_valueslider(id, "%.0f%%", cfg_getf(offset) * 100.0f, min, 100.0f, 1.0f);
    cfg_setf(offset, 0.01f * v);
}

void pathgen_strokedialogbody()
{
    if (pathgen_leave(false))
        return;
    const int sel = project_selectedlayer;
    // The brush value is measured against the selected layer's Z size. With no valid selection
    // (for example, -1), the project's Z size is used.
    const float zsize = sel >= 0 && sel < project_maxlayers ? project.layers[sel].size[2] : project.size[2];
    const float profile = cfg_getf(cfg_brushprofile);
    pathgen_row(120.0f);
    // The preview receives the brush value in project units (fraction times zsize) and the profile
    // squared, so a profile of 50% draws as 0.25.
    gui_brushprofile(cfg_getf(cfg_brushsize), cfg_getf(cfg_brushvalue) * zsize, cfg_getf(cfg_brushinnerradius),
                     cfg_getf(cfg_brushouterradius), profile * profile);
    pathgen_percent(pg_strokeprofile, "strokepaths_profile", "Profile:", "Diameter of flat at center of profile.",
                    cfg_brushprofile, 0.0f);
    pathgen_percent(pg_strokeinner, "strokepaths_innerradius", "Radii:",
                    "Inner radius of brush profile as percentage of height.", cfg_brushinnerradius, -100.0f);
    pathgen_percent(pg_strokeouter, "strokepaths_outerradius", "",
                    "Outer radius of brush profile as percentage of height.", cfg_brushouterradius, -100.0f);
    pathgen_row();
    gui_rowsector(2, 0.35, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "Stroke Width:");
    gui_tooltip("Brush stroke diameter in\nproject's measurement units.");
    gui_elementid("strokepaths_width");
    // With units 1 the width is in inches: 3 decimals, up to 2, step 0.001. Any other units
    // setting uses mm up to 50 in steps of 0.1. The stored number is in whichever unit is shown.
    const bool inch = project.units == 1;
    cfg_setf(cfg_brushsize, gui_valueslider(pg_strokewidth, inch ? "%1.3f\"" : "%3.1fmm", cfg_getf(cfg_brushsize),
                                            0.0f, inch ? 2.0f : 50.0f, inch ? 0.001f : 0.1f));
    pathgen_percent(pg_strokevalue, "strokepaths_value", "Brush Value:",
                    "Brush stroke height as a percentage\nof the selected paths-layer's Z-size.", cfg_brushvalue, 0.0f);
    pathgen_cfgcheck(pg_strokequality, "strokepaths_quality",
                     "Double's resolution of generated raster-layer\nrequiring several times more compute time.",
                     cfg_genrastersuper, "Super Quality");
    pathgen_row();
    gui_rowsector(2, 1.0, 1.0);
    // While any layer is generating, a spinner replaces Generate, so this dialog cannot start a
    // second request.
    if (layer_genkind.load() != 0)
        pathgen_spinning("Generating...", 0.2);
    else if (gui_namedbutton(pg_strokegenerate, "strokepaths_generate",
                             "Generate raster-layer by applying\nbrush strokes along selected paths-layer\nusing "
                             "currently defined parameters.",
                             "Generate"))
        pathgen_strokegenerate();
    // Done only closes the dialog. A generation that is already running goes on.
    if (gui_namedbutton(pg_strokedone, "strokepaths_done", "Close stroke-paths dialog.", "Done"))
        gui_setdialog(dialog_none);
}

void pathslayer_strokepaths()
{
    // The dialog is switched to stroke only when the opener reports a click. Its last argument
    // says whether the stroke dialog is not already showing.
    if (pathgen_opener("pathslayer_strokepaths", icon_rewind, "Stroke Paths",
                       "Generate 3D raster-layer\nbrush-strokes from paths-\nlayer or selected paths.",
                       gui_dialogid != dialog_stroke))
        gui_setdialog(dialog_stroke);
}

void pathgen_registerstroke()
{
    // Only the body callback is set. Unlike the trace entry, there is no title function and none
    // of the other hooks.
    dialogs_register({dialog_stroke, 500.0f, icon_blank, "Stroke Paths", nullptr, pathgen_strokedialogbody, nullptr,
                      nullptr, nullptr, nullptr});
}
