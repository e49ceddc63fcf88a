// Raster and Text Along Path(s) (dialog 21): the selected raster- or
// text-layer conformed to the paths of the paths-layer below it, the mapping
// previewed on the canvas while the dialog is open, and the two openers in
// the layer actions block.
#include "mainwindow/pathgenalong.h"

#include "geom/contour.h"
#include "geom/path.h"
#include "geom/pathsel.h"
#include "geom/poly.h"
#include "gui/calls.h"
#include "gui/dialog.h"
#include "gui/element.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "gui/widgets/values.h"
#include "mainwindow/dialogs.h"
#include "mainwindow/pathgen.h"
#include "project/alongpaths.h"
#include "project/editor.h"
#include "project/genraster.h"
#include "project/pathsweep.h"
#include "project/project.h"
#include "project/tracepaths.h"
#include "project/transform.h"
#include "render/drawstate.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/thread.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

// The step that the angle row's add and subtract buttons move by, through pathgen_anglestep; 180 /
// 11.25 = 16, so repeated steps land exactly on +-180.
constexpr float pathgen_anglestepdeg = 11.25f;

// The layer index the dialog was opened for, -1 until the first opening; pathgen_alonggenerate
// reads this rather than the current selection.
int32_t pathgen_alongsource = -1;
// Set to 1 by pathgen_openalong and back to 0 by pathgen_alongclose; while it is 0 the dialog body
// closes the dialog on its next frame.
int32_t pathgen_alongflag = 0;
// The dialog's mode while it is closed (the preview is off then).
static int32_t pathgen_alongparked = 1;

// Chosen at each opening from the type of the selected layer, so it also picks the dialog title
// through pathgen_alongtitle.
static int32_t pathgen_alongcaption = 0;  // 0 "Raster Along Path(s)", 1 "Text Along Path(s)"

static const char *const pathgen_alonghelp =
    "A new raster-layer is made by conforming the active layer to the path(s) of the first visible paths-layer "
    "below it in the layer list.\n\nHold CTRL for fine adjustment of the offset sliders.";

const char *pathgen_alongtitle()
{
    return pathgen_alongcaption ? "Text Along Path(s)" : "Raster Along Path(s)";
}

// The nearest paths-layer at or below slot (from slot itself when self),
// -1 none.
static int pathgen_pathsbelow(int slot, bool self)
{
    // With self false the search starts one slot lower, so the slot itself is never returned; for
    // slot 5 it checks 4, 3, 2, 1, 0. Only the type and a non-null paths pointer are tested.
    for (int s = self ? slot : slot - 1; s >= 0; s--)
        if (s < project_maxlayers && project.layers[s].type == layer_paths && project.layers[s].data.pth)
            return s;
    return -1;
}

int pathgen_openalong(const char *caption)
{
    const int sel = project_selectedlayer;
    // Nothing is opened without a selected layer in range.
    if (sel < 0 || sel >= project_maxlayers)
        return 0;
    if (pathgen_pathsbelow(sel, false) < 0) {
        sys_log("pathgen_openalong: no paths-layer below layer[%02d]", sel);
        gui_calls->messagebox(caption, "No paths-layer was found below the selected layer!", 0, 4, 0);
        return 0;
    }
    // Any selected layer that is not a text-layer gets the raster caption.
    pathgen_alongcaption = project.layers[sel].type == layer_text;
    gui_setdialog(dialog_alongpaths);
    pathgen_alongsource = sel;
    pathgen_alongflag = 1;
    // Kept within the position slider's range, so 1.3 becomes 1 and -0.2 becomes 0.
    alongpath.position = std::fmin(std::fmax(alongpath.position, 0.0f), 1.0f);
    // The view previews the mapping of the layer the dialog opened for; a
    // running generation reads the target itself, so it keeps its own.
    if (layer_genkind.load() == 0)
        alongpath.layer = sel;
    // The mode parked at the last close comes back here; anything other than 1 (Single-Path) or 2
    // (Double-Path) falls back to 1.
    alongpath.mode = pathgen_alongparked;
    if (alongpath.mode != 1 && alongpath.mode != 2)
        alongpath.mode = 1;
    return 1;
}

