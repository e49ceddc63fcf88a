// The rest pass's rules. The parting rule is asked at every stretch the
// rest surface leaves clean; it answers with the estimate's timing of the
// moves the compile would make either way (toolpath_etarapid,
// toolpath_etafeed), so that a parted row never costs more than the row cut
// on. The level rule emits a line generator's level both ways into the
// run's own slot and times the paths as the compile enters and cuts them.
#include "cam/restcost.h"

#include "cam/compile.h"
#include "cam/engage.h"
#include "cam/toolpath.h"
#include "geom/contour.h"
#include "sys/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The entry from the rapid height down to z: a plunge at the engage feed,
// or a plunge down to where entry cuts start and a ramp or helix from
// there, both at the engage feed, the ramp at its slope.
static double rest_entry(const cam_restcost &c, float z)
{
    const float from = std::fmin(c.top, c.safez);
    if (!(c.slope > 0.0f) || !(from > z))
        return toolpath_etafeed(std::fmax(0.0f, c.safez - z), c.rates.engagefeed);
    const double drop = from - z;
    return toolpath_etafeed(c.safez - from, c.rates.engagefeed) +
           toolpath_etafeed(std::hypot(drop, drop / c.slope), c.rates.engagefeed);
}

// Parting the row at leave and entering it again at enter: the retract to
// the rapid height, the traverse and the entry.
static double rest_parting(const cam_restcost &c, const float *leave, const float *enter)
{
    const float across = std::hypot(enter[0] - leave[0], enter[1] - leave[1]);
    return toolpath_etarapid(std::fmax(0.0f, c.safez - leave[2]), c.rates.rapid, c.rates.accel) +
           toolpath_etarapid(across, c.rates.rapid, c.rates.accel) + rest_entry(c, enter[2]);
}

static bool rest_join(const void *ctx, const float *leave, const float *enter, float len)
{
    const cam_restcost &c = *(const cam_restcost *)ctx;
    return toolpath_etafeed(len, c.rates.feed) <= rest_parting(c, leave, enter);
}

void cam_restcostlevel(cam_restcost *c, const cam_gen *g, float zprev, int entry)
{
    c->rates = cam_oprates(*g->op, g->scale);
    c->safez = g->top + g->op->z_safe;
    c->top = zprev + 0.04f / g->scale;
    c->slope = entry == 1 || entry == 2 ? std::fmax(0.0f, engage_slope) : 0.0f;
    if (!std::isfinite(c->slope))
        c->slope = 0.0f;
    c->bridge = {rest_join, c};
}

// ---------------------------------------------------------------- levels

