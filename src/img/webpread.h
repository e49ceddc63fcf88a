// WEBP pictures through libwebp, reading only the bytes given: a still
// picture as RGB, or RGBA when it has alpha (the layout the program has
// always had for WEBP); and the decode of a WEBP into a given buffer that
// a quit does not wait for, which the TIFF reader's WEBP strips share.
#pragma once
#include "img/picread.h"

// Walks the RIFF chunks of the WEBP in data: each must lie within the
// bytes, a VP8 or VP8L picture chunk must be there with its frame header,
// and an extended header (VP8X) must declare the picture's own size. 1 with
// the picture's size in w and h; else 0 with why (img_whycap bytes).
int img_walkwebp(const uint8_t *data, int64_t size, int64_t *w, int64_t *h, char *why);

// 1 with the picture in out; 0 with why (img_whycap bytes) on refusal.
int img_readwebp(const uint8_t *data, int32_t size, const img_bounds &bounds, img_picture *out, char *why);

// Decodes the WEBP in data into pixels of w x h, rows packed, as RGB (bpp 3)
// or RGBA (bpp 4), on a thread of its own while the caller watches the quit
// flag (libwebp cannot be stopped inside a decode). Returns libwebp's status
// (0 when decoded), or img_webpquit when the program quit first: the decode
// then runs on to its end, and the pixels, a sys_malloc block, stay with it
// (the caller must not free them).
constexpr int img_webpquit = -1;
int img_decodewebp(const uint8_t *data, int64_t size, uint8_t *pixels, int w, int h, int bpp);
