// The operation editor's type options: the branches of the 17 operation
// types, the rows several of them share, and the defaults a change of type
// loads. The profile and tessellation branches pack their values into
// 16-bit codes and live in opcodes.cpp.
#include "mainwindow/optypes.h"
#include "gui/widgets/named.h"
#include "mainwindow/elementids.h"

#include "cam/cam.h"
#include "cam/tool.h"
#include "geom/plane.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/textfield.h"
#include "gui/widgets/values.h"
#include "mainwindow/opcodes.h"
#include "mainwindow/opeditor.h"
#include "project/layer.h"
#include "project/project.h"
#include "render/drawstate.h"
#include "gui/calls.h"
#include "sys/log.h"
#include "view/modes.h"
#include "view/oppreview.h"

#include <cmath>
#include <cstdio>

namespace {

// Height of a plain row, also used as the fixed width of the reset and alert icon cells in the
// rowsector calls below; rows holding a knob use the taller height.
constexpr float optypes_rowheight = 30.0f;
constexpr float optypes_knobheight = 40.0f;

// Element ids of this branch's widgets, numbered on from the base of the eid_optypes block.
// Several ids are reached by offset, so their order matters: id_spiralx + 2*i pairs each spiral
// knob with its reset, id_mirror + b spans the four symmetry boxes, and id_layeritem + i gives one
// radio button per layer slot.
enum : int32_t {
    id_angle = elementids_base(eid_optypes),
    id_angleup,
    id_angledown,
    id_anglereset,
    id_contourinput,
    id_invert,
    id_contourz,
    id_contourzreset,
    id_pathslayer,
    id_pathsalert,
    id_chevw,
    id_chevh,
    id_spiralx,
    id_spiralxreset,
    id_spiraly,
    id_spiralyreset,
    id_spiralr,
    id_spiralrreset,
    id_variance,
    id_mirror, // 4 entries
    id_advec = id_mirror + 4,
    id_advecreset,
    id_advecinfo,
    id_mindia,
    id_maxdia,
    id_depthoffset,
    id_depthoffsetreset,
    id_smoothing,
    id_minsurf,
    id_noedges,
    id_perturb,
    id_perturbsmooth,
    id_thresh,
    id_light,
    id_dark,
    id_followcanvas,
    id_tooloffs,
    id_trochdir,
    id_diaerror,
    // The layer ids start a fixed 100 past id_angle so the per-slot range never meets the named
    // ids; the assert below checks this, and that the last slot's id still falls inside the
    // branch's block.
    id_layeritem = id_angle + 100, // + layer slot
};
static_assert(id_diaerror < id_layeritem && elementids_holds(eid_optypes, id_layeritem + project_maxlayers - 1));

// Labels of contour modes 0, 1 and 2; optypes_contourrow clamps the mode before indexing.
const char *const optypes_contournames[3] = {"Trace Canvas", "Paths-Layer", "All Paths-Layers"};

// Each branch with a picker keeps its layer slot, -1 until found.
int32_t optypes_layerslot[camop_types];
// Float views of the AUX words the viewport reads this frame.
float optypes_preview[3];

// Opens the next row of the editor's column at height h, sized through opeditor_rowsize; the rows
// here start with it, and a following gui_rowsector splits it into cells.
void optypes_row(float h = optypes_rowheight)
{
    gui_colsector(2, opeditor_rowsize(h), 1.0);
}

// Marks the editor as holding unapplied changes; each value change made in this branch ends up
// here.
void optypes_changed()
{
    gui_unappliedchanges = 1;
}

// A checkbox on one of the record's flag variables.
void optypes_flagbox(const char *name, int32_t id, const char *label, const char *tip, int32_t *flag)
{
    // The record and the flag change only when the box returns a state different from the stored
    // one, so a frame without a click leaves both as they were.
    gui_name(name, tip);
    const int v = gui_checkbox(id, *flag, label);
    if (v != *flag) {
        *flag = v;
        optypes_changed();
    }
}

// AUX word i of the editor's record, read as a float through opeditor_auxf.
float auxf(int i)
{
    return opeditor_auxf(opeditor, i);
}

void setauxf(int i, float v)
{
    // Writes and marks the record unapplied only when the value differs or the stored word reads
    // as NaN. Widgets return their input unchanged on idle frames, so an untouched control does
    // not set the flag.
    if (auxf(i) != v || std::isnan(auxf(i))) {
        opeditor_setauxf(opeditor, i, v);
        optypes_changed();
    }
}

// Rewrites the shown text of AUX[i] from its float in the project's units; needed after any change
// made outside the text field, which refreshes its own text only on commit.
void optypes_auxtext(int i)
{
    opeditor_formatlength(opeditor.auxtext[i], auxf(i), (int32_t)project.units);
}

// A knob on AUX[i] that shows the value x 100 and stores it x 0.01.
void optypes_percentknob(const char *name, int32_t id, const char *fmt, const char *tip, int i, float lo, float hi,
                         float speed)
{
    gui_name(name, tip);
    // Example: a stored 0.25 shows as 25; a knob moved to -40 stores -0.4. lo and hi bound the
    // shown value, so a range of -50..50 allows -0.5..0.5 in the record.
    setauxf(i, gui_valueknob(id, fmt, auxf(i) * 100.0f, lo, hi, speed) * 0.01f);
}

void optypes_angle(const char *tip)
{
    // The cut angle lives in AUX[0]; the row holds a knob and three icon cells of fixed width.
    optypes_row(optypes_knobheight);
    gui_rowsector(4, 1.0, 60.0, 60.0, (double)optypes_rowheight);
    // gui_anglerow receives only id_angle; the assert keeps the three button ids directly after
    // it.
    static_assert(id_angleup == id_angle + 1 && id_angledown == id_angle + 2 && id_anglereset == id_angle + 3);
    const gui_anglenames names = {"op_cutangle",
                                  tip,
                                  nullptr,
                                  "Increment angle by 11.25 degrees.",
                                  nullptr,
                                  "Decrement angle by 11.25 degrees.",
                                  "op_cutangle_reset",
                                  "Reset angle to zero degrees.",
                                  icon_reset,
                                  nullptr};
    float angle = auxf(0);
    // A nonzero return means an up or down icon was pressed, positive for up, and the angle is
    // then stepped; knob and reset changes come back through angle itself, and setauxf stores
    // either.
    if (const int step = gui_anglerow(id_angle, names, "Cut Angle: %.2f", &angle, 180.0f, 0.25f))
        angle = optypes_anglestep(angle, step > 0);
    setauxf(0, angle);
}

// A length field on AUX[i] with its text.
void optypes_lengthfield(const char *name, int32_t id, const char *label, const char *tip, int i, uint32_t flags)
{
    // Nothing happens unless gui_lengthfield returns nonzero; the text buffer is edited in place
    // and kept below opeditor_textsize.
    if (!gui_lengthfield(id, name, tip, icon_blank, label, project.units, opeditor.auxtext[i], flags,
                         opeditor_textsize - 1))
        return;
    float v;
    // Text that does not parse to a finite number keeps the old value, and the text is rewritten
    // from the stored value in any case: "12abc" stores 12 and shows it formatted, "abc" shows the
    // previous value again.
    if (sscanf(opeditor.auxtext[i], "%f", &v) == 1 && std::isfinite(v))
        setauxf(i, v);
    optypes_auxtext(i);
}

void optypes_chevron()
{
    // Chevron width and height are AUX[1] and AUX[2]; the angle row below uses AUX[0].
    optypes_row();
    gui_rowsector(3, 110.0, 1.0, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "Dimensions:");
    optypes_lengthfield("op_chev_width", id_chevw, "W", "Width of chevron pattern.", 1, 1 | 4);
    optypes_lengthfield("op_chev_height", id_chevh, "H", "Height of chevron pattern.", 2, 1 | 4);
    optypes_angle("Angle of chevron cuts.");
}

void optypes_spiral()
{
    // Spiral centre X and Y are AUX[0] and AUX[1], fractions of the canvas from its middle, so the
    // knob's -50..50 percent stores -0.5..0.5 and a reset to 0 puts the centre at the middle.
    // Names, formats and tips are indexed by i.
    const char *names[2][2] = {{"op_spiral_x", "op_spiral_x_reset"}, {"op_spiral_y", "op_spiral_y_reset"}};
    const char *fmts[2] = {"X: %.1f%%", "Y: %.1f%%"};
    const char *tips[2] = {"Reset spiral center X to middle of canvas.", "Reset spiral center Y to middle of canvas."};
    for (int i = 0; i < 2; i++) {
        optypes_row(optypes_knobheight);
        gui_rowsector(2, 1.0, (double)optypes_rowheight);
        optypes_percentknob(names[i][0], id_spiralx + 2 * i, fmts[i], "Spiral center as a percentage\nof the canvas from its middle.", i, -50.0f, 50.0f, 0.1f);
        if (gui_namedicon(id_spiralxreset + 2 * i, names[i][1], tips[i], icon_reset, nullptr))
            setauxf(i, 0.0f);
    }
    // The radius row appears only for units 1 (inches, as the inch flag reads) and 2; with other
    // units AUX[2] is kept but not shown.
    if (project.units == 1 || project.units == 2) {
        optypes_row(optypes_knobheight);
        gui_rowsector(2, 1.0, (double)optypes_rowheight);
        char fmt[32];
        const bool inch = project.units == 1;
        // The knob format is built at run time: the doubled % leaves a literal "%.2f" for inches
        // or "%.1f" otherwise, followed by the unit suffix, for the knob to fill in.
        snprintf(fmt, sizeof(fmt), inch ? "Radius %%.2f%s" : "Radius %%.1f%s", gui_unitsuffix(project.units));
        gui_tooltip("Maximum spiral radius\n(zero = no limit).");
        gui_elementid("op_spiral_radius");
        // The radius ranges from 0 to the larger canvas side; inches step by 0.01, the other units
        // by 0.5.
        setauxf(2, gui_valueknob(id_spiralr, fmt, auxf(2), 0.0f, std::fmax(project.size[0], project.size[1]),
                                 inch ? 0.01f : 0.5f));
        if (gui_namedicon(id_spiralrreset, "op_spiral_reset", "No spiral radius limit.", icon_reset, nullptr))
            setauxf(2, 0.0f);
    }
    // The viewport receives pointers into optypes_preview rather than into the record, so it reads
    // float copies taken this frame; AUX[2] is copied even when no radius row was drawn.
    for (int i = 0; i < 3; i++) {
        optypes_preview[i] = auxf(i);
        oppreview_spiral[i] = &optypes_preview[i];
    }
}

void optypes_labyrinth()
{
    // Variance is the float in AUX[1], 1..32; the four symmetry options are bits 0..3 of the
    // integer word AUX[2].
    optypes_row(optypes_knobheight);
    gui_tooltip("Randomness/disorder of labyrinth.");
    gui_elementid("op_maze_variance");
    setauxf(1, gui_valueknob(id_variance, "Variance: %2.0f", auxf(1), 1.0f, 32.0f, 1.0f));
    optypes_row();
    gui_valuetext(gui_interfacefont, 0, "Maze Symmetry:");
    const char *names[4] = {"op_maze_mirror_x", "op_maze_mirror_y", "op_maze_mirror_90", "op_maze_mirror_180"};
    const char *labels[4] = {"horizontal", "vertical", "90 degrees", "180 degrees"};
    optypes_row();
    gui_rowsector(2, 1.0, 1.0);
    for (int b = 0; b < 4; b++) {
        // Two boxes per row: a new two-cell row opens before the third box.
        if (b == 2) {
            optypes_row();
            gui_rowsector(2, 1.0, 1.0);
        }
        gui_elementid("%s", names[b]);
        // Bit b gives the box state and a click flips it with XOR: aux[2] = 5 (horizontal and 90
        // degrees) becomes 7 after a click on vertical.
        const int on = (opeditor.aux[2] >> b) & 1;
        if (gui_checkbox(id_mirror + b, on, labels[b]) != on) {
            opeditor.aux[2] ^= 1u << b;
            optypes_changed();
        }
    }
}

// The two stipple diameters: *lo and *hi are the minimum and the maximum.
void optypes_stipplediameters(float *lo, float *hi, bool dithered)
{
    opeditor_record &r = opeditor;
    optypes_row(optypes_knobheight);
    gui_rowsector(2, 1.0, 1.0);
    // Without a valid tool no diameter bounds the knobs, so both are drawn at zero over -1..1 only
    // to carry the hint; their results are dropped and *lo and *hi stay unchanged.
    if (!opeditor_toolvalid(r.tool)) {
        gui_tooltip("Minimum stipple diameter.\n(Choose a tool first!)");
        gui_elementid("op_stip_mindia");
        gui_valueknob(id_mindia, "Min Dia %.1f", 0.0f, -1.0f, 1.0f, 0.1f);
        gui_tooltip("Maximum stipple diameter.\n(Choose a tool first!)");
        gui_elementid("op_stip_maxdia");
        gui_valueknob(id_maxdia, "Max Dia %.1f", 0.0f, -1.0f, 1.0f, 0.1f);
        return;
    }
    // d is the tool's diameter converted into project units by its units factor; it caps both
    // diameters.
    const float d = cam_toolparam(r.tool) * cam_toolunitsfactor(r.tool);
    // The dithered values come from other record fields, so they are first put in order: a
    // negative minimum becomes 0 and the maximum is raised to at least the minimum.
    if (dithered) {
        *lo = std::fmax(*lo, 0.0f);
        if (*lo > *hi)
            *hi = *lo;
    }
    const bool metric = project.units != 1;
    const float speed = metric ? 0.1f : 0.005f;
    // For metric values of the plain stipple branch each knob is bounded by the other, which keeps
    // min at or below max while dragging; inches or dithered give both the full 0..d range and
    // rely on the clamps at the end.
    const float lomax = !dithered && metric ? *hi : d, himin = !dithered && metric ? *lo : 0.0f;
    gui_tooltip("Minimum stipple diameter.");
    gui_elementid("op_stip_mindia");
    float v = gui_valueknob(id_mindia, metric ? "Min Dia %0.1fmm" : "Min Dia %.3f\"", *lo, 0.0f, lomax, speed);
    if (v != *lo) {
        *lo = v;
        optypes_changed();
    }
    gui_tooltip("Maximum stipple diameter.");
    gui_elementid("op_stip_maxdia");
    v = gui_valueknob(id_maxdia, metric ? "Max Dia %0.1fmm" : "Max Dia %.3f\"", *hi, himin, d, speed);
    if (v != *hi) {
        *hi = v;
        optypes_changed();
    }
    *hi = std::fmin(*hi, d);
    if (*lo > *hi)
        *lo = *hi;
}

void optypes_stippling()
{
    // Advection is AUX[0] as a fraction of -1..1, with a reset cell and an info cell beside the
    // knob.
    optypes_row(optypes_knobheight);
    gui_rowsector(3, 1.0, (double)optypes_rowheight, (double)optypes_rowheight);
    optypes_percentknob("op_stip1_advec", id_advec, "Advection: %.0f%%", "Moves stipples along the canvas slope.", 0,
                        -100.0f, 100.0f, 1.0f);
    if (gui_namedicon(id_advecreset, "op_stip1_advec_reset", "Reset advection to zero.", icon_reset, nullptr))
        setauxf(0, 0.0f);
    gui_infobutton(id_advecinfo,
                   "Advection moves stipples across the canvas. Positive values move them from high areas toward "
                   "deep areas, with high areas giving small stipples: dark stipples on a light ground. Negative "
                   "values move them the other way and invert their size.");
    // The diameters are copied out of AUX[1] and AUX[2], adjusted, then written back through
    // setauxf, so only real changes mark the record.
    float lo = auxf(1), hi = auxf(2);
    optypes_stipplediameters(&lo, &hi, false);
    setauxf(1, lo);
    setauxf(2, hi);
}

void optypes_depthoffset()
{
    optypes_row();
    gui_rowsector(2, 1.0, (double)optypes_rowheight);
    // The depth offset is AUX[1]; the reset rewrites its text, which the field itself refreshes
    // only when the user commits text.
    optypes_lengthfield("op_depthoffset", id_depthoffset, "Depth Offset",
                        "Depth to offset generated cutpaths to.\nZero equals top of project's canvas.", 1, 4 | 8);
    if (gui_namedicon(id_depthoffsetreset, "op_depthoffset_reset", "Reset depth offset\nto top of project.", icon_reset,
                      " ")) {
        setauxf(1, 0.0f);
        optypes_auxtext(1);
    }
}

void optypes_smoothing(const char *tip)
{
    // The radius is AUX[1]: 0..0.25 in steps of 0.01 for inches, else 0..6.5 in steps of 0.1; the
    // label shows two or one decimals through %.*f.
    const bool inch = project.units == 1;
    optypes_row();
    gui_rowsector(2, 145.0, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "Smoothing: %.*f%s", inch ? 2 : 1, (double)auxf(1),
              gui_unitsuffix(project.units));
    gui_tooltip("%s", tip);
    gui_elementid("op_smoothing");
    setauxf(1, gui_valueslider(id_smoothing, "%.2f", auxf(1), 0.0f, inch ? 0.25f : 6.5f, inch ? 0.01f : 0.1f));
}

void optypes_offsetmilling()
{
    opeditor_record &r = opeditor;
    // The record's step picks the rows: positive shows smoothing, exactly zero shows the
    // horizontal finishing rows, and a negative step shows nothing.
    if (r.step > 0.0f) {
        optypes_smoothing("Inner cut smoothing radius to reduce\nspikes in forces exerted on machine.");
        return;
    }
    if (r.step != 0.0f)
        return;
    optypes_row(optypes_knobheight);
    gui_tooltip("Minimum surface-steepness angle to\ngenerate horizontal finishing cuts for.");
    gui_elementid("op_horz_minsurf");
    // The minimum surface angle is AUX[0], 0..80 degrees; Ignore Perimeter is kept in the record's
    // typeoption flag.
    setauxf(0, gui_valueknob(id_minsurf, "Min. Surface Angle: %2.2fdeg", auxf(0), 0.0f, 80.0f, 0.05f));
    optypes_row();
    optypes_flagbox("op_horz_noedges", id_noedges, "Ignore Perimeter",
                    "Prevent creation of cuts along the\ninside of the canvas perimeter.", &r.typeoption);
}

void optypes_conformal()
{
    // The angle is AUX[0], the perturb amount AUX[1] in 0..1 and its smoothing AUX[2] in 1..32.
    optypes_angle("Angle of form-following cuts.");
    // A row each: side by side, "Perturb Smoothing: 32.0" had no room.
    optypes_row(optypes_knobheight);
    gui_tooltip("Amount canvas gradient field\ndisplaces cutpath shape.");
    gui_elementid("op_conf_perturb");
    setauxf(1, gui_valueknob(id_perturb, "Perturb Amount: %1.2f", auxf(1), 0.0f, 1.0f, 0.01f));
    optypes_row(optypes_knobheight);
    gui_tooltip("Amount to smooth the\ndisplacement of cutpaths.");
    gui_elementid("op_conf_smoothing");
    setauxf(2, gui_valueknob(id_perturbsmooth, "Perturb Smoothing: %2.1f", auxf(2), 1.0f, 32.0f, 0.1f));
}

void optypes_dithered()
{
    opeditor_record &r = opeditor;
    optypes_row(optypes_knobheight);
    // Threshold, lighten and darken are fractions in AUX[0..2]; the lighten and darken knobs show
    // 5..95 and so store 0.05..0.95.
    optypes_percentknob("op_stip2_thresh", id_thresh, "Threshold: %.1f%%",
                        "Threshold beneath which stipples\nare to be placed at. Higher\nvalues yield more stipples.", 0,
                        0.0f, 100.0f, 0.1f);
    optypes_row(optypes_knobheight);
    gui_rowsector(2, 1.0, 1.0);
    optypes_percentknob("op_stip2_light", id_light, "Lighten: %.0f",
                        "Amount to decrease stipple potential\naround each placed stipple.", 1, 5.0f, 95.0f, 1.0f);
    optypes_percentknob("op_stip2_dark", id_dark, "Darken: %.0f",
                        "Amount to increase stipple potential\nwhere stipples are not placed.", 2, 5.0f, 95.0f, 1.0f);
    // This type keeps its diameters in the record's step (minimum) and z_doc (maximum) instead of
    // AUX words, and passes dithered so they are put in order first.
    optypes_stipplediameters(&r.step, &r.z_doc, true);
}

// Paths Carving keeps the uid in AUX[0], its options in AUX[1]'s bits.
void optypes_pathscarving()
{
    opeditor_record &r = opeditor;
    // The layer uid is AUX[0]; AUX[1] bit 0 is Follow Canvas and bit 1 is Tool Offset.
    optypes_pathspicker(0);
    optypes_row();
    gui_rowsector(2, 1.0, 1.0);
    gui_tooltip("Cut along canvas surface instead\nof at fixed Z cutting depths.");
    gui_elementid("op_pcut_followcanvas");
    const int follow = r.aux[1] & 1;
    if (gui_checkbox(id_followcanvas, follow, "Follow Canvas") != follow) {
        r.aux[1] ^= 1u;
        optypes_changed();
    }
    // With Follow Canvas off, bit 1 is cleared each frame and Tool Offset shows only as a label,
    // so the offset cannot stay set without following.
    if (!(r.aux[1] & 1)) {
        r.aux[1] &= ~2u;
        gui_label(icon_blank, 0, gui_interfacefont, "Tool Offset");
        return;
    }
    const int offs = (r.aux[1] >> 1) & 1;
    gui_tooltip("Cutpaths are offset by cutter geometry\nto prevent cuts from intersecting canvas.");
    // The element name states what a click would do: "disable" while the offset is on.
    gui_elementid("op_pcut_tooloffs_%s", offs ? "disable" : "enable");
    if (gui_checkbox(id_tooloffs, offs, "Tool Offset") != offs) {
        r.aux[1] ^= 2u;
        optypes_changed();
    }
}

void optypes_trochoidal(int word, const char *name, const char *label, const char *tip)
{
    opeditor_record &r = opeditor;
    optypes_row();
    // Only a record whose dir is 2 gets the direction button; any other dir shows the no-options
    // label.
    if (r.dir != 2) {
        gui_centerlabel(gui_interfacefont, "Currently no options for operation.");
        return;
    }
    // The direction is AUX[word] as a float, read as climb from 0.5 up; a click writes the other
    // of 0 and 1.
    const int climb = auxf(word) >= 0.5f;
    gui_tooltip("%s", tip);
    // With no name given, the element is named after the direction a click switches to.
    gui_elementid("%s", name ? name : climb ? "op_troch_conv" : "op_troch_climb");
    if (gui_iconbutton(id_trochdir, icon_blank, 0, gui_interfacefont, label, climb ? "Climb" : "Conventional"))
        setauxf(word, climb ? 0.0f : 1.0f);
}

// Types 6, 10, 15, 16, 17: the contour input with the uid in AUX[2].
void optypes_contourinput(int invert)
{
    // Mode 0 traces the canvas at the height in AUX[0], mode 1 picks one paths layer into AUX[2],
    // and mode 2 adds no row beyond the contour button.
    optypes_contourrow(invert);
    if (opeditor.contourmode == 0)
        optypes_contourheight();
    else if (opeditor.contourmode == 1)
        optypes_pathspicker(2);
}

} // namespace