static double rest_dist(const float *a, const float *b)
{
    const double dx = (double)b[0] - a[0], dy = (double)b[1] - a[1], dz = (double)b[2] - a[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

static bool rest_same(const float *a, const float *b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Each move of these walks is a run of its own in the compiled moves (a
// rapid in z, one across, a feed), so each rapid accelerates and brakes as
// toolpath_eta times it.
double cam_restetasorted(const cam_gen *g, uint32_t from)
{
    const toolpath &tp = toolpaths[g->slot];
    const cam_rates r = cam_oprates(*g->op, g->scale);
    const float safez = g->top + g->op->z_safe;
    auto vert = [&](uint32_t path, uint32_t k) { return tp.verts + 3 * ((size_t)tp.paths[path].first + k); };
    float pos[3] = {0.0f, 0.0f, 0.0f};
    bool cut = false; // the first path cut is never linked
    for (uint32_t k = std::min(from, tp.num_sorted); k-- > 0 && !cut;) {
        const uint32_t p = toolpath_sortedpath(tp.sorted[k]);
        const uint32_t n = tp.paths[p].count;
        if (n > 0) {
            memcpy(pos, vert(p, toolpath_sorteddir(tp.sorted[k]) >= 1 ? n - 1 : 0), sizeof(pos));
            cut = true;
        }
    }
    double t = 0.0;
    for (uint32_t k = from; k < tp.num_sorted; k++) {
        const uint32_t p = toolpath_sortedpath(tp.sorted[k]);
        const toolpath_path &path = tp.paths[p];
        if (path.count == 0)
            continue;
        const int dir = toolpath_sorteddir(tp.sorted[k]);
        const float *s = vert(p, dir >= 1 ? 0 : path.count - 1);
        if (cut && (path.flags & PATH_LINK)) {
            t += toolpath_etafeed(rest_dist(pos, s), r.engagefeed);
        } else if (path.flags & ENGAGE_DIRECT) {
            t += toolpath_etarapid(rest_dist(pos, s), r.rapid, r.accel);
        } else {
            t += toolpath_etarapid(std::fabs((double)safez - pos[2]), r.rapid, r.accel);
            t += toolpath_etarapid(std::hypot((double)s[0] - pos[0], (double)s[1] - pos[1]), r.rapid, r.accel);
            t += toolpath_etafeed(std::fabs((double)s[2] - safez), r.engagefeed);
        }
        memcpy(pos, s, sizeof(pos));
        const float rate = (path.flags & (ENGAGE_RAMP | ENGAGE_HELIX | ENGAGE_DIRECT)) ? r.engagefeed : r.feed;
        double len = 0.0;
        for (uint32_t i = 1; i < path.count; i++) {
            const float *v = vert(p, dir >= 1 ? i : path.count - 1 - i);
            if (!rest_same(pos, v)) {
                len += rest_dist(pos, v);
                memcpy(pos, v, sizeof(pos));
            }
        }
        t += toolpath_etafeed(len, rate);
        cut = true;
    }
    return t;
}

namespace {
// What a slot held before a trial emission.
struct rest_mark {
    uint32_t paths, verts, sorted;
};
} // namespace

static rest_mark rest_markslot(int slot)
{
    const toolpath &tp = toolpaths[slot];
    return {tp.num_paths, tp.num_verts, tp.num_sorted};
}

// Takes the paths, vertices and sorted entries added since m out of the
// slot, leaving the per-path arrays zeroed past the entries in use as the
// slot keeps them. An emission adds only: it sorts and flags the paths it
// added, and an entry cut moves its path's vertices to the array's end.
static void rest_takeback(int slot, const rest_mark &m)
{
    toolpath &tp = toolpaths[slot];
    const uint32_t end = std::max(tp.num_paths, tp.num_sorted);
    for (uint32_t i = std::min(m.paths, m.sorted); i < end; i++) {
        if (i >= m.paths) {
            tp.paths[i] = toolpath_path{};
            tp.pathlen[i] = 0.0;
        }
        if (i >= m.sorted)
            tp.sorted[i] = toolpath_sorted{};
    }
    tp.num_paths = m.paths;
    tp.num_verts = m.verts;
    tp.num_sorted = m.sorted;
}

// emit's paths for k, timed; 0 for a level of nothing.
static double rest_trial(const cam_gen *g, const contour *k, const std::function<void(const contour *)> &emit)
{
    if (!k || !k->numpolys)
        return 0.0;
    const uint32_t from = toolpaths[g->slot].num_sorted;
    emit(k);
    return cam_restetasorted(g, from);
}

void cam_restlevel(const cam_gen *g, const contour *rest, const contour *plain, float zprev, float pos[3],
                   const std::function<void(const contour *k)> &emit)
{
    const rest_mark m = rest_markslot(g->slot);
    float at[3];
    memcpy(at, pos, sizeof(at));
    const double tplain = rest_trial(g, plain, emit);
    rest_takeback(g->slot, m);
    memcpy(pos, at, sizeof(at));
    const double trest = rest_trial(g, rest, emit);
    const bool keep = trest <= tplain;
    sys_log("%s: level @z %f: rest pieces %.2fs, plain pieces %.2fs: %s", g->fn, zprev, trest, tplain,
            keep ? "cutting the rest pieces" : "cutting the plain pieces");
    if (keep)
        return;
    rest_takeback(g->slot, m);
    memcpy(pos, at, sizeof(at));
    rest_trial(g, plain, emit);
}
