// The Config menu's settings dialogs. Contents:
//   tables    - element places, the themes, the fields each dialog repairs
//   writing   - the widgets that write a field only when the user moved them
//   actions   - opening, themes, colours, widths, steps, the "Done"s
//   dialogs   - the five bodies
// A slider or knob returns its value snapped to its step on every frame, so
// a field is written only on a frame where the user drags or turns its
// widget: merely opening a dialog and pressing "Done" leaves the record as
// it was, and a value shown in other units is not rounded by being seen.
#include "mainwindow/settings.h"

#include "cam/simmodels.h"
#include "gui/calls.h"
#include "gui/dialog.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "gui/widgets/values.h"
#include "gui/widgets/widget.h"
#include "mainwindow/dialogs.h"
#include "project/canvas.h"
#include "project/layertex.h"
#include "project/project.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/convert.h"
#include "sys/dialog.h"
#include "sys/frame.h"
#include "sys/input.h"
#include "sys/log.h"
#include "text/font.h"
#include "view/grid.h"
#include "view/modes.h"
#include "view/simview.h"
#include "view/toolpathdraw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// ------------------------------------------------------------------ tables

enum settings_place : int32_t {
    // Places within the settings element range. A widget's id is settings_id plus its place, and
    // each entry marked "+" reserves a run of consecutive places, so the next named place is set
    // past the end of that run.
    st_uifont,
    // One place for each data font slot, font_maxslots in all. The font list's radio button for
    // font i uses st_uifontitem + i.
    st_uifontitem,               // + data font
    st_textcolor = st_uifontitem + font_maxslots,
    st_hitextcolor,
    st_widgetcolor,
    st_panelcolor,
    st_leftwidth,
    st_rightwidth,
    st_charmapsize,
    st_smallbuttons,
    st_extendview,
    st_border,
    st_spacing,
    st_showinputs,
    st_uidone,
    st_canvas1,
    st_canvas2,
    st_canvasswap,
    st_canvascurve,
    st_canvascurvereset,
    st_sim1,
    st_sim2,
    st_simswap,
    st_simcurve,
    st_simcurvereset,
    st_background2,
    st_background1,
    st_backgroundswap,
    st_rapidcolor,
    st_feedcolor,
    st_gridcolor,
    // Six places: a plus and a minus for each of the three thickness rows. settings_thicknessrows
    // addresses them as st_thickness + 2i, and settings_plusminus adds 1 for the minus.
    st_thickness,                // + 2 x line (plus, minus)
    st_lightyaw = st_thickness + 6,
    st_lightpitch,
    st_contrast,
    st_gloss,
    st_fov,
    st_framerate,
    st_cpubudget,
    // Eleven places are reserved here. settings_viewchecksrows uses st_viewcheck + i for each of
    // the nine entries of settings_viewchecks, so two spare places remain before st_viewdone.
    st_viewcheck,                // + view check box
    st_viewdone = st_viewcheck + 11,
    st_simresolution,
    st_simgeometry,
    st_simskip,
    st_simdone,
    st_units,
    st_canvasquality,
    st_canvasgeometry,
    st_autoapply,
    st_simplify,
    st_simplifyinfo,
    st_minlength,
    st_mininfo,
    st_maxlength,
    st_maxinfo,
    st_trochoid,
    st_rapidspeed,
    st_rapidaccel,
    st_dxftolerance,
    st_dxfautojoin,
    st_supersample,              // plus, minus
    // The undo buffer row also takes a plus place and a minus place, which is why st_physicalsvg
    // starts two places later.
    st_undobuffer = st_supersample + 2,
    st_physicalsvg = st_undobuffer + 2,
    st_camdone,
    // One place for each theme button, settings_themecount in all, used as st_theme + i by
    // settings_themesdialog.
    st_theme,                    // + theme
    st_themefont = st_theme + settings_themecount,
    st_themecanvas,
    st_themesdone,
};
// Compilation fails when the last place falls outside the id range reserved for eid_settings.
// Adding places therefore cannot silently run into another element group's ids.
static_assert(elementids_holds(eid_settings, settings_id + st_themesdone));

// The height of an ordinary row. Sliders get st_sliderheight instead, and the font list its own
// row height.
constexpr double st_rowheight = 24.0;
// A slider draws its value above its track: it needs the rows every panel
// gives it, or the value rises over the border of the row before.
constexpr double st_sliderheight = 30.0;
constexpr double st_labelwidth = 190.0; // at least; settings_labelwidth fits the longest label
constexpr double st_shortlabelwidth = 125.0; // beside the two width knobs
constexpr double st_buttonwidth = 30.0;
constexpr double st_noteheight = 90.0; // the four lines of the themes note
// The width of the font dropdown. Its height is st_fontrowheight times the number of two-font
// rows.
constexpr float st_fontlistwidth = 300.0f;
// The height of one row of the font dropdown. Each row holds two radio buttons.
constexpr float st_fontrowheight = 21.0f;

// Data-font index of every theme's UI font but the classic one's.
constexpr int32_t st_themefontmodern = 6;

// Config offsets that a theme's colours are written to, in the same order as a theme's colours.
// settings_applytheme writes colour c of a theme to settings_themefields[c].
const int settings_themefields[theme_colors] = {
    cfg_guitextcolour, cfg_guihitextcolour, cfg_guiwidgetcolour, cfg_guipanelcolour,  cfg_viewcolor1,
    cfg_viewcolor2,    cfg_viewcolor3,      cfg_viewcolor4,      toolpath_rapidcolor, toolpath_feedcolor,
    cfg_viewcolor8,    cfg_backgroundcolor2, cfg_backgroundcolor1,
};

// Each theme holds its button text, its element id, the font index applied when cfg_themefont is
// set, and theme_colors RGB triples in settings_themefields order.
const settings_theme settings_themes[settings_themecount] = {
    {"Light Interface", "themes_light", st_themefontmodern,
     {{0.313726f, 0.392157f, 0.54902f}, {0.392157f, 0.54902f, 0.862745f}, {0.901961f, 0.921569f, 0.960784f},
      {0.960784f, 0.972549f, 0.980392f}, {0.784314f, 0.627451f, 0.470588f}, {0.392157f, 0.313726f, 0.235294f},
      {0.862745f, 0.862745f, 0.862745f}, {0.470588f, 0.470588f, 0.470588f}, {1.0f, 0.0f, 0.0f},
      {0.0f, 0.0f, 1.0f}, {0.196078f, 0.196078f, 0.196078f}, {0.921569f, 0.921569f, 0.921569f},
      {0.533333f, 0.686275f, 0.941176f}}},
    {"Dark Interface", "themes_dark", st_themefontmodern,
     {{0.85f, 0.87f, 0.9f}, {0.45f, 0.7f, 1.0f}, {0.22f, 0.23f, 0.26f}, {0.13f, 0.14f, 0.16f},
      {0.75f, 0.62f, 0.48f}, {0.3f, 0.24f, 0.18f}, {0.8f, 0.8f, 0.8f}, {0.35f, 0.35f, 0.35f},
      {1.0f, 0.35f, 0.3f}, {0.35f, 0.65f, 1.0f}, {0.5f, 0.5f, 0.55f}, {0.1f, 0.1f, 0.12f},
      {0.25f, 0.27f, 0.32f}}},
    {"Dark Gray Interface", "themes_darkgray", st_themefontmodern,
     {{0.9f, 0.9f, 0.9f}, {1.0f, 0.8f, 0.4f}, {0.35f, 0.35f, 0.35f}, {0.25f, 0.25f, 0.25f},
      {0.78f, 0.78f, 0.78f}, {0.35f, 0.35f, 0.35f}, {0.85f, 0.85f, 0.85f}, {0.4f, 0.4f, 0.4f},
      {1.0f, 0.4f, 0.2f}, {0.3f, 0.8f, 0.3f}, {0.55f, 0.55f, 0.55f}, {0.2f, 0.2f, 0.2f},
      {0.45f, 0.45f, 0.45f}}},
    {"Classic Interface", "themes_classic", 1,
     {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.5f}, {0.83f, 0.82f, 0.78f}, {0.9f, 0.89f, 0.86f},
      {0.9f, 0.8f, 0.6f}, {0.5f, 0.4f, 0.25f}, {0.9f, 0.9f, 0.9f}, {0.5f, 0.5f, 0.5f},
      {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.25f, 0.25f, 0.25f}, {1.0f, 1.0f, 1.0f},
      {0.6f, 0.7f, 0.85f}}},
};

