// The paths-edit panel and its whole-path actions (see pathsedit.h). Every
// Apply writes the layer's path, selection, frame and panel flags before and
// after the work into one "layer data" event, so an undo gives back all of
// it, the open panel included. A selected curve is deselected while it is
// worked on and selected again after, which keeps the selection tables in
// step with knots that come and go.
#include "mainwindow/pathsedit.h"

#include "geom/path.h"
#include "geom/pathedit.h"
#include "geom/pathsel.h"
#include "gui/calls.h"
#include "gui/element.h"
#include "gui/gui.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "gui/widgets/values.h"
#include "img/blend.h"
#include "img/image.h"
#include "img/rasterize.h"
#include "mainwindow/pathgensweep.h"
#include "mainwindow/supershape.h"
#include "mainwindow/tutorials.h"
#include "project/canvas.h"
#include "project/editor.h"
#include "project/layeractions.h"
#include "project/newlayer.h"
#include "project/genraster.h"
#include "project/layer.h"
#include "project/pathsweep.h"
#include "project/project.h"
#include "project/undo.h"
#include "render/drawstate.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/mem.h"

#include <cmath>
#include <cstring>
#include <vector>

// Ids run consecutively from pathsedit_id. The static_assert checks up to pe_dupesdone, so an id
// added after it must also replace it in the assert.
enum pathsedit_element : int32_t {
    pe_enable = pathsedit_id,
    pe_disable,
    pe_help,
    pe_newlayer,
    pe_simplify,
    pe_subdivide,
    pe_removedupes,
    pe_sweep,
    pe_shapestamp,
    pe_showlayers,
    pe_done,
    pe_threshold,
    pe_simplifyapply,
    pe_simplifydone,
    pe_subdivapply,
    pe_subdivdone,
    pe_overlap,
    pe_dupesapply,
    pe_dupesdone,
};
static_assert(elementids_holds(eid_pathsedit, pe_dupesdone));

// The four panel flags of project_pathpanels, in their blob order.
enum pathsedit_panelflag { pf_simplify, pf_subdivide, pf_stamp, pf_dupes };

constexpr float pathsedit_rowheight = 30.0f;
constexpr float pathsedit_textheight = 20.0f;
constexpr int pathsedit_dupesize = 32; // pixels of the duplicate test's images
// Sampling step passed to path_curveverts for the duplicate test's polygons.
constexpr float pathsedit_dupestep = 0.1f;

// Slider values of the simplify and dupes panels. They persist across frames and panel openings.
float pathsedit_threshold = 0.5f;
float pathsedit_overlap = 0.5f;

// ---------------------------------------------------------------- actions

// The curves an Apply works on: the selected ones in the table's order,
// else every curve from the oldest. An entry naming a curve that no longer
// lives is dropped from the table.
static std::vector<int32_t> pathsedit_worklist(path *p, bool &selected)
{
    std::vector<int32_t> list;
    selected = p_selcurves.count > 0;
    if (selected) {
        for (int32_t &c : p_selcurves.curves) {
            if (c == -1)
                continue;
            // A stale entry is set to -1 in place and the count is lowered. This keeps p_selcurves
            // consistent for later walks in the same edit.
            if (c >= p->csz || !p->cused[c] || !path_curveselected(p, c)) {
                sys_log("pathsedit: selected curve %d no longer exists; skipped", c);
                c = -1;
                p_selcurves.count--;
                continue;
            }
            list.push_back(c);
        }
        return list;
    }
    // n caps the walk at csz steps, so a broken next chain cannot loop forever.
    for (int32_t c = p->ctail, n = 0; c != -1 && n < p->csz; c = p->curves[c].next, n++)
        list.push_back(c);
    return list;
}

// Every Apply is one path edit (project_editpath: the blobs before and
// after, the work, the event), then the viewport's redraw and the edit
// stamp.
template <typename Work> static int pathsedit_apply(int slot, const char *caller, Work work)
{
    // The captureless lambda converts to a plain function pointer. The work travels as a void*
    // context and is cast back, and it runs inside project_editpath between the before and after
    // blobs.
    const auto run = [](path *p, void *context) { (*static_cast<Work *>(context))(p); };
    // When the edit is refused, neither the redraw nor the knot stamp happens, and the caller sees
    // 0.
    if (!project_editpath(slot, caller, run, &work))
        return 0;
    view_redraw = 1;
    p_curveknots.changetime = sys_seconds();
    p_curveknots.changed = 0;
    return 1;
}

