// The canvas property panels. Contents:
//   copy        - loading the editor copy, its texts, the typed values
//   apply       - the pixel-size refusal, the performance warning, Done
//   appearance  - colours, swap, the curve's announcement
//   panels      - the rows of both panels
// A canvas the composition cannot compose is never applied: the composition
// would refuse every request after it, so Apply refuses it first and says
// why while the user's values are still in the fields.
#include "mainwindow/canvasprops.h"

#include "gui/calls.h"
#include "gui/dialog.h"
#include "gui/drawlist.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/textedit/textedit.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "gui/widgets/textfield.h"
#include "gui/widgets/values.h"
#include "mainwindow/fileactions.h"
#include "mainwindow/simappearance.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/editor.h"
#include "project/project.h"
#include "project/undo.h"
#include "render/drawstate.h"
#include "sys/convert.h"
#include "sys/dialog.h"
#include "sys/frame.h"
#include "sys/input.h"
#include "sys/log.h"
#include "sys/main.h"
#include "view/gizmo.h"
#include "view/modes.h"
#include "view/view.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Canvas Properties edits a copy of the canvas values, canvasprops_edit, so nothing typed reaches
// the project until Apply. canvasprops_load fills the copy and its texts. Each frame,
// canvasprops_properties reloads it while project_canvasreload is set, lets the viewport handle
// move the origin, then draws rows whose setters check typed values and rewrite the texts. The
// origin is kept as a fraction of the size, so a new size moves the origin with it. Apply checks
// the pixel size, warns once and hands the copy to project_applycanvas. Canvas Appearance writes
// colours and curve straight into the project and only asks for a redraw.
canvasprops_copy canvasprops_edit;

// Offsets from canvasprops_id. Size, origin and knob take one id per axis. Align takes three per
// axis even though Z uses only two: the Y centre button is cp_align + 3 * 1 + 1.
enum canvasprops_place : int32_t {
    cp_info,
    cp_resolution,
    cp_resup,
    cp_resdown,
    cp_size,                // + axis
    cp_origin = cp_size + 3, // + axis
    cp_align = cp_origin + 3, // + 3 x axis + button
    cp_knob = cp_align + 9,  // + axis
    cp_zfill = cp_knob + 3,
    cp_zfilltop,
    cp_zfillbottom,
    cp_apply,
    cp_done,
    cp_colortop,
    cp_colorbottom,
    cp_swap,
    cp_curve,
    cp_curvereset,
    cp_appearancedone,
};
// Only the largest place is checked, so any place added after cp_appearancedone must replace it
// here.
static_assert(elementids_holds(eid_canvasprops, canvasprops_id + cp_appearancedone));

constexpr float cp_rowheight = 30.0f;
constexpr float cp_knobheight = 40.0f;
constexpr float cp_textheight = 22.0f;
// Compared with the geometric mean of the heightmap's width and height in pixels. With
// project.scale 1 and 100 ppi, a 50 x 50 canvas gives 5000 and warns.
constexpr double cp_warnpixels = 4096.0;

// ---------------------------------------------------------------- copy

static void canvasprops_formatorigin(int axis)
{
    canvasprops_copy &c = canvasprops_edit;
    // The origin is always derived from the kept fraction: fraction 0.5 of size 10 gives 5, and
    // after the size becomes 20 it gives 10. shownfraction records which fraction the text now
    // shows, so the origin rows can spot a change.
    c.origin[axis] = (float)(c.fraction[axis] * (double)c.size[axis]);
    fileact_formatlength(c.origintext[axis], canvasprops_textsize, c.origin[axis]);
    c.shownfraction[axis] = c.fraction[axis];
}

static void canvasprops_formatzfill()
{
    canvasprops_copy &c = canvasprops_edit;
    // zfill is a fraction of the Z size; the text shows its length: 0.25 of a Z size of 8 shows 2.
    fileact_formatlength(c.zfilltext, canvasprops_textsize, c.zfill * c.size[2]);
}

