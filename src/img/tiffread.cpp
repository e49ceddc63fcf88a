// TIFF decoding through libtiff from memory. The picture is libtiff's reading
// of the file, or a refusal in libtiff's words or ours: every field comes
// from libtiff's own parse of the bytes, never from a directory read here.
// Our read function never goes past the bytes, libtiff's single allocations
// are capped by the bounds, and before anything is decoded each strip or
// tile is held to what the picture can need and the picture's samples to
// what the data of the strips or tiles it is read from can code (each byte
// counted once however many of them point at it). Then the rows are read a
// row at a time with a look at the quit flag every band of pixels:
// separate planes a row of each at a time whatever their strips' height,
// tiles a row of a tile at a time however tall (through a view that shows
// libtiff its own reading of the tiles as strips, below), and WEBP strips
// by libwebp on a thread that a quit leaves behind (webpread.h). Layouts
// libtiff converts by blocks of rows, and codings it decodes a strip or a
// tile whole, go a strip or a row of tiles at a time through libtiff's
// whole-picture reader, which also takes over any row read that fails, and
// the rows of a PackBits or deflate strip or tile that libtiff decodes
// otherwise whole: its picture or its refusal stands. A row is cleared
// before libtiff reads into it, and a tile table far larger than its
// picture is refused before it is walked; every walk of the tables looks
// at the quit flag.
#include "img/tiffread.h"

#include "img/webpread.h"
#include "sys/log.h"
#include "sys/mem.h"

#include <tiffio.h>
#include <webp/decode.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

// A tiled picture shown to libtiff as one in strips, each strip a tile:
// libtiff reads a strip a row at a time, with a look at the quit flag
// between rows, where it reads a tile only whole (a picture of one tile
// was one read no quit could end, with the decoded tile beside the
// picture). The view is a BigTIFF of the file's byte order whose one
// directory holds the fields that decode a tile's rows, each written as
// libtiff read it from the file, and the tiles' offsets and byte counts as
// libtiff read them, pointing into the file's own bytes placed after the
// directory (so a tile anywhere, even at offset 0 or past 4 GB, is read
// from its own bytes). The handle that reads the view is held to the
// file's handle field by field before a row is read (tiffread_viewagrees).
struct tiffread_view {
    uint8_t *bytes; // sys_malloc: the header, the directory and its arrays
    int64_t size;   // of bytes
    int64_t base;   // where the file's bytes start
    int64_t arrays; // where the strips' offsets start, their byte counts after them
    int64_t strips;
};

// The bytes a handle reads: the file's, or with view set the view's.
struct tiffread_source {
    const uint8_t *data;
    int64_t size, at;
    char why[img_whycap];
    const tiffread_view *view = nullptr;
    bool quit = false; // the read stopped because the program quits
};

// Bytes [from, from + n) as the source presents them: the view's own below
// its base (zeros past them), then the file's.
static void tiffread_copy(const tiffread_source &s, uint8_t *out, int64_t from, int64_t n)
{
    const int64_t base = s.view ? s.view->base : 0;
    if (from < base) {
        const int64_t take = std::min(base, from + n) - from;
        const int64_t have = std::clamp<int64_t>(s.view->size - from, 0, take);
        memcpy(out, s.view->bytes + from, (size_t)have);
        memset(out + have, 0, (size_t)(take - have));
        out += take;
        from += take;
        n -= take;
    }
    if (n > 0)
        memcpy(out, s.data + (from - base), (size_t)n);
}

