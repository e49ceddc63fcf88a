// The operation editor's working copy and its common rows: loading it from a
// camop and building the flags word back (the two must agree bit for bit,
// or an operation cuts with switches the user never saw), the remembered
// defaults in cfg, and the rows of speeds, feeds, depths and stepover.
#include "mainwindow/opeditor.h"
#include "gui/widgets/named.h"
#include "mainwindow/elementids.h"

#include "cam/cam.h"
#include "cam/generate.h"
#include "cam/tool.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/numbers.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/textfield.h"
#include "project/project.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/convert.h"
#include "gui/calls.h"
#include "view/modes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>

// ---- working copy ----

int opeditor_takescontours(int type)
{
    return type == optype_medial || type == optype_profile || type == optype_offset2d || type == optype_trochoid2d ||
           type == optype_drill || type == optype_fillet;
}

void opeditor_load(opeditor_record *r, const camop *op)
{
    cam_copysettings(*r, *op);
    const uint32_t f = op->flags;
    // Each switch is unpacked to 0 or 1, so the editor's check boxes compare against plain
    // booleans and opeditor_flags can pack them back one bit each.
    r->rest = (f & camop_rest) != 0;
    r->sort = (f & camop_sortpaths) != 0;
    r->link = (f & camop_linkcuts) != 0;
    r->edges = (f & camop_confine) != 0;
    r->outline = (f & camop_outline) != 0;
    r->islands = (f & camop_islands) != 0;
    r->typeoption = (f & camop_typeoption) != 0;
    r->ignoretool = (f & camop_anydoc) != 0;
    r->percent = (f & camop_percentstep) != 0;
    r->invert = (f & camop_invert) != 0;
    // The layer bit is tested first, so a word with both the layer and group bits set loads as
    // mode 1; neither bit gives 0.
    r->contourmode = (f & camop_pathslayer) ? 1 : (f & camop_pathsgroup) ? 2 : 0;
    r->loadedtype = op->type;
}

uint32_t opeditor_flags(const opeditor_record *r)
{
    // The word is built from zero, so any bit of op->flags that the record has no switch for is
    // gone once opeditor_store writes this value back.
    uint32_t f = 0;
    f |= r->rest ? camop_rest : 0u;
    f |= r->sort ? camop_sortpaths : 0u;
    f |= r->link ? camop_linkcuts : 0u;
    f |= r->edges ? camop_confine : 0u;
    f |= r->ignoretool ? camop_anydoc : 0u;
    f |= r->percent ? camop_percentstep : 0u;
    f |= r->invert ? camop_invert : 0u;
    // The type-specific bits mean something else, or nothing, to the other
    // generators: a switch left over from an earlier type must not reach them.
    if (r->type == optype_profile) {
        // Outline and islands count only for Profile; for any other type they stay in the record
        // but never reach the flags word.
        f |= r->outline ? camop_outline : 0u;
        f |= r->islands ? camop_islands : 0u;
    }
    // The shared type-option bit is written only for offset25 and tessellate.
    if (r->type == optype_offset25 || r->type == optype_tessellate)
        f |= r->typeoption ? camop_typeoption : 0u;
    // Only the contour-taking types get a contour bit; a contourmode other than 1 or 2 sets
    // neither bit.
    if (opeditor_takescontours(r->type))
        f |= r->contourmode == 1 ? camop_pathslayer : r->contourmode == 2 ? camop_pathsgroup : 0u;
    return f;
}

void opeditor_store(const opeditor_record *r, camop *op)
{
    // Settings are copied first and the flags word is written after, so whatever flags value the
    // copy leaves is replaced by the one packed from the switches.
    cam_copysettings(*op, *r);
    op->flags = opeditor_flags(r);
}

// ---- remembered defaults ----

// Where each remembered value lives in cfg, whole numbers and lengths alike.
// The switches are kept as 0 or 1.
template <class T> struct opeditor_remembered {
    // offset is the cfg key handed to the cfg get and set calls, and field is a pointer to member
    // that picks the record field it fills.
    int offset;
    T opeditor_record::*field;
};
// Integer values go through cfg_geti and cfg_seti; the five switches rest, sort, link, edges and
// percent travel here as integers too.
static const opeditor_remembered<int32_t> opeditor_remembereds[] = {
    {cfg_opcoolant, &opeditor_record::coolant}, {cfg_optool, &opeditor_record::tool},
    {cfg_opengagefeed, &opeditor_record::engagefeed}, {cfg_opfeed, &opeditor_record::feed},
    {cfg_opspeed, &opeditor_record::speed}, {cfg_opdir, &opeditor_record::dir},
    {cfg_oprest, &opeditor_record::rest}, {cfg_opsort, &opeditor_record::sort},
    {cfg_oplink, &opeditor_record::link}, {cfg_opedges, &opeditor_record::edges},
    {cfg_oppercent, &opeditor_record::percent},
};
// Lengths go through cfg_getf and cfg_setf, one entry per depth, stock or step field.
static const opeditor_remembered<float> opeditor_rememberedlengths[] = {
    {cfg_opstock, &opeditor_record::stock}, {cfg_opstep, &opeditor_record::step},
    {cfg_opdoc, &opeditor_record::z_doc},   {cfg_opmaxdepth, &opeditor_record::z_max},
    {cfg_opmindepth, &opeditor_record::z_min}, {cfg_opsafe, &opeditor_record::z_safe},
};