static void canvasprops_formatall()
{
    canvasprops_copy &c = canvasprops_edit;
    // Rewrites every text from the values, dropping anything half-typed.
    snprintf(c.ppitext, sizeof(c.ppitext), "%d", c.ppi);
    for (int a = 0; a < 3; a++) {
        fileact_formatlength(c.sizetext[a], canvasprops_textsize, c.size[a]);
        canvasprops_formatorigin(a);
    }
    canvasprops_formatzfill();
}

void canvasprops_load()
{
    canvasprops_copy &c = canvasprops_edit;
    // Reads ppi, sizes, origin fractions and Z-fill. The origin lengths and texts are all rebuilt
    // by canvasprops_formatall.
    c.ppi = project.ppi;
    for (int a = 0; a < 3; a++) {
        c.size[a] = project.size[a];
        c.fraction[a] = project.originfrac[a];
    }
    c.zfill = project.zfill;
    canvasprops_formatall();
    // Cleared so that canvasprops_properties stops reloading on every frame.
    project_canvasreload = 0;
    gui_unappliedchanges = 0;
    gui_sidepanel = sidepanel_canvas;
    gui_selectedlayer = -1;
}

void canvasprops_follow()
{
    canvasprops_copy &c = canvasprops_edit;
    for (int a = 0; a < 3; a++) {
        // Only sizes and fractions follow the project: a typed but unapplied resolution or Z-fill
        // stays in the copy.
        c.size[a] = project.size[a];
        c.fraction[a] = project.originfrac[a];
    }
    canvasprops_formatall();
}

void canvasprops_setresolution(int32_t ppi)
{
    canvasprops_copy &c = canvasprops_edit;
    // Out of range, the value is clamped to the limit it crossed: 2000 becomes canvas_maxppi, and
    // the box names that limit.
    if (ppi > canvas_maxppi || ppi < canvas_minppi) {
        const bool high = ppi > canvas_maxppi;
        const int32_t limit = high ? canvas_maxppi : canvas_minppi;
        char text[96];
        snprintf(text, sizeof(text), "Canvas resolution cannot be %s than %d pixels-per-inch.",
                 high ? "greater" : "less", limit);
        c.ppi = limit;
        snprintf(c.ppitext, sizeof(c.ppitext), "%d", c.ppi);
        gui_calls->messagebox("Canvas Resolution", text, 0, 4, 0);
        return;
    }
    c.ppi = ppi;
    snprintf(c.ppitext, sizeof(c.ppitext), "%d", c.ppi);
}

// A size of 0 divides the origin fractions and the Z-fill, and the
// composition cannot compose it; a value that is no number spreads NaN.
int canvasprops_setsize(int axis, float value)
{
    canvasprops_copy &c = canvasprops_edit;
    if (axis < 0 || axis > 2)
        return 0;
    // Written as a negation so that NaN, which fails every comparison, is refused too. The size
    // rows pass NaN for text that is no number. The old size is written back to the text.
    if (!(std::isfinite(value) && value > 0.0f)) {
        sys_log("canvasprops_setsize: axis %d kept at %f, %f refused", axis, (double)c.size[axis], (double)value);
        fileact_formatlength(c.sizetext[axis], canvasprops_textsize, c.size[axis]);
        return 0;
    }
    c.size[axis] = value;
    fileact_formatlength(c.sizetext[axis], canvasprops_textsize, value);
    // The fraction is unchanged, so the origin scales with the new size. Only the Z size changes
    // the Z-fill's length.
    canvasprops_formatorigin(axis);
    if (axis == 2)
        canvasprops_formatzfill();
    return 1;
}