static int64_t tiffread_bytes(const tiffread_source &s)
{
    return (s.view ? s.view->base : 0) + s.size;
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
static int tiffread_error(TIFF *, void *user, const char *, const char *fmt, va_list ap)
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

// Opens the TIFF in s's bytes, libtiff's single allocations capped by the
// bounds; null with why on failure. mode adds to "rm" (not mapped).
static TIFF *tiffread_open(tiffread_source &s, const img_bounds &bounds, const char *mode = "rm")
{
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options) {
        snprintf(s.why, sizeof(s.why), "no memory for the decoder");
        return nullptr;
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, (tmsize_t)(bounds.maxpixels * 4 + (1 << 20)));
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffread_error, &s);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffread_warning, &s);
    TIFF *tif = TIFFClientOpenExt("picture", mode, &s, tiffread_read, tiffread_write, tiffread_seek, tiffread_close,
                                  tiffread_size, nullptr, nullptr, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

static int tiffread_quitting(tiffread_source &s)
{
    if (!img_decodequit())
        return 0;
    snprintf(s.why, sizeof(s.why), "the program is quitting");
    s.quit = true;
    return 1;
}

// ------------------------------------------------------------ the layout

// The strips or tiles the picture is read from, and where their rows go:
// a plane's segments lie `across` by `down`, each tilewidth x tilelength
// pixels (a strip is the picture's width and its rows per strip), and
// `planes` planes are read (1 for pixels that lie together; else those
// libtiff's reader hands its put routine: the colour ones, one for grey or
// a palette, then the alpha or a CMYK picture's black). Of a picture with
// depth, only the first slice of tiles is read.
struct tiffread_layout {
    int64_t w, h;
    bool tiled, contig;
    int64_t tilewidth, tilelength, across, down;
    int planes;
    int64_t rows; // a plane's rows as a handle reads them: every row of every segment
};

static tiffread_layout tiffread_layoutof(TIFF *tif, const TIFFRGBAImage &img, int64_t w, int64_t h)
{
    tiffread_layout l = {w, h, TIFFIsTiled(tif) != 0, img.isContig != 0, w, h, 1, 1, 1, h};
    uint32_t tw = 0, tl = 0, rps = (uint32_t)h;
    if (l.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
        l.tilewidth = std::max<uint32_t>(tw, 1);
        l.tilelength = std::max<uint32_t>(tl, 1);
        l.across = (w + l.tilewidth - 1) / l.tilewidth;
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        l.tilelength = std::clamp<int64_t>(rps, 1, h);
    }
    l.down = (h + l.tilelength - 1) / l.tilelength;
    l.rows = l.tiled ? l.across * l.down * l.tilelength : h;
    if (!l.contig) {
        const bool onecolour = img.photometric == PHOTOMETRIC_MINISWHITE ||
                               img.photometric == PHOTOMETRIC_MINISBLACK || img.photometric == PHOTOMETRIC_PALETTE;
        l.planes = (onecolour ? 1 : 3) + (img.alpha ? 1 : 0);
    }
    return l;
}

// The index in libtiff's tables of segment k of plane p.
static uint32_t tiffread_segment(TIFF *tif, const tiffread_layout &l, int p, int64_t k)
{
    if (l.tiled)
        return TIFFComputeTile(tif, (uint32_t)(k % l.across * l.tilewidth),
                               (uint32_t)(k / l.across * l.tilelength), 0, (uint16_t)p);
    return TIFFComputeStrip(tif, (uint32_t)(k * l.tilelength), (uint16_t)p);
}

// ------------------------------------------------------------ the bounds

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

// A segment's declared bytes cut at the end of the file: false when none.
static bool tiffread_range(TIFF *tif, const tiffread_source &s, uint32_t segment, int64_t *from, int64_t *to)
{
    const uint64_t at = TIFFGetStrileOffset(tif, segment), count = TIFFGetStrileByteCount(tif, segment);
    if (at >= (uint64_t)s.size || count == 0)
        return false;
    *from = (int64_t)at;
    *to = (int64_t)at + (int64_t)std::min<uint64_t>(count, (uint64_t)s.size - at);
    return true;
}

// Segments a look at the quit flag is made after, in a walk of the tables.
constexpr int64_t tiffread_quitsegments = 1 << 16;

// Sorts order[0, n) by less in runs of tiffread_quitsegments merged pair by
// pair, with a look at the quit flag between runs and between merges: a
// table of millions of segments in no order took half a minute to sort in
// one call no quit could end. 0 when the program quits (why in s).
template <typename Less>
static int tiffread_sortsegments(tiffread_source &s, uint32_t *order, int64_t n, Less less)
{
    constexpr int64_t run = tiffread_quitsegments;
    for (int64_t i = 0; i < n; i += run) {
        if (tiffread_quitting(s))
            return 0;
        std::sort(order + i, order + std::min(n, i + run), less);
    }
    for (int64_t width = run; width < n; width *= 2)
        for (int64_t i = 0; i + width < n; i += 2 * width) {
            if (tiffread_quitting(s))
                return 0;
            std::inplace_merge(order + i, order + i + width, order + std::min(n, i + 2 * width), less);
        }
    return 1;
}

// The bytes of the file the data of the segments read covers, bytes that
// several segments share counted once (their decoder reads a shared stream
// again for each, but the stream codes no more for that); -1 with why
// when there is no memory to find them or the program quits. Files list
// their segments in the order of their data, and are walked in one pass;
// any other order is sorted first, by an index of 4 bytes a segment.
static int64_t tiffread_heldbytes(TIFF *tif, tiffread_source &s, const tiffread_layout &l)
{
    const int64_t perplane = l.across * l.down, n = perplane * l.planes;
    auto segment = [&](int64_t i) { return tiffread_segment(tif, l, (int)(i / perplane), i % perplane); };
    auto quits = [&](int64_t i) { return i % tiffread_quitsegments == 0 && tiffread_quitting(s); };
    bool ordered = true;
    int64_t last = -1, from = 0, to = 0;
    for (int64_t i = 0; ordered && i < n; i++) {
        if (quits(i))
            return -1;
        if (tiffread_range(tif, s, segment(i), &from, &to)) {
            ordered = from >= last;
            last = from;
        }
    }
    uint32_t *order = nullptr;
    if (!ordered) {
        order = n <= INT32_MAX / 4 ? (uint32_t *)sys_malloc((int32_t)(n * 4)) : nullptr;
        if (!order) {
            snprintf(s.why, sizeof(s.why), "no memory to order its %lld strips or tiles", (long long)n);
            return -1;
        }
        for (int64_t i = 0; i < n; i++) {
            if (quits(i)) {
                sys_free(order);
                return -1;
            }
            order[i] = segment(i);
        }
        auto less = [&](uint32_t a, uint32_t b) { return TIFFGetStrileOffset(tif, a) < TIFFGetStrileOffset(tif, b); };
        if (!tiffread_sortsegments(s, order, n, less)) {
            sys_free(order);
            return -1;
        }
    }
    int64_t held = 0, covered = 0;
    for (int64_t i = 0; i < n; i++) {
        if (quits(i)) {
            sys_free(order);
            return -1;
        }
        if (tiffread_range(tif, s, order ? order[i] : segment(i), &from, &to)) {
            held += std::max<int64_t>(0, to - std::max(from, covered));
            covered = std::max(covered, to);
        }
    }
    sys_free(order);
    return held;
}

// 1 when the samples the picture is decoded from fit what their data can
// code; else 0 with why.
static int tiffread_fitsdata(TIFF *tif, tiffread_source &s, const tiffread_layout &l)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const int64_t held = tiffread_heldbytes(tif, s, l);
    if (held < 0)
        return 0;
    const char *kind = l.tiled ? "tiles" : "strips";
    // The bytes the segments decode to as libtiff sizes them (packed YCbCr
    // keeps one pair of chromas for each block of lumas): whole tiles, or
    // the picture's rows.
    const int64_t samples = l.tiled ? (int64_t)TIFFTileSize64(tif) * l.across * l.down * l.planes
                                    : (int64_t)TIFFVStripSize64(tif, (uint32_t)l.h) * l.planes;
    const tiffread_coding coding = tiffread_codingof(compression);
    // Fax codings take a bit or more for each row.
    const bool fax = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
                     compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
    const int64_t rows = l.tiled ? l.rows : l.h;
    const bool fits = fax ? rows <= held * 8 : coding.ratio == 0 || samples <= held * coding.ratio;
    if (!fits || held == 0) {
        snprintf(s.why, sizeof(s.why), "it declares %lld x %lld pixels, more than the %lld bytes of its %s can hold",
                 (long long)l.w, (long long)l.h, (long long)held, kind);
        return 0;
    }
    return 1;
}

// Tiles are 16 x 16 pixels or more where the format's rule holds (their
// sides multiples of 16); libtiff reads smaller ones with a warning. A
// table of more than four times the tiles the picture needs in tiles of
// 16 x 16 (tiles of 8 x 8 pass, and a few slices of depth), and of more
// than tiffread_fewtiles, is refused before any of it is read: 8192 x 8192
// pixels in tiles of 2 x 2 made a table of 16 million tiles, each costing
// more to find and read than its four pixels, whose walk and sort held a
// quit for half a minute, and whose read into libtiff's arrays alone takes
// most of a second. The fields are libtiff's, from a handle that leaves
// the table unread; 0 with why when the table is refused.
constexpr int64_t tiffread_fewtiles = 1 << 16;

