// TIFF decoding through libtiff from memory. Our read function never goes
// past the bytes, and libtiff's single allocations are capped by the bounds.
// Before the pixels are allocated, the picture's size is held against what
// the bytes its strips or tiles really hold can code under its compression,
// each byte counted once however many strips point at it. Then the rows are
// read a row at a time with a look at the quit flag between them,
// bottom-up pictures as well as top-down ones: separate planes a row of
// each at a time whatever their strips' height, tiles a row of a tile at a
// time however tall (through a view of the file that shows them to libtiff
// as strips), and WEBP strips by libwebp on a thread that a quit leaves
// behind (webpread.h). Only layouts libtiff converts by blocks of rows, or
// codings it decodes a strip or a tile whole, go a strip or a row of tiles
// at a time.
#include "img/tiffread.h"

#include "img/webpread.h"
#include "sys/log.h"
#include "sys/mem.h"

#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

struct tiffread_view;

// The bytes a handle reads: the file's, or with view set the file as a
// tiled picture's view (below) presents it.
struct tiffread_source {
    const uint8_t *data;
    int64_t size, at;
    char why[img_whycap];
    const tiffread_view *view = nullptr;
};

// A tiled picture presented to libtiff as one in strips, each strip a tile:
// the file's bytes with the header naming a directory appended past them,
// a copy of the first directory whose tile fields become strip fields.
// libtiff reads a strip a row at a time, with a look at the quit flag
// between rows, where it reads a tile only whole (a picture in one tile was
// one read that no quit could end, with the tile decoded beside the
// picture); and every other field, with the data it points at, stays where
// the file has it.
struct tiffread_view {
    std::vector<uint8_t> head; // the header, naming the appended directory
    int64_t at;                // where the directory starts
    std::vector<uint8_t> tail; // the directory and its two arrays
};

// Bytes [from, from + n) of the file as the source presents it.
static void tiffread_copy(const tiffread_source &s, uint8_t *out, int64_t from, int64_t n)
{
    if (!s.view) {
        memcpy(out, s.data + from, (size_t)n);
        return;
    }
    const tiffread_view &v = *s.view;
    const int64_t head = (int64_t)v.head.size(), end = v.at + (int64_t)v.tail.size();
    for (int64_t p = from; p < from + n;) {
        const int64_t upto = p < head ? head : p < s.size ? s.size : p < v.at ? v.at : end;
        const int64_t take = std::min(upto, from + n) - p;
        uint8_t *to = out + (p - from);
        if (p < head)
            memcpy(to, v.head.data() + p, (size_t)take);
        else if (p < s.size)
            memcpy(to, s.data + p, (size_t)take);
        else if (p < v.at)
            memset(to, 0, (size_t)take);
        else
            memcpy(to, v.tail.data() + (p - v.at), (size_t)take);
        p += take;
    }
}

static int64_t tiffread_bytes(const tiffread_source &s)
{
    return s.view ? s.view->at + (int64_t)s.view->tail.size() : s.size;
}

