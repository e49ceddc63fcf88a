// Screen positions of the edited path's selected curves and knots. The
// positions go through the same transform the layer preview draws the path
// with, so a knot is picked where it is seen.
#include "view/pathproject.h"

#include "geom/path.h"
#include "geom/pathsel.h"
#include "project/editor.h"
#include "project/layer.h"
#include "project/project.h"
#include "view/viewcalls.h"

void view_screenpoint(float out[3], const float point[3])
{
    float d[3];
    view_calls->project(d, point);
    out[0] = 0.5f + 0.5f * d[0];
    out[1] = 0.5f - 0.5f * d[1];
    out[2] = d[2];
}

static bool proj_liveknot(const path *p, int k)
{
    return k >= 0 && k < p->ksz && p->kused[k];
}

// The ring and the knot table keep their entries in insertion order from
// the first to the last; the tables keep only the last, so the walks go
// backwards. Every walk is bounded by its table's size.
static void proj_ring(const path *p)
{
    int32_t x = p_curveknots.last;
    for (int n = 0; x != -1 && n < p_maxcurveknots; n++) {
        p_curveknot &e = p_curveknots.entries[x];
        if (proj_liveknot(p, e.knot))
            view_screenpoint(e.screen, p->knots[e.knot].pos);
        x = e.prev;
    }
}

static void proj_selected(const path *p)
{
    int32_t x = p_selknots.last;
    for (int n = 0; x != -1 && n < p_maxselknots; n++) {
        p_selknot &e = p_selknots.entries[x];
        if (proj_liveknot(p, e.knot)) {
            const knot &k = p->knots[e.knot];
            view_screenpoint(e.screen, k.pos);
            view_screenpoint(e.screenout, k.h2);
            // A closed curve's tail and head are one point, and the
            // incoming side of that point is the head's.
            const float *in = k.h1;
            if (e.curve >= 0 && e.curve < p->csz && p->cused[e.curve]) {
                const curve &s = p->curves[e.curve];
                if (s.closed && s.tail == e.knot && proj_liveknot(p, s.head))
                    in = p->knots[s.head].h1;
            }
            view_screenpoint(e.screenin, in);
        }
        x = e.prev;
    }
}

void view_pathproject()
{
    if (project_pathslayeredit < 0)
        return;
    int slot = project_selectedlayer;
    if (slot < 0 || slot >= project_maxlayers || project.layers[slot].type != layer_paths)
        return;
    const path *p = project.layers[slot].data.pth;
    if (!p)
        return;
    const layer_editorrecord &e = layer_editor;
    const view_calltable &c = *view_calls;
    c.pushmatrix();
    c.translate(e.pos[0], e.pos[1], e.pos[2]);
    c.rotate(e.rotation, 0.0f, 0.0f, -1.0f);
    c.scale(e.size[0] * (e.mirrorx ? -1.0f : 1.0f), e.size[1] * (e.mirrory ? -1.0f : 1.0f), 1.0f);
    proj_ring(p);
    proj_selected(p);
    c.popmatrix();
}
