// The supershape stamp panel (see supershape.h). The preview is fed the same
// numbers the stamp uses: scales a = 10 ratio and b = 10 (1 - ratio), the
// symmetry m = round(cycles), the outer exponent dilate squared. The buttons
// beside the sliders stop where the sliders stop, so no button can reach a
// ratio or dilate at which the stamp's radius is not a number.
#include "mainwindow/supershape.h"

#include "geom/plane.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "gui/widgets/preview.h"
#include "gui/widgets/values.h"
#include "project/project.h"
#include "render/drawstate.h"
#include "sys/log.h"

#include <cmath>

// Element ids, numbered on from supershape_id. The heads, sliders, plus and minus buttons each
// take a block of five, one per row 0 to 4 of supershape_heads, so ss_plus + 2 is dilate's plus
// button. Each preset i of the drop-down list uses ss_presetrows + i.
enum supershape_element : int32_t {
    ss_size = supershape_id,
    ss_sizeadd,
    ss_sizesub,
    ss_angle,
    ss_angleadd,
    ss_anglesub,
    ss_anglereset,
    ss_aspect,
    ss_aspectreset,
    ss_quality,
    ss_sides,
    ss_continuous,
    ss_center,
    ss_presets,
    ss_done,
    ss_heads,               // five heads: this plus the row
    ss_sliders = ss_heads + 5, // their sliders
    ss_plus = ss_sliders + 5,  // their + buttons
    ss_minus = ss_plus + 5,    // their - buttons
    ss_ratioreset = ss_minus + 5,
    ss_presetrows, // one per preset
};
// The preset rows take the last ids. The assert keeps room for 40 of them inside the panel's id
// block, so a longer table must still pass it.
static_assert(elementids_holds(eid_supershape, ss_presetrows + 40)); // room for 40 presets

constexpr float supershape_rowheight = 30.0f;
constexpr float supershape_previewheight = 160.0f;
constexpr float supershape_anglestepdeg = 11.25f;

// Columns: display name, element id, sides (0 means continuous), then aspect, ratio, cycles,
// dilate, func1 and func2. For example, Diamond's sides of 4 turns Continuous Shape off and sets
// four sides. The all-null row ends the table and must stay last.
const supershape_preset supershape_presets[] = {
    {"Circle", "shape_circle", 0, 0.5f, 0.5f, 2, 2, 2, 2},
    {"RoundTriangle", "shape_rndtri", 0, 0.5f, 0.8f, 6, 2.3f, 2.05f, 2.4f},
    {"RoundTriangle2", "shape_rndtri2", 0, 0.5f, 0.85f, 6, 3, 2.2f, 4},
    {"RoundSquare", "shape_rndsqr", 0, 0.5f, 0.5f, 4, 4, 16, 16},
    {"Diamond", "shape_diamond", 4, 0.5f, 0.5f, 2, 1, 1, 1},
    {"FiveSideStar", "shape_5star", 10, 0.5f, 0.5f, 5, 0.6f, 1, 1},
    {"SixSideStar", "shape_6star", 12, 0.5f, 0.5f, 6, 0.8f, 3, 3},
    {"Shine", "shape_shine", 0, 0.5f, 0.52f, 8, 0.4f, 1.2f, 1.2f},
    {"Heart", "shape_heart", 0, 0.6f, 0.67f, 2, 0.35f, 1.8f, 3.1f},
    {"Heart2", "shape_heart2", 0, 0.5f, 0.6f, 2, 0.25f, 1.92f, 2.6f},
    {"Raindrop", "shape_drop", 0, 0.6f, 0.5f, 2, 2, 4, 1.25f},
    {"Flower", "shape_flwr", 0, 0.5f, 0.25f, 10, 0.5f, 3.65f, 1.5f},
    {"Flower2", "shape_flwr2", 0, 0.5f, 0.786f, 10, 0.56f, 1.13f, 2.7f},
    {"Asterisk", "shape_astsk", 0, 0.5f, 0.5f, 10, 1.2f, 4, 2.7f},
    {"Hourglass", "shape_hour", 0, 0.45f, 0.9f, 4, 2, 4, 16},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0},
};

// Walks the table up to the null-named row, so the count here is 15. Adding or removing a preset
// needs no other change.
const int supershape_presetcount = [] {
    int n = 0;
    while (supershape_presets[n].name)
        n++;
    return n;
}();

