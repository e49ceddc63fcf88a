// The operation editor's head and buttons, and Apply's checks of the
// working copy. The checks come first and change nothing when one refuses;
// the editor then hands a camop record to cam_applyoperation, which changes
// the tables. The wait for a save is bounded, lets the frame mutex go, and
// ends on quit.
#include "mainwindow/opapply.h"
#include "mainwindow/elementids.h"

#include "cam/applyop.h"
#include "cam/cam.h"
#include "cam/export.h"
#include "cam/generate.h"
#include "cam/tool.h"
#include "gui/calls.h"
#include "gui/drawlist.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/textfield.h"
#include "gui/widgets/widget.h"
#include "mainwindow/opeditor.h"
#include "mainwindow/operations.h"
#include "mainwindow/optypes.h"
#include "mainwindow/toollib.h"
#include "mainwindow/tools.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/project.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/waits.h"
#include "view/modes.h"
#include "view/readout.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

double opapply_savelimit = 600.0;

namespace {

// The head is packed into three short rows: with the longest type options
// Apply must still end above the status line of an 800-pixel window.
constexpr float opapply_headheight = 28.0f;
constexpr double opapply_grouplabel = 116.0; // pixels of "Layer Group:" with its padding
constexpr float opapply_namefloor = 100.0f;   // "Name: " and about seven characters of the name

enum : int32_t {
    id_name = elementids_base(eid_opapply),
    id_type,
    id_tool,
    id_toolitem, // 10 entries
    id_toolalert = id_toolitem + 10,
    id_loadtool,
    id_group, // 10 groups
    id_apply = id_group + 10,
    id_done,
};
static_assert(elementids_holds(eid_opapply, id_done));

int opapply_box(const char *text)
{
    return gui_calls->messagebox("Kerfmill", text, 0, 4, 0);
}

const char *opapply_typename(int type)
{
    return type >= 0 && type < camop_types ? camop_typenames[type] : "None";
}

} // namespace

// ---------------------------------------------------------------- checks

// Steps 2 to 8 of Apply on the working copy: 0 after the box of the first
// that refuses. Clamped values have their fields rewritten.
static int opapply_check(opeditor_record &r)
{
    const int32_t units = (int32_t)project.units;
    if (!opeditor_toolvalid(r.tool)) {
        opapply_box("The operation does not have a valid tool specified!");
        return 0;
    }
    if (r.type == optype_stipple && opeditor_auxf(r, 1) + opeditor_auxf(r, 2) < 0.0001f) {
        opapply_box("The stipple operation requires that either minimum size or modulate size are non-zero to "
                    "produce stipples with a non-zero diameter.");
        return 0;
    }
    if (r.type == optype_stipple || r.type == optype_dither)
        r.z_max = project.size[2];
    if (!opeditor_is(r.type, {optype_medial, optype_profile, optype_offset2d, optype_trochoid2d, optype_drill}) && r.z_max > project.size[2] - r.stock) {
        r.z_max = project.size[2] - r.stock;
        opeditor_formatlength(r.text[opeditor_maxtext], r.z_max, units);
    }
    if (!r.ignoretool && !opeditor_is(r.type, {optype_medial, optype_dither})) {
        const float flute = cam_tools[r.tool - 1].flutelength * cam_toolunitsfactor(r.tool);
        if (r.z_doc > flute) {
            r.z_doc = flute;
            opeditor_formatlength(r.text[opeditor_doctext], r.z_doc, units);
        }
    }
    if (std::fabs(r.step) < 0.0001f && !opeditor_is(r.type, {optype_medial, optype_offset25, optype_dither, optype_paths, optype_tessellate, optype_drill})) {
        opapply_box("The selected operation type cannot have a cut stepover size of zero!");
        return 0;
    }
    if (r.type == optype_tessellate) {
        if ((r.aux[0] & 0xFFFFu) == 0) {
            opapply_box("No cutpath shape selected for tessellated carving operation!");
            return 0;
        }
        if ((r.aux[0] >> 16) == 0 || (r.aux[1] & 0xFFFFu) == 0 || (r.aux[1] >> 16) == 0) {
            opapply_box("Number of cuts, cols, and rows must be non-zero for tessellated carving operation!");
            return 0;
        }
    }
    if (opeditor_is(r.type, {optype_medial, optype_profile, optype_offset2d, optype_trochoid2d, optype_drill, optype_fillet})) {
        const uint32_t word = r.aux[r.type == optype_profile ? 0 : 2];
        if (r.contourmode == 1 && word == 0) {
            opapply_box("A valid paths-layer is not selected for the operation!");
            return 0;
        }
        if (r.contourmode == 2) {
            bool found = false;
            for (const project_layer &l : project.layers)
                found = found || (l.type == layer_paths && word < 32 && (l.groups & (1u << word)));
            if (!found) {
                opapply_box("The selected Layer Group does not contain any paths-layers!\nThe selected Contour "
                            "Input mode requires that the operation's selected Layer Group includes at least one "
                            "Paths-Layer to generate cutpaths from.");
                return 0;
            }
        }
    } else {
        if (r.type == optype_paths && r.aux[0] == 0xFFFFFFFFu) {
            opapply_box("A valid paths-layer is not selected for the operation!");
            return 0;
        }
        r.contourmode = 0;
    }
    if (r.z_doc < 0.0001f && !opeditor_is(r.type, {optype_stipple, optype_dither, optype_fillet})) {
        opapply_box("The specified cut-depth is too small to generate viable cutpaths!");
        return 0;
    }
    if (r.z_min > r.z_max) {
        opapply_box("The minimum cutting depth is greater than the maximum cutting depth!");
        return 0;
    }
    return 1;
}

