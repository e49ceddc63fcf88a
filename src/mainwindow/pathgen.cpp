// The path generators' panels and dialogs (see pathgen.h). Every Generate
// checks all of its inputs before it touches the shared request: a refusal
// leaves layer_genrequest, layer_genkind and the queue as they were. The
// limits checked here are the generators' own (the sweep's 16 profiles, the
// canvas's pixel budget, a contour's polylines and vertices), so a request
// that would overrun them is refused with its numbers instead of queued.
#include "mainwindow/pathgen.h"

#include "geom/contour.h"
#include "geom/path.h"
#include "geom/pathsel.h"
#include "geom/plane.h"
#include "geom/poly.h"
#include "gui/calls.h"
#include "gui/dialog.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/preview.h"
#include "gui/widgets/values.h"
#include "project/alongpaths.h"
#include "project/canvas.h"
#include "project/editor.h"
#include "project/genraster.h"
#include "project/layer.h"
#include "project/pathsweep.h"
#include "project/project.h"
#include "project/tracepaths.h"
#include "project/transform.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/mem.h"
#include "sys/thread.h"
#include "view/modes.h"
#include "view/view.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

enum pathgen_element : int32_t {
    // sweep
    pg_userails = pathgen_id,
    pg_rail,         // two
    pg_railflip = pg_rail + 2,
    pg_railremove = pg_railflip + 2,
    pg_addprofiles = pg_railremove + 2,
    pg_prev,
    pg_next,
    pg_linear,
    pg_sweepgenerate,
    pg_sweepdone,
    pg_posdone,
    pg_possliders, // two
    pg_profile = pg_possliders + 2,                   // one per row of a page
    pg_profileremove = pg_profile + 16,               // one per row of a page
    // shapes
    pg_kinds = pg_profileremove + 16, // four
    pg_chamfer = pg_kinds + 4,
    pg_chamfer45,
    pg_crease,
    pg_quality,
    pg_exterior,
    pg_zorigin,
    pg_zsize,
    pg_shapesgenerate,
    pg_shapesdone,
    pg_shapesinfo,
    // stroke
    pg_strokeprofile,
    pg_strokeinner,
    pg_strokeouter,
    pg_strokewidth,
    pg_strokevalue,
    pg_strokequality,
    pg_strokegenerate,
    pg_strokedone,
    // trace
    pg_tracez,
    pg_tracezreset,
    pg_traceoffset,
    pg_traceoffsetadd,
    pg_traceoffsetsub,
    pg_traceoffsetreset,
    pg_traceerror,
    pg_tracegenerate,
    pg_tracedone,
    pg_traceinfo,
    // along paths
    pg_mode,
    pg_axis,
    pg_dir,
    pg_lateral,
    pg_lateralreset,
    pg_position,
    pg_positionreset,
    pg_byreps,
    pg_reps,
    pg_scale,
    pg_scalereset,
    pg_repeat,
    pg_spacing,
    pg_spacingreset,
    pg_swap,
    pg_fixed,
    pg_angle,
    pg_angleadd,
    pg_anglesub,
    pg_anglereset,
    pg_alonggenerate,
    pg_alongdone,
    pg_alonginfo,
};
// The panel openers take this plus 300 plus their icon, 105 to 107.
static_assert(pg_alonginfo < pathgen_id + 300 && elementids_holds(eid_pathgen, pathgen_id + 300 + 107));

constexpr float pathgen_rowheight = 30.0f;
constexpr float pathgen_textheight = 20.0f;
constexpr int pathgen_pagerows = 6; // profile rows a page of the sweep list shows
constexpr float pathgen_sweepgrow = 1.02f;
constexpr float pathgen_sweepsamples = 2.0f;
constexpr float pathgen_anglestepdeg = 11.25f;

pathgen_shapesrecord pathgen_shapes = {genshape_flat, 45.0f, 0.0f, 1.0f};
int32_t pathgen_alongsource = -1;
int32_t pathgen_alongflag = 0;
// The dialog's mode while it is closed (the preview is off then).
static int32_t pathgen_alongparked = 1;
float pathgen_tracezplane = 0.5f;

static int32_t pathgen_page = 0;          // page of the sweep's profile list
static int32_t pathgen_posopen = -1;      // profile whose position window is open
static int32_t pathgen_alongcaption = 0;  // 0 "Raster Along Path(s)", 1 "Text Along Path(s)"

// ------------------------------------------------------------- helpers

static void pathgen_row(float h = pathgen_rowheight)
{
    gui_colsector(2, (double)h, 1.0);
}

static int pathgen_button(int32_t id, const char *name, const char *tip, const char *label)
{
    if (tip)
        gui_tooltip("%s", tip);
    gui_elementid("%s", name);
    return gui_button(id, gui_interfacefont, 1, "%s", label);
}

static int pathgen_icon(int32_t id, const char *name, int icon, const char *tip)
{
    gui_tooltip("%s", tip);
    gui_elementid("%s", name);
    return gui_iconbutton(id, icon, 0, gui_interfacefont, nullptr);
}

// A check box whose element is name_enable while off and name_disable while
// on; the new value.
static int pathgen_check(int32_t id, const char *name, const char *tip, int value, const char *label)
{
    gui_tooltip("%s", tip);
    gui_elementid("%s_%s", name, value ? "disable" : "enable");
    return gui_checkbox(id, value, label);
}

static void pathgen_cfgcheck(int32_t id, const char *name, const char *tip, int offset, const char *label)
{
    pathgen_row();
    int v = cfg_geti(offset);
    int now = pathgen_check(id, name, tip, v, label);
    if (now != v)
        cfg_seti(offset, now);
}

static const char *pathgen_suffix()
{
    return project.units == 1 ? "\"" : project.units == 2 ? "mm" : "";
}

static int pathgen_unitplaces()
{
    return project.units == 1 ? 3 : project.units == 2 ? 1 : 2;
}

// The generating line in place of a Generate button.
static void pathgen_spinning(const char *text, double step)
{
    gui_centerlabel(gui_interfacefont, "%s %c", text, view_spinchar(sys_time.load(), step));
}

static path *pathgen_editedpath()
{
    int s = project_selectedlayer;
    if (s < 0 || s >= project_maxlayers || project.layers[s].type != layer_paths)
        return nullptr;
    return project.layers[s].data.pth;
}

// The live selected curves, in the table's order.
static std::vector<int32_t> pathgen_selection(const path *p)
{
    std::vector<int32_t> out;
    for (int32_t c : p_selcurves.curves)
        if (c != -1 && c < p->csz && p->cused[c] && path_curveselected(p, c))
            out.push_back(c);
    return out;
}

// ----------------------------------------------------------- sweep

