// The "Layer Properties" panel. Contents:
//   shown values - the per-frame rules that keep the fields and the state
//                  in step, the aspect lock, typed sizes and Z-fill
//   actions      - angle steps, fit, align, Apply, Done
//   panel        - the rows, by layer type
// A size of 0 is never taken: the aspect lock divides by the old size, and a
// NaN from 0/0 would spread into every locked axis and then the layer.
#include "mainwindow/layerprops.h"

#include "geom/plane.h"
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
#include "mainwindow/layerspanel.h"
#include "project/canvas.h"
#include "project/editor.h"
#include "project/layer.h"
#include "project/layeractions.h"
#include "project/project.h"
#include "render/drawstate.h"
#include "sys/input.h"
#include "sys/log.h"
#include "sys/main.h"
#include "view/gizmo.h"
#include "view/modes.h"
#include "view/view.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// The values the panel's fields show and edit: origin, size, angles and Z-fill as numbers, with
// their formatted text. The fields edit these, and layerprops_take copies them into layer_editor
// each frame.
layerprops_shown layerprops_view;
// The layer whose values were last loaded into layerprops_view, or -1 after Done.
// layerprops_follow treats any other selected layer as fresh and reloads every field.
int32_t layerprops_layer = -1;

// Element ids are layerprops_id plus these places. The gaps leave room for the per-axis and
// per-entry ids: 3 sizes, 3 fits, 3 origins, 3×3 align buttons, the lock head plus 5 entries, 4
// angle controls per axis, the swap head plus 7 entries, and the blend head plus 6 entries.
// layerprops_choice numbers a drop-down's entries as place + 1 + i, so each head must sit directly
// before its entries.
enum layerprops_place : int32_t {
    lpp_info,
    lpp_name,
    lpp_size,                 // + axis
    lpp_fit = lpp_size + 3,   // + axis
    lpp_origin = lpp_fit + 3, // + axis
    lpp_align = lpp_origin + 3, // + 3 x axis + side
    lpp_lock = lpp_align + 9,
    lpp_lockitem,               // + mode
    lpp_mirrorx = lpp_lockitem + 5,
    lpp_mirrory,
    lpp_invert,
    lpp_angle,                  // + 4 x axis: knob, +, -, reset
    lpp_swap = lpp_angle + 12,
    lpp_swapitem,               // + orientation
    lpp_smooth = lpp_swapitem + 7,
    lpp_zfill,
    lpp_zfilltop,
    lpp_zfillbottom,
    lpp_blend,
    lpp_blenditem,              // + mode
    lpp_removebottom = lpp_blenditem + 6,
    lpp_apply,
    lpp_done,
};
// This fails the build if the last id falls outside the range reserved for this panel.
static_assert(elementids_holds(eid_layerprops, layerprops_id + lpp_done));

constexpr float lpp_rowheight = 30.0f;
constexpr float lpp_knobheight = 40.0f;
constexpr float lpp_stepwidth = 58.0f;
// The step used by the angle buttons, which layerprops_step passes to snap_press.
constexpr float lpp_anglestep = 11.25f;

// These tables are indexed by layer_editor.lockmode, orientation and blend. Their lengths must
// match the counts passed to layerprops_choice.
static const char *const lpp_locknames[5] = {"None", "XY Axes", "XZ Axes", "YZ Axes", "XYZ Axes"};
static const char *const lpp_lockelements[5] = {"none", "xy", "xz", "yz", "xyz"};
static const char *const lpp_swapnames[7] = {"None", "X and Y", "X and Z", "Y and Z", "-X and Z", "-Y and Z", "Y and -Z"};
static const char *const lpp_blendnames[6] = {"Additive", "Subtractive", "Multiply", "Maximum", "Minimum", "Difference"};
static const char *const lpp_blendelements[6] = {"additive", "subtractive", "multiply", "maximum", "minimum", "difference"};

// Returns nullptr when no layer slot is selected, the index is out of range, or the slot is free.
static const project_layer *layerprops_selected()
{
    const int32_t s = project_selectedlayer;
    if (s < 0 || s >= project_maxlayers || project.layers[s].type == layer_free)
        return nullptr;
    return &project.layers[s];
}

// ---------------------------------------------------------- shown values

static void layerprops_formatorigin(int axis)
{
    fileact_formatlength(layerprops_view.origintext[axis], layerprops_textsize, layerprops_view.origin[axis]);
}

static void layerprops_formatsize(int axis)
{
    fileact_formatlength(layerprops_view.sizetext[axis], layerprops_textsize, layerprops_view.size[axis]);
}

