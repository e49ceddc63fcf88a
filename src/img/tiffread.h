// TIFF pictures through libtiff, reading only the bytes given: the first
// directory as RGBA, rows top to bottom (the layout the program has always
// had for TIFF), classic or BigTIFF.
#pragma once
#include "img/picread.h"

// 1 with the picture in out; 0 with why (img_whycap bytes) on refusal.
int img_readtiff(const uint8_t *data, int32_t size, const img_bounds &bounds, img_picture *out, char *why);

// The width and height of the first directory as libtiff reads them (the
// first of a repeated field, as the decoder sees it); 0 with why
// (img_whycap bytes) when libtiff cannot read that directory, or its tile
// table is far larger than its picture (which the decoder refuses before
// libtiff reads the table).
int img_tiffsides(const uint8_t *data, int64_t size, const img_bounds &bounds, int64_t *w, int64_t *h, char *why);