// The float fields a dialog shows, repaired when it opens: a value that is
// not a finite number cannot be drawn, dragged or saved back meaningfully.
struct settings_floatfield {
    // The dialog whose opening repairs this field. settings_repair skips every entry whose dialog
    // is not the one being loaded.
    int32_t dialog;
    // The byte offset of the field in the config record. The second and third components of a
    // colour follow at offset + 4 and offset + 8.
    int offset;
    int count; // 3 for a colour
    // The field's name as written in the repair's log line.
    const char *name;
};
// Only fields listed here are checked for non-finite values. For example, a NaN in the first
// component of the primary font colour is replaced from cfg_defaults at that offset when UI
// Settings loads.
static const settings_floatfield settings_floats[] = {
    {dialog_uisettings, cfg_guitextcolour, 3, "primary font color"},
    {dialog_uisettings, cfg_guihitextcolour, 3, "secondary font color"},
    {dialog_uisettings, cfg_guiwidgetcolour, 3, "foreground UI color"},
    {dialog_uisettings, cfg_guipanelcolour, 3, "background UI color"},
    {dialog_uisettings, cfg_charmapsize, 1, "charmap size"},
    {dialog_viewsettings, cfg_viewcolor1, 3, "canvas upper color"},
    {dialog_viewsettings, cfg_viewcolor2, 3, "canvas lower color"},
    {dialog_viewsettings, cfg_canvascurve, 1, "canvas curve"},
    {dialog_viewsettings, cfg_viewcolor3, 3, "simulation upper color"},
    {dialog_viewsettings, cfg_viewcolor4, 3, "simulation lower color"},
    {dialog_viewsettings, cfg_simcurve, 1, "simulation curve"},
    {dialog_viewsettings, cfg_backgroundcolor2, 3, "gradient upper color"},
    {dialog_viewsettings, cfg_backgroundcolor1, 3, "gradient lower color"},
    {dialog_viewsettings, toolpath_rapidcolor, 3, "rapid move color"},
    {dialog_viewsettings, toolpath_feedcolor, 3, "linear feed color"},
    {dialog_viewsettings, cfg_viewcolor8, 3, "grid color"},
    {dialog_viewsettings, cfg_boundarythickness, 1, "boundaries thickness"},
    {dialog_viewsettings, cfg_pathsthickness, 1, "paths thickness"},
    {dialog_viewsettings, cfg_gridthickness, 1, "grid thickness"},
    {dialog_viewsettings, cfg_lightyaw, 1, "light yaw"},
    {dialog_viewsettings, cfg_lightpitch, 1, "light pitch"},
    {dialog_viewsettings, cfg_shadecontrast, 1, "shade contrast"},
    {dialog_viewsettings, cfg_gloss, 1, "shade glossiness"},
    {dialog_viewsettings, cfg_fov, 1, "perspective fov"},
    {dialog_viewsettings, cfg_cpubudget, 1, "cpu budget"},
    {dialog_simsettings, cfg_simgeometry, 1, "simulation geometry"},
    {dialog_camsettings, cfg_canvasquality, 1, "canvas quality"},
    {dialog_camsettings, cfg_canvasgeometry, 1, "canvas geometry"},
    {dialog_camsettings, cfg_pathsimplify, 1, "toolpath simplify"},
    {dialog_camsettings, cfg_pathminlength, 1, "minimum segment length"},
    {dialog_camsettings, cfg_pathmaxlength, 1, "maximum segment length"},
    {dialog_camsettings, cfg_trochoidstep, 1, "trochoidal angle step"},
    {dialog_camsettings, cfg_rapidfeed, 1, "rapid speed"},
    {dialog_camsettings, cfg_rapidaccel, 1, "rapid accel"},
    {dialog_camsettings, cfg_dxftolerance, 1, "dxf tolerance"},
    {dialog_camsettings, cfg_dxfautojoin, 1, "dxf auto-join"},
};

// No two fields the dialogs write share a byte.
struct settings_span {
    // A byte range [offset, offset + size) in the config record.
    int offset, size;
};
// Every field the dialogs write, with its byte size: 12 for a colour (three floats), 4 for the
// others.
constexpr settings_span settings_spans[] = {
    {cfg_guitextcolour, 12}, {cfg_guihitextcolour, 12}, {cfg_guiwidgetcolour, 12}, {cfg_guipanelcolour, 12},
    {cfg_guispacing, 4},     {cfg_guiborderwidth, 4},   {cfg_guifont, 4},          {cfg_guishowinputs, 4},
    {cfg_fov, 4},            {cfg_swapcamerabuttons, 4}, {cfg_backgroundcolor2, 12}, {cfg_backgroundcolor1, 12},
    {cfg_viewcolor1, 12},    {cfg_viewcolor2, 12},      {cfg_viewcolor3, 12},      {cfg_viewcolor4, 12},
    {cfg_viewcolor5, 12},    {cfg_viewcolor6, 12},      {cfg_viewcolor8, 12},      {cfg_pathsimplify, 4},
    {cfg_pathminlength, 4},  {cfg_pathmaxlength, 4},    {cfg_simresolution, 4},    {cfg_simgeometry, 4},
    {cfg_antialiasing, 4},   {cfg_canvasquality, 4},    {cfg_canvasgeometry, 4},   {cfg_gpuviewbuffering, 4},
    {cfg_leftpanelwidth, 4}, {cfg_rightpanelwidth, 4},  {cfg_charmapsize, 4},      {cfg_extendview, 4},
    {cfg_texturefilter, 4},  {cfg_canvasautoapply, 4},  {cfg_supersampling, 4},    {cfg_themefont, 4},
    {cfg_themecanvas, 4},    {cfg_undomemory, 4},       {cfg_cpubudget, 4},        {cfg_framerate, 4},
    {cfg_projunits, 4},      {cfg_rapidfeed, 4},        {cfg_canvascurve, 4},      {cfg_simcurve, 4},
    {cfg_simskiptoend, 4},   {cfg_rapidaccel, 4},       {cfg_trochoidstep, 4},     {cfg_lightyaw, 4},
    {cfg_lightpitch, 4},     {cfg_dxftolerance, 4},     {cfg_dxfautojoin, 4},      {cfg_smallviewbuttons, 4},
    {cfg_gloss, 4},          {cfg_shadecontrast, 4},    {cfg_boundarythickness, 4}, {cfg_pathsthickness, 4},
    {cfg_gridthickness, 4},  {cfg_highquality, 4},      {cfg_fastview, 4},         {cfg_physicalsvgunits, 4},
    {cfg_autounhide, 4},     {cfg_boostcontrast, 4},    {cfg_pathoverlap, 4},
};
// A compile-time test over every pair of spans. Two half-open ranges overlap when each starts
// before the other ends. Comparing addresses skips a span paired with itself, so a field listed
// twice is still reported as shared.
constexpr bool settings_disjoint()
{
    for (const settings_span &a : settings_spans)
        for (const settings_span &b : settings_spans)
            if (&a != &b && a.offset < b.offset + b.size && b.offset < a.offset + a.size)
                return false;
    return true;
}
// Breaks the build when settings_spans lists two fields that overlap.
static_assert(settings_disjoint(), "two settings fields share bytes");

