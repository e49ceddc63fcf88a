// What the picture decoders of sys_loadimagemem share: the bounds a decode
// must keep, the record it hands back, and the quit test every long decode
// makes between rows. Each format's decoder (gifread, jpegread, webpread,
// tiffread, tgaread) reads only the bytes it is given and says why it
// refused.
#pragma once
#include <cstdint>

// The most a decode may make: pixels in all, and the longer side.
struct img_bounds {
    int64_t maxpixels;
    int32_t maxside;
};

// A decoded picture: width x height x bytesperpixel bytes in a sys_malloc
// buffer, rows packed, top row first.
struct img_picture {
    uint8_t *pixels;
    int width, height, bytesperpixel;
};

// Room for a decoder's reason for refusing, "its ... at byte N ...".
constexpr int32_t img_whycap = 192;

// True once the program quits (sys_quit, or the calling worker's own quit
// flag that sys_threadsquit sets): a decode under way, and the conversion
// and levelling of its picture after it, stop at their next row or band
// instead of holding the shutdown.
bool img_decodequit();

// Pixels a pass over a picture (a decode, the conversion and levelling
// after it) goes through between two looks at img_decodequit: a band of
// about 2^16 pixels, whatever the picture's shape, so a picture of one
// column is not looked at a pixel at a time and one of a single row 2^27
// pixels wide is looked at two thousand times.
constexpr int64_t img_quitpixels = 1 << 16;

// Checks a w x h picture of bpp bytes a pixel against the bounds and against
// what fits one allocation; 1 when it fits, else 0 with why ("decodes to
// ...").
int img_fitbounds(int64_t w, int64_t h, int64_t bpp, const img_bounds &b, char *why, int32_t cap);