void canvasprops_setorigin(int axis, float value)
{
    canvasprops_copy &c = canvasprops_edit;
    if (axis < 0 || axis > 2)
        return;
    // The fraction changes only for a finite value over a positive size; otherwise the old origin
    // is written back over the typed text. The value is not clamped, so the fraction may leave
    // 0..1.
    if (std::isfinite(value) && c.size[axis] > 0.0f)
        c.fraction[axis] = (double)value / (double)c.size[axis];
    canvasprops_formatorigin(axis);
}

int canvasprops_setzfill(float value)
{
    canvasprops_copy &c = canvasprops_edit;
    const int taken = std::isfinite(value) && c.size[2] > 0.0f;
    // The length is clamped to 0..Z size before dividing: with a Z size of 8, typing 10 gives 1
    // and typing -2 gives 0.
    if (taken)
        c.zfill = std::fmin(std::fmax(value, 0.0f), c.size[2]) / c.size[2];
    canvasprops_formatzfill();
    return taken;
}

// The viewport's machine-origin handle moves the copy's origin while it is
// held.
static void canvasprops_followhandle()
{
    canvasprops_copy &c = canvasprops_edit;
    // gizmo_canvasoffset is the negated origin. Within 0.01 of the copy's origin (squared distance
    // 0.0001), a held handle changes nothing, so a still handle does not mark changes.
    if (!gizmo_canvasgrab)
        return;
    double d2 = 0.0;
    for (int a = 0; a < 3; a++) {
        const double d = -(double)gizmo_canvasoffset[a] - (double)c.origin[a];
        d2 += d * d;
    }
    if (d2 <= 0.0001)
        return;
    for (int a = 0; a < 3; a++)
        if (c.size[a] > 0.0f)
            c.fraction[a] = -(double)gizmo_canvasoffset[a] / (double)c.size[a];
    for (int a = 0; a < 3; a++)
        canvasprops_formatorigin(a);
    // Set here because the handle is dragged outside the rows that gui_pressflag watches.
    gui_unappliedchanges = 1;
}

// ---------------------------------------------------------------- apply

int canvasprops_apply()
{
    canvasprops_copy &c = canvasprops_edit;
    double w, h;
    // A refusal names the pixel size as reported, floored; a non-finite width or height is shown
    // as -1.
    if (!project_canvaspixels(canvas_view, c.size, c.ppi, &w, &h)) {
        char text[320];
        snprintf(text, sizeof(text),
                 "A canvas of %.0f x %.0f pixels cannot be composed: its heightmap may hold at most %.0f pixels, "
                 "and no size may be zero. Reduce the canvas size or resolution. Nothing was applied.",
                 std::isfinite(w) ? std::floor(w) : -1.0, std::isfinite(h) ? std::floor(h) : -1.0,
                 canvas_maxpixels);
        sys_log("canvasprops_apply: refused %.0fx%.0f pixels", std::isfinite(w) ? w : -1.0,
                std::isfinite(h) ? h : -1.0);
        gui_calls->messagebox("Canvas Too Large", text, 0, 4, 0);
        return 0;
    }
    // scale times ppi turns a length into pixels. The warning is shown only while
    // project_canvaswarned is clear, and it then sets that flag.
    const double s = (double)project.scale * c.ppi;
    if (!project_canvaswarned && std::sqrt((c.size[0] * s) * (c.size[1] * s)) > cp_warnpixels) {
        gui_calls->messagebox(
            "Performance Warning",
            "The canvas heightmap is large, which may hurt performance: editing the canvas and generating "
            "toolpaths take time that grows with the square of the canvas resolution.\n\nTo reduce it, lower "
            "the Canvas Resolution, make the canvas smaller, or lower the Canvas Quality in the CNC/CAM "
            "Settings while editing.",
            0, 4, 0);
        project_canvaswarned = 1;
    }
    // project_applycanvas takes float fractions, so the copy's doubles are narrowed only here.
    const float fractions[3] = {(float)c.fraction[0], (float)c.fraction[1], (float)c.fraction[2]};
    if (!project_applycanvas(c.size, fractions, c.zfill, c.ppi))
        return 0;
    // The project may keep a resolution other than the one asked for; the copy and its text then
    // take the project's value.
    if (project.ppi != c.ppi) {
        c.ppi = project.ppi;
        snprintf(c.ppitext, sizeof(c.ppitext), "%d", c.ppi);
    }
    gui_unappliedchanges = 0;
    return 1;
}

