// The supershape outline (see supershape.h). The frame is the one the
// panel's own preview draws in (the top-view rows of the negative angle,
// the stretch along x below aspect 0.5 and along y above), so the panel,
// the view's preview and the stamp show one shape. Worked in doubles: a
// steep exponent sends radii far beyond a float before they are sized.
#include "geom/supershape.h"

#include "geom/vec.h"

#include <array>
#include <cmath>
#include <vector>

// Below this a basis value is a zero the angle's rounding moved: with m a
// whole number and at most supershape_maxsamples samples, a true non-zero
// cos(m phi / 4) or sin(m phi / 4) is at least sin(pi / 4096), about 7.7e-4.
// Taken as 0, a pole of the formula is infinite and left out, rather than
// a radius of 1e30 that would shrink the rest of the shape to a point.
constexpr double supershape_zerobasis = 1e-9;

// |basis / scale| ^ exponent, or nothing when the scale is 0: a ratio of 0
// or 1 leaves one basis function, not a division by zero.
static double supershape_term(double basis, double scale, double exponent)
{
    if (scale == 0.0)
        return 0.0;
    return std::pow(std::fabs(basis) < supershape_zerobasis ? 0.0 : std::fabs(basis / scale), exponent);
}

double supershape_formula(double phi, double a, double b, double m, double n1, double n2, double n3)
{
    const double t1 = supershape_term(std::cos(m * phi / 4.0), a, n2);
    const double t2 = supershape_term(std::sin(m * phi / 4.0), b, n3);
    return std::pow(t1 + t2, -1.0 / n1);
}

double supershape_radius(const supershape_params &s, double phi)
{
    const double m = std::trunc((double)s.cycles + 0.5);
    return supershape_formula(phi, 10.0 * s.ratio, 10.0 * (1.0 - (double)s.ratio), m, (double)s.dilate * s.dilate,
                              s.func1, s.func2);
}

int supershape_outline(const supershape_params &s, int n, const float at[3], float *out)
{
    if (n < 1 || n > supershape_maxsamples || s.dilate == 0.0f || !std::isfinite(s.dilate) ||
        !(s.size >= supershape_minextent))
        return 0;
    const double kx = s.aspect < 0.5f ? 0.5 / s.aspect : 1.0;
    const double ky = s.aspect > 0.5f ? 0.5 / (1.0 - (double)s.aspect) : 1.0;
    float rows[3][3];
    view_rotationrows(-s.angle, rows);
    std::vector<std::array<double, 2>> pts((size_t)n);
    double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    int k = 0;
    for (int i = 0; i < n; i++) {
        const double phi = (double)i * 360.0 / n * M_PI / 180.0;
        const double r = supershape_radius(s, phi);
        const double sx = kx * r * std::sin(phi), sy = ky * r * std::cos(phi);
        const double x = rows[2][0] * sx + rows[1][0] * sy, y = rows[2][1] * sx + rows[1][1] * sy;
        // A pole of the formula (the terms summing to 0) or an endless
        // stretch: the outline runs on between the samples either side.
        if (!std::isfinite(x) || !std::isfinite(y))
            continue;
        pts[k][0] = x;
        pts[k][1] = y;
        lo[0] = std::fmin(lo[0], x);
        lo[1] = std::fmin(lo[1], y);
        hi[0] = std::fmax(hi[0], x);
        hi[1] = std::fmax(hi[1], y);
        k++;
    }
    const double extent = std::fmax(hi[0] - lo[0], hi[1] - lo[1]);
    if (k == 0 || !(extent >= supershape_minextent) || !std::isfinite(extent))
        return 0;
    const double scale = s.size / extent;
    const double ox = s.centre ? -0.5 * (lo[0] + hi[0]) : 0.0, oy = s.centre ? -0.5 * (lo[1] + hi[1]) : 0.0;
    for (int j = 0; j < k; j++) {
        out[3 * j] = (float)((pts[j][0] + ox) * scale + at[0]);
        out[3 * j + 1] = (float)((pts[j][1] + oy) * scale + at[1]);
        out[3 * j + 2] = at[2];
    }
    for (int c = 0; c < 3; c++)
        out[3 * k + c] = out[c];
    return k + 1;
}