float optypes_anglestep(float degrees, int up)
{
    // Steps the angle up or down through snap_press with an 11.25-degree step and 180 as its last
    // argument, matching the up and down icons' tips.
    return snap_press(degrees, up, 11.25f, 180.0f);
}

void optypes_cyclecontour()
{
    opeditor_record &r = opeditor;
    // The source word is AUX[0] for profiles and AUX[2] for the other types; the mode advances 0,
    // 1, 2, then back to 0.
    const int word = r.type == optype_profile ? 0 : 2;
    r.contourmode = (r.contourmode + 1) % 3;
    if (r.contourmode == 1) {
        sys_log("contour source: paths-layer");
        // Entering mode 1 empties the uid word (0 means no layer for these types) and clears the
        // cached slot, so the picker starts with no layer and no lost-layer message.
        r.aux[word] = 0;
        if (r.type >= 0 && r.type < camop_types)
            optypes_layerslot[r.type] = -1;
    } else if (r.contourmode == 2) {
        sys_log("contour source: all paths-layers");
    } else {
        sys_log("contour source: canvas trace");
        // Back at mode 0, the trace height AUX[0] is reset to half the canvas depth and its text
        // rewritten.
        opeditor_setauxf(r, 0, 0.5f * project.size[2]);
        optypes_auxtext(0);
    }
    optypes_changed();
}

