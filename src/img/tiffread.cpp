// TIFF decoding through libtiff from memory. Our read function never goes
// past the bytes, and libtiff's single allocations are capped by the bounds.
// Before the pixels are allocated, the picture's size is held against what
// the bytes its strips or tiles really hold can code under its compression,
// each byte counted once however many strips point at it. Then the rows are
// read a row, a strip or a row of tiles at a time with a look at the quit
// flag between them, bottom-up pictures as well as top-down ones.
#include "img/tiffread.h"

#include "sys/log.h"
#include "sys/mem.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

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

// What the data of one compression can code. ratio: the most bytes of
// samples one byte of data codes; 0 where a code can cost nothing at all
// (a lossless WEBP of one colour, a JBIG or LERC plane of one value), whose
// decoders take a strip or tile whole. minstream: the fewest bytes a strip
// or tile of it holds, so that a few bytes shared by every strip cannot
// stand for a picture of any size.
struct tiffread_coding {
    uint16_t compression;
    int64_t ratio;
    int32_t minstream;
};

// PackBits repeats a byte at most 128 times in two; LZW codes are 9 to 12
// bits and stand for at most 2^bits bytes; deflate copies at most 258 bytes
// in a one-bit code (PixarLog deflates two bytes a sample, whatever the
// tags say); JPEG takes a bit or more for each 8 x 8 block; a ZSTD block
// holds at most 128 KB and takes 4 bytes or more; LZMA's densest code, a
// repeat of the last match at its longest (273 bytes), takes 14 binary
// decisions whose likeliest costs 0.022 bits, about 7,100 bytes a byte
// (xz makes 6,860 of zeros); NeXT runs 63 pixels of 2 bits in a byte,
// ThunderScan 63 of 4 bits; SGI's LogLuv runs at most 129 of one of a
// pixel's 2 to 4 bytes in two (a pixel may be tagged as 12 bytes), and its
// 24-bit form stores 3 bytes a pixel. A WEBP strip is at least a VP8L
// header and its codes, a JBIG one its 20-byte header, a LERC one (plain,
// deflated or ZSTD) at least the 8 bytes of its shortest wrapping.
static const tiffread_coding tiffread_codings[] = {
    {COMPRESSION_NONE, 1, 1},
    {COMPRESSION_PACKBITS, 64, 1},
    {COMPRESSION_LZW, 2731, 1},
    {COMPRESSION_DEFLATE, 1032, 1},
    {COMPRESSION_ADOBE_DEFLATE, 1032, 1},
    {COMPRESSION_PIXARLOG, 2064, 1},
    {COMPRESSION_JPEG, 512, 1},
    {COMPRESSION_OJPEG, 512, 1},
    {COMPRESSION_ZSTD, 32768, 1},
    {COMPRESSION_LZMA, 8192, 1},
    {COMPRESSION_NEXT, 16, 1},
    {COMPRESSION_THUNDERSCAN, 32, 1},
    {COMPRESSION_SGILOG, 256, 1},
    {COMPRESSION_SGILOG24, 4, 1},
    {COMPRESSION_WEBP, 0, 6},
    {COMPRESSION_JBIG, 0, 20},
    {COMPRESSION_LERC, 0, 8},
};

// A compression the table does not name is held to a byte a strip.
static tiffread_coding tiffread_codingof(uint16_t compression)
{
    for (const tiffread_coding &c : tiffread_codings)
        if (c.compression == compression)
            return c;
    return {compression, 0, 1};
}

// The strips or tiles (of every plane) and the bytes of the file their
// data covers: each one's declared range cut at the end of the file, bytes
// that several ranges share counted once. Their decoder reads a shared
// stream again for each strip, but the stream codes no more for that.
static int64_t tiffread_heldbytes(TIFF *tif, const tiffread_source &s, uint32_t *segments)
{
    bool tiled = TIFFIsTiled(tif);
    uint64_t *offsets = nullptr, *counts = nullptr;
    *segments = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (!TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts)
        return 0;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    ranges.reserve(*segments);
    for (uint32_t i = 0; i < *segments; i++)
        if (offsets[i] < (uint64_t)s.size && counts[i] > 0)
            ranges.push_back({(int64_t)offsets[i], (int64_t)offsets[i] + (int64_t)std::min<uint64_t>(
                                                                           counts[i], (uint64_t)s.size - offsets[i])});
    std::sort(ranges.begin(), ranges.end());
    int64_t held = 0, covered = 0;
    for (const auto &[from, to] : ranges) {
        held += std::max<int64_t>(0, to - std::max(from, covered));
        covered = std::max(covered, to);
    }
    return held;
}