int canvasprops_done()
{
    // With unapplied changes, only an answer of 1 discards them. Any other answer keeps the panel
    // open and returns 0.
    if (gui_unappliedchanges &&
        gui_calls->messagebox("Discard Canvas Changes?",
                              "Discard any changes to the canvas properties that have not been applied?", 2, 4,
                              0) != 1)
        return 0;
    gui_unappliedchanges = 0;
    gui_sidepanel = sidepanel_none;
    return 1;
}

// ----------------------------------------------------------- appearance

// The colours and the curve are records a save writes: the project's
// unsaved mark follows from them.
static void canvasprops_announce()
{
    // Only a redraw is requested; the colours and curve are already in the project.
    view_redraw = 1;
}

void canvasprops_choosecolor(int k)
{
    if (k < 0 || k > 1)
        return;
    uint8_t bytes[3];
    // The picker works on bytes. A cancelled pick returns 0 and leaves the colour as it was.
    color_tobytes(bytes, project.canvascolor[k]);
    if (!sys_choosecolor(bytes))
        return;
    color_tofloats(project.canvascolor[k], bytes);
    canvasprops_announce();
}

void canvasprops_swapcolors()
{
    float keep[3];
    memcpy(keep, project.canvascolor[0], sizeof(keep));
    memcpy(project.canvascolor[0], project.canvascolor[1], sizeof(keep));
    memcpy(project.canvascolor[1], keep, sizeof(keep));
    canvasprops_announce();
}

// Holds, between frames, what appearance_curvedue needs to space out the curve's announcements.
static appearance_curvegate canvasprops_curvegate;

int canvasprops_curvetick(float curve, double now)
{
    if (!appearance_curvedue(canvasprops_curvegate, curve, now))
        return 0;
    canvasprops_announce();
    return 1;
}

// --------------------------------------------------------------- panels

static void canvasprops_row(float h = cp_rowheight)
{
    // Splits a row of h pixels off the top sector and leaves the rest below it for the next row.
    gui_colsector(2, (double)h, 1.0);
}

static void canvasprops_title()
{
    canvasprops_row();
    gui_rowsector(2, 1.0, (double)cp_rowheight);
    gui_label(icon_canvasprops, 0, gui_interfacefont, "Canvas Properties");
    gui_infobutton(canvasprops_id + cp_info,
                   "CNC operations cut within the canvas volume: set its size and where the machine origin lies "
                   "in it.\n\nKeep the Canvas Resolution as low as the project allows: editing and toolpath "
                   "generation slow down with the square of it. Canvas editing can be sped up with the Canvas "
                   "Quality setting (CNC/CAM Settings).");
}

static void canvasprops_resolutionrow()
{
    canvasprops_copy &c = canvasprops_edit;
    canvasprops_row();
    // The text field fills the row, followed by two 30-pixel step buttons.
    gui_rowsector(3, 1.0, (double)cp_rowheight, (double)cp_rowheight);
    gui_tooltip("Set the project's canvas resolution\nin pixels-per-inch, affecting quality\nof generated toolpaths.");
    gui_elementid("canvas_resolution");
    if (gui_textfield(canvasprops_id + cp_resolution, icon_resolution, "Canvas Resolution", "ppi", c.ppitext, 1 | 2 | 4,
                      canvasprops_textsize - 1)) {
        int v;
        // Text that does not start with a number is replaced by the kept resolution.
        if (sscanf(c.ppitext, "%d", &v) == 1)
            canvasprops_setresolution(v);
        else
            snprintf(c.ppitext, sizeof(c.ppitext), "%d", c.ppi);
    }
    // The steps are not clamped here: the composition keeps the resolution
    // within its range.
    for (int k = 0; k < 2; k++) {
        if (!gui_namedicon(
                canvasprops_id + (k ? cp_resdown : cp_resup), k ? "canvas_resolution_down" : "canvas_resolution_up",
                k ? "Decrease resolution by 10." : "Increase resolution by 10.", k ? icon_dropopen : icon_plusbutton))
            continue;
        // k 0 is the up button (+10) and k 1 the down button (-10). Neither goes through
        // canvasprops_setresolution.
        c.ppi += k ? -10 : 10;
        snprintf(c.ppitext, sizeof(c.ppitext), "%d", c.ppi);
    }
}