static int tiffread_fitstable(tiffread_source &s, const img_bounds &bounds)
{
    tiffread_source peek = {s.data, s.size, 0, ""};
    TIFF *tif = tiffread_open(peek, bounds, "rmD");
    if (!tif)
        return 1; // the handle that reads the picture says why
    uint32_t w = 0, h = 0, tw = 0, tl = 0;
    uint16_t spp = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const int64_t tiles = TIFFIsTiled(tif) ? (int64_t)TIFFNumberOfTiles(tif) : 0;
    const int64_t planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
    const int64_t needed = ((int64_t)w + 15) / 16 * (((int64_t)h + 15) / 16) * planes;
    TIFFClose(tif);
    if (tiles <= tiffread_fewtiles || tiles <= 4 * needed)
        return 1;
    snprintf(s.why, sizeof(s.why), "its %lld tiles of %u x %u pixels are far more than its %u x %u pixels can need",
             (long long)tiles, tw, tl, w, h);
    return 0;
}

// The most a strip or a tile may decode to: four times the picture's own
// pixels, its sides rounded up to the 16 pixels tiles are made of (a
// picture of one row has tiles 16 rows tall), or 16 MB. libtiff's
// whole-picture reader holds a strip or a tile (or one of each plane)
// decoded beside the picture, and a row read holds a row of one; a tile a
// thousand times wider than its picture, which the format allows, would
// make each of them from a few bytes.
static int64_t tiffread_maxsegment(int64_t w, int64_t h)
{
    return (w + 15) / 16 * 16 * ((h + 15) / 16 * 16) * 4 * 4 + (16 << 20);
}

// 1 when a strip or tile of the picture (and so a row of one) decodes
// within tiffread_maxsegment; else 0 with why.
static int tiffread_fitssegments(TIFF *tif, tiffread_source &s, const tiffread_layout &l)
{
    const int64_t bytes = l.tiled ? (int64_t)TIFFTileSize64(tif) : (int64_t)TIFFStripSize64(tif);
    const int64_t row = l.tiled ? (int64_t)TIFFTileRowSize64(tif) : (int64_t)TIFFScanlineSize64(tif);
    if (bytes > 0 && row > 0 && bytes <= tiffread_maxsegment(l.w, l.h))
        return 1;
    char each[48] = "more than 2^63 bytes each";
    if (bytes > 0)
        snprintf(each, sizeof(each), "%lld bytes each", (long long)bytes);
    if (l.tiled)
        snprintf(s.why, sizeof(s.why), "its tiles of %lld x %lld pixels decode to %s, more than its %lld x %lld "
                 "pixels can need", (long long)l.tilewidth, (long long)l.tilelength, each, (long long)l.w,
                 (long long)l.h);
    else
        snprintf(s.why, sizeof(s.why), "its strips of %lld rows decode to %s, more than its %lld x %lld pixels can "
                 "need", (long long)l.tilelength, each, (long long)l.w, (long long)l.h);
    return 0;
}

// ------------------------------------------------------------ the view

// BigTIFF fields in the file's byte order.
static void tiffread_put(bool be, uint8_t *p, int n, uint64_t v)
{
    for (int i = 0; i < n; i++)
        p[be ? n - 1 - i : i] = (uint8_t)(v >> (8 * i));
}

// An entry of the view's directory: a value of its type, or an offset
// into the view (out) to count values that do not fit 8 bytes.
struct tiffread_entry {
    uint16_t tag, type;
    uint64_t count;
    uint64_t values[2]; // SHORT or LONG values held in the entry
};

// The fields that decode a tile's rows, as libtiff read them from tif: the
// sample layout, the coding and its own fields (predictor, fax options,
// JPEG tables; the photometric, which JPEG and the row size read for
// YCbCr; a palette's colour map is the put routine's, so a palette picture
// shows as grey). Up to 13 entries in the order of their tags.
static int tiffread_viewfields(TIFF *tif, const tiffread_layout &l, tiffread_entry *e, const uint8_t **tables,
                               uint32_t *tablebytes)
{
    uint16_t bits = 1, compression = COMPRESSION_NONE, photometric = PHOTOMETRIC_MINISBLACK, fill = FILLORDER_MSB2LSB;
    uint16_t spp = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, predictor = 0, ysub = 1, xsub = 1;
    uint32_t options = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    if (photometric == PHOTOMETRIC_PALETTE)
        photometric = PHOTOMETRIC_MINISBLACK;
    // The rows of separate planes do not depend on the samples a pixel: the
    // view holds the planes read.
    if (planar == PLANARCONFIG_SEPARATE)
        spp = (uint16_t)l.planes;
    int n = 0;
    e[n++] = {TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, {(uint64_t)l.tilewidth}};
    e[n++] = {TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, {(uint64_t)(l.rows + l.tilelength)}};
    e[n++] = {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1, {bits}};
    e[n++] = {TIFFTAG_COMPRESSION, TIFF_SHORT, 1, {compression}};
    e[n++] = {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, {photometric}};
    e[n++] = {TIFFTAG_FILLORDER, TIFF_SHORT, 1, {fill}};
    e[n++] = {TIFFTAG_STRIPOFFSETS, TIFF_LONG8, 0, {}};
    e[n++] = {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1, {spp}};
    e[n++] = {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, 1, {(uint64_t)l.tilelength}};
    e[n++] = {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG8, 0, {}};
    e[n++] = {TIFFTAG_PLANARCONFIG, TIFF_SHORT, 1, {planar}};
    if (compression == COMPRESSION_CCITTFAX3 && TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &options))
        e[n++] = {TIFFTAG_GROUP3OPTIONS, TIFF_LONG, 1, {options}};
    if (compression == COMPRESSION_CCITTFAX4 && TIFFGetField(tif, TIFFTAG_GROUP4OPTIONS, &options))
        e[n++] = {TIFFTAG_GROUP4OPTIONS, TIFF_LONG, 1, {options}};
    if (TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor))
        e[n++] = {TIFFTAG_PREDICTOR, TIFF_SHORT, 1, {predictor}};
    e[n++] = {TIFFTAG_SAMPLEFORMAT, TIFF_SHORT, 1, {format}};
    void *jpegtables = nullptr;
    *tables = nullptr;
    *tablebytes = 0;
    if (compression == COMPRESSION_JPEG && TIFFGetField(tif, TIFFTAG_JPEGTABLES, tablebytes, &jpegtables) &&
        jpegtables && *tablebytes) {
        *tables = (const uint8_t *)jpegtables;
        e[n++] = {TIFFTAG_JPEGTABLES, TIFF_UNDEFINED, *tablebytes, {}};
    }
    if (photometric == PHOTOMETRIC_YCBCR && TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &xsub, &ysub))
        e[n++] = {TIFFTAG_YCBCRSUBSAMPLING, TIFF_SHORT, 2, {xsub, ysub}};
    return n;
}

