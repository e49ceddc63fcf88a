// Distance-field smoothing: a mask-like scalar field (0 outside, 1 inside,
// anti-aliased edges between) becomes a signed Euclidean distance in pixels,
// mapped linearly into a new image. Returns when done; idle workers take the
// outside transform and the checks between passes.
#pragma once
#include "img/image.h"

constexpr float img_smoothfar = 999999.0f; // distance of a pixel no seed reached

// Working memory kept between the calls of one job on fields of one size
// (a generator's levels, a field and its bridges), so that a later call
// finds its pages mapped instead of having the kernel clear some 100 MB
// again at 2048 x 2048. Starts as {}; img_smoothworkfree releases it.
struct img_smoothkept;
struct img_smoothwork {
    img_smoothkept *kept;
};
void img_smoothworkfree(img_smoothwork *work);

// Calls without a workspace on fields of a million pixels or more share one
// kept between calls; this releases it (when the program goes idle, and at
// shutdown), unless a call holds it.
void img_smoothpoolfree();
// Whether that shared one holds arrays now.
bool img_smoothpoolkept();

// New image "%s.smth": offset - scale x (inside distance - outside
// distance) per pixel, distances in pixels from the 0.5 level of the edges.
// Null (reported) when an image slot or the working memory cannot be had.
// With work, the working memory comes from and goes back to it; one call at
// a time per workspace. Without, a big field's comes from the shared one.
image *img_scalardistsmooth(const image *img, float scale, float offset, img_smoothwork *work = nullptr);

// img_scalardistsmooth without the inside transform, at about half the
// work: a pixel wholly on the high side (a value of 1 or more: an outside
// seed at 0, which no inside seed covers) keeps img_smoothfar as its inside
// distance, its value offset - scale x img_smoothfar. Every other pixel is
// img_scalardistsmooth's to the bit, as is the whole field when it has one
// row. For a caller that never reads the field near such a pixel; it says
// why. Each of its eight neighbours ends at most sqrt(2) outside, and a
// pixel k steps away at most k sqrt(2), give or take float rounding.
image *img_scalardistsmoothoutside(const image *img, float scale, float offset, img_smoothwork *work = nullptr);
// Set by tests: img_scalardistsmoothoutside then makes the whole field, so
// that a caller's output from it can be held to the output from the whole.
extern bool img_smoothkeepinside;