static tmsize_t tiffread_read(thandle_t h, void *out, tmsize_t n)
{
    tiffread_source *s = (tiffread_source *)h;
    int64_t take = std::clamp<int64_t>(tiffread_bytes(*s) - s->at, 0, n < 0 ? 0 : n);
    tiffread_copy(*s, (uint8_t *)out, s->at, take);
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
    int64_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? tiffread_bytes(*s) : 0;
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
    return (toff_t)tiffread_bytes(*(tiffread_source *)h);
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
// conversion: a compression whose decoder goes a row at a time, or (WEBP,
// below) whose strips are decoded whole and handed out by rows. JBIG and
// old-style JPEG read whole strips.
static bool tiffread_rowcoding(TIFF *tif)
{
    static const uint16_t rowwise[] = {COMPRESSION_NONE,     COMPRESSION_PACKBITS,  COMPRESSION_LZW,
                                       COMPRESSION_DEFLATE,  COMPRESSION_ADOBE_DEFLATE, COMPRESSION_JPEG,
                                       COMPRESSION_ZSTD,     COMPRESSION_LZMA,      COMPRESSION_WEBP,
                                       COMPRESSION_CCITTRLE, COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4,
                                       COMPRESSION_CCITTRLEW};
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    return std::find(std::begin(rowwise), std::end(rowwise), compression) != std::end(rowwise);
}

// The same for pixels that lie together: packed YCbCr converts blocks of
// rows, never one.
static bool tiffread_byscanline(TIFF *tif, const TIFFRGBAImage &img)
{
    return img.isContig && img.photometric != PHOTOMETRIC_YCBCR && tiffread_rowcoding(tif);
}

// Where the rows a handle reads go in the picture: row r is row
// r % tilelength of tile r / tilelength, the tiles in rows of `across`. A
// picture in strips is one tile of the whole picture; a tiled one is read
// through its view, whose strips are its tiles.
struct tiffread_layout {
    int64_t w, h;
    int64_t tilewidth, tilelength, across;
    int64_t rows; // the handle's: tilelength for each tile of a plane
};

// Where row r's pixels go before the orientation's flips: count pixels
// from (x, y); false for the rows of edge tiles below the picture.
static bool tiffread_place(const tiffread_layout &l, int64_t r, int64_t *x, int64_t *y, int64_t *count)
{
    const int64_t tile = r / l.tilelength;
    *x = tile % l.across * l.tilewidth;
    *y = tile / l.across * l.tilelength + r % l.tilelength;
    *count = std::min(l.tilewidth, l.w - *x);
    return *y < l.h;
}

// Where row r's count pixels from (x, y) are written, flipped as the
// orientation says (the columns by the caller, once they are written).
static uint32_t *tiffread_target(const TIFFRGBAImage &img, const tiffread_layout &l, uint32_t *pixels, int64_t x,
                                 int64_t y, int64_t count)
{
    const int64_t to = tiffread_flipsrows(img.orientation) ? l.h - 1 - y : y;
    return pixels + to * l.w + (tiffread_flipscolumns(img.orientation) ? l.w - x - count : x);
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
// RGBA reader chose, which is what that reader does a strip or a tile at a
// time: the same pixels, without the decoded strip (a whole picture in a
// file of one strip) held beside them. tif reads the rows of l.
static int tiffread_scanlines(TIFF *tif, tiffread_source &s, TIFFRGBAImage &img, const tiffread_layout &l,
                              uint32_t *pixels)
{
    uint16_t compression = COMPRESSION_NONE, bits = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    tiffread_rowsource r = {{}, compression == COMPRESSION_WEBP, (uint32_t)l.rows, 1, UINT32_MAX, nullptr};
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &r.rowsperstrip);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &r.spp);
    r.rowsperstrip = std::clamp<uint32_t>(r.rowsperstrip, 1, (uint32_t)l.rows);
    if (r.webp && (bits != 8 || (r.spp != 3 && r.spp != 4))) {
        snprintf(s.why, sizeof(s.why), "its WEBP strips hold %u samples of %u bits a pixel, not 3 or 4 of 8", r.spp,
                 bits);
        return 0;
    }
    const tmsize_t scanline = TIFFScanlineSize(tif);
    if (scanline <= 0)
        return 0;
    r.row.resize((size_t)scanline);
    const bool fliph = tiffread_flipscolumns(img.orientation);
    int ok = 1;
    for (int64_t i = 0; ok && i < l.rows; i++) {
        int64_t x, y, count;
        if (!tiffread_place(l, i, &x, &y, &count)) {
            i = (i / l.tilelength + 1) * l.tilelength - 1; // on to the next tile
            continue;
        }
        uint8_t *row = tiffread_quitting(s) ? nullptr : tiffread_row(tif, s, r, l.tilewidth, l.rows, i);
        ok = row != nullptr;
        if (!ok)
            break;
        uint32_t *out = tiffread_target(img, l, pixels, x, y, count);
        img.put.contig(&img, out, 0, (uint32_t)y, (uint32_t)count, 1, 0, 0, row);
        if (fliph)
            std::reverse(out, out + count);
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
static int tiffread_planes(tiffread_source &s, const img_bounds &bounds, TIFFRGBAImage &img,
                           const tiffread_layout &l, uint32_t *pixels)
{
    const bool onecolour = img.photometric == PHOTOMETRIC_MINISWHITE || img.photometric == PHOTOMETRIC_MINISBLACK ||
                           img.photometric == PHOTOMETRIC_PALETTE;
    const int colours = onecolour ? 1 : 3, count = colours + (img.alpha ? 1 : 0);
    tiffread_plane planes[4] = {};
    int ok = 1;
    for (int i = 0; ok && i < count; i++) {
        planes[i].source = {s.data, s.size, 0, "", s.view};
        planes[i].tif = tiffread_open(planes[i].source, bounds);
        const tmsize_t scanline = planes[i].tif ? TIFFScanlineSize(planes[i].tif) : 0;
        ok = scanline > 0;
        if (ok)
            planes[i].row.resize((size_t)scanline);
    }
    auto row = [&](int plane) { return planes[plane].row.data(); };
    const bool fliph = tiffread_flipscolumns(img.orientation);
    for (int64_t r = 0; ok && r < l.rows; r++) {
        int64_t x, y, n;
        if (!tiffread_place(l, r, &x, &y, &n)) {
            r = (r / l.tilelength + 1) * l.tilelength - 1; // on to the next tile
            continue;
        }
        ok = !tiffread_quitting(s);
        for (int i = 0; ok && i < count; i++)
            ok = TIFFReadScanline(planes[i].tif, planes[i].row.data(), (uint32_t)r, (uint16_t)i) >= 0;
        if (!ok)
            break;
        uint32_t *out = tiffread_target(img, l, pixels, x, y, n);
        img.put.separate(&img, out, 0, (uint32_t)y, (uint32_t)n, 1, 0, 0, row(0), row(colours > 1 ? 1 : 0),
                         row(colours > 1 ? 2 : 0), img.alpha ? row(colours) : nullptr);
        if (fliph)
            std::reverse(out, out + n);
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
// each band where the whole picture's read would have put it: the layouts
// whose rows cannot be read one at a time, a strip or a tile of them read
// whole.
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

// A field of the file's byte order, n bytes wide.
static uint64_t tiffread_get(bool le, const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v |= (uint64_t)p[le ? i : n - 1 - i] << (8 * i);
    return v;
}

static void tiffread_put(bool le, uint8_t *p, int n, uint64_t v)
{
    for (int i = 0; i < n; i++)
        p[le ? i : n - 1 - i] = (uint8_t)(v >> (8 * i));
}

// The view of tif's tiles (of tilewidth x tilelength) in s's bytes, strips
// of tilelength rows making a picture of `rows`; false when the first
// directory cannot be copied. The file is a classic TIFF (its signature
// chose this reader): fields of 32 bits in entries of 12 bytes.
static bool tiffread_makeview(TIFF *tif, const tiffread_source &s, uint32_t tilewidth, uint32_t tilelength,
                              int64_t rows, tiffread_view &v)
{
    const uint8_t *d = s.data;
    const bool le = d[0] == 'I';
    const int64_t dir = (int64_t)tiffread_get(le, d + 4, 4);
    if (rows > UINT32_MAX || dir > s.size - 2)
        return false;
    const int64_t count = (int64_t)tiffread_get(le, d + dir, 2);
    if (count > (s.size - dir - 2) / 12)
        return false;
    // The fields kept as the file has them, then those the view sets.
    static const uint16_t replaced[] = {TIFFTAG_IMAGEWIDTH,    TIFFTAG_IMAGELENGTH, TIFFTAG_STRIPOFFSETS,
                                        TIFFTAG_ROWSPERSTRIP,  TIFFTAG_STRIPBYTECOUNTS, TIFFTAG_TILEWIDTH,
                                        TIFFTAG_TILELENGTH,    TIFFTAG_TILEOFFSETS, TIFFTAG_TILEBYTECOUNTS};
    std::vector<std::array<uint8_t, 12>> entries;
    for (int64_t i = 0; i < count; i++) {
        const uint8_t *e = d + dir + 2 + i * 12;
        if (std::find(std::begin(replaced), std::end(replaced), tiffread_get(le, e, 2)) != std::end(replaced))
            continue;
        entries.emplace_back();
        memcpy(entries.back().data(), e, 12);
    }
    // A single value stands in its entry; the arrays of offsets and byte
    // counts follow the directory.
    const uint32_t n = TIFFNumberOfTiles(tif);
    v.at = (s.size + 7) / 8 * 8;
    const int64_t table = v.at + 2 + (int64_t)(entries.size() + 5) * 12 + 4;
    const int64_t end = table + (n > 1 ? 8 * (int64_t)n : 0);
    if (end > UINT32_MAX)
        return false;
    auto entry = [&](uint16_t tag, uint32_t values, uint32_t value) {
        std::array<uint8_t, 12> e = {};
        tiffread_put(le, e.data(), 2, tag);
        tiffread_put(le, e.data() + 2, 2, TIFF_LONG);
        tiffread_put(le, e.data() + 4, 4, values);
        tiffread_put(le, e.data() + 8, 4, value);
        entries.push_back(e);
    };
    entry(TIFFTAG_IMAGEWIDTH, 1, tilewidth);
    entry(TIFFTAG_IMAGELENGTH, 1, (uint32_t)rows);
    entry(TIFFTAG_ROWSPERSTRIP, 1, tilelength);
    entry(TIFFTAG_STRIPOFFSETS, n, n > 1 ? (uint32_t)table : (uint32_t)TIFFGetStrileOffset(tif, 0));
    entry(TIFFTAG_STRIPBYTECOUNTS, n,
          n > 1 ? (uint32_t)(table + 4 * (int64_t)n) : (uint32_t)TIFFGetStrileByteCount(tif, 0));
    std::sort(entries.begin(), entries.end(), [&](const auto &a, const auto &b) {
        return tiffread_get(le, a.data(), 2) < tiffread_get(le, b.data(), 2);
    });
    v.tail.assign((size_t)(end - v.at), 0);
    uint8_t *t = v.tail.data();
    tiffread_put(le, t, 2, entries.size());
    for (size_t i = 0; i < entries.size(); i++)
        memcpy(t + 2 + 12 * i, entries[i].data(), 12);
    for (uint32_t i = 0; n > 1 && i < n; i++) {
        tiffread_put(le, t + (table - v.at) + 4 * (int64_t)i, 4, TIFFGetStrileOffset(tif, i));
        tiffread_put(le, t + (table - v.at) + 4 * ((int64_t)n + i), 4, TIFFGetStrileByteCount(tif, i));
    }
    v.head.assign(d, d + 8);
    tiffread_put(le, v.head.data() + 4, 4, (uint64_t)v.at);
    return true;
}

// Tiles go through their view, a row of a tile at a time, where their
// coding reads rows one at a time; else (packed YCbCr, and the codings
// that decode a tile whole) a row of tiles at a time.
static int tiffread_tiles(TIFF *tif, tiffread_source &s, const img_bounds &bounds, TIFFRGBAImage &img,
                          uint32_t *pixels, int64_t w, int64_t h)
{
    uint32_t tilewidth = 0, tilelength = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tilewidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tilelength);
    if (!tilewidth || !tilelength)
        return 0;
    const int64_t across = (w + tilewidth - 1) / tilewidth, down = (h + tilelength - 1) / tilelength;
    const tiffread_layout l = {w, h, tilewidth, tilelength, across, across * down * tilelength};
    tiffread_view view;
    const bool byrows = tiffread_rowcoding(tif) && (!img.isContig || img.photometric != PHOTOMETRIC_YCBCR);
    if (!byrows || !tiffread_makeview(tif, s, tilewidth, tilelength, l.rows, view))
        return tiffread_bands(tif, s, img, pixels, w, h);
    tiffread_source viewed = {s.data, s.size, 0, "", &view};
    int ok;
    if (!img.isContig) {
        ok = tiffread_planes(viewed, bounds, img, l, pixels);
    } else {
        TIFF *rows = tiffread_open(viewed, bounds);
        // The RGBA reader had libtiff's JPEG codec make RGB of YCbCr: the
        // put routine it chose expects that.
        uint16_t compression = COMPRESSION_NONE, photometric = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        if (rows && compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(rows, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        ok = rows && tiffread_scanlines(rows, viewed, img, l, pixels);
        if (rows)
            TIFFClose(rows);
    }
    if (!s.why[0] && viewed.why[0])
        snprintf(s.why, sizeof(s.why), "%s", viewed.why);
    return ok;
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
    const tiffread_layout strips = {w, h, w, h, 1, h};
    int ok = TIFFIsTiled(tif)                 ? tiffread_tiles(tif, s, bounds, img, pixels, w, h)
             : !img.isContig                  ? tiffread_planes(s, bounds, img, strips, pixels)
             : tiffread_byscanline(tif, img) ? tiffread_scanlines(tif, s, img, strips, pixels)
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