int pathgen_userails(const path *p)
{
    if (!p)
        return 0;
    std::vector<int32_t> sel = pathgen_selection(p);
    if (sel.size() > 2)
        sys_log("pathgen_userails: %d paths selected; the first 2 become the rails", (int)sel.size());
    pathsweep_numrails = 0;
    for (int32_t c : sel) {
        if (pathsweep_numrails == 2)
            break;
        pathsweep_rails[pathsweep_numrails] = c;
        pathsweep_railreversed[pathsweep_numrails] = 0;
        pathsweep_numrails++;
        sys_log("added path%02d to pathsweep rails", c);
    }
    pathsweep_changed = 1;
    view_redraw = 1;
    return pathsweep_numrails;
}

int pathgen_addprofiles(const path *p)
{
    if (!p)
        return 0;
    std::vector<int32_t> sel = pathgen_selection(p);
    char text[160];
    for (int32_t c : sel) {
        if (!p->curves[c].closed)
            continue;
        snprintf(text, sizeof(text), "Path%02d is a closed path and cannot be used as a sweep profile.", c);
        sys_log("pathgen_addprofiles: %s", text);
        gui_calls->messagebox("Add to Profiles", text, 0, 4, 0);
        return 0;
    }
    int room = pathsweep_maxprofiles - std::max(pathsweep_numprofiles, 0);
    if ((int)sel.size() > room) {
        snprintf(text, sizeof(text),
                 "A sweep takes at most %d profiles: %d are set and %d more are selected. No profile was added.",
                 pathsweep_maxprofiles, pathsweep_numprofiles, (int)sel.size());
        sys_log("pathgen_addprofiles: %s", text);
        gui_calls->messagebox("Add to Profiles", text, 0, 4, 0);
        return 0;
    }
    for (int32_t c : sel) {
        int i = pathsweep_numprofiles++;
        pathsweep_profiles[i] = c;
        // A new profile starts at the rails' start; the first one there, the
        // later ones at their end, so two profiles already span the rails.
        for (float(&row)[pathsweep_maxprofiles] : pathsweep_positions)
            row[i] = i == 0 ? 0.0f : 1.0f;
        sys_log("added path%02d to pathsweep profiles", c);
    }
    pathsweep_changed = 1;
    view_redraw = 1;
    return 1;
}

static void pathgen_removeprofile(int i)
{
    for (int j = i; j + 1 < pathsweep_numprofiles; j++) {
        pathsweep_profiles[j] = pathsweep_profiles[j + 1];
        for (float(&row)[pathsweep_maxprofiles] : pathsweep_positions)
            row[j] = row[j + 1];
    }
    pathsweep_numprofiles--;
    if (pathgen_posopen >= pathsweep_numprofiles)
        pathgen_posopen = -1;
    pathsweep_changed = 1;
    view_redraw = 1;
}

static void pathgen_removerail(int i)
{
    if (i == 0 && pathsweep_numrails == 2) {
        pathsweep_rails[0] = pathsweep_rails[1];
        pathsweep_railreversed[0] = pathsweep_railreversed[1];
    }
    pathsweep_numrails--;
    pathsweep_changed = 1;
    view_redraw = 1;
}

// Step 2: the profiles must lie apart on at least one rail.
static bool pathgen_spread()
{
    for (int r = 0; r < pathsweep_numrails; r++) {
        float lo = 2.0f, hi = -1.0f;
        for (int i = 0; i < pathsweep_numprofiles; i++) {
            lo = std::fmin(lo, pathsweep_positions[r][i]);
            hi = std::fmax(hi, pathsweep_positions[r][i]);
        }
        if (hi > lo)
            return true;
    }
    return false;
}

// Step 3: the frame of the rails: centre, size (project units) and pixels.
struct pathgen_frame {
    float centre[3];
    float size[2];
    double pixels[2];
};

static bool pathgen_sweepframe(const project_layer &l, pathgen_frame &f)
{
    const path *p = l.data.pth;
    path_box box{path_emptymin, path_emptymin, -path_emptymin, -path_emptymin};
    for (int r = 0; r < pathsweep_numrails; r++) {
        int c = pathsweep_rails[r];
        if (c < 0 || c >= p->csz || !p->cused[c]) {
            sys_log("pathgen_sweepgenerate: rail %d names curve %d, which no longer exists", r, c);
            return false;
        }
        path_box b = path_curvebounds(p, c);
        box = {std::fmin(box.minx, b.minx), std::fmin(box.miny, b.miny), std::fmax(box.maxx, b.maxx),
               std::fmax(box.maxy, b.maxy)};
    }
    const float local[3] = {0.5f * (box.minx + box.maxx), 0.5f * (box.miny + box.maxy), 0.0f};
    layer_transformpoint(f.centre, local, &l);
    const float w = (box.maxx - box.minx) * l.size[0], h = (box.maxy - box.miny) * l.size[1];
    float turned[4] = {-0.5f * w, -0.5f * h, 0.5f * w, 0.5f * h};
    bounds_rotate(turned, turned, l.rotation);
    f.size[0] = (turned[2] - turned[0]) * pathgen_sweepgrow;
    f.size[1] = (turned[3] - turned[1]) * pathgen_sweepgrow;
    const double ppu = (double)project.ppi * (double)project.scale;
    f.pixels[0] = std::trunc((double)f.size[0] * ppu);
    f.pixels[1] = std::trunc((double)f.size[1] * ppu);
    return true;
}

int pathgen_sweepgenerate()
{
    const path *p = pathgen_editedpath();
    if (!p || (pathsweep_numrails != 1 && pathsweep_numrails != 2)) {
        sys_status("illegal number of rails");
        return 0;
    }
    if (layer_genkind.load() != 0) {
        sys_status("...a layer is already being generated");
        return 0;
    }
    if (!pathgen_spread()) {
        sys_error("Sweep profile positions must be spread out along rail(s)!");
        return 0;
    }
    const project_layer &l = project.layers[project_selectedlayer];
    pathgen_frame f;
    if (!pathgen_sweepframe(l, f)) {
        sys_status("illegal number of rails");
        return 0;
    }
    if (!(f.pixels[0] >= 1.0 && f.pixels[1] >= 1.0)) {
        sys_error("The sweep's rails span %.0f x %.0f pixels: they must cover an area to sweep over.", f.pixels[0],
                  f.pixels[1]);
        return 0;
    }
    if (f.pixels[0] * f.pixels[1] > canvas_maxpixels) {
        sys_error("The sweep would make a raster-layer of %.0f x %.0f pixels; at most %.0f pixels fit. Lower the "
                  "canvas resolution or sweep shorter rails.",
                  f.pixels[0], f.pixels[1], canvas_maxpixels);
        return 0;
    }
    layer_genrequestrecord *claimed = layer_claimgenrequest(project_selectedlayer);
    if (!claimed) {
        sys_status("...a layer is already being generated");
        return 0;
    }
    layer_genrequestrecord &r = *claimed;
    r.centre[0] = f.centre[0];
    r.centre[1] = f.centre[1];
    r.zorigin = l.pos[2];
    r.size[0] = f.size[0];
    r.size[1] = f.size[1];
    r.size[2] = l.size[2];
    r.width = (int32_t)f.pixels[0];
    r.height = (int32_t)f.pixels[1];
    r.samples = pathgen_sweepsamples;
    r.blend = l.blend;
    layer_gendone.store(0);
    if (sys_threadjob("genpathsweep", job_genpathsweep, nullptr) < 0) {
        layer_genkind.store(0);
        sys_status("...the sweep could not be queued");
        return 0;
    }
    sys_log("pathsweep: %dx%d pixels at (%f,%f) size %fx%f", r.width, r.height, r.centre[0], r.centre[1],
            r.size[0], r.size[1]);
    return 1;
}

