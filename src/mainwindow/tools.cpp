// The tools mode. Contents:
//   working copy  - loading the editor from a tool, formatting its texts
//   actions       - select, choose a type, apply, remove, library, clear
//   tools panel   - the list of the ten tools on the left
//   tool editor   - the right column's fields by tool type
// A tool that reaches cam_settool is used by every generator and by the
// stepover switches that divide by its cutting diameter, so Apply refuses
// any dimension that is not a positive finite number.
#include "mainwindow/tools.h"
#include "gui/widgets/named.h"
#include "mainwindow/elementids.h"

#include "cam/cam.h"
#include "cam/tool.h"
#include "gui/calls.h"
#include "gui/dialog.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/numbers.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/textfield.h"
#include "gui/widgets/values.h"
#include "mainwindow/opeditor.h"
#include "mainwindow/toollib.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/project.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/convert.h"
#include "sys/log.h"
#include "view/modes.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// The working copy shown in the editor. Edits reach the project tool only through tools_apply,
// which passes these values to cam_settool; tools_texts holds the field texts for the lengths and
// the type value, rebuilt from tools_edit by tools_formattexts.
tools_editvalues tools_edit;
tools_edittexts tools_texts;

// Panel buttons use this id plus the id_ place (offsets 0 to 4). A tool row n uses tools_rowid +
// n, so rows 1 to 10 take offsets 11 to 20, below the editor's block at 30.
constexpr int32_t tools_id = elementids_base(eid_tools);    // panel buttons: this plus their place below
constexpr int32_t tools_rowid = tools_id + 10; // the ten tool rows
constexpr int32_t tools_editid = tools_id + 30; // editor members: this plus their place below
constexpr float tools_rowheight = 30.0f;
constexpr float tools_knobheight = 60.0f;

// Offsets from tools_id for the panel's own buttons and for the selected row's save, load and
// remove buttons.
enum { id_loadlibrary, id_clearlist, id_save, id_load, id_remove };
// ed_typeitem holds one id per dropdown item, for types 1 to 4, so ed_units starts four later.
// That gives ed_units 6 and ed_done 14, which the assert below keeps inside the block of
// eid_tools.
enum {
    ed_name, ed_type, ed_typeitem, ed_units = ed_typeitem + 4, ed_flutes, ed_total, ed_flute, ed_diameter, ed_value,
    ed_ramp, ed_apply, ed_done
};
// The dropdown's id built here must equal tools_typelistid from tools.h; the assert fails the
// build if the enum shifts.
static_assert(tools_editid + ed_type == tools_typelistid);
static_assert(elementids_holds(eid_tools, tools_editid + ed_done));

// Indexed by the tool type value, so the order must follow the type numbers: tools_typelist reads
// tools_typenames[type] for tool_cylinder through tool_taperball.
static const char *const tools_typenames[5] = {"None", "Cylinder", "Tapered", "V-Bit", "Tapered Ball"};
static const int tools_typeicons[5] = {icon_none, icon_toolcylinder, icon_tooltapered, icon_toolvbit,
                                       icon_tooltaperedball};

// Any value outside 0..4 gets None's icon, for example a negative signed library type.
int tools_typeicon(int type)
{
    return type >= 0 && type <= 4 ? tools_typeicons[type] : tools_typeicons[0];
}

const char *tools_typename(int type)
{
    return type >= 0 && type <= 4 ? tools_typenames[type] : tools_typenames[0];
}

// While the project blocks the tool panel, the buttons that change tools are drawn as plain
// labels.
int tools_busy()
{
    return project_blocking(busy_toolpanel) != 0;
}

// ---- working copy ----

static void tools_formatlength(char *text, int32_t units, float value)
{
    // The decimal count comes from gui_unitdecimals for the tool's own units and the value, and
    // str_trimzeros then shortens the printed text.
    snprintf(text, tools_textmax, "%.*f", (int)gui_unitdecimals(units, value), (double)value);
    str_trimzeros(text);
}

