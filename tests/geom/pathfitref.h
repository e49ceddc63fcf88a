// The piecewise cubic fit as it was first written, kept as a reference: from
// each start every window of 4, 5, 6 ... vertices is fitted until the first
// one past the tolerance, and the last passing one becomes a segment. Its
// cost grows as n^1.5 (windows up to sqrt(n), each measured whole); the
// tests hold the program's fit to its curves on ordinary drawings, and a
// benchmark times the two side by side.
#pragma once
#include "geom/path.h"
#include "geom/pathedit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pathfitref {

// Distance from q to the cubic: a coarse scan of 15 samples, then 16
// halving steps.
inline double cubicdist(const float c[4][3], const double q[2])
{
    auto dist2 = [&](double t) {
        float pt[3];
        bezier_point(pt, c[0], c[1], c[2], c[3], (float)t);
        double dx = pt[0] - q[0], dy = pt[1] - q[1];
        return dx * dx + dy * dy;
    };
    double t = 0.0, best = 9999999.0;
    for (int i = 1; i <= 15; i++) {
        double d = dist2(i * 0.0625);
        if (d < best) {
            best = d;
            t = i * 0.0625;
        }
    }
    double step = 0.03125;
    for (int i = 0; i < 16; i++, step *= 0.5)
        t = dist2(t - step) < dist2(t + step) ? t - step : t + step;
    return std::sqrt(dist2(t));
}

// The largest d1 + d2 over the window's interior vertices, d1 from the
// vertex and d2 from its midpoint with the next.
inline double windowerror(const float *v, int w, const float c[4][3])
{
    double worst = 0.0;
    for (int i = 1; i <= w - 2; i++) {
        const float *a = v + 3 * i, *b = v + 3 * (i + 1);
        double q1[2] = {a[0], a[1]};
        double q2[2] = {a[0] * 0.5 + b[0] * 0.5, a[1] * 0.5 + b[1] * 0.5};
        worst = std::max(worst, cubicdist(c, q1) + cubicdist(c, q2));
    }
    return worst;
}

// addcurvepoly's curve, by the window-by-window scan.
inline int addcurvepoly(path *p, int n, const float *v, int closed, float tolerance)
{
    if (n < 2 || !v)
        return -1;
    double root = std::sqrt((double)n);
    int wmax = root > 5.0 ? (int)root : 5;
    int c = path_newcurve(p);
    if (c < 0 || path_prependknot(p, c, v) < 0)
        return c;
    if (n <= 4 || tolerance == 0.0f) {
        for (int i = 1; i < n; i++)
            path_prependknot(p, c, v + 3 * i);
        p->curves[c].closed = closed;
        return c;
    }
    double limit = (double)tolerance * 0.01;
    int s = 0;
    while (s < n) {
        int best = 0;
        float bestc[4][3], fit[4][3];
        for (int w = 4; w < wmax && w <= n - s; w++) {
            path_fitpoly(w, v + 3 * s, fit);
            if (windowerror(v + 3 * s, w, fit) > limit)
                break;
            best = w;
            memcpy(bestc, fit, sizeof(fit));
        }
        if (best == 0) {
            s++;
            path_prependknot(p, c, v + 3 * s);
        } else {
            memcpy(p->knots[p->curves[c].head].h2, bestc[1], sizeof(bestc[1]));
            int k = path_prependknot(p, c, bestc[3]);
            memcpy(p->knots[k].h1, bestc[2], sizeof(bestc[2]));
            s += best - 1;
        }
        if (n - s < 5) {
            for (int i = s + 1; i < n; i++)
                path_prependknot(p, c, v + 3 * i);
            break;
        }
    }
    p->curves[c].closed = closed;
    return c;
}

} // namespace pathfitref