// Step 10's peck drilling without a retract distance would feed one endless
// chain of pecks: full retract is switched on instead.
static void opapply_retractcheck(opeditor_record &r)
{
    if (r.type != optype_drill || r.contourmode == 0 || r.stock >= 0.001f || r.z_doc >= r.z_max || r.link)
        return;
    gui_calls->messagebox("Retraction Distance",
                          "The distance to retract between drill pecks is zero. Full Retract has been enabled to "
                          "avoid one continuous chain of drill pecks.\n\nFor one continuous drill motion instead, "
                          "set Cut Depth and Max Depth to the drilling depth (enable 'Ignore Tool Lengths' if the "
                          "tool's flutes are shorter).",
                          0, 3, 0);
    r.link = 1;
}

// ---------------------------------------------------------------- waits

// Step 11: a save, an export and the simulation's jobs read the records
// Apply replaces and the simulation's size a rest map sets.
static int opapply_waitsave()
{
    auto idle = [] { return !project_blocking(busy_applyop); };
    if (idle())
        return 1;
    sys_log("project_operation: waiting for the jobs that read the operations to complete...");
    if (sys_waitunlocked(idle, opapply_savelimit, "project_operation"))
        return 1;
    sys_log("project_operation: a job that reads the operations still runs, nothing applied");
    return 0;
}

// ---------------------------------------------------------------- slots

int opapply_unusedtool()
{
    for (int n = 1; n <= project_maxtools; n++) {
        bool used = false;
        for (int32_t op : project.tools[n - 1].ops)
            used = used || (op != -1 && op != gui_selectedop);
        if (!used)
            return n;
    }
    return 0;
}

// ---------------------------------------------------------------- apply

// Step 1: Apply with no type removes an applied operation.
static int opapply_removenone(int index)
{
    if (project.ops[index].camop < 0) {
        opapply_box("No operation type has been selected yet!");
        return 0;
    }
    if (gui_calls->messagebox("Kerfmill", "Are you sure you want to remove this operation?", 2, 4, 0) != 1)
        return 0;
    if (!cam_removeoperation(index, 1))
        return 0;
    view_redraw = 1;
    gui_selectedop = -1;
    if (gui_sidepanel == sidepanel_operation)
        gui_sidepanel = sidepanel_none;
    return 1;
}

int project_operation()
{
    const int index = gui_selectedop;
    if (index < 0 || index >= project_maxops)
        return 0;
    opeditor_record &r = opeditor;
    if (r.type == optype_none)
        return opapply_removenone(index);
    if (r.type < 0 || r.type >= camop_types) {
        sys_error("Invalid operation type (%d)", r.type);
        return 0;
    }
    if (!opapply_check(r))
        return 0;
    opeditor_savedefaults(&r);
    opapply_retractcheck(r);
    if (!opapply_waitsave())
        return 0;
    if (r.rest && index == 0)
        r.rest = 0;
    camop record{};
    opeditor_store(&r, &record);
    const int applied = cam_applyoperation(index, &record, r.group, r.name);
    // A queued generator and a full buffer both end the pending changes; a
    // refusal keeps them for another Apply.
    if (applied != applyop_refused)
        gui_unappliedchanges = 0;
    if (applied != applyop_queued)
        return 0;
    // A user who hid the toolpaths still sees the one just asked for.
    if (cfg_geti(cfg_autounhide))
        view_toolpathsvisible = 1;
    return 1;
}

// ---------------------------------------------------------------- head

// The entry's name takes whatever the field holds, every edit.
static_assert(opeditor_textsize <= project_maxname, "the name field's text fits the entry's name");

