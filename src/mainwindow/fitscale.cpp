// Fit Canvas to Layers and Scale by Geometry (see fitscale.h). A fit that
// would leave the canvas with a side not above 0 is refused before anything
// moves: such a canvas cannot be composed, and the composition's refusal
// would offer to reset the user's configuration. Scale refuses a zero side
// for the same reason.
#include "mainwindow/fitscale.h"

#include "geom/model.h"
#include "gui/calls.h"
#include "gui/dialog.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/numbers.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "gui/widgets/textfield.h"
#include "gui/widgets/values.h"
#include "mainwindow/dialogs.h"
#include "mainwindow/canvasprops.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/editor.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/undo.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/convert.h"
#include "sys/event.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/msg.h"
#include "sys/thread.h"
#include "view/gizmo.h"
#include "view/modes.h"
#include "view/view.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

// Ids count up from fitscale_id; fs_units takes five consecutive ids, one per unit button
// (fs_units + b), so fs_scaleapply sits at fs_units + 5. Growing the button row means growing that
// gap, or the buttons take the Apply and Done ids.
enum fitscale_element : int32_t {
    fs_margin = fitscale_id,
    fs_grouponly,
    fs_fitapply,
    fs_fitdone,
    fs_info,
    fs_factor,
    fs_units, // five
    fs_scaleapply = fs_units + 5,
    fs_scaledone,
};
// Compilation stops if the last id leaves the eid_fitscale range; an element added after
// fs_scaledone needs this check moved to the new last id.
static_assert(elementids_holds(eid_fitscale, fs_scaledone));

// The margin lives only here, across frames: the slider rewrites it every frame and Apply reads
// it, starting at 0 each run.
float fitscale_margin = 0.0f;
// Filled by fitscale_openscale before the scale dialog opens; the dialog body then reads and edits
// it each frame.
fitscale_scalerecord fitscale_scale = {};

// The most decimals a length shows in the project's units.
static int fitscale_unitplaces()
{
    // Units 1 (inches, as the margin slider treats them) give 4 places, units 2 give 2, any other
    // value 0.
    return project.units == 1 ? 4 : project.units == 2 ? 2 : 0;
}

// ------------------------------------------------------------------- fit

struct fitscale_box {
    // The first corner taken replaces these extremes; a box with layers still 0 keeps them and is
    // meaningless, so fitscale_fit checks layers before using it.
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    float hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    int layers = 0;
};

// Step 1: the box of the layers taken, their corners through the layers'
// own transforms, so that turned and mirrored layers count as drawn.
static fitscale_box fitscale_bounds(int grouponly)
{
    // A unit square centred on the layer's origin: only X and Y of the transformed corners are
    // used, Z comes from pos and size below.
    static const float corners[4][3] = {{-0.5f, -0.5f, 0.0f}, {0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 0.0f}, {-0.5f, 0.5f, 0.0f}};
    fitscale_box b;
    for (const project_layer &l : project.layers) {
        // Free slots and hidden layers never count; with grouponly a layer counts only when bit
        // project_layergroup of its groups is set, e.g. group 2 needs groups & 4.
        if (l.type == layer_free || (l.flags & layer_hidden))
            continue;
        if (grouponly && !(l.groups >> project_layergroup & 1u))
            continue;
        for (const float *c : corners) {
            float w[3];
            layer_transformpoint(w, c, &l);
            for (int a = 0; a < 2; a++) {
                b.lo[a] = fminf(b.lo[a], w[a]);
                b.hi[a] = fmaxf(b.hi[a], w[a]);
            }
        }
        // Min and max of both ends, so a negative depth counts too: pos 5 with size -2 spans 3 to
        // 5.
        b.lo[2] = fminf(b.lo[2], fminf(l.pos[2], l.pos[2] + l.size[2]));
        b.hi[2] = fmaxf(b.hi[2], fmaxf(l.pos[2], l.pos[2] + l.size[2]));
        b.layers++;
    }
    return b;
}

// Returns 0 so a refusal is itself fitscale_fit's failure result.
static int fitscale_refuse(const char *text)
{
    sys_log("fitscale_fit: %s", text);
    gui_calls->messagebox("Fit Canvas to Layers", text, 0, 4, 0);
    return 0;
}

