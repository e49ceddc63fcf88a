// The rest pass's parting rule. The clip asks it at every stretch the rest
// surface leaves clean; it answers with the estimate's timing of the moves
// the compile would make either way (toolpath_etarapid, toolpath_etafeed),
// so that a parted row never costs more than the row cut on.
#include "cam/restcost.h"

#include "cam/compile.h"
#include "cam/engage.h"

#include <algorithm>
#include <cmath>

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