// Must run after any change to a value or to the units, or the fields keep showing old text. A
// cylinder's value is a corner radius, printed as a length; other types' value is an angle with
// one decimal, so 60 shows as "60.0".
void tools_formattexts()
{
    const tools_editvalues &e = tools_edit;
    tools_formatlength(tools_texts.total, e.units, e.length);
    tools_formatlength(tools_texts.flute, e.units, e.flutelength);
    tools_formatlength(tools_texts.diameter, e.units, e.flutediameter);
    if (e.type == tool_cylinder)
        tools_formatlength(tools_texts.value, e.units, e.value);
    else
        snprintf(tools_texts.value, tools_textmax, "%3.1f", (double)e.value);
}

// The ramp knob's range. A tool never given an angle holds 0, and a ramp at
// slope 0 never gets down: every ramped or helical entry with it would
// become a plunge, so the editor shows and applies the knob's least angle.
static float tools_holdramp(float angle)
{
    // Written as a negated comparison so NaN, which fails every comparison, also becomes 1. So 0
    // and 0.5 give 1, 30 stays 30, and 80 gives 75.
    if (!(angle >= 1.0f))
        return 1.0f;
    return fminf(angle, 75.0f);
}

void tools_loadeditor(int n)
{
    // n counts from 1, and there is no range check here: callers pass 1..cam_maxtools.
    const tool &t = cam_tools[n - 1];
    tools_editvalues &e = tools_edit;
    e.type = t.type;
    e.units = t.units;
    // Kept as a float because the flutes slider reads and returns floats.
    e.flutes = (float)t.flutes;
    e.length = t.length;
    e.flutelength = t.flutelength;
    e.flutediameter = t.flutediameter;
    e.value = t.aux;
    e.rampangle = tools_holdramp(t.rampangle);
    // An empty slot gets a name from its number (slot 3 gives "tool03"), two flutes and the
    // project's units. Its type stays none, so the editor shows only the common fields.
    if (t.type == tool_none) {
        snprintf(e.name, sizeof(e.name), "tool%02d", n);
        e.flutes = 2.0f;
        e.units = (int32_t)project.units;
    } else {
        snprintf(e.name, sizeof(e.name), "%s", project.tools[n - 1].name);
    }
    tools_formattexts();
}

// The type value's own range: a corner radius within half the diameter,
// the bit angle 10..170, a taper 0..90.
static float tools_clampvalue(int type, float value, float diameter)
{
    // A cylinder's radius is held to plus or minus half the diameter: diameter 6 with 4 gives 3,
    // and with -5 gives -3. A V-bit's 5 becomes 10, and a taper of 95 becomes 90.
    switch (type) {
    case tool_cylinder:
        return fmaxf(-0.5f * diameter, fminf(value, 0.5f * diameter));
    case tool_vbit:
        return fmaxf(10.0f, fminf(value, 170.0f));
    case tool_tapered:
    case tool_taperball:
        return fmaxf(0.0f, fminf(value, 90.0f));
    }
    // tool_none and unknown types keep their value.
    return value;
}

// ---- actions ----

void tools_select(int n)
{
    // gui_selectedtool counts from 0. Selecting reloads the working copy from cam_tools, so
    // unapplied edits are dropped.
    gui_selectedtool = n - 1;
    gui_sidepanel = sidepanel_tool;
    gui_unappliedchanges = 0;
    tools_loadeditor(n);
}

// tools_edit is left as it is; the editor hides it because the selection is now -1.
void tools_deselect()
{
    gui_selectedtool = -1;
    gui_sidepanel = sidepanel_none;
    gui_unappliedchanges = 0;
}

