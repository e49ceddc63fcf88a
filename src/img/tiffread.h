// TIFF pictures through libtiff, reading only the bytes given: the first
// directory as RGBA, rows top to bottom (the layout the program has always
// had for TIFF).
#pragma once
#include "img/picread.h"

// 1 with the picture in out; 0 with why (img_whycap bytes) on refusal.
int img_readtiff(const uint8_t *data, int32_t size, const img_bounds &bounds, img_picture *out, char *why);