void opeditor_loaddefaults(opeditor_record *r)
{
    for (const auto &v : opeditor_remembereds)
        r->*v.field = cfg_geti(v.offset);
    for (const auto &v : opeditor_rememberedlengths)
        r->*v.field = cfg_getf(v.offset);
    // Stored switches are forced to 0 or 1, so a remembered 5 loads as 1 and the check boxes see a
    // plain boolean.
    for (int32_t *flag : {&r->rest, &r->sort, &r->link, &r->edges, &r->percent})
        *flag = *flag != 0;
}

void opeditor_loadtypevalues(opeditor_record *r, int type)
{
    // Only types 1 through cfg_opcount have slots; for any other type aux is left exactly as it
    // was.
    if (type < 1 || type > cfg_opcount)
        return;
    // The slots form three blocks of cfg_opcount four-byte entries, block k holding aux[k] and
    // entry type-1 within it. With cfg_opcount 10, type 3's aux[1] lies at cfg_opvalues +
    // 4*(10*1+2) = +48. Exactly 4 raw bytes are copied per value.
    for (int k = 0; k < 3; k++)
        cfg_getbytes(cfg_opvalues + 4 * (cfg_opcount * k + type - 1), &r->aux[k], 4);
}

void opeditor_savedefaults(const opeditor_record *r)
{
    // The last type is written here, but opeditor_loaddefaults does not read it back.
    cfg_seti(cfg_oplasttype, r->type);
    for (const auto &v : opeditor_remembereds)
        cfg_seti(v.offset, r->*v.field);
    for (const auto &v : opeditor_rememberedlengths)
        cfg_setf(v.offset, r->*v.field);
    // The same slot arithmetic as opeditor_loadtypevalues, so a value saved for one type is read
    // back by that type only.
    if (r->type >= 1 && r->type <= cfg_opcount)
        for (int k = 0; k < 3; k++)
            cfg_setbytes(cfg_opvalues + 4 * (cfg_opcount * k + r->type - 1), &r->aux[k], 4);
}

// ---- texts ----

void opeditor_formatlength(char *text, float value, int32_t units)
{
    // The number of decimals comes from gui_unitdecimals for the units and value, then
    // str_trimzeros drops trailing zeros; the result never exceeds opeditor_textsize.
    snprintf(text, opeditor_textsize, "%.*f", (int)gui_unitdecimals(units, value), (double)value);
    str_trimzeros(text);
}

void opeditor_settexts(opeditor_record *r, int32_t units)
{
    snprintf(r->text[opeditor_speedtext], opeditor_textsize, "%d", r->speed);
    snprintf(r->text[opeditor_feedtext], opeditor_textsize, "%d", r->feed);
    snprintf(r->text[opeditor_engagetext], opeditor_textsize, "%d", r->engagefeed);
    opeditor_formatlength(r->text[opeditor_doctext], r->z_doc, units);
    opeditor_formatlength(r->text[opeditor_mintext], r->z_min, units);
    opeditor_formatlength(r->text[opeditor_maxtext], r->z_max, units);
    // A percentage stepover is shown with one decimal regardless of units, while a physical step
    // uses the unit formatting.
    if (r->percent)
        snprintf(r->text[opeditor_steptext], opeditor_textsize, "%.1f", (double)r->step);
    else
        opeditor_formatlength(r->text[opeditor_steptext], r->step, units);
    opeditor_formatlength(r->text[opeditor_safetext], r->z_safe, units);
    opeditor_formatlength(r->text[opeditor_stocktext], r->stock, units);
}

// ---- common rows ----

namespace {

// Only the upper bound is enforced by opeditor_ratefield; the typed value is otherwise taken as
// parsed.
constexpr int32_t opeditor_maxrate = 32768; // speeds and feeds

// Element ids of the editor's own widgets.
enum : int32_t {
    // Ids run consecutively from the editor's base. Each item block reserves one id per entry
    // because opeditor_choicelist gives entry i the id c.id + 1 + i, so id_coolantitem to
    // id_coolantitem+3 belong to the four coolant buttons.
    id_speed = elementids_base(eid_opeditor),
    id_coolant,
    id_coolantitem, // 4 entries
    id_feed = id_coolantitem + 4,
    id_dir,
    id_diritem, // 3 entries
    id_engage = id_diritem + 3,
    id_entry,
    id_entryitem, // 3 entries
    id_doc = id_entryitem + 3,
    id_min,
    id_minreset,
    id_max,
    id_maxreset,
    id_step,
    id_stepzero,
    id_stepswitch,
    id_safe,
    id_stock,
    id_stockreset,
    id_offsettoolrad,
    id_ignoretool,
    id_link,
    id_sort,
    id_rest,
    id_pad,
    id_edges,
};
// Fails the build if the last id runs past the range reserved for eid_opeditor.
static_assert(elementids_holds(eid_opeditor, id_edges));

const char *const opeditor_coolants[4] = {"None", "Off", "Mist", "Flood"};
// Indexed in step with opeditor_coolants; each name becomes the element id of that entry's radio
// button.
const char *const opeditor_coolantnames[4] = {"opcoolant_none", "opcoolant_off", "opcoolant_mist",
                                              "opcoolant_flood"};
const char *const opeditor_dirs[3] = {"Conventional", "Climb", "Mixed"};
const char *const opeditor_entries[3] = {"Plunge", "Ramp", "Helical"};
const char *const opeditor_entrynames[3] = {"opentry_plunge", "opentry_ramp", "opentry_helical"};

// Inside a drop-down's window: every entry but the last takes a row.
void opeditor_listrow(int i, int n)
{
    // With n entries only the first n-1 open a row before their widget; with n 3, rows come before
    // entries 0 and 1 only.
    if (i < n - 1)
        opeditor_row();
}

void opeditor_changed()
{
    // Only ever set here; nothing in this code clears it.
    gui_unappliedchanges = 1;
}

} // namespace