// Out-of-range indices, including the -1 that supershape_presetlist passes when no row was
// clicked, do nothing. A continuous preset (sides 0) leaves pshape_sides as it was, so unticking
// Continuous Shape afterwards brings back the previous side count.
void supershape_pick(int i)
{
    if (i < 0 || i >= supershape_presetcount)
        return;
    const supershape_preset &s = supershape_presets[i];
    sys_status("...selected %s", s.name);
    sys_log("shape aspect = %f", (double)s.aspect);
    pshape_aspect = s.aspect;
    pshape_continuous = s.sides == 0.0f;
    if (s.sides != 0.0f)
        pshape_sides = s.sides;
    pshape_ratio = s.ratio;
    pshape_cycles = s.cycles;
    pshape_dilate = s.dilate;
    pshape_func1 = s.func1;
    pshape_func2 = s.func2;
}

// A dir above 0 steps up and any other dir steps down, in 11.25-degree steps within plus or minus
// 180 degrees.
float supershape_anglestep(float angle, int dir)
{
    return snap_press(angle, dir > 0, supershape_anglestepdeg, 180.0f);
}

static float supershape_sizemax()
{
    return project.units == 1 ? 10.0f : 250.0f;
}

float supershape_sizestep(float size, int dir)
{
    float step = project.units == 1 ? 0.25f : 10.0f;
    return std::fmin(std::fmax(size + (float)dir * step, 0.0f), supershape_sizemax());
}

// ------------------------------------------------------------------ rows

static void supershape_row(float h = supershape_rowheight)
{
    // Each panel row is opened with this call before its widgets are placed. The preview passes
    // its own, taller height.
    gui_colsector(2, (double)h, 1.0);
}

static void supershape_preview()
{
    supershape_row(supershape_previewheight);
    // Example: ratio 0.3, cycles 4.6 and dilate 1.5 give a = 3, b = 7, m = 5 and an outer exponent
    // of 2.25.
    const float params[6] = {10.0f * pshape_ratio,        10.0f * (1.0f - pshape_ratio),
                             std::floor(pshape_cycles + 0.5f), pshape_dilate * pshape_dilate,
                             pshape_func1,                pshape_func2};
    // A continuous shape is previewed with 500 points. Otherwise sides are rounded to the nearest
    // whole number, so 5.6 gives 6.
    int count = pshape_continuous ? 500 : (int)std::floor(pshape_sides + 0.5f);
    gui_supershape(count, pshape_angle, pshape_aspect, params);
}

static void supershape_sizerow()
{
    supershape_row();
    gui_rowsector(3, 1.0, (double)supershape_rowheight, (double)supershape_rowheight);
    char fmt[64];
    bool inch = project.units == 1;
    // The doubled percent sign leaves one in fmt. In an inch project this gives "Stamp Size: %.3f"
    // followed by the unit suffix, and three decimals are shown against two otherwise.
    snprintf(fmt, sizeof(fmt), "Stamp Size: %%.%df%s", inch ? 3 : 2, gui_unitsuffix(project.units));
    gui_tooltip("Size of the shape stamp's largest\ndimension between X and Y.");
    gui_elementid("pshape_size");
    // The size spans a long range: its knob turns ten times as fast as the
    // others, and only it.
    gui_knobspeed = 10.0;
    // The limits follow the units: 0 to 10 in steps of 0.001 in inch projects, and 0 to 250 in
    // steps of 0.01 otherwise.
    pshape_size = gui_valueknob(ss_size, fmt, pshape_size, 0.0f, supershape_sizemax(), inch ? 0.001f : 0.01f);
    gui_knobspeed = 1.0;
    if (gui_namedicon(ss_sizeadd, "pshape_sizeadd", "Increment size of stamp.", icon_plus))
        pshape_size = supershape_sizestep(pshape_size, 1);
    if (gui_namedicon(ss_sizesub, "pshape_sizesub", "Decrement size of stamp.", icon_minus))
        pshape_size = supershape_sizestep(pshape_size, -1);
}

static void supershape_anglerow()
{
    supershape_row();
    gui_rowsector(4, 1.0, 60.0, 60.0, (double)supershape_rowheight);
    // gui_anglerow is given only the base id and uses the next three ids for its buttons, so these
    // four enum members must stay in this order.
    static_assert(ss_angleadd == ss_angle + 1 && ss_anglesub == ss_angle + 2 && ss_anglereset == ss_angle + 3);
    const gui_anglenames names = {"pshape_angle",       "Angle orientation of shape, relative to canvas.",
                                  "pshape_angleadd",    "Increment shape angle by 11.25 degrees.",
                                  "pshape_anglesub",    "Decrement shape angle by 11.25 degrees.",
                                  "pshape_angle_reset", "Reset shape stamp's\nangle to zero degrees.",
                                  icon_centre,          nullptr};
    // A nonzero result means one of the step buttons was pressed. Its sign picks the direction
    // passed to supershape_anglestep.
    if (const int step = gui_anglerow(ss_angle, names, "Stamp Angle: %.1f", &pshape_angle, 180.0f, 0.1f))
        pshape_angle = supershape_anglestep(pshape_angle, step);
}