// Working copies of the values that a dialog shows but writes only on "Done". settings_load fills
// the part that belongs to the dialog being loaded.
settings_workingrecord settings_working;

// The fields CNC/CAM Settings writes as soon as their widget moves (its
// other values wait in working copies for "Done"): kept when it opens, so
// that Escape leaves the record as it found it.
constexpr settings_span settings_camwrites[] = {
    {cfg_canvasautoapply, 4}, {cfg_pathsimplify, 4}, {cfg_pathminlength, 4}, {cfg_pathmaxlength, 4},
    {cfg_trochoidstep, 4},    {cfg_rapidfeed, 4},    {cfg_rapidaccel, 4},    {cfg_dxftolerance, 4},
    {cfg_dxfautojoin, 4},     {cfg_supersampling, 4}, {cfg_undomemory, 4},   {cfg_physicalsvgunits, 4},
};
// The number of fields that CNC/CAM writes as soon as their widget moves.
constexpr int settings_camcount = (int)(sizeof(settings_camwrites) / sizeof(settings_camwrites[0]));
// The raw bytes of each field in settings_camwrites. They are filled by settings_load and written
// back by settings_camescape. Four bytes suffice because every listed span is 4 bytes.
static uint8_t settings_camkept[settings_camcount][4];

// ----------------------------------------------------------------- writing

// The user moves this widget on this frame: dragged, or turned by the wheel.
static int settings_touched(int32_t id)
{
    // gui_activeid is the widget being dragged. gui_hotid together with a wheel key on this frame
    // covers a turn by the wheel. A widget that is only drawn or hovered counts as untouched, so
    // its snapped value is ignored.
    return gui_activeid == id ||
           (gui_hotid == id && (input_keyframe[key_wheelup] || input_keyframe[key_wheeldown]));
}

// A float field edited by a slider on the value times scale; 1 when written.
static int settings_slider(int place, const char *element, const char *tip, int offset, const char *fmt, float min,
                           float max, float step, float scale = 1.0f)
{
    const int32_t id = settings_id + place;
    // The value shown is the stored value times scale. For example, a metric rapid speed stored as
    // 100 with scale 2.54 shows as 254.
    const float shown = cfg_getf(offset) * scale;
    gui_name(element, tip);
    const float v = gui_valueslider(id, fmt, shown, min, max, step);
    // Nothing is written unless the user moves the widget. A drag that stays within one step
    // returns the same snapped value and also writes nothing.
    if (!settings_touched(id) || v == shown)
        return 0;
    // The value is divided back so the record keeps its own units. For example, 254 shown at scale
    // 2.54 stores 100.
    cfg_setf(offset, v / scale);
    return 1;
}

// A number edited by a knob; the new value, or the one given when the user
// did not turn it.
static float settings_knob(int place, const char *element, const char *tip, const char *fmt, float value, float min,
                           float max, float step)
{
    const int32_t id = settings_id + place;
    gui_name(element, tip);
    const float v = gui_valueknob(id, fmt, value, min, max, step);
    // Returning the caller's value when the knob is untouched lets callers use != to decide
    // whether to write.
    return settings_touched(id) ? v : value;
}

// A 0/1 field on a check box; 1 when written.
static int settings_check(int place, const char *element, const char *tip, int offset, const char *label)
{
    // Any non-zero stored value counts as checked. A check box that is drawn but not clicked
    // returns v, so a stored 2 stays 2.
    const int v = cfg_geti(offset) != 0;
    const int r = gui_namedcheck(settings_id + place, element, tip, v, label);
    if (r == v)
        return 0;
    // Writes the check box's 0/1 result only on the frame it differs from the shown state.
    cfg_seti(offset, r);
    return 1;
}

// A colour is three consecutive floats at offset, offset + 4 and offset + 8.
static void settings_getcolor(int offset, float rgb[3])
{
    for (int i = 0; i < 3; i++)
        rgb[i] = cfg_getf(offset + 4 * i);
}

static void settings_setcolor(int offset, const float rgb[3])
{
    for (int i = 0; i < 3; i++)
        cfg_setf(offset + 4 * i, rgb[i]);
}

// A colour swatch; 1 when a colour was chosen and written.
static int settings_swatch(int place, const char *element, const char *tip, int offset)
{
    // The swatch shows the stored colour. The && calls settings_choosecolor only on the frame the
    // button reports a press.
    float rgb[3];
    settings_getcolor(offset, rgb);
    gui_name(element, tip);
    // Returns 1 only when the button was pressed and the chooser confirmed a colour. A cancelled
    // chooser writes nothing and returns 0.
    return gui_rgbbutton(settings_id + place, rgb) && settings_choosecolor(offset);
}

// ----------------------------------------------------------------- actions

static void settings_repair(int32_t dialog)
{
    // For each listed field of this dialog, every component that is NaN or infinite gets the bytes
    // of cfg_defaults at the same offset, and a log line records the reset. Finite values are left
    // alone, however far out of range they are.
    for (const settings_floatfield &f : settings_floats) {
        if (f.dialog != dialog)
            continue;
        for (int i = 0; i < f.count; i++) {
            const int at = f.offset + 4 * i;
            if (std::isfinite(cfg_getf(at)))
                continue;
            float def;
            // The default is copied as bytes from the same offset, so it has the same layout as
            // the live field.
            memcpy(&def, cfg_defaults + at, sizeof(def));
            sys_log("settings: %s was not a number, reset to %g", f.name, (double)def);
            cfg_setf(at, def);
        }
    }
}

void settings_configure()
{
    // Copies the stored texture filter into both the layer flag and the simulation flag. Any
    // non-zero stored value turns both on.
    layer_texturefilter = sim_texturefilter = cfg_geti(cfg_texturefilter) != 0;
}

// The dialog whose working copies are loaded, 0 none: a dialog opened by
// another way than its menu item loads them on its first frame.
static int32_t settings_loaded = 0;

static void settings_load(int32_t n)
{
    // Marks n as loaded, then repairs its fields, then copies the values this dialog edits into
    // working copies. A dialog with no case below is only repaired.
    settings_loaded = n;
    settings_repair(n);
    settings_workingrecord &w = settings_working;
    switch (n) {
    case dialog_uisettings:
        // The stored integer pixel widths become floats so the knobs can edit them.
        w.panelwidths[0] = (float)cfg_geti(cfg_leftpanelwidth);
        w.panelwidths[1] = (float)cfg_geti(cfg_rightpanelwidth);
        break;
    case dialog_viewsettings:
        w.texturefilter = cfg_geti(cfg_texturefilter) != 0;
        w.highquality = cfg_geti(cfg_highquality) != 0;
        break;
    case dialog_simsettings:
        w.simresolution = (float)cfg_geti(cfg_simresolution);
        w.simgeometry = cfg_getf(cfg_simgeometry);
        break;
    case dialog_camsettings:
        w.projunits = cfg_geti(cfg_projunits);
        w.canvasquality = cfg_getf(cfg_canvasquality);
        w.canvasgeometry = cfg_getf(cfg_canvasgeometry);
        // Keeps the bytes of every field that CNC/CAM writes directly, so that settings_camescape
        // can put them back.
        for (int i = 0; i < settings_camcount; i++)
            cfg_getbytes(settings_camwrites[i].offset, settings_camkept[i], sizeof(settings_camkept[i]));
        break;
    default:
        break;
    }
}

static void settings_ensure(int32_t n)
{
    // Loads only when another dialog's copies, or none, are loaded. Later frames therefore keep
    // the user's edits that are not yet confirmed.
    if (settings_loaded != n)
        settings_load(n);
}

void settings_open(int32_t n)
{
    // Always reloads, even when this dialog's copies are already loaded. Opening from the menu
    // therefore discards edits that were never confirmed with "Done".
    settings_load(n);
    gui_setdialog(n);
}

