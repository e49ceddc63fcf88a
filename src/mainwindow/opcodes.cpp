// Codes of the profile and tessellation branches. The generators decode the
// same bits (cam/profiling.h reads the profile codes, tess_unpack the
// tessellation halves), so every encoder here is checked against them
// rather than against the decoders of this file.
//   codecs  - the four profile codes and the AUX word halves
//   rows    - the two branches of the operation editor
#include "mainwindow/opcodes.h"
#include "gui/widgets/named.h"
#include "mainwindow/elementids.h"

#include "geom/plane.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/textedit/textedit.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/textfield.h"
#include "gui/widgets/values.h"
#include "mainwindow/opeditor.h"
#include "mainwindow/optypes.h"
#include "project/project.h"
#include "render/drawstate.h"
#include "sys/log.h"
#include "view/modes.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// ------------------------------------------------------------------ codecs

// Each code's range in inches; the width alone is quadratic, finer near 0.
static const float opcodes_ranges[opcodes_fields] = {8.0f, 24.0f, 1.0f, 0.5f};

// Decimals the units show: none, inches, metric.
static const int opcodes_unitdecimals[3] = {0, 4, 2};

// Checks come first: a bad field, a non-finite value or scale, or a scale of zero or less gives
// -1, which opcodes_codefield treats as "keep the old code". A value of zero or less gives 0.
// Otherwise value times scale over the field's range is the fraction to store, clamped at
// opcodes_max. The width field stores its square root, so small widths get more codes. For
// example, a range of 8, value 2 and scale 1 give f = 0.25. The width turns that into 0.5, which
// stores half of opcodes_max, rounded.
int32_t opcodes_encode(int field, float value, float scale)
{
    if (field < 0 || field >= opcodes_fields || !std::isfinite(value) || !std::isfinite(scale) || scale <= 0.0f)
        return -1;
    if (value <= 0.0f)
        return 0;
    // Computed in double so a range's top lands on 65535 and not one
    // below it through float rounding.
    double f = (double)value * scale / opcodes_ranges[field];
    if (f >= 1.0)
        return (int32_t)opcodes_max;
    if (field == opcodes_width)
        f = std::sqrt(f);
    return (int32_t)(f * opcodes_max + 0.5);
}

float opcodes_decode(int field, uint32_t code, float scale, int32_t units)
{
    // `!(scale > 0)` also sends a NaN scale to 0.
    if (field < 0 || field >= opcodes_fields || !(scale > 0.0f))
        return 0.0f;
    // Only the low 16 bits count, so a whole AUX word passed in decodes its low half.
    float f = (float)(code & opcodes_max) / (float)opcodes_max;
    // Squaring undoes the encoder's square root, so a width survives the round trip to within one
    // code step.
    if (field == opcodes_width)
        f *= f;
    float v = f * opcodes_ranges[field] / scale;
    // Only the spacing is snapped to the units' precision; the other fields return the raw decoded
    // length.
    if (field != opcodes_spacing)
        return v;
    int d = opcodes_unitdecimals[units >= 0 && units <= 2 ? units : 0];
    // Inches keep 4 decimals, so the step is 0.1^3 = 0.001. Metric keeps 2, so the step is 0.1.
    return snap_step(v, std::pow(0.1f, (float)(d - 1)));
}

// memcpy reinterprets the float's bits without breaking aliasing rules, so a float kept in an AUX
// word comes back bit for bit through opcodes_float.
uint32_t opcodes_bits(float value)
{
    uint32_t u;
    std::memcpy(&u, &value, sizeof(u));
    return u;
}

float opcodes_float(uint32_t word)
{
    float f;
    std::memcpy(&f, &word, sizeof(f));
    return f;
}

// The high half is the top 16 bits shifted down, and the low half is the bottom 16 bits.
uint32_t opcodes_half(uint32_t word, int high)
{
    return high ? word >> 16 : word & 0xffffu;
}

// Replaces one half and keeps the other. The value is cut to 16 bits first. For example,
// (0x12345678, high, 0xABCD) gives 0xABCD5678.
uint32_t opcodes_withhalf(uint32_t word, int high, uint32_t value)
{
    value &= 0xffffu;
    return high ? (word & 0xffffu) | value << 16 : (word & 0xffff0000u) | value;
}

// Columns are the low half of aux[1], rows the high half of aux[1], and cuts the high half of
// aux[0]. The low half of aux[0] holds the shape, and aux[2] is not read.
opcodes_tess opcodes_tessread(const uint32_t aux[3])
{
    return {(float)opcodes_half(aux[1], 0), (float)opcodes_half(aux[1], 1), (float)opcodes_half(aux[0], 1)};
}