static void opapply_namerow()
{
    opeditor_record &r = opeditor;
    gui_tooltip("Edit the selected operation's name. Applies without\nclicking 'Apply' and regenerating the "
                "toolpath.");
    gui_elementid("op_name");
    // The simulation's jobs name the entry in their log lines, so a rename
    // waits for them: the field keeps the typing and a later frame applies
    // it. An edit still waiting when another entry is opened is dropped.
    static int waiting = -1;
    if (gui_textfield(id_name, icon_blank, "Name", nullptr, r.name, 0, opeditor_textsize - 1))
        waiting = gui_selectedop;
    if (waiting != gui_selectedop) {
        waiting = -1;
    } else if (!project_blocking(busy_renameop)) {
        cam_renameoperation(waiting, r.name);
        waiting = -1;
    }
}

static void opapply_typerow(int t, const char *label)
{
    gui_tooltip("Select operation/toolpath type.");
    gui_elementid("op_type");
    if (gui_iconbutton(id_type, operations_typeicons[t], 0, gui_interfacefont, "%s", label))
        operations_opentypes(0);
}

// The type's name is never cut: its cell takes the width the label needs
// (at least half the row) and the name field what is left, down to its
// floor; a row too narrow even then drops the "Type: " before the name.
static void opapply_namerowandtype()
{
    const gui_rect *row = gui_topsector();
    const int t = opeditor.type >= 0 && opeditor.type < camop_types ? opeditor.type : 0;
    const int icon = operations_typeicons[t];
    const float w = row ? row->w : 0.0f, h = row ? row->h : 0.0f;
    char label[64];
    snprintf(label, sizeof(label), "Type: %s", opapply_typename(t));
    float need = widget_glyphtextwidth(icon, h, gui_interfacefont, label);
    if (need > w - opapply_namefloor) {
        snprintf(label, sizeof(label), "%s", opapply_typename(t));
        need = widget_glyphtextwidth(icon, h, gui_interfacefont, label);
    }
    const float cell = fmaxf(fminf(fmaxf(need, 0.5f * w), w - opapply_namefloor), 2.0f);
    gui_rowsector(2, 1.0, (double)cell);
    opapply_namerow();
    opapply_typerow(t, label);
}

static void opapply_pick(int n)
{
    opeditor_record &r = opeditor;
    r.tool = n;
    gui_unappliedchanges = 1;
    if (r.ignoretool)
        return;
    opeditor_limitdoc(r, 0);
    opeditor_limitmaxdepth(r, 0);
}

static void opapply_loadtool()
{
    const int n = opapply_unusedtool();
    if (n == 0) {
        sys_log("failed to find unused tool slot!");
        return;
    }
    opeditor.tool = 0;
    toollib_open(toollib_loadmode, n);
    sys_status("load tool to tool%02d", n);
}

static void opapply_toolrow()
{
    opeditor_record &r = opeditor;
    const bool valid = opeditor_toolvalid(r.tool);
    opeditor_row(opapply_headheight);
    if (valid)
        gui_rowsector(2, 1.0, (double)opeditor_rowheight);
    else
        gui_rowsector(3, 1.0, (double)opeditor_rowheight, (double)opeditor_rowheight);
    const gui_rect *cell = gui_topsector();
    gui_tooltip("Select cutting tool from project tools.");
    gui_elementid("op_tool");
    const int shown = r.tool >= 1 && r.tool <= project_maxtools ? r.tool : 0;
    const char *name = shown ? project.tools[shown - 1].name : "None";
    if (gui_dropdown(id_tool, 0.0f, 20.0f, cell ? cell->w : 160.0f, (float)project_maxtools * opeditor_rowheight,
                     "Tool: #%02d - %s", shown, name)) {
        for (int n = 1; n <= project_maxtools; n++) {
            if (n < project_maxtools)
                opeditor_row();
            const int icon = tools_typeicon(cam_tools[n - 1].type);
            if (n == r.tool || cam_tools[n - 1].type == tool_none) {
                gui_label(icon, 0, gui_interfacefont, "#%02d: %s", n, project.tools[n - 1].name);
                continue;
            }
            gui_elementid("op_tool%02d", n);
            if (gui_iconbutton(id_toolitem + n - 1, icon, 0, gui_interfacefont, "#%02d: %s", n,
                               project.tools[n - 1].name))
                opapply_pick(n);
        }
        gui_endwindow();
    }
    if (!valid)
        gui_alertbutton(id_toolalert, "This operation does not have a valid tool definition selected.");
    gui_tooltip("Load a tool definition from the\nTool Library to an unused tool index.");
    gui_elementid("op_loadtool");
    if (gui_iconbutton(id_loadtool, icon_pathslayer, 0, gui_interfacefont, " "))
        opapply_loadtool();
}