void optypes_contourrow(int invert)
{
    opeditor_record &r = opeditor;
    optypes_row();
    // With invert the row splits into the cycle button and a 90-wide Invert box.
    if (invert)
        gui_rowsector(2, 1.0, 90.0);
    gui_tooltip("Cycle between possible contour input modes for generating cutpaths.");
    gui_elementid("op_contourinput");
    // An out-of-range mode shows mode 0's name, but the record keeps its value.
    const int m = r.contourmode >= 0 && r.contourmode <= 2 ? r.contourmode : 0;
    if (gui_iconbutton(id_contourinput, icon_blank, 0, gui_interfacefont, "Contour: %s", optypes_contournames[m]))
        optypes_cyclecontour();
    if (invert) {
        optypes_flagbox("op_invertcontour", id_invert, "Invert",
                        "Invert contour input so that outer-most contours\nare treated as islands instead of pockets.",
                        &r.invert);
    }
    // In mode 2 the source word holds the layer group number rather than a uid, rewritten each
    // frame so a group change is followed; the preview's layer is set to -2 rather than to a slot.
    if (r.contourmode == 2) {
        r.aux[r.type == optype_profile ? 0 : 2] = (uint32_t)r.group;
        oppreview_pathslayer = -2;
    }
}

void optypes_contourheight()
{
    opeditor_record &r = opeditor;
    // Medial axis and profile get the "carved" tooltip, the other types the "milled" one.
    const bool carved = r.type == optype_medial || r.type == optype_profile;
    char fmt[48];
    const float z = project.size[2];
    // Decimals are 4 for inches, 2 for units 2 and 0 otherwise. The share of canvas depth is
    // computed now and written in as literal text, the four % signs giving "%%" in the knob's
    // format and one % shown. Depth 20, AUX[0] = 5, units 2 gives "Contour Z: %.2f" plus suffix
    // plus "/25.0%%"; a zero depth shows 0.0.
    snprintf(fmt, sizeof(fmt), "Contour Z: %%.%df%s/%.1f%%%%", (int)(project.units == 1 ? 4 : project.units == 2 ? 2 : 0),
             gui_unitsuffix(project.units), z > 0.0f ? (double)(100.0f * auxf(0) / z) : 0.0);
    optypes_row(optypes_knobheight);
    gui_rowsector(2, 1.0, (double)optypes_rowheight);
    gui_tooltip("%s", carved ? "Z-height to contour canvas for\nextracting shapes to be carved."
                             : "Z-height to contour canvas for\nextracting shapes to be milled.");
    gui_elementid("op_contour_z");
    // The height ranges over the canvas depth, 0..z.
    setauxf(0, gui_valueknob(id_contourz, fmt, auxf(0), 0.0f, z, project.units == 1 ? 0.001f : 0.01f));
    if (gui_namedicon(id_contourzreset, "op_contour_z_reset",
                      r.type == optype_medial ? "Set contouring height to exact\nvertical middle of canvas."
                                              : "Set contouring Z-height to exact\nvertical middle of canvas.",
                      icon_reset, nullptr)) {
        setauxf(0, 0.5f * z);
        optypes_auxtext(0);
    }
    // The viewport gets the height through optypes_preview, as in the spiral branch, and is told
    // the record's type.
    optypes_preview[0] = auxf(0);
    oppreview_contourz = &optypes_preview[0];
    oppreview_contourmode = r.type;
}

