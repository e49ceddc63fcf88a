// JPEG pictures through libjpeg, reading only the bytes given, as RGB
// (3 bytes a pixel) whatever the file's colour space.
#pragma once
#include "img/picread.h"

// The most scans a JPEG may have. Encoders write about ten for a
// progressive picture; each scan costs a pass over the whole picture, so
// thousands of near-empty scans cost minutes. A large picture may have
// fewer: its scans together may visit img_jpegscanblocks blocks (about a
// tenth of a second of empty scans), though never fewer than img_minjpegscans scans.
constexpr int img_maxjpegscans = 256;
constexpr int img_minjpegscans = 32;
constexpr int64_t img_jpegscanblocks = 8 << 20;

// 1 with the picture in out; 0 with why (img_whycap bytes) on refusal.
int img_readjpeg(const uint8_t *data, int32_t size, const img_bounds &bounds, img_picture *out, char *why);