static void layerprops_formatzfill()
{
    fileact_formatlength(layerprops_view.zfilltext, layerprops_textsize, layerprops_view.zfill * project.size[2]);
}

// Maps an angle difference into [-180, 180] so that angles near the seam compare as close. For
// example, 359 and 1 give 358, which wraps to -2. fmod keeps the sign, so -350 becomes 10.
static float layerprops_wrap(float d)
{
    d = std::fmod(d, 360.0f);
    if (d > 180.0f)
        d -= 360.0f;
    if (d < -180.0f)
        d += 360.0f;
    return d;
}

static void layerprops_logchange(const char *what, const float *was, const float *now)
{
    sys_log("layer %s changed (%f,%f,%f to %f,%f,%f)", what, (double)was[0], (double)was[1], (double)was[2],
            (double)now[0], (double)now[1], (double)now[2]);
}

// Rule 1: the state moved under the fields (a new layer, a reload, the
// handles). Only a handle's grab counts as an unapplied change.
static void layerprops_follow()
{
    layer_editorrecord &e = layer_editor;
    layerprops_shown &v = layerprops_view;
    // Fresh means the selection changed since the last load. Only a handle grab on the same layer
    // counts as the user editing, as opposed to a reload.
    const bool fresh = layerprops_layer != project_selectedlayer;
    const bool handle = !fresh && gizmo_layergrab != 0;
    layerprops_layer = project_selectedlayer;
    // The panel shows the origin as pos plus the project's origin offset, and the angles as X
    // tilt, Y tilt, then rotation. layerprops_take undoes both.
    float origin[3], angles[3] = {e.tilt[0], e.tilt[1], e.rotation};
    float dorigin = 0.0f, dsize = 0.0f, dangles = 0.0f;
    for (int a = 0; a < 3; a++) {
        origin[a] = e.pos[a] + project.originoffset[a];
        dorigin += std::fabs(origin[a] - v.origin[a]);
        dsize += std::fabs(e.size[a] - v.size[a]);
        dangles += std::fabs(layerprops_wrap(angles[a] - v.angles[a]));
    }
    // Lengths are compared by summed absolute difference within 0.0001, and angles within 0.05
    // degrees. Written as !(d <= tol), a NaN difference also forces a reload.
    if (fresh || !(dorigin <= 0.0001f)) {
        if (handle)
            layerprops_logchange("origin", v.origin, origin);
        memcpy(v.origin, origin, sizeof(origin));
        for (int a = 0; a < 3; a++)
            layerprops_formatorigin(a);
    }
    if (fresh || !(dsize <= 0.0001f)) {
        if (handle)
            layerprops_logchange("size", v.size, e.size);
        memcpy(v.size, e.size, sizeof(v.size));
        for (int a = 0; a < 3; a++)
            layerprops_formatsize(a);
    }
    if (fresh || !(dangles <= 0.05f)) {
        if (handle)
            layerprops_logchange("angles", v.angles, angles);
        memcpy(v.angles, angles, sizeof(angles));
    }
    // Z-fill is reloaded like the others but never marks changes unapplied, even when a handle
    // moved.
    if (fresh || !(std::fabs(e.zfill - v.zfill) <= 0.0001f)) {
        v.zfill = e.zfill;
        layerprops_formatzfill();
    }
    // Only a handle grab that actually moved something lights the Apply button. Reloads caused by
    // a new layer or a reload do not.
    if (handle && (!(dorigin <= 0.0001f) || !(dsize <= 0.0001f) || !(dangles <= 0.05f)))
        gui_unappliedchanges = 1;
}

// Rule 2: shown values the fields changed go into the state.
static void layerprops_take()
{
    layer_editorrecord &e = layer_editor;
    const layerprops_shown &v = layerprops_view;
    bool changed = false;
    for (int a = 0; a < 3; a++) {
        // The position tolerance absorbs the rounding of adding and then subtracting the origin
        // offset. Without it, a shown origin would keep flagging the layer as changed.
        const float pos = v.origin[a] - project.originoffset[a];
        if (std::fabs(pos - e.pos[a]) > 0.0001f) {
            e.pos[a] = pos;
            changed = true;
        }
        if (v.size[a] != e.size[a]) {
            e.size[a] = v.size[a];
            changed = true;
        }
    }
    float *angles[3] = {&e.tilt[0], &e.tilt[1], &e.rotation};
    for (int a = 0; a < 3; a++)
        if (v.angles[a] != *angles[a]) {
            *angles[a] = v.angles[a];
            changed = true;
        }
    if (v.zfill != e.zfill) {
        e.zfill = v.zfill;
        changed = true;
    }
    // When nothing differs, the unapplied flag is left as it was, so an earlier change stays
    // pending.
    if (!changed)
        return;
    gui_unappliedchanges = 1;
    view_redraw = 1;
}