static void pathgen_profilerows()
{
    const int pages = std::max(1, (pathsweep_numprofiles + pathgen_pagerows - 1) / pathgen_pagerows);
    pathgen_page = std::min(std::max(pathgen_page, 0), pages - 1);
    const int first = pathgen_page * pathgen_pagerows;
    for (int row = 0; row < pathgen_pagerows && first + row < pathsweep_numprofiles; row++) {
        const int i = first + row, c = pathsweep_profiles[i];
        pathgen_row();
        gui_rowsector(3, 1.0, 110.0, (double)pathgen_rowheight);
        gui_elementid("psweep_profile%d", i);
        if (gui_button(pg_profile + row, gui_interfacefont, 0, "Profile%02d: Path%02d", i, c))
            pathgen_posopen = pathgen_posopen == i ? -1 : i;
        if (pathsweep_numrails == 2)
            gui_valuetext(gui_interfacefont, 1, "%0.3f %0.3f", (double)pathsweep_positions[0][i],
                          (double)pathsweep_positions[1][i]);
        else
            gui_valuetext(gui_interfacefont, 1, "%0.3f", (double)pathsweep_positions[0][i]);
        char tip[64];
        snprintf(tip, sizeof(tip), "Remove Path%02d from\nsweep profiles.", c);
        gui_tooltip("%s", tip);
        gui_elementid("psweep_remove_profile%d", i);
        if (gui_iconbutton(pg_profileremove + row, 60, 0, gui_interfacefont, nullptr)) {
            pathgen_removeprofile(i);
            break;
        }
    }
    if (pages > 1) {
        pathgen_row();
        gui_rowsector(2, 1.0, 1.0);
        gui_elementid("psweep_prev");
        if (gui_button(pg_prev, gui_interfacefont, 1, "Prev"))
            pathgen_page--;
        gui_elementid("psweep_next");
        if (gui_button(pg_next, gui_interfacefont, 1, "Next"))
            pathgen_page++;
    }
}

static void pathgen_positionwindow()
{
    const int i = pathgen_posopen;
    if (i < 0 || i >= pathsweep_numprofiles)
        return;
    pathgen_row();
    gui_label(0, 0, gui_interfacefont, "Profile%02d Position(s)", i);
    for (int r = 0; r < std::max(pathsweep_numrails, 1); r++) {
        pathgen_row();
        gui_rowsector(2, 0.25, 1.0);
        gui_label(0, 0, gui_interfacefont, "Rail%d:", r);
        gui_elementid("psweep_profile%d_rail%d_pos", i, r);
        float v = gui_valueslider(pg_possliders + r, "%.3f", pathsweep_positions[r][i], 0.0f, 1.0f, 0.001f);
        if (v != pathsweep_positions[r][i]) {
            pathsweep_positions[r][i] = v;
            pathsweep_changed = 1;
            view_redraw = 1;
        }
    }
    pathgen_row();
    gui_elementid("psweep_profile%d_done", i);
    if (gui_button(pg_posdone, gui_interfacefont, 1, "Done"))
        pathgen_posopen = -1;
}

void pathgen_sweeppanel()
{
    path *p = pathgen_editedpath();
    pathgen_row();
    gui_label(103, 0, gui_interfacefont, "Edit Paths: Sweep Paths");
    pathgen_row(pathgen_textheight * 5.0f);
    gui_centerlabel(gui_interfacefont, "Select paths to use as rails to\nsweep along. Specify non-closed\npaths to use "
                                       "as profiles for\npositioning along rails to form\nthe swept shape with.");
    pathgen_row();
    const char *railtip = "Sets the selected path(s)\nas the sweeping rails.";
    if (p && p_selcurves.count > 0) {
        if (pathgen_button(pg_userails, "psweep_userails", railtip, "Use Selection as Rails"))
            pathgen_userails(p);
    } else {
        gui_tooltip("%s", railtip);
        gui_label(0, 0, gui_interfacefont, "Use Selection as Rails");
    }
    if (p) {
        for (int i = 0; i < pathsweep_numrails; i++) {
            pathgen_row();
            gui_rowsector(3, 1.0, 70.0, (double)pathgen_rowheight);
            const int c = pathsweep_rails[i];
            gui_tooltip("Select rail path.");
            gui_elementid("psweep_rail%d", i);
            if (gui_button(pg_rail + i, gui_interfacefont, 0, "Rail%d: Path%02d", i, c) && c >= 0 && c < p->csz &&
                p->cused[c]) {
                p_clearselection(p);
                path_selectcurve(p, c);
                view_redraw = 1;
            }
            gui_tooltip("Reverse rail direction.");
            gui_elementid("psweep_reverse_rail%d", i);
            int flip = gui_checkbox(pg_railflip + i, pathsweep_railreversed[i], "Flip");
            if (flip != pathsweep_railreversed[i]) {
                pathsweep_railreversed[i] = flip;
                pathsweep_changed = 1;
            }
            char name[32], tip[64];
            snprintf(name, sizeof(name), "psweep_remove_rail%d", i);
            snprintf(tip, sizeof(tip), "Remove Path%02d from rails.", c);
            if (pathgen_icon(pg_railremove + i, name, 60, tip)) {
                pathgen_removerail(i);
                break;
            }
        }
    }
    pathgen_row();
    const char *proftip = "Adds currently selected paths\nto the sweeping profiles.";
    if (p && p_selcurves.count > 0) {
        if (pathgen_button(pg_addprofiles, "psweep_addprofiles", proftip, "Add Selection to Profiles"))
            pathgen_addprofiles(p);
    } else {
        gui_tooltip("%s", proftip);
        gui_label(0, 0, gui_interfacefont, "Add Selection to Profiles");
    }
    pathgen_profilerows();
    pathgen_positionwindow();
    pathgen_row();
    gui_tooltip("Disables smooth interpolation between profiles.");
    gui_elementid("psweep_linear");
    int linear = gui_checkbox(pg_linear, !pathsweep_smooth, "Linear Profile Interpolation");
    if (linear == pathsweep_smooth) {
        pathsweep_smooth = !linear;
        pathsweep_changed = 1;
    }
    pathgen_row();
    gui_rowsector(2, 1.0, 1.0);
    if (layer_genkind.load() != 0)
        pathgen_spinning("Generating...", 0.2);
    else if (pathsweep_numrails > 0 && pathsweep_numprofiles > 0) {
        if (pathgen_button(pg_sweepgenerate, "psweep_generate", nullptr, "Generate"))
            pathgen_sweepgenerate();
    } else
        gui_label(0, 0, gui_interfacefont, "Generate");
    gui_elementid("psweep_done");
    if (gui_button(pg_sweepdone, gui_interfacefont, 1, "Done")) {
        pathsweep_numrails = -1;
        pathgen_posopen = -1;
        view_redraw = 1;
    }
}

