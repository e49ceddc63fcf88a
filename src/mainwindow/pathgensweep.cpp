// Sweep Paths, the generator in the paths-edit panel's place: its rails and
// profiles taken from the selected curves, the profile list and position
// windows, and "Generate", which checks every input before it queues the
// sweep's layer generator.
#include "mainwindow/pathgensweep.h"

#include "geom/path.h"
#include "geom/pathsel.h"
#include "geom/plane.h"
#include "gui/calls.h"
#include "gui/element.h"
#include "gui/sector.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/labels.h"
#include "gui/widgets/named.h"
#include "gui/widgets/values.h"
#include "mainwindow/pathgen.h"
#include "project/canvas.h"
#include "project/editor.h"
#include "project/genraster.h"
#include "project/layer.h"
#include "project/pathsweep.h"
#include "project/project.h"
#include "project/tracepaths.h"
#include "render/drawstate.h"
#include "sys/frame.h"
#include "sys/log.h"
#include "sys/thread.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

constexpr int pathgen_pagerows = 6; // profile rows a page of the sweep list shows
// This factor scales the rails' rotated box in pathgen_sweepframe: a 100-unit span becomes a
// 102-unit frame.
constexpr float pathgen_sweepgrow = 1.02f;
// This value is written into the generation request's samples field.
constexpr float pathgen_sweepsamples = 2.0f;

static int32_t pathgen_page = 0;          // page of the sweep's profile list
// -1 means no position window is open. It is reset when a removal leaves the index past the list,
// and on Done.
static int32_t pathgen_posopen = -1;      // profile whose position window is open

// Gives a path only when the selected layer is a paths layer. It returns null for no selection, an
// out-of-range index or another layer type, and every caller checks for null.
static const path *pathgen_editedpath()
{
    int s = project_selectedlayer;
    if (s < 0 || s >= project_maxlayers || project.layers[s].type != layer_paths)
        return nullptr;
    return project.layers[s].data.pth;
}

// The live selected curves, in the table's order.
static std::vector<int32_t> pathgen_selection(const path *p)
{
    // Stale entries are dropped here: empty -1 slots, indices past csz, unused curves, and curves
    // the path no longer reports as selected. Because of this they never become rails or profiles.
    std::vector<int32_t> out;
    for (int32_t c : p_selcurves.curves)
        if (c != -1 && c < p->csz && p->cused[c] && path_curveselected(p, c))
            out.push_back(c);
    return out;
}

int pathgen_userails(const path *p)
{
    if (!p)
        return 0;
    std::vector<int32_t> sel = pathgen_selection(p);
    // Extra selected curves are only logged. They are otherwise ignored.
    if (sel.size() > 2)
        sys_log("pathgen_userails: %d paths selected; the first 2 become the rails", (int)sel.size());
    // Rails are replaced, not appended. The count restarts at 0 and refills up to 2, each rail
    // unflipped. For example, selecting curves 4, 7 and 9 gives rails 4 and 7.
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
    // Returns 0 to 2. It is 0 when nothing live is selected, which leaves the sweep with no rails.
    return pathsweep_numrails;
}

int pathgen_addprofiles(const path *p)
{
    if (!p)
        return 0;
    std::vector<int32_t> sel = pathgen_selection(p);
    char text[160];
    // The closed-curve check runs before anything is added. A single closed curve refuses the
    // whole selection and leaves the profiles unchanged.
    for (int32_t c : sel) {
        if (!p->curves[c].closed)
            continue;
        snprintf(text, sizeof(text), "Path%02d is a closed path and cannot be used as a sweep profile.", c);
        sys_log("pathgen_addprofiles: %s", text);
        gui_calls->messagebox("Add to Profiles", text, 0, 4, 0);
        return 0;
    }
    // A negative profile count counts as empty. Example: with a maximum of 16, 14 set and 3
    // selected, room is 2 < 3, so nothing is added.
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
    // Later profiles and their positions on every rail shift down by one. An open window on a
    // later profile keeps its index, so it then shows the profile that moved into that place.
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
    // There are at most two rails. Removing rail 0 of two moves rail 1 and its flip into place;
    // removing the last rail just lowers the count.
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
        // lo and hi start outside the 0..1 positions, so the first profile sets both. With no
        // profiles hi stays below lo and the test fails. Positions 0 and 1 pass; two profiles both
        // at 0.5 fail.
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
    // The box starts from path_emptymin and its negation. Each rail's bounds are merged in with
    // fmin and fmax.
    path_box box{path_emptymin, path_emptymin, -path_emptymin, -path_emptymin};
    for (int r = 0; r < pathsweep_numrails; r++) {
        int c = pathsweep_rails[r];
        // A rail may name a curve deleted since it was picked. That stops generation before any
        // request is claimed.
        if (c < 0 || c >= p->csz || !p->cused[c]) {
            sys_log("pathgen_sweepgenerate: rail %d names curve %d, which no longer exists", r, c);
            return false;
        }
        path_box b = path_curvebounds(p, c);
        box = {std::fmin(box.minx, b.minx), std::fmin(box.miny, b.miny), std::fmax(box.maxx, b.maxx),
               std::fmax(box.maxy, b.maxy)};
    }
    // The box centre is in the layer's local coordinates, and the layer's transform moves it into
    // project space.
    const float local[3] = {0.5f * (box.minx + box.maxx), 0.5f * (box.miny + box.maxy), 0.0f};
    layer_transformpoint(f.centre, local, &l);
    // The local extent is scaled by the layer size into project units. That half-extent box is
    // turned by the layer's rotation, and the frame takes the extent of the result.
    const float w = (box.maxx - box.minx) * l.size[0], h = (box.maxy - box.miny) * l.size[1];
    float turned[4] = {-0.5f * w, -0.5f * h, 0.5f * w, 0.5f * h};
    bounds_rotate(turned, turned, l.rotation);
    f.size[0] = (turned[2] - turned[0]) * pathgen_sweepgrow;
    f.size[1] = (turned[3] - turned[1]) * pathgen_sweepgrow;
    // Pixels per unit is ppi times scale, and pixel counts are truncated. For example, ppi 100,
    // scale 1 and a size of 10.2 give 1020 pixels.
    const double ppu = (double)project.ppi * (double)project.scale;
    f.pixels[0] = std::trunc((double)f.size[0] * ppu);
    f.pixels[1] = std::trunc((double)f.size[1] * ppu);
    return true;
}