static void opapply_grouprow()
{
    opeditor_record &r = opeditor;
    opeditor_row(opapply_headheight);
    gui_rowsector(11, opapply_grouplabel, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "Layer Group:");
    for (int g = 0; g < project_maxgroups; g++) {
        if (g == r.group) {
            gui_centerlabel(gui_interfacefont, "%d", g);
            continue;
        }
        gui_tooltip("Select layer group %d to\ngenerate toolpaths from.\n( %d layers )", g,
                    (int)project_canvasjob.groupcount[g]);
        gui_elementid("op_layergroup%d", g);
        if (!gui_button(id_group + g, gui_interfacefont, 1, "%d", g))
            continue;
        r.group = g;
        gui_unappliedchanges = 1;
        project_layergroup = g;
        project_updatecanvas(0, canvas_view, (uint32_t)g);
    }
}

void opapply_head()
{
    if (gui_selectedop < 0 || gui_selectedop >= project_maxops)
        return;
    opeditor_row(opapply_headheight);
    opapply_namerowandtype();
    opapply_toolrow();
    opapply_grouprow();
}

// ---------------------------------------------------------------- buttons

int opapply_applylabel(char *text, int size, double t)
{
    static const char spin[4] = {'-', '\\', '|', '/'};
    const uint32_t in = project_blocking(busy_applyoplabel);
    if (in & ~owner_genpending) {
        snprintf(text, (size_t)size, "Working... %c", spin[(int64_t)(t / 0.05) & 3]);
        return 0;
    }
    if (in) {
        snprintf(text, (size_t)size, "Calculating... %c", spin[(int64_t)(t / 0.2) & 3]);
        return 0;
    }
    snprintf(text, (size_t)size, "Apply");
    return 1;
}

static bool opapply_generating()
{
    const int32_t c = project.ops[gui_selectedop].camop;
    return c >= 0 && c < cam_maxops && cam_ops[c].generating.load(std::memory_order_acquire);
}

void opapply_buttons()
{
    if (gui_selectedop < 0 || gui_selectedop >= project_maxops)
        return;
    opeditor_row();
    gui_rowsector(2, 1.0, 1.0);
    char label[32];
    const gui_rect *cell = gui_topsector();
    if (gui_unappliedchanges && cell)
        gui_attentionrect = *cell;
    // While a save, a cut depthmap or a generator runs, Apply could only
    // wait for it or replace the rest surface under a running generator.
    if (!opapply_applylabel(label, sizeof(label), sys_time)) {
        gui_centerlabel(gui_interfacefont, "%s", label);
    } else {
        gui_tooltip("Apply parameters to operation\nand calculate toolpath.");
        gui_elementid("op_apply");
        if (gui_button(id_apply, gui_interfacefont, 1, "%s", label))
            project_operation();
    }
    if (opapply_generating()) {
        gui_centerlabel(gui_interfacefont, "Done");
        return;
    }
    gui_tooltip("Deselect operation, hide its parameters.");
    gui_elementid("op_done");
    if (!gui_button(id_done, gui_interfacefont, 1, "Done"))
        return;
    if (gui_unappliedchanges &&
        gui_calls->messagebox("Discard Operation Changes?",
                              "Discard any changes to the operation that have not been applied?", 2, 5, 0) != 1)
        return;
    gui_unappliedchanges = 0;
    operations_deselect();
}

// The whole panel, top to bottom: the head, the rows every type has, the
// type's own options, the rest, the buttons; the rows shrink to fit.
void opapply_panel()
{
    if (!gui_topsector())
        return;
    if (gui_selectedop < 0 || gui_selectedop >= project_maxops) {
        gui_popframe(0);
        return;
    }
    const gui_rect *column = gui_topsector();
    const float top = column->y, available = column->h;
    opapply_head();
    opeditor_commonrows();
    opeditor_row();
    // A new operation has no type yet, and "None Options:" read as a type
    // called None.
    if (opeditor.type > 0 && opeditor.type < camop_types)
        gui_label(icon_blank, 0, gui_interfacefont, "%s Options:", camop_typenames[opeditor.type]);
    else
        gui_label(icon_blank, 0, gui_interfacefont, "%s", opapply_notypeheading);
    optypes_draw();
    opeditor_miscblock();
    opapply_buttons();
    if (const gui_rect *rest = gui_topsector())
        opeditor_fit = opeditor_nextfit(available, rest->y - top, opeditor_fit);
    gui_popframe(0);
}
