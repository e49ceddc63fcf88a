// The manual-brush panel and the selection dialogs (see brushpanel.h). The
// sliders are one table: each row edits one field of brush_settings, and
// every change is written back to the configuration record at once, so a
// crash or a quit without a save still keeps what the user set.
#include "mainwindow/brushpanel.h"

#include "gui/dialog.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/textedit/textedit.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "gui/widgets/preview.h"
#include "gui/widgets/values.h"
#include "gui/widgets/widget.h"
#include "mainwindow/dialogs.h"
#include "mainwindow/tutorials.h"
#include "project/actions.h"
#include "project/brush.h"
#include "project/project.h"
#include "project/transform.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/input.h"
#include "view/modes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Places within the panel's id block, each added to brushpanel_id. bp_slider+k covers the nine
// slider rows, so bp_mode starts nine after it; bp_modeitem+i covers the five mode buttons, so
// bp_blursmudge starts five after that. The places from bp_radius onward are used by both
// selection dialogs.
enum brushpanel_place : int32_t {
    bp_help,
    bp_slider,           // + row
    bp_mode = bp_slider + 9,
    bp_modeitem,         // + mode
    bp_blursmudge = bp_modeitem + 5,
    bp_followsurface,
    bp_showcontents,
    bp_done,
    bp_radius,           // dialogs: slider, +, -, reset, apply, cancel, title
    bp_plus,
    bp_minus,
    bp_reset,
    bp_apply,
    bp_cancel,
};
// Fails the build if the highest place would run past the ids reserved for eid_brushpanel.
static_assert(elementids_holds(eid_brushpanel, brushpanel_id + bp_cancel));

constexpr float bp_rowheight = 30.0f;

// Each radius is kept between openings of its dialog and is read in whatever units the project has
// when the dialog is drawn.
float brushpanel_growradius = 0.0f;
float brushpanel_featherradius = 0.0f;

// Both arrays are indexed by brush_mode; index 4 (Smudge) is the mode that shows the "Blurred
// Smudge" toggle.
static const char *const bp_modenames[5] = {"Additive", "Subtractive", "Maximum", "Smooth", "Smudge"};
static const char *const bp_modeelements[5] = {"add", "subtract", "max", "smooth", "smudge"};

// Row k of the table edits this field; percent rows show it x 100.
struct bp_field {
    // A pointer to the member that row k edits. The shown value is the stored value times scale,
    // so a profile of 0.25 shows as 25%.
    float brush_settingsrecord::*value;
    float scale;
};
static const bp_field bp_fields[9] = {
    {&brush_settingsrecord::profile, 100.0f},     {&brush_settingsrecord::innerradius, 100.0f},
    {&brush_settingsrecord::outerradius, 100.0f}, {&brush_settingsrecord::size, 1.0f},
    {&brush_settingsrecord::sizedecay, 1.0f},     {&brush_settingsrecord::value, 100.0f},
    {&brush_settingsrecord::valuedecay, 1.0f},    {&brush_settingsrecord::momentum, 1.0f},
    {&brush_settingsrecord::resolution, 1.0f},
};

// The size row (index 3) is the only one that depends on the units.
constexpr int bp_sizerow = 3;
// Must stay in the same order as bp_fields. Row 3 is left empty here and filled from bp_sizerows
// by brushpanel_sliders.
static const brushpanel_slider bp_rows[9] = {
    {"Profile:", "brush_profile", "Brush profile center-flat as\na fraction of total diameter.", 0, 100, 1, "%.0f%%"},
    {"Radius 1:", "brush_innerradius", "Inner brush profile radius.", -100, 100, 1, "%.0f%%"},
    {"Radius 2:", "brush_outerradius", "Outer brush profile radius.", -100, 100, 1, "%.0f%%"},
    {},
    {"Size Decay:", "brush_sizedecay", "Rate to reduce brush stroke diameter\nas a function of stroke length.", 0, 1,
     0.05f, "%.2f"},
    {"Brush Value:", "brush_value", "Z-scale of brush stroke as a\npercentage of layer's Z-size.", 0, 100, 1, "%.0f%%"},
    {"Value Decay:", "brush_valuedecay", "Rate to reduce brush stroke value\nas a function of stroke length.", 0, 1,
     0.05f, "%.2f"},
    {"Momentum:", "brush_momentum", "Brush mass, smoothing out\nmotion and resulting strokes.", 0, 1, 0.05f, "%1.2f"},
    {"Resolution:", "brush_resolution", "Fraction of canvas resolution\nto generate brush strokes at,\nfor slower systems.",
     0.1f, 1, 0.05f, "%1.2f"},
};
// Entry 0 is used when units == 1 (inches, shown with a " sign); entry 1 is used for every other
// unit (millimetres).
static const brushpanel_slider bp_sizerows[2] = {
    {"Brush Size:", "brush_size", nullptr, 0, 2, 0.005f, "%1.3f\""}, // inches
    {"Brush Size:", "brush_size", nullptr, 0, 60, 0.1f, "%3.0fmm"},   // other units
};