int pathgen_sweepgenerate()
{
    const path *p = pathgen_editedpath();
    // A rail count of -1 means the sweep panel is closed. Both -1 and 0 are refused here.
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
    // Written as !(>= 1), so a NaN size fails too. Rails that lie along one line give a zero
    // extent and stop here.
    if (!(f.pixels[0] >= 1.0 && f.pixels[1] >= 1.0)) {
        sys_error("The sweep's rails span %.0f x %.0f pixels: they must cover an area to sweep over.", f.pixels[0],
                  f.pixels[1]);
        return 0;
    }
    // The product is taken in double, so a large width times height does not overflow before the
    // comparison.
    if (f.pixels[0] * f.pixels[1] > canvas_maxpixels) {
        sys_error("The sweep would make a raster-layer of %.0f x %.0f pixels; at most %.0f pixels fit. Lower the "
                  "canvas resolution or sweep shorter rails.",
                  f.pixels[0], f.pixels[1], canvas_maxpixels);
        return 0;
    }
    // Claims the selected layer's generation request. It is null when another generator holds it.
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
    // The done flag is cleared before queueing, so a flag left from an earlier generation is not
    // read as this one's.
    layer_gendone.store(0);
    // The job is a copy of the sweep state for the layer. If it cannot be made, layer_genkind goes
    // back to 0 to release the claim.
    pathsweep_job *job = pathsweep_copy(project_selectedlayer);
    if (!job) {
        layer_genkind.store(0);
        sys_status("...the sweep could not be queued");
        return 0;
    }
    // The job is freed here only when queueing fails.
    if (sys_threadjob("genpathsweep", job_genpathsweep, job, {layer_genfailed, nullptr}) < 0) {
        pathsweep_freejob(job);
        return 0;
    }
    sys_log("pathsweep: %dx%d pixels at (%f,%f) size %fx%f", r.width, r.height, r.centre[0], r.centre[1],
            r.size[0], r.size[1]);
    return 1;
}