// Step 1 of the picker: the cached slot follows the stored uid; a uid no
// layer has any more is reported once and forgotten.
static int optypes_findlayer(int word)
{
    opeditor_record &r = opeditor;
    int32_t &slot = optypes_layerslot[r.type];
    const uint32_t uid = r.aux[word];
    // Paths Carving marks "no layer" with all bits set, the other types with 0; either returns -1
    // without a message.
    const bool none = r.type == optype_paths ? uid == 0xFFFFFFFFu : uid == 0;
    if (none)
        return -1;
    // Fast path: the cached slot still holds a paths layer with this uid.
    if (slot >= 0 && slot < project_maxlayers && project.layers[slot].uid == uid &&
        project.layers[slot].type == layer_paths)
        return slot;
    sys_log("op%02d \"%s\" paths-layer.id:%08X != layer[%02d].id:%08X", gui_selectedop, opeditor.name, uid, slot,
            slot >= 0 && slot < project_maxlayers ? project.layers[slot].uid : 0u);
    // Otherwise the uid is searched across all layers, so a layer that moved to another slot is
    // found again and cached.
    const int found = project_findlayeruid(uid);
    if (found >= 0 && project.layers[found].type == layer_paths) {
        slot = found;
        sys_log("...reacquired paths-layer.id:%08X == layer[%02d]", uid, found);
        return found;
    }
    // Not found: the cache is cleared, the user told, and the uid word emptied, so later frames
    // take the early return and the message is not repeated.
    slot = -1;
    gui_calls->messagebox(camop_typenames[r.type], "The paths-layer that was previously used by this operation cannot be found!",
                   0, 4, 0);
    // Paths Carving also keeps the slot in AUX[2], so both words are set to its empty value.
    if (r.type == optype_paths) {
        r.aux[0] = 0xFFFFFFFFu;
        r.aux[2] = 0xFFFFFFFFu;
    } else {
        r.aux[word] = 0;
    }
    return -1;
}