// Copies the fixed rows into one static array and patches the size row into it. Every call
// overwrites the same array, so a pointer from an earlier call shows the units of the latest call.
// The count is always 9.
const brushpanel_slider *brushpanel_sliders(int units, int *count)
{
    static brushpanel_slider rows[9];
    memcpy(rows, bp_rows, sizeof(rows));
    rows[bp_sizerow] = bp_sizerows[units == 1 ? 0 : 1];
    *count = 9;
    return rows;
}

// Takes the next slice of height h (default 30) from the panel; the rest stays for the following
// rows.
static void bp_row(float h = bp_rowheight)
{
    gui_colsector(2, (double)h, 1.0);
}

static int bp_toggle(int32_t place, const char *element, const char *tip, const char *label, int value)
{
    bp_row();
    return gui_namedcheck(brushpanel_id + place, element, tip, value, label);
}

// The configuration is written and a redraw requested only when the box actually changed, not on
// every frame.
void brushpanel_showcontents(int32_t id, const char *element)
{
    bp_row();
    gui_tooltip("Show the contents of the raster-layer on the bottom-plane of its 3D volume.");
    gui_elementid("%s", element);
    const int was = cfg_geti(cfg_rasterpreview) != 0;
    const int now = gui_checkbox(id, was, "Show Contents");
    if (now != was) {
        cfg_seti(cfg_rasterpreview, now);
        view_redraw = 1;
    }
}

// Returns 0 when no layer is selected or the index is out of range, so the profile preview then
// gets a value of 0.
static float bp_layerzsize()
{
    const int s = project_selectedlayer;
    return s >= 0 && s < project_maxlayers ? project.layers[s].size[2] : 0.0f;
}

// Returns 1 when any slider moved. Each value passes through its row's scale both ways: a Brush
// Value of 0.5 shows as 50%, and dragging it to 60 stores 0.6.
static int bp_sliders()
{
    brush_settingsrecord &b = brush_settings;
    int n = 0;
    const brushpanel_slider *rows = brushpanel_sliders(project.units, &n);
    int changed = 0;
    // The label column fits the longest label ("Value Decay:" was cut at
    // a fixed 96 px).
    float labels = 96.0f;
    // The label column is at least 96 px, and wider when any label, the unit-dependent size label
    // included, measures wider.
    for (int k = 0; k < n; k++)
        labels = std::max(labels, widget_glyphtextwidth(icon_blank, bp_rowheight, gui_interfacefont, rows[k].label));
    for (int k = 0; k < n; k++) {
        const brushpanel_slider &r = rows[k];
        bp_row();
        gui_rowsector(2, (double)ceilf(labels), 1.0);
        gui_label(icon_blank, 0, gui_interfacefont, "%s", r.label);
        gui_name(r.element, r.tip);
        // A reference into brush_settings, so assigning v edits the setting in place.
        float &v = b.*bp_fields[k].value;
        const float scale = bp_fields[k].scale;
        const float now = gui_valueslider(brushpanel_id + bp_slider + k, r.format, v * scale, r.lo, r.hi, r.step) / scale;
        if (now != v) {
            v = now;
            changed = 1;
        }
    }
    return changed;
}