int settings_choosecolor(int offset)
{
    float rgb[3];
    settings_getcolor(offset, rgb);
    uint8_t bytes[3];
    // The system chooser works on bytes, so the stored floats go through color_tobytes and come
    // back through color_tofloats. On cancel the record is untouched and 0 is returned.
    color_tobytes(bytes, rgb);
    if (!sys_choosecolor(bytes))
        return 0;
    color_tofloats(rgb, bytes);
    settings_setcolor(offset, rgb);
    return 1;
}

static void settings_swapcolors(int a, int b)
{
    // Both colours are read before either is written, so the swap does not copy one colour over
    // the other.
    float x[3], y[3];
    settings_getcolor(a, x);
    settings_getcolor(b, y);
    settings_setcolor(a, y);
    settings_setcolor(b, x);
    view_redraw = 1;
}

// The canvas render models are built with the toolpath colours and the
// canvas gradient: they are released to be rebuilt.
static void settings_releasemodels()
{
    project_freecanvas(0, 0, 1, 0);
    view_redraw = 1;
}

void settings_applytheme(int i)
{
    // An index outside the theme table does nothing.
    if (i < 0 || i >= settings_themecount)
        return;
    const settings_theme &t = settings_themes[i];
    // The theme font replaces the interface font only while "Apply Theme Font" is set.
    if (cfg_geti(cfg_themefont))
        cfg_seti(cfg_guifont, t.font);
    // Every theme colour is written to its field in settings_themefields order.
    for (int c = 0; c < theme_colors; c++)
        settings_setcolor(settings_themefields[c], t.colors[c]);
    // The current project's canvas and simulation gradients change only while "Apply Theme
    // Canvas/Sim Colors" is set. They are copied from the theme's theme_canvas1/2 and theme_sim1/2
    // slots.
    if (cfg_geti(cfg_themecanvas)) {
        memcpy(project.canvascolor[0], t.colors[theme_canvas1], sizeof(float[3]));
        memcpy(project.canvascolor[1], t.colors[theme_canvas2], sizeof(float[3]));
        memcpy(project.simcolor[0], t.colors[theme_sim1], sizeof(float[3]));
        memcpy(project.simcolor[1], t.colors[theme_sim2], sizeof(float[3]));
    }
    // The grid and the canvas models are rebuilt because both are built with the colours that were
    // just written.
    view_gridrebuild();
    settings_releasemodels();
    sys_status("...applied %s", t.name);
}

void settings_setwidths(float left, float right)
{
    // The working copies keep the exact knob values, so a knob keeps turning smoothly while the
    // record stores whole pixels.
    settings_working.panelwidths[0] = left;
    settings_working.panelwidths[1] = right;
    // Adding 0.4999 and truncating rounds a positive width to the nearest whole pixel, with halves
    // going down. For example, 300.6 stores 301 and 300.5 stores 300.
    const int32_t l = (int32_t)(left + 0.4999f), r = (int32_t)(right + 0.4999f);
    // The total distance from the stored widths. A redraw is requested only when it exceeds 0.1
    // px.
    const float moved = fabsf(left - (float)cfg_geti(cfg_leftpanelwidth)) +
                        fabsf(right - (float)cfg_geti(cfg_rightpanelwidth));
    cfg_seti(cfg_leftpanelwidth, l);
    cfg_seti(cfg_rightpanelwidth, r);
    if (moved > 0.1f)
        view_redraw = 1;
}

void settings_segmentbounds(uint32_t units, float minlength, float maxlength, float minbounds[2], float maxbounds[2])
{
    // Units equal to 1 select the inch bounds; any other value selects the metric bounds.
    const bool inches = units == 1;
    minbounds[0] = inches ? 0.001f : 0.01f;
    // The minimum knob reaches up to half the current maximum length, but never below its own
    // lower end. For example, metric lengths 0.05 and 2 give a minimum knob range of 0.01..1.
    minbounds[1] = fmaxf(0.5f * maxlength, minbounds[0]);
    // The maximum knob starts at ten times the current minimum, capped at 0.1 (0.005 for inches),
    // and ends at 25 (1 for inches). With minimum 0.05 that gives 0.1..25.
    maxbounds[0] = fminf(10.0f * minlength, inches ? 0.005f : 0.1f);
    maxbounds[1] = fmaxf(inches ? 1.0f : 25.0f, maxbounds[0]);
    // A damaged record must not give the knobs a bound that is no number.
    if (!std::isfinite(minbounds[1]))
        minbounds[1] = minbounds[0];
    if (!std::isfinite(maxbounds[0]))
        maxbounds[0] = inches ? 0.005f : 0.1f;
}

int32_t settings_step(int32_t value, int32_t delta, int32_t lo, int32_t hi)
{
    // The sum is taken in 64 bits so value + delta cannot overflow before the clamp. For example,
    // 1024 + 32 with hi 1024 gives 1024.
    int64_t v = (int64_t)value + delta;
    return (int32_t)(v < lo ? lo : v > hi ? hi : v);
}

// The canvas of the current group composed again in full, as after a change
// of the layers.
static void settings_recompose()
{
    // Recomposes the current layer group's canvas in full. Used after texture filtering, high
    // quality, canvas quality or canvas geometry change.
    project_updatecanvas(1, canvas_view, (uint32_t)project_layergroup);
}

static void settings_close()
{
    // Clears settings_loaded so the next settings dialog to draw reloads its copies. The config is
    // saved on every close, even when nothing changed.
    settings_loaded = 0;
    gui_setdialog(dialog_none);
    config_save();
}

void settings_uidone()
{
    // UI Settings writes its fields as the widgets move, and its panel widths through
    // settings_setwidths, so "Done" only closes and saves.
    settings_close();
}

void settings_viewdone()
{
    settings_workingrecord &w = settings_working;
    // The texture filter and high quality working copies are compared with the stored values as
    // 0/1. Only when one differs are the record and the global flags updated and the canvas
    // recomposed.
    if (w.texturefilter != (cfg_geti(cfg_texturefilter) != 0) || w.highquality != (cfg_geti(cfg_highquality) != 0)) {
        cfg_seti(cfg_texturefilter, w.texturefilter);
        cfg_seti(cfg_highquality, w.highquality);
        settings_configure();
        settings_recompose();
    }
    settings_close();
}

void settings_simdone()
{
    settings_workingrecord &w = settings_working;
    // The working resolution is truncated to an integer before it is compared and stored.
    const int32_t oldres = cfg_geti(cfg_simresolution), newres = (int32_t)w.simresolution;
    const float oldgeo = cfg_getf(cfg_simgeometry);
    // A changed resolution or geometry sets the simulation to regenerate and requests a redraw.
    // The working values are stored either way.
    if (newres != oldres || w.simgeometry != oldgeo) {
        sys_debuglog("triggering simulation reset: %d/%d %f/%f", oldres, newres, (double)oldgeo,
                     (double)w.simgeometry);
        sim_simop = -2;
        sim_regenerate = 1;
        view_redraw = 1;
    }
    cfg_seti(cfg_simresolution, newres);
    cfg_setf(cfg_simgeometry, w.simgeometry);
    settings_close();
}

void settings_camdone()
{
    settings_workingrecord &w = settings_working;
    // Both differences are taken before anything is written, because the writes below would hide
    // them.
    const bool units = w.projunits != cfg_geti(cfg_projunits);
    const bool canvas = w.canvasquality != cfg_getf(cfg_canvasquality) ||
                        w.canvasgeometry != cfg_getf(cfg_canvasgeometry);
    // The default units go through project_setdefaultunits rather than a direct cfg write, and
    // only when they changed.
    if (units)
        project_setdefaultunits((uint32_t)w.projunits);
    cfg_setf(cfg_canvasquality, w.canvasquality);
    cfg_setf(cfg_canvasgeometry, w.canvasgeometry);
    settings_close();
    // The units notice is shown after the dialog closes. The canvas is recomposed only when
    // quality or geometry changed.
    if (units)
        gui_calls->messagebox("Units Change",
                              "Changing measurement units will affect all newly created projects. Previously saved "
                              "projects will still open with their established units of measure.",
                              0, 3, 0);
    if (canvas)
        settings_recompose();
}