// Rule 3's pairs: which axes follow a change of each axis, by lock mode.
static bool layerprops_locked(int mode, int changed, int other)
{
    static const bool pairs[5][3][3] = {
        {},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, 0}},
        {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}},
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}},
    };
    // Modes outside 1..4, including 0 ("None"), lock no axes. For example, mode 1 (XY) ties X and
    // Y together and leaves Z free.
    return mode >= 1 && mode <= 4 && pairs[mode][changed][other];
}

int layerprops_setsize(int axis, float value)
{
    layerprops_shown &v = layerprops_view;
    // A refused size returns 0 and rewrites the field from the old value, so typed garbage does
    // not stay on screen.
    if (axis < 0 || axis > 2)
        return 0;
    const float old = v.size[axis];
    if (!(std::isfinite(value) && value > 0.0f)) {
        sys_log("layerprops_setsize: axis %d kept at %f, %f refused", axis, (double)old, (double)value);
        layerprops_formatsize(axis);
        return 0;
    }
    v.size[axis] = value;
    layerprops_formatsize(axis);
    // With no real change, or no usable old size to divide by, the value is set but no other axis
    // is scaled.
    if (old == value || !(old != 0.0f && std::isfinite(old)))
        return 1;
    // Example: lock XY with sizes 100, 50, 10. Setting X to 200 gives ratio 2, so Y becomes 100
    // and Z stays 10.
    const float ratio = value / old;
    for (int b = 0; b < 3; b++) {
        if (b == axis || !layerprops_locked(layer_editor.lockmode, axis, b))
            continue;
        const float scaled = v.size[b] * ratio;
        // A scaled size that overflows or reaches 0 leaves that axis at its old size, but its text
        // is still rewritten.
        if (std::isfinite(scaled) && scaled > 0.0f)
            v.size[b] = scaled;
        layerprops_formatsize(b);
    }
    return 1;
}

int layerprops_setzfill(float value)
{
    layerprops_shown &v = layerprops_view;
    const float h = project.size[2];
    // A non-finite value, or a canvas with no height, is refused, and the field is restored from
    // the held fraction.
    const int taken = std::isfinite(value) && h > 0.0f;
    // Z-fill is held as a fraction of the canvas height, clamped into range. Example: with a
    // height of 20, a typed 25 stores 1 and a typed 5 stores 0.25. The text shows fraction ×
    // height.
    if (taken)
        v.zfill = std::fmin(std::fmax(value, 0.0f), h) / h;
    layerprops_formatzfill();
    return taken;
}

// ---------------------------------------------------------------- actions

// The knob's range of an angle by layer type.
static float layerprops_anglelimit(int type, int axis)
{
    // Model layers turn up to 90 degrees on every axis. Other layers tilt up to 45 degrees and
    // rotate up to 180.
    if (type == layer_model)
        return 90.0f;
    return axis == 2 ? 180.0f : 45.0f;
}

float layerprops_step(int type, int axis, float angle, int up)
{
    return snap_press(angle, up, lpp_anglestep, layerprops_anglelimit(type, axis));
}

static void layerprops_fit(int axis)
{
    layerprops_shown &v = layerprops_view;
    // The size goes through layerprops_setsize, so the aspect lock also scales the locked axes.
    layerprops_setsize(axis, project.size[axis]);
    // X and Y are centred on the canvas. Z is placed on the canvas floor, at the origin offset
    // itself.
    v.origin[axis] = project.originoffset[axis] + (axis == 2 ? 0.0f : 0.5f * project.size[axis]);
    layerprops_formatorigin(axis);
}

// tan is unbounded at 90 degrees (in floating point a huge number): a tilt
// there gives no drop rather than a layer lifted out of sight.
static float layerprops_tiltdrop(const layer_editorrecord &e)
{
    constexpr double torad = M_PI / 180.0;
    // Written as !(x > 1e-4), this also returns 0 for a NaN tilt, not only for a tilt at ±90.
    for (float t : e.tilt)
        if (!(std::fabs(std::fabs(t) - 90.0f) > 1e-4f))
            return 0.0f;
    // The drop is how far a tilted layer's edge dips below its origin. Y tilt acts across the X
    // half-size, and X tilt across the Y half-size. Example: X size 100 with a Y tilt of 45 and no
    // X tilt gives 50 × tan 45 = 50.
    const double d = std::fabs(e.size[0] * 0.5 * std::tan(e.tilt[1] * torad)) +
                     std::fabs(e.size[1] * 0.5 * std::tan(e.tilt[0] * torad));
    return std::isfinite(d) ? (float)d : 0.0f;
}