// Leaving the dialog takes the preview off the canvas: the mode goes to
// Null and comes back at the next opening. A running generation reads the
// mode itself and keeps it.
static void pathgen_alongclose()
{
    pathgen_alongflag = 0;
    // Only a real mode is parked, so a Null mode left by a running generation never overwrites the
    // remembered one.
    if (alongpath.mode == 1 || alongpath.mode == 2)
        pathgen_alongparked = alongpath.mode;
    if (layer_genkind.load() == 0)
        alongpath.mode = 0;
}

// "Done" and Escape: the dialog closes and parks its mode.
static void pathgen_alongdone()
{
    // The dialog is cleared before the mode is parked, so the close steps run whether the dialog
    // was left by Done or by the body's leave check.
    gui_setdialog(dialog_none);
    pathgen_alongclose();
}

// Logs the text and shows it in a box; it returns 0 so a caller can end with it as its own failure
// result.
static int pathgen_kerfmillbox(const char *text)
{
    sys_log("pathgen_alonggenerate: %s", text);
    gui_calls->messagebox("Kerfmill", text, 0, 4, 0);
    return 0;
}

// Step 3: every curve sampled, in world units, thinned. Refused (error
// naming the counts) when the contour cannot hold them.
static contour *pathgen_alongpolys(int slot)
{
    const path *p = project.layers[slot].data.pth;
    std::vector<std::vector<float>> polys;
    std::vector<uint32_t> closed;
    // Pixels per world unit; minlen is one pixel in world units. For example, ppi 100 and scale 1
    // give minlen 0.01, and 0.001 is used when the product is not positive.
    const float ppu = (float)project.ppi * project.scale;
    const float minlen = ppu > 0.0f ? 1.0f / ppu : 0.001f;
    size_t verts = 0;
    // Follows the curve list from ctail through next, and n stops the walk after csz steps even if
    // the links never reach -1.
    for (int32_t c = p->ctail, n = 0; c != -1 && n < p->csz; c = p->curves[c].next, n++) {
        int count = 0;
        float *v = path_curveverts(p, c, 0.05f, &count);
        sys_log("path[%d] numverts:%d", c, count);
        // A curve that yields no vertices is skipped in both polys and closed, so the two vectors
        // stay index-aligned.
        if (!v)
            continue;
        for (int i = 0; i < count; i++)
            layer_localtoworld(v + 3 * i, v + 3 * i, slot);
        // Curves of two or fewer vertices are kept as they are. Otherwise poly_vertdot leaves m
        // vertices at the front of the buffer, and only those are copied.
        int m = count > 2 ? poly_vertdot(count, v, 0.9999f, minlen, 1e30f) : count;
        sys_log("...reduced %d to %d verts", count, m);
        polys.emplace_back(v, v + 3 * (size_t)m);
        closed.push_back((uint32_t)p->curves[c].closed);
        verts += (size_t)m;
        // The sampled buffer is released once its vertices are in the vector.
        sys_free(v);
    }
    // The limits are checked before any contour is made, so a refusal allocates nothing. Callers
    // take nullptr as already reported.
    if (polys.size() > (size_t)cont_polyroom || verts > (size_t)cont_maxverts) {
        sys_error("The paths give %zu polylines of %zu vertices in all; one generation takes at most %d polylines "
                  "and %d vertices. Nothing was generated.",
                  polys.size(), verts, cont_polyroom, cont_maxverts);
        return nullptr;
    }
    contour *k = cont_new();
    if (!k)
        return nullptr;
    for (size_t i = 0; i < polys.size(); i++) {
        // A curve thinned to no vertices adds no polyline.
        if (polys[i].empty())
            continue;
        if (!cont_addpoly(k, polys[i].data(), (uint32_t)(polys[i].size() / 3), closed[i], -1,
                          "pathgen_alonggenerate")) {
            // A single failed polyline drops the whole contour, so no partial set is handed on.
            cont_free(k);
            return nullptr;
        }
    }
    return k;
}