static void supershape_shaperows()
{
    supershape_row();
    gui_rowsector(3, 0.35, 1.0, (double)supershape_rowheight);
    gui_label(icon_blank, 0, gui_interfacefont, "Aspect:");
    gui_tooltip("Stamp's width-to-height aspect ratio\nnormalized to a zero-to-one range.");
    gui_elementid("pshape_aspect");
    pshape_aspect = gui_valueslider(ss_aspect, "%.2f", pshape_aspect, 0.0f, 1.0f, 0.01f);
    if (gui_namedicon(ss_aspectreset, "pshape_aspect_reset", "Reset aspect to a 1:1 ratio.", icon_centre))
        pshape_aspect = 0.5f;
    supershape_row();
    gui_rowsector(2, 0.35, 1.0);
    if (pshape_continuous) {
        gui_label(icon_blank, 0, gui_interfacefont, "Quality:");
        gui_tooltip("Quality of continuous shape paths.\nHigher values produces more nodes.");
        gui_elementid("pshape_quality");
        // Quality is stored as 0 to 1 but shown as a percentage: a slider value of 75 stores 0.75.
        pshape_quality = 0.01f * gui_valueslider(ss_quality, "%.0f%%", pshape_quality * 100.0f, 0.0f, 100.0f, 1.0f);
    } else {
        gui_label(icon_blank, 0, gui_interfacefont, "Sides:");
        gui_tooltip("Number of sides for generated shape\nwhen 'Continuous Shape' is disabled.");
        gui_elementid("pshape_sides");
        pshape_sides = gui_valueslider(ss_sides, "%.0f", pshape_sides, 3.0f, 36.0f, 1.0f);
    }
    supershape_row();
    gui_tooltip("Toggle between smooth and polygonal shapes.");
    // The element id names what a click will do, so it swaps with the current state.
    gui_elementid(pshape_continuous ? "pshape_continuous_disable" : "pshape_continuous_enable");
    pshape_continuous = gui_checkbox(ss_continuous, pshape_continuous, "Continuous Shape");
    supershape_row();
    gui_tooltip("Toggle centering of shape around stamp position.");
    gui_elementid(pshape_center ? "pshape_center_disable" : "pshape_center_enable");
    pshape_center = gui_checkbox(ss_center, pshape_center, "Auto-Center");
}

static void supershape_presetlist()
{
    supershape_row();
    const gui_rect *cell = gui_topsector();
    gui_elementid("pshape_presets");
    // The list's height is one row per preset, 15 × 30 = 450. The preset rows are drawn only when
    // the drop-down is open, and they sit between it and gui_endwindow.
    if (!gui_dropdown(ss_presets, 0.0f, 20.0f, cell ? cell->w : 200.0f,
                      (float)supershape_presetcount * supershape_rowheight, "Supershape Presets"))
        return;
    int chosen = -1;
    for (int i = 0; i < supershape_presetcount; i++) {
        // Every preset except the last opens a new row first. The last one is drawn in the row
        // that is already open.
        if (i < supershape_presetcount - 1)
            supershape_row();
        gui_elementid("%s", supershape_presets[i].element);
        if (gui_iconbutton(ss_presetrows + i, icon_blank, 0, gui_interfacefont, "%s", supershape_presets[i].name))
            chosen = i;
    }
    gui_endwindow();
    // Applied after the list window has ended. A chosen value of -1 (no click) leaves the
    // parameters untouched.
    supershape_pick(chosen);
}

// One value head: its drop-down shows the value and opens the slider with
// the buttons beside it.
struct supershape_head {
    // How each value head converts between the stored parameter and the number shown on its
    // slider.
    const char *format, *element, *tip;
    float *value;
    // Example: a ratio of 0.5 is shown as 50.0%.
    float scale; // shown = value x scale
    float min, max, step; // of the shown value
    const char *sliderformat;
    // Measured in stored units. Ratio's 0.001 is 0.1 on its slider.
    float button; // + and - of the stored value; 0 none
    float low, high; // where the buttons stop, stored value
};

