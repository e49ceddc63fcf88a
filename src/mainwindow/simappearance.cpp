// The "Simulation Appearance" panel. Contents:
//   tables    - the grain values and the wood presets
//   actions   - style, colours, presets, swap
//   announce  - the colour curve's pending announcement, the grain's check
//   panel     - the rows of both styles
// The colours and the settings are the project's (project.simcolor,
// project.woodcolor, project.colorcurve[1], project.rendersettings); the
// panel keeps only what it last announced.
#include "mainwindow/simappearance.h"

#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "gui/widgets/values.h"
#include "render/drawstate.h"
#include "sys/convert.h"
#include "sys/dialog.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "view/modes.h"
#include "view/simview.h"

#include <cmath>
#include <cstring>

// Places of the panel's elements, added to simappearance_id: each preset button takes ap_preset
// plus its index (0 to 6) and each grain slider takes ap_grain plus its index into
// simappearance_grainvalues (0 to 14), so ap_done is the highest id used.
enum simappearance_place : int32_t {
    ap_style,
    ap_color1,
    ap_color2,
    ap_swap,
    ap_curve,
    ap_curvereset,
    ap_presets,
    ap_preset,                              // + preset 0..6
    ap_grain = ap_preset + simappearance_presetcount, // + grain value 0..14
    ap_done = ap_grain + simappearance_graincount,
};
// Fails the build if the last id, simappearance_id + ap_done, falls outside the block of ids
// reserved for eid_simappearance.
static_assert(elementids_holds(eid_simappearance, simappearance_id + ap_done));

constexpr float ap_rowheight = 30.0f;
constexpr float ap_textheight = 22.0f;
constexpr float ap_presetwidth = 200.0f;
constexpr float ap_presetheight = 21.0f;
// Shortest gap between two colour-curve announcements, measured in the time the panel passes to
// simappearance_curvetick (sys_time).
constexpr double ap_curveinterval = 0.1;

// ------------------------------------------------------------------ tables

const int simappearance_grainvalues[simappearance_graincount] = {
    grain_scale,    grain_pitch,    grain_yaw,       grain_roll,       grain_offsetx,
    grain_offsety,  grain_offsetz,  grain_ringfreq,  grain_longfreq,   grain_radialfreq,
    grain_ringamp,  grain_longamp,  grain_radialamp, grain_tubedensity, grain_tubelength,
};

// Each preset gives the primary and ring colours as 0 to 255 bytes; simappearance_choosepreset
// converts them to floats in project.woodcolor[0] and [1].
const simappearance_preset simappearance_presets[simappearance_presetcount] = {
    {"Pine", "sim_woodpreset_pine", {255, 230, 160}, {230, 150, 50}},
    {"White Oak", "sim_woodpreset_whiteoak", {255, 220, 170}, {200, 160, 100}},
    {"Maple", "sim_woodpreset_maple", {250, 200, 150}, {190, 140, 90}},
    {"Cherry", "sim_woodpreset_cherry", {250, 170, 90}, {200, 100, 10}},
    {"Walnut", "sim_woodpreset_walnut", {160, 110, 75}, {100, 70, 60}},
    {"Mahogany", "sim_woodpreset_mahogany", {230, 140, 110}, {150, 80, 60}},
    {"Birch", "sim_woodpreset_birch", {245, 215, 180}, {240, 185, 130}},
};

// What the panel announced last.
struct simappearance_record {
    // appearance_curvedue treats a NaN curve here as having no reference yet.
    appearance_curvegate curve;
    // False until simappearance_graincheck has taken its first snapshot, so that snapshot is
    // stored without an announcement.
    bool grainknown = false;
    float grain[simappearance_graincount] = {};
};
// One record for the single panel; simappearance_reset puts it back to its defaults.
static simappearance_record appearance;

// The look is records a save writes: the unsaved mark follows from them.
void simappearance_announce()
{
    // Marks the simulation texture stale first, then asks for a redraw so the next frame shows the
    // new look.
    sim_marktexturestale();
    view_redraw = 1;
}

// After a reset, the next curve tick and grain check only take new references and announce
// nothing.
void simappearance_reset()
{
    appearance = simappearance_record{};
}

// ----------------------------------------------------------------- actions