void tools_settype(int type)
{
    // Choosing none, or the type already shown, changes nothing, so edits are not marked
    // unapplied.
    if (type < tool_cylinder || type > tool_taperball || type == tools_edit.type)
        return;
    tools_editvalues &e = tools_edit;
    // Leaving none gives the same defaults tools_loadeditor gives an empty slot.
    if (e.type == tool_none) {
        e.flutes = 2.0f;
        e.units = (int32_t)project.units;
    }
    e.type = type;
    // A type never applied has nothing remembered: the values stay.
    const int i = 4 * (type - 1);
    // Only tools_apply writes these entries, and only after the diameter passed the above-zero
    // check, so a positive stored diameter marks a type that has been applied before.
    if (cfg_getf(cfg_tooldefdiameter + i) > 0.0f) {
        e.length = cfg_getf(cfg_tooldeftotal + i);
        e.flutelength = cfg_getf(cfg_tooldefflute + i);
        e.flutediameter = cfg_getf(cfg_tooldefdiameter + i);
        e.value = cfg_getf(cfg_tooldefvalue + i);
        e.rampangle = tools_holdramp(cfg_getf(cfg_tooldeframp + i));
    }
    // Values carried over from the previous type are brought into the new type's range. A corner
    // radius of 3 taken over as a V-bit angle becomes 10.
    e.value = tools_clampvalue(type, e.value, e.flutediameter);
    tools_formattexts();
    gui_unappliedchanges = 1;
}

// The two fields whose meaning depends on the type: name, label, tooltip.
struct tools_fielddef {
    const char *name, *label, *tip;
};
// One row per type, 1 to 4, in type order. Entry [0] describes the diameter field and [1] the
// value field; tapered and tapered ball share the taper angle.
static const tools_fielddef tools_typedefs[4][2] = {
    {{"tool_flutediameter", "Flute Diameter", "Width of fluted section of cutter."},
     {"tool_cornerradius", "Corner Radius",
      "Radius of rounded end mill flutes. e.g. half of flute diameter = ballnose.\nNegative values invert radius for "
      "router-style cutters."}},
    {{"tool_tipdiameter", "Tip Diameter", "Diameter of flat-tip/truncation."},
     {"tool_taperangle", "Taper Angle", "Angle between shank and flutes."}},
    {{"tool_bitdiameter", "Bit Diameter", "Diameter of widest point of cutting flutes."},
     {"tool_bitangle", "Bit Angle", "Angle of tool tip."}},
    {{"tool_ballradius", "Ball Radius", "Radius of ball-nose tip."},
     {"tool_taperangle", "Taper Angle", "Angle between shank and flutes."}},
};

// The type's two fields; an undefined type's refusals name the cylinder's.
static const tools_fielddef *tools_typefielddefs(int type)
{
    // tool_none maps to the cylinder's row, so refusals for an unset type use the cylinder's
    // labels.
    return tools_typedefs[type >= tool_cylinder && type <= tool_taperball ? type - 1 : 0];
}

// The field a tool cannot be applied with, null when it can; why is the
// box's text.
static const char *tools_fault(const tools_editvalues &e, char *why, size_t size)
{
    // Checks run in this order and the first failure is reported. The three lengths must be finite
    // and above zero; the value only needs to be finite, because a corner radius may be zero or
    // negative. A diameter of 0 gives "The Flute Diameter must be a number above zero."
    const tools_fielddef *defs = tools_typefielddefs(e.type);
    const char *valuelabel = defs[1].label;
    const struct {
        const char *field;
        float value;
        int positive;
    } checks[] = {
        {defs[0].label, e.flutediameter, 1},
        {"Flute Length", e.flutelength, 1},
        {"Total Length", e.length, 1},
        {valuelabel, e.value, 0},
    };
    for (const auto &c : checks) {
        if (std::isfinite(c.value) && (!c.positive || c.value > 0.0f))
            continue;
        snprintf(why, size, c.positive ? "The %s must be a number above zero." : "The %s must be a number.", c.field);
        return c.field;
    }
    // tan(90) is unbounded: the cutting diameter would be ~1e16.
    if ((e.type == tool_tapered || e.type == tool_taperball) && e.value >= 90.0f) {
        snprintf(why, size, "The Taper Angle must be below 90 degrees.");
        return valuelabel;
    }
    return nullptr;
}

