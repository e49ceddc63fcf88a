// The stock most generator tests cut: a square of 2 x 2 in, a strip of
// 2 x 1 in or a square of 1 x 1 in, 0.5 in deep, with its top at z = 0.
// Shared so that the test files of one executable compile together.
#pragma once

#include <algorithm>
#include <cmath>

inline constexpr float canvas_size[3] = {2, 2, 0.5f};
inline constexpr float flat_size[3] = {2, 1, 0.5f};
inline constexpr float small_size[3] = {1, 1, 0.5f};
inline constexpr float canvas_frac[3] = {0, 0, 1};

// A spherical dome over the square, flat at 0.2 of the depth around it, in
// canvas fractions.
inline double dome(double u, double v)
{
    const double r2 = (u - 0.5) * (u - 0.5) + (v - 0.45) * (v - 0.45);
    return 0.2 + 0.7 * std::sqrt(std::max(0.0, 0.16 - r2)) / 0.4;
}