void settings_camescape()
{
    // The kept bytes are restored only when CNC/CAM's copies are the ones loaded. Otherwise
    // settings_camkept was not filled for this opening.
    if (settings_loaded == dialog_camsettings)
        for (int i = 0; i < settings_camcount; i++)
            cfg_setbytes(settings_camwrites[i].offset, settings_camkept[i], sizeof(settings_camkept[i]));
    settings_close();
}

// ----------------------------------------------------------------- dialogs

static void settings_row(double h = st_rowheight)
{
    // Every dialog row passes through here, so the default row height is set in one place.
    gui_colsector(2, h, 1.0);
}

// The labels of the settings dialogs' label column, the longest of which
// sets its width: at a fixed 190 px "Default Simulation Colors:" was cut.
static const char *const settings_columnlabels[] = {
    "Background Gradient:", "Charmap Size:",  "Default Canvas Colors:", "Default Curve:",
    "Default Simulation Colors:", "Font Colors:", "Grid Color:", "Interface Colors:",
    "Interface Font:", "Perspective FOV:", "Shade Contrast:", "Shade Glossiness:", "Toolpath Colors:",
};

static double settings_labelwidth()
{
    // Measured on every call with the interface font. The column is never narrower than
    // st_labelwidth, and it is rounded up to a whole pixel so that every label column lines up.
    float widest = (float)st_labelwidth;
    for (const char *label : settings_columnlabels)
        widest = std::max(widest, widget_glyphtextwidth(icon_blank, (float)st_rowheight, gui_interfacefont, label));
    return (double)ceilf(widest);
}

// A row of a label and one widget.
static void settings_labelrow(const char *label, double h = st_rowheight)
{
    settings_row(h);
    // The label column takes the measured width and the widget takes the rest.
    gui_rowsector(2, settings_labelwidth(), 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "%s", label);
}

// The last row: "Done", then the empty row whose place measures the window.
static int settings_done(int place, const char *element)
{
    gui_colsector(3, st_rowheight, 0.0, 1.0);
    // Returns non-zero on the frame "Done" is pressed. Each caller then runs its own done
    // function.
    return gui_namedicon(settings_id + place, element, nullptr, icon_cancel, "Done");
}

static void settings_fontlist()
{
    const int32_t current = cfg_geti(cfg_guifont);
    // font_textfonts limits the list to the text fonts. When it is zero or less, every loaded font
    // is listed.
    const int fonts = font_textfonts > 0 ? font_textfonts : font_loaded;
    // A stored index outside the loaded fonts shows an empty name rather than indexing past
    // font_slots.
    const char *name = current >= 0 && current < font_loaded ? font_slots[current].name : "";
    settings_labelrow("Interface Font:");
    gui_elementid("uisettings_font");
    // Two fonts to a row. For example, 7 fonts give (7 + 1) / 2 = 4 rows, and the last row holds
    // one font.
    const int rows = (fonts + 1) / 2;
    // The rows below are drawn only while the dropdown is open. Its height fits every row at
    // st_fontrowheight.
    if (!gui_dropdown(settings_id + st_uifont, 0.0f, 20.0f, st_fontlistwidth, st_fontrowheight * (float)rows, "%s",
                      name))
        return;
    for (int r = 0; r < rows; r++) {
        if (r < rows - 1)
            settings_row(st_fontrowheight);
        gui_rowsector(2, 1.0, 1.0);
        for (int c = 0; c < 2; c++) {
            const int i = 2 * r + c;
            // An odd count leaves the second cell of the last row without a font. That cell is
            // popped with no widget.
            if (i >= fonts) {
                gui_popframe(0);
                continue;
            }
            gui_elementid("uisettings_font%02d", i);
            if (gui_radiobutton(settings_id + st_uifontitem + i, i == current, gui_interfacefont, "%s",
                                font_slots[i].name)) {
                // The choice is written at once. The status line appears only when it differs from
                // the font in use.
                cfg_seti(cfg_guifont, i);
                if (i != gui_interfacefont)
                    sys_status("UI font changed to %s", font_slots[i].name);
            }
        }
    }
    // Reached only when the dropdown was open, so only the dropdown's window is ended.
    gui_endwindow();
}

// A label and two colour swatches.
static void settings_colorpair(const char *label, int place, const char *e1, const char *t1, int f1, const char *e2,
                               const char *t2, int f2, int swapplace = -1, const char *swapelement = nullptr,
                               const char *swaptip = nullptr)
{
    settings_row();
    // A swap button adds a fourth column of st_buttonwidth after the two swatches.
    if (swapplace >= 0)
        gui_rowsector(4, settings_labelwidth(), 1.0, 1.0, st_buttonwidth);
    else
        gui_rowsector(3, settings_labelwidth(), 1.0, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "%s", label);
    // The single | draws both swatches on every frame. With || the second swatch would be skipped
    // on a frame when the first reports a change.
    if (settings_swatch(place, e1, t1, f1) | settings_swatch(place + 1, e2, t2, f2))
        view_redraw = 1;
    if (swapplace >= 0) {
        gui_name(swapelement, swaptip);
        // The swap exchanges the two fields' colours and requests a redraw.
        if (gui_iconbutton(settings_id + swapplace, icon_swap, 0, gui_interfacefont, nullptr))
            settings_swapcolors(f1, f2);
    }
}

void settings_uidialog()
{
    settings_ensure(8);
    settings_fontlist();
    settings_colorpair("Font Colors:", st_textcolor, "uisettings_fontcolor1", "Primary font color.",
                       cfg_guitextcolour, "uisettings_fontcolor2", "Secondary font color.", cfg_guihitextcolour);
    settings_colorpair("Interface Colors:", st_widgetcolor, "uisettings_uicolor1", "Foreground UI color.",
                       cfg_guiwidgetcolour, "uisettings_uicolor2", "Background UI color.", cfg_guipanelcolour);
    settings_row();
    gui_rowsector(3, st_shortlabelwidth, 1.0, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "Panel Widths:");
    float *w = settings_working.panelwidths;
    const float left = settings_knob(st_leftwidth, "uisettings_leftwidth", nullptr, "Left: %.0fpx", w[0], 250.0f,
                                     500.0f, 1.0f);
    const float right = settings_knob(st_rightwidth, "uisettings_rightwidth", nullptr, "Right: %.0fpx", w[1], 300.0f,
                                      500.0f, 1.0f);
    // Each knob returns the working value when untouched, so the widths are written only on a
    // frame when the user turns one. Turning Left to 320 writes 320 to the record at once.
    if (left != w[0] || right != w[1])
        settings_setwidths(left, right);
    settings_labelrow("Charmap Size:", st_sliderheight);
    // The charmap size is stored in points, from 32 to 128 in steps of 4.
    settings_slider(st_charmapsize, "uisettings_charmapsize", nullptr, cfg_charmapsize, "%.0fpt", 32.0f, 128.0f, 4.0f);
    settings_row();
    settings_check(st_smallbuttons, "uisettings_smallviewbuttons", nullptr, cfg_smallviewbuttons,
                   "Small View Buttons");
    settings_row();
    settings_check(st_extendview, "uisettings_extendview",
                   "Removes bottom margins on left/right UI panels to show\nmore of the 3D view. Useful for smaller "
                   "displays.",
                   cfg_extendview, "Extend View Area");
    settings_row();
    settings_check(st_border, "uisettings_border", nullptr, cfg_guiborderwidth, "1-Pixel Border");
    settings_row();
    settings_check(st_spacing, "uisettings_spacing", nullptr, cfg_guispacing, "1-Pixel Spacing");
    settings_row();
    settings_check(st_showinputs, "uisettings_showinputs",
                   "Highlight mouse cursor and display button and\nkey presses. Useful for recording tutorial videos.",
                   cfg_guishowinputs, "Show Keyboard/Mouse Inputs");
    if (settings_done(st_uidone, "uisettings_done"))
        settings_uidone();
}

