// WEBP pictures through libwebp, reading only the bytes given: a still
// picture as RGB, or RGBA when it has alpha (the layout the program has
// always had for WEBP).
#pragma once
#include "img/picread.h"

// Walks the RIFF chunks of the WEBP in data: each must lie within the
// bytes, a VP8 or VP8L picture chunk must be there with its frame header,
// and an extended header (VP8X) must declare the picture's own size. 1 with
// the picture's size in w and h; else 0 with why (img_whycap bytes).
int img_walkwebp(const uint8_t *data, int64_t size, int64_t *w, int64_t *h, char *why);

// 1 with the picture in out; 0 with why (img_whycap bytes) on refusal.
int img_readwebp(const uint8_t *data, int32_t size, const img_bounds &bounds, img_picture *out, char *why);
