// JPEG pictures through libjpeg, reading only the bytes given, as RGB
// (3 bytes a pixel) whatever the file's colour space.
#pragma once
#include "img/picread.h"

// The most scans a JPEG may have. Encoders write about ten for a
// progressive picture; each scan costs a pass over the whole picture, so
// thousands of near-empty scans cost minutes.
constexpr int img_maxjpegscans = 256;

// 1 with the picture in out; 0 with why (img_whycap bytes) on refusal.
int img_readjpeg(const uint8_t *data, int32_t size, const img_bounds &bounds, img_picture *out, char *why);