int tools_apply()
{
    // With nothing selected, n is 0 and nothing is applied.
    const int n = gui_selectedtool + 1;
    tools_editvalues &e = tools_edit;
    if (n < 1 || n > cam_maxtools || e.type == tool_none)
        return 0;
    // The V-bit's flute length is derived from its diameter and angle before validation, so the
    // derived length is what gets checked and stored.
    if (e.type == tool_vbit)
        cam_tooldiameter(tool_vbit, e.flutediameter, &e.flutelength, e.value, 0.0f);
    char why[160];
    // On refusal nothing is stored: the remembered defaults and the project tool stay as they
    // were.
    if (const char *field = tools_fault(e, why, sizeof(why))) {
        sys_log("tools_apply: tool%02d not applied, bad %s", n, field);
        gui_calls->messagebox("Tool Parameters", why, 0, 4, 0);
        return 0;
    }
    e.rampangle = tools_holdramp(e.rampangle);
    // Stored signed, as in the library slots: positive for inches (units 1), negative otherwise.
    cfg_seti(cfg_lasttooltype, e.units == 1 ? e.type : -e.type);
    // A flute longer than the tool raises the total length: flute 25 with total 20 makes the total
    // 25, and its text is rewritten to show it.
    if (e.flutelength > e.length) {
        e.length = e.flutelength;
        tools_formatlength(tools_texts.total, e.units, e.length);
    }
    // These are the per-type values that tools_settype loads the next time this type is chosen.
    const int i = 4 * (e.type - 1);
    cfg_setf(cfg_tooldeftotal + i, e.length);
    cfg_setf(cfg_tooldefflute + i, e.flutelength);
    cfg_setf(cfg_tooldefdiameter + i, e.flutediameter);
    cfg_setf(cfg_tooldefvalue + i, e.value);
    cfg_setf(cfg_tooldeframp + i, e.rampangle);
    // If cam_settool fails, gui_unappliedchanges stays set and opeditor_tool is untouched.
    if (!cam_settool(n, e.name, e.type, e.units, (int)e.flutes, e.flutediameter, e.flutelength, e.value, e.length,
                     e.rampangle))
        return 0;
    gui_unappliedchanges = 0;
    // The operation editor now points at the tool just applied.
    opeditor_tool = n;
    return 1;
}

int tools_remove(int n)
{
    // Nothing changes unless the box is confirmed.
    if (!gui_calls->messagebox("Delete Tool", "Are you sure you want to remove this tool from the project?", 2, 4, 0))
        return 0;
    const tool &t = cam_tools[n - 1];
    // The slot becomes tool_none but keeps its units, flutes, dimensions and ramp angle.
    if (!cam_settool(n, "None", tool_none, t.units, t.flutes, t.flutediameter, t.flutelength, t.aux, t.length,
                     t.rampangle))
        return 0;
    // Reselecting reloads the editor, which now shows the empty-slot defaults.
    if (gui_selectedtool == n - 1)
        tools_select(n);
    return 1;
}

int tools_loadlibrary()
{
    if (!gui_calls->messagebox("Load Library",
                               "Are you sure you want to load your tool library to your project's tools list?\n\n"
                               "Existing tools will be overwritten by the corresponding library slot tool "
                               "definition. Operations using existing tools will need a new tool chosen and their "
                               "toolpaths recalculated.",
                               2, 4, 0))
        return 0;
    int loaded = 0;
    // The filled library slots are packed into the project tools from tool 1 in slot order: slots
    // 0 and 5 become tools 1 and 2. Loading stops when the project tools are full or at the first
    // failed cam_settool; any tools past the last loaded one keep their definitions.
    for (int slot = 0; slot < cfg_toolcount && loaded < cam_maxtools; slot++) {
        toollib_slot s = toollib_read(slot);
        if (s.type == 0)
            continue;
        // A negative library type means metric: -3 loads as type 3 in units 2.
        if (cam_settool(loaded + 1, s.name, s.type < 0 ? -s.type : s.type, s.type < 0 ? 2 : 1, s.flutes,
                        s.flutediameter, s.flutelength, s.value, s.length, s.rampangle))
            loaded++;
        else
            break;
    }
    sys_status("loaded %d tools...", loaded);
    // The editor closes so it cannot show a working copy taken from a replaced tool.
    tools_deselect();
    return loaded;
}