// ------------------------------------------------------ dialog closing

// The conditions every generator dialog closes on: another project mode or
// another selected layer than the one it opened for.
static bool pathgen_leave(bool extra)
{
    if (projectmode == 1 && project_selectedlayer == gui_dialoglayer && !extra)
        return false;
    gui_setdialog(0);
    return true;
}

static bool pathgen_editing()
{
    return project_rastertool != -1 || project_textlayeredit != -1;
}

static void pathgen_infobutton(int32_t id, const char *text)
{
    gui_tooltip("Info: Click me for usage information, tips, and tricks!");
    if (gui_infobutton(id, text))
        return;
}

// The settings the generators read, taken when a generation starts.
static void pathgen_takesettings()
{
    layer_genrastersettings &s = layer_gensettings;
    s.super = cfg_geti(cfg_genrastersuper);
    s.smooth = cfg_geti(cfg_genrastersmooth);
    s.exterior = cfg_geti(cfg_genrasterexterior);
    s.brushsize = cfg_getf(cfg_brushsize);
    s.brushvalue = cfg_getf(cfg_brushvalue);
    s.brushprofile = cfg_getf(cfg_brushprofile);
    s.brushinnerradius = cfg_getf(cfg_brushinnerradius);
    s.brushouterradius = cfg_getf(cfg_brushouterradius);
}

// ------------------------------------------------- Shapes From Paths

static const char *const pathgen_shapeshelp =
    "Shapes are generated as a new raster-layer from the closed paths of the paths-layer, or only from the selected "
    "paths while path-editing mode is on.\n\nWithout path editing the paths-layer's height sets the height of the "
    "shapes (and the largest radius of Fillet and Rounded shapes). With path editing the Z Origin and Z Size "
    "parameters are shown, so that different selections can make differently sized shapes.";

int pathgen_shapesgenerate()
{
    if (layer_genkind.load() != 0) {
        sys_status("...a layer is already being generated");
        return 0;
    }
    pathgen_takesettings();
    project_genrasterpathslayer(pathgen_shapes.kind, pathgen_shapes.chamfer, pathgen_shapes.zorigin,
                                pathgen_shapes.zsize);
    return layer_genkind.load() != 0;
}

void pathgen_zorigin(float v)
{
    const float depth = project.size[2];
    pathgen_shapes.zorigin = std::fmin(std::fmax(v, 0.0f), depth);
    pathgen_shapes.zsize = std::fmin(pathgen_shapes.zsize, depth - pathgen_shapes.zorigin);
}

void pathgen_zsize(float v)
{
    const float depth = project.size[2];
    pathgen_shapes.zsize = std::fmin(std::fmax(v, 0.0f), depth);
    pathgen_shapes.zorigin = std::fmin(pathgen_shapes.zorigin, depth - pathgen_shapes.zsize);
}

static void pathgen_kindrow()
{
    static const struct {
        const char *name, *label, *tip;
    } kinds[4] = {
        {"shapesfrompaths_flat", "Flat Shape", "Extrude paths vertically to top of paths-layer."},
        {"shapesfrompaths_chamfered", "Chamfered Shape",
         "Extrude paths vertically to top of paths-layer\nat the specified chamfer angle."},
        {"shapesfrompaths_fillet", "Fillet Shape",
         "Extrude paths vertically with fillet\nradius equal to height of paths-layer."},
        {"shapesfrompaths_rounded", "Rounded Shape",
         "Varying-radius fillet to 'inflate' shapes up\nto a radius equal to paths-layer height."},
    };
    for (int i = 0; i < 4; i++) {
        pathgen_row();
        gui_tooltip("%s", kinds[i].tip);
        if (pathgen_shapes.kind == i + 1) {
            gui_label(0, 0, gui_interfacefont, "%s", kinds[i].label);
            continue;
        }
        gui_elementid("%s", kinds[i].name);
        if (gui_button(pg_kinds + i, gui_interfacefont, 1, "%s", kinds[i].label)) {
            pathgen_shapes.kind = i + 1;
            if (i + 1 == genshape_chamfer)
                pathgen_shapes.chamfer = 45.0f;
        }
    }
}

static void pathgen_zrows()
{
    const bool inch = project.units == 1;
    const char *fmt = inch ? "%.3f\"" : "%.1fmm";
    const float step = inch ? 0.001f : 0.1f;
    pathgen_row();
    gui_rowsector(2, 0.3, 1.0);
    gui_label(0, 0, gui_interfacefont, "Z Origin:");
    gui_tooltip("Z-origin of shape relative to bottom of canvas.\n( Hold CTRL for fine-adjustment )");
    gui_elementid("shapesfrompaths_zorigin");
    float v = gui_valueslider(pg_zorigin, fmt, pathgen_shapes.zorigin, 0.0f, project.size[2], step);
    if (v != pathgen_shapes.zorigin)
        pathgen_zorigin(v);
    pathgen_row();
    gui_rowsector(2, 0.3, 1.0);
    gui_label(0, 0, gui_interfacefont, "Z Size:");
    gui_tooltip("Z-size of generated shape. Z-plane shown\ncorresponds to top of shape.\n( Hold CTRL for "
                "fine-adjustment )");
    gui_elementid("shapesfrompaths_zsize");
    v = gui_valueslider(pg_zsize, fmt, pathgen_shapes.zsize, 0.0f, project.size[2], step);
    if (v != pathgen_shapes.zsize)
        pathgen_zsize(v);
}