// A curve slider with its reset button.
static void settings_curverow(int place, const char *element, int offset, const char *resettip)
{
    settings_row(st_sliderheight);
    gui_rowsector(3, settings_labelwidth(), 1.0, st_buttonwidth);
    gui_label(icon_blank, 0, gui_interfacefont, "Default Curve:");
    // The curve is stored directly on 0..1 in steps of 0.01. The reset button below sets it back
    // to 0.5.
    settings_slider(place, element, nullptr, offset, "%1.2f", 0.0f, 1.0f, 0.01f);
    char reset[64];
    // The reset button's element name is the slider's with "_reset" added, for example
    // "viewsettings_canvascurve_reset".
    snprintf(reset, sizeof(reset), "%s_reset", element);
    gui_name(reset, resettip);
    // Uses place + 1, which is why each curve place in the enum is followed by its reset place.
    if (gui_iconbutton(settings_id + place + 1, icon_centre, 0, gui_interfacefont, nullptr))
        cfg_setf(offset, 0.5f);
}

struct settings_thickness {
    // A printf format that receives the field's current value in pixels.
    const char *format;
    const char *element;
    int offset;
};
// The three thickness fields. They are drawn in this order, and row i uses places st_thickness +
// 2i and + 2i + 1.
static const settings_thickness settings_thicknesses[3] = {
    {"Boundaries Thickness: %1.1fpx", "viewsettings_boundaries", cfg_boundarythickness},
    {"Paths Thickness: %1.1fpx", "viewsettings_paths", cfg_pathsthickness},
    {"Grid Thickness: %1.1fpx", "viewsettings_grid", cfg_gridthickness},
};

// A label with a plus and a minus button; the pressed step, 0 for none.
static int settings_plusminus(int place, const char *element, const char *text)
{
    settings_row();
    gui_rowsector(3, 1.0, st_buttonwidth, st_buttonwidth);
    gui_label(icon_blank, 0, gui_interfacefont, "%s", text);
    // If both buttons report a press on one frame, the later assignment wins and the step is -1.
    int step = 0;
    gui_elementid("%s_plus", element);
    if (gui_iconbutton(settings_id + place, icon_plusbutton, 0, gui_interfacefont, nullptr))
        step = 1;
    gui_elementid("%s_minus", element);
    if (gui_iconbutton(settings_id + place + 1, icon_dropopen, 0, gui_interfacefont, nullptr))
        step = -1;
    return step;
}

static void settings_thicknessrows()
{
    for (int i = 0; i < 3; i++) {
        const settings_thickness &t = settings_thicknesses[i];
        char text[64];
        // The text shows the value before this frame's press. The new value is visible from the
        // next frame.
        const float v = cfg_getf(t.offset);
        snprintf(text, sizeof(text), t.format, (double)v);
        if (int step = settings_plusminus(st_thickness + 2 * i, t.element, text)) {
            // Steps of 0.5 px, clamped to 1..8. For example, a plus at 7.8 gives 8, and a minus at
            // 1.2 gives 1.
            cfg_setf(t.offset, fminf(fmaxf(v + 0.5f * (float)step, 1.0f), 8.0f));
            view_redraw = 1;
        }
    }
}

struct settings_viewcheckbox {
    const char *label;
    const char *element;
    const char *tip;
    int offset; // -1: a working copy
};
// The entries at index 4 and 6 have offset -1. settings_viewchecksrows binds them by index to
// texturefilter and highquality, so a reorder must keep those two at the same indexes.
static const settings_viewcheckbox settings_viewchecks[] = {
    {"Fast View Update", "viewsettings_fastview", nullptr, cfg_fastview},
    {"Swap Camera Buttons", "viewsettings_swapcamera", "Swap camera pan/rotate mouse button controls.",
     cfg_swapcamerabuttons},
    {"Anti-Aliasing", "viewsettings_antialiasing", nullptr, cfg_antialiasing},
    {"GPU View Buffering", "viewsettings_gpubuffering", nullptr, cfg_gpuviewbuffering},
    {"Texture Filtering", "viewsettings_texturefiltering", nullptr, -1},
    {"Boost Layer Contrast", "viewsettings_boostcontrast", nullptr, cfg_boostcontrast},
    {"High Quality Rendering", "viewsettings_highquality", nullptr, -1},
    {"Auto-Unhide Toolpaths", "viewsettings_autounhide",
     "Automatically re-enables visibility of\ntoolpaths when an operation begins generating.", cfg_autounhide},
    {"Show Path Overlap", "viewsettings_pathoverlap", "Highlight where paths are overlapping.", cfg_pathoverlap},
};

static void settings_viewchecksrows()
{
    // Two to a row, so the dialog fits a screen of 800 rows.
    const int n = (int)(sizeof(settings_viewchecks) / sizeof(settings_viewchecks[0]));
    for (int i = 0; i < n; i++) {
        const settings_viewcheckbox &c = settings_viewchecks[i];
        // An even entry starts a row, which is split in two only when another entry follows. Nine
        // entries give five rows, and the last, "Show Path Overlap", takes the full width.
        if (i % 2 == 0) {
            settings_row();
            if (i + 1 < n)
                gui_rowsector(2, 1.0, 1.0);
        }
        if (c.offset < 0) {
            // Index 4 (Texture Filtering) edits the texturefilter working copy. Any other entry
            // with offset -1 edits highquality.
            int32_t &v = i == 4 ? settings_working.texturefilter : settings_working.highquality;
            // The working copy takes the check box's result on every frame. It reaches the record
            // only through settings_viewdone.
            v = gui_namedcheck(settings_id + st_viewcheck + i, c.element, c.tip, v != 0, c.label);
        } else if (settings_check(st_viewcheck + i, c.element, c.tip, c.offset, c.label) &&
                   c.offset == cfg_antialiasing) {
            view_redraw = 1;
        }
    }
}