static void pathgen_profilerows()
{
    // This is a ceiling division with at least one page: 13 profiles at 6 per row-page give 3
    // pages. The page is clamped every frame, so a removal or a Prev past the start never leaves
    // it out of range.
    const int pages = std::max(1, (pathsweep_numprofiles + pathgen_pagerows - 1) / pathgen_pagerows);
    pathgen_page = std::min(std::max(pathgen_page, 0), pages - 1);
    const int first = pathgen_page * pathgen_pagerows;
    for (int row = 0; row < pathgen_pagerows && first + row < pathsweep_numprofiles; row++) {
        const int i = first + row, c = pathsweep_profiles[i];
        pathgen_row();
        gui_rowsector(3, 1.0, 110.0, (double)pathgen_rowheight);
        gui_elementid("psweep_profile%d", i);
        // Widget ids use the row (0..5), so they stay in a fixed range on every page. Element
        // names use the profile index. A click toggles that profile's position window.
        if (gui_button(pg_profile + row, gui_interfacefont, 0, "Profile%02d: Path%02d", i, c))
            pathgen_posopen = pathgen_posopen == i ? -1 : i;
        // Shows one position per rail.
        if (pathsweep_numrails == 2)
            gui_valuetext(gui_interfacefont, 1, "%0.3f %0.3f", (double)pathsweep_positions[0][i],
                          (double)pathsweep_positions[1][i]);
        else
            gui_valuetext(gui_interfacefont, 1, "%0.3f", (double)pathsweep_positions[0][i]);
        char tip[64];
        snprintf(tip, sizeof(tip), "Remove Path%02d from\nsweep profiles.", c);
        gui_tooltip("%s", tip);
        gui_elementid("psweep_remove_profile%d", i);
        if (gui_iconbutton(pg_profileremove + row, icon_remove, 0, gui_interfacefont, nullptr)) {
            pathgen_removeprofile(i);
            // The list has shifted, so drawing stops. The remaining rows appear next frame.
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
    gui_label(icon_blank, 0, gui_interfacefont, "Profile%02d Position(s)", i);
    // At least one row is drawn even with no rails, and it edits rail 0's position.
    for (int r = 0; r < std::max(pathsweep_numrails, 1); r++) {
        pathgen_row();
        gui_rowsector(2, 0.25, 1.0);
        gui_label(icon_blank, 0, gui_interfacefont, "Rail%d:", r);
        gui_elementid("psweep_profile%d_rail%d_pos", i, r);
        float v = gui_valueslider(pg_possliders + r, "%.3f", pathsweep_positions[r][i], 0.0f, 1.0f, 0.001f);
        // The position is written and flagged only when the slider actually moved it.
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
    const path *p = pathgen_editedpath();
    pathgen_row();
    gui_label(icon_sweep, 0, gui_interfacefont, "Edit Paths: Sweep Paths");
    pathgen_row(pathgen_textheight * 5.0f);
    gui_centerlabel(gui_interfacefont, "Select paths to use as rails to\nsweep along. Specify non-closed\npaths to use "
                                       "as profiles for\npositioning along rails to form\nthe swept shape with.");
    pathgen_row();
    const char *railtip = "Sets the selected path(s)\nas the sweeping rails.";
    // The button is live only with a paths layer and a selection. Otherwise the same text is drawn
    // as a label.
    if (p && p_selcurves.count > 0) {
        if (gui_namedbutton(pg_userails, "psweep_userails", railtip, "Use Selection as Rails"))
            pathgen_userails(p);
    } else {
        gui_tooltip("%s", railtip);
        gui_label(icon_blank, 0, gui_interfacefont, "Use Selection as Rails");
    }
    if (p) {
        for (int i = 0; i < pathsweep_numrails; i++) {
            pathgen_row();
            gui_rowsector(3, 1.0, 70.0, (double)pathgen_rowheight);
            const int c = pathsweep_rails[i];
            gui_tooltip("Select rail path.");
            gui_elementid("psweep_rail%d", i);
            // Clicking a rail replaces the selection with that one curve, and only if the curve
            // still exists.
            if (gui_button(pg_rail + i, gui_interfacefont, 0, "Rail%d: Path%02d", i, c) && c >= 0 && c < p->csz &&
                p->cused[c]) {
                p_clearselection(p);
                path_selectcurve(p, c);
                view_redraw = 1;
            }
            gui_tooltip("Reverse rail direction.");
            gui_elementid("psweep_reverse_rail%d", i);
            int flip = gui_checkbox(pg_railflip + i, pathsweep_railreversed[i], "Flip");
            // A flip changes the sweep but does not ask for a redraw.
            if (flip != pathsweep_railreversed[i]) {
                pathsweep_railreversed[i] = flip;
                pathsweep_changed = 1;
            }
            char name[32], tip[64];
            snprintf(name, sizeof(name), "psweep_remove_rail%d", i);
            snprintf(tip, sizeof(tip), "Remove Path%02d from rails.", c);
            if (gui_namedicon(pg_railremove + i, name, tip, icon_remove)) {
                pathgen_removerail(i);
                // The rails shifted, so the loop stops and the remaining rows are drawn next
                // frame.
                break;
            }
        }
    }
    pathgen_row();
    const char *proftip = "Adds currently selected paths\nto the sweeping profiles.";
    if (p && p_selcurves.count > 0) {
        if (gui_namedbutton(pg_addprofiles, "psweep_addprofiles", proftip, "Add Selection to Profiles"))
            pathgen_addprofiles(p);
    } else {
        gui_tooltip("%s", proftip);
        gui_label(icon_blank, 0, gui_interfacefont, "Add Selection to Profiles");
    }
    pathgen_profilerows();
    pathgen_positionwindow();
    pathgen_row();
    gui_tooltip("Disables smooth interpolation between profiles.");
    gui_elementid("psweep_linear");
    // The box shows the inverse of pathsweep_smooth, so linear equal to smooth means the user
    // toggled it. For example, smooth 1 shows unticked; ticking gives linear 1 and sets smooth to
    // 0.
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
        if (gui_namedbutton(pg_sweepgenerate, "psweep_generate", nullptr, "Generate"))
            pathgen_sweepgenerate();
    } else
        gui_label(icon_blank, 0, gui_interfacefont, "Generate");
    gui_elementid("psweep_done");
    if (gui_button(pg_sweepdone, gui_interfacefont, 1, "Done")) {
        // -1 is what pathsedit_panel reads as the sweep panel being closed. Profiles are kept.
        pathsweep_numrails = -1;
        pathgen_posopen = -1;
        view_redraw = 1;
    }
}
