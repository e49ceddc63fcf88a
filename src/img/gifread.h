// GIF pictures through giflib, reading only the bytes given: the first
// frame, at its own size, as one palette index a byte (the layout the
// program has always had for GIF).
#pragma once
#include "img/picread.h"

// The most pixels n bytes of LZW data can code: a code of b bits stands for
// at most 2^b pixels and codes are 12 bits at most, so a byte codes at most
// 4096 / 12 x 8 = 2731 pixels; a last, partly filled byte adds at most one
// code's worth. The header check holds every frame to it over the file's
// bytes, the decoder the frame it decodes over that frame's own bytes.
int64_t img_gifmaxpixels(int64_t n);

// 1 with the picture in out; 0 with why (img_whycap bytes) on refusal.
int img_readgif(const uint8_t *data, int32_t size, const img_bounds &bounds, img_picture *out, char *why);