// The view of tif's tiles in s's bytes: a strip a tile, plane after plane,
// each plane's strips followed by one of no bytes that no row reaches (a
// plane's last strip is one libtiff lets a JPEG stream overrun, which it
// refuses in a tile). False when the view cannot show them: rows beyond
// what a strip picture may have, or no memory; or when the program quits
// (s.quit set).
static bool tiffread_makeview(TIFF *tif, tiffread_source &s, const tiffread_layout &l, tiffread_view &v)
{
    const int64_t perplane = l.across * l.down, strips = (perplane + 1) * l.planes;
    if (l.rows + l.tilelength > UINT32_MAX || l.tilewidth > UINT32_MAX)
        return false;
    tiffread_entry e[16];
    const uint8_t *tables = nullptr;
    uint32_t tablebytes = 0;
    const int n = tiffread_viewfields(tif, l, e, &tables, &tablebytes);
    // The header, the directory, the two arrays and the JPEG tables.
    const int64_t arrays = 16 + 8 + 20 * (int64_t)n + 8;
    const int64_t size = arrays + 16 * strips + (tablebytes > 8 ? tablebytes : 0);
    if (size > INT32_MAX)
        return false;
    v.bytes = (uint8_t *)sys_calloc(1, (int32_t)size);
    if (!v.bytes)
        return false;
    v.size = size;
    v.base = (size + 7) / 8 * 8;
    v.arrays = arrays;
    v.strips = strips;
    const bool be = TIFFIsBigEndian(tif) != 0;
    uint8_t *d = v.bytes;
    d[0] = d[1] = be ? 'M' : 'I';
    tiffread_put(be, d + 2, 2, 43);
    tiffread_put(be, d + 4, 2, 8);
    tiffread_put(be, d + 8, 8, 16);
    tiffread_put(be, d + 16, 8, (uint64_t)n);
    static const int typebytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
    for (int i = 0; i < n; i++) {
        uint8_t *f = d + 24 + 20 * i;
        const bool array = e[i].tag == TIFFTAG_STRIPOFFSETS || e[i].tag == TIFFTAG_STRIPBYTECOUNTS;
        const uint64_t count = array ? (uint64_t)strips : e[i].count;
        tiffread_put(be, f, 2, e[i].tag);
        tiffread_put(be, f + 2, 2, e[i].type);
        tiffread_put(be, f + 4, 8, count);
        if (e[i].tag == TIFFTAG_STRIPOFFSETS)
            tiffread_put(be, f + 12, 8, (uint64_t)arrays);
        else if (e[i].tag == TIFFTAG_STRIPBYTECOUNTS)
            tiffread_put(be, f + 12, 8, (uint64_t)(arrays + 8 * strips));
        else if (e[i].tag == TIFFTAG_JPEGTABLES && tablebytes > 8)
            tiffread_put(be, f + 12, 8, (uint64_t)(arrays + 16 * strips));
        else if (e[i].tag == TIFFTAG_JPEGTABLES)
            memcpy(f + 12, tables, tablebytes);
        else
            for (uint64_t k = 0; k < count; k++)
                tiffread_put(be, f + 12 + typebytes[e[i].type] * k, typebytes[e[i].type], e[i].values[k]);
    }
    if (tablebytes > 8)
        memcpy(d + arrays + 16 * strips, tables, tablebytes);
    for (int p = 0; p < l.planes; p++)
        for (int64_t k = 0; k < perplane; k++) {
            const int64_t at = p * (perplane + 1) + k;
            if (at % tiffread_quitsegments == 0 && tiffread_quitting(s)) {
                sys_free(v.bytes);
                v.bytes = nullptr;
                return false;
            }
            const uint32_t segment = tiffread_segment(tif, l, p, k);
            const uint64_t offset = std::min<uint64_t>(TIFFGetStrileOffset(tif, segment), (uint64_t)s.size);
            tiffread_put(be, d + arrays + 8 * at, 8, (uint64_t)v.base + offset);
            tiffread_put(be, d + arrays + 8 * (strips + at), 8, TIFFGetStrileByteCount(tif, segment));
        }
    return true;
}

