// JPEG pictures through libjpeg, reading only the bytes given, as RGB
// (3 bytes a pixel) whatever the file's colour space.
#pragma once
#include "img/picread.h"

// What a picture's scans may cost, checked over all of them before libjpeg
// decodes any. Each scan is a pass over the blocks of its components, and
// thousands of near-empty scans cost minutes; encoders' progressions visit
// each block about six times. So the scans may be at most img_maxjpegscans,
// and together visit at most img_jpegscanblocks blocks (about a tenth of a
// second of empty scans) plus img_jpegblockvisits times the picture's blocks.
constexpr int img_maxjpegscans = 256;
constexpr int64_t img_jpegscanblocks = 8 << 20;
constexpr int64_t img_jpegblockvisits = 12;

// A picture of several scans keeps all its coefficients (2 bytes each, 64 a
// block, for every component) beside its pixels while it decodes. Its scans
// reach each block with a bit or more (a DC scan codes a difference for
// every block it passes over), so a file may keep at most this many blocks
// for each of its bytes: an ordinary picture keeps that whatever its size,
// while a few bytes that claim a large frame whose scans reach little of it
// are refused before libjpeg allocates the coefficients.
constexpr int64_t img_jpegcoefblocksperbyte = 8;

// 1 with the picture in out; 0 with why (img_whycap bytes) on refusal. A
// picture whose data is whole but lacks its end marker loads, as libjpeg's
// own reader would take it, with a line in the log.
int img_readjpeg(const uint8_t *data, int32_t size, const img_bounds &bounds, img_picture *out, char *why);