float (*simappearance_colors())[3]
{
    // Style 0 is Color Gradient and uses simcolor; any other style is Wood Grain and uses
    // woodcolor. The swap and colour buttons therefore act on the pair the current style shows.
    return project.renderstyle == 0 ? project.simcolor : project.woodcolor;
}

// An index outside 0 to 6 is ignored. A valid preset always writes the wood colours, whatever the
// current style.
void simappearance_choosepreset(int i)
{
    if (i < 0 || i >= simappearance_presetcount)
        return;
    const simappearance_preset &p = simappearance_presets[i];
    color_tofloats(project.woodcolor[0], p.primary);
    color_tofloats(project.woodcolor[1], p.ring);
    sys_status("...selected %s", p.name);
    simappearance_announce();
}

// Swaps the two colours of the active style through a temporary copy, so simcolor and woodcolor
// never mix.
void simappearance_swapcolors()
{
    float(*c)[3] = simappearance_colors();
    float keep[3];
    memcpy(keep, c[0], sizeof(keep));
    memcpy(c[0], c[1], sizeof(keep));
    memcpy(c[1], keep, sizeof(keep));
    simappearance_announce();
}

// Only colours 0 and 1 exist. The colour goes to the chooser as bytes and comes back as floats; a
// cancel leaves it untouched and announces nothing.
void simappearance_choosecolor(int k)
{
    if (k < 0 || k > 1)
        return;
    float *c = simappearance_colors()[k];
    uint8_t bytes[3];
    color_tobytes(bytes, c);
    if (!sys_choosecolor(bytes))
        return;
    color_tofloats(c, bytes);
    simappearance_announce();
}

// Flips between the two styles; the panel shows the other style's rows from the next frame.
static void simappearance_togglestyle()
{
    project.renderstyle = project.renderstyle == 0 ? 1 : 0;
    simappearance_announce();
}

// ---------------------------------------------------------------- announce

int appearance_curvedue(appearance_curvegate &gate, float curve, double now)
{
    // The first look only takes the reference: nothing was changed yet.
    if (std::isnan(gate.curve)) {
        // The reference time is not set on this first look.
        gate.curve = curve;
        return 0;
    }
    // The values are compared bit for bit, so 0.0 and -0.0 count as different. A change inside the
    // interval is neither announced nor stored. Example: announced 0.50 at t=1.00; 0.55 at t=1.05
    // gives 0 (0.05 < 0.1); 0.55 still at t=1.12 gives 1 and stores 0.55 and 1.12.
    if (std::memcmp(&curve, &gate.curve, sizeof(curve)) == 0 || now - gate.time < ap_curveinterval)
        return 0;
    gate.curve = curve;
    gate.time = now;
    return 1;
}

// Returns 1 only on the frames where the curve change was announced.
int simappearance_curvetick(float curve, double now)
{
    if (!appearance_curvedue(appearance.curve, curve, now))
        return 0;
    simappearance_announce();
    return 1;
}

// Compares all 15 grain values with the last snapshot and announces once for any number of
// changes. Unlike the curve, there is no rate limit: each frame in which a slider moves announces.
int simappearance_graincheck()
{
    float now[simappearance_graincount];
    for (int k = 0; k < simappearance_graincount; k++)
        now[k] = project.rendersettings[simappearance_grainvalues[k]];
    // Bitwise comparison, as with the curve.
    const bool same = appearance.grainknown && std::memcmp(now, appearance.grain, sizeof(now)) == 0;
    if (same)
        return 0;
    const bool first = !appearance.grainknown;
    memcpy(appearance.grain, now, sizeof(now));
    appearance.grainknown = true;
    // The first look only takes the reference: nothing was changed yet.
    if (first)
        return 0;
    simappearance_announce();
    return 1;
}

// ------------------------------------------------------------------- panel

static void simappearance_row(float h = ap_rowheight)
{
    // Opens one row of height h in the panel's column.
    gui_colsector(2, (double)h, 1.0);
}