bool opeditor_is(int type, std::initializer_list<int> types)
{
    for (int t : types)
        if (t == type)
            return true;
    return false;
}

float opeditor_fit = 1.0f;

void opeditor_row(float h)
{
    gui_colsector(2, opeditor_rowsize(h), 1.0);
}

float opeditor_nextfit(float available, float used, float fit)
{
    // Written as !(x > 0) so NaN fails the test as well as zero and negatives; any such input
    // resets the fit to 1.
    if (!(available > 0.0f) || !(used > 0.0f) || !(fit > 0.0f))
        return 1.0f;
    // Rows are whole pixels, so the height is only near linear in the fit:
    // it aims a margin short of the column, and is left alone within a
    // second margin, so that rounding never sways the rows frame to frame.
    constexpr float margin = 16.0f;
    // The fit is kept when the rows fit and either are already full size or come within two
    // margins of the column. With available 500 and used 480, 480 >= 468 keeps it; with used 400
    // at fit 0.8 it is recomputed.
    if (used <= available && (fit >= 1.0f || used >= available - 2.0f * margin))
        return fit;
    // Scales toward a height one margin short of the column: used 400 at fit 0.8 gives 0.8*484/400
    // = 0.968, and used 520 at fit 1 gives about 0.931. The result never leaves 0.5 to 1.
    return std::clamp(fit * (available - margin) / used, 0.5f, 1.0f);
}

static const char *opeditor_feedsuffix()
{
    // Units 1 gives IPM and 2 gives MMPM; any other value shows the literal text "null".
    return project.units == 1 ? "IPM" : project.units == 2 ? "MMPM" : "null";
}

int opeditor_toolvalid(int tool)
{
    // Tool numbers are 1-based into cam_tools, and a slot of type tool_none counts as no tool.
    return tool >= 1 && tool <= cam_maxtools && cam_tools[tool - 1].type != tool_none;
}

// Tool values compared with editor values are taken into project units.
static float opeditor_toollength(int tool, float value)
{
    // The factor comes from cam_toolunitsfactor for that tool.
    return value * cam_toolunitsfactor(tool);
}

// The depth of cut the flutes allow: the flute length, or for Medial-Axis
// Carving with a cylinder the absolute corner radius.
static float opeditor_flutelimit(const opeditor_record &r)
{
    // Expects r.tool to be valid; each caller first checks it through opeditor_clamptool or
    // opeditor_toolvalid.
    const tool &t = cam_tools[r.tool - 1];
    if (r.type == optype_medial && t.type == tool_cylinder)
        return opeditor_toollength(r.tool, std::fabs(t.aux));
    return opeditor_toollength(r.tool, t.flutelength);
}

static int opeditor_clamptool(const opeditor_record &r)
{
    // The tool limits apply only while Ignore Tool Lengths is off and a valid tool is chosen.
    return !r.ignoretool && opeditor_toolvalid(r.tool);
}

// No box while a drop-down is open: its window would lose the click.
static void opeditor_box(const char *caption, const char *text)
{
    // gui_openid -1 stands for no open drop-down; otherwise the limit is still applied but
    // silently.
    if (gui_openid == -1)
        gui_calls->messagebox(caption, text, 0, 4, 0);
}

// A depth held to what the tool allows; with box the user is told why.
static void opeditor_restrict(float &depth, float limit, int box, const char *caption, const char *why)
{
    // Only lowers: a depth at or under the limit is untouched, and the box is raised only when
    // clamping happened.
    if (depth > limit) {
        depth = limit;
        if (box)
            opeditor_box(caption, why);
    }
}

void opeditor_limitdoc(opeditor_record &r, int box)
{
    if (opeditor_clamptool(r))
        opeditor_restrict(r.z_doc, opeditor_flutelimit(r), box, "Cut Depth",
                          "The cutting depth per pass was restricted to the flute length of the tool to avoid "
                          "crashing the shank into the workpiece. Enable 'Ignore Tool Lengths' to disable this "
                          "restriction.");
    // The text is rewritten even when no clamp applied, so the field always shows the value
    // actually kept.
    opeditor_formatlength(r.text[opeditor_doctext], r.z_doc, (int32_t)project.units);
}