// Indexed by axis to build element ids such as canvas_size_y.
static const char *const cp_axisname = "xyz";

static void canvasprops_sizerows()
{
    static const char *const labels[3] = {"X Size", "Y Size", "Z Size"};
    static const char *const tips[3] = {"Distance between left and\nright edges of project canvas.",
                                        "Distance between front and\nback edges of project canvas.",
                                        "Distance between top-surface\nand bottom-plane of project canvas."};
    canvasprops_copy &c = canvasprops_edit;
    for (int a = 0; a < 3; a++) {
        canvasprops_row();
        gui_tooltip("%s", tips[a]);
        gui_elementid("canvas_size_%c", cp_axisname[a]);
        if (!gui_lengthfield(canvasprops_id + cp_size + a, nullptr, nullptr, icon_blank, labels[a], project.units,
                             c.sizetext[a], 4 | 8, canvasprops_textsize - 1))
            continue;
        float v;
        // A failed parse passes NAN, so canvasprops_setsize refuses it and restores the text.
        canvasprops_setsize(a, sscanf(c.sizetext[a], "%f", &v) == 1 ? v : NAN);
    }
}

struct canvasprops_align {
    const char *name;
    int icon;
    double fraction;
    const char *tip;
};
// Fractions per axis. Z is measured from the bottom, so "top" is 1.0. Z shows only two buttons, so
// its third entry is never read.
static const canvasprops_align cp_aligns[3][3] = {
    {{"canvas_origin_x_left", icon_alignleft, 0.0, "Machine X origin to left edge."},
     {"canvas_origin_x_center", icon_alignxcentre, 0.5, "Machine X origin to center."},
     {"canvas_origin_x_right", icon_alignright, 1.0, "Machine X origin to right edge."}},
    {{"canvas_origin_y_front", icon_alignfront, 0.0, "Machine Y origin to front edge."},
     {"canvas_origin_y_center", icon_centre, 0.5, "Machine Y origin to center."},
     {"canvas_origin_y_back", icon_alignback, 1.0, "Machine Y origin to back edge."}},
    {{"canvas_origin_z_top", icon_volumetop, 1.0, "Machine Z origin to top plane."},
     {"canvas_origin_z_bottom", icon_volumebottom, 0.0, "Machine Z origin to bottom plane."},
     {nullptr, 0, 0.0, nullptr}},
};