// Whether libtiff reads the view (through handle view) as it read the
// file's tiles: no tiles, the fields that decode rows equal to the file's,
// a row and a strip the bytes of a tile's row and of a tile, and every
// strip where the view put it. A view libtiff reads otherwise is not used;
// nor is one whose check the program's quit ends (s.quit set).
static bool tiffread_viewagrees(TIFF *tif, TIFF *view, tiffread_source &s, const tiffread_layout &l)
{
    const tiffread_view &v = *s.view;
    if (TIFFIsTiled(view) || TIFFScanlineSize64(view) != TIFFTileRowSize64(tif) ||
        TIFFStripSize64(view) != TIFFTileSize64(tif))
        return false;
    static const uint32_t fields[] = {TIFFTAG_BITSPERSAMPLE, TIFFTAG_COMPRESSION, TIFFTAG_FILLORDER,
                                      TIFFTAG_PLANARCONFIG, TIFFTAG_SAMPLEFORMAT, TIFFTAG_SAMPLESPERPIXEL};
    for (uint32_t tag : fields) {
        uint16_t a = 0, b = 0;
        const int ina = TIFFGetFieldDefaulted(tif, tag, &a), inb = TIFFGetFieldDefaulted(view, tag, &b);
        if (ina != inb || (a != b && !(tag == TIFFTAG_SAMPLESPERPIXEL && !l.contig)))
            return false;
    }
    // Only a codec of that field knows it, and one that does not may read
    // its own state as the field when asked for a default.
    uint16_t pa = 0, pb = 0;
    if (TIFFGetField(tif, TIFFTAG_PREDICTOR, &pa) != TIFFGetField(view, TIFFTAG_PREDICTOR, &pb) || pa != pb)
        return false;
    uint32_t ta = 0, tb = 0;
    void *da = nullptr, *db = nullptr;
    const int tablesa = TIFFGetField(tif, TIFFTAG_JPEGTABLES, &ta, &da);
    const int tablesb = TIFFGetField(view, TIFFTAG_JPEGTABLES, &tb, &db);
    if (tablesa != tablesb || ta != tb || (ta && memcmp(da, db, ta) != 0))
        return false;
    if (TIFFNumberOfStrips(view) != (uint32_t)v.strips)
        return false;
    const bool be = TIFFIsBigEndian(tif) != 0;
    auto get = [&](int64_t at) {
        uint64_t x = 0;
        for (int i = 0; i < 8; i++)
            x |= (uint64_t)v.bytes[at + (be ? 7 - i : i)] << (8 * i);
        return x;
    };
    for (int64_t i = 0; i < v.strips; i++)
        if ((i % tiffread_quitsegments == 0 && tiffread_quitting(s)) ||
            TIFFGetStrileOffset(view, (uint32_t)i) != get(v.arrays + 8 * i) ||
            TIFFGetStrileByteCount(view, (uint32_t)i) != get(v.arrays + 8 * (v.strips + i)))
            return false;
    return true;
}

// A handle reading the rows of tif's segments: tif's own strips through a
// handle of their own over s's bytes, or its tiles through s's view, once
// libtiff reads that as it read the file; null otherwise (why in s).
static TIFF *tiffread_openrows(TIFF *tif, tiffread_source &s, const img_bounds &bounds, const tiffread_layout &l)
{
    if (!s.view)
        return tiffread_open(s, bounds);
    TIFF *view = tiffread_open(s, bounds, "rmc");
    if (!view)
        return nullptr;
    // The RGBA reader had libtiff's JPEG codec make RGB of YCbCr: the put
    // routine it chose expects that.
    uint16_t compression = COMPRESSION_NONE, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(view, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (tiffread_viewagrees(tif, view, s, l))
        return view;
    if (!s.quit)
        sys_debuglog("sys_loadimagemem: TIFF tiles read whole: libtiff reads their view otherwise");
    TIFFClose(view);
    return nullptr;
}

// ------------------------------------------------------------ row reads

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

// Strips of PackBits or deflate that decode to no more than this are read
// whole by libtiff's reader: beside the picture they cost little, and read
// by rows each would be decoded twice (tiffread_rowsagree), which made a
// picture in strips of a few rows cost nearly twice its decode.
constexpr int64_t tiffread_smallstrip = 1 << 20;

// Whether the picture is read by rows: a row coding, and (packed YCbCr
// converts blocks of rows, never one) pixels that lie together only when
// they are not packed YCbCr; tiles of one slice only; not small strips
// whose rows libtiff may decode otherwise than whole.
static bool tiffread_byrows(TIFF *tif, const TIFFRGBAImage &img, const tiffread_layout &l)
{
    uint32_t tiledepth = 1;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_TILEDEPTH, &tiledepth);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (l.tiled && tiledepth != 1)
        return false;
    const bool wholecoding = compression == COMPRESSION_PACKBITS || compression == COMPRESSION_DEFLATE ||
                             compression == COMPRESSION_ADOBE_DEFLATE;
    if (!l.tiled && wholecoding && (int64_t)TIFFStripSize64(tif) <= tiffread_smallstrip)
        return false;
    if (!img.isContig)
        return l.tiled ? tiffread_rowcoding(tif) : true;
    return img.photometric != PHOTOMETRIC_YCBCR && tiffread_rowcoding(tif);
}