int tools_clearlist()
{
    if (!gui_calls->messagebox("Clear Tools",
                               "Are you sure you want to clear this project's tools list?\n\nAny project operations "
                               "will need to have their tools re-defined and toolpaths recalculated.",
                               2, 4, 0))
        return 0;
    // If a tool is selected, the editor reloads it from the reset list.
    cam_settooldefaults();
    if (gui_selectedtool >= 0)
        tools_select(gui_selectedtool + 1);
    return 1;
}

int tools_done()
{
    // The box appears only when there are unapplied edits.
    if (gui_unappliedchanges &&
        !gui_calls->messagebox("Discard Tool Changes?", "Discard any changes to the tool that have not been applied?",
                               2, 4, 0))
        return 0;
    tools_deselect();
    return 1;
}

// ---- tools panel ----

static void tools_row(float h)
{
    gui_colsector(2, (double)h, 1.0);
}

// A button that cannot act now is a plain label with its icon.
static int tools_button(const char *name, int32_t id, int icon, int enabled, const char *label)
{
    // Returns 0 so the caller's action can never run while the button is disabled.
    if (!enabled) {
        gui_label(icon, 0, gui_interfacefont, "%s", label);
        return 0;
    }
    return gui_namedicon(id, name, nullptr, icon, label);
}

static void tools_drawrow(int n)
{
    // A selected row is split into five cells: number, name button, then save, load and remove.
    const int selected = gui_selectedtool == n - 1;
    const tool &t = cam_tools[n - 1];
    if (selected)
        gui_rowsector(5, tools_rowheight, 1.0, tools_rowheight, tools_rowheight, tools_rowheight);
    else
        gui_rowsector(2, tools_rowheight, 1.0);
    gui_centerlabel(gui_interfacefont, "%02d", n);
    const gui_rect *cell = gui_topsector();
    char shown[project_maxname + 4];
    // The name is cut to fit its cell; with no cell the width passed is 0.
    gui_fittext(shown, sizeof(shown), project.tools[n - 1].name, cell ? cell->w : 0.0f, gui_interfacefont);
    gui_elementid("tool%02d", n);
    if (t.type == tool_none)
        gui_inactivelook();
    // A click on the row already selected does nothing, so its working copy is not reloaded.
    if (gui_iconbutton(tools_rowid + n, tools_typeicon(t.type), 0, gui_interfacefont, "%s", shown) && !selected)
        tools_select(n);
    if (!selected)
        return;
    gui_tooltip("Save tool definition to library.");
    // An empty tool has nothing to save, so Save is disabled for it. Load stays enabled even while
    // the panel is blocked.
    if (tools_button("tool_save", tools_id + id_save, icon_save, t.type != tool_none, ""))
        toollib_open(toollib_savemode, n);
    gui_tooltip("Load tool definition from library.");
    if (tools_button("tool_load", tools_id + id_load, icon_open, 1, ""))
        toollib_open(toollib_loadmode, n);
    gui_tooltip("Remove tool from project.");
    if (tools_button("tool_remove", tools_id + id_remove, icon_none, !tools_busy(), ""))
        tools_remove(n);
}

void tools_panel()
{
    // With no sector nothing is drawn, and no frame is popped either.
    if (!gui_topsector())
        return;
    tools_row(tools_rowheight);
    if (tools_button("tools_loadlibrary", tools_id + id_loadlibrary, icon_open, !tools_busy(), "Load Library to List"))
        tools_loadlibrary();
    tools_row(tools_rowheight);
    gui_tooltip("Resets the project's tools list.");
    if (tools_button("tools_clearlist", tools_id + id_clearlist, icon_toolsmode, !tools_busy(), "Clear Tools List"))
        tools_clearlist();
    for (int n = 1; n <= cam_maxtools; n++) {
        tools_row(tools_rowheight);
        tools_drawrow(n);
    }
    gui_popframe(0);
}

// ---- tool editor ----

// A dragged value changes the working copy and marks it unapplied.
static void tools_take(float *field, float value)
{
    // An unchanged value does not mark the edit, so redrawing the slider or knob each frame leaves
    // gui_unappliedchanges alone.
    if (value == *field)
        return;
    *field = value;
    gui_unappliedchanges = 1;
}