void layerprops_align(int axis, int side)
{
    const layer_editorrecord &e = layer_editor;
    if (axis < 0 || axis > 2 || side < 0 || side > 2)
        return;
    float pos = e.pos[axis];
    // For Z, side 0 sits on the floor raised by the drop, and any other side puts the top at the
    // canvas height. The Z buttons pass only 0 and 2.
    if (axis == 2) {
        const float d = layerprops_tiltdrop(e);
        pos = side == 0 ? d : project.size[2] - e.size[2] - d;
    } else if (side == 1) {
        pos = 0.5f * project.size[axis];
    } else {
        // The layer's XY footprint as min x, min y, max x, max y around its position.
        // bounds_rotate turns it by the layer's rotation, and turned is read in the same order.
        const float box[4] = {e.pos[0] - 0.5f * e.size[0], e.pos[1] - 0.5f * e.size[1], e.pos[0] + 0.5f * e.size[0],
                              e.pos[1] + 0.5f * e.size[1]};
        float turned[4];
        bounds_rotate(turned, box, e.rotation);
        // The position shifts so that the rotated min edge lands on 0, or the max edge lands on
        // the canvas size. Example: pos 30 and bounds 20..40 give 10 for side 0, and 90 for side 2
        // on a canvas of 100.
        pos -= side == 0 ? turned[axis] : turned[axis + 2] - project.size[axis];
    }
    // Only the shown origin changes here. layerprops_take carries it into the editor in the same
    // frame's draw.
    layerprops_view.origin[axis] = project.originoffset[axis] + pos;
    layerprops_formatorigin(axis);
}

static float layerprops_croparea(const float *c)
{
    // Apply compares crops only by area, so a crop that moves but keeps its area counts as
    // unchanged.
    return (c[2] - c[0]) * (c[3] - c[1]);
}

// The flags Apply compares: mirrors, invert, bottom removal, the model's
// orientation and the lock mode, as the editor holds them.
static bool layerprops_flagsdiffer(const project_layer &l, const layer_editorrecord &e)
{
    // layer_loadeditor writes into the global layer_editor, so the edited values are saved first
    // and restored right after the stored flags are read. Skipping the restore would lose every
    // unapplied edit.
    layer_editorrecord now = e;
    layer_loadeditor(&l);
    layer_editorrecord stored = layer_editor;
    layer_editor = now;
    return stored.mirrorx != e.mirrorx || stored.mirrory != e.mirrory || stored.invert != e.invert ||
           stored.display != e.display || stored.orientation != e.orientation || stored.lockmode != e.lockmode;
}

int layerprops_apply()
{
    // With no layer to apply to, the pending flag is cleared so that Done does not ask about it.
    const project_layer *l = layerprops_selected();
    if (!l) {
        gui_unappliedchanges = 0;
        return 0;
    }
    const layer_editorrecord &e = layer_editor;
    // The layer stores the radius to the whole pixel: compared the same
    // way, an unchanged radius counts as unchanged.
    float d = std::fabs((float)l->smooth - std::floor(e.smooth + 0.5f));
    for (int a = 0; a < 3; a++)
        d += std::fabs(e.pos[a] - l->pos[a]) + std::fabs(e.size[a] - l->size[a]);
    d += std::fabs(e.tilt[0] - l->tilt[0]) + std::fabs(e.tilt[1] - l->tilt[1]) + std::fabs(e.rotation - l->rotation);
    d += std::fabs(layerprops_croparea(e.crop) - layerprops_croparea(l->crop));
    d += (float)std::abs(e.blend - l->blend) + std::fabs(e.zfill - l->zfill);
    // Every numeric difference is summed into one total. Only when it and all the flags agree is
    // there nothing to apply, and then 0 is returned.
    if (!layerprops_flagsdiffer(*l, e) && !(d > 0.0001f)) {
        gui_unappliedchanges = 0;
        return 0;
    }
    // A refused apply (the layers are busy) keeps the changes unapplied, so
    // Done still asks before dropping them.
    if (!layer_applystate())
        return 0;
    gui_unappliedchanges = 0;
    // Path layers skip the stale-depth mark; every applied layer still updates the canvas view.
    if (l->type != layer_paths)
        project_staledepth(project_selectedlayer);
    project_updatecanvas(1, canvas_view, (uint32_t)project_layergroup);
    return 1;
}