static void supershape_valuehead(int row, const supershape_head &h)
{
    supershape_row();
    const gui_rect *cell = gui_topsector();
    gui_name(h.element, h.tip);
    if (!gui_dropdown(ss_heads + row, 0.0f, 20.0f, cell ? cell->w : 200.0f, supershape_rowheight, h.format,
                      (double)(*h.value * h.scale)))
        return;
    bool reset = row == 0;
    // Ratio gets slider, plus, minus and reset (4 cells), cycles has no buttons (1 cell), and
    // dilate and the two functions get 3 cells.
    int cells = 1 + (h.button != 0.0f ? 2 : 0) + (reset ? 1 : 0);
    if (cells == 1)
        gui_rowsector(1, 1.0);
    else if (cells == 3)
        gui_rowsector(3, 1.0, (double)supershape_rowheight, (double)supershape_rowheight);
    else
        gui_rowsector(4, 1.0, (double)supershape_rowheight, (double)supershape_rowheight,
                      (double)supershape_rowheight);
    gui_elementid("%s_slider", h.element);
    *h.value = gui_valueslider(ss_sliders + row, h.sliderformat, *h.value * h.scale, h.min, h.max, h.step) / h.scale;
    if (h.button != 0.0f) {
        gui_elementid("%s_add", h.element);
        if (gui_iconbutton(ss_plus + row, icon_plus, 0, gui_interfacefont, nullptr))
            *h.value = std::fmin(*h.value + h.button, h.high);
        gui_elementid("%s_sub", h.element);
        if (gui_iconbutton(ss_minus + row, icon_minus, 0, gui_interfacefont, nullptr))
            *h.value = std::fmax(*h.value - h.button, h.low);
    }
    // Only row 0, the ratio, has a reset button. It puts the ratio back at 0.5, shown as 50.
    if (reset && gui_namedicon(ss_ratioreset, "pshape_ratio_reset", "Reset ratio to 50.", icon_centre))
        *h.value = 0.5f;
    gui_endwindow();
}

static void supershape_heads()
{
    // Ratio's slider range of 0.1 to 99.9 divided by its scale of 100 matches the 0.001 to 0.999
    // its buttons stop at. Cycles has a button step of 0, so it gets no plus or minus buttons.
    const supershape_head heads[5] = {
        {"Function Ratio: %.1f%%", "pshape_ratio", "Ratio between basis functions.", &pshape_ratio, 100.0f, 0.1f,
         99.9f, 0.1f, "%.1f%%", 0.001f, supershape_minratio, supershape_maxratio},
        {"Cycles: %.0f", "pshape_cycles", "Number of repetitions for basis functions.", &pshape_cycles, 1.0f, 1.0f,
         12.0f, 1.0f, "%.0f", 0.0f, 1.0f, 12.0f},
        {"Dilate: %.2f", "pshape_dilate", "Exponent for summed basis functions.\nBehaves as a pinch/bulge parameter.",
         &pshape_dilate, 1.0f, supershape_minexponent, 4.0f, 0.01f, "%.2f", 0.01f, supershape_minexponent, 4.0f},
        {"Func1: %.2f", "pshape_func1", "Exponent for 1st basis function.", &pshape_func1, 1.0f,
         supershape_minexponent, 16.0f, 0.01f, "%.2f", 0.01f, supershape_minexponent, 16.0f},
        {"Func2: %.2f", "pshape_func2", "Exponent for 2nd basis function.", &pshape_func2, 1.0f,
         supershape_minexponent, 16.0f, 0.01f, "%.2f", 0.01f, supershape_minexponent, 16.0f},
    };
    for (int i = 0; i < 5; i++)
        supershape_valuehead(i, heads[i]);
    // A preset or an earlier run may have left the ratio on an edge.
    pshape_ratio = std::fmin(std::fmax(pshape_ratio, supershape_minratio), supershape_maxratio);
}

// The rows are drawn top to bottom in call order. Moving a call here moves that block in the
// panel.
void supershape_panel()
{
    supershape_row();
    gui_label(icon_supershape, 0, gui_interfacefont, "Supershape Stamp");
    supershape_preview();
    supershape_sizerow();
    supershape_anglerow();
    supershape_shaperows();
    supershape_presetlist();
    supershape_heads();
    supershape_row();
    gui_tooltip("Done using supershape stamps.");
    gui_elementid("pshape_done");
    // Clearing pathstamp_mode turns the stamp off, so from the next pass this panel gives way to
    // the paths-edit panel.
    if (gui_iconbutton(ss_done, icon_paneldone, 0, gui_interfacefont, "Done"))
        pathstamp_mode = 0;
}
