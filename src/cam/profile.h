// Cutter profiles and the working images of the generators: the tool's
// surface as a dilation kernel at canvas resolution, the leave-stock growth
// of the canvas, and the margins added to or taken from a working image with
// its size and origin kept in step. Heights are in canvas-depth units (a
// length over the canvas size z); every returned image belongs to the caller.
#pragma once

struct cam_gen;
struct image;

// The cutter of tool index n (0-based) as a kernel for grey-scale dilation:
// 0 under the tip, minus the tool's height above the tip elsewhere, far below
// beyond the cutter. width is the working image's width in pixels, maxdepth
// (project units) the deepest the tool will cut. The generators and the
// simulation share it: both see the bit as it is, a V-bit's cone ending at
// its flute diameter. Null for a tool type above 4 or when an image cannot
// be had.
image *cam_gentoolprofile(int n, const float *size, int width, float maxdepth);
// img grown by a sphere of radius stock (project units): the surface a tool
// must keep to for that much stock to stay everywhere. Null on failure.
image *cam_leavestock(const image *img, const float *size, float stock);
// img with pad (project units) added on every side, rounded up to whole
// pixels: filled with 0 (mode 0), 256 (mode 1, far above any level) or the
// nearest edge pixel (mode 2). size and origin (x, y) grow to match; frac
// receives origin / size.
image *cam_padimage(const image *img, float *size, float *origin, float *frac, float pad, int mode);
// img with one pixel added on every side, 256 when raised else 0.
image *cam_borderimage(const image *img, float *size, float *origin, float *frac, int raised);
// img without a border of the given distance (rounded up to whole pixels),
// "%s.dr". Null, geometry untouched, when the border takes the whole image.
image *cam_cropborder(const image *img, float *size, float *origin, float *frac, float border);

// The working surface of a generator that cuts the whole canvas: the
// canvas grown by the leave stock (when above 0.0001), with a raised border
// when cuts are confined (size, origin and frac grow to match); the run's
// reference itself when neither changes it (a copy cost a canvas's run as
// much as its walls). *owned is what the caller frees: the surface, or null
// when it is the reference. Null when an image cannot be had.
const image *cam_stocksurface(const cam_gen *g, float *size, float *origin, float *frac, image **owned);
// s dilated by the cutter's profile at the given canvas size: the lowest the
// tip may go at each pixel; s is left as it is. Null on failure.
image *cam_toolsurface(const cam_gen *g, const image *s, const float *size);
