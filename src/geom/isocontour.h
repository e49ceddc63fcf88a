// Iso-level contouring of a scalar field: the lines where the field crosses
// one level, traced with the side at or above the level on the left into
// closed polylines around regions and open ones that end at the border, then
// filtered, placed in the caller's world frame, smoothed and thinned into a
// new contour (geom/contour.h). The CAM generators turn fields into
// toolpath outlines with it.
#pragma once
#include "geom/contour.h"
#include "img/image.h"

#include <cstdint>

// Each pixel's side of a traced level, as the scan that finds the crossings
// sees it: bit x % 64 of word y * words + x / 64 set where pixel (x, y) is
// at or above the level, the bits past a row's end clear. words must be
// (width + 63) / 64; whole says the trace wrote every row (it returned 1).
struct img_sides {
    uint64_t *bits;
    int words;
    bool whole;
};

// Traces img at level. Each point (x / w, y / h, level) in pixel-centre
// units is placed at point * scale + offset (three floats each); dotlimit,
// minlen and maxlen go to poly_vertdot in world units; passes smoothing
// passes (0 none). Returns the new contour, which the caller frees, possibly
// without polylines; null when img is not a scalar field or the working
// buffers cannot be had. A contour that fills up keeps what fitted.
contour *img_contour(const image *img, float level, const float *scale, const float *offset, float dotlimit,
                     float minlen, float maxlen, int passes);
// img_contour appending to out, which keeps what it held: 1 when traced, 0
// (logged) where img_contour gives null, out then holding what was traced
// before the failure. A caller tracing many levels reuses one contour
// rather than a new 48 MB vertex buffer per level.
int img_contourinto(contour *out, const image *img, float level, const float *scale, const float *offset,
                    float dotlimit, float minlen, float maxlen, int passes);
// img_contourinto for a field that must be finite: -1, nothing appended,
// when a value is infinite or NaN. The values are checked by the scan that
// finds the crossings, so a caller tracing many levels reads the field once
// per level, not twice. With sides, the scan also keeps each pixel's side
// of the level (img_sides) for a caller that reads the field against it
// again.
int img_contourfinite(contour *out, const image *img, float level, const float *scale, const float *offset,
                      float dotlimit, float minlen, float maxlen, int passes, img_sides *sides = nullptr);