static void bp_modes()
{
    bp_row();
    const gui_rect *cell = gui_topsector();
    gui_tooltip("Effect brush strokes have\non selected raster-layer.");
    gui_elementid("brush_mode");
    // brush_mode is clamped only to pick the name, so an out-of-range mode still shows a valid
    // label. A zero return means the list is closed, and nothing further is drawn.
    if (!gui_dropdown(brushpanel_id + bp_mode, 0.0f, 20.0f, cell ? cell->w : 200.0f, 5.0f * bp_rowheight,
                      "Brush Mode: %s", bp_modenames[std::clamp(brush_mode, 0, 4)]))
        return;
    // Only the first four items take a row; the fifth uses what is left of the list window.
    // gui_endwindow runs only on the open path, pairing with the dropdown that opened the window.
    for (int i = 0; i < 5; i++) {
        if (i < 4)
            bp_row();
        gui_elementid("brush_mode_%s", bp_modeelements[i]);
        if (gui_radiobutton(brushpanel_id + bp_modeitem + i, brush_mode == i, gui_interfacefont, "%s",
                            bp_modenames[i]))
            brush_mode = i;
    }
    gui_endwindow();
}

// Draws the header, a 96 px profile preview, the sliders, the mode list, the toggles, "Show
// Contents" and "Done", in that order. The preview gets the brush value scaled by the layer's
// z-size, and the profile squared.
void brushpanel_draw()
{
    brush_settingsrecord &b = brush_settings;
    bp_row();
    gui_rowsector(2, 1.0, (double)bp_rowheight);
    gui_label(icon_blank, 0, gui_interfacefont, "Edit Raster: Manual Brush");
    gui_tooltip("Help: Click to learn how to use or do something!");
    gui_elementid("brush_help");
    if (gui_iconbutton(brushpanel_id + bp_help, icon_help, 0, gui_interfacefont, nullptr))
        textwindow_manualbrush();
    bp_row(96.0f);
    gui_brushprofile(b.size, b.value * bp_layerzsize(), b.innerradius, b.outerradius, b.profile * b.profile);
    int changed = bp_sliders();
    bp_modes();
    // The blur toggle exists only in Smudge mode (4); in the other modes its setting is left
    // untouched.
    if (brush_mode == 4) {
        const int blur = bp_toggle(bp_blursmudge, "brush_smudgeblur",
                                   "Perform an averaging of values across\nlength of stroke instead of applying\na "
                                   "simple displacement.",
                                   "Blurred Smudge", b.blursmudge);
        changed |= blur != b.blursmudge;
        b.blursmudge = blur;
    }
    const int follow = bp_toggle(bp_followsurface, "brush_followsurface",
                                 "Project the cursor position onto the canvas heightmap surface to determine brush "
                                 "position. Disabling will instead project the brush onto the bottom-plane of the "
                                 "raster-layer's 3D volume.",
                                 "Follow Surface", b.followsurface);
    changed |= follow != b.followsurface;
    b.followsurface = follow;
    // Settings are stored once per frame, and only when a slider or toggle changed them.
    if (changed)
        brush_storesettings();
    brushpanel_showcontents(brushpanel_id + bp_showcontents, "brush_showcontents");
    bp_row();
    gui_elementid("brush_done");
    // Escape closes the panel only while no dialog is open, so Escape pressed with a dialog up is
    // not taken here. Both ways leave the brush by setting the raster tool to 0.
    if (gui_iconbutton(brushpanel_id + bp_done, icon_paneldone, 0, gui_interfacefont, "Done") ||
        (gui_dialogid == dialog_none && gui_takeescape()))
        project_setrastertool(0);
}

// ------------------------------------------------------------ dialogs

struct bp_dialogrange {
    // lo, hi and step bound the slider, and jump is the +/- button step. format shows the value;
    // plus and minus are button labels whose %s receives the unit suffix.
    float lo, hi, step, jump;
    const char *format, *plus, *minus;
};
// Rows: grow inches, grow other units, feather inches, feather other units.
static const bp_dialogrange bp_ranges[4] = {
    {-1.0f, 1.0f, 0.01f, 0.05f, "%.2f\"", "+0.05%s", "-0.05%s"},
    {-25.0f, 25.0f, 0.1f, 0.5f, "%.1fmm", "+0.5%s", "-0.5%s"},
    {0.0f, 0.5f, 0.01f, 0.05f, "%.2f\"", "+0.05%s", "-0.05%s"},
    {0.0f, 12.5f, 0.1f, 0.5f, "%.1fmm", "+0.5%s", "-0.5%s"},
};