int pathgen_alonggenerate()
{
    // Only one generation runs at a time; the check is repeated after claiming, because the claim
    // can still fail.
    if (layer_genkind.load() != 0)
        return pathgen_kerfmillbox(
            "Already generating a raster-layer! Please wait until the existing layer finishes generating.");
    const int src = pathgen_alongsource;
    // A source freed since the dialog opened gives a silent 0.
    if (src < 0 || src >= project_maxlayers || project.layers[src].type == layer_free)
        return 0;
    char text[200];
    // Unlike pathgen_openalong, this search starts at the source slot itself.
    const int pl = pathgen_pathsbelow(src, true);
    if (pl < 0) {
        snprintf(text, sizeof(text), "Layer[%02d] \"%s\" is not followed by any visible paths-layers!", src,
                 project.layers[src].name);
        return pathgen_kerfmillbox(text);
    }
    if (project.layers[pl].data.pth->cnum == 0) {
        snprintf(text, sizeof(text), "Layer[%02d] \"%s\" contains no paths!", pl, project.layers[pl].name);
        return pathgen_kerfmillbox(text);
    }
    contour *k = pathgen_alongpolys(pl);
    // Failures here were already reported by sys_error or the contour calls, so no box is shown.
    if (!k)
        return 0;
    layer_genrequestrecord *claimed = layer_claimgenrequest(src);
    if (!claimed) {
        // The contour is freed here because it was never handed to a request.
        cont_free(k);
        return pathgen_kerfmillbox(
            "Already generating a raster-layer! Please wait until the existing layer finishes generating.");
    }
    const project_layer &l = project.layers[src];
    const double ppu = (double)project.ppi * (double)project.scale;
    layer_genrequestrecord &r = *claimed;
    r.polylines = k;
    // The request covers the whole canvas, centred on it, with the source layer's depth. Width and
    // height are in pixels, truncated; a 20 by 10 canvas at ppi 100 and scale 1 gives 2000 by
    // 1000.
    r.centre[0] = 0.5f * project.size[0];
    r.centre[1] = 0.5f * project.size[1];
    r.size[0] = project.size[0];
    r.size[1] = project.size[1];
    r.size[2] = l.size[2];
    r.width = (int32_t)((double)project.size[0] * ppu);
    r.height = (int32_t)((double)project.size[1] * ppu);
    r.samples = 1.0f;
    r.blend = l.blend;
    // The job maps the layer the dialog opened for, even if the selection has moved since.
    alongpath.layer = src;
    layer_gendone.store(0);
    alongpath_settings *settings = alongpath_copy();
    if (!settings) {
        // On this failure the generation state goes back to idle, and the request drops its
        // pointer before the contour is freed, so no pointer to the freed contour is kept.
        layer_genkind.store(0);
        r.polylines = nullptr;
        cont_free(k);
        sys_status("...the generation could not be queued");
        return 0;
    }
    // Refused, the failure action frees the request's polylines and says why.
    if (sys_threadjob("genrasteralongpaths", layer_rasteralongpaths, settings, {layer_genfailed, nullptr}) < 0) {
        // The job was not queued, so the settings copy is still owned here.
        sys_free(settings);
        return 0;
    }
    return 1;
}

// A toggle shown as a button with its state in the label.
static void pathgen_toggle(int32_t id, const char *name, const char *tip, int32_t &value, const char *label)
{
    pathgen_row();
    // A click flips the value between 0 and 1.
    if (gui_namedbutton(id, name, tip, label))
        value = !value;
}

static void pathgen_slider(int32_t id, const char *name, const char *label, const char *tip, const char *fmt,
                           float &value, float min, float max, float step, int32_t reset, const char *resettip,
                           float resetvalue)
{
    pathgen_row();
    // With a reset id the row gets a third, row-height sector for the reset icon; a reset of 0
    // means no icon.
    if (reset)
        gui_rowsector(3, 0.4, 1.0, (double)pathgen_rowheight);
    else
        gui_rowsector(2, 0.4, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "%s", label);
    gui_name(name, tip);
    value = gui_valueslider(id, fmt, value, min, max, step);
    char resetname[64];
    // The reset icon's element name is the slider's name plus "_reset", for example
    // "alongpaths_lateraloffset_reset", truncated at 63 characters.
    snprintf(resetname, sizeof(resetname), "%s_reset", name);
    if (reset && gui_namedicon(reset, resetname, resettip, icon_centre))
        value = resetvalue;
}

