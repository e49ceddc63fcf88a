// Curves of paths-layers as polylines in a contour, in canvas units. One
// layer's conversion works on a copy of the layer's frame, so a conversion
// without the rotation never writes the layer that other threads may be
// reading; a layer group's closed curves go through each layer's transform.
#include "project/layerpolys.h"

#include "geom/contour.h"
#include "geom/path.h"
#include "geom/pathsel.h"
#include "geom/poly.h"
#include "project/editor.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/transform.h"
#include "sys/log.h"
#include "sys/mem.h"

#include <algorithm>

namespace {
struct topolys_run {
    project_layer frame; // the layer's frame, rotation 0 when not applied
    const path *p;
    float step;
    float scale; // inches per project unit
    int closedonly, selectedonly;
};
} // namespace

static bool topolys_selected(const path *p, int c)
{
    return path_curveselected(p, c) != 0;
}

// Sum of the squared lengths of the segments: a polyline that has none to
// speak of is no outline.
static float topolys_extent(const float *v, int count)
{
    float sum = 0.0f;
    for (int i = 0; i + 1 < count; i++) {
        const float dx = v[3 * i + 3] - v[3 * i], dy = v[3 * i + 4] - v[3 * i + 1];
        sum += dx * dx + dy * dy;
    }
    return sum;
}

// Converts curve c (number n in the walk) into out; 0 when out has no room
// left for it (logged), 1 otherwise, also for a curve that was skipped.
static int topolys_curve(const topolys_run &r, int c, int n, contour *out)
{
    const int closed = r.p->curves[c].closed ? 1 : 0;
    int count = 0;
    float *v = path_curveverts(r.p, c, r.step, &count);
    if (!v) {
        sys_log("failed to generate poly from curve%02d", n);
        return 1;
    }
    sys_log("...generated %d verts for curve%02d (closed:%s)", count, n, closed ? "T" : "F");
    for (int i = 0; i < count; i++)
        layer_transformpoint(v + 3 * i, v + 3 * i, &r.frame);
    const int m = count > 2 ? poly_vertdot(count, v, 0.9995f, 0.0005f / r.scale, 0.25f / r.scale) : count;
    sys_debuglog("...transformed and simplified %d -> %d verts (closed:%d)", count, m, closed);
    int ok = 1;
    const float theta = m > 1 ? topolys_extent(v, m) : 0.0f;
    if (m > 1 && theta > 1e-8f) {
        ok = cont_addpoly(out, v, (uint32_t)m, (uint32_t)closed, -1, "path_topolys");
        if (ok)
            sys_debuglog("...added %d verts from curve%02d (theta:%f closed:%d)", m, n, theta, closed);
    }
    sys_free(v);
    return ok;
}

contour *path_topolys(int layer, float tolerance, int closedonly, int selectedonly, int applyrotation)
{
    contour *out = cont_new();
    const double start = sys_seconds();
    if (!out)
        return nullptr;
    if (layer < 0 || layer >= project_maxlayers || project.layers[layer].type != layer_paths ||
        !project.layers[layer].data.pth) {
        sys_log("path_topolys: layer[%d] is no paths-layer", layer);
        return out;
    }
    const project_layer &l = project.layers[layer];
    topolys_run r{l, l.data.pth, 0.0f, project.scale > 0.0f ? project.scale : 1.0f, closedonly, selectedonly};
    if (!applyrotation)
        r.frame.rotation = 0.0f;
    r.step = tolerance * (project.size[0] + project.size[1]) / std::max(l.size[0] + l.size[1], 0.0001f);
    const bool onlysel = selectedonly && project_pathslayeredit > 0;
    int n = 0;
    for (int c = r.p->ctail; c >= 0 && n < r.p->csz; c = r.p->curves[c].next, n++) {
        if (closedonly && !r.p->curves[c].closed) {
            sys_debuglog("skipping non-closed curve%02d...", n);
            continue;
        }
        if (onlysel && !topolys_selected(r.p, c))
            continue;
        if (!topolys_curve(r, c, n, out)) {
            sys_log("path_topolys: layer[%d] has more polylines or vertices than a contour holds", layer);
            cont_free(out);
            return nullptr;
        }
    }
    sys_log("generated %u paths, %u verts from layer[%d] (elapsed %.3fs)", out->numpolys, out->numverts, layer,
            sys_seconds() - start);
    return out;
}

// The closed curves of one paths-layer, mapped and thinned, appended to out.
static void cont_layercurves(int slot, contour *out)
{
    const project_layer &l = project.layers[slot];
    const float canvas = project.size[0] + project.size[1];
    const float span = std::max(l.size[0] + l.size[1], 0.0001f);
    const float k = project.scale > 0 ? project.scale : 1.0f;
    const path *p = l.data.pth;
    for (int c = p->ctail, n = 0; c >= 0; c = p->curves[c].next, n++) {
        if (!p->curves[c].closed) {
            sys_debuglog("skipping non-closed curve%02d...", n);
            continue;
        }
        int count = 0;
        float *v = path_curveverts(p, c, 0.015f * canvas / span, &count);
        if (!v) {
            sys_log("failed to generate poly from curve%02d", n);
            continue;
        }
        sys_log("...generated %d verts for curve%02d (closed:%s)", count, n, "Y");
        for (int i = 0; i < count; i++)
            layer_localtoworld(v + 3 * i, v + 3 * i, slot);
        int m = count > 2 ? poly_vertdot(count, v, 0.9995f, 0.0005f / k, 0.25f / k) : count;
        sys_debuglog("...transformed and simplified %d -> %d verts (closed:%d)", count, m, 1);
        float theta = 0.0f;
        for (int i = 0; i + 1 < m; i++) {
            float dx = v[3 * i + 3] - v[3 * i], dy = v[3 * i + 4] - v[3 * i + 1];
            theta += dx * dx + dy * dy;
        }
        if (m >= 2 && theta > 9.999999e-09f && cont_addpoly(out, v, (uint32_t)m, 1, -1, "cont_fromlayerpaths"))
            sys_debuglog("...added %d verts from curve%02d (theta:%f closed:%d)", m, n, theta, 1);
        sys_free(v);
    }
}

contour *cont_fromlayerpaths(int group)
{
    const double start = sys_seconds();
    contour *out = cont_new();
    if (!out)
        return nullptr;
    if (group < 0 || group > 9) {
        sys_log("cont_fromlayerpaths: no layer group %d", group);
        return out;
    }
    int used = 0;
    for (int slot = 0; slot < project_maxlayers; slot++) {
        const project_layer &l = project.layers[slot];
        if (l.type != layer_paths || !(l.groups & (1u << group)) || (l.flags & layer_hidden) || !l.data.pth)
            continue;
        sys_log("generating contours from layer[%d] paths...", slot);
        cont_layercurves(slot, out);
        used++;
    }
    sys_log("generated %u paths, %u verts from %d layers (elapsed %.3fs)", out->numpolys, out->numverts, used,
            sys_seconds() - start);
    return out;
}