void settings_viewdialog()
{
    settings_ensure(9);
    settings_colorpair("Default Canvas Colors:", st_canvas1, "viewsettings_canvascolor1",
                       "Upper-most canvas coloration.", cfg_viewcolor1, "viewsettings_canvascolor2",
                       "Bottom-most canvas coloration.", cfg_viewcolor2, st_canvasswap, "viewsettings_canvasswap",
                       "Swap canvas gradient colors.");
    settings_curverow(st_canvascurve, "viewsettings_canvascurve", cfg_canvascurve,
                      "Reset default color curve to 0.5 default.");
    settings_colorpair("Default Simulation Colors:", st_sim1, "viewsettings_simcolor1",
                       "Upper-most simulated stock\nmaterial coloration.", cfg_viewcolor3, "viewsettings_simcolor2",
                       "Bottom-most simulated stock\nmaterial coloration.", cfg_viewcolor4, st_simswap,
                       "viewsettings_simswap", "Swap simulation gradient colors.");
    settings_curverow(st_simcurve, "viewsettings_simcurve", cfg_simcurve, "Reset default color curve to 0.5 default.");
    settings_colorpair("Background Gradient:", st_background2, "viewsettings_backgroundcolor1", "Gradient upper color.",
                       cfg_backgroundcolor2, "viewsettings_backgroundcolor2", "Gradient lower color.",
                       cfg_backgroundcolor1, st_backgroundswap, "viewsettings_backgroundswap",
                       "Swap background gradient colors.");
    settings_row();
    gui_rowsector(3, settings_labelwidth(), 1.0, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "Toolpath Colors:");
    // The | draws both swatches. A new toolpath colour releases the canvas models, because they
    // are built with these colours.
    if (settings_swatch(st_rapidcolor, "viewsettings_rapidcolor", "Rapid move color.", toolpath_rapidcolor) |
        settings_swatch(st_feedcolor, "viewsettings_feedcolor", "Linear feed color.", toolpath_feedcolor))
        settings_releasemodels();
    settings_labelrow("Grid Color:");
    // A new grid colour rebuilds the grid, which is built with its colour.
    if (settings_swatch(st_gridcolor, "viewsettings_gridcolor", nullptr, cfg_viewcolor8)) {
        view_gridrebuild();
        view_redraw = 1;
    }
    settings_thicknessrows();
    settings_row();
    gui_rowsector(2, 1.0, 1.0);
    const float yaw = cfg_getf(cfg_lightyaw), pitch = cfg_getf(cfg_lightpitch);
    // On frames when the knobs are untouched they return yaw and pitch unchanged, so these writes
    // store the same values back.
    cfg_setf(cfg_lightyaw, settings_knob(st_lightyaw, "viewsettings_lightyaw", nullptr, "Light Yaw: %.1f", yaw,
                                         -180.0f, 180.0f, 1.0f));
    cfg_setf(cfg_lightpitch, settings_knob(st_lightpitch, "viewsettings_lightpitch", nullptr, "Light Pitch: %.1f",
                                           pitch, 0.0f, 90.0f, 1.0f));
    settings_labelrow("Shade Contrast:", st_sliderheight);
    settings_slider(st_contrast, "viewsettings_contrast", nullptr, cfg_shadecontrast, "%1.2f", 0.0f, 2.0f, 0.01f);
    settings_labelrow("Shade Glossiness:", st_sliderheight);
    settings_slider(st_gloss, "viewsettings_gloss", nullptr, cfg_gloss, "%1.2f", 0.0f, 1.0f, 0.01f);
    settings_labelrow("Perspective FOV:", st_sliderheight);
    settings_slider(st_fov, "viewsettings_fov", nullptr, cfg_fov, "%3.0fd", 10.0f, 60.0f, 5.0f);
    settings_row();
    gui_rowsector(2, 1.0, 1.0);
    // The framerate is stored as an integer. A turned value is rounded to the nearest, so 59.6
    // stores 60.
    const float rate = (float)cfg_geti(cfg_framerate);
    const float r = settings_knob(st_framerate, "viewsettings_framerate",
                                  "Maximum allowed refresh rate for\nthe interface and 3D view.", "Framerate: %3.0fHz",
                                  rate, 20.0f, 240.0f, 1.0f);
    if (r != rate)
        cfg_seti(cfg_framerate, (int32_t)(r + 0.5f));
    // The budget is stored as a fraction and shown in percent. A stored 0.75 shows as 75%, and a
    // turn to 80 stores 0.8.
    const float budget = cfg_getf(cfg_cpubudget) * 100.0f;
    const float b = settings_knob(st_cpubudget, "viewsettings_cpubudget", nullptr, "CPU Budget: %3.0f%%", budget,
                                  10.0f, 100.0f, 1.0f);
    if (b != budget)
        cfg_setf(cfg_cpubudget, b / 100.0f);
    settings_viewchecksrows();
    if (settings_done(st_viewdone, "viewsettings_done"))
        settings_viewdone();
}

// A slider on a working copy, changed only when the user moves it.
static void settings_copyslider(int place, const char *label, const char *element, const char *tip, const char *fmt,
                                float &value, float min, float max, float step)
{
    settings_labelrow(label, st_sliderheight);
    gui_name(element, tip);
    const int32_t id = settings_id + place;
    const float v = gui_valueslider(id, fmt, value, min, max, step);
    // The working copy changes only while the user moves the slider. Its record is written by the
    // dialog's done function.
    if (settings_touched(id))
        value = v;
}

void settings_simdialog()
{
    settings_ensure(10);
    settings_workingrecord &w = settings_working;
    settings_copyslider(st_simresolution, "Resolution:", "simsettings_resolution",
                        "Set the pixel-area of the simulation\ndepth-map, affecting performance of simulation.",
                        "%4.0fpx", w.simresolution, 512.0f, 3200.0f, 64.0f);
    // While the simulation plays its depth-map cannot change size.
    if (sim_playing)
        w.simresolution = (float)cfg_geti(cfg_simresolution);
    settings_copyslider(st_simgeometry, "Geometry:", "simsettings_geometry",
                        "Sets the amount of geometry used to render the simulation.\nReduce to improve simulation "
                        "performance if needed.",
                        "%1.2f", w.simgeometry, 0.0f, 1.0f, 0.05f);
    settings_row();
    settings_check(st_simskip, "simsettings_skiptoend", "Show completed operation\nwhen selected, rather than\nsetting "
                   "progress to zero.", cfg_simskiptoend, "Skip-to-End of Operation");
    if (settings_done(st_simdone, "simsettings_done"))
        settings_simdone();
}

// An info button beside a knob.
static void settings_info(int place, const char *element, const char *text)
{
    // Clicking the info button shows the given text in a message box.
    if (gui_namedicon(settings_id + place, element, "Info: Click me for usage information, tips, and tricks!",
                      icon_info))
        gui_calls->messagebox("Usage Information", text, 0, 3, 0);
}

// One segment-length knob with its info button.
struct settings_segmentknob {
    int place, infoplace;
    const char *element, *infoelement, *label, *info;
    int offset;
};

static void settings_segmentrow(const settings_segmentknob &k, int decimals, const float bounds[2])
{
    const bool inches = project.units == 1;
    char format[64];
    // Builds the knob's printf format from the label, the number of decimals and the unit suffix.
    // "%%" becomes a literal %, so "%.2f" is left for the knob's value.
    snprintf(format, sizeof(format), "%s: %%.%df%s", k.label, decimals, gui_unitsuffix(project.units));
    settings_row();
    gui_rowsector(2, 1.0, st_buttonwidth);
    const float v = cfg_getf(k.offset);
    // Steps of 0.001 for inch projects and 0.01 for others. The bounds come from
    // settings_segmentbounds.
    const float r = settings_knob(k.place, k.element, nullptr, format, v, bounds[0], bounds[1], inches ? 0.001f : 0.01f);
    // The length is written only when the knob was turned, because an untouched knob returns v.
    if (r != v)
        cfg_setf(k.offset, r);
    settings_info(k.infoplace, k.infoelement, k.info);
}

static void settings_segmentrows()
{
    static const settings_segmentknob minimum = {
        st_minlength, st_mininfo, "cam_minlength", "cam_minlength_info", "Minimum Segment Length",
        "Larger minimum segment lengths reduce computation and the density of\ntoolpath coordinates, at the "
        "expense of accuracy.",
        cfg_pathminlength};
    static const settings_segmentknob maximum = {
        st_maxlength, st_maxinfo, "cam_maxlength", "cam_maxlength_info", "Maximum Segment Length",
        "The maximum segment length is the longest linear cutting move. Extreme\nvalues cause poor contours or "
        "bloated G-code.",
        cfg_pathmaxlength};
    const bool inches = project.units == 1;
    float minb[2], maxb[2];
    // Both ranges come from the stored lengths before either row draws. A turn of one knob
    // therefore moves the other knob's range from the next frame on.
    settings_segmentbounds(project.units, cfg_getf(cfg_pathminlength), cfg_getf(cfg_pathmaxlength), minb, maxb);
    // Inch projects show three decimals on both knobs. Metric shows two on the minimum and one on
    // the maximum.
    settings_segmentrow(minimum, inches ? 3 : 2, minb);
    settings_segmentrow(maximum, inches ? 3 : 1, maxb);
}

static void settings_camsteps()
{
    char text[64];
    const int32_t ss = cfg_geti(cfg_supersampling);
    snprintf(text, sizeof(text), "Model-Layer Supersampling: %dx", ss);
    if (int step = settings_plusminus(st_supersample, "cam_supersampling", text))
        cfg_seti(cfg_supersampling, settings_step(ss, step, 1, 9));
    const int32_t undo = cfg_geti(cfg_undomemory);
    snprintf(text, sizeof(text), "Undo/Redo Buffer Size: %dmb", undo);
    if (int step = settings_plusminus(st_undobuffer, "cam_undobuffer", text))
        cfg_seti(cfg_undomemory, settings_step(undo, 32 * step, 32, 1024));
}