// Where a handle's row r goes in the picture: pixels [x, x + count) of row
// y before the orientation's flips; false for the rows of edge tiles
// below the picture, which are read all the same (libtiff decodes a tile
// whole, and refuses one whose data ends before its last row).
static bool tiffread_place(const tiffread_layout &l, int64_t r, int64_t *x, int64_t *y, int64_t *count)
{
    const int64_t tile = l.tiled ? r / l.tilelength : 0;
    *x = tile % l.across * l.tilewidth;
    *y = l.tiled ? tile / l.across * l.tilelength + r % l.tilelength : r;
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

// A look at the quit flag once a band of pixels is read.
struct tiffread_quitband {
    int64_t unlooked = 0;
    bool quits(tiffread_source &s, int64_t pixels)
    {
        if ((unlooked += pixels) < img_quitpixels)
            return false;
        unlooked = 0;
        return tiffread_quitting(s) != 0;
    }
};

// The bytes libtiff's fill of segment `strip` of handle h reads: its byte
// count, cut as libtiff cuts one far beyond what the segment decodes to
// (ten times that and 4 KB); false when libtiff reads none, as the count
// is 0 or runs past the end of the file (libtiff refuses the segment: it
// never clips one at the end).
static bool tiffread_segmentbytes(TIFF *h, const tiffread_source &s, uint32_t strip, const uint8_t **bytes,
                                  int64_t *count)
{
    const int64_t base = s.view ? s.view->base : 0;
    const uint64_t at = TIFFGetStrileOffset(h, strip) - (uint64_t)base;
    uint64_t n = TIFFGetStrileByteCount(h, strip);
    const uint64_t segment = TIFFStripSize64(h);
    if (n > (1 << 20) && segment && (n - 4096) / 10 > segment)
        n = segment * 10 + 4096;
    if (n == 0 || at > (uint64_t)s.size || n > (uint64_t)s.size - at)
        return false;
    *bytes = s.data + at;
    *count = (int64_t)n;
    return true;
}

// Whether a PackBits segment of total bytes in rows of rowbytes decodes a
// row at a time as it does whole: libtiff's decoder cuts a run at the end
// of the bytes it is asked for and takes what is left of it for the next
// run's header, so a run that crosses the end of a row inside the segment
// makes other rows by rows than whole.
static bool tiffread_packbitsagree(const uint8_t *bytes, int64_t count, int64_t total, int64_t rowbytes)
{
    int64_t out = 0;
    for (int64_t i = 0; i < count && out < total;) {
        const int n = (int8_t)bytes[i++];
        if (n == -128)
            continue;
        const int64_t run = n < 0 ? 1 - n : n + 1;
        const int64_t rowend = (out / rowbytes + 1) * rowbytes;
        if (out + run > rowend && rowend < total)
            return false;
        out += run;
        i += n < 0 ? 1 : run;
    }
    return true;
}

// Whether a deflate segment of total bytes decodes a row at a time as it
// does whole: libtiff decodes a segment read whole in one call of libdeflate,
// which leaves the segment's bytes unwritten where the stream holds more
// than they (or fails where it ends short or its check sum is wrong), and
// a row at a time through zlib, which stops at the row. The two agree when
// the stream ends, sound, at the segment's last byte. Decoded here through
// a small window with a look at the quit flag every few megabytes (false
// with s.quit set when the program quits).
static bool tiffread_deflateagree(tiffread_source &s, const uint8_t *bytes, int64_t count, int64_t total)
{
    z_stream z = {};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = (Bytef *)bytes;
    z.avail_in = (uInt)count;
    uint8_t window[1 << 14];
    int64_t out = 0;
    int rc = Z_OK;
    for (int64_t pass = 1; rc == Z_OK && out <= total; pass++) {
        if (pass % 256 == 0 && tiffread_quitting(s))
            break;
        z.next_out = window;
        z.avail_out = sizeof(window);
        rc = inflate(&z, Z_NO_FLUSH);
        out += (int64_t)(sizeof(window) - z.avail_out);
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END && out == total;
}

// Whether libtiff's reading of handle h a row at a time, from `row` (the
// first of a segment of plane `plane`) to the segment's end, is its reading
// of the segment whole; false with why when it is not, where the rows must
// come from the whole-picture reader. Only the PackBits and deflate
// decoders read a segment whole otherwise than by rows; a segment libtiff
// reads no bytes of fails either way.
static bool tiffread_rowsagree(TIFF *h, tiffread_source &s, uint32_t row, uint16_t plane)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(h, TIFFTAG_COMPRESSION, &compression);
    const bool packbits = compression == COMPRESSION_PACKBITS;
    if (!packbits && compression != COMPRESSION_DEFLATE && compression != COMPRESSION_ADOBE_DEFLATE)
        return true;
    uint32_t length = 0, rowsperstrip = UINT32_MAX;
    TIFFGetField(h, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetFieldDefaulted(h, TIFFTAG_ROWSPERSTRIP, &rowsperstrip);
    const uint32_t strip = TIFFComputeStrip(h, row, plane);
    const uint32_t rows = std::min(std::max<uint32_t>(rowsperstrip, 1), length - row);
    const int64_t total = (int64_t)TIFFVStripSize64(h, rows), rowbytes = (int64_t)TIFFScanlineSize64(h);
    const uint8_t *bytes = nullptr;
    int64_t count = 0;
    if (!tiffread_segmentbytes(h, s, strip, &bytes, &count) || total <= 0 || rowbytes <= 0)
        return true;
    if (packbits ? tiffread_packbitsagree(bytes, count, total, rowbytes)
                 : tiffread_deflateagree(s, bytes, count, total))
        return true;
    if (!s.quit)
        snprintf(s.why, sizeof(s.why), "its strip %u decodes otherwise a row at a time than whole", strip);
    return false;
}

// Where tiffread_scanlines takes its rows: libtiff's scanline reader, or
// for WEBP strips the strip last decoded here. libtiff's WEBP codec decodes
// a strip whole inside its first scanline read, which no quit can end (a
// picture in one strip held a quit for seconds); libwebp here decodes it
// on a thread of its own that a quit leaves behind, into rows of 3 or 4
// bytes a pixel as libtiff's codec makes them. A row is cleared before
// libtiff reads into it: a decoder may leave bytes of it unwritten and say
// it read them (deflate, where a strip's stream holds more rows than the
// picture; JPEG, where a tile's stream is narrower than the tile).
struct tiffread_rowsource {
    uint8_t *row; // sys_calloc, a scanline
    int64_t rowbytes;
    bool webp;
    uint32_t rowsperstrip;
    uint16_t spp;
    uint32_t strip; // the WEBP strip rows holds, UINT32_MAX for none
    uint8_t *rows;  // sys_calloc
};

// Decodes WEBP strip `strip`, of `rows` rows, into r from the bytes
// libtiff's codec would be given; 0 with why (a strip libtiff would not
// read too, so that its whole-picture reader refuses it in its words).
static int tiffread_webpstrip(TIFF *tif, tiffread_source &s, tiffread_rowsource &r, uint32_t strip, int64_t w,
                              int64_t rows)
{
    sys_free(r.rows);
    r.rows = nullptr;
    r.strip = UINT32_MAX;
    const uint8_t *bytes = nullptr;
    int64_t count = 0;
    int ww = 0, wh = 0;
    if (!tiffread_segmentbytes(tif, s, strip, &bytes, &count) || !WebPGetInfo(bytes, (size_t)count, &ww, &wh) ||
        ww != w || wh != rows) {
        snprintf(s.why, sizeof(s.why), "its strip %u holds no WEBP picture of its %lld x %lld pixels", strip,
                 (long long)w, (long long)rows);
        return 0;
    }
    r.rows = (uint8_t *)sys_calloc(1, (int32_t)(w * rows * r.spp));
    if (!r.rows) {
        snprintf(s.why, sizeof(s.why), "no memory for its strip %u", strip);
        return 0;
    }
    const int status = img_decodewebp(bytes, count, r.rows, (int)w, (int)rows, r.spp);
    if (status == img_webpquit) {
        r.rows = nullptr; // the decode that runs on keeps them
        snprintf(s.why, sizeof(s.why), "the program is quitting");
        s.quit = true;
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

// Row y's samples of a handle of rows rows; null with why.
static uint8_t *tiffread_row(TIFF *tif, tiffread_source &s, tiffread_rowsource &r, int64_t w, int64_t rows,
                             int64_t y)
{
    if (!r.webp) {
        if (y % r.rowsperstrip == 0 && !tiffread_rowsagree(tif, s, (uint32_t)y, 0))
            return nullptr;
        memset(r.row, 0, (size_t)r.rowbytes);
        return TIFFReadScanline(tif, r.row, (uint32_t)y, 0) < 0 ? nullptr : r.row;
    }
    const uint32_t strip = (uint32_t)(y / r.rowsperstrip);
    const int64_t first = (int64_t)strip * r.rowsperstrip;
    if (strip != r.strip && !tiffread_webpstrip(tif, s, r, strip, w, std::min<int64_t>(r.rowsperstrip, rows - first)))
        return nullptr;
    return r.rows + (y - first) * w * r.spp;
}

// A cleared scanline of handle tif in a new sys_calloc block, its size in
// *bytes; null with why.
static uint8_t *tiffread_scanline(TIFF *tif, tiffread_source &s, int64_t *bytes)
{
    *bytes = (int64_t)TIFFScanlineSize64(tif);
    uint8_t *row = *bytes > 0 && *bytes <= INT32_MAX ? (uint8_t *)sys_calloc(1, (int32_t)*bytes) : nullptr;
    if (!row)
        snprintf(s.why, sizeof(s.why), "no memory for a row of %lld bytes", (long long)*bytes);
    return row;
}

// Reads row after row of handle rows (l.rows of them) and converts each
// with the put routine libtiff's RGBA reader chose, which is what that
// reader does a strip or a tile at a time: the same pixels, without the
// decoded strip or tile (a whole picture in a file of one) beside them.
static int tiffread_scanlines(TIFF *rows, tiffread_source &s, TIFFRGBAImage &img, const tiffread_layout &l,
                              uint32_t *pixels)
{
    uint16_t compression = COMPRESSION_NONE, bits = 1;
    TIFFGetFieldDefaulted(rows, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(rows, TIFFTAG_BITSPERSAMPLE, &bits);
    tiffread_rowsource r = {nullptr, 0, compression == COMPRESSION_WEBP, (uint32_t)l.tilelength, 1, UINT32_MAX,
                            nullptr};
    TIFFGetFieldDefaulted(rows, TIFFTAG_ROWSPERSTRIP, &r.rowsperstrip);
    TIFFGetFieldDefaulted(rows, TIFFTAG_SAMPLESPERPIXEL, &r.spp);
    r.rowsperstrip = std::clamp<uint32_t>(r.rowsperstrip, 1, (uint32_t)l.rows);
    if (r.webp && (bits != 8 || (r.spp != 3 && r.spp != 4))) {
        snprintf(s.why, sizeof(s.why), "its WEBP strips hold %u samples of %u bits a pixel, not 3 or 4 of 8", r.spp,
                 bits);
        return 0;
    }
    if (!r.webp && !(r.row = tiffread_scanline(rows, s, &r.rowbytes)))
        return 0;
    const bool fliph = tiffread_flipscolumns(img.orientation);
    tiffread_quitband band;
    int ok = 1;
    for (int64_t i = 0; ok && i < l.rows; i++) {
        int64_t x, y, count;
        const bool inside = tiffread_place(l, i, &x, &y, &count);
        uint8_t *row = band.quits(s, l.tilewidth) ? nullptr : tiffread_row(rows, s, r, l.tilewidth, l.rows, i);
        ok = row != nullptr;
        if (!ok || !inside)
            continue;
        uint32_t *out = tiffread_target(img, l, pixels, x, y, count);
        img.put.contig(&img, out, 0, (uint32_t)y, (uint32_t)count, 1, 0, 0, row);
        if (fliph)
            std::reverse(out, out + count);
    }
    sys_free(r.row);
    sys_free(r.rows);
    return ok;
}

// One plane of a picture of separate planes, read through a handle of its
// own over the same bytes.
struct tiffread_plane {
    tiffread_source source;
    TIFF *tif;
    uint8_t *row; // sys_calloc
    int64_t rowbytes;
};

// Row r of plane p into its cleared row; false with why.
static bool tiffread_planerow(tiffread_plane &p, const tiffread_layout &l, int64_t r, uint16_t plane)
{
    if (r % l.tilelength == 0 && !tiffread_rowsagree(p.tif, p.source, (uint32_t)r, plane))
        return false;
    memset(p.row, 0, (size_t)p.rowbytes);
    return TIFFReadScanline(p.tif, p.row, (uint32_t)r, plane) >= 0;
}

// Separate planes in strips of any height, a row of every plane at a time
// with a look at the quit flag every band of pixels. libtiff's RGBA reader
// takes a strip of every plane at a time, so a picture of one strip a
// plane was a single call that no quit could end; and read through one
// handle, rows of alternate planes would start each plane's strip again.
// Through a handle a plane, each plane's strips decode once, in order.
static int tiffread_planes(TIFF *tif, tiffread_source &s, const img_bounds &bounds, TIFFRGBAImage &img,
                           const tiffread_layout &l, uint32_t *pixels)
{
    const int count = l.planes, colours = count - (img.alpha ? 1 : 0);
    tiffread_plane planes[4] = {};
    int ok = count <= 4;
    for (int i = 0; ok && i < count; i++) {
        planes[i].source = {s.data, s.size, 0, "", s.view};
        planes[i].tif = tiffread_openrows(tif, planes[i].source, bounds, l);
        ok = planes[i].tif &&
             (planes[i].row = tiffread_scanline(planes[i].tif, planes[i].source, &planes[i].rowbytes)) != nullptr;
    }
    auto row = [&](int plane) { return planes[plane].row; };
    const bool fliph = tiffread_flipscolumns(img.orientation);
    tiffread_quitband band;
    for (int64_t r = 0; ok && r < l.rows; r++) {
        int64_t x, y, n;
        const bool inside = tiffread_place(l, r, &x, &y, &n);
        ok = !band.quits(s, l.tilewidth);
        for (int i = 0; ok && i < count; i++)
            ok = tiffread_planerow(planes[i], l, r, (uint16_t)i);
        if (!ok || !inside)
            continue;
        uint32_t *out = tiffread_target(img, l, pixels, x, y, n);
        img.put.separate(&img, out, 0, (uint32_t)y, (uint32_t)n, 1, 0, 0, row(0), row(colours > 1 ? 1 : 0),
                         row(colours > 1 ? 2 : 0), img.alpha ? row(colours) : nullptr);
        if (fliph)
            std::reverse(out, out + n);
    }
    for (tiffread_plane &p : planes) {
        if (p.source.quit && !s.quit) {
            s.quit = true;
            snprintf(s.why, sizeof(s.why), "%s", p.source.why);
        }
        if (!s.why[0] && p.source.why[0])
            snprintf(s.why, sizeof(s.why), "%s", p.source.why);
        sys_free(p.row);
        if (p.tif)
            TIFFClose(p.tif);
    }
    return ok;
}

// Tiles a row of a tile at a time through their view; 0 when the view
// cannot show them or a row does not read (a quit sets s.quit).
static int tiffread_tiles(TIFF *tif, tiffread_source &s, const img_bounds &bounds, TIFFRGBAImage &img,
                          const tiffread_layout &l, uint32_t *pixels)
{
    tiffread_view view = {};
    if (!tiffread_makeview(tif, s, l, view))
        return 0;
    tiffread_source viewed = {s.data, s.size, 0, "", &view};
    int ok = 0;
    if (!img.isContig) {
        ok = tiffread_planes(tif, viewed, bounds, img, l, pixels);
    } else if (TIFF *rows = tiffread_openrows(tif, viewed, bounds, l)) {
        ok = tiffread_scanlines(rows, viewed, img, l, pixels);
        TIFFClose(rows);
    }
    s.quit = viewed.quit;
    if (s.quit)
        snprintf(s.why, sizeof(s.why), "%s", viewed.why);
    sys_free(view.bytes);
    return ok;
}

// Reads a strip or a row of tiles at a time through libtiff's RGBA reader,
// each band where the whole picture's read would have put it.
static int tiffread_bands(TIFF *tif, tiffread_source &s, TIFFRGBAImage &img, const tiffread_layout &l,
                          uint32_t *pixels)
{
    const int64_t w = l.w, h = l.h, band = l.tilelength;
    const bool flipv = tiffread_flipsrows(img.orientation);
    for (int64_t y = 0; y < h; y += band) {
        if (tiffread_quitting(s))
            return 0;
        const int64_t rows = std::min<int64_t>(band, h - y);
        img.row_offset = (int)y;
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, pixels + (flipv ? h - y - rows : y) * w, (uint32_t)w, (uint32_t)rows))
            return 0;
    }
    return 1;
}

// By rows where the layout allows, else by bands; a row read that fails
// other than by a quit is read again by bands, libtiff's whole-picture
// reader, whose picture or refusal stands.
static int tiffread_rows(TIFF *tif, tiffread_source &s, const img_bounds &bounds, TIFFRGBAImage &img,
                         const tiffread_layout &l, uint32_t *pixels)
{
    if (tiffread_byrows(tif, img, l)) {
        char before[img_whycap];
        memcpy(before, s.why, sizeof(before));
        const int ok = l.tiled       ? tiffread_tiles(tif, s, bounds, img, l, pixels)
                       : !img.isContig ? tiffread_planes(tif, s, bounds, img, l, pixels)
                                       : tiffread_scanlines(tif, s, img, l, pixels);
        if (ok || s.quit)
            return ok;
        sys_debuglog("sys_loadimagemem: TIFF rows not read (%s); reading it whole", s.why);
        memcpy(s.why, before, sizeof(before));
    }
    return tiffread_bands(tif, s, img, l, pixels);
}

static int tiffread_decode(TIFF *tif, tiffread_source &s, const img_bounds &bounds, img_picture *out)
{
    char emsg[1024] = "";
    if (!TIFFRGBAImageOK(tif, emsg)) {
        snprintf(s.why, sizeof(s.why), "%.*s", (int)sizeof(s.why) - 1, emsg);
        return 0;
    }
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    if (!img_fitbounds(w, h, 4, bounds, s.why, sizeof(s.why)))
        return 0;
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, tif, 1, emsg)) {
        if (!s.why[0])
            snprintf(s.why, sizeof(s.why), "%.*s", (int)sizeof(s.why) - 1, emsg);
        return 0;
    }
    img.req_orientation = ORIENTATION_TOPLEFT;
    const tiffread_layout l = tiffread_layoutof(tif, img, w, h);
    uint32_t *pixels = nullptr;
    int ok = tiffread_fitssegments(tif, s, l) && tiffread_fitsdata(tif, s, l);
    if (ok) {
        pixels = (uint32_t *)sys_calloc(1, (int32_t)((int64_t)w * h * 4));
        if (!pixels)
            snprintf(s.why, sizeof(s.why), "no memory for %u x %u pixels", w, h);
        ok = pixels && tiffread_rows(tif, s, bounds, img, l, pixels);
    }
    TIFFRGBAImageEnd(&img);
    if (!ok) {
        sys_free(pixels);
        if (!s.why[0])
            snprintf(s.why, sizeof(s.why), "its picture data is damaged");
        return 0;
    }
    *out = {(uint8_t *)pixels, (int)w, (int)h, 4};
    return 1;
}

// Why a file's first directory could not be opened: libtiff's words (an
// overflow, a read past the end) said of that directory.
static void tiffread_unreadable(const tiffread_source &s, char *why)
{
    snprintf(why, img_whycap, "libtiff cannot read its first directory (%.*s)", img_whycap - 48,
             s.why[0] ? s.why : "no reason given");
}

int img_readtiff(const uint8_t *data, int32_t size, const img_bounds &bounds, img_picture *out, char *why)
{
    *out = {};
    tiffread_source s = {data, size, 0, ""};
    if (!tiffread_fitstable(s, bounds)) {
        snprintf(why, img_whycap, "%s", s.why);
        return 0;
    }
    TIFF *tif = tiffread_open(s, bounds);
    if (!tif) {
        tiffread_unreadable(s, why);
        return 0;
    }
    const int ok = tiffread_decode(tif, s, bounds, out);
    TIFFClose(tif);
    if (!ok)
        snprintf(why, img_whycap, "%s", s.why);
    return ok;
}

int img_tiffsides(const uint8_t *data, int64_t size, const img_bounds &bounds, int64_t *w, int64_t *h, char *why)
{
    tiffread_source s = {data, size, 0, ""};
    *w = *h = 0;
    if (!tiffread_fitstable(s, bounds)) {
        snprintf(why, img_whycap, "%s", s.why);
        return 0;
    }
    TIFF *tif = tiffread_open(s, bounds);
    uint32_t width = 0, height = 0;
    const int ok =
        tif && TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    if (tif)
        TIFFClose(tif);
    *w = width;
    *h = height;
    if (!ok)
        tiffread_unreadable(s, why);
    return ok;
}
