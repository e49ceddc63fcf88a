// TIFF decoding through libtiff from memory. Our read function never goes
// past the bytes, and libtiff's single allocations are capped by the bounds.
// Before the pixels are allocated, the picture's size is held against what
// the bytes its strips or tiles really hold can code under its compression,
// each byte counted once however many strips point at it. Then the rows are
// read a row, a strip or a row of tiles at a time with a look at the quit
// flag between them, bottom-up pictures as well as top-down ones: separate
// planes a row of each at a time whatever their strips' height, and WEBP
// strips by libwebp on a thread that a quit leaves behind (webpread.h).
#include "img/tiffread.h"

#include "img/webpread.h"
#include "sys/log.h"
#include "sys/mem.h"

#include <tiffio.h>
#include <webp/decode.h>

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

// What the data of one compression can code: the most bytes of samples
// one byte of data codes, 0 for no bound.
struct tiffread_coding {
    uint16_t compression;
    int64_t ratio;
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
// 24-bit form stores 3 bytes a pixel. The codes of a lossless WEBP of one
// colour, or of a JBIG or LERC plane of one value, can cost nothing at all,
// so those formats set no bound: they are held to ZSTD's, the densest of
// the others, or a strip of a few hundred bytes would decode to the largest
// picture at its full cost (seconds and a gigabyte).
static const tiffread_coding tiffread_codings[] = {
    {COMPRESSION_NONE, 1},
    {COMPRESSION_PACKBITS, 64},
    {COMPRESSION_LZW, 2731},
    {COMPRESSION_DEFLATE, 1032},
    {COMPRESSION_ADOBE_DEFLATE, 1032},
    {COMPRESSION_PIXARLOG, 2064},
    {COMPRESSION_JPEG, 512},
    {COMPRESSION_OJPEG, 512},
    {COMPRESSION_ZSTD, 32768},
    {COMPRESSION_LZMA, 8192},
    {COMPRESSION_NEXT, 16},
    {COMPRESSION_THUNDERSCAN, 32},
    {COMPRESSION_SGILOG, 256},
    {COMPRESSION_SGILOG24, 4},
    {COMPRESSION_WEBP, 32768},
    {COMPRESSION_JBIG, 32768},
    {COMPRESSION_LERC, 32768},
};

// Fax codings have a bound of their own (tiffread_fitsdata), and a coding
// the table does not name is one libtiff has no decoder for.
static tiffread_coding tiffread_codingof(uint16_t compression)
{
    for (const tiffread_coding &c : tiffread_codings)
        if (c.compression == compression)
            return c;
    return {compression, 0};
}

// The strips or tiles (of every plane) and the bytes of the file their
// data covers: each one's declared range cut at the end of the file, bytes
// that several ranges share counted once. Their decoder reads a shared
// stream again for each strip, but the stream codes no more for that.
static int64_t tiffread_heldbytes(TIFF *tif, const tiffread_source &s)
{
    bool tiled = TIFFIsTiled(tif);
    uint64_t *offsets = nullptr, *counts = nullptr;
    const uint32_t segments = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (!TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts)
        return 0;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    ranges.reserve(segments);
    for (uint32_t i = 0; i < segments; i++)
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
    int64_t held = tiffread_heldbytes(tif, s);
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

// Opens the TIFF in s's bytes, libtiff's single allocations capped by the
// bounds; null with why on failure.
static TIFF *tiffread_open(tiffread_source &s, const img_bounds &bounds)
{
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options) {
        snprintf(s.why, sizeof(s.why), "no memory for the decoder");
        return nullptr;
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, (tmsize_t)(bounds.maxpixels * 4 + (1 << 20)));
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffread_error, &s);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffread_warning, &s);
    TIFF *tif = TIFFClientOpenExt("picture", "rm", &s, tiffread_read, tiffread_write, tiffread_seek, tiffread_close,
                                  tiffread_size, nullptr, nullptr, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

// Whether the rows can be read one at a time and put through libtiff's own
// conversion: strips of whole pixels under a compression whose decoder
// goes a row at a time, or (WEBP, below) strips decoded whole and handed
// out by rows. Packed YCbCr converts blocks of rows; JBIG and old-style
// JPEG read whole strips; separate planes have a reader of their own.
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

// Where tiffread_scanlines takes its rows: libtiff's scanline reader, or
// for WEBP strips the strip last decoded here. libtiff's WEBP codec decodes
// a strip whole inside its first scanline read, which no quit can end (a
// picture in one strip held a quit for seconds); libwebp here decodes it
// on a thread of its own that a quit leaves behind, into rows of 3 or 4
// bytes a pixel as libtiff's codec makes them.
struct tiffread_rowsource {
    std::vector<uint8_t> row;
    bool webp;
    uint32_t rowsperstrip;
    uint16_t spp;
    uint32_t strip; // the WEBP strip rows holds, UINT32_MAX for none
    uint8_t *rows;  // sys_malloc
};

// Decodes WEBP strip `strip`, of `rows` rows, into r; 0 with why.
static int tiffread_webpstrip(TIFF *tif, tiffread_source &s, tiffread_rowsource &r, uint32_t strip, int64_t w,
                              int64_t rows)
{
    sys_free(r.rows);
    r.rows = nullptr;
    r.strip = UINT32_MAX;
    const uint64_t at = TIFFGetStrileOffset(tif, strip);
    const uint64_t count =
        at < (uint64_t)s.size ? std::min<uint64_t>(TIFFGetStrileByteCount(tif, strip), (uint64_t)s.size - at) : 0;
    int ww = 0, wh = 0;
    if (!count || !WebPGetInfo(s.data + at, (size_t)count, &ww, &wh) || ww != w || wh != rows) {
        snprintf(s.why, sizeof(s.why), "its strip %u holds no WEBP picture of its %lld x %lld pixels", strip,
                 (long long)w, (long long)rows);
        return 0;
    }
    r.rows = (uint8_t *)sys_malloc((int32_t)(w * rows * r.spp));
    if (!r.rows) {
        snprintf(s.why, sizeof(s.why), "no memory for its strip %u", strip);
        return 0;
    }
    const int status = img_decodewebp(s.data + at, (int64_t)count, r.rows, (int)w, (int)rows, r.spp);
    if (status == img_webpquit) {
        r.rows = nullptr; // the decode that runs on keeps them
        snprintf(s.why, sizeof(s.why), "the program is quitting");
        return 0;
    }
    if (status != 0) {
        snprintf(s.why, sizeof(s.why), "its WEBP strip %u is damaged or cut short (libwebp status %d)", strip,
                 status);
        return 0;
    }
    r.strip = strip;
    return 1;
}

// Row y's samples; null with why.
static uint8_t *tiffread_row(TIFF *tif, tiffread_source &s, tiffread_rowsource &r, int64_t w, int64_t h, int64_t y)
{
    if (!r.webp)
        return TIFFReadScanline(tif, r.row.data(), (uint32_t)y, 0) < 0 ? nullptr : r.row.data();
    const uint32_t strip = (uint32_t)(y / r.rowsperstrip);
    const int64_t first = (int64_t)strip * r.rowsperstrip;
    if (strip != r.strip && !tiffread_webpstrip(tif, s, r, strip, w, std::min<int64_t>(r.rowsperstrip, h - first)))
        return nullptr;
    return r.rows + (y - first) * w * r.spp;
}

// Reads row after row and converts each with the put routine libtiff's
// RGBA reader chose, which is what that reader does a strip at a time: the
// same pixels, without the decoded strip (a whole picture in a file of one
// strip) held beside them.
static int tiffread_scanlines(TIFF *tif, tiffread_source &s, TIFFRGBAImage &img, uint32_t *pixels, int64_t w,
                              int64_t h)
{
    uint16_t compression = COMPRESSION_NONE, bits = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    tiffread_rowsource r = {{}, compression == COMPRESSION_WEBP, (uint32_t)h, 1, UINT32_MAX, nullptr};
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &r.rowsperstrip);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &r.spp);
    r.rowsperstrip = std::clamp<uint32_t>(r.rowsperstrip, 1, (uint32_t)h);
    if (r.webp && (bits != 8 || (r.spp != 3 && r.spp != 4))) {
        snprintf(s.why, sizeof(s.why), "its WEBP strips hold %u samples of %u bits a pixel, not 3 or 4 of 8", r.spp,
                 bits);
        return 0;
    }
    const tmsize_t scanline = TIFFScanlineSize(tif);
    if (scanline <= 0)
        return 0;
    r.row.resize((size_t)scanline);
    bool flipv = tiffread_flipsrows(img.orientation), fliph = tiffread_flipscolumns(img.orientation);
    int ok = 1;
    for (int64_t y = 0; ok && y < h; y++) {
        uint8_t *row = tiffread_quitting(s) ? nullptr : tiffread_row(tif, s, r, w, h, y);
        ok = row != nullptr;
        if (!ok)
            break;
        int64_t to = flipv ? h - 1 - y : y;
        uint32_t *out = pixels + to * w;
        img.put.contig(&img, out, 0, (uint32_t)to, (uint32_t)w, 1, 0, 0, row);
        if (fliph)
            std::reverse(out, out + w);
    }
    sys_free(r.rows);
    return ok;
}