// Runs fn on every curve of the list, each selected one taken out of the
// selection around it.
template <typename Fn> static void pathsedit_each(path *p, const std::vector<int32_t> &list, bool selected, Fn fn)
{
    for (int32_t c : list) {
        if (selected)
            path_deselectcurve(p, c);
        fn(c);
        if (selected)
            path_selectcurve(p, c);
    }
}

int pathsedit_simplify(int slot, float threshold)
{
    return pathsedit_apply(slot, "pathsedit_simplify", [threshold](path *p) {
        // The threshold is cubed, then blended between 1e-6 and 5e-4. At threshold 0.5, t is 0.125
        // and the tolerance is 8.75e-7 + 6.25e-5 ≈ 6.34e-5. At 1 it is 5e-4.
        float t = threshold * threshold * threshold;
        float tolerance = (1.0f - t) * 0.000001f + t * 0.0005f;
        bool selected = false;
        std::vector<int32_t> list = pathsedit_worklist(p, selected);
        int removed = 0;
        pathsedit_each(p, list, selected, [&](int32_t c) {
            // Reduction repeats until a pass removes nothing, and each pass's count is added to
            // the total.
            for (int r = path_reduceknots(p, c, tolerance); r > 0; r = path_reduceknots(p, c, tolerance))
                removed += r;
        });
        sys_status("removed %d nodes from %d paths", removed, (int)list.size());
    });
}

int pathsedit_subdivide(int slot)
{
    return pathsedit_apply(slot, "pathsedit_subdivide", [](path *p) {
        bool selected = false;
        std::vector<int32_t> list = pathsedit_worklist(p, selected);
        // Each curve is subdivided once per Apply. Repeating Apply doubles again.
        pathsedit_each(p, list, selected, [p](int32_t c) { path_subdivide(p, c); });
        sys_status("subdivided %d paths", (int)list.size());
    });
}

// --------------------------------------------------------- duplicates

struct pathsedit_shape {
    path_box box;
    float boxarea;
    float area; // 0: never a duplicate
    std::vector<float> verts;
};

static pathsedit_shape pathsedit_measure(const path *p, int c)
{
    // Open curves and boxes with no area keep area 0. That keeps them out of every comparison.
    pathsedit_shape s{path_curvebounds(p, c), 0.0f, 0.0f, {}};
    s.boxarea = (s.box.maxx - s.box.minx) * (s.box.maxy - s.box.miny);
    if (!p->curves[c].closed || !(s.boxarea > 0.0f))
        return s;
    int n = 0;
    // Vertices come as x, y, z triplets. They are copied into verts before the buffer is freed.
    float *v = path_curveverts(p, c, pathsedit_dupestep, &n);
    if (!v)
        return s;
    if (n >= 3) {
        s.verts.assign(v, v + 3 * (size_t)n);
        double sum = 0.0;
        // The shoelace sum over x and y, with (i+1)%n closing the polygon. A unit square gives a
        // sum of 2, and area 1.
        for (int i = 0; i < n; i++) {
            const float *a = v + 3 * i, *b = v + 3 * ((i + 1) % n);
            sum += (double)a[0] * b[1] - (double)b[0] * a[1];
        }
        s.area = (float)std::fabs(0.5 * sum);
    }
    sys_free(v);
    return s;
}

// The cheap tests of step 3: the boxes overlap by at least 1 - err of each
// and the areas differ by at most err. The intersection box goes to out.
static bool pathsedit_boxesmatch(const pathsedit_shape &a, const pathsedit_shape &b, float err, path_box &out)
{
    // Touching or disjoint boxes give a zero or negative extent and fail at once.
    out = {std::fmax(a.box.minx, b.box.minx), std::fmax(a.box.miny, b.box.miny), std::fmin(a.box.maxx, b.box.maxx),
           std::fmin(a.box.maxy, b.box.maxy)};
    float w = out.maxx - out.minx, h = out.maxy - out.miny;
    if (!(w > 0.0f && h > 0.0f))
        return false;
    float inter = w * h;
    // Example: two 10×10 boxes offset by 1 in x intersect in 90, a ratio of 0.9. With overlap 0.5,
    // err is 0.25, and 0.9 ≥ 0.75 passes. The area test compares the absolute difference with err.
    return inter / a.boxarea >= 1.0f - err && inter / b.boxarea >= 1.0f - err && std::fabs(a.area - b.area) <= err;
}