// The next multiple of 11.25 up (dir 1) or down (dir -1), within +-180.
float pathgen_anglestep(float angle, int dir)
{
    float k = angle / pathgen_anglestepdeg;
    // The 1e-4 margin makes an angle already on a multiple move a whole step. Up from 22.5:
    // floor(2.0001) + 1 = 3, giving 33.75. Down from 22.5: ceil(1.9999) - 1 = 1, giving 11.25. Up
    // from 20: k = 1.78, giving 22.5. Up from 180 gives 191.25, which is clamped back to 180.
    float next = dir > 0 ? std::floor(k + 1e-4f) + 1.0f : std::ceil(k - 1e-4f) - 1.0f;
    return std::fmin(std::fmax(next * pathgen_anglestepdeg, -180.0f), 180.0f);
}

static void pathgen_alongangle()
{
    pathgen_row();
    gui_rowsector(4, 1.0, 60.0, 60.0, (double)pathgen_rowheight);
    // gui_anglerow gives its add, subtract and reset buttons the ids that follow pg_angle, so
    // these four enum entries must stay consecutive.
    static_assert(pg_angleadd == pg_angle + 1 && pg_anglesub == pg_angle + 2 && pg_anglereset == pg_angle + 3);
    const gui_anglenames names = {"alongpaths_fixedangle",
                                  "Angle of fixed-orientation displacement.",
                                  "alongpaths_fixedangle_add",
                                  "Increment angle by 11.25 degrees.",
                                  "alongpaths_fixedangle_sub",
                                  "Decrement angle by 11.25 degrees.",
                                  "alongpaths_fixedangle_reset",
                                  "Reset angle to zero degrees.",
                                  icon_centre,
                                  nullptr};
    // A nonzero result is the direction of the pressed add or subtract button, which
    // pathgen_anglestep turns into the next multiple.
    if (const int step = gui_anglerow(pg_angle, names, "Fixed Angle: %3.1f", &alongpath.angle, 180.0f, 0.5f))
        alongpath.angle = pathgen_anglestep(alongpath.angle, step);
}