int layerprops_done()
{
    // Any answer other than 1 keeps the panel open with its changes and returns 0.
    if (gui_unappliedchanges &&
        gui_calls->messagebox("Discard Layer Changes?",
                              "Discard any changes to the layer's properties that have not been applied?", 2, 4,
                              0) != 1)
        return 0;
    gui_unappliedchanges = 0;
    gui_selectedlayer = -1;
    gui_sidepanel = sidepanel_none;
    // Forgetting the layer makes the next opening of the panel load fresh values, even for the
    // same layer.
    layerprops_layer = -1;
    view_redraw = 1;
    return 1;
}

// ------------------------------------------------------------------ panel

static void layerprops_row(float h = lpp_rowheight)
{
    gui_colsector(2, (double)h, 1.0);
}

static const char lpp_axes[] = "xyz";

static void layerprops_title(const project_layer &l)
{
    layerprops_row();
    gui_rowsector(2, 1.0, (double)lpp_rowheight);
    gui_label(layer_typeicons[l.type], 0, gui_interfacefont, "Layer Properties: %s", layer_typenames[l.type]);
    gui_infobutton(layerprops_id + lpp_info,
                   "A layer is composed into the canvas inside its box: its size and origin place it, its blend "
                   "mode says how it meets the layers below.\n\nThe layer handles in the view move, size and "
                   "turn it: ALT crops, CTRL scales symmetrically, SHIFT keeps the aspect, and SHIFT while "
                   "rotating snaps to 11.25 degrees. Apply keeps the changes.");
    // The field keeps editing this buffer between frames: it follows the
    // layer's name whenever no edit is open on it or just ended.
    static char name[project_maxname];
    // Reloading the buffer while the user types would wipe the edit. Skipping the reload on the
    // frame the edit finishes keeps the typed name for the rename below.
    if (text_editstate.string != name && gui_finishedid != layerprops_id + lpp_name)
        snprintf(name, sizeof(name), "%s", l.name);
    layerprops_row();
    gui_tooltip("Layer's name to display in\nthe canvas layers list.");
    gui_elementid("layer_name");
    // A rename happens only when the field reports a finished edit whose text differs from the
    // stored name.
    if (gui_textfield(layerprops_id + lpp_name, icon_name, "Name", nullptr, name, 0, project_maxname - 1) &&
        strcmp(name, l.name) != 0)
        project_renamelayer(project_selectedlayer, name);
}

static void layerprops_sizerows()
{
    static const char *const labels[3] = {"X Size", "Y Size", "Z Size"};
    static const int fiticons[3] = {icon_fitx, icon_fity, icon_fitz};
    layerprops_shown &v = layerprops_view;
    for (int a = 0; a < 3; a++) {
        layerprops_row();
        gui_rowsector(2, 1.0, (double)lpp_rowheight);
        gui_elementid("layer_size_%c", lpp_axes[a]);
        if (gui_lengthfield(layerprops_id + lpp_size + a, nullptr, nullptr, icon_blank, labels[a], project.units,
                            v.sizetext[a], 4 | 8, layerprops_textsize - 1)) {
            float f;
            // A parse failure passes NaN, which layerprops_setsize refuses and answers by
            // rewriting the old size.
            layerprops_setsize(a, sscanf(v.sizetext[a], "%f", &f) == 1 ? f : NAN);
        }
        char tip[48], name[16];
        snprintf(tip, sizeof(tip), "Fit layer %c Size to canvas.", "XYZ"[a]);
        snprintf(name, sizeof(name), "layer_fit_%c", lpp_axes[a]);
        if (gui_namedicon(layerprops_id + lpp_fit + a, name, tip, fiticons[a]))
            layerprops_fit(a);
    }
}