// A size with a side not above 0, or not finite, cannot be composed (it
// divides the composition and the origin fractions): the box names it, with
// what the size is of first, and 1 is returned.
static int fitscale_badsize(const float s[3], const char *caller, const char *caption, const char *what,
                            const char *kept)
{
    // The sum catches an infinite side, which passes the > 0 tests; NaN already fails them.
    if (s[0] > 0.0f && s[1] > 0.0f && s[2] > 0.0f && std::isfinite(s[0] + s[1] + s[2]))
        return 0;
    char text[256];
    snprintf(text, sizeof(text), "%s %g x %g x %g; every side must be above 0. %s", what, (double)s[0], (double)s[1],
             (double)s[2], kept);
    sys_log("%s: %s", caller, text);
    gui_calls->messagebox(caption, text, 0, 4, 0);
    return 1;
}

int fitscale_fit(float margin, int grouponly)
{
    const fitscale_box b = fitscale_bounds(grouponly);
    sys_log("min(%f,%f,%f) -> max(%f,%f,%f)", b.lo[0], b.lo[1], b.lo[2], b.hi[0], b.hi[1], b.hi[2]);
    sys_log("fitcanvas margin: %f", margin);
    if (!b.layers)
        return fitscale_refuse("Project has no (visible) layers to fit canvas to!");
    // The low corner, less the margin, moves to 0 on X and Y, and the lowest Z to 0; Z gets no
    // margin. Example: X from 10 to 50 with margin 5 gives shift -5 and width 50.
    const float shift[3] = {-(b.lo[0] - margin), -(b.lo[1] - margin), -b.lo[2]};
    const float size[3] = {(b.hi[0] + margin) - (b.lo[0] - margin), (b.hi[1] + margin) - (b.lo[1] - margin),
                           b.hi[2] - b.lo[2]};
    // Flat layers, or a negative margin eating the box.
    if (fitscale_badsize(size, "fitscale_fit", "Fit Canvas to Layers", "The layers with this margin give a canvas of",
                         "The canvas was not changed."))
        return 0;
    // A negative result is reported as undo running out of memory; 0 returns quietly, with no box.
    const int fitted = project_fitcanvas(shift, size);
    if (fitted < 0)
        return fitscale_refuse("Not enough memory to record the fit for undo. The canvas was not changed.");
    if (!fitted)
        return 0;
    // The canvas gizmo takes the project's new origin offset, so it is drawn where the fitted
    // canvas now lies.
    for (int a = 0; a < 3; a++)
        gizmo_canvasoffset[a] = project.originoffset[a];
    canvasprops_follow();
    return 1;
}

// The margin slider's format: the unit's decimals less one and its suffix.
static void fitscale_marginformat(char *out, int cap)
{
    // One place fewer than the unit shows, never below 0: units 1 give "%.3f" plus the suffix,
    // units with no places "%.0f". The doubled % leaves a literal % in the format.
    int places = fitscale_unitplaces() - 1;
    snprintf(out, (size_t)cap, "%%.%df%s", places > 0 ? places : 0, gui_unitsuffix(project.units));
}

void fitscale_fitbody()
{
    // The dialog closes itself once the view leaves canvas mode or any layer is selected.
    if (projectmode != mode_canvas || project_selectedlayer != -1) {
        gui_setdialog(dialog_none);
        return;
    }
    const double row = dialogs_rowheight;
    gui_colsector(7, row, row, row, row, row, 0.0, 1.0);
    gui_label(icon_fitmargin, 0, gui_interfacefont, "Fit Margin:");
    char format[32];
    fitscale_marginformat(format, sizeof(format));
    const bool inches = project.units == 1;
    gui_elementid("fitcanvas_margin");
    gui_tooltip("Margin around layers to add for\nauto-fitting canvas to layers.");
    // Range 0 to 1 in steps of 0.005 in inches, else 0 to 25 in steps of 0.5.
    fitscale_margin = gui_valueslider(fs_margin, format, fitscale_margin, 0.0f, inches ? 1.0f : 25.0f,
                                      inches ? 0.005f : 0.5f);
    const int grouponly = cfg_geti(cfg_fitgrouponly) != 0;
    gui_elementid(grouponly ? "fitcanvas_grouponly_disable" : "fitcanvas_grouponly_enable");
    gui_tooltip("Canvas will be fit to all non-hidden layers\nregardless of which Layer Groups they belong\nto when "
                "this is disabled.");
    // The checkbox is written to the configuration every frame, and Apply reads the configuration,
    // so a click and Apply in the same frame agree.
    cfg_seti(cfg_fitgrouponly, gui_checkbox(fs_grouponly, grouponly, "Active Layer Group Only"));
    // The button is inert while busy_canvassize blocks resizing the canvas.
    if (gui_namedaction(!project_blocking(busy_canvassize), fs_fitapply, "fitcanvas_apply", nullptr, icon_apply,
                        "Apply"))
        fitscale_fit(fitscale_margin, cfg_geti(cfg_fitgrouponly));
    gui_elementid("fitcanvas_done");
    if (gui_iconbutton(fs_fitdone, icon_cancel, 0, gui_interfacefont, "Done"))
        gui_setdialog(dialog_none);
}