// 1 when the picture's samples fit what its data can code; else 0 with why.
static int tiffread_fitsdata(TIFF *tif, tiffread_source &s, int64_t w, int64_t h)
{
    uint16_t compression = COMPRESSION_NONE, spp = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    uint32_t segments = 0;
    int64_t held = tiffread_heldbytes(tif, s, &segments);
    const char *kind = TIFFIsTiled(tif) ? "tiles" : "strips";
    // The bytes the rows decode to as libtiff sizes them: packed YCbCr
    // keeps one pair of chromas for each block of lumas.
    int64_t samples = (int64_t)TIFFVStripSize64(tif, (uint32_t)h) * (planar == PLANARCONFIG_SEPARATE ? spp : 1);
    tiffread_coding coding = tiffread_codingof(compression);
    // Fax codings take a bit or more for each row.
    bool fax = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
               compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
    bool fits = fax ? h <= held * 8 : coding.ratio == 0 || samples <= held * coding.ratio;
    if (!fits || held == 0) {
        snprintf(s.why, sizeof(s.why), "it declares %lld x %lld pixels, more than the %lld bytes of its %s can hold",
                 (long long)w, (long long)h, (long long)held, kind);
        return 0;
    }
    if ((int64_t)segments * coding.minstream > held) {
        snprintf(s.why, sizeof(s.why),
                 "its %u %s need %d bytes or more each of their own under compression %u, but hold %lld bytes",
                 segments, kind, coding.minstream, compression, (long long)held);
        return 0;
    }
    return 1;
}

// The flips libtiff's RGBA reader makes to bring an orientation to top-left.
static bool tiffread_flipsrows(uint16_t orientation)
{
    return orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT ||
           orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_LEFTBOT;
}

static bool tiffread_flipscolumns(uint16_t orientation)
{
    return orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_RIGHTTOP ||
           orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT;
}

static int tiffread_quitting(tiffread_source &s)
{
    if (!img_decodequit())
        return 0;
    snprintf(s.why, sizeof(s.why), "the program is quitting");
    return 1;
}

// Whether the rows can be read one at a time and put through libtiff's own
// conversion: strips of whole pixels under a compression whose decoder
// goes a row at a time, or (WEBP) keeps its strip and hands it out by rows.
// Packed YCbCr converts blocks of rows; JBIG and old-style JPEG read whole
// strips; separate planes come a plane at a time.
static bool tiffread_byscanline(TIFF *tif, const TIFFRGBAImage &img)
{
    static const uint16_t rowwise[] = {COMPRESSION_NONE,     COMPRESSION_PACKBITS,  COMPRESSION_LZW,
                                       COMPRESSION_DEFLATE,  COMPRESSION_ADOBE_DEFLATE, COMPRESSION_JPEG,
                                       COMPRESSION_ZSTD,     COMPRESSION_LZMA,      COMPRESSION_WEBP,
                                       COMPRESSION_CCITTRLE, COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4,
                                       COMPRESSION_CCITTRLEW};
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (TIFFIsTiled(tif) || !img.isContig || img.photometric == PHOTOMETRIC_YCBCR)
        return false;
    return std::find(std::begin(rowwise), std::end(rowwise), compression) != std::end(rowwise);
}

// Reads row after row and converts each with the put routine libtiff's
// RGBA reader chose, which is what that reader does a strip at a time: the
// same pixels, without the decoded strip (a whole picture in a file of one
// strip) held beside them.
static int tiffread_scanlines(TIFF *tif, tiffread_source &s, TIFFRGBAImage &img, uint32_t *pixels, int64_t w,
                              int64_t h)
{
    tmsize_t scanline = TIFFScanlineSize(tif);
    if (scanline <= 0)
        return 0;
    std::vector<uint8_t> row((size_t)scanline);
    bool flipv = tiffread_flipsrows(img.orientation), fliph = tiffread_flipscolumns(img.orientation);
    for (int64_t y = 0; y < h; y++) {
        if (tiffread_quitting(s) || TIFFReadScanline(tif, row.data(), (uint32_t)y, 0) < 0)
            return 0;
        int64_t to = flipv ? h - 1 - y : y;
        uint32_t *out = pixels + to * w;
        img.put.contig(&img, out, 0, (uint32_t)to, (uint32_t)w, 1, 0, 0, row.data());
        if (fliph)
            std::reverse(out, out + w);
    }
    return 1;
}

// Reads a strip or a row of tiles at a time through libtiff's RGBA reader,
// each band where the whole picture's read would have put it.
static int tiffread_bands(TIFF *tif, tiffread_source &s, TIFFRGBAImage &img, uint32_t *pixels, int64_t w, int64_t h)
{
    uint32_t band = (uint32_t)h;
    TIFFGetFieldDefaulted(tif, TIFFIsTiled(tif) ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, &band);
    band = std::clamp<uint32_t>(band, 1, (uint32_t)h);
    bool flipv = tiffread_flipsrows(img.orientation);
    for (int64_t y = 0; y < h; y += band) {
        if (tiffread_quitting(s))
            return 0;
        int64_t rows = std::min<int64_t>(band, h - y);
        img.row_offset = (int)y;
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, pixels + (flipv ? h - y - rows : y) * w, (uint32_t)w, (uint32_t)rows))
            return 0;
    }
    return 1;
}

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
    int ok = tiffread_byscanline(tif, img) ? tiffread_scanlines(tif, s, img, pixels, w, h)
                                           : tiffread_bands(tif, s, img, pixels, w, h);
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