struct layerprops_alignbutton {
    const char *name;
    int icon, side;
    const char *tip;
};
// The Z row has only two buttons: top passes side 2 and bottom passes side 0, matching
// layerprops_align's Z branch.
static const layerprops_alignbutton lpp_aligns[3][3] = {
    {{"layer_align_x_left", icon_alignleft, 0, "Align layer to left canvas edge."},
     {"layer_align_x_center", icon_alignxcentre, 1, "Center layer between left/right canvas edges."},
     {"layer_align_x_right", icon_alignright, 2, nullptr}},
    {{"layer_align_y_front", icon_alignfront, 0, "Align layer to front canvas edge."},
     {"layer_align_y_center", icon_centre, 1, "Center layer between front/back canvas edges."},
     {"layer_align_y_back", icon_alignback, 2, "Align layer to back canvas edge."}},
    {{"layer_align_z_top", icon_volumetop, 2, "Align layer with top of canvas volume."},
     {"layer_align_z_bottom", icon_volumebottom, 0, "Align layer with bottom of canvas volume."},
     {nullptr, 0, 0, nullptr}},
};

static void layerprops_originrows()
{
    static const char *const labels[3] = {"X Origin", "Y Origin", "Z Origin"};
    layerprops_shown &v = layerprops_view;
    for (int a = 0; a < 3; a++) {
        // The Z row has one fewer cell, since there is no centre button for height.
        const int buttons = a == 2 ? 2 : 3;
        layerprops_row();
        if (buttons == 3)
            gui_rowsector(4, 1.0, (double)lpp_rowheight, (double)lpp_rowheight, (double)lpp_rowheight);
        else
            gui_rowsector(3, 1.0, (double)lpp_rowheight, (double)lpp_rowheight);
        gui_tooltip("Layer %c origin relative\nto machine origin.", "XYZ"[a]);
        gui_elementid("layer_origin_%c", lpp_axes[a]);
        if (gui_lengthfield(layerprops_id + lpp_origin + a, nullptr, nullptr, icon_blank, labels[a], project.units,
                            v.origintext[a], 8, layerprops_textsize - 1)) {
            float f;
            // Unparsable or non-finite input keeps the old origin, and the field is rewritten from
            // it either way.
            if (sscanf(v.origintext[a], "%f", &f) == 1 && std::isfinite(f))
                v.origin[a] = f;
            layerprops_formatorigin(a);
        }
        for (int b = 0; b < buttons; b++) {
            const layerprops_alignbutton &al = lpp_aligns[a][b];
            if (gui_namedicon(layerprops_id + lpp_align + 3 * a + b, al.name, al.tip, al.icon))
                layerprops_align(a, al.side);
        }
    }
}

// A drop-down of radio entries; the chosen entry, else -1.
static int layerprops_choice(int32_t place, const char *element, const char *head, const char *tip,
                             const char *const *labels, const char *entryformat, const char *const *entries, int count,
                             int current)
{
    layerprops_row();
    const gui_rect *cell = gui_topsector();
    gui_name(element, tip);
    // A closed drop-down returns -1 at once. The head shows the current entry's label, or entry
    // 0's when the current value is out of range.
    if (!gui_dropdown(layerprops_id + place, 0.0f, 20.0f, cell ? cell->w : 200.0f, (float)count * lpp_rowheight,
                      head, labels[current >= 0 && current < count ? current : 0]))
        return -1;
    int chosen = -1;
    // Each entry but the last opens a new row, and entry i's id is place + 1 + i. gui_endwindow
    // runs only while the list is open.
    for (int i = 0; i < count; i++) {
        if (i < count - 1)
            layerprops_row();
        gui_elementid(entryformat, entries[i]);
        if (gui_radiobutton(layerprops_id + place + 1 + i, current == i, gui_interfacefont, "%s", labels[i]))
            chosen = i;
    }
    gui_endwindow();
    return chosen;
}

static void layerprops_flagrows(const project_layer &l)
{
    layer_editorrecord &e = layer_editor;
    const int lock = layerprops_choice(lpp_lock, "layer_lockaspect", "Lock Aspect Ratio: %s",
                                       "Enforce a constant aspect ratio\nwhen entering a new dimension for\nthe "
                                       "layer's axes.",
                                       lpp_locknames, "layer_lockaspect_%s", lpp_lockelements, 5, e.lockmode);
    if (lock >= 0 && lock != e.lockmode) {
        e.lockmode = lock;
        sys_status("layer locking %s", lpp_locknames[lock]);
    }
    layerprops_row();
    gui_rowsector(3, 1.0, 1.0, 1.0);
    gui_tooltip("Reverse layer along its X-axis.");
    gui_elementid("layer_mirror_x");
    e.mirrorx = gui_checkbox(layerprops_id + lpp_mirrorx, e.mirrorx, "Mirror X");
    gui_tooltip("Reverse layer along its Y-axis.");
    gui_elementid("layer_mirror_y");
    e.mirrory = gui_checkbox(layerprops_id + lpp_mirrory, e.mirrory, "Mirror Y");
    // Path layers show a plain Invert label with no box to tick. Model layers use the invert flag
    // as Mirror Z.
    if (l.type == layer_paths) {
        gui_label(icon_blank, 0, gui_interfacefont, "Invert");
    } else if (l.type == layer_model) {
        gui_tooltip("Reverse layer along Z-axis.");
        gui_elementid("layer_mirror_z");
        e.invert = gui_checkbox(layerprops_id + lpp_invert, e.invert, "Mirror Z");
    } else {
        gui_tooltip("Invert layer contents.");
        gui_elementid("layer_invert");
        e.invert = gui_checkbox(layerprops_id + lpp_invert, e.invert, "Invert");
    }
}

