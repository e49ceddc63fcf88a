// The supershape: a closed outline in polar form given by the superformula,
// turned, stretched, sized and placed in the canvas plane. One evaluation
// serves the stamp that adds the curve to a paths-layer, the preview that
// shows it under the mouse and the stamp panel's drawing, so what is
// previewed is what is stamped.
#pragma once
#include <cstdint>

struct supershape_params {
    float ratio;        // balance of the two basis functions: scales 10 ratio and 10 (1 - ratio)
    float cycles;       // repetitions of the basis functions, rounded to a whole number
    float dilate;       // the summed functions are raised to -1 / dilate^2
    float func1, func2; // exponents of the two basis functions
    float aspect;       // 0..1, 0.5 = 1:1; below 0.5 wider, above taller
    float angle;        // degrees
    float size;         // the larger side of the bounds, world units
    int32_t centre;     // the bounds are centred on the placement, else the shape's origin is
};

constexpr int supershape_maxsamples = 1024;
// A shape whose larger side is below this cannot be sized.
constexpr double supershape_minextent = 1e-6;

// The superformula r(phi) = (|cos(m phi / 4) / a|^n2 + |sin(m phi / 4) /
// b|^n3)^(-1 / n1), the one evaluation of it the stamp, the view's preview
// and the panel's preview share. A term whose scale a or b is 0 is left
// out; infinite where the remaining terms sum to 0.
double supershape_formula(double phi, double a, double b, double m, double n1, double n2, double n3);
// The formula of the stamp's parameters: a = 10 ratio, b = 10 (1 - ratio),
// m the cycles rounded, n1 = dilate^2, n2 and n3 the two exponents.
double supershape_radius(const supershape_params &s, double phi);
// The outline sampled at n angles i x 360 / n degrees, sized and placed at
// `at` (z of every point at[2]): out takes up to n + 1 points as x, y, z
// triples, the last repeating the first. Samples of infinite radius are
// left out. The number of points written, or 0 when the shape has no size:
// n outside 1..supershape_maxsamples, dilate 0, a size below
// supershape_minextent, or bounds whose larger side is below it or not
// finite.
int supershape_outline(const supershape_params &s, int n, const float at[3], float *out);