// A slider's value as its half stores it: rounded, and never below 0 or
// above what 16 bits hold.
static uint32_t opcodes_slidercode(float v)
{
    // A NaN or negative value becomes 0, since `!(v > 0)` is true for both. The rest round half
    // up: 2.4 becomes 2 and 2.5 becomes 3.
    if (!(v > 0.0f))
        return 0;
    return v >= (float)opcodes_max ? opcodes_max : (uint32_t)(v + 0.5f);
}

// Only the three count halves change. The shape in aux[0]'s low half and all of aux[2] are kept.
void opcodes_tesswrite(uint32_t aux[3], const opcodes_tess &t)
{
    aux[0] = opcodes_withhalf(aux[0], 1, opcodes_slidercode(t.cuts));
    aux[1] = opcodes_withhalf(aux[1], 0, opcodes_slidercode(t.cols));
    aux[1] = opcodes_withhalf(aux[1], 1, opcodes_slidercode(t.rows));
}

float opcodes_tessgapmax(float sizex, float sizey, float cols, float rows)
{
    // Counts are rounded and held at 1 or more, so a zero count never divides. For example, a 100
    // by 50 canvas with 4 columns and 2 rows gives min(25, 25) = 25.
    float c = std::fmax(std::floor(cols + 0.5f), 1.0f), r = std::fmax(std::floor(rows + 0.5f), 1.0f);
    return std::fmin(sizex / c, sizey / r);
}

// -------------------------------------------------------------------- rows

enum opcodes_id : int32_t {
    oc_outline = elementids_base(eid_opcodes),
    oc_outlinecut,
    oc_width,
    oc_widthreset,
    oc_tabsreset,
    oc_spacing,
    oc_length,
    oc_height,
    // The tessellation ids start 20 past the first profile id, so the two branches never share an
    // id.
    oc_cols = oc_outline + 20,
    oc_rows,
    oc_cuts,
    oc_gap,
    oc_shape,
    oc_shapeitem, // + shape 1..6
    // The six shape items take oc_shapeitem + 1 to + 6. Starting this id 7 past oc_shapeitem keeps
    // it clear of them.
    oc_nopartials = oc_shapeitem + 7,
};
static_assert(elementids_holds(eid_opcodes, oc_nopartials));

constexpr float opcodes_rowheight = 30.0f;
constexpr float opcodes_knobheight = 60.0f;
constexpr float opcodes_labelwidth = 80.0f;

// Index 0 is the "no shape" entry. The dropdown only lists 1 to 6, so the nullptr element name at
// index 0 is never passed on.
static const char *const opcodes_shapenames[7] = {"none",     "Quads",    "Triangles", "Diamonds",
                                                  "Diamonds2", "Hexagons", "Circles"};
static const char *const opcodes_shapeelements[7] = {nullptr,          "tess_quads",    "tess_triangles",
                                                     "tess_diamonds",  "tess_diamonds2", "tess_hexagons",
                                                     "tess_circles"};


static void opcodes_row(float h)
{
    // Each row is a two-part column sector whose height comes from opeditor_rowsize, so the fit
    // factor can shrink it.
    gui_colsector(2, opeditor_rowsize(h), 1.0);
}

// The value a code field shows, its text rewritten when it parts from it
// by more than 0.0001 (never while the field is being typed into).
static float opcodes_shown(int field, uint32_t code)
{
    const float v = opcodes_decode(field, code, project.scale, (int32_t)project.units);
    char *text = opeditor.proftext[field];
    float shown;
    // The text is left alone while the user types into it, or while it already reads within 0.0001
    // of the decoded value. Otherwise it is reformatted from the code.
    if (text_editstate.string != text && (sscanf(text, "%f", &shown) != 1 || fabsf(shown - v) > 0.0001f))
        opeditor_formatlength(text, v, (int32_t)project.units);
    return v;
}

// A code field on one half of an AUX word: a committed text is parsed and
// encoded; a text that is no finite number leaves the code as it was. The
// text follows the code after the field, so the frame an edit ends in
// parses what was typed.
static void opcodes_codefield(int field, int32_t id, const char *name, const char *label, const char *tip,
                              uint32_t flags, uint32_t *word, int high)
{
    char *text = opeditor.proftext[field];
    if (!gui_lengthfield(id, name, tip, icon_blank, label, project.units, text, flags, opeditor_textsize - 1)) {
        // On a frame without a commit, the field only resyncs its text to the stored code.
        opcodes_shown(field, opcodes_half(*word, high));
        return;
    }
    float typed;
    // sscanf accepts "inf" and "nan", so the isfinite check in opcodes_encode is what keeps them
    // from overwriting the code.
    if (sscanf(text, "%f", &typed) == 1) {
        const int32_t c = opcodes_encode(field, typed, project.scale);
        if (c >= 0)
            *word = opcodes_withhalf(*word, high, (uint32_t)c);
    }
    // The text is rewritten from the stored code, so after an edit it shows the value that can
    // actually be stored.
    opeditor_formatlength(text, opcodes_decode(field, opcodes_half(*word, high), project.scale, (int32_t)project.units),
                          (int32_t)project.units);
    gui_unappliedchanges = 1;
}