static void layerprops_anglerow(int type, int axis, const char *format, const char *steptip, const char *resettip)
{
    float &angle = layerprops_view.angles[axis];
    const float limit = layerprops_anglelimit(type, axis);
    // Each axis uses four ids, in the order knob, up, down and reset.
    const int32_t id = layerprops_id + lpp_angle + 4 * axis;
    layerprops_row(lpp_knobheight);
    gui_rowsector(4, 1.0, (double)lpp_stepwidth, (double)lpp_stepwidth, (double)lpp_rowheight);
    const char a = lpp_axes[axis];
    char knob[32], up[32], down[32], reset[32], uptip[64], downtip[64];
    snprintf(knob, sizeof(knob), "layer_angle_%c", a);
    snprintf(up, sizeof(up), "layer_angle_%c_up", a);
    snprintf(down, sizeof(down), "layer_angle_%c_down", a);
    snprintf(reset, sizeof(reset), "layer_angle_%c_reset", a);
    snprintf(uptip, sizeof(uptip), "Increment %s angle by 11.25 degrees.", steptip);
    snprintf(downtip, sizeof(downtip), "Decrement %s angle by 11.25 degrees.", steptip);
    const gui_anglenames names = {knob, nullptr, up, uptip, down, downtip, reset, resettip, icon_centre, nullptr};
    // The rotation knob on non-model layers turns faster than the others.
    const float speed = axis == 2 && type != layer_model ? 0.05f : 0.01f;
    // A nonzero step from the buttons snaps the angle to the next 11.25-degree mark within the
    // type's limit. Its sign gives the direction.
    if (const int step = gui_anglerow(id, names, format, &angle, limit, speed))
        angle = layerprops_step(type, axis, angle, step > 0);
}

static void layerprops_anglerows(const project_layer &l)
{
    // Raster layers get two tilt rows before falling through to the rotation row. Model layers get
    // three axis rows and no separate rotation row.
    if (l.type == layer_raster) {
        layerprops_anglerow(l.type, 0, "X-Axis Tilt: %.2f", "tilt", "Reset X-axis tilt angle.");
        layerprops_anglerow(l.type, 1, "Y-Axis Tilt: %.2f", "tilt", "Reset Y-axis tilt angle.");
    } else if (l.type == layer_model) {
        layerprops_anglerow(l.type, 0, "X-Axis Angle: %.2f", "rotation", "Reset X-axis rotation angle.");
        layerprops_anglerow(l.type, 1, "Y-Axis Angle: %.2f", "rotation", "Reset Y-axis rotation angle.");
        layerprops_anglerow(l.type, 2, "Z-Axis Angle: %.2f", "rotation", "Reset Z-axis rotation angle.");
        return;
    }
    layerprops_anglerow(l.type, 2, "Rotation: %.2f", "rotation", "Reset rotation angle.");
}