// The raster test: both polygons filled over the intersection box grown by
// two pixels, and the mean of their difference against err.
static bool pathsedit_rastermatch(const pathsedit_shape &a, const pathsedit_shape &b, const path_box &box, float err)
{
    // The box spans 28 of the 32 pixels, with a 2-pixel margin on each side. For example, a width
    // of 2.8 gives 0.1 per pixel, an origin 0.2 left of minx and a size of 3.2.
    const float px[2] = {(box.maxx - box.minx) / (float)(pathsedit_dupesize - 4),
                         (box.maxy - box.miny) / (float)(pathsedit_dupesize - 4)};
    const float origin[2] = {box.minx - 2.0f * px[0], box.miny - 2.0f * px[1]};
    const float size[2] = {px[0] * pathsedit_dupesize, px[1] * pathsedit_dupesize};
    image *i1 = img_allocfloat("path1", pathsedit_dupesize, pathsedit_dupesize);
    image *i2 = img_allocfloat("path2", pathsedit_dupesize, pathsedit_dupesize);
    bool match = false;
    // Both images must allocate and both fills must return 0. Otherwise the pair counts as no
    // match.
    if (i1 && i2 && img_scalarfillpoly(i1, size, origin, (int)a.verts.size() / 3, a.verts.data(), 4, nullptr) == 0 &&
        img_scalarfillpoly(i2, size, origin, (int)b.verts.size() / 3, b.verts.data(), 4, nullptr) == 0) {
        // The difference goes into i1. Its mean over the 32×32 pixels is compared with err.
        img_scalarblend(i1, i2, img_blenddifference, 1.0f);
        const float *v = (const float *)i1->pixels;
        double sum = 0.0;
        for (int i = 0; i < pathsedit_dupesize * pathsedit_dupesize; i++)
            sum += v[i];
        match = sum / (double)(pathsedit_dupesize * pathsedit_dupesize) < (double)err;
    }
    img_free(i1);
    img_free(i2);
    return match;
}

int pathsedit_dupes(path *p, float overlap)
{
    double start = sys_seconds();
    // err is (1 - overlap) squared: overlap 0.9 gives 0.01, and 0.5 gives 0.25. The log shows its
    // square root, which is 1 - overlap.
    float err = (1.0f - overlap) * (1.0f - overlap);
    sys_log("removing duplicate paths... (sqrterr:%f)", std::sqrt(err));
    std::vector<int32_t> curves;
    std::vector<pathsedit_shape> shapes;
    for (int32_t c = p->ctail, n = 0; c != -1 && n < p->csz; c = p->curves[c].next, n++) {
        curves.push_back(c);
        shapes.push_back(pathsedit_measure(p, c));
    }
    std::vector<char> marked(curves.size(), 0);
    // Each curve is compared only with later ones, in walk order from ctail. A marked curve is
    // skipped on both sides, so the earlier curve of a matching pair is the one kept.
    for (size_t a = 0; a < curves.size(); a++) {
        if (marked[a] || shapes[a].area == 0.0f)
            continue;
        for (size_t b = a + 1; b < curves.size(); b++) {
            path_box box;
            if (marked[b] || shapes[b].area == 0.0f || !pathsedit_boxesmatch(shapes[a], shapes[b], err, box))
                continue;
            if (pathsedit_rastermatch(shapes[a], shapes[b], box, err))
                marked[b] = 1;
        }
    }
    int removed = 0;
    // Removal waits until all comparisons end, so the indices in curves stay valid. Deselecting
    // first keeps the selection tables in step.
    for (size_t i = 0; i < curves.size(); i++) {
        if (!marked[i])
            continue;
        path_deselectcurve(p, curves[i]);
        path_removecurve(p, curves[i]);
        removed++;
    }
    sys_log("...removed %d overlapping/duplicate paths (elapsed %.3fs)", removed, sys_seconds() - start);
    return removed;
}

int pathsedit_removedupes(int slot, float overlap)
{
    return pathsedit_apply(slot, "pathsedit_removedupes", [overlap](path *p) {
        sys_status("removed %d paths", pathsedit_dupes(p, overlap));
    });
}

// ---------------------------------------------------------- new layer

static int pathsedit_refuse(const char *text)
{
    sys_log("pathsedit_newlayer: %s", text);
    gui_calls->messagebox("Error", text, 0, 6, 0);
    // -1 tells the toolbar no layer was made. The message box has already shown the reason.
    return -1;
}