void opeditor_limitmaxdepth(opeditor_record &r, int box)
{
    if (opeditor_clamptool(r))
        opeditor_restrict(r.z_max, opeditor_toollength(r.tool, cam_tools[r.tool - 1].length), box, "Max Depth",
                          "The maximum cutting depth was restricted to the total length of the tool to avoid "
                          "crashing the chuck into the top-plane of the workpiece. Enable 'Ignore Tool Lengths' "
                          "to disable this restriction.");
    // Types outside the list keep Max Depth within the canvas depth minus Leave Stock; every type
    // is then held to the canvas depth. With depth 20 and stock 2, Parallel's 25 becomes 18 and
    // Profile's becomes 20.
    if (!opeditor_is(r.type, {optype_medial, optype_profile, optype_offset2d, optype_trochoid2d, optype_drill}))
        r.z_max = std::fmin(r.z_max, project.size[2] - r.stock);
    r.z_max = std::fmin(r.z_max, project.size[2]);
    opeditor_formatlength(r.text[opeditor_maxtext], r.z_max, (int32_t)project.units);
}

// Project units per percent of the tool's diameter, 0 without a tool.
static float opeditor_percentunit(const opeditor_record &r)
{
    if (!opeditor_toolvalid(r.tool))
        return 0.0f;
    const tool &t = cam_tools[r.tool - 1];
    // A tapered ball uses twice its flute diameter; every other tool uses cam_toolparam. A 6 unit
    // diameter gives 0.06 per percent, so a step of 1.5 becomes 25%.
    const float d = t.type == tool_taperball ? t.flutediameter * 2.0f : cam_toolparam(r.tool);
    return opeditor_toollength(r.tool, d) * 0.01f;
}

void opeditor_steptopercent(opeditor_record &r)
{
    const float unit = opeditor_percentunit(r);
    // Without a valid tool the step falls back to 25% instead of dividing by zero.
    r.step = unit > 0.0f ? r.step / unit : 25.0f;
    r.percent = 1;
    // Written with two decimals here, while the stepover row and opeditor_settexts use one.
    snprintf(r.text[opeditor_steptext], opeditor_textsize, "%.2f", (double)r.step);
}

void opeditor_steptophysical(opeditor_record &r)
{
    const float unit = opeditor_percentunit(r);
    if (unit > 0.0f)
        r.step *= unit;
    else
        r.step = project.units == 1 ? 0.1f : 2.0f;
    r.percent = 0;
    opeditor_formatlength(r.text[opeditor_steptext], r.step, (int32_t)project.units);
}

// Labyrinth Carving's cells cannot be finer than the maze grid allows.
static void opeditor_labyrinthminimum(opeditor_record &r)
{
    // The longer canvas side split into 2048 cells gives the smallest step: 400 by 300 gives about
    // 0.195.
    float least = std::fmax(project.size[0], project.size[1]) / 2048.0f;
    if (r.percent) {
        const float unit = opeditor_percentunit(r);
        if (unit > 0.0f)
            least /= unit;
    }
    // Only raises the step; a step already above the floor is kept.
    r.step = std::fmax(r.step, least);
}

// An integer rate field: "%d", at most 32768.
static void opeditor_ratefield(const char *name, int32_t id, const char *label, const char *suffix, int text,
                               int32_t *value)
{
    opeditor_record &r = opeditor;
    gui_elementid("%s", name);
    // Nonzero only when an edit ends; the length limit leaves room for the terminator.
    if (!gui_textfield(id, icon_blank, label, suffix, r.text[text], 2 | 4 | 8, opeditor_textsize - 1))
        return;
    int v;
    // A text with no leading integer leaves *value unchanged and does not count as a change.
    if (sscanf(r.text[text], "%d", &v) == 1) {
        *value = v > opeditor_maxrate ? opeditor_maxrate : v;
        opeditor_changed();
    }
    // Always rewritten from *value, so the field shows the clamped number, or the old one after
    // bad input.
    snprintf(r.text[text], opeditor_textsize, "%d", *value);
}

// A length field; 1 when an edit ended with a number.
static int opeditor_lengthfield(const char *name, int32_t id, const char *label, int text, uint32_t flags,
                                float *value)
{
    opeditor_record &r = opeditor;
    // Zero when no edit ended this frame, so the caller applies no limits.
    if (!gui_lengthfield(id, name, nullptr, icon_blank, label, project.units, r.text[text], flags,
                         opeditor_textsize - 1))
        return 0;
    float v;
    // Non-numbers and infinities or NaN restore the old value's text and report no edit, so the
    // caller's limits and reformatting are skipped.
    if (sscanf(r.text[text], "%f", &v) != 1 || !std::isfinite(v)) {
        opeditor_formatlength(r.text[text], *value, (int32_t)project.units);
        return 0;
    }
    *value = v;
    opeditor_changed();
    return 1;
}

// A drop-down of radio buttons choosing *value among count labels; names
// null leaves the entries unnamed, and an entry the type does not offer is
// a plain label. taken, when given, maps the stored value to the one a run
// of the type uses: the head and the checked button show that one, and the
// stored value stays until the user picks another.
struct opeditor_choice {
    const char *name, *head, *tip;
    int32_t id;
    const char *const *labels, *const *names;
    int count;
};