// ----------------------------------------------------------------- scale

float fitscale_unitfactor(int button, uint32_t units)
{
    // Indexed by button as the tips list them: same units, inch, feet, millimeter, centimeter.
    // With units 1 feet give 12 and millimeters 1/25.4; any other units use the second table, e.g.
    // inches give 25.4. A button outside 0 to 4 gives 1.
    static const float inch[5] = {1.0f, 1.0f, 12.0f, 1.0f / 25.4f, 1.0f / 2.54f};
    static const float metric[5] = {1.0f, 25.4f, 304.8f, 1.0f, 10.0f};
    if (button < 0 || button > 4)
        return 1.0f;
    return units == 1 ? inch[button] : metric[button];
}

// The factor's text as the field shows it: the unit's decimals, trailing
// zeros cut.
static void fitscale_factortext()
{
    fitscale_scalerecord &s = fitscale_scale;
    // Decimals follow gui_unitdecimals for the value itself, then trailing zeros are trimmed.
    snprintf(s.text, sizeof(s.text), "%.*f", (int)gui_unitdecimals((int32_t)project.units, s.factor), (double)s.factor);
    str_trimzeros(s.text);
}

static void fitscale_rescale()
{
    // Must run again after the factor or the extents change, or the preview shows stale
    // dimensions.
    for (int a = 0; a < 3; a++)
        fitscale_scale.scaled[a] = fitscale_scale.extents[a] * fitscale_scale.factor;
}

// The remembered factor, or 1 when the configuration holds none usable.
static float fitscale_savedfactor()
{
    // A NaN, infinite, zero or negative stored value falls back to 1.
    float f = cfg_getf(cfg_geometryscale);
    return std::isfinite(f) && f > 0.0f ? f : 1.0f;
}

int fitscale_openscale(int slot)
{
    // A bad slot or a non-model layer returns 0 and leaves the dialog closed.
    if (slot < 0 || slot >= project_maxlayers || project.layers[slot].type != layer_model) {
        sys_log("fitscale_openscale: slot %d is no model-layer", slot);
        return 0;
    }
    const int mesh = project.layers[slot].data.mesh;
    if (mesh < 0 || mesh >= mdl_maxmodels) {
        sys_log("fitscale_openscale: layer[%02d] has no model", slot);
        return 0;
    }
    fitscale_scalerecord &s = fitscale_scale;
    // The factor and its text restart from the configuration on each opening, dropping any text
    // left unapplied.
    s.factor = fitscale_savedfactor();
    fitscale_factortext();
    const model &m = models[mesh];
    float e[3];
    for (int a = 0; a < 3; a++)
        e[a] = m.max[a] - m.min[a];
    // The orientation turns the model before it is sized, so its extents
    // trade axes the same way.
    switch (layer_editor.orientation) {
    case 1:
        std::swap(e[0], e[1]);
        break;
    case 2:
    case 4:
        std::swap(e[0], e[2]);
        break;
    case 3:
    case 5:
    case 6:
        std::swap(e[1], e[2]);
        break;
    default:
        break;
    }
    for (int a = 0; a < 3; a++)
        s.extents[a] = e[a];
    fitscale_rescale();
    gui_setdialog(dialog_scale);
    return 1;
}

int fitscale_applyscale()
{
    // The sizes are checked before layer_editor is touched, so a refusal leaves the layer as it
    // was.
    const float *z = fitscale_scale.scaled;
    if (fitscale_badsize(z, "fitscale_applyscale", "Scale by Geometry", "The model's geometry scales to",
                         "The layer was not changed."))
        return 0;
    for (int a = 0; a < 3; a++)
        layer_editor.size[a] = z[a];
    view_redraw = 1;
    // When the layer state is not applied, no depth is marked stale and the canvas is not
    // recomposed.
    if (!layer_applystate())
        return 0;
    const int sel = project_selectedlayer;
    if (sel >= 0 && sel < project_maxlayers)
        project_staledepth(sel);
    project_updatecanvas(1, canvas_view, (uint32_t)project_layergroup);
    return 1;
}

static const char fitscale_usage[] =
    "The model-layer is sized from the coordinates of its geometry's vertices: its bounds on each axis times the "
    "scaling factor become the layer's size.\n\n"
    "The unit buttons set the factor that converts geometry modelled in inches, feet, millimeters or centimeters "
    "into the project's units of measure; the first keeps the geometry's numbers as they are.";