// Copies one curve of src, knots and handles, into dst; its knot count, or
// -1 when dst could not grow.
static int pathsedit_copycurve(path *dst, const path *src, int c)
{
    int d = path_newcurve(dst);
    if (d < 0)
        return -1;
    int knots = 0;
    // knots < ksz caps the walk against a broken chain. Each knot's two handles are copied as
    // three floats each.
    for (int32_t k = src->curves[c].tail; k != -1 && knots < src->ksz; k = src->knots[k].next) {
        int n = path_prependknot(dst, d, src->knots[k].pos);
        if (n < 0)
            return -1;
        memcpy(dst->knots[n].h1, src->knots[k].h1, sizeof(float) * 3);
        memcpy(dst->knots[n].h2, src->knots[k].h2, sizeof(float) * 3);
        knots++;
    }
    dst->curves[d].closed = src->curves[c].closed;
    return knots;
}

// A box side thinner than 0.001 is widened to 0.001 about its centre, so
// the new layer has a size in both directions.
static void pathsedit_clamp(float &lo, float &hi, char axis)
{
    // For example, lo = hi = 3 becomes 2.9995..3.0005. A side of 0.001 or more is left as it is.
    if (hi - lo >= 0.001f)
        return;
    float centre = 0.5f * (lo + hi);
    lo = centre - 0.0005f;
    hi = centre + 0.0005f;
    sys_log("...clamped %c-bounds: %f, %f", axis, lo, hi);
}

static path *pathsedit_copyselection(const path *src)
{
    path *dst = path_new();
    if (!dst)
        return nullptr;
    int curves = 0, knots = 0;
    // Curves are copied in the selection table's order, skipping stale entries. One failed copy
    // frees the whole new path.
    for (int32_t c : p_selcurves.curves) {
        if (c == -1 || c >= src->csz || !src->cused[c])
            continue;
        int k = pathsedit_copycurve(dst, src, c);
        if (k < 0) {
            path_free(dst);
            return nullptr;
        }
        curves++;
        knots += k;
    }
    sys_log("...duplicated %d curves / %d knots", curves, knots);
    return dst;
}

int pathsedit_newlayer()
{
    int src = project_selectedlayer;
    if (src < 0 || src >= project_maxlayers)
        return pathsedit_refuse("No layer selected!");
    if (project.layers[src].type != layer_paths || !project.layers[src].data.pth)
        return pathsedit_refuse("Selected layer is not a paths layer!");
    if (p_selcurves.count <= 0)
        return pathsedit_refuse("No paths are selected!");
    int free = 0;
    // Free slots are counted before copying, so nothing is allocated when every slot is taken.
    for (const project_layer &l : project.layers)
        free += l.type == layer_free;
    if (!free) {
        sys_log("pathsedit_newlayer: all %d layer slots are taken", project_maxlayers);
        sys_status("...no free layer slot for the new paths-layer");
        return -1;
    }
    path *copy = pathsedit_copyselection(project.layers[src].data.pth);
    if (!copy) {
        sys_error("Failed to allocate new paths!");
        return -1;
    }
    path_box b = path_bounds(copy);
    sys_log("path bds(%f,%f)(%f,%f)", b.minx, b.miny, b.maxx, b.maxy);
    // The clamped box both normalizes the copy and places the new layer below, so the clamp must
    // come before both.
    pathsedit_clamp(b.minx, b.maxx, 'X');
    pathsedit_clamp(b.miny, b.maxy, 'Y');
    path_normalize(copy, b);
    // The new layer lies over the curves it copies: the source's look, its
    // frame's point at the box's centre, the box's share of its size.
    const project_layer &source = project.layers[src];
    layer_payload cut;
    cut.type = layer_paths;
    cut.data.pth = copy;
    cut.look = &source;
    cut.placed = 1;
    const float centre[3] = {0.5f * (b.minx + b.maxx), 0.5f * (b.miny + b.maxy), 0.0f};
    layer_transformpoint(cut.pos, centre, &source);
    // Sizes are the box's share of the source. For example, a box spanning 0.2..0.6 of a 100-wide
    // source gives 40. The clamp keeps the width nonzero for aspect whenever the source width is.
    cut.size[0] = (b.maxx - b.minx) * source.size[0];
    cut.size[1] = (b.maxy - b.miny) * source.size[1];
    cut.size[2] = source.size[2];
    cut.aspect = cut.size[1] / cut.size[0];
    // On failure the copy is freed here. On success it stays as the new layer's path.
    int slot = project_makelayer(cut, project_selectedlayer, "pathsedit_newlayer");
    if (slot < 0) {
        path_free(copy);
        return -1;
    }
    sys_status("...new paths-layer from %d selected paths", p_selcurves.count);
    return slot;
}