void pathgen_shapesdialogbody()
{
    if (pathgen_leave(false))
        return;
    const int sel = project_selectedlayer;
    if (project_pathslayeredit < 0 && sel >= 0 && sel < project_maxlayers) {
        pathgen_shapes.zorigin = project.layers[sel].pos[2];
        pathgen_shapes.zsize = project.layers[sel].size[2];
    }
    pathgen_row();
    gui_rowsector(2, 1.0, (double)pathgen_rowheight);
    gui_popframe(0);
    pathgen_infobutton(pg_shapesinfo, pathgen_shapeshelp);
    pathgen_kindrow();
    if (pathgen_shapes.kind == genshape_chamfer) {
        pathgen_row();
        gui_rowsector(2, 1.0, (double)pathgen_rowheight);
        gui_tooltip("Degrees from horizontal that chamfers will generate\nbetween the top and bottom of the "
                    "paths-layer.");
        gui_elementid("shapesfrompaths_chamferangle");
        pathgen_shapes.chamfer =
            gui_valueknob(pg_chamfer, "Chamfer Angle: %3.1fd", pathgen_shapes.chamfer, 1.0f, 89.0f, 0.1f);
        if (pathgen_icon(pg_chamfer45, "shapesfrompaths_chamfer45", 55, "Reset the Chamfer Angle to 45 degrees."))
            pathgen_shapes.chamfer = 45.0f;
    }
    pathgen_row();
    const char *creasetip = "Generate shapes with creased inside-corners.\nRequires more compute time.";
    if (pathgen_shapes.kind == genshape_flat) {
        gui_tooltip("%s", creasetip);
        gui_label(0, 0, gui_interfacefont, "Crease Inside-Corners");
    } else {
        int crease = !cfg_geti(cfg_genrastersmooth);
        int now = pathgen_check(pg_crease, "shapesfrompaths_crease", creasetip, crease, "Crease Inside-Corners");
        if (now != crease)
            cfg_seti(cfg_genrastersmooth, !now);
    }
    pathgen_cfgcheck(pg_quality, "shapesfrompaths_quality",
                     "Double's resolution of generated raster-layer\nrequiring several times more compute time.",
                     cfg_genrastersuper, "Super Quality");
    pathgen_cfgcheck(pg_exterior, "shapesfrompaths_exterior",
                     "Create shapes from the area outside of paths.\nFills the canvas, requires more compute time.",
                     cfg_genrasterexterior, "Shape Exterior");
    if (project_pathslayeredit >= 0)
        pathgen_zrows();
    pathgen_row();
    gui_rowsector(2, 1.0, 1.0);
    if (layer_genkind.load() != 0)
        pathgen_spinning("Generating...", 0.2);
    else if (pathgen_button(pg_shapesgenerate, "shapesfrompaths_generate", nullptr, "Generate"))
        pathgen_shapesgenerate();
    gui_elementid("shapesfrompaths_done");
    if (gui_button(pg_shapesdone, gui_interfacefont, 1, "Done"))
        gui_setdialog(0);
}

// ------------------------------------------------------ Stroke Paths

int pathgen_strokegenerate()
{
    if (layer_genkind.load() != 0) {
        sys_status("...a layer is already being generated");
        return 0;
    }
    pathgen_takesettings();
    project_genrasterpathslayer(genshape_stroke, 0.0f, 0.0f, 0.0f);
    return layer_genkind.load() != 0;
}

// A percent slider of a cfg fraction.
static void pathgen_percent(int32_t id, const char *name, const char *label, const char *tip, int offset, float min)
{
    pathgen_row();
    gui_rowsector(2, 0.3, 1.0);
    gui_label(0, 0, gui_interfacefont, "%s", label);
    gui_tooltip("%s", tip);
    gui_elementid("%s", name);
    float v = gui_valueslider(id, "%.0f%%", cfg_getf(offset) * 100.0f, min, 100.0f, 1.0f);
    cfg_setf(offset, 0.01f * v);
}

void pathgen_strokedialogbody()
{
    if (pathgen_leave(false))
        return;
    const int sel = project_selectedlayer;
    const float zsize = sel >= 0 && sel < project_maxlayers ? project.layers[sel].size[2] : project.size[2];
    const float profile = cfg_getf(cfg_brushprofile);
    pathgen_row(120.0f);
    gui_brushprofile(cfg_getf(cfg_brushsize), cfg_getf(cfg_brushvalue) * zsize, cfg_getf(cfg_brushinnerradius),
                     cfg_getf(cfg_brushouterradius), profile * profile);
    pathgen_percent(pg_strokeprofile, "strokepaths_profile", "Profile:", "Diameter of flat at center of profile.",
                    cfg_brushprofile, 0.0f);
    pathgen_percent(pg_strokeinner, "strokepaths_innerradius", "Radii:",
                    "Inner radius of brush profile as percentage of height.", cfg_brushinnerradius, -100.0f);
    pathgen_percent(pg_strokeouter, "strokepaths_outerradius", "",
                    "Outer radius of brush profile as percentage of height.", cfg_brushouterradius, -100.0f);
    pathgen_row();
    gui_rowsector(2, 0.3, 1.0);
    gui_label(0, 0, gui_interfacefont, "Stroke Width:");
    gui_tooltip("Brush stroke diameter in\nproject's measurement units.");
    gui_elementid("strokepaths_width");
    const bool inch = project.units == 1;
    cfg_setf(cfg_brushsize, gui_valueslider(pg_strokewidth, inch ? "%1.3f\"" : "%3.1fmm", cfg_getf(cfg_brushsize),
                                            0.0f, inch ? 2.0f : 50.0f, inch ? 0.001f : 0.1f));
    pathgen_percent(pg_strokevalue, "strokepaths_value", "Brush Value:",
                    "Brush stroke height as a percentage\nof the selected paths-layer's Z-size.", cfg_brushvalue, 0.0f);
    pathgen_cfgcheck(pg_strokequality, "strokepaths_quality",
                     "Double's resolution of generated raster-layer\nrequiring several times more compute time.",
                     cfg_genrastersuper, "Super Quality");
    pathgen_row();
    gui_rowsector(2, 1.0, 1.0);
    if (layer_genkind.load() != 0)
        pathgen_spinning("Generating...", 0.2);
    else if (pathgen_button(pg_strokegenerate, "strokepaths_generate",
                            "Generate raster-layer by applying\nbrush strokes along selected paths-layer\nusing "
                            "currently defined parameters.",
                            "Generate"))
        pathgen_strokegenerate();
    if (pathgen_button(pg_strokedone, "strokepaths_done", "Close stroke-paths dialog.", "Done"))
        gui_setdialog(0);
}

// ---------------------------------------------------------- Trace

static const char *const pathgen_tracehelp =
    "A new paths-layer is traced where the Z-plane cuts the canvas or the selected layer. The Z-plane is drawn "
    "green where it lies above the layer or canvas and red where below; with an offset of 0 the paths follow the "
    "line where they meet.\n\nThe offset moves the traced contours outward (+) or inward (-).\n\nA lower error "
    "threshold gives more accurate paths with more nodes. The canvas resolution limits the accuracy.";

int pathgen_tracegenerate()
{
    const int sel = project_selectedlayer;
    if (sel >= 0 && sel < project_maxlayers && project.layers[sel].type == layer_paths) {
        sys_error("Paths-layers cannot be traced. Select a non-paths layer to trace or deselect the selected layer "
                  "to trace the canvas composition.");
        return 0;
    }
    if (trace_busy.load() || project.generating[1].load()) {
        sys_status("...a trace is already running");
        return 0;
    }
    if (sel >= 0 && sel < project_maxlayers && project.layers[sel].type != layer_free) {
        trace_starttime = (float)sys_seconds();
        if (sys_threadjob("genlayerpathingdepth", job_genlayerpathingdepth, (void *)(intptr_t)sel) < 0) {
            sys_status("...the trace could not be queued");
            return 0;
        }
        // No busy flag of ours: the job raises the generating flag itself,
        // and a flag it never clears would hold the Trace button for good
        // when the layer's depth cannot be made.
        return 1;
    }
    if (cfg_getf(cfg_canvasquality) < 1.0f) {
        project_updatecanvas(0, canvas_trace, (uint32_t)project_layergroup);
        return 1;
    }
    image *copy = project_canvas.img ? img_copy(project_canvas.img) : nullptr;
    if (!copy) {
        sys_status("...there is no canvas to trace yet");
        return 0;
    }
    trace_starttime = (float)sys_seconds();
    trace_busy.store(1);
    if (sys_threadjob(nullptr, job_tracetopaths, copy) < 0) {
        trace_busy.store(0);
        img_free(copy);
        sys_status("...the trace could not be queued");
        return 0;
    }
    return 1;
}