void optypes_pathspicker(int word)
{
    opeditor_record &r = opeditor;
    // Guards the index into optypes_layerslot.
    if (r.type < 0 || r.type >= camop_types)
        return;
    const int slot = optypes_findlayer(word);
    // Mask of the operation's layer group; a group out of range falls back to group 0. count is
    // the number of paths layers in that group.
    const uint32_t bit = 1u << (r.group >= 0 && r.group < project_maxgroups ? r.group : 0);
    int count = 0;
    for (int i = 0; i < project_maxlayers; i++)
        count += project.layers[i].type == layer_paths && (project.layers[i].groups & bit);
    optypes_row();
    // With no valid layer, the row leaves a cell for the alert button drawn below.
    if (slot < 0)
        gui_rowsector(2, 1.0, (double)optypes_rowheight);
    const gui_rect *cell = gui_topsector();
    // The dropdown's height gives one row per listed layer, at least one; its width is the current
    // cell's, or 200 with no cell.
    const float rows = (float)(count ? count : 1);
    gui_tooltip("Paths-layer to take contours from.");
    gui_elementid("op_pathslayer");
    if (gui_dropdown(id_pathslayer, 0.0f, 20.0f, cell ? cell->w : 200.0f, rows * optypes_rowheight, "Paths-Layer: %s",
                     slot >= 0 ? project.layers[slot].name : "( Select Paths-Layer )")) {
        if (!count)
            gui_label(icon_blank, 0, gui_interfacefont, "No paths-layers in group %d", r.group);
        // While the dropdown is open it lists the group's paths layers; n counts those listed, and
        // a new row opens for each but the last.
        for (int i = 0, n = 0; i < project_maxlayers; i++) {
            const project_layer &l = project.layers[i];
            if (l.type != layer_paths || !(l.groups & bit))
                continue;
            if (++n < count)
                optypes_row();
            gui_elementid("op_layer%02d", i);
            // Choosing a layer stores its uid in the word and caches its slot; Paths Carving also
            // records the slot in AUX[2].
            if (gui_radiobutton(id_layeritem + i, slot == i, gui_interfacefont, "%s", l.name)) {
                optypes_layerslot[r.type] = i;
                r.aux[word] = l.uid;
                if (r.type == optype_paths)
                    r.aux[2] = (uint32_t)i;
                sys_log("op[%d] selected layer[%d].uid=%08X", gui_selectedop, i, l.uid);
                optypes_changed();
            }
        }
        // Closes the dropdown's body, reached only when the dropdown reported it open.
        gui_endwindow();
    }
    if (slot < 0)
        gui_alertbutton(id_pathsalert, "A valid paths-layer must be selected. Only paths-layers included in the "
                                       "operation's currently selected Layer Group are shown.");
    // The preview gets the cached slot, or -1 with none.
    oppreview_pathslayer = optypes_layerslot[r.type];
}