static void opeditor_choicelist(const opeditor_choice &c, int32_t *value, int (*offered)(int type, int entry),
                                int (*taken)(int type, int entry) = nullptr)
{
    // An out-of-range stored value is displayed as entry 0, but *value itself is not rewritten.
    const int stored = *value >= 0 && *value < c.count ? *value : 0;
    const int mapped = taken ? taken(opeditor.type, stored) : stored;
    // The mapped value is range-checked again, so a taken that returns something outside
    // 0..count-1 also shows entry 0.
    const int v = mapped >= 0 && mapped < c.count ? mapped : 0;
    const gui_rect *cell = gui_topsector();
    gui_name(c.name, c.tip);
    // The window is count rows tall and as wide as the current cell, or 160 without one. Entries
    // are built only while it is open, which is also the only case that reaches gui_endwindow.
    if (!gui_dropdown(c.id, 0.0f, 20.0f, cell ? cell->w : 160.0f, (float)c.count * opeditor_rowheight, c.head,
                      c.labels[v]))
        return;
    for (int i = 0; i < c.count; i++) {
        opeditor_listrow(i, c.count);
        // An entry the type does not offer is drawn as a label: it cannot be clicked and leaves
        // *value as stored.
        if (offered && !offered(opeditor.type, i)) {
            gui_label(icon_blank, 0, gui_interfacefont, "%s", c.labels[i]);
            continue;
        }
        if (c.names)
            gui_elementid("%s", c.names[i]);
        // The checked button follows the mapped v, so with taken given, the checked entry can
        // differ from *value until a click stores i.
        if (gui_radiobutton(c.id + 1 + i, v == i, gui_interfacefont, "%s", c.labels[i])) {
            *value = i;
            opeditor_changed();
        }
    }
    gui_endwindow();
}

static void opeditor_coolantrow()
{
    const opeditor_choice c = {"op_coolant", "Coolant: %s",
                               "Coolant for the operation. \"None\" leaves\ncoolant commands out of its G-code.",
                               id_coolant, opeditor_coolants, opeditor_coolantnames, 4};
    opeditor_choicelist(c, &opeditor.coolant, nullptr);
}

static void opeditor_dirrow()
{
    // For drilling the row is a placeholder whose window holds only a note; r.dir is left
    // untouched.
    if (opeditor.type != optype_drill) {
        const opeditor_choice c = {"op_dir", "Dir: %s", "Cutting direction.", id_dir, opeditor_dirs, nullptr, 3};
        opeditor_choicelist(c, &opeditor.dir, nullptr);
        return;
    }
    const gui_rect *cell = gui_topsector();
    gui_tooltip("Cutting direction.");
    gui_elementid("op_dir");
    if (gui_dropdown(id_dir, 0.0f, 20.0f, cell ? cell->w : 160.0f, opeditor_rowheight, "Dir: N/A")) {
        gui_centerlabel(gui_interfacefont, "Not Applicable");
        gui_endwindow();
    }
}

// Which entry methods a type offers: a label cannot be chosen, but a value
// chosen earlier stays stored; the row shows the entry a run takes for it
// (a helix stored for Parallel by an older version is cut as ramps).
int opeditor_entryoffered(int type, int entry)
{
    // Wrapped so the check can be passed as the offered callback of opeditor_choicelist.
    return cam_entryoffered(type, entry);
}

static void opeditor_entryrow()
{
    const opeditor_choice c = {"op_entry", "Entry: %s",
                               "How each cut is entered: straight down,\nalong a ramp or along a helix.", id_entry,
                               opeditor_entries, opeditor_entrynames, 3};
    // cam_entryfortype is passed as taken, so the head shows the entry a run of this type really
    // uses.
    opeditor_choicelist(c, &opeditor.entry, opeditor_entryoffered, cam_entryfortype);
}

// Speed | Coolant, Feed | Dir, Engage | Entry.
static void opeditor_raterows()
{
    opeditor_record &r = opeditor;
    // Each of the three rows is split into two cells: the rate field fills the left one, and the
    // choice row fills the right, taking its drop-down width from that cell.
    opeditor_row();
    gui_rowsector(2, 1.0, 1.0);
    gui_tooltip("Spindle rotations-per-minute.");
    opeditor_ratefield("op_speed", id_speed, "Speed", "RPM", opeditor_speedtext, &r.speed);
    opeditor_coolantrow();
    opeditor_row();
    gui_rowsector(2, 1.0, 1.0);
    gui_tooltip("Cutting feed rate.");
    opeditor_ratefield("op_feed", id_feed, "Feed", opeditor_feedsuffix(), opeditor_feedtext, &r.feed);
    opeditor_dirrow();
    opeditor_row();
    gui_rowsector(2, 1.0, 1.0);
    gui_tooltip("Feed rate of entry cuts and of\nfeeding into a linked cut.");
    opeditor_ratefield("op_engage", id_engage, "Engage", opeditor_feedsuffix(), opeditor_engagetext,
                       &r.engagefeed);
    opeditor_entryrow();
}

