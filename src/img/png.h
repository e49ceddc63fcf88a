// In-memory image codecs: the PNG writer (libpng, into a growing buffer) and
// the decoder of image files held in memory, which the chunk reader, the
// image-file loader and the content library share. PNG bytes reach libpng
// only through that decoder, after their chunks were walked.
#pragma once
#include "img/image.h"

#include <cstdint>

// Encodes the image's 8-bit channels (1 grey, 2 grey and alpha, 3 RGB,
// 4 RGBA) as a PNG file, rows top to bottom, at zlib's highest level.
// Returns a new sys_malloc buffer and its size, or null and size 0.
uint8_t *img_writepng(const image *img, int32_t *size);

// Which decoder sys_loadimagemem uses: the one the content names, TGA (which
// has no signature), or PNG alone.
enum img_decodeformat { img_decodeany = 0, img_decodetga = 1, img_decodepng = 2 };

// The most pixels a decoded picture may have: the largest canvas the program
// composes.
constexpr int64_t img_maxdecodepixels = 134217728;

// The longest chunk other than IDAT that the decoder reads may declare: a
// decoder allocates a chunk's declared length before it reads the chunk.
// The chunks it skips (metadata: text, colour profiles) may be as long as
// the file holds.
constexpr int64_t img_maxpngchunk = 8 << 20;

// Walks every chunk of the PNG in data from its signature to IEND: each must
// lie whole within the bytes, and one the decoder reads (every critical
// chunk, and tRNS) declare at most 2^31 - 1 bytes (IDAT) or img_maxpngchunk
// (any other); IHDR must come first and IDAT before IEND. 1 when it does;
// else 0 with why it does not in why (cap bytes).
int img_walkpng(const uint8_t *data, int64_t size, char *why, int32_t cap);

// Decodes an image file held in memory with the decoder format names (an
// img_decodeformat) into a new sys_malloc buffer of width x height x bytes
// per pixel, rows packed, in the decoder's own pixel layout. A picture that
// decodes to more than maxpixels, or to a side longer than maxside, is
// refused before that buffer is made: a decoder may go by more than the
// header the caller checked. Bytes that open as a PNG are walked by
// img_walkpng and decoded by libpng reading only those bytes: a cut file
// fails there instead of being read past its end. GIF, JPEG, TIFF, WEBP and
// TGA go to readers of their own (picread.h), BMP to SDL2_image; other
// bytes are refused. A decode under way stops when the program quits. Null,
// with the outputs 0, on failure: logged, and the decoder's own reason left
// for the user (sys_setreason).
uint8_t *sys_loadimagemem(const uint8_t *data, int32_t size, int *width, int *height, int *bytesperpixel,
                          int format, int64_t maxpixels = img_maxdecodepixels, int32_t maxside = INT32_MAX);