// One plane of a picture of separate planes, read through a TIFF handle of
// its own over the same bytes.
struct tiffread_plane {
    tiffread_source source;
    TIFF *tif;
    std::vector<uint8_t> row;
};

// Separate planes in strips of any height, a row of every plane at a time
// with a look at the quit flag between rows. libtiff's RGBA reader takes a
// strip of every plane at a time, so a picture of one strip a plane was a
// single call that no quit could end; and read through one handle, rows of
// alternate planes would start each plane's strip again. Through a handle
// a plane, each plane's strips decode once, in order. The planes are those
// libtiff's reader gives the put routine: the colour ones (one for grey or
// a palette), then the alpha or a CMYK picture's black.
static int tiffread_planes(tiffread_source &s, const img_bounds &bounds, TIFFRGBAImage &img, uint32_t *pixels,
                           int64_t w, int64_t h)
{
    const bool onecolour = img.photometric == PHOTOMETRIC_MINISWHITE || img.photometric == PHOTOMETRIC_MINISBLACK ||
                           img.photometric == PHOTOMETRIC_PALETTE;
    const int colours = onecolour ? 1 : 3, count = colours + (img.alpha ? 1 : 0);
    tiffread_plane planes[4] = {};
    int ok = 1;
    for (int i = 0; ok && i < count; i++) {
        planes[i].source = {s.data, s.size, 0, ""};
        planes[i].tif = tiffread_open(planes[i].source, bounds);
        const tmsize_t scanline = planes[i].tif ? TIFFScanlineSize(planes[i].tif) : 0;
        ok = scanline > 0;
        if (ok)
            planes[i].row.resize((size_t)scanline);
    }
    auto row = [&](int plane) { return planes[plane].row.data(); };
    bool flipv = tiffread_flipsrows(img.orientation), fliph = tiffread_flipscolumns(img.orientation);
    for (int64_t y = 0; ok && y < h; y++) {
        ok = !tiffread_quitting(s);
        for (int i = 0; ok && i < count; i++)
            ok = TIFFReadScanline(planes[i].tif, planes[i].row.data(), (uint32_t)y, (uint16_t)i) >= 0;
        if (!ok)
            break;
        int64_t to = flipv ? h - 1 - y : y;
        uint32_t *out = pixels + to * w;
        img.put.separate(&img, out, 0, (uint32_t)to, (uint32_t)w, 1, 0, 0, row(0), row(colours > 1 ? 1 : 0),
                         row(colours > 1 ? 2 : 0), img.alpha ? row(colours) : nullptr);
        if (fliph)
            std::reverse(out, out + w);
    }
    for (tiffread_plane &p : planes) {
        if (!s.why[0] && p.source.why[0])
            snprintf(s.why, sizeof(s.why), "%s", p.source.why);
        if (p.tif)
            TIFFClose(p.tif);
    }
    return ok;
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

static int tiffread_rows(TIFF *tif, tiffread_source &s, const img_bounds &bounds, uint32_t *pixels, int64_t w,
                         int64_t h)
{
    char emsg[1024] = "";
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, tif, 1, emsg)) {
        if (!s.why[0])
            snprintf(s.why, sizeof(s.why), "%s", emsg);
        return 0;
    }
    img.req_orientation = ORIENTATION_TOPLEFT;
    int ok = !img.isContig && !TIFFIsTiled(tif) ? tiffread_planes(s, bounds, img, pixels, w, h)
             : tiffread_byscanline(tif, img)     ? tiffread_scanlines(tif, s, img, pixels, w, h)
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
    if (!tiffread_rows(tif, s, bounds, pixels, w, h)) {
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
    TIFF *tif = tiffread_open(s, bounds);
    int ok = tif && tiffread_decode(tif, s, bounds, out);
    if (tif)
        TIFFClose(tif);
    if (!ok)
        snprintf(why, img_whycap, "%s", s.why[0] ? s.why : "it is not a TIFF libtiff can read");
    return ok;
}