void pathgen_alongdialogbody()
{
    // The dialog closes on another mode or layer, while a raster tool or text edit runs, or once
    // the flag is cleared; the mode is parked in each of these cases.
    if (pathgen_leave(pathgen_editing() || !pathgen_alongflag)) {
        pathgen_alongclose();
        return;
    }
    pathgen_row();
    gui_rowsector(2, 1.0, (double)pathgen_rowheight);
    gui_popframe(0);
    pathgen_infobutton(pg_alonginfo, pathgen_alonghelp);
    // Read once, so this frame draws every row with the mode it began with; a click on the mode
    // button shows the new mode from the next frame.
    const bool dbl = alongpath.mode == 2;
    pathgen_row();
    gui_tooltip("%s", dbl ? "Layer follows between pairs of paths.\n(click to change)"
                          : "Layer follows along paths individually.\n(click to change)");
    gui_elementid("alongpaths_mode");
    if (gui_button(pg_mode, gui_interfacefont, 1, "%s", dbl ? "Mode: Double-Path" : "Mode: Single-Path"))
        alongpath.mode = dbl ? 1 : 2;
    char label[64];
    snprintf(label, sizeof(label), "Axis: %s", alongpath.axis ? "Y-Axis" : "X-Axis");
    pathgen_toggle(pg_axis, "alongpaths_axis", "Axis of raster-layer\nto align along path(s).", alongpath.axis, label);
    snprintf(label, sizeof(label), "Dir: %s", alongpath.reverse ? "Reverse" : "Forward");
    pathgen_toggle(pg_dir, "alongpaths_dir", "Switch direction that layer is mapped along path(s).",
                   alongpath.reverse, label);
    pathgen_slider(pg_lateral, "alongpaths_lateraloffset", "Lateral Offset:",
                   "Offset to apply to layer laterally along path(s) as fraction of layer size.", "%.3f",
                   alongpath.lateral, -1.0f, 1.0f, 0.001f, pg_lateralreset, "Reset lateral offset to middle of layer.",
                   0.5f);
    pathgen_slider(pg_position, "alongpaths_positionoffset", "Position Offset:", "Position along path(s) to place layer.",
                   "%.3f", alongpath.position, 0.0f, 1.0f, 0.001f, pg_positionreset,
                   "Reset layer position to center of path(s).", 0.5f);
    pathgen_row();
    alongpath.byreps =
        gui_namedcheck(pg_byreps, "alongpaths_scalebyrepetitions",
                       "Automatically scale layer to fit specified\nnumber of repetitions along each path.",
                       alongpath.byreps, "Scale by Repetitions");
    // Only one sizing slider shows at a time: repetitions from 1 to 32 in whole steps with no
    // reset, or a scale from 0.01 to 2 with a reset to 1.
    if (alongpath.byreps)
        pathgen_slider(pg_reps, "alongpaths_repetitions", "Repetitions:",
                       "Number of times to repeat the\nraster-layer along path(s).", "%.0fx", alongpath.reps, 1.0f,
                       32.0f, 1.0f, 0, nullptr, 0.0f);
    else
        pathgen_slider(pg_scale, "alongpaths_scalefactor", "Scale Factor:",
                       "Fixed-scaling factor for raster-layer\nto be repeated at along path(s).", "%.2fx",
                       alongpath.scale, 0.01f, 2.0f, 0.01f, pg_scalereset, "Reset scale to one.", 1.0f);
    pathgen_row();
    alongpath.repeat =
        gui_namedcheck(pg_repeat, "alongpaths_repeat", "Repeat layer along path(s).", alongpath.repeat, "Repeat Layer");
    if (alongpath.repeat)
        pathgen_slider(pg_spacing, "alongpaths_repeatspacing", "Repeat Spacing:",
                       "Spacing between repetitions along\npath(s) as fraction of layer's size.", "%.2fx",
                       alongpath.spacing, 0.0f, 2.0f, 0.05f, pg_spacingreset, "Reset spacing to zero.", 0.0f);
    // Swapping sides is offered only in Double-Path mode; the stored value is kept while it is
    // hidden.
    if (dbl) {
        pathgen_row();
        alongpath.swap = gui_namedcheck(pg_swap, "alongpaths_swapsides", "Switch which side each path corresponds to.",
                                        alongpath.swap, "Swap Path Sides");
    }
    pathgen_row();
    alongpath.fixed = gui_namedcheck(pg_fixed, "alongpaths_fixedangle",
                                     "Orient displacement of raster-layer\nalong-paths at a fixed angle.",
                                     alongpath.fixed, "Fixed-Angle Displacement");
    if (alongpath.fixed)
        pathgen_alongangle();
    pathgen_row();
    gui_rowsector(2, 1.0, 1.0);
    // While any generation runs, the spinner replaces Generate, but Done is still drawn, so the
    // dialog can close mid-generation; pathgen_alongclose then leaves the mode to the job.
    if (layer_genkind.load() != 0)
        pathgen_spinning("Generating...", 0.2);
    else if (gui_namedbutton(pg_alonggenerate, "alongpaths_generate", nullptr, "Generate"))
        pathgen_alonggenerate();
    gui_elementid("alongpaths_done");
    if (gui_button(pg_alongdone, gui_interfacefont, 1, "Done"))
        pathgen_alongdone();
}

void rasterlayer_alongpaths()
{
    if (pathgen_opener("rasterlayer_alongpaths", icon_stepback, "Raster Along Path(s)",
                       "Generate new raster-layer by conforming the selected\nraster-layer to the path(s) of the "
                       "paths-layer below it.",
                       gui_dialogid != dialog_alongpaths))
        pathgen_openalong("Raster Along Path(s)");
}

void textlayer_alongpaths()
{
    if (pathgen_opener("textlayer_alongpaths", icon_stepback, "Text Along Path(s)",
                       "Generate new raster-layer by conforming the selected\ntext-layer to the path(s) of the "
                       "paths-layer below it.",
                       gui_dialogid != dialog_alongpaths && project_textlayeredit == -1))
        pathgen_openalong("Text Along Path(s)");
}

// Its preview ends with the dialog.
static void pathgen_closealong()
{
    gui_alongpathspreview = 0;
}

void pathgen_registeralong()
{
    // The title comes from pathgen_alongtitle, so it follows the source layer's type.
    // pathgen_closealong and pathgen_alongdone are also handed to the dialog table, which ends the
    // preview and parks the mode.
    dialogs_register({dialog_alongpaths, 560.0f, icon_blank, "Raster Along Path(s)", pathgen_alongtitle,
                      pathgen_alongdialogbody, nullptr, nullptr, pathgen_closealong, pathgen_alongdone});
}