static void opcodes_outline(opeditor_record &e)
{
    opcodes_row(opcodes_rowheight);
    gui_rowsector(2, 1.0, 1.0);
    gui_elementid("op_outlinemode");
    gui_tooltip("Cut only outer-most pocket or island contour(s).");
    e.outline = gui_checkbox(oc_outline, e.outline, "Outline Mode");
    const char *cut = e.islands ? "Cut: Islands" : "Cut: Pockets";
    // Without outline mode the pocket or island choice is only shown, not toggled.
    if (!e.outline) {
        gui_centerlabel(gui_interfacefont, "%s", cut);
        return;
    }
    gui_elementid("op_outlinecut");
    gui_tooltip("Whether to cut outer-most\npocket or island contours.");
    if (gui_button(oc_outlinecut, gui_interfacefont, 1, "%s", cut))
        e.islands = !e.islands;
}

void opcodes_profile(void)
{
    opeditor_record &e = opeditor;
    // Contour mode 0 shows the height row and mode 1 the paths-layer picker. Mode 2 gets neither;
    // its Layer Group is checked at Apply.
    optypes_contourrow(1);
    if (e.contourmode == 0)
        optypes_contourheight();
    else if (e.contourmode == 1)
        optypes_pathspicker(0);
    opcodes_outline(e);
    opcodes_row(opcodes_rowheight);
    gui_rowsector(2, 1.0, (double)opcodes_rowheight);
    // The width lives in the low half of aux[1], the tab spacing in its high half, and the tab
    // length and height in the two halves of aux[2].
    opcodes_codefield(opcodes_width, oc_width, "op_prof_width", "Width of Cuts",
                      "Distance between inner/outermost cutpaths with\nintermediate cutpaths created at 'stepover' "
                      "increments.\ni.e. physical width minus cutter diameter.",
                      1 | 4, &e.aux[1], 0);
    // The reset clears only the width half, so the tab spacing sharing aux[1] is kept.
    if (gui_namedicon(oc_widthreset, "op_prof_width_reset", "Zero out Width of Cuts.", icon_gizmoangle))
        e.aux[1] = opcodes_withhalf(e.aux[1], 0, 0);
    opcodes_row(opcodes_rowheight);
    gui_rowsector(2, 1.0, (double)opcodes_rowheight);
    gui_label(icon_blank, 0, gui_interfacefont, "Tabbing Parameters:");
    if (gui_namedicon(oc_tabsreset, "op_prof_tabs_reset", "Zero out Tab Spacing to disable\ntabbing functionality.",
                      icon_gizmoangle))
        e.aux[1] = opcodes_withhalf(e.aux[1], 1, 0);
    opcodes_row(opcodes_rowheight);
    opcodes_codefield(opcodes_spacing, oc_spacing, "op_prof_tabs_spacing", "Spacing",
                      "Spacing between added\ntabs. Zero disables tabs.", 1 | 4, &e.aux[1], 1);
    opcodes_row(opcodes_rowheight);
    gui_rowsector(2, 1.0, 1.0);
    // A spacing code of 0 disables tabs. The length and height are then shown read-only, with
    // their texts still kept in sync with the codes.
    if (opcodes_half(e.aux[1], 1) == 0) {
        opcodes_shown(opcodes_length, opcodes_half(e.aux[2], 0));
        opcodes_shown(opcodes_height, opcodes_half(e.aux[2], 1));
        gui_valuetext(gui_interfacefont, 0, "Lg: %s%s", opeditor.proftext[opcodes_length],
                      gui_unitsuffix(project.units));
        gui_valuetext(gui_interfacefont, 0, "Ht: %s%s", opeditor.proftext[opcodes_height],
                      gui_unitsuffix(project.units));
        return;
    }
    opcodes_codefield(opcodes_length, oc_length, "op_prof_tabs_length", "Lg", "Length of added tabs.", 4 | 8,
                      &e.aux[2], 0);
    opcodes_codefield(opcodes_height, oc_height, "op_prof_tabs_height", "Ht", "Height/thickness of added tabs.",
                      4 | 8, &e.aux[2], 1);
}

// A label and a whole-number slider on one row.
static float opcodes_slider(int32_t id, const char *name, const char *label, const char *tip, float value, float top)
{
    opcodes_row(opcodes_rowheight);
    gui_rowsector(2, (double)opcodes_labelwidth, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "%s", label);
    gui_elementid("%s", name);
    if (tip)
        gui_tooltip("%s", tip);
    // The slider runs from 1 to top in whole steps.
    return gui_valueslider(id, "%.0f", value, 1.0f, top, 1.0f);
}