static const char *const fitscale_unittips[5] = {
    "Geometry is sized in same units\nas project, i.e. default scaling.", "Convert geometry from inch scaling.",
    "Convert geometry from feet scaling.", "Convert geometry from millimeter scaling.",
    "Convert geometry from centimeter scaling."};

// The factor's field and the unit buttons, then step 1 of the Part: a new
// factor is remembered, rescales the preview and is shown rounded.
static void fitscale_factorrows()
{
    fitscale_scalerecord &s = fitscale_scale;
    gui_elementid("scalebygeometry_factor");
    gui_tooltip("Scaling factor to apply to geometry\nbounds for selected model-layer.");
    // Only text that parses to a finite number changes the factor; anything else leaves the old
    // factor in place.
    if (gui_textfield(fs_factor, icon_scalefactor, "Scaling Factor", nullptr, s.text, 1 | 4 | 8, 63)) {
        float f = 0.0f;
        if (sscanf(s.text, "%f", &f) == 1 && std::isfinite(f))
            s.factor = f;
    }
    gui_rowsector(5, 1.0, 1.0, 1.0, 1.0, 1.0);
    for (int b = 0; b < 5; b++) {
        gui_elementid("scalebygeometry_unit%d", b);
        gui_tooltip("%s", fitscale_unittips[b]);
        // Ids and icons both step by b, so the icon list must hold the five units in the order of
        // the tips and the factor tables.
        if (gui_iconbutton(fs_units + b, icon_units_project + b, 0, gui_interfacefont, nullptr))
            s.factor = fitscale_unitfactor(b, project.units);
    }
    // A factor of 0 reverts to the remembered one.
    if (s.factor == 0.0f)
        s.factor = fitscale_savedfactor();
    // The configuration holds the remembered factor, so a change is seen against it. The field is
    // reformatted only when the value changes, not on every frame while the user types.
    if (s.factor != cfg_getf(cfg_geometryscale)) {
        cfg_setf(cfg_geometryscale, s.factor);
        fitscale_rescale();
        fitscale_factortext();
    }
}

void fitscale_scalebody()
{
    // Closes when the selection no longer matches the layer the dialog was opened for, or the view
    // leaves canvas mode.
    if (projectmode != mode_canvas || project_selectedlayer != gui_dialoglayer) {
        gui_setdialog(dialog_none);
        return;
    }
    fitscale_scalerecord &s = fitscale_scale;
    const double row = dialogs_rowheight;
    gui_colsector(9, row, row, row, row, row, row, row, 0.0, 1.0);
    gui_tooltip("Info: Click me for usage information, tips, and tricks!");
    gui_infobutton(fs_info, fitscale_usage);
    fitscale_factorrows();
    gui_label(icon_modellayer, 0, gui_interfacefont, "Geometry Bounds:\t%.2f x %.2f x %.2f", (double)s.extents[0],
              (double)s.extents[1], (double)s.extents[2]);
    const char *u = gui_unitsuffix(project.units);
    int d[3];
    for (int a = 0; a < 3; a++)
        d[a] = (int)gui_unitdecimals((int32_t)project.units, s.scaled[a]);
    // Each side takes its own decimals from its value, so the three can show different places.
    gui_label(icon_dimensions, 0, gui_interfacefont, "Layer Dimensions:\t%.*f%s x %.*f%s x %.*f%s", d[0],
              (double)s.scaled[0], u, d[1], (double)s.scaled[1], u, d[2], (double)s.scaled[2], u);
    gui_elementid("scalebygeometry_apply");
    if (gui_iconbutton(fs_scaleapply, icon_apply, 0, gui_interfacefont, "Apply"))
        fitscale_applyscale();
    gui_elementid("scalebygeometry_done");
    if (gui_iconbutton(fs_scaledone, icon_cancel, 0, gui_interfacefont, "Done"))
        gui_setdialog(dialog_none);
}

void fitscale_registerdialogs()
{
    // Both dialogs give only a body callback; the other slots stay empty.
    dialogs_register({dialog_fit, 500.0f, icon_fitcanvas, "Fit Canvas to Layers", nullptr, fitscale_fitbody, nullptr,
                      nullptr, nullptr, nullptr});
    dialogs_register({dialog_scale, 450.0f, icon_scalegeometry, "Scale by Geometry", nullptr, fitscale_scalebody,
                      nullptr, nullptr, nullptr, nullptr});
}