void optypes_forgetlayers()
{
    // Clears every type's cached slot, so each picker looks its uid up again the next time it
    // draws.
    for (int32_t &s : optypes_layerslot)
        s = -1;
}

void optypes_draw()
{
    opeditor_record &r = opeditor;
    // Dispatch on the type number; type 0 and numbers outside 1..17 draw nothing.
    switch (r.type) {
    case 1:
        optypes_angle("Angle of parallel cuts.");
        break;
    case 2:
        optypes_chevron();
        break;
    case 3:
        optypes_spiral();
        break;
    case 4:
        optypes_labyrinth();
        break;
    case 5:
        optypes_stippling();
        break;
    case 6:
        // The contour types 6, 10, 15 and 17 offer Invert; 16 does not.
        optypes_contourinput(1);
        optypes_depthoffset();
        break;
    case 7:
        optypes_offsetmilling();
        break;
    case 8:
        opcodes_profile();
        break;
    case 9:
        optypes_conformal();
        break;
    case 10:
        optypes_contourinput(1);
        optypes_smoothing("Inner-cut smoothing radius to reduce\nspikes in forces exerted on machine.");
        break;
    case 11:
        optypes_dithered();
        break;
    case 12:
        optypes_pathscarving();
        break;
    case 13:
        opcodes_tessellation();
        break;
    case 14:
        optypes_trochoidal(0, "op_trochdir", "Spiral Cut Direction: %s",
                           "Direction of spiral cut that\neach pocket begins with.");
        break;
    case 15:
        optypes_contourinput(1);
        // The direction row appears only when dir is 2, and uses AUX[1] because AUX[0] holds the
        // contour height.
        if (r.dir == 2)
            optypes_trochoidal(1, nullptr, "Spiral Direction: %s",
                               "Direction of initial spiral cut that each pocket\nbegins with with for a Mixed cutting "
                               "direction.");
        break;
    case 16:
        optypes_contourinput(0);
        optypes_row(optypes_knobheight);
        // The allowed diameter deviation is AUX[1], a fraction 0..1 of the tool diameter.
        optypes_percentknob("op_diametererror", id_diaerror, "Diameter Deviation: %.1f%%",
                            "Fraction of tool diameter that circular contours are allowed to deviate\nby before "
                            "being excluded from generated drilling toolpath.",
                            1, 0.0f, 100.0f, 0.1f);
        break;
    case 17:
        optypes_contourinput(1);
        break;
    default:
        break;
    }
}