// The button names the current style; its tooltip names the style a click switches to.
static void simappearance_stylerow()
{
    simappearance_row();
    gui_elementid("sim_renderstyle");
    if (project.renderstyle == 0) {
        gui_tooltip("Click to enable Wood Grain rendering style.");
        if (gui_button(simappearance_id + ap_style, gui_interfacefont, 1, "Render Style: Color Gradient"))
            simappearance_togglestyle();
    } else {
        gui_tooltip("Click to enable Color Gradient rendering style");
        if (gui_button(simappearance_id + ap_style, gui_interfacefont, 1, "Render Style: Wood Grain"))
            simappearance_togglestyle();
    }
}

// A label row, then a row split three ways: the two colour buttons and the swap icon.
static void simappearance_colorrow()
{
    simappearance_row(ap_textheight);
    gui_label(icon_blank, 0, gui_interfacefont, "Simulation Colors:");
    simappearance_row();
    gui_rowsector(3, 1.0, 1.0, (double)ap_rowheight);
    // Fetched each frame, so the buttons follow a style change at once.
    float(*c)[3] = simappearance_colors();
    gui_tooltip("Upper gradient color, or primary woodgrain color.");
    gui_elementid("sim_color1");
    if (gui_rgbbutton(simappearance_id + ap_color1, c[0]))
        simappearance_choosecolor(0);
    gui_tooltip("Bottom gradient color, or woodgrain ring color.");
    gui_elementid("sim_color2");
    if (gui_rgbbutton(simappearance_id + ap_color2, c[1]))
        simappearance_choosecolor(1);
    gui_tooltip("Swap simulation colors.");
    gui_elementid("sim_colors_swap");
    if (gui_iconbutton(simappearance_id + ap_swap, icon_swap, 0, gui_interfacefont, nullptr))
        simappearance_swapcolors();
}

// The slider writes project.colorcurve[1] directly on every frame. The reset button also writes it
// directly, and simappearance_curvetick in the panel announces both.
static void simappearance_curverow()
{
    simappearance_row(ap_textheight);
    gui_label(icon_blank, 0, gui_interfacefont, "Color Curve:");
    simappearance_row();
    gui_rowsector(2, 1.0, (double)ap_rowheight);
    gui_tooltip("Set the simulation color function curve.");
    gui_elementid("sim_colors_curve");
    project.colorcurve[1] = gui_valueslider(simappearance_id + ap_curve, "%1.2f", project.colorcurve[1], 0.0f, 1.0f,
                                            0.01f);
    gui_tooltip("Reset color curve to 0.5.");
    gui_elementid("sim_colors_curve_reset");
    if (gui_iconbutton(simappearance_id + ap_curvereset, icon_centre, 0, gui_interfacefont, nullptr))
        project.colorcurve[1] = 0.5f;
}

// When the dropdown is closed, this returns before gui_endwindow; that call is only made for an
// open dropdown. The list is sized to 21 px times 7 presets, 147 px.
static void simappearance_presetrow()
{
    simappearance_row();
    gui_elementid("sim_woodpresets");
    if (!gui_dropdown(simappearance_id + ap_presets, 0.0f, 20.0f, ap_presetwidth,
                      ap_presetheight * (float)simappearance_presetcount, "Grain Color Presets"))
        return;
    for (int i = 0; i < simappearance_presetcount; i++) {
        if (i < simappearance_presetcount - 1)
            simappearance_row(ap_presetheight);
        gui_elementid("%s", simappearance_presets[i].element);
        if (gui_button(simappearance_id + ap_preset + i, gui_interfacefont, 0, "%s", simappearance_presets[i].name))
            simappearance_choosepreset(i);
    }
    gui_endwindow();
}

// value is both the index into simappearance_grainvalues and the offset from ap_grain of the
// slider's id.
struct simappearance_slider {
    int value; // index into simappearance_grainvalues
    const char *element, *format, *tooltip;
    float min, max, step;
};

// Only the first count sliders are used.
struct simappearance_group {
    const char *label;
    int count;
    simappearance_slider sliders[3];
};

