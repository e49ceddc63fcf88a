// TIFF decoding through libtiff from memory. Our read function never goes
// past the bytes, and libtiff's single allocations are capped by the bounds.
// Before the pixels are allocated, the picture's size is held against what
// its strips or tiles can code in the bytes the file really holds, by the
// densest coding of its compression; then the rows are read a strip at a
// time with a look at the quit flag between strips.
#include "img/tiffread.h"

#include "sys/log.h"
#include "sys/mem.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

struct tiffread_source {
    const uint8_t *data;
    int64_t size, at;
    char why[img_whycap];
};

static tmsize_t tiffread_read(thandle_t h, void *out, tmsize_t n)
{
    tiffread_source *s = (tiffread_source *)h;
    int64_t take = std::clamp<int64_t>(s->size - s->at, 0, n < 0 ? 0 : n);
    memcpy(out, s->data + s->at, (size_t)take);
    s->at += take;
    return (tmsize_t)take;
}

static tmsize_t tiffread_write(thandle_t, void *, tmsize_t)
{
    return 0;
}

static toff_t tiffread_seek(thandle_t h, toff_t offset, int whence)
{
    tiffread_source *s = (tiffread_source *)h;
    int64_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->size : 0;
    int64_t to = base + (int64_t)offset;
    if ((int64_t)offset < 0 || to < 0)
        return (toff_t)-1;
    s->at = to;
    return (toff_t)to;
}

static int tiffread_close(thandle_t)
{
    return 0;
}

static toff_t tiffread_size(thandle_t h)
{
    return (toff_t)((tiffread_source *)h)->size;
}

// The first error is the reason; warnings go to the debug log.
static int tiffread_error(TIFF *, void *user, const char *module, const char *fmt, va_list ap)
{
    tiffread_source *s = (tiffread_source *)user;
    if (!s->why[0])
        vsnprintf(s->why, sizeof(s->why), fmt, ap);
    return 1;
}

static int tiffread_warning(TIFF *, void *, const char *module, const char *fmt, va_list ap)
{
    char message[256];
    vsnprintf(message, sizeof(message), fmt, ap);
    sys_debuglog("sys_loadimagemem: TIFF %s: %s", module ? module : "", message);
    return 1;
}

// The most bytes of samples one byte of data codes under a compression:
// PackBits repeats a byte at most 128 times in two; LZW codes are 9 to 12
// bits and stand for at most 2^bits bytes; deflate copies at most 258 bytes
// in a one-bit code; JPEG takes a bit or more for each 8 x 8 block. 0 for
// codings without such a bound, which only the size limits then hold.
static int64_t tiffread_ratio(int compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64;
    case COMPRESSION_LZW:
        return 2731;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
        return 1032;
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
        return 512;
    default:
        return 0;
    }
}

// The bytes of data the file really holds for its strips or tiles: each
// one's declared count, cut at the end of the file.
static int64_t tiffread_heldbytes(TIFF *tif, const tiffread_source &s)
{
    bool tiled = TIFFIsTiled(tif);
    uint64_t *offsets = nullptr, *counts = nullptr;
    if (!TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts)
        return 0;
    uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    int64_t held = 0;
    for (uint32_t i = 0; i < n; i++)
        if (offsets[i] < (uint64_t)s.size)
            held += (int64_t)std::min<uint64_t>(counts[i], (uint64_t)s.size - offsets[i]);
    return held;
}

// 1 when the picture's samples fit what its data can code; else 0 with why.
static int tiffread_fitsdata(TIFF *tif, tiffread_source &s, int64_t w, int64_t h)
{
    uint16_t compression = COMPRESSION_NONE, spp = 1, bps = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    int64_t held = tiffread_heldbytes(tif, s);
    int64_t samples = (w * spp * bps + 7) / 8 * h;
    int64_t ratio = tiffread_ratio(compression);
    // Fax codings take a bit or more for each row.
    bool fax = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
               compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
    bool fits = fax ? h <= held * 8 : ratio == 0 || samples <= held * ratio;
    if (!fits || held == 0) {
        snprintf(s.why, sizeof(s.why),
                 "it declares %lld x %lld pixels, more than the %lld bytes of its strips can hold", (long long)w,
                 (long long)h, (long long)held);
        return 0;
    }
    return 1;
}

// Reads the rows into pixels, a strip at a time where the file's rows run
// top to bottom in strips, else in one call.
static int tiffread_rows(TIFF *tif, tiffread_source &s, uint32_t *pixels, int64_t w, int64_t h)
{
    char emsg[1024] = "";
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, tif, 1, emsg)) {
        if (!s.why[0])
            snprintf(s.why, sizeof(s.why), "%s", emsg);
        return 0;
    }
    img.req_orientation = ORIENTATION_TOPLEFT;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint32_t band = (uint32_t)h;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    if (!TIFFIsTiled(tif) && orientation == ORIENTATION_TOPLEFT)
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
    band = std::clamp<uint32_t>(band, 1, (uint32_t)h);
    int ok = 1;
    for (int64_t y = 0; ok && y < h; y += band) {
        if (img_decodequit()) {
            snprintf(s.why, sizeof(s.why), "the program is quitting");
            ok = 0;
            break;
        }
        uint32_t rows = (uint32_t)std::min<int64_t>(band, h - y);
        img.row_offset = (int)y;
        img.col_offset = 0;
        ok = TIFFRGBAImageGet(&img, pixels + y * w, (uint32_t)w, rows);
    }
    TIFFRGBAImageEnd(&img);
    if (!ok && !s.why[0])
        snprintf(s.why, sizeof(s.why), "its picture data is damaged");
    return ok;
}

static int tiffread_decode(TIFF *tif, tiffread_source &s, const img_bounds &bounds, img_picture *out)
{
    char emsg[1024] = "";
    if (!TIFFRGBAImageOK(tif, emsg)) {
        snprintf(s.why, sizeof(s.why), "%s", emsg);
        return 0;
    }
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    if (!img_fitbounds(w, h, 4, bounds, s.why, sizeof(s.why)) || !tiffread_fitsdata(tif, s, w, h))
        return 0;
    uint32_t *pixels = (uint32_t *)sys_malloc((int32_t)((int64_t)w * h * 4));
    if (!pixels) {
        snprintf(s.why, sizeof(s.why), "no memory for %u x %u pixels", w, h);
        return 0;
    }
    if (!tiffread_rows(tif, s, pixels, w, h)) {
        sys_free(pixels);
        return 0;
    }
    *out = {(uint8_t *)pixels, (int)w, (int)h, 4};
    return 1;
}

int img_readtiff(const uint8_t *data, int32_t size, const img_bounds &bounds, img_picture *out, char *why)
{
    *out = {};
    tiffread_source s = {data, size, 0, ""};
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options) {
        snprintf(why, img_whycap, "no memory for the decoder");
        return 0;
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, (tmsize_t)(bounds.maxpixels * 4 + (1 << 20)));
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffread_error, &s);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffread_warning, &s);
    TIFF *tif = TIFFClientOpenExt("picture", "rm", &s, tiffread_read, tiffread_write, tiffread_seek, tiffread_close,
                                  tiffread_size, nullptr, nullptr, options);
    TIFFOpenOptionsFree(options);
    int ok = tif && tiffread_decode(tif, s, bounds, out);
    if (tif)
        TIFFClose(tif);
    if (!ok)
        snprintf(why, img_whycap, "%s", s.why[0] ? s.why : "it is not a TIFF libtiff can read");
    return ok;
}