// Cut Depth, Min Depth and Max Depth, each with its reset at the row's end.
static void opeditor_depthcolumn()
{
    opeditor_record &r = opeditor;
    const int32_t units = (int32_t)project.units;
    // The column stacks three rows: cut depth, then min depth and max depth, each of the last two
    // with a reset icon.
    gui_colsector(3, 1.0, 1.0, 1.0);
    // Stipple, Dither and Fillet have no per-pass depth, so only a placeholder is shown.
    if (opeditor_is(r.type, {optype_stipple, optype_dither, optype_fillet})) {
        gui_valuetext(gui_interfacefont, 0, "Cut Depth: N/A");
    } else {
        gui_tooltip("Thickness of each layer of cuts.");
        if (opeditor_lengthfield("op_cutdepth", id_doc, "Cut Depth", opeditor_doctext, 4 | 8, &r.z_doc))
            opeditor_limitdoc(r, 1);
    }
    gui_rowsector(2, 1.0, (double)opeditor_rowheight);
    gui_tooltip("Depth below the canvas top\nthat cutting starts at.");
    if (opeditor_lengthfield("op_mindepth", id_min, "Min Depth", opeditor_mintext, 4 | 8, &r.z_min))
        opeditor_formatlength(r.text[opeditor_mintext], r.z_min, units);
    if (gui_namedicon(id_minreset, "op_mindepth_reset", "Zero out Min Depth.", icon_reset, nullptr)) {
        r.z_min = 0.0f;
        // The reset writes the text directly rather than through opeditor_formatlength.
        snprintf(r.text[opeditor_mintext], opeditor_textsize, "0.0");
        opeditor_changed();
    }
    // Stipple and Dither get no max depth row, and the early return also skips its reset icon.
    if (opeditor_is(r.type, {optype_stipple, optype_dither})) {
        gui_valuetext(gui_interfacefont, 0, "Max Depth: N/A");
        return;
    }
    gui_rowsector(2, 1.0, (double)opeditor_rowheight);
    gui_tooltip("Deepest cutting depth below the canvas top.");
    if (opeditor_lengthfield("op_maxdepth", id_max, "Max Depth", opeditor_maxtext, 4 | 8, &r.z_max))
        opeditor_limitmaxdepth(r, 1);
    if (gui_namedicon(id_maxreset, "op_maxdepth_reset", "Set Max Depth to the canvas depth.", icon_reset, nullptr)) {
        // Reset to the full canvas depth, then opeditor_limitmaxdepth reapplies the tool and stock
        // limits, so the result can be less than the canvas depth.
        r.z_max = project.size[2];
        opeditor_limitmaxdepth(r, 1);
        opeditor_changed();
    }
}

// The stepover typed in, a percentage or a length as the field shows it;
// text that is no number leaves the step as it was.
static void opeditor_takestep(opeditor_record &r)
{
    float v;
    if (sscanf(r.text[opeditor_steptext], "%f", &v) == 1 && std::isfinite(v)) {
        r.step = v;
        // The Labyrinth floor is applied only to a typed step, not to one switched between percent
        // and length.
        if (r.type == optype_labyrinth)
            opeditor_labyrinthminimum(r);
        opeditor_changed();
    }
}

static void opeditor_stepoverrow()
{
    opeditor_record &r = opeditor;
    // These types take no stepover, so a placeholder fills the slot.
    if (opeditor_is(r.type, {optype_medial, optype_dither, optype_paths, optype_tessellate, optype_drill})) {
        gui_valuetext(gui_interfacefont, 0, "Stepover: N/A");
        return;
    }
    const bool finishing = r.type == optype_offset25;
    // offset25 gets a third cell for the zero icon that turns on horizontal finishing.
    gui_rowsector(finishing ? 3 : 2, 1.0, (double)opeditor_rowheight, (double)opeditor_rowheight);
    if (finishing)
        gui_tooltip("Spacing between neighboring\ncuts as a physical distance.\n\nZero enables surface-only\n"
                    "horizontal-finishing cuts.");
    else
        gui_tooltip("Spacing between neighboring cuts.");
    gui_elementid("op_stepover");
    // In percent mode a plain text field with a % suffix is used; otherwise a unit-aware length
    // field.
    if (r.percent) {
        if (gui_textfield(id_step, icon_blank, "Stepover", "%", r.text[opeditor_steptext], 1 | 4,
                          opeditor_textsize - 1)) {
            opeditor_takestep(r);
            // Rewritten even when the text did not parse, so the field reverts to the old step.
            snprintf(r.text[opeditor_steptext], opeditor_textsize, "%.1f", (double)r.step);
        }
    } else if (gui_lengthfield(id_step, nullptr, nullptr, icon_blank, "Stepover", project.units,
                               r.text[opeditor_steptext], 4 | 8, opeditor_textsize - 1)) {
        opeditor_takestep(r);
        opeditor_formatlength(r.text[opeditor_steptext], r.step, (int32_t)project.units);
    }
    if (finishing && gui_namedicon(id_stepzero, "op_stepover_zero",
                                   "Zero cut stepover enabling\nhorizontal-finishing mode.", icon_reset, nullptr)) {
        r.step = 0.0f;
        snprintf(r.text[opeditor_steptext], opeditor_textsize, "0.0");
        opeditor_changed();
    }
    // The tooltip and element id name the mode a click switches to, not the current one.
    gui_tooltip("%s", r.percent ? "Stepover as a physical distance." : "Stepover as a percentage\nof the tool's diameter.");
    gui_elementid("%s", r.percent ? "op_stepover_physical" : "op_stepover_percentage");
    if (gui_iconbutton(id_stepswitch,
                       r.percent ? (project.units == 2 ? icon_stepmm : icon_stepinches) : icon_steppercent, 0,
                       gui_interfacefont, " ")) {
        if (r.percent)
            opeditor_steptophysical(r);
        else
            opeditor_steptopercent(r);
        opeditor_changed();
    }
}