static void canvasprops_originrows()
{
    static const char *const labels[3] = {"X Origin", "Y Origin", "Z Origin"};
    static const char *const knobs[3] = {"X:%3.2f%%", "Y:%3.2f%%", "Z:%3.2f%%"};
    canvasprops_copy &c = canvasprops_edit;
    // Shift makes the knob step 1 percent instead of 0.01.
    const bool coarse = input_keys[key_shift] != 0;
    for (int a = 0; a < 3; a++) {
        // Brings the text up to the fraction before the field draws it, whatever path changed the
        // fraction.
        if (c.fraction[a] != c.shownfraction[a])
            canvasprops_formatorigin(a);
        canvasprops_row();
        gui_tooltip("Machine %c origin relative to the bottom-front-left of the canvas volume.", "XYZ"[a]);
        gui_elementid("canvas_origin_%c", cp_axisname[a]);
        if (gui_lengthfield(canvasprops_id + cp_origin + a, nullptr, nullptr, icon_blank, labels[a], project.units,
                            c.origintext[a], 8, canvasprops_textsize - 1)) {
            float v;
            canvasprops_setorigin(a, sscanf(c.origintext[a], "%f", &v) == 1 ? v : NAN);
        }
        // The Z row has no centre button, so its row is split for two buttons instead of three.
        const int buttons = a == 2 ? 2 : 3;
        canvasprops_row(cp_knobheight);
        if (buttons == 3)
            gui_rowsector(4, 1.0, (double)cp_rowheight, (double)cp_rowheight, (double)cp_rowheight);
        else
            gui_rowsector(3, 1.0, (double)cp_rowheight, (double)cp_rowheight);
        gui_tooltip("Machine %c origin relative to canvas volume.\n+SHIFT for coarse adjustment", "XYZ"[a]);
        gui_elementid("canvas_origin_%c_knob", cp_axisname[a]);
        // The knob works in percent as a float. The fraction is written back only when the knob
        // moved, so a finer double fraction is not rounded through float every frame.
        const float pct = (float)(c.fraction[a] * 100.0);
        const float now =
            gui_valueknob(canvasprops_id + cp_knob + a, knobs[a], pct, 0.0f, 100.0f, coarse ? 1.0f : 0.01f);
        if (now != pct)
            c.fraction[a] = (double)now / 100.0;
        for (int b = 0; b < buttons; b++) {
            const canvasprops_align &al = cp_aligns[a][b];
            // An alignment button sets the fraction outright; the origin length follows through
            // canvasprops_formatorigin below.
            if (gui_namedicon(canvasprops_id + cp_align + 3 * a + b, al.name, al.tip, al.icon))
                c.fraction[a] = al.fraction;
        }
        // Rewrites the text in the same frame the knob or a button changed the fraction.
        if (c.fraction[a] != c.shownfraction[a])
            canvasprops_formatorigin(a);
    }
}

static void canvasprops_zfillrow()
{
    canvasprops_copy &c = canvasprops_edit;
    canvasprops_row();
    gui_rowsector(3, 1.0, (double)cp_rowheight, (double)cp_rowheight);
    if (gui_lengthfield(canvasprops_id + cp_zfill, "canvas_zfill",
                        "Default canvas height which\nlayers will be composited with.", icon_zfill, "Z-Fill",
                        project.units, c.zfilltext, 4 | 8, canvasprops_textsize - 1)) {
        float v;
        canvasprops_setzfill(sscanf(c.zfilltext, "%f", &v) == 1 ? v : NAN);
    }
    if (gui_namedicon(canvasprops_id + cp_zfilltop, "canvas_zfill_top", "Set Z-Fill to top of canvas volume.",
                      icon_volumetop)) {
        c.zfill = 1.0f;
        canvasprops_formatzfill();
    }
    if (gui_namedicon(canvasprops_id + cp_zfillbottom, "canvas_zfill_bottom", "Set Z-Fill to bottom of canvas volume.",
                      icon_volumebottom)) {
        c.zfill = 0.0f;
        canvasprops_formatzfill();
    }
    // While the copy's Z-fill differs from the project's, the viewport is asked to preview it,
    // reading the copy through the pointer.
    if (c.zfill != project.zfill) {
        gui_zfillpreview = 1;
        gui_zfillvalue = &c.zfill;
    }
}

static void canvasprops_applyrow()
{
    canvasprops_row();
    gui_rowsector(2, 1.0, 1.0);
    const gui_rect *cell = gui_topsector();
    // Marks the Apply row while there are unapplied changes.
    if (gui_unappliedchanges && cell)
        gui_attentionrect = *cell;
    // Apply is enabled only while project_blocking reports no blocking for busy_canvassize.
    if (gui_namedaction(!project_blocking(busy_canvassize), canvasprops_id + cp_apply, "canvas_apply",
                        "Apply parameters to canvas.", icon_panelapply, "Apply"))
        canvasprops_apply();
    gui_tooltip("Close canvas properties, discarding\nany changes not-yet applied.");
    gui_elementid("canvas_done");
    if (gui_iconbutton(canvasprops_id + cp_done, icon_paneldone, 0, gui_interfacefont, "Done"))
        canvasprops_done();
}

