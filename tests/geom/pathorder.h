// Test helper: a path's curves and a curve's knots in their link order,
// bounded by the table sizes so that a broken link ends the walk instead of
// looping.
#pragma once
#include "geom/path.h"

#include <vector>

inline std::vector<int> pathorder_curves(const path *p)
{
    std::vector<int> out;
    for (int c = p->ctail; c != -1 && (int)out.size() <= p->csz; c = p->curves[c].next)
        out.push_back(c);
    return out;
}

inline std::vector<int> pathorder_knots(const path *p, int c)
{
    std::vector<int> out;
    for (int k = p->curves[c].tail; k != -1 && (int)out.size() <= p->ksz; k = p->knots[k].next)
        out.push_back(k);
    return out;
}