static void opcodes_shapelist(opeditor_record &e)
{
    opcodes_row(opcodes_rowheight);
    const gui_rect *cell = gui_topsector();
    const float w = cell ? cell->w : 200.0f;
    const uint32_t shape = opcodes_half(e.aux[0], 0);
    gui_elementid("op_tess_shape");
    gui_tooltip("Tessellation shape pattern to generate for cutpaths.");
    // A shape code of 0, or one above 6, is shown as the "none" entry.
    if (!gui_dropdown(oc_shape, 0.0f, 20.0f, w, 6.0f * opcodes_rowheight, "Cutpath Shape: %s",
                      opcodes_shapenames[shape <= 6 ? shape : 0]))
        return;
    for (uint32_t k = 1; k <= 6; k++) {
        if (k < 6)
            opcodes_row(opcodes_rowheight);
        gui_elementid("%s", opcodes_shapeelements[k]);
        if (gui_radiobutton(oc_shapeitem + (int32_t)k, shape == k, gui_interfacefont, "%s", opcodes_shapenames[k])) {
            // The shape goes into the low half of aux[0], next to the cuts count in the high half.
            e.aux[0] = opcodes_withhalf(e.aux[0], 0, k);
            sys_log("selected shape[%d] = %s", (int)k, opcodes_shapenames[k]);
            gui_unappliedchanges = 1;
        }
    }
    gui_endwindow();
}

void opcodes_tessellation(void)
{
    opeditor_record &e = opeditor;
    // The sliders follow the codes whenever the codes hold other values:
    // another operation opened, or the type just chosen.
    const opcodes_tess stored = opcodes_tessread(e.aux);
    // The floats in the record keep a slider's fractional drag between frames. They are only
    // replaced when they round to something other than the stored codes. For example, 3.4 columns
    // against a stored 3 are kept, while opening an entry that stores 5 snaps them to 5.
    opcodes_tess t = {e.tesscols, e.tessrows, e.tesscuts};
    auto rounded = [](float v) { return (float)opcodes_slidercode(v); };
    if (rounded(t.cols) != stored.cols || rounded(t.rows) != stored.rows || rounded(t.cuts) != stored.cuts)
        t = stored;
    t.cols = opcodes_slider(oc_cols, "op_tess_cols", "Cols:", nullptr, t.cols, 16.0f);
    t.rows = opcodes_slider(oc_rows, "op_tess_rows", "Rows:", nullptr, t.rows, 16.0f);
    t.cuts = opcodes_slider(oc_cuts, "op_tess_cuts", "Cuts:", "Number of cuts per shape tile.", t.cuts, 24.0f);
    e.tesscols = t.cols, e.tessrows = t.rows, e.tesscuts = t.cuts;
    // The snapshot makes only a real change to the codes or the gap mark the editor as unapplied.
    // Merely redrawing does not.
    const uint32_t before[3] = {e.aux[0], e.aux[1], e.aux[2]};
    opcodes_tesswrite(e.aux, t);
    opcodes_row(opcodes_knobheight);
    gui_rowsector(2, (double)opcodes_labelwidth, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "Gap:");
    char format[32];
    snprintf(format, sizeof(format), "%%.2f%s", gui_unitsuffix(project.units));
    gui_elementid("op_tess_gap");
    gui_tooltip("Controls the distance between sets of cuts. Zero\ndefaults separation to match calculated cut "
                "stepover.");
    // The gap's upper limit follows the current columns and rows. The knob steps by 0.01 when
    // project.units is 1 and by 0.25 otherwise.
    const float top = opcodes_tessgapmax(project.size[0], project.size[1], t.cols, t.rows);
    // A gap kept from a larger tile (fewer columns or rows) stops at this one.
    const float gap = gui_valueknob(oc_gap, format, opeditor_auxf(e, 2), 0.0f, top, project.units == 1 ? 0.01f : 0.25f);
    // The result is clamped to the range 0 to top before it is stored, even if the knob returns a
    // value outside it.
    opeditor_setauxf(e, 2, std::fmax(0.0f, std::fmin(gap, top)));
    if (std::memcmp(before, e.aux, sizeof(before)) != 0)
        gui_unappliedchanges = 1;
    opcodes_shapelist(e);
    opcodes_row(opcodes_rowheight);
    gui_elementid("op_tess_nopartials");
    gui_tooltip("Prevents partial-shapes that lie\non canvas edges from being cut.");
    // For this type the record's typeoption field holds the Remove Partials flag.
    e.typeoption = gui_checkbox(oc_nopartials, e.typeoption, "Remove Partials");
}