// ------------------------------------------------------------------ panel

static void pathsedit_row(float h = pathsedit_rowheight)
{
    gui_colsector(2, (double)h, 1.0);
}

static int pathsedit_button(int32_t id, const char *name, int icon, const char *label, const char *tip)
{
    pathsedit_row();
    return gui_namedicon(id, name, tip, icon, label);
}

void pathsedit_actions()
{
    pathsedit_row();
    // -1 means editing is off, and only the enable button is drawn.
    if (project_pathslayeredit == -1) {
        gui_tooltip("Enable paths-layer editing mode.");
        gui_elementid("pathslayer_edit_enable");
        if (gui_iconbutton(pe_enable, icon_pathslayer, 0, gui_interfacefont, "Edit Paths: Enable")) {
            // The sweep's rails and profiles name curves of the layer they
            // were taken from: a new editing session starts without them.
            pathsweep_numrails = -1;
            pathsweep_numprofiles = 0;
            // The sweep state is reset before editing is switched on.
            layer_pathedit(1);
            sys_status("path-editing mode enabled");
        }
        return;
    }
    gui_tooltip("Disable paths-layer editing mode.");
    gui_elementid("pathslayer_edit_disable");
    if (gui_iconbutton(pe_disable, icon_pathslayer, 0, gui_interfacefont, "Edit Paths: Disable")) {
        layer_pathedit(0);
        sys_status("path-editing mode disabled");
    }
}

static void pathsedit_heading(const char *title, const char *explanation, float lines)
{
    pathsedit_row();
    gui_label(icon_pathslayer, 0, gui_interfacefont, "%s", title);
    pathsedit_row(pathsedit_textheight * lines);
    gui_centerlabel(gui_interfacefont, "%s", explanation);
}

// Apply and Done of a panel; Done closes it by its flag.
static void pathsedit_applydone(int32_t apply, const char *applyname, int32_t done, const char *donename, int flag,
                                int (*action)())
{
    pathsedit_row();
    gui_rowsector(2, 1.0, 1.0);
    gui_elementid("%s", applyname);
    // The action's result is ignored. The panel stays open after Apply, and only Done clears its
    // flag.
    if (gui_button(apply, gui_interfacefont, 1, "Apply"))
        action();
    gui_elementid("%s", donename);
    if (gui_button(done, gui_interfacefont, 1, "Done"))
        project_pathpanels[flag] = 0;
}

// A panel's one parameter: a percent slider of a 0..1 value.
static float pathsedit_percent(int32_t id, const char *name, const char *label, const char *tip, float value,
                               float min, float step)
{
    pathsedit_row();
    gui_rowsector(2, 0.45, 1.0);
    gui_label(icon_blank, 0, gui_interfacefont, "%s", label);
    gui_name(name, tip);
    // min and step are in percent, so the dupes panel's min of 1 stores at least 0.01.
    return 0.01f * gui_valueslider(id, "%.0f%%", value * 100.0f, min, 100.0f, step);
}

static void pathsedit_simplifypanel()
{
    pathsedit_heading("Edit Paths: Simplify Paths",
                      "Select paths to simplify by removing,\nnodes which least contribute to the\npath's shape per a "
                      "threshold value.",
                      3.0f);
    pathsedit_threshold = pathsedit_percent(pe_threshold, "psimplify_thresh", "Threshold:",
                                            "The amount of detail a node\nmust contribute to the path.",
                                            pathsedit_threshold, 0.0f, 1.0f);
    pathsedit_applydone(pe_simplifyapply, "psimplify_apply", pe_simplifydone, "psimplify_done", pf_simplify,
                        [] { return pathsedit_simplify(project_selectedlayer, pathsedit_threshold); });
}

static void pathsedit_subdividepanel()
{
    pathsedit_heading("Edit Paths: Subdivide Paths",
                      "Select paths to subdivide by introducing\nnew nodes between each pair of neighbor\nnodes along "
                      "each path.",
                      3.0f);
    pathsedit_applydone(pe_subdivapply, "psubdiv_apply", pe_subdivdone, "psubdiv_done", pf_subdivide,
                        [] { return pathsedit_subdivide(project_selectedlayer); });
}