// The height the Z-plane is measured in: the traced layer's, else the
// canvas's.
static float pathgen_traceheight()
{
    const int sel = project_selectedlayer;
    if (sel >= 0 && sel < project_maxlayers && project.layers[sel].type != layer_free)
        return project.layers[sel].size[2];
    return project.size[2];
}

static void pathgen_offsetrow()
{
    if (project.units != 1 && project.units != 2)
        return;
    const bool inch = project.units == 1;
    const float step = inch ? 0.05f : 0.5f, range = inch ? 2.0f : 50.0f;
    pathgen_row();
    gui_rowsector(4, 1.0, 60.0, 60.0, (double)pathgen_rowheight);
    char fmt[48];
    snprintf(fmt, sizeof(fmt), "Trace Offset: %%.%df%s", pathgen_unitplaces(), pathgen_suffix());
    gui_tooltip("Offset traced contour outside(+) or\ninside(-) canvas or layer surface.\ni.e. "
                "contract\\expand contours.");
    gui_elementid("tracepaths_offset");
    float v = gui_valueknob(pg_traceoffset, fmt, cfg_getf(cfg_traceoffset), -range, range, inch ? 0.001f : 0.1f);
    char label[16];
    snprintf(label, sizeof(label), "+%g%s", (double)step, pathgen_suffix());
    gui_elementid("tracepaths_offsetadd");
    if (gui_button(pg_traceoffsetadd, gui_interfacefont, 1, "%s", label))
        v = std::fmin(v + step, range);
    snprintf(label, sizeof(label), "-%g%s", (double)step, pathgen_suffix());
    gui_elementid("tracepaths_offsetsub");
    if (gui_button(pg_traceoffsetsub, gui_interfacefont, 1, "%s", label))
        v = std::fmax(v - step, -range);
    if (pathgen_icon(pg_traceoffsetreset, "tracepaths_offsetreset", 55, "Reset contouring offset distance."))
        v = 0.0f;
    cfg_setf(cfg_traceoffset, v);
}

void pathgen_tracedialogbody()
{
    if (pathgen_leave(pathgen_editing()))
        return;
    pathgen_row();
    gui_rowsector(2, 1.0, (double)pathgen_rowheight);
    gui_popframe(0);
    pathgen_infobutton(pg_traceinfo, pathgen_tracehelp);
    const float height = pathgen_traceheight();
    pathgen_row();
    gui_rowsector(2, 1.0, (double)pathgen_rowheight);
    char fmt[64];
    float z = cfg_getf(cfg_tracezplane);
    snprintf(fmt, sizeof(fmt), "Trace Z-Plane: %%.%df%s / %.1f%%%%", pathgen_unitplaces() + 1, pathgen_suffix(),
             height > 0.0f ? (double)(100.0f * z / height) : 0.0);
    gui_tooltip("Z-plane to trace the canvas at as absolute\ndistance from the bottom of the canvas.");
    gui_elementid("tracepaths_zplane");
    z = gui_valueknob(pg_tracez, fmt, z, 0.0f, height, height > 0.0f ? height / 1000.0f : 0.001f);
    if (pathgen_icon(pg_tracezreset, "tracepaths_zplanereset", 55, "Reset to middle of canvas/raster-layer."))
        z = 0.5f * height;
    cfg_setf(cfg_tracezplane, z);
    pathgen_tracezplane = height > 0.0f ? z / height : 0.0f;
    pathgen_offsetrow();
    pathgen_row();
    gui_rowsector(2, 0.4, 1.0);
    gui_label(0, 0, gui_interfacefont, "Error Threshold:");
    gui_tooltip("Amount of error to tolerate while\ncalculating path curves from contours.\nLarger values produce "
                "simpler paths with\nfewer nodes.");
    gui_elementid("tracepaths_error");
    cfg_setf(cfg_traceerror,
             0.01f * gui_valueslider(pg_traceerror, "%3.0f%%", cfg_getf(cfg_traceerror) * 100.0f, 0.0f, 100.0f, 5.0f));
    pathgen_row();
    gui_rowsector(2, 1.0, 1.0);
    if (project_savebusy.load())
        pathgen_spinning("Saving...", 0.1);
    else if (trace_busy.load() || project.generating[1].load())
        pathgen_spinning("Trace...", 0.2);
    else if (pathgen_button(pg_tracegenerate, "tracepaths_generate",
                            "Trace canvas/layer to generate a new paths-layer.", "Trace"))
        pathgen_tracegenerate();
    gui_elementid("tracepaths_done");
    if (gui_button(pg_tracedone, gui_interfacefont, 1, "Done"))
        gui_setdialog(0);
}

// ---------------------------------------------------------- Along paths

static const char *const pathgen_alonghelp =
    "A new raster-layer is made by conforming the active layer to the path(s) of the first visible paths-layer "
    "below it in the layer list.\n\nHold CTRL for fine adjustment of the offset sliders.";

const char *pathgen_alongtitle()
{
    return pathgen_alongcaption ? "Text Along Path(s)" : "Raster Along Path(s)";
}

// The nearest paths-layer at or below slot (from slot itself when self),
// -1 none.
static int pathgen_pathsbelow(int slot, bool self)
{
    for (int s = self ? slot : slot - 1; s >= 0; s--)
        if (s < project_maxlayers && project.layers[s].type == layer_paths && project.layers[s].data.pth)
            return s;
    return -1;
}

int pathgen_openalong(const char *caption)
{
    const int sel = project_selectedlayer;
    if (sel < 0 || sel >= project_maxlayers)
        return 0;
    if (pathgen_pathsbelow(sel, false) < 0) {
        sys_log("pathgen_openalong: no paths-layer below layer[%02d]", sel);
        gui_calls->messagebox(caption, "No paths-layer was found below the selected layer!", 0, 4, 0);
        return 0;
    }
    pathgen_alongcaption = project.layers[sel].type == layer_text;
    gui_setdialog(pathgen_alongdialog);
    pathgen_alongsource = sel;
    pathgen_alongflag = 1;
    alongpath_position = std::fmin(std::fmax(alongpath_position, 0.0f), 1.0f);
    // The view previews the mapping of the layer the dialog opened for; a
    // running generation reads the target itself, so it keeps its own.
    if (layer_genkind.load() == 0)
        alongpath_layer = sel;
    alongpath_mode = pathgen_alongparked;
    if (alongpath_mode != 1 && alongpath_mode != 2)
        alongpath_mode = 1;
    return 1;
}