// The stock slot: Leave Stock, Offset or Retract by type.
static void opeditor_stockrow()
{
    opeditor_record &r = opeditor;
    if (opeditor_is(r.type, {optype_stipple, optype_dither})) {
        gui_valuetext(gui_interfacefont, 0, "Leave Stock: N/A");
        return;
    }
    // For drilling the stock slot holds the peck retract distance, which has no use once Full
    // Retract (the link switch) is on.
    if (r.type == optype_drill) {
        if (r.link) {
            gui_valuetext(gui_interfacefont, 0, "Retract: N/A");
            return;
        }
        gui_tooltip("Distance to retract between pecks.");
        if (opeditor_lengthfield("op_retract", id_stock, "Retract", opeditor_stocktext, 4 | 8, &r.stock))
            opeditor_formatlength(r.text[opeditor_stocktext], r.stock, (int32_t)project.units);
        return;
    }
    const bool offset = opeditor_is(r.type, {optype_medial, optype_profile, optype_offset2d, optype_trochoid2d, optype_fillet});
    // Profile gets a third cell for the tool-radius icon.
    gui_rowsector(r.type == optype_profile ? 3 : 2, 1.0, (double)opeditor_rowheight, (double)opeditor_rowheight);
    if (offset) {
        gui_tooltip("Distance to horizontally offset cut\npaths. Can be a negative value.");
        if (opeditor_lengthfield("op_offset", id_stock, "Offset", opeditor_stocktext, 8, &r.stock))
            opeditor_formatlength(r.text[opeditor_stocktext], r.stock, (int32_t)project.units);
    } else {
        gui_tooltip("Material to leave for later operations.");
        if (opeditor_lengthfield("op_stock", id_stock, "Leave Stock", opeditor_stocktext, 4 | 8, &r.stock)) {
            // Leaving stock pulls Max Depth up to the canvas depth minus the stock: depth 20 with
            // 3 left gives at most 17, and both texts are refreshed.
            r.z_max = std::fmin(r.z_max, project.size[2] - r.stock);
            opeditor_formatlength(r.text[opeditor_maxtext], r.z_max, (int32_t)project.units);
            opeditor_formatlength(r.text[opeditor_stocktext], r.stock, (int32_t)project.units);
        }
    }
    if (gui_namedicon(id_stockreset, offset ? "op_offset_reset" : "op_stock_reset",
                      offset ? "Zero out Offset." : "Zero out Leave Stock.", icon_reset, nullptr)) {
        r.stock = 0.0f;
        snprintf(r.text[opeditor_stocktext], opeditor_textsize, "0.0");
        opeditor_changed();
    }
    if (r.type == optype_profile) {
        gui_tooltip("Offset by the tool's radius.");
        gui_elementid("op_offset_toolrad");
        // A click is ignored without a valid tool; otherwise the offset becomes half of
        // cam_toolparam in project units.
        if (gui_iconbutton(id_offsettoolrad, icon_mergedown, 0, gui_interfacefont, " ") && opeditor_toolvalid(r.tool)) {
            r.stock = opeditor_toollength(r.tool, cam_toolparam(r.tool)) * 0.5f;
            opeditor_formatlength(r.text[opeditor_stocktext], r.stock, (int32_t)project.units);
            opeditor_changed();
        }
    }
}

// Stepover, Rapid Height and the stock slot.
static void opeditor_stepcolumn()
{
    opeditor_record &r = opeditor;
    // Three rows: stepover, rapid height and the stock slot.
    gui_colsector(3, 1.0, 1.0, 1.0);
    opeditor_stepoverrow();
    gui_tooltip("Height above the canvas top to\nretract to before rapid moves.");
    if (opeditor_lengthfield("op_rapidheight", id_safe, "Rapid Height", opeditor_safetext, 8, &r.z_safe))
        opeditor_formatlength(r.text[opeditor_safetext], r.z_safe, (int32_t)project.units);
    opeditor_stockrow();
}

static void opeditor_ignoretoolrow()
{
    opeditor_record &r = opeditor;
    opeditor_row();
    gui_tooltip("Let depths exceed the tool's\nflute and total lengths.");
    gui_elementid("op_ignoretool");
    // A result equal to the stored value means no click this frame.
    const int v = gui_checkbox(id_ignoretool, r.ignoretool, "Ignore Tool Lengths");
    if (v == r.ignoretool)
        return;
    r.ignoretool = v;
    opeditor_changed();
    // Turning the switch on never clamps; turning it off with a valid tool clamps both depths at
    // once and silently, without the stock and canvas limits of opeditor_limitmaxdepth.
    if (v || !opeditor_toolvalid(r.tool))
        return;
    r.z_doc = std::fmin(r.z_doc, opeditor_flutelimit(r));
    r.z_max = std::fmin(r.z_max, opeditor_toollength(r.tool, cam_tools[r.tool - 1].length));
    opeditor_formatlength(r.text[opeditor_doctext], r.z_doc, (int32_t)project.units);
    opeditor_formatlength(r.text[opeditor_maxtext], r.z_max, (int32_t)project.units);
}