// The cutter diameter in project units; without a valid tool a small
// cutter's in either unit, so values made from it stay usable.
static float optypes_tooldiameter(const opeditor_record &r)
{
    // Same conversion as in the stipple diameters; the fallback is 0.125 for inches and 3 for any
    // other units.
    if (opeditor_toolvalid(r.tool))
        return cam_toolparam(r.tool) * cam_toolunitsfactor(r.tool);
    return project.units == 1 ? 0.125f : 3.0f;
}

// A type never applied keeps three zero words, which four types refuse
// or turn into an empty toolpath: their first values come from the tool
// and the canvas instead, so Apply on a new operation always cuts.
static void optypes_firstvalues(opeditor_record &r, int t)
{
    // Any nonzero word means values were loaded, and they are kept as they are.
    if (r.aux[0] != 0 || r.aux[1] != 0 || r.aux[2] != 0)
        return;
    const float d = optypes_tooldiameter(r);
    switch (t) {
    case optype_stipple: // stipple diameters from a quarter of the cutter to all of it
        opeditor_setauxf(r, 1, 0.25f * d);
        opeditor_setauxf(r, 2, d);
        break;
    case optype_dither: // threshold, lighten and darken half way
        for (int i = 0; i < 3; i++)
            opeditor_setauxf(r, i, 0.5f);
        break;
    case optype_tessellate: // the first shape, three cuts a tile, four by four tiles
        // Two 16-bit halves per word: AUX[0] holds shape 1 low and 3 cuts high (196609), AUX[1]
        // holds 4 columns low and 4 rows high, the layout settype unpacks into the sliders.
        r.aux[0] = 1u | (3u << 16);
        r.aux[1] = 4u | (4u << 16);
        break;
    case optype_drill: // traced at half the depth; holes within a tenth of the cutter
        opeditor_setauxf(r, 0, 0.5f * project.size[2]);
        opeditor_setauxf(r, 1, 0.1f);
        break;
    default:
        break;
    }
}

