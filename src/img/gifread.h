// GIF pictures through giflib, reading only the bytes given: the first
// frame, at its own size, as one palette index a byte (the layout the
// program has always had for GIF).
#pragma once
#include "img/picread.h"

// 1 with the picture in out; 0 with why (img_whycap bytes) on refusal.
int img_readgif(const uint8_t *data, int32_t size, const img_bounds &bounds, img_picture *out, char *why);