static bool canvasprops_escape()
{
    // Escape counts only while no dialog is open.
    return gui_dialogid == dialog_none && gui_takeescape();
}

void canvasprops_properties()
{
    if (!gui_topsector())
        return;
    // Reloads before anything reads the copy this frame.
    if (project_canvasreload)
        canvasprops_load();
    // Runs before the rows, so the texts show the handle's position in the same frame.
    canvasprops_followhandle();
    canvasprops_title();
    // A press in the editing rows sets gui_unappliedchanges through this pointer. It is cleared
    // before the Apply row, so Apply and Done do not mark changes themselves.
    gui_pressflag = &gui_unappliedchanges;
    canvasprops_resolutionrow();
    canvasprops_sizerows();
    canvasprops_originrows();
    canvasprops_zfillrow();
    gui_pressflag = nullptr;
    canvasprops_applyrow();
    if (gui_sidepanel == sidepanel_canvas && canvasprops_escape())
        canvasprops_done();
    gui_popframe(0);
}

void canvasprops_appearance()
{
    if (!gui_topsector())
        return;
    canvasprops_row();
    gui_label(icon_appearance, 0, gui_interfacefont, "Canvas Appearance");
    canvasprops_row(cp_textheight);
    gui_label(icon_colours, 0, gui_interfacefont, "Canvas Colors:");
    canvasprops_row();
    gui_rowsector(3, 1.0, 1.0, (double)cp_rowheight);
    gui_tooltip("Upper-most canvas coloration.");
    gui_elementid("canvas_colors_top");
    if (gui_rgbbutton(canvasprops_id + cp_colortop, project.canvascolor[0]))
        canvasprops_choosecolor(0);
    gui_tooltip("Bottom-most canvas coloration.");
    gui_elementid("canvas_colors_bottom");
    if (gui_rgbbutton(canvasprops_id + cp_colorbottom, project.canvascolor[1]))
        canvasprops_choosecolor(1);
    if (gui_namedicon(canvasprops_id + cp_swap, "canvas_colors_swap", "Swap canvas gradient colors.", icon_swap))
        canvasprops_swapcolors();
    canvasprops_row(cp_textheight);
    gui_label(icon_colourcurve, 0, gui_interfacefont, "Color Curve:");
    canvasprops_row();
    gui_rowsector(2, 1.0, (double)cp_rowheight);
    gui_tooltip("Set the canvas color function curve.");
    gui_elementid("canvas_colors_curve");
    // The slider writes the curve straight into the project.
    project.colorcurve[0] =
        gui_valueslider(canvasprops_id + cp_curve, "%1.2f", project.colorcurve[0], 0.0f, 1.0f, 0.01f);
    if (gui_namedicon(canvasprops_id + cp_curvereset, "canvas_colors_curve_reset", "Reset default color curve to 0.5.",
                      icon_centre))
        project.colorcurve[0] = 0.5f;
    // Also after the drag has stopped: the last value is never left
    // unannounced.
    canvasprops_curvetick(project.colorcurve[0], sys_time.load());
    canvasprops_row();
    gui_elementid("canvas_colors_done");
    // Done or Escape closes the panel only when Canvas Appearance is the open side panel, and asks
    // nothing.
    if (gui_iconbutton(canvasprops_id + cp_appearancedone, icon_paneldone, 0, gui_interfacefont, "Done") ||
        (gui_sidepanel == sidepanel_appearance && canvasprops_escape()))
        gui_sidepanel = sidepanel_none;
    gui_popframe(0);
}