static void layerprops_compositionrows(const project_layer &l)
{
    layer_editorrecord &e = layer_editor;
    layerprops_shown &v = layerprops_view;
    if (l.type == layer_model) {
        static const char *const entries[7] = {"0", "1", "2", "3", "4", "5", "6"};
        const int o = layerprops_choice(lpp_swap, "layer_swapaxes", "Swap Geometry Axes: %s", nullptr, lpp_swapnames,
                                        "layer_swapaxes_%s", entries, 7, e.orientation);
        if (o >= 0)
            e.orientation = o;
    }
    // Path layers end here: they have no smoothing, Z-fill, blend or bottom-removal rows.
    if (l.type == layer_paths)
        return;
    layerprops_row();
    gui_rowsector(2, 96.0, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "Smooth:");
    gui_tooltip("Smoothing-radius in canvas pixels.");
    gui_elementid("layer_smooth");
    e.smooth = gui_valueslider(layerprops_id + lpp_smooth, "%2.0fpx", e.smooth, 0.0f, 32.0f, 1.0f);
    layerprops_row();
    gui_rowsector(3, 1.0, (double)lpp_rowheight, (double)lpp_rowheight);
    if (gui_lengthfield(layerprops_id + lpp_zfill, "layer_zfill",
                        "Background height value to fill around\ncurrent layer for blending with lower layers.",
                        icon_blank, "Z-Fill", project.units, v.zfilltext, 4 | 8, layerprops_textsize - 1)) {
        float f;
        layerprops_setzfill(sscanf(v.zfilltext, "%f", &f) == 1 ? f : NAN);
    }
    // The top and bottom buttons set the fraction directly, bypassing layerprops_setzfill's clamp,
    // which they do not need.
    if (gui_namedicon(layerprops_id + lpp_zfilltop, "layer_zfill_top", "Top of canvas volume.", icon_volumetop)) {
        v.zfill = 1.0f;
        layerprops_formatzfill();
    }
    if (gui_namedicon(layerprops_id + lpp_zfillbottom, "layer_zfill_bottom", "Bottom of canvas volume.",
                      icon_volumebottom)) {
        v.zfill = 0.0f;
        layerprops_formatzfill();
    }
    const int b = layerprops_choice(lpp_blend, "layer_blend", "Blend: %s", nullptr, lpp_blendnames,
                                    "layerblend_%s", lpp_blendelements, 6, e.blend);
    if (b >= 0)
        e.blend = b;
    layerprops_row();
    // On model layers, Remove Bottom only shows the held flag; it cannot be changed from this
    // panel.
    if (l.type == layer_model) {
        gui_label(e.display ? icon_checked : icon_unchecked, 0, gui_interfacefont, "Remove Bottom");
        return;
    }
    gui_tooltip("Remove bottom-plane from layer's contents.");
    gui_elementid("layer_removebottom");
    e.display = gui_checkbox(layerprops_id + lpp_removebottom, e.display, "Remove Bottom");
}

static void layerprops_applyrow()
{
    layerprops_row();
    gui_rowsector(2, 1.0, 1.0);
    const gui_rect *cell = gui_topsector();
    // The Apply cell is marked for attention while changes are pending.
    if (gui_unappliedchanges && cell)
        gui_attentionrect = *cell;
    // While the along-paths dialog is open, Apply shows only as a label and cannot be pressed.
    if (gui_dialogid == dialog_alongpaths) {
        gui_label(icon_panelapply, 0, gui_interfacefont, "Apply");
    } else {
        gui_tooltip("Apply parameters to active layer.");
        gui_elementid("layer_apply");
        if (gui_iconbutton(layerprops_id + lpp_apply, icon_panelapply, 0, gui_interfacefont, "Apply"))
            layerprops_apply();
    }
    gui_tooltip("Deselect active layer\nand abandon any changes.");
    gui_elementid("layer_done");
    if (gui_iconbutton(layerprops_id + lpp_done, icon_paneldone, 0, gui_interfacefont, "Done"))
        layerprops_done();
}

void layerprops_draw()
{
    // With no sector to draw into, the function returns without popping a frame.
    if (!gui_topsector())
        return;
    const project_layer *l = layerprops_selected();
    if (!l) {
        gui_popframe(0);
        return;
    }
    // The order matters: follow loads the state into the fields, the rows edit the fields, and
    // take writes them back. Swapping follow and take would make every edit look like a state
    // change and undo it.
    layerprops_follow();
    layerprops_title(*l);
    // gui_pressflag points at the unapplied flag only while the editable rows draw. The title and
    // the Apply/Done row are drawn with it unset.
    gui_pressflag = &gui_unappliedchanges;
    layerprops_sizerows();
    layerprops_originrows();
    layerprops_flagrows(*l);
    layerprops_anglerows(*l);
    layerprops_compositionrows(*l);
    gui_pressflag = nullptr;
    // Z-fill is previewed through a pointer to the editor's value, so later edits show without
    // setting the pointer again.
    layerprops_take();
    // Rule 4: the viewport previews a Z-fill the layer does not hold yet.
    if (layer_editor.zfill != l->zfill) {
        gui_zfillpreview = 1;
        gui_zfillvalue = &layer_editor.zfill;
    }
    layerprops_applyrow();
    // Escape acts like Done only when this panel is showing and no dialog is open, so the discard
    // question is still asked.
    if (gui_sidepanel == sidepanel_layer && gui_dialogid == dialog_none && gui_takeescape())
        layerprops_done();
    gui_popframe(0);
}