// The sliders of CNC/CAM Settings whose scale follows the project's units:
// inch projects first, the others second; a scaled value is stored divided.
struct settings_unitslider {
    const char *label, *element;
    int place, offset;
    const char *format[2];
    float min[2], max[2], step[2], scale[2];
};
// Inch settings come first, then metric. A metric rapid speed scales by 2.54, so a stored 100
// shows as 254 cm/m, and a metric rapid accel scales by 25.4. The DXF rows use the same values for
// both.
static const settings_unitslider settings_unitsliders[] = {
    {"Rapid Speed:", "cam_rapidspeed", st_rapidspeed, cfg_rapidfeed, {"%.0f\"/m", "%.0fcm/m"}, {5.0f, 10.0f},
     {500.0f, 1000.0f}, {5.0f, 10.0f}, {1.0f, 2.54f}},
    {"Rapid Accel:", "cam_rapidaccel", st_rapidaccel, cfg_rapidaccel, {"%.1f\"/s", "%.0fmm/s"}, {0.01f, 10.0f},
     {50.0f, 1250.0f}, {0.5f, 10.0f}, {1.0f, 25.4f}},
    {"DXF Tolerance:", "cam_dxftolerance", st_dxftolerance, cfg_dxftolerance, {"%1.2f", "%1.2f"}, {0.0f, 0.0f},
     {1.0f, 1.0f}, {0.05f, 0.05f}, {1.0f, 1.0f}},
    {"DXF Auto-Join:", "cam_dxfautojoin", st_dxfautojoin, cfg_dxfautojoin, {"%1.2f", "%1.2f"}, {0.0f, 0.0f},
     {1.0f, 1.0f}, {0.05f, 0.05f}, {1.0f, 1.0f}},
};

void settings_camdialog()
{
    settings_ensure(11);
    settings_workingrecord &w = settings_working;
    const bool inches = project.units == 1;
    settings_row();
    gui_elementid("cam_projectunits");
    gui_tooltip("Units of measure that new projects use. Toolpaths are converted to\nthe post-processor's units "
                "when G-code is exported.");
    // The press changes only the working copy. Any value other than 2 shows as "Inches" and
    // becomes 2 when pressed. The sliders below follow the current project's units, not this
    // value.
    if (gui_button(settings_id + st_units, gui_interfacefont, 1, "Default Project Units: %s",
                   w.projunits == 2 ? "Metric" : "Inches"))
        w.projunits = w.projunits == 2 ? 1 : 2;
    settings_copyslider(st_canvasquality, "Canvas Quality:", "cam_canvasquality", nullptr, "%1.2f", w.canvasquality,
                        0.0f, 1.0f, 0.05f);
    settings_copyslider(st_canvasgeometry, "Canvas Geometry:", "cam_canvasgeometry", nullptr, "%1.2f",
                        w.canvasgeometry, 0.0f, 1.0f, 0.05f);
    settings_row();
    settings_check(st_autoapply, "cam_canvasautoapply",
                   "Automatically apply changes made within the 3D view to\ntheir respective properties without "
                   "clicking Apply.",
                   cfg_canvasautoapply, "Canvas Auto-Apply");
    settings_row();
    gui_rowsector(2, 1.0, st_buttonwidth);
    // Toolpath simplify is stored as a fraction and shown in percent. A turn to 12.5 stores 0.125.
    const float simplify = cfg_getf(cfg_pathsimplify) * 100.0f;
    const float s = settings_knob(st_simplify, "cam_simplify", nullptr, "Toolpath Simplify: %.1f%%", simplify, 0.0f,
                                  100.0f, 0.1f);
    if (s != simplify)
        cfg_setf(cfg_pathsimplify, s / 100.0f);
    settings_info(st_simplifyinfo, "cam_simplify_info",
                  "Toolpath simplification sets the coarseness of calculated contours.");
    settings_segmentrows();
    settings_row();
    const float troch = cfg_getf(cfg_trochoidstep);
    const float t = settings_knob(st_trochoid, "cam_trochoidstep", "Angle step for trochoidal cuts.\nHigher = fewer "
                                  "moves per cut.", "Trochoidal Angle Step: %.1fdeg", troch, 1.0f, 25.0f, 0.1f);
    if (t != troch)
        cfg_setf(cfg_trochoidstep, t);
    for (const settings_unitslider &u : settings_unitsliders) {
        // k selects the inch (0) or metric (1) column of each slider row from the current
        // project's units.
        const int k = inches ? 0 : 1;
        settings_labelrow(u.label, st_sliderheight);
        settings_slider(u.place, u.element, nullptr, u.offset, u.format[k], u.min[k], u.max[k], u.step[k], u.scale[k]);
    }
    settings_camsteps();
    settings_row();
    settings_check(st_physicalsvg, "cam_physicalsvgunits",
                   "Whether to import/export SVG paths in physical\nunits rather than canvas resolution pixels.",
                   cfg_physicalsvgunits, "Physical SVG I/O Units");
    if (settings_done(st_camdone, "cam_done"))
        settings_camdone();
}

void settings_themesdialog()
{
    settings_ensure(13);
    settings_row(st_noteheight);
    gui_label(icon_blank, 0, gui_interfacefont, "%s",
              "These are provided for convenience.\nIndividual colors and fonts can be\ncustomized via the UI "
              "Settings and\nView Settings dialogs.");
    for (int i = 0; i < settings_themecount; i++) {
        settings_row();
        gui_elementid("%s", settings_themes[i].element);
        // A theme writes its colours, and its font and canvas colours where those options are set,
        // as soon as its button is pressed.
        if (gui_button(settings_id + st_theme + i, gui_interfacefont, 1, "%s", settings_themes[i].name))
            settings_applytheme(i);
    }
    settings_row();
    settings_check(st_themefont, "themes_font", "Change the UI font to that of a chosen theme's.", cfg_themefont,
                   "Apply Theme Font");
    settings_row();
    settings_check(st_themecanvas, "themes_canvascolors",
                   "Automatically changes the current project's\ncanvas/simulation colors to a chosen theme's.",
                   cfg_themecanvas, "Apply Theme Canvas/Sim Colors");
    // The theme buttons and check boxes write at once, so "Done" only closes and saves.
    if (settings_done(st_themesdone, "themes_done"))
        settings_close();
}

void settings_registerdialogs()
{
    // UI, View and Simulation Settings register their done functions in the last slot. CNC/CAM
    // registers settings_camescape there, which restores the fields it wrote as their widgets
    // moved. Themes registers none.
    dialogs_register({dialog_uisettings, 375.0f, icon_blank, "UI Settings", nullptr, settings_uidialog,
                      dialogs_keepwhole, nullptr, nullptr, settings_uidone});
    dialogs_register({dialog_viewsettings, 450.0f, icon_blank, "View Settings", nullptr, settings_viewdialog,
                      dialogs_keepwhole, nullptr, nullptr, settings_viewdone});
    dialogs_register({dialog_simsettings, 400.0f, icon_blank, "Simulation Settings", nullptr, settings_simdialog,
                      dialogs_keepwhole, nullptr, nullptr, settings_simdone});
    dialogs_register({dialog_camsettings, 400.0f, icon_blank, "CNC/CAM Settings", nullptr, settings_camdialog,
                      dialogs_keepwhole, nullptr, nullptr, settings_camescape});
    dialogs_register({dialog_themes, 350.0f, icon_blank, "Predefined Themes", nullptr, settings_themesdialog,
                      dialogs_keepwhole, nullptr, nullptr, nullptr});
}