static void pathsedit_dupespanel()
{
    pathsedit_heading("Edit Paths: Remove Duplicates",
                      "Removes duplicate overlapping paths\nwhere their area of overlap is greater\nthan the value "
                      "specified below.",
                      3.0f);
    pathsedit_overlap = pathsedit_percent(pe_overlap, "premovedupes_overlap", "Overlap:",
                                          "Area of overlap for removing a path.", pathsedit_overlap, 1.0f, 0.1f);
    pathsedit_applydone(pe_dupesapply, "premovedupes_apply", pe_dupesdone, "premovedupes_done", pf_dupes,
                        [] { return pathsedit_removedupes(project_selectedlayer, pathsedit_overlap); });
}

static void pathsedit_toolbar()
{
    pathsedit_row();
    gui_rowsector(2, 1.0, (double)pathsedit_rowheight);
    gui_label(icon_pathslayer, 0, gui_interfacefont, "Edit Paths");
    gui_tooltip("Help: Click to learn how to use or do something!");
    gui_elementid("paths_help");
    if (gui_iconbutton(pe_help, icon_help, 0, gui_interfacefont, nullptr))
        textwindow_pathsedit();
    if (p_selcurves.count > 0) {
        // New Layer is live only with a selection. Otherwise the same text is drawn as a label.
        if (pathsedit_button(pe_newlayer, "paths_newlayer", icon_pathstonewlayer, "New Layer From Selection",
                             "Copy selected paths to\na new paths-layer."))
            pathsedit_newlayer();
    } else {
        pathsedit_row();
        gui_tooltip("Copy selected paths to\na new paths-layer.");
        gui_label(icon_pathstonewlayer, 0, gui_interfacefont, "New Layer From Selection");
    }
    if (pathsedit_button(pe_simplify, "paths_simplify", icon_simplify, "Simplify Paths",
                         "Remove nodes whose contribution to the shape of\ntheir paths are below a specified "
                         "threshold."))
        project_pathpanels[pf_simplify] = 1;
    if (pathsedit_button(pe_subdivide, "paths_subdivide", icon_subdivide, "Subdivide Paths",
                         "Insert new nodes between\neach pair of neighboring nodes."))
        project_pathpanels[pf_subdivide] = 1;
    if (pathsedit_button(pe_removedupes, "paths_removedupes", icon_removedupes, "Remove Duplicates",
                         "Remove duplicate overlapping paths within\na specified area of overlap threshold."))
        project_pathpanels[pf_dupes] = 1;
    if (pathsedit_button(pe_sweep, "paths_sweep", icon_sweep, "Sweep Paths",
                         "Extrude specified \"profile\" paths as cross-\nsections along one or between two "
                         "\"rail\"\npaths to produce a new raster-layer.")) {
        // A rail count of 0 opens the sweep panel, because pathsedit_panel shows it for any count
        // ≥ 0. Profiles start empty.
        pathsweep_numrails = 0;
        pathsweep_numprofiles = 0;
    }
    if (pathsedit_button(pe_shapestamp, "paths_shapestamp", icon_supershape, "Supershape Stamp",
                         "Stamp parametric 'supershape' paths into layer."))
        project_pathpanels[pf_stamp] = 1;
    pathsedit_row();
    int show = cfg_geti(cfg_showallpaths);
    gui_tooltip("Enable visibility of other canvas paths-layers\nexcept any that are hidden or not included\nin the "
                "active layer group.");
    gui_elementid(show ? "paths_showlayers_disable" : "paths_showlayers_enable");
    // The element name follows the current state. The config is written and a redraw requested
    // only on change.
    int now = gui_checkbox(pe_showlayers, show, "Show All Paths-Layers");
    if (now != show) {
        cfg_seti(cfg_showallpaths, now);
        view_redraw = 1;
    }
    if (pathsedit_button(pe_done, "paths_done", icon_paneldone, "Done Editing", "Disable paths-layer editing mode.")) {
        layer_pathedit(0);
        sys_status("path-editing mode disabled");
    }
}

void pathsedit_panel()
{
    // When no top sector opens, nothing is drawn and gui_popframe is not called.
    if (!gui_topsector())
        return;
    // Only one panel is drawn, in this order: sweep first, then the flags as listed, then the
    // toolbar. If two flags are set, the earlier one wins.
    if (pathsweep_numrails >= 0)
        pathgen_sweeppanel();
    else if (project_pathpanels[pf_simplify])
        pathsedit_simplifypanel();
    else if (project_pathpanels[pf_subdivide])
        pathsedit_subdividepanel();
    else if (project_pathpanels[pf_stamp])
        supershape_panel();
    else if (project_pathpanels[pf_dupes])
        pathsedit_dupespanel();
    else
        pathsedit_toolbar();
    gui_popframe(0);
}