// A switch of the misc block: a checkbox named by the action of a click,
// or a plain label when the type cannot use it.
static void opeditor_switch(const char *name, int32_t id, const char *label, const char *tip, int offered,
                            int32_t *value)
{
    opeditor_row();
    // Not offered for this type: the same glyph and words as a plain label.
    if (!offered) {
        // The glyph still shows the stored value, which stays unchanged and keeps reaching the
        // flags word.
        gui_label(*value ? icon_checked : icon_unchecked, 0, gui_interfacefont, "%s", label);
        return;
    }
    if (tip)
        gui_tooltip("%s", tip);
    // The id names the action a click takes, so a switch that is off is named with an enable
    // suffix.
    gui_elementid("%s_%s", name, *value ? "disable" : "enable");
    const int v = gui_checkbox(id, *value, label);
    if (v != *value) {
        *value = v;
        opeditor_changed();
    }
}

void opeditor_miscblock()
{
    opeditor_record &r = opeditor;
    const int t = r.type;
    opeditor_row();
    gui_label(icon_blank, 0, gui_interfacefont, "Miscellaneous Options:");
    // Drilling reuses the link switch as Full Retract, always offered; the stock row reads it to
    // hide Retract.
    if (t == optype_drill)
        opeditor_switch("op_retract", id_link, "Full Retract",
                        "Rapid to Safe Z above canvas between each drill peck,\notherwise feeds upward between pecks "
                        "by the\nRetract distance specified above.",
                        1, &r.link);
    else
        opeditor_switch("op_link", id_link, "Link Cuts", "Feed directly between neighboring\ncuts instead of retracting.",
                        !opeditor_is(t, {optype_none, optype_parallel, optype_stipple, optype_dither}), &r.link);
    opeditor_switch("op_sort", id_sort, "Distance Sort", "Order cuts by the distance between them.", 1, &r.sort);
    // The first operation has no earlier ones to rest on, so Rest-Machining is never offered for
    // it.
    const bool first = gui_selectedop == 0;
    opeditor_switch("op_rest", id_rest, "Rest-Machining", "Cut only what earlier operations left.",
                    !first && !opeditor_is(t, {optype_stipple, optype_profile, optype_dither, optype_paths, optype_tessellate, optype_trochoid25, optype_trochoid2d, optype_drill, optype_fillet}), &r.rest);
    if (opeditor_is(t, {optype_medial, optype_profile})) {
        // Any contour mode forces edges off before the switch is drawn, so the stored switch is
        // cleared, not just hidden.
        if (r.contourmode != 0)
            r.edges = 0;
        // Medial offers Include Edges whenever contourmode is 0; Profile also needs outline and
        // islands not both on.
        const bool offered = r.contourmode == 0 && (t == optype_medial || !r.outline || !r.islands);
        opeditor_switch("op_edges", id_edges, "Include Edges", "Include the canvas edges as contours.", offered,
                        &r.edges);
    } else {
        // Include Edges and Confine Cuts share r.edges, and so camop_confine; the types that
        // cannot confine have it cleared here.
        if (opeditor_is(t, {optype_stipple, optype_dither, optype_drill, optype_fillet}))
            r.edges = 0;
        opeditor_switch("op_pad", id_pad, "Confine Cuts",
                        "Restrict cutpaths to a distance from canvas\nedges equal to the tool radius, preventing\n"
                        "cuts outside the canvas boundary.",
                        !opeditor_is(t, {optype_stipple, optype_dither, optype_drill, optype_fillet}), &r.edges);
    }
    // Checked on every draw of the block, so a forbidden combination is undone as soon as it
    // appears.
    opeditor_misccheck(r);
}

void opeditor_misccheck(opeditor_record &r)
{
    // Only offset25 has these rules; every other type returns untouched.
    if (r.type != optype_offset25)
        return;
    // A zero stepover means horizontal finishing, which rest-machining cannot join, so rest is
    // switched off with a message.
    if (r.rest && r.step == 0.0f) {
        gui_calls->messagebox("Kerfmill",
                       "Rest-machining cannot be used with horizontal finishing (stepover is set to zero to indicate "
                       "finishing).",
                       0, 4, 0);
        r.rest = 0;
    }
    // Run after the rest check, so a rest cleared just above also clears sorting in the same call.
    if (r.sort && !r.rest) {
        gui_calls->messagebox("Cut Distance Sorting",
                       "Sorting cuts is under construction but can still be used in combination with REST machining "
                       "to reduce total run-time.",
                       0, 3, 0);
        r.sort = 0;
    }
}

void opeditor_commonrows()
{
    opeditor_raterows();
    // One band three rows tall, split into two cells for the depth column and the step column.
    opeditor_row(3.0f * opeditor_rowheight);
    gui_rowsector(2, 1.0, 1.0);
    opeditor_depthcolumn();
    opeditor_stepcolumn();
    opeditor_ignoretoolrow();
}