// Leaving the dialog takes the preview off the canvas: the mode goes to
// Null and comes back at the next opening. A running generation reads the
// mode itself and keeps it.
static void pathgen_alongclose()
{
    pathgen_alongflag = 0;
    if (alongpath_mode == 1 || alongpath_mode == 2)
        pathgen_alongparked = alongpath_mode;
    if (layer_genkind.load() == 0)
        alongpath_mode = 0;
}

static int pathgen_kerfmillbox(const char *text)
{
    sys_log("pathgen_alonggenerate: %s", text);
    gui_calls->messagebox("Kerfmill", text, 0, 4, 0);
    return 0;
}

// Step 3: every curve sampled, in world units, thinned. Refused (error
// naming the counts) when the contour cannot hold them.
static contour *pathgen_alongpolys(int slot)
{
    const path *p = project.layers[slot].data.pth;
    std::vector<std::vector<float>> polys;
    std::vector<uint32_t> closed;
    const float ppu = (float)project.ppi * project.scale;
    const float minlen = ppu > 0.0f ? 1.0f / ppu : 0.001f;
    size_t verts = 0;
    for (int32_t c = p->ctail, n = 0; c != -1 && n < p->csz; c = p->curves[c].next, n++) {
        int count = 0;
        float *v = path_curveverts(p, c, 0.05f, &count);
        sys_log("path[%d] numverts:%d", c, count);
        if (!v)
            continue;
        for (int i = 0; i < count; i++)
            layer_localtoworld(v + 3 * i, v + 3 * i, slot);
        int m = count > 2 ? poly_vertdot(count, v, 0.9999f, minlen, 1e30f) : count;
        sys_log("...reduced %d to %d verts", count, m);
        polys.emplace_back(v, v + 3 * (size_t)m);
        closed.push_back((uint32_t)p->curves[c].closed);
        verts += (size_t)m;
        sys_free(v);
    }
    if (polys.size() > (size_t)cont_polyroom || verts > (size_t)cont_maxverts) {
        sys_error("The paths give %zu polylines of %zu vertices in all; one generation takes at most %d polylines "
                  "and %d vertices. Nothing was generated.",
                  polys.size(), verts, cont_polyroom, cont_maxverts);
        return nullptr;
    }
    contour *k = cont_new();
    if (!k)
        return nullptr;
    for (size_t i = 0; i < polys.size(); i++) {
        if (polys[i].empty())
            continue;
        if (!cont_addpoly(k, polys[i].data(), (uint32_t)(polys[i].size() / 3), closed[i], -1,
                          "pathgen_alonggenerate")) {
            cont_free(k);
            return nullptr;
        }
    }
    return k;
}

int pathgen_alonggenerate()
{
    if (layer_genkind.load() != 0)
        return pathgen_kerfmillbox(
            "Already generating a raster-layer! Please wait until the existing layer finishes generating.");
    const int src = pathgen_alongsource;
    if (src < 0 || src >= project_maxlayers || project.layers[src].type == layer_free)
        return 0;
    char text[200];
    const int pl = pathgen_pathsbelow(src, true);
    if (pl < 0) {
        snprintf(text, sizeof(text), "Layer[%02d] \"%s\" is not followed by any visible paths-layers!", src,
                 project.layers[src].name);
        return pathgen_kerfmillbox(text);
    }
    if (project.layers[pl].data.pth->cnum == 0) {
        snprintf(text, sizeof(text), "Layer[%02d] \"%s\" contains no paths!", pl, project.layers[pl].name);
        return pathgen_kerfmillbox(text);
    }
    contour *k = pathgen_alongpolys(pl);
    if (!k)
        return 0;
    layer_genrequestrecord *claimed = layer_claimgenrequest(src);
    if (!claimed) {
        cont_free(k);
        return pathgen_kerfmillbox(
            "Already generating a raster-layer! Please wait until the existing layer finishes generating.");
    }
    const project_layer &l = project.layers[src];
    const double ppu = (double)project.ppi * (double)project.scale;
    layer_genrequestrecord &r = *claimed;
    r.polylines = k;
    r.centre[0] = 0.5f * project.size[0];
    r.centre[1] = 0.5f * project.size[1];
    r.size[0] = project.size[0];
    r.size[1] = project.size[1];
    r.size[2] = l.size[2];
    r.width = (int32_t)((double)project.size[0] * ppu);
    r.height = (int32_t)((double)project.size[1] * ppu);
    r.samples = 1.0f;
    r.blend = l.blend;
    alongpath_layer = src;
    layer_gendone.store(0);
    if (sys_threadjob("genrasteralongpaths", layer_rasteralongpaths, nullptr) < 0) {
        layer_genkind.store(0);
        r.polylines = nullptr;
        cont_free(k);
        sys_status("...the generation could not be queued");
        return 0;
    }
    return 1;
}

// A toggle shown as a button with its state in the label.
static void pathgen_toggle(int32_t id, const char *name, const char *tip, int32_t &value, const char *label)
{
    pathgen_row();
    gui_tooltip("%s", tip);
    gui_elementid("%s", name);
    if (gui_button(id, gui_interfacefont, 1, "%s", label))
        value = !value;
}

static void pathgen_slider(int32_t id, const char *name, const char *label, const char *tip, const char *fmt,
                           float &value, float min, float max, float step, int32_t reset, const char *resettip,
                           float resetvalue)
{
    pathgen_row();
    if (reset)
        gui_rowsector(3, 0.35, 1.0, (double)pathgen_rowheight);
    else
        gui_rowsector(2, 0.35, 1.0);
    gui_label(0, 0, gui_interfacefont, "%s", label);
    gui_tooltip("%s", tip);
    gui_elementid("%s", name);
    value = gui_valueslider(id, fmt, value, min, max, step);
    char resetname[64];
    snprintf(resetname, sizeof(resetname), "%s_reset", name);
    if (reset && pathgen_icon(reset, resetname, 55, resettip))
        value = resetvalue;
}

// The next multiple of 11.25 up (dir 1) or down (dir -1), within +-180.
float pathgen_anglestep(float angle, int dir)
{
    float k = angle / pathgen_anglestepdeg;
    float next = dir > 0 ? std::floor(k + 1e-4f) + 1.0f : std::ceil(k - 1e-4f) - 1.0f;
    return std::fmin(std::fmax(next * pathgen_anglestepdeg, -180.0f), 180.0f);
}

static void pathgen_alongangle()
{
    pathgen_row();
    gui_rowsector(4, 1.0, 60.0, 60.0, (double)pathgen_rowheight);
    gui_tooltip("Angle of fixed-orientation displacement.");
    gui_elementid("alongpaths_fixedangle");
    alongpath_angle = gui_valueknob(pg_angle, "Fixed Angle: %3.1f", alongpath_angle, -180.0f, 180.0f, 0.5f);
    if (pathgen_button(pg_angleadd, "alongpaths_fixedangle_add", "Increment angle by 11.25 degrees.", "+11.25"))
        alongpath_angle = pathgen_anglestep(alongpath_angle, 1);
    if (pathgen_button(pg_anglesub, "alongpaths_fixedangle_sub", "Decrement angle by 11.25 degrees.", "-11.25"))
        alongpath_angle = pathgen_anglestep(alongpath_angle, -1);
    if (pathgen_icon(pg_anglereset, "alongpaths_fixedangle_reset", 55, "Reset angle to zero degrees."))
        alongpath_angle = 0.0f;
}