// A tool is measured in inches or in millimetres, never without units.
static const char *tools_unitsuffix()
{
    // Any units value other than 1 is shown as metric.
    return gui_unitsuffix(tools_edit.units == 1 ? 1 : 2);
}

// A length field: its value follows the text when an edit ends.
static int tools_lengthfield(const char *name, int32_t id, const char *label, const char *tip, char *text,
                             float *value)
{
    tools_row(tools_rowheight);
    // Returns 0 until an edit ends. Text that does not parse leaves the value as it was, unmarked,
    // though the field keeps the typed text.
    if (!gui_lengthfield(id, name, tip, icon_blank, label, tools_edit.units == 1 ? 1 : 2, text, 1, tools_textmax - 1))
        return 0;
    float v;
    if (sscanf(text, "%f", &v) != 1)
        return 0;
    *value = v;
    gui_unappliedchanges = 1;
    return 1;
}

// The type's value: an angle in degrees or the corner radius, clamped.
static void tools_valuefield(const char *name, const char *label, const char *tip)
{
    tools_editvalues &e = tools_edit;
    tools_row(tools_rowheight);
    gui_name(name, tip);
    // A cylinder's corner radius is a length; the other types' values are angles.
    const char *suffix = e.type == tool_cylinder ? tools_unitsuffix() : "deg";
    if (!gui_textfield(tools_editid + ed_value, icon_blank, label, suffix, tools_texts.value, 1, tools_textmax - 1))
        return;
    float v;
    // The parsed value is clamped, and the texts are rewritten to match: 200 typed for a V-bit
    // shows "170.0". Text that does not parse is still marked as a change and is replaced by the
    // old value.
    if (sscanf(tools_texts.value, "%f", &v) == 1)
        e.value = tools_clampvalue(e.type, v, e.flutediameter);
    gui_unappliedchanges = 1;
    tools_formattexts();
}

static void tools_diameterfield(const char *name, const char *label, const char *tip)
{
    tools_editvalues &e = tools_edit;
    if (!tools_lengthfield(name, tools_editid + ed_diameter, label, tip, tools_texts.diameter, &e.flutediameter))
        return;
    // A new diameter reclamps the corner radius: radius 3 with diameter 4 becomes 2.
    e.value = tools_clampvalue(e.type, e.value, e.flutediameter);
    tools_formattexts();
}

static void tools_flutefield()
{
    tools_editvalues &e = tools_edit;
    if (e.type != tool_vbit) {
        tools_lengthfield("tool_flutelength", tools_editid + ed_flute, "Flute Length",
                          "Tool's cutting depth, the length of\nthe fluted portion of the tool.", tools_texts.flute,
                          &e.flutelength);
        return;
    }
    // The generators derive a V-bit's flute length the same way.
    float l = e.flutelength;
    cam_tooldiameter(tool_vbit, e.flutediameter, &l, e.value, 0.0f);
    if (l != e.flutelength) {
        e.flutelength = l;
        tools_formatlength(tools_texts.flute, e.units, l);
    }
    tools_row(tools_rowheight);
    gui_tooltip("Flute length calculated automatically.");
    gui_label(icon_blank, 0, gui_interfacefont, "Flute Length: %s%s", tools_texts.flute, tools_unitsuffix());
}

static void tools_typefields()
{
    const tools_fielddef *f = tools_typefielddefs(tools_edit.type);
    tools_diameterfield(f[0].name, f[0].label, f[0].tip);
    tools_valuefield(f[1].name, f[1].label, f[1].tip);
}