// Index 3 (grain_roll) has no slider here, but simappearance_graincheck still compares its value.
static const simappearance_group simappearance_groups[] = {
    {"Grain Scale:", 1, {{0, "sim_grain_scale", "%.2f", "Overall grain scaling factor.", 0.01f, 1.0f, 0.001f}}},
    {"Grain Orientation:",
     2,
     {{1, "sim_grain_pitch", "%.0f", "Grain direction pitch angle.", -90.0f, 90.0f, 5.0f},
      {2, "sim_grain_yaw", "%.0f", "Grain direction yaw angle.", -90.0f, 90.0f, 5.0f}}},
    {"Grain Offset:",
     3,
     {{4, "sim_grain_offsetx", "%.2f", "Grain X offset relative\nto the center of the canvas.", -1.0f, 1.0f, 0.001f},
      {5, "sim_grain_offsety", "%.2f", "Grain Y offset relative\nto the center of the canvas.", -1.0f, 1.0f, 0.001f},
      {6, "sim_grain_offsetz", "%.2f", "Grain Z offset relative\nto the center of the canvas.", -1.0f, 1.0f,
       0.001f}}},
    {"Ring Variance (Freq/Amp):",
     2,
     {{7, "sim_grain_ringfreq", "%.2f", "Ring variance frequency.", 0.0f, 1.0f, 0.001f},
      {10, "sim_grain_ringamp", "%.2f", "Ring variance amplitude.", 0.0f, 1.0f, 0.001f}}},
    {"Longitudinal Variance (Freq/Amp):",
     2,
     {{8, "sim_grain_longfreq", "%.2f", "Longitudinal variance frequency.", 0.0f, 1.0f, 0.001f},
      {11, "sim_grain_longamp", "%.2f", "Longitudinal variance amplitude.", 0.0f, 1.0f, 0.001f}}},
    {"Radial Variance (Freq/Amp):",
     2,
     {{9, "sim_grain_radialfreq", "%.2f", "Radial variance frequency.", 0.0f, 1.0f, 0.001f},
      {12, "sim_grain_radialamp", "%.2f", "Radial variance amplitude.", 0.0f, 1.0f, 0.001f}}},
    {"Microtubules (Density/Length):",
     2,
     {{13, "sim_grain_tubedensity", "%0.2f", "Microtubule density.", 0.0f, 1.0f, 0.01f},
      {14, "sim_grain_tubelength", "%0.2f", "Microtubule length.", 0.0f, 1.0f, 0.01f}}},
};

// A group of one slider uses the whole row; groups of two or three split it evenly. The check runs
// once after all sliders have written, so one frame gives at most one announcement.
static void simappearance_grainrows()
{
    for (const simappearance_group &g : simappearance_groups) {
        simappearance_row(ap_textheight);
        gui_label(icon_blank, 0, gui_interfacefont, "%s", g.label);
        simappearance_row();
        if (g.count == 2)
            gui_rowsector(2, 1.0, 1.0);
        else if (g.count == 3)
            gui_rowsector(3, 1.0, 1.0, 1.0);
        for (int k = 0; k < g.count; k++) {
            const simappearance_slider &s = g.sliders[k];
            // A reference, so the slider's result is written straight into the project's render
            // settings.
            float &v = project.rendersettings[simappearance_grainvalues[s.value]];
            gui_name(s.element, s.tooltip);
            v = gui_valueslider(simappearance_id + ap_grain + s.value, s.format, v, s.min, s.max, s.step);
        }
    }
    simappearance_graincheck();
}

// Nothing is drawn when gui_topsector fails. The grain check runs only while Wood Grain is shown,
// so grain values changed elsewhere are announced on the next Wood Grain frame.
void simappearance_panel()
{
    if (!gui_topsector())
        return;
    simappearance_row();
    gui_label(icon_appearance, 0, gui_interfacefont, "Simulation Appearance");
    simappearance_stylerow();
    simappearance_colorrow();
    if (project.renderstyle == 0) {
        simappearance_curverow();
    } else {
        simappearance_presetrow();
        simappearance_grainrows();
    }
    // Also after the drag has stopped: the last value is never left
    // unannounced.
    simappearance_curvetick(project.colorcurve[1], sys_time.load());
    // Done only closes the side panel; every change was already written and announced.
    simappearance_row();
    gui_elementid("sim_colors_done");
    if (gui_button(simappearance_id + ap_done, gui_interfacefont, 1, "Done"))
        gui_sidepanel = sidepanel_none;
    // Ends the frame the panel's rows were drawn in.
    gui_popframe(0);
}