// The dialog closes itself once what it works on is gone.
static bool bp_dialogstale()
{
    // True when canvas mode is left, another layer is selected than the one the dialog opened for,
    // the raster tool is no longer 1, or no selection map exists.
    return projectmode != mode_canvas || project_selectedlayer != gui_dialoglayer || project_rastertool != 1 || !selectionmap;
}

static void bp_selectiondialog(const char *prefix, float &radius, int feather)
{
    if (bp_dialogstale()) {
        gui_setdialog(dialog_none);
        return;
    }
    // Row 2*feather plus 0 for inches or 1 otherwise: feathering in millimetres picks row 3, which
    // runs from 0 to 12.5.
    const bp_dialogrange &r = bp_ranges[2 * feather + (project.units == 1 ? 0 : 1)];
    const double row = dialogs_rowheight;
    // Two rows of controls, then an empty zero-height row and a filler. The first row holds an 84
    // px label, the slider, two 64 px buttons and a square reset button.
    gui_colsector(4, row, row, 0.0, 1.0);
    gui_rowsector(5, 84.0, 1.0, 64.0, 64.0, row);
    gui_label(icon_blank, 0, gui_interfacefont, "Radius:");
    gui_elementid("%s_radius", prefix);
    radius = gui_valueslider(brushpanel_id + bp_radius, r.format, radius, r.lo, r.hi, r.step);
    gui_elementid("%s_plus", prefix);
    if (gui_button(brushpanel_id + bp_plus, gui_interfacefont, 1, r.plus, gui_unitsuffix(project.units)))
        radius = std::min(radius + r.jump, r.hi);
    gui_elementid("%s_minus", prefix);
    if (gui_button(brushpanel_id + bp_minus, gui_interfacefont, 1, r.minus, gui_unitsuffix(project.units)))
        radius = std::max(radius - r.jump, r.lo);
    gui_elementid("%s_reset", prefix);
    if (gui_iconbutton(brushpanel_id + bp_reset, icon_centre, 0, gui_interfacefont, nullptr))
        radius = 0.0f;
    gui_rowsector(2, 1.0, 1.0);
    gui_elementid("%s_apply", prefix);
    // Apply leaves the dialog open, so it can be applied again. Feather passes two thirds of the
    // radius with mode 1: a radius of 0.3 becomes 0.1998.
    if (gui_iconbutton(brushpanel_id + bp_apply, icon_panelapply, 0, gui_interfacefont, "Apply")) {
        if (feather)
            raster_selectiongrow(0.666f * radius, 1);
        else
            raster_selectiongrow(radius, 0);
        view_redraw = 1;
    }
    gui_elementid("%s_cancel", prefix);
    if (gui_iconbutton(brushpanel_id + bp_cancel, icon_paneldone, 0, gui_interfacefont, "Cancel"))
        gui_setdialog(dialog_none);
}

void selectgrow_dialog()
{
    // The prefix names the elements, and the radius is edited in place so it survives closing.
    bp_selectiondialog("selectgrow", brushpanel_growradius, 0);
}

void selectfeather_dialog()
{
    bp_selectiondialog("selectfeather", brushpanel_featherradius, 1);
}

void brushpanel_registerdialogs()
{
    // Both selection dialogs are 450 wide and pass no cancel handler, unlike the Add Layer entry;
    // they close through their own Cancel button or when bp_dialogstale holds.
    dialogs_register({dialog_grow, 450.0f, icon_blank, "Expand/Contract Selection", nullptr, selectgrow_dialog, nullptr,
                      nullptr, nullptr, nullptr});
    dialogs_register({dialog_feather, 450.0f, icon_blank, "Feather Selection", nullptr, selectfeather_dialog, nullptr,
                      nullptr, nullptr, nullptr});
}