void pathgen_alongdialogbody()
{
    if (pathgen_leave(pathgen_editing() || !pathgen_alongflag)) {
        pathgen_alongclose();
        return;
    }
    pathgen_row();
    gui_rowsector(2, 1.0, (double)pathgen_rowheight);
    gui_popframe(0);
    pathgen_infobutton(pg_alonginfo, pathgen_alonghelp);
    const bool dbl = alongpath_mode == 2;
    pathgen_row();
    gui_tooltip("%s", dbl ? "Layer follows between pairs of paths.\n(click to change)"
                          : "Layer follows along paths individually.\n(click to change)");
    gui_elementid("alongpaths_mode");
    if (gui_button(pg_mode, gui_interfacefont, 1, "%s", dbl ? "Mode: Double-Path" : "Mode: Single-Path"))
        alongpath_mode = dbl ? 1 : 2;
    char label[64];
    snprintf(label, sizeof(label), "Axis: %s", alongpath_axis ? "Y-Axis" : "X-Axis");
    pathgen_toggle(pg_axis, "alongpaths_axis", "Axis of raster-layer\nto align along path(s).", alongpath_axis, label);
    snprintf(label, sizeof(label), "Dir: %s", alongpath_reverse ? "Reverse" : "Forward");
    pathgen_toggle(pg_dir, "alongpaths_dir", "Switch direction that layer is mapped along path(s).",
                   alongpath_reverse, label);
    pathgen_slider(pg_lateral, "alongpaths_lateraloffset", "Lateral Offset:",
                   "Offset to apply to layer laterally along path(s) as fraction of layer size.", "%.3f",
                   alongpath_lateral, -1.0f, 1.0f, 0.001f, pg_lateralreset, "Reset lateral offset to middle of layer.",
                   0.5f);
    pathgen_slider(pg_position, "alongpaths_positionoffset", "Position Offset:", "Position along path(s) to place layer.",
                   "%.3f", alongpath_position, 0.0f, 1.0f, 0.001f, pg_positionreset,
                   "Reset layer position to center of path(s).", 0.5f);
    pathgen_row();
    alongpath_byreps = pathgen_check(pg_byreps, "alongpaths_scalebyrepetitions",
                                     "Automatically scale layer to fit specified\nnumber of repetitions along each path.",
                                     alongpath_byreps, "Scale by Repetitions");
    if (alongpath_byreps)
        pathgen_slider(pg_reps, "alongpaths_repetitions", "Repetitions:",
                       "Number of times to repeat the\nraster-layer along path(s).", "%.0fx", alongpath_reps, 1.0f,
                       32.0f, 1.0f, 0, nullptr, 0.0f);
    else
        pathgen_slider(pg_scale, "alongpaths_scalefactor", "Scale Factor:",
                       "Fixed-scaling factor for raster-layer\nto be repeated at along path(s).", "%.2fx",
                       alongpath_scale, 0.01f, 2.0f, 0.01f, pg_scalereset, "Reset scale to one.", 1.0f);
    pathgen_row();
    alongpath_repeat =
        pathgen_check(pg_repeat, "alongpaths_repeat", "Repeat layer along path(s).", alongpath_repeat, "Repeat Layer");
    if (alongpath_repeat)
        pathgen_slider(pg_spacing, "alongpaths_repeatspacing", "Repeat Spacing:",
                       "Spacing between repetitions along\npath(s) as fraction of layer's size.", "%.2fx",
                       alongpath_spacing, 0.0f, 2.0f, 0.05f, pg_spacingreset, "Reset spacing to zero.", 0.0f);
    if (dbl) {
        pathgen_row();
        alongpath_swap = pathgen_check(pg_swap, "alongpaths_swapsides", "Switch which side each path corresponds to.",
                                       alongpath_swap, "Swap Path Sides");
    }
    pathgen_row();
    alongpath_fixed = pathgen_check(pg_fixed, "alongpaths_fixedangle",
                                    "Orient displacement of raster-layer\nalong-paths at a fixed angle.",
                                    alongpath_fixed, "Fixed-Angle Displacement");
    if (alongpath_fixed)
        pathgen_alongangle();
    pathgen_row();
    gui_rowsector(2, 1.0, 1.0);
    if (layer_genkind.load() != 0)
        pathgen_spinning("Generating...", 0.2);
    else if (pathgen_button(pg_alonggenerate, "alongpaths_generate", nullptr, "Generate"))
        pathgen_alonggenerate();
    gui_elementid("alongpaths_done");
    if (gui_button(pg_alongdone, gui_interfacefont, 1, "Done")) {
        gui_setdialog(0);
        pathgen_alongclose();
    }
}

// ------------------------------------------------------------ openers

static int pathgen_opener(const char *name, int icon, const char *label, const char *tip, bool enabled)
{
    pathgen_row();
    gui_tooltip("%s", tip);
    if (!enabled) {
        gui_label(icon, 0, gui_interfacefont, "%s", label);
        return 0;
    }
    gui_elementid("%s", name);
    return gui_iconbutton(pathgen_id + 300 + icon, icon, 0, gui_interfacefont, "%s", label);
}

void pathslayer_shapesfrompaths()
{
    if (pathgen_opener("pathslayer_shapesfrompaths", 105, "Shapes From Paths",
                       "Generate 3D raster-layer\nshapes from paths-layer\nor selected paths.",
                       gui_dialogid != pathgen_shapesdialog))
        gui_setdialog(pathgen_shapesdialog);
}

void pathslayer_strokepaths()
{
    if (pathgen_opener("pathslayer_strokepaths", 106, "Stroke Paths",
                       "Generate 3D raster-layer\nbrush-strokes from paths-\nlayer or selected paths.",
                       gui_dialogid != pathgen_strokedialog))
        gui_setdialog(pathgen_strokedialog);
}

void rasterlayer_alongpaths()
{
    if (pathgen_opener("rasterlayer_alongpaths", 107, "Raster Along Path(s)",
                       "Generate new raster-layer by conforming the selected\nraster-layer to the path(s) of the "
                       "paths-layer below it.",
                       gui_dialogid != pathgen_alongdialog))
        pathgen_openalong("Raster Along Path(s)");
}

void textlayer_alongpaths()
{
    if (pathgen_opener("textlayer_alongpaths", 107, "Text Along Path(s)",
                       "Generate new raster-layer by conforming the selected\ntext-layer to the path(s) of the "
                       "paths-layer below it.",
                       gui_dialogid != pathgen_alongdialog && project_textlayeredit == -1))
        pathgen_openalong("Text Along Path(s)");
}
