// TGA pictures, read by our own decoder through the bounded reader: colour
// mapped (one palette index a byte), true colour of 15, 16, 24 or 32 bits
// (the file's bytes as they are, blue first) and grey, plain or run-length
// coded, in the layout the program has always had for TGA. The origin the
// header names (bits 4 and 5 of its descriptor) is followed, so the picture
// comes out top row first and unmirrored whichever corner the file starts in.
#pragma once
#include "img/picread.h"

// 1 with the picture in out; 0 with why (img_whycap bytes) on refusal.
int img_readtga(const uint8_t *data, int32_t size, const img_bounds &bounds, img_picture *out, char *why);