static void tools_typelist()
{
    tools_row(tools_rowheight);
    const gui_rect *cell = gui_topsector();
    // Without a cell the list is 200 wide.
    const float w = cell ? cell->w : 200.0f;
    gui_tooltip("Tool profile shape.");
    gui_elementid("tool_type");
    // The items and gui_endwindow are drawn only when gui_dropdown returns nonzero. The list is
    // four rows tall.
    if (!gui_dropdown(tools_editid + ed_type, 0.0f, 20.0f, w, 4.0f * tools_rowheight, "Type: %s",
                      tools_typename(tools_edit.type)))
        return;
    for (int type = tool_cylinder; type <= tool_taperball; type++) {
        if (type < tool_taperball)
            tools_row(tools_rowheight);
        // Item ids run from ed_typeitem to ed_typeitem + 3, one per type.
        if (gui_iconbutton(tools_editid + ed_typeitem + type - 1, tools_typeicon(type), 0, gui_interfacefont, "%s",
                           tools_typenames[type]))
            tools_settype(type);
    }
    gui_endwindow();
}

static void tools_commonfields()
{
    tools_editvalues &e = tools_edit;
    tools_row(tools_rowheight);
    gui_tooltip("Edit tool name.");
    gui_elementid("tool_name");
    // One byte of the name is kept for the terminator.
    if (gui_textfield(tools_editid + ed_name, icon_blank, "Name", nullptr, e.name, 0, (int32_t)sizeof(e.name) - 1))
        gui_unappliedchanges = 1;
    tools_typelist();
    tools_row(tools_rowheight);
    gui_tooltip("Switch measurement units\nof tool's dimensions.");
    gui_elementid("tool_units");
    if (gui_iconbutton(tools_editid + ed_units, icon_blank, 0, gui_interfacefont, "%s",
                       e.units == 1 ? "Inches" : "Metric")) {
        // Only the units change, not the numbers: 6.35 stays 6.35 in inches. The texts are
        // rewritten with the decimals for the new units.
        e.units = e.units == 1 ? 2 : 1;
        tools_formattexts();
        gui_unappliedchanges = 1;
    }
    tools_row(tools_rowheight);
    gui_rowsector(2, 80.0, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "Flutes:");
    gui_tooltip("The tool's number of cutting teeth.");
    gui_elementid("tool_flutes");
    // Whole flutes, from 1 to 12.
    tools_take(&e.flutes, gui_valueslider(tools_editid + ed_flutes, "%.0f", e.flutes, 1.0f, 12.0f, 1.0f));
    tools_lengthfield("tool_totallength", tools_editid + ed_total, "Total Length", "Distance from tool tip to chuck.",
                      tools_texts.total, &e.length);
}

static void tools_rampknob()
{
    tools_editvalues &e = tools_edit;
    tools_row(tools_knobheight);
    gui_tooltip("Angle for ramping and\nhelical entry cuts.");
    gui_elementid("tool_rampangle");
    // The knob's 1 to 75 range matches tools_holdramp, so a loaded angle always sits on the knob.
    tools_take(&e.rampangle,
               gui_valueknob(tools_editid + ed_ramp, "Ramp Angle: %2.0f", e.rampangle, 1.0f, 75.0f, 1.0f));
}

static void tools_applyrow()
{
    const tools_editvalues &e = tools_edit;
    tools_row(tools_rowheight);
    gui_rowsector(2, 1.0, 1.0);
    gui_tooltip("Apply parameters to selected tool.");
    // Apply is disabled while the panel is blocked and for an empty type, which tools_apply would
    // refuse anyway.
    if (tools_button("tool_apply", tools_editid + ed_apply, icon_panelapply, !tools_busy() && e.type != tool_none,
                     "Apply"))
        tools_apply();
    gui_tooltip("Deselect tool definition.");
    if (tools_button("tool_done", tools_editid + ed_done, icon_paneldone, 1, "Done"))
        tools_done();
}

void tools_editor()
{
    if (!gui_topsector())
        return;
    tools_row(tools_rowheight);
    gui_label(icon_toolsmode, 0, gui_interfacefont, "Tool Parameters");
    // With no valid selection only the heading is drawn.
    if (gui_selectedtool < 0 || gui_selectedtool >= cam_maxtools) {
        gui_popframe(0);
        return;
    }
    tools_commonfields();
    // An empty tool shows only the name, type, units, flutes and total length.
    if (tools_edit.type != tool_none) {
        tools_flutefield();
        tools_typefields();
        tools_rampknob();
    }
    tools_applyrow();
    gui_popframe(0);
}