void optypes_settype(int t)
{
    opeditor_record &r = opeditor;
    const int32_t units = (int32_t)project.units;
    // The contour mode always restarts at canvas trace.
    r.type = t;
    r.contourmode = 0;
    // The type's stored values load first; firstvalues then fills only those whose three words all
    // came back zero.
    opeditor_loadtypevalues(&r, t);
    optypes_firstvalues(r, t);
    // Clears the type's cached slot so the picker looks the uid up again.
    if (t >= 0 && t < camop_types)
        optypes_layerslot[t] = -1;
    // 1. Chevron size by units.
    if (t == optype_chevron && (units == 1 || units == 2)) {
        // Chevron width and height are set to 0.5 inch or 10 for units 2 whatever was loaded;
        // other units keep the loaded values.
        opeditor_setauxf(r, 1, units == 1 ? 0.5f : 10.0f);
        opeditor_setauxf(r, 2, units == 1 ? 0.5f : 10.0f);
    }
    // 2. Dithered stipple diameters from the tool.
    if (t == optype_dither) {
        // Both diameters start at a quarter of the cutter, else 0.125 or 3. percent is cleared
        // because step holds a length here, as the profile branch reads percent as step being a
        // percentage.
        const float d = opeditor_toolvalid(r.tool) ? 0.25f * optypes_tooldiameter(r) : (units == 1 ? 0.125f : 3.0f);
        r.step = r.z_doc = d;
        r.percent = 0;
    }
    // 3. Linking and sorting.
    if (t == optype_offset25) {
        // Offset 2.5D gets link 1 and sort 0, profile and offset 2D sort 0, medial axis sort 1;
        // other types keep their loaded values.
        r.link = 1;
        r.sort = 0;
    } else if (t == optype_profile || t == optype_offset2d) {
        r.sort = 0;
    } else if (t == optype_medial) {
        r.sort = 1;
    }
    // 4. The entry method, then as the type offers it: a ramp where the
    // type has none is its helix, or a plunge (medial axis, drill, fillet).
    if (!(r.entry == 2 && (t == optype_offset25 || t == optype_offset2d)))
        r.entry = t == optype_stipple || t == optype_dither ? 0 : 1;
    r.entry = cam_entryfortype(t, r.entry);
    // 5. Contour heights and the profile's resets.
    if (t == optype_medial || t == optype_profile || t == optype_offset2d || t == optype_trochoid2d)
        opeditor_setauxf(r, 0, 0.5f * project.size[2]);
    // Profiling steps between its passes like any milling: a zero stepover
    // would be refused by its own Apply.
    if (t == optype_profile) {
        // With percent set the step is 25 percent, else a quarter of the cutter: a 3 mm tool gives
        // 0.75.
        r.step = r.percent ? 25.0f : 0.25f * optypes_tooldiameter(r);
        r.stock = 0.0f;
        r.outline = r.islands = 0;
    }
    // Pecks with no retract distance are refused by Apply, which turns Full
    // Retract on and says so: drilling starts where Apply would leave it.
    if (t == optype_drill && r.stock < 0.001f)
        r.link = 1;
    // 6. Paths Carving's empty uid; tessellation sliders from their codes.
    if (t == optype_paths) {
        // Paths Carving starts with its all-ones empty uid and slot word 0.
        r.aux[0] = 0xFFFFFFFFu;
        r.aux[2] = 0;
    }
    if (t == optype_tessellate) {
        // The tessellation sliders are unpacked from the words' 16-bit halves: cuts from AUX[0]'s
        // high half, columns and rows from AUX[1]'s low and high halves.
        r.tesscuts = (float)(r.aux[0] >> 16);
        r.tesscols = (float)(r.aux[1] & 0xFFFF);
        r.tessrows = (float)(r.aux[1] >> 16);
    }
    // 7. Texts of the fields that show values.
    opeditor_settexts(&r, units);
    // The AUX texts come after opeditor_settexts so the fields show the values set above.
    for (int i = 0; i < 3; i++)
        optypes_auxtext(i);
}
