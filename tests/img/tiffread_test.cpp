// The TIFF reader: pictures of every layout decode to the pixels libtiff's
// whole-picture RGBA read gives them (the read the program made before it
// read by rows, strips and rows of tiles), orientation included; tiled
// files made by libtiff and by hand, hostile ones too, read as libtiff
// reads them or are refused where it refuses them; a small file whose one
// strip holds a large picture loads within its own pixels' memory, without
// the decoded strip beside them; tiles far wider than their picture cost
// Add Layer no more than a few times the picture; grey strips whose sample
// size was altered read as libtiff reads them; rows a decoder leaves
// unwritten never reach the picture, whatever the heap held; and tables of
// millions of tiles neither hold a quit nor, far larger than the picture
// needs, get walked.
#include "img/adjust.h"
#include "img/imagefile.h"
#include "img/png.h"
#include "sys/log.h"
#include "sys/main.h"
#include "sys/mem.h"
#include "sys/thread.h"

#include "img/picfixtures.h"
#include "testchild.h"
#include "testfolder.h"
#include "testlog.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string tifftest_read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The picture as libtiff's RGBA reader gives it read whole, top row first,
// from a file read as the program reads it, not mapped; empty when it
// refuses it.
std::vector<uint32_t> tifftest_whole(const std::string &path, uint32_t *w, uint32_t *h)
{
    std::vector<uint32_t> raster;
    TIFF *tif = TIFFOpen(path.c_str(), "rm");
    if (!tif)
        return raster;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, h);
    raster.resize((size_t)*w * *h);
    if (!TIFFReadRGBAImageOriented(tif, *w, *h, raster.data(), ORIENTATION_TOPLEFT, 1))
        raster.clear();
    TIFFClose(tif);
    return raster;
}

// The layouts ImageMagick does not write: a file written by libtiff with
// the fields given, its samples (8 bits each unless bits says otherwise)
// from a fixed noise, or raw when set (packed YCbCr, written as stored).
struct tifftest_layout {
    uint16_t photometric, compression, spp, bits, planar, orientation;
    uint32_t rows, tile;
    bool raw;
};

bool tifftest_write(const std::string &path, const tifftest_layout &l, uint32_t w, uint32_t h,
                    const char *mode = "w")
{
    TIFF *tif = TIFFOpen(path.c_str(), mode);
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, l.orientation);
    if (l.spp == 2 || l.spp == 4) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (l.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    if (l.compression == COMPRESSION_JPEG && l.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (l.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rows);
    }
    std::mt19937 noise(7);
    bool ok = true;
    const uint32_t segments = l.tile ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (l.raw) {
        // Packed YCbCr of 2 x 2 blocks: four lumas and two chromas a block.
        for (uint32_t s = 0; ok && s < segments; s++) {
            const uint32_t rows = std::min(l.rows, h - s * l.rows);
            std::vector<uint8_t> data((size_t)((w + 1) / 2) * ((rows + 1) / 2) * 6);
            for (uint8_t &b : data)
                b = (uint8_t)noise();
            ok = TIFFWriteRawStrip(tif, s, data.data(), (tmsize_t)data.size()) >= 0;
        }
    } else {
        // Tiles are whole at the edges; a plane's last strip holds its rows.
        const uint32_t perplane = segments / (l.planar == PLANARCONFIG_SEPARATE ? l.spp : 1);
        for (uint32_t s = 0; ok && s < segments; s++) {
            const uint32_t first = s % perplane * l.rows;
            const tmsize_t size = l.tile ? TIFFTileSize(tif) : TIFFVStripSize(tif, std::min(l.rows, h - first));
            std::vector<uint8_t> data((size_t)size);
            for (uint8_t &b : data)
                b = (uint8_t)(noise() % 200 + 30);
            ok = (l.tile ? TIFFWriteEncodedTile(tif, s, data.data(), size)
                         : TIFFWriteEncodedStrip(tif, s, data.data(), size)) >= 0;
        }
    }
    TIFFClose(tif);
    return ok;
}

// Runs fn in a forked copy: its result, or 90 for more CPU than cpuseconds,
// 91 for a peak resident growth past growthkb. The CPU is the decoder's own
// (user) time: the system's is mostly the faulting-in of the picture's
// pages and of the copy's, which a loaded machine makes dear, and which the
// memory bound holds to the picture's size.
int tifftest_bounded(const std::function<int()> &fn, double cpuseconds, long growthkb)
{
    return testchild_fork(
        [&] {
            rusage before, after;
            getrusage(RUSAGE_SELF, &before);
            const int result = fn();
            getrusage(RUSAGE_SELF, &after);
            auto seconds = [](const rusage &u) {
                return (double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec / 1e6;
            };
            if (seconds(after) - seconds(before) > cpuseconds)
                return 90;
            if (after.ru_maxrss - before.ru_maxrss > growthkb)
                return 91;
            return result;
        },
        120.0);
}

// libtiff's reading of a file in memory, read as the program reads it (not
// mapped), top row first: its whole-picture RGBA read; empty with the first
// error libtiff reports. Its allocations are capped, so that a tile of
// billions of pixels is refused rather than asked of the allocator.
//
// libtiff's put routines for grey and palette samples (tif_getimage.c:
// put16bitbwtile, putgreytile, putagreytile, put8bitcmaptile) step over the
// part of a tile the picture clips at its right edge by that many bytes,
// where the tile's rows hold that many pixels of 2 or more bytes each, so
// that in libtiff's whole read every row of such a tile after its first
// starts at the wrong sample (and the rows after it take the next rows'
// samples). For those files (tiled, samples together, grey or palette, 16
// bits or more than one sample a pixel, the picture's width not a multiple
// of its tiles; a single sample in separate planes is samples together to
// libtiff's reader, which puts it with the same routines) libtiff's reading is taken from the same reader a row at
// a time: each call puts one row of a tile, which the routine reads from
// its own first sample, and the skew is never applied. *byrows tells which
// read was made. libtiff widens no raster past the picture (it narrows a
// wider one), so a read of unclipped tiles is not to be had.
struct tifftest_memory {
    const std::string *bytes;
    int64_t at;
};

bool tifftest_clipsgrey(TIFF *tif, uint32_t w)
{
    uint32_t tw = 0;
    uint16_t planar = PLANARCONFIG_CONTIG, photometric = 0, bits = 1, spp = 1;
    if (!TIFFIsTiled(tif) || !TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || tw == 0 || w % tw == 0)
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ||
                      photometric == PHOTOMETRIC_PALETTE;
    return (planar == PLANARCONFIG_CONTIG || spp == 1) && grey && (bits == 16 || spp > 1);
}

std::vector<uint32_t> tifftest_libtiff(const std::string &bytes, uint32_t *w, uint32_t *h, std::string *error,
                                       bool *byrows = nullptr)
{
    tifftest_memory m = {&bytes, 0};
    auto read = [](thandle_t t, void *out, tmsize_t n) -> tmsize_t {
        tifftest_memory &m = *(tifftest_memory *)t;
        const int64_t take = std::clamp<int64_t>((int64_t)m.bytes->size() - m.at, 0, n);
        memcpy(out, m.bytes->data() + m.at, (size_t)take);
        m.at += take;
        return take;
    };
    auto seek = [](thandle_t t, toff_t offset, int whence) -> toff_t {
        tifftest_memory &m = *(tifftest_memory *)t;
        const int64_t base = whence == SEEK_CUR ? m.at : whence == SEEK_END ? (int64_t)m.bytes->size() : 0;
        m.at = base + (int64_t)offset;
        return (toff_t)m.at;
    };
    auto fail = [](TIFF *, void *user, const char *, const char *fmt, va_list ap) {
        std::string &error = *(std::string *)user;
        if (error.empty()) {
            char text[512];
            vsnprintf(text, sizeof(text), fmt, ap);
            error = text;
        }
        return 1;
    };
    auto quiet = [](TIFF *, void *, const char *, const char *, va_list) { return 1; };
    error->clear();
    if (byrows)
        *byrows = false;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, 1 << 30);
    TIFFOpenOptionsSetErrorHandlerExtR(options, fail, error);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
    TIFF *tif = TIFFClientOpenExt(
        "memory", "rm", &m, read, [](thandle_t, void *, tmsize_t) -> tmsize_t { return 0; }, seek,
        [](thandle_t) { return 0; }, [](thandle_t t) { return (toff_t)((tifftest_memory *)t)->bytes->size(); },
        nullptr, nullptr, options);
    TIFFOpenOptionsFree(options);
    std::vector<uint32_t> raster;
    if (!tif)
        return raster;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, h);
    const bool rows = tifftest_clipsgrey(tif, *w);
    if (byrows)
        *byrows = rows;
    raster.resize((size_t)*w * *h);
    TIFFRGBAImage img;
    char emsg[1024] = "";
    bool ok = !rows ? TIFFReadRGBAImageOriented(tif, *w, *h, raster.data(), ORIENTATION_TOPLEFT, 1)
                    : TIFFRGBAImageOK(tif, emsg) && TIFFRGBAImageBegin(&img, tif, 1, emsg);
    if (ok && rows) {
        img.req_orientation = ORIENTATION_TOPLEFT;
        const bool flipv = img.orientation == ORIENTATION_BOTRIGHT || img.orientation == ORIENTATION_RIGHTBOT ||
                           img.orientation == ORIENTATION_BOTLEFT || img.orientation == ORIENTATION_LEFTBOT;
        for (uint32_t y = 0; ok && y < *h; y++) {
            img.row_offset = (int)y;
            img.col_offset = 0;
            ok = TIFFRGBAImageGet(&img, raster.data() + (size_t)(flipv ? *h - 1 - y : y) * *w, *w, 1);
        }
        TIFFRGBAImageEnd(&img);
    }
    if (!ok)
        raster.clear();
    TIFFClose(tif);
    return raster;
}

// A tiled picture made by hand: tiles of tw x tl (depth slices of them when
// depth is set) of spp samples of bits from a fixed noise, raw or deflated
// (zeros when zero is set, so that a tile of millions of pixels is a small
// file), or lossless WEBP tiles each of one grey, and the fields that
// describe it in the order of their tags.
struct tifftest_hand {
    uint32_t w, h, tw, tl;
    uint16_t spp = 4, bits = 8, compression = COMPRESSION_ADOBE_DEFLATE, planar = PLANARCONFIG_CONTIG;
    uint32_t depth = 0;
    bool big = false, bigendian = false, zero = false;
    uint64_t cap = 0; // when set, the most raw bytes a tile's stream holds
};

testtiff_file tifftest_tiles(const tifftest_hand &t)
{
    testtiff_file f;
    f.big = t.big;
    f.bigendian = t.bigendian;
    const uint64_t across = ((uint64_t)t.w + t.tw - 1) / t.tw, down = ((uint64_t)t.h + t.tl - 1) / t.tl;
    const uint64_t planes = t.planar == PLANARCONFIG_SEPARATE ? t.spp : 1;
    const uint64_t n = across * down * std::max<uint32_t>(t.depth, 1) * planes;
    const uint64_t tilebytes = (uint64_t)t.tw * t.tl * (planes == 1 ? t.spp : 1) * t.bits / 8;
    std::mt19937 noise(11);
    std::vector<uint64_t> offsets, counts;
    for (uint64_t i = 0; i < n; i++) {
        std::string raw((size_t)(t.cap ? std::min(t.cap, tilebytes) : tilebytes), '\0');
        if (!t.zero)
            for (char &b : raw)
                b = (char)(noise() % 200 + 30);
        std::string coded = raw;
        if (t.compression == COMPRESSION_WEBP) {
            coded = picfix::webplossless((int)t.tw, (int)t.tl, (int)(noise() % 200 + 30));
        } else if (t.compression != COMPRESSION_NONE) {
            uLongf size = compressBound((uLong)raw.size());
            coded.resize(size);
            compress2((Bytef *)coded.data(), &size, (const Bytef *)raw.data(), (uLong)raw.size(), 9);
            coded.resize(size);
        }
        offsets.push_back(testtiff_dataat(t.big) + f.data.size());
        counts.push_back(coded.size());
        f.data += coded;
    }
    const uint16_t offsettype = t.big ? testtiff_long8 : testtiff_long;
    f.fields = {{256, testtiff_long, {t.w}},
                {257, testtiff_long, {t.h}},
                {258, testtiff_short, std::vector<uint64_t>(t.spp, t.bits)},
                {259, testtiff_short, {t.compression}},
                {262, testtiff_short, {t.spp >= 3 ? 2u : 1u}},
                {277, testtiff_short, {t.spp}},
                {284, testtiff_short, {t.planar}},
                {322, testtiff_long, {t.tw}},
                {323, testtiff_long, {t.tl}},
                {324, offsettype, offsets},
                {325, offsettype, counts}};
    const uint16_t colours = t.spp >= 3 ? 3 : 1;
    if (t.spp > colours)
        f.fields.push_back({338, testtiff_short, std::vector<uint64_t>(t.spp - colours, 2)});
    if (t.depth)
        f.fields.push_back({32997, testtiff_long, {t.depth}});
    // Fields no decoder reads, as files carry them: a directory of 18
    // entries, where a sort of them that is not stable reorders repeats.
    for (uint16_t tag : {269, 270, 271, 272, 305, 315})
        f.fields.push_back({tag, testtiff_ascii, {'x', 0}});
    f.fields.push_back({296, testtiff_short, {2}});
    std::stable_sort(f.fields.begin(), f.fields.end(),
                     [](const testtiff_field &a, const testtiff_field &b) { return a.tag < b.tag; });
    return f;
}

// Grey strips made by hand: w x h pixels of bits from a fixed noise in
// strips of rps rows, raw, deflated in stored blocks (which libdeflate
// copies whole or not at all), or in PackBits as writers make it (literal
// runs, none across the end of a row), and the fields that describe them
// in the order of their tags.
testtiff_file tifftest_strips(uint32_t w, uint32_t h, uint32_t rps, uint16_t bits, uint16_t compression)
{
    testtiff_file f;
    std::mt19937 noise(13);
    std::vector<uint64_t> offsets, counts;
    const size_t rowbytes = (size_t)w * bits / 8;
    for (uint32_t y = 0; y < h; y += rps) {
        std::string raw(rowbytes * std::min(rps, h - y), '\0');
        for (char &b : raw)
            b = (char)(noise() % 200 + 30);
        std::string coded = raw;
        if (compression == COMPRESSION_ADOBE_DEFLATE) {
            uLongf size = compressBound((uLong)raw.size());
            coded.resize(size);
            compress2((Bytef *)coded.data(), &size, (const Bytef *)raw.data(), (uLong)raw.size(), 0);
            coded.resize(size);
        } else if (compression == COMPRESSION_PACKBITS) {
            coded.clear();
            for (size_t row = 0; row < raw.size(); row += rowbytes)
                for (size_t at = row; at < row + rowbytes; at += 128) {
                    const size_t n = std::min<size_t>(128, row + rowbytes - at);
                    coded += (char)(n - 1);
                    coded += raw.substr(at, n);
                }
        }
        offsets.push_back(testtiff_dataat(false) + f.data.size());
        counts.push_back(coded.size());
        f.data += coded;
    }
    f.fields = {{256, testtiff_long, {w}},
                {257, testtiff_long, {h}},
                {258, testtiff_short, {bits}},
                {259, testtiff_short, {compression}},
                {262, testtiff_short, {1}},
                {273, testtiff_long, offsets},
                {277, testtiff_short, {1}},
                {278, testtiff_long, {rps}},
                {279, testtiff_long, counts}};
    return f;
}

// A side x side picture of spp 8-bit samples (in separate planes when
// separate is set) in raw tiles of tile x tile pixels, whose offsets run
// down from the end of their own table: a file of little more than its
// tables, which are sorted before anything is read.
std::string tifftest_tinytiles(uint32_t side, uint32_t tile, uint16_t spp, bool separate)
{
    const uint32_t planes = separate ? spp : 1, across = (side + tile - 1) / tile;
    const uint32_t n = across * across * planes, tilebytes = tile * tile * (separate ? 1 : spp);
    std::string out = "II*";
    out += '\0';
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            out += (char)(v >> (8 * i));
    };
    const uint32_t entries = 11, bits = 8 + 2 + 12 * entries + 4, offsets = bits + 2 * spp, counts = offsets + 4 * n;
    put(8, 4);
    put(entries, 2);
    // Tag, type, count, value (or where the values are).
    const uint32_t fields[entries][4] = {{256, 4, 1, side},
                                         {257, 4, 1, side},
                                         {258, 3, spp, bits},
                                         {259, 3, 1, COMPRESSION_NONE},
                                         {262, 3, 1, spp >= 3 ? 2u : 1u},
                                         {277, 3, 1, spp},
                                         {284, 3, 1, separate ? 2u : 1u},
                                         {322, 4, 1, tile},
                                         {323, 4, 1, tile},
                                         {324, 4, n, offsets},
                                         {325, 4, n, counts}};
    for (const auto &f : fields) {
        put(f[0], 2);
        put(f[1], 2);
        put(f[2], 4);
        put(f[0] == 258 && spp == 1 ? 8 : f[3], 4);
    }
    put(0, 4);
    for (uint16_t i = 0; i < spp; i++)
        put(8, 2);
    out.reserve(out.size() + 8 * (size_t)n);
    for (uint32_t i = 0; i < n; i++)
        put(offsets + 4 * (n - 1 - i), 4);
    for (uint32_t i = 0; i < n; i++)
        put(tilebytes, 4);
    return out;
}

// Sets the value of tag, a single SHORT or LONG, in a classic little-endian
// file as libtiff writes it.
void tifftest_settag(std::string &file, uint16_t tag, uint32_t value)
{
    auto get = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; i++)
            v |= (uint32_t)(uint8_t)file[at + i] << (8 * i);
        return v;
    };
    const size_t directory = get(4, 4);
    for (size_t i = 0, n = get(directory, 2); i < n; i++) {
        const size_t entry = directory + 2 + 12 * i;
        if (get(entry, 2) == tag)
            for (int k = 0; k < (get(entry + 2, 2) == testtiff_short ? 2 : 4); k++)
                file[entry + 8 + k] = (char)(value >> (8 * k));
    }
}

// The field of tag in f, which must be there.
testtiff_field &tifftest_field(testtiff_file &f, uint16_t tag)
{
    return *std::find_if(f.fields.begin(), f.fields.end(), [&](const testtiff_field &e) { return e.tag == tag; });
}

// The words of the program's own refusals (a bound it keeps), which may
// stand where libtiff reads a file or refuses it in other words.
bool tifftest_ownrefusal(const std::string &why)
{
    for (const char *words : {"can hold", "can need", "pixels, outside 1.."})
        if (why.find(words) != std::string::npos)
            return true;
    return false;
}

// Add Layer's reading of the file at path: decoded on a worker, made a
// field and levelled, in a forked copy whose quit flag and workers are its
// own; the quit is raised once it is made or quitafter seconds in. 1 made,
// 2 the quit joined after more than a second, 4 a peak resident growth
// past boundkb.
int tifftest_addlayer(const std::string &path, double quitafter, long boundkb)
{
    return testchild_fork(
        [&] {
            sys_threadsinit();
            sys_holdmutex(&sys_memmutex);
            sys_holdmutex(&img_mutex);
            sys_threadsstart(2);
            rusage before, after;
            getrusage(RUSAGE_SELF, &before);
            static std::string file;
            static std::atomic<int> made, done;
            file = path;
            made = done = 0;
            sys_threadjob(
                "loadimage",
                [](void *) {
                    image *loaded = img_load(file.c_str(), 1);
                    image *img = loaded ? img_scalarautolevel(loaded) : nullptr;
                    made = img != nullptr;
                    img_free(loaded);
                    img_free(img);
                    done = 1;
                },
                nullptr);
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(quitafter);
            while (!done && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto quit = std::chrono::steady_clock::now();
            sys_quit = 1;
            sys_threadsquit();
            const double join = std::chrono::duration<double>(std::chrono::steady_clock::now() - quit).count();
            getrusage(RUSAGE_SELF, &after);
            return (made ? 1 : 0) | (join > 1.0 ? 2 : 0) | (after.ru_maxrss - before.ru_maxrss > boundkb ? 4 : 0);
        },
        60.0);
}

// A file held to libtiff's reading of it; bounded: refused by one of the
// program's bounds, which its case names.
struct tifftest_case {
    std::string what, bytes;
    bool bounded = false;
};

// Each file read as libtiff's whole-picture read reads it (a row at a time
// where libtiff's grey put routines misplace a clipped tile's samples, see
// tifftest_libtiff): the same pixels byte for byte, and the size the
// header check gives; or refused where libtiff refuses, in libtiff's words
// or those of one of the program's bounds. A file libtiff reads is refused
// only where the case names the bound that refuses it.
void tifftest_aslibtiff(const std::vector<tifftest_case> &cases, const char *kind)
{
    int read = 0, rowwise = 0;
    for (const tifftest_case &c : cases) {
        sys_clearreason();
        int ow = 0, oh = 0, bpp = 0;
        uint8_t *ours = sys_loadimagemem((const uint8_t *)c.bytes.data(), (int32_t)c.bytes.size(), &ow, &oh, &bpp, 0);
        const std::string why = ours ? "" : sys_reason("");
        if (c.bounded) {
            EXPECT_TRUE(!ours && tifftest_ownrefusal(why)) << c.what << ": not refused by a bound: " << why;
            sys_free(ours);
            continue;
        }
        uint32_t w = 0, h = 0;
        std::string error;
        bool byrows = false;
        const std::vector<uint32_t> want = tifftest_libtiff(c.bytes, &w, &h, &error, &byrows);
        if (!want.empty())
            EXPECT_NE(ours, nullptr) << c.what << ": refused where libtiff reads it: " << why;
        else
            EXPECT_EQ(ours, nullptr) << c.what << ": read where libtiff refuses it: " << error;
        if (!ours && want.empty())
            EXPECT_TRUE(why == error || tifftest_ownrefusal(why))
                << c.what << ": refused as \"" << why << "\" where libtiff says \"" << error << "\"";
        if (ours && !want.empty()) {
            read++;
            rowwise += byrows;
            ASSERT_EQ((uint32_t)ow, w) << c.what;
            ASSERT_EQ((uint32_t)oh, h) << c.what;
            ASSERT_EQ(bpp, 4) << c.what;
            int differ = 0;
            for (uint32_t y = 0; y < h; y++)
                differ += memcmp(ours + (size_t)y * w * 4, want.data() + (size_t)y * w, (size_t)w * 4) != 0;
            EXPECT_EQ(differ, 0) << c.what << ": rows unlike libtiff's" << (byrows ? " (read a row at a time)" : "");
            int64_t cw = 0, ch = 0;
            EXPECT_EQ(img_checkheader("tiffread_test", c.what.c_str(), (const uint8_t *)c.bytes.data(),
                                      (int32_t)c.bytes.size(), img_decodeany, &cw, &ch),
                      1)
                << c.what;
            EXPECT_EQ(cw, (int64_t)w) << c.what;
            EXPECT_EQ(ch, (int64_t)h) << c.what;
        }
        sys_free(ours);
    }
    std::printf("%d of %zu %s files read (%d held to libtiff's read a row at a time), the rest refused\n", read,
                cases.size(), kind, rowwise);
}

class TiffRead : public testing::Test {
protected:
    testfolder dir{"tiffread"};
};

} // namespace

// Each layout decodes to exactly the pixels of libtiff's whole-picture read:
// compressions, bit depths, photometrics, strips of one row to the whole
// picture, tiles of every shape (one of the whole picture, taller or wider
// than the picture, cut at the edges), separate planes, packed YCbCr, and
// the eight orientations in strips and in tiles. Tiles, read a row of a
// tile at a time, are held to ImageMagick's reading of the file as well.
TEST_F(TiffRead, LayoutsDecodeAsTheWholePictureRead)
{
    struct Case {
        const char *what;
        std::vector<std::string> options; // for convert; empty: layout
        tifftest_layout layout;
        int magick = -1; // the most a sample may differ from ImageMagick's; < 0: not compared
    };
    const tifftest_layout none = {};
    const Case cases[] = {
        {"uncompressed", {"-compress", "None"}, none},
        {"LZW, strips of 5 rows", {"-compress", "LZW", "-define", "tiff:rows-per-strip=5"}, none},
        {"deflate, one strip", {"-compress", "Zip", "-define", "tiff:rows-per-strip=31"}, none},
        {"PackBits, strips of one row", {"-compress", "RLE", "-define", "tiff:rows-per-strip=1"}, none},
        {"JPEG", {"-compress", "JPEG", "-define", "tiff:rows-per-strip=16"}, none},
        {"ZSTD", {"-compress", "ZStd"}, none},
        {"LZMA", {"-compress", "LZMA"}, none},
        {"WEBP", {"-compress", "WebP", "-define", "tiff:rows-per-strip=8"}, none},
        {"WEBP with alpha", {"-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel", "-compress", "WebP"}, none},
        {"Group 4", {"-monochrome", "-compress", "Group4"}, none},
        {"Group 3", {"-monochrome", "-compress", "Fax"}, none},
        {"16 bits", {"-depth", "16", "-compress", "Zip"}, none},
        {"grey", {"-colorspace", "Gray", "-compress", "LZW"}, none},
        {"grey and alpha", {"-colorspace", "Gray", "-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel"}, none},
        {"palette", {"-type", "Palette"}, none},
        {"CMYK", {"-colorspace", "CMYK", "-compress", "LZW"}, none},
        {"separate planes", {"-interlace", "Plane", "-compress", "LZW", "-define", "tiff:rows-per-strip=7"}, none},
        {"separate planes, one strip a plane", {"-interlace", "Plane", "-compress", "Zip", "-define", "tiff:rows-per-strip=31"}, none},
        {"16 bits, separate planes", {"-depth", "16", "-interlace", "Plane", "-compress", "Zip"}, none},
        {"CMYK, separate planes", {"-colorspace", "CMYK", "-interlace", "Plane", "-compress", "LZW"}, none},
        {"WEBP, one strip", {"-compress", "WebP", "-define", "tiff:rows-per-strip=31"}, none},
        {"tiles", {"-define", "tiff:tile-geometry=16x16", "-compress", "Zip"}, none, 0},
        {"tiles, separate planes", {"-define", "tiff:tile-geometry=16x16", "-interlace", "Plane", "-compress", "LZW"}, none, 0},
        {"one tile of the whole picture", {"-define", "tiff:tile-geometry=48x32", "-compress", "Zip"}, none, 0},
        {"one tile a plane", {"-define", "tiff:tile-geometry=48x32", "-interlace", "Plane", "-compress", "Zip"}, none, 0},
        {"tiles taller than the picture", {"-define", "tiff:tile-geometry=16x48", "-compress", "LZW"}, none, 0},
        {"tiles wider than the picture", {"-define", "tiff:tile-geometry=64x16", "-compress", "None"}, none, 0},
        {"JPEG tiles", {"-define", "tiff:tile-geometry=32x16", "-compress", "JPEG"}, none, 2},
        {"grey tiles", {"-colorspace", "Gray", "-define", "tiff:tile-geometry=32x32", "-compress", "RLE"}, none, 0},
        {"WEBP tiles", {"-define", "tiff:tile-geometry=32x32", "-compress", "WebP", "-define", "webp:lossless=true"}, none, 0},
        {"YCbCr JPEG", {}, {PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 3, 8, PLANARCONFIG_CONTIG, 1, 16, 0, false}},
        {"packed YCbCr", {}, {PHOTOMETRIC_YCBCR, COMPRESSION_NONE, 3, 8, PLANARCONFIG_CONTIG, 1, 6, 0, true}},
        {"packed YCbCr, bottom-up", {}, {PHOTOMETRIC_YCBCR, COMPRESSION_NONE, 3, 8, PLANARCONFIG_CONTIG, 4, 6, 0, true}},
        {"1 bit, white is 0", {}, {PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS, 1, 1, PLANARCONFIG_CONTIG, 1, 4, 0, false}},
        {"4 bits", {}, {PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 1, 4, PLANARCONFIG_CONTIG, 2, 4, 0, false}},
        {"RGBA, separate planes, bottom-up", {}, {PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 4, 8, PLANARCONFIG_SEPARATE, 3, 5, 0, false}},
        {"separate planes, one strip a plane, right to left", {}, {PHOTOMETRIC_RGB, COMPRESSION_LZW, 3, 8, PLANARCONFIG_SEPARATE, 2, 31, 0, false}},
        {"WEBP, bottom-up and right to left", {}, {PHOTOMETRIC_RGB, COMPRESSION_WEBP, 3, 8, PLANARCONFIG_CONTIG, 3, 8, 0, false}},
    };
    std::vector<std::pair<std::string, tifftest_layout>> files;
    for (const Case &c : cases)
        files.push_back({c.what, c.layout});
    // Every orientation, in strips and in tiles.
    for (int o = 1; o <= 8; o++) {
        const std::string orientation = "orientation " + std::to_string(o);
        files.push_back({orientation + ", strips",
                         {PHOTOMETRIC_RGB, COMPRESSION_LZW, 3, 8, PLANARCONFIG_CONTIG, (uint16_t)o, 4, 0, false}});
        files.push_back({orientation + ", tiles",
                         {PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 3, 8, PLANARCONFIG_CONTIG, (uint16_t)o, 0, 16, false}});
        files.push_back({orientation + ", grey strips of one row",
                         {PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 1, 8, PLANARCONFIG_CONTIG, (uint16_t)o, 1, 0, false}});
    }
    for (size_t i = 0; i < files.size(); i++) {
        const std::string &what = files[i].first;
        const std::string path = dir.at("layout.tif");
        if (i < std::size(cases) && !cases[i].options.empty()) {
            std::vector<std::string> args = {"convert", "-size", "45x31", "-seed", "7", "plasma:", "-depth", "8"};
            args.insert(args.end(), cases[i].options.begin(), cases[i].options.end());
            args.push_back("TIFF:" + path);
            ASSERT_EQ(testchild_run(args, 60), 0) << what << ": convert failed";
        } else {
            ASSERT_TRUE(tifftest_write(path, files[i].second, 45, 31)) << what << ": libtiff could not write it";
        }
        uint32_t w = 0, h = 0;
        const std::vector<uint32_t> whole = tifftest_whole(path, &w, &h);
        ASSERT_FALSE(whole.empty()) << what << ": libtiff refused it";
        const std::string file = tifftest_read(path);
        int ow = 0, oh = 0, bpp = 0;
        uint8_t *ours = sys_loadimagemem((const uint8_t *)file.data(), (int32_t)file.size(), &ow, &oh, &bpp, 0);
        ASSERT_NE(ours, nullptr) << what << ": " << sys_reason("");
        EXPECT_EQ((uint32_t)ow, w) << what;
        EXPECT_EQ((uint32_t)oh, h) << what;
        EXPECT_EQ(bpp, 4) << what;
        if ((uint32_t)ow == w && (uint32_t)oh == h && bpp == 4) {
            int differ = 0;
            for (uint32_t y = 0; y < h; y++)
                differ += memcmp(ours + (size_t)y * w * 4, whole.data() + (size_t)y * w, (size_t)w * 4) != 0;
            EXPECT_EQ(differ, 0) << what << ": rows unlike the whole-picture read's";
        }
        if (i < std::size(cases) && cases[i].magick >= 0 && (uint32_t)ow == w && (uint32_t)oh == h && bpp == 4) {
            const std::string raw = dir.at("magick.rgba");
            ASSERT_EQ(testchild_run({"convert", path, "-depth", "8", "RGBA:" + raw}, 60), 0) << what;
            const std::string want = tifftest_read(raw);
            ASSERT_EQ(want.size(), (size_t)w * h * 4) << what;
            int worst = 0;
            for (size_t k = 0; k < want.size(); k++)
                worst = std::max(worst, std::abs(ours[k] - (uint8_t)want[k]));
            EXPECT_LE(worst, cases[i].magick) << what << ": unlike ImageMagick's reading";
        }
        sys_free(ours);
    }
}

// A file of a few hundred kilobytes whose one strip or tile (or one a
// plane) holds 4096 x 4096 RGB pixels (48 MB of samples): loaded within
// half a second of CPU and its own pixels' memory plus 24 MB, not with the
// decoded strip or tile beside the pixels. The sanitizer build takes about
// twice the program's processor time for the same work, and more on a
// loaded machine, where each of the picture's pages it faults in costs
// more: the memory bound is the same in both.
#ifdef KERFMILL_TEST_SANITIZED
constexpr double onelarge_cpuseconds = 1.5;
#else
constexpr double onelarge_cpuseconds = 0.5;
#endif
TEST_F(TiffRead, OneLargeStripLoadsWithinItsPixels)
{
    constexpr uint32_t side = 4096;
    constexpr int64_t samples = (int64_t)side * side * 3;
    struct Case {
        const char *what;
        uint16_t compression, orientation;
        std::string stream;
        bool separate;
        uint32_t tile = 0;
    };
    const Case cases[] = {
        {"deflate", 8, 1, picfix::zlibfill(samples, 90), false},
        {"ZSTD, bottom-up", 50000, 4, picfix::zstdfill(samples, 90), false},
        {"deflate, separate planes", 8, 1, picfix::zlibfill(samples / 3, 90), true},
        {"deflate, one tile", 8, 1, picfix::zlibfill(samples, 90), false, side},
    };
    constexpr long growthkb = ((int64_t)side * side * 4 + (24 << 20)) / 1024;
    for (const Case &c : cases) {
        const std::string file =
            picfix::tiffmade({side, side, 3, c.compression, c.orientation, side, c.tile, false, c.separate}, c.stream);
        const int outcome = tifftest_bounded(
            [&] {
                int w = 0, h = 0, bpp = 0;
                uint8_t *pixels =
                    sys_loadimagemem((const uint8_t *)file.data(), (int32_t)file.size(), &w, &h, &bpp, 0);
                const bool right = pixels && w == (int)side && h == (int)side && bpp == 4 && pixels[0] == 90 &&
                                   pixels[(size_t)side * side * 4 - 1] == 255;
                sys_free(pixels);
                return right ? 0 : 1;
            },
            onelarge_cpuseconds, growthkb);
        EXPECT_EQ(outcome, 0) << c.what << ": " << (outcome == 90 ? "more than its bound of CPU"
                                                   : outcome == 91 ? "more than its pixels and 24 MB"
                                                                   : "not loaded as it holds");
    }
}

// Tiled files made by libtiff (classic, BigTIFF, big-endian; grey of 16
// bits in separate planes among them) and by hand, each held to libtiff's
// reading of it (tifftest_aslibtiff). By hand: every field that sizes or places a row named twice, the repeat
// right after the first, right before it, first or last in the directory;
// directories out of order; offsets of 64 bits in a classic file, one past
// 4 GB; a depth of two slices; a tile at offset 0; tables of no bytes, of
// bytes past the end, shared, short or long; WEBP tiles whose byte counts
// libtiff refuses (2^31, 2^40 in 64 bits, a byte past the end); tiles far
// wider or taller than their picture, and one as wide as the picture of a
// single row.
TEST_F(TiffRead, TiledFilesReadAsLibtiffReadsThem)
{
    std::vector<tifftest_case> cases;
    auto add = [&](const std::string &what, const testtiff_file &f, bool bounded = false) {
        cases.push_back({what, testtiff_bytes(f), bounded});
    };

    const tifftest_layout written[] = {
        {PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 3, 8, PLANARCONFIG_CONTIG, 1, 0, 16, false},
        {PHOTOMETRIC_RGB, COMPRESSION_LZW, 4, 8, PLANARCONFIG_SEPARATE, 6, 0, 16, false},
        {PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 3, 8, PLANARCONFIG_CONTIG, 1, 0, 16, false},
        {PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 1, 16, PLANARCONFIG_CONTIG, 3, 0, 32, false},
        {PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS, 1, 1, PLANARCONFIG_CONTIG, 1, 0, 48, false},
        {PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, 1, 16, PLANARCONFIG_SEPARATE, 1, 0, 32, false},
    };
    for (const char *mode : {"w", "w8", "wb8"})
        for (const tifftest_layout &l : written) {
            const std::string path = dir.at("written.tif");
            ASSERT_TRUE(tifftest_write(path, l, 45, 31, mode)) << mode;
            cases.push_back({std::string("libtiff ") + mode + ", compression " + std::to_string(l.compression),
                             tifftest_read(path)});
        }

    const tifftest_hand rgba = {40, 20, 16, 16};
    testtiff_file base = tifftest_tiles(rgba);
    add("by hand", base);
    struct Repeat {
        uint16_t tag, type;
        std::vector<uint64_t> first, second; // first empty: the hand-made file's own
    };
    const std::vector<uint64_t> shared(6, tifftest_field(base, 324).values[0]);
    const Repeat repeats[] = {
        {256, testtiff_long, {}, {60}},
        {257, testtiff_long, {}, {9}},
        {258, testtiff_short, {}, {16, 16, 16, 16}},
        {259, testtiff_short, {}, {COMPRESSION_NONE}},
        {262, testtiff_short, {}, {PHOTOMETRIC_MINISBLACK}},
        {266, testtiff_short, {FILLORDER_MSB2LSB}, {FILLORDER_LSB2MSB}},
        {274, testtiff_short, {ORIENTATION_TOPLEFT}, {ORIENTATION_BOTRIGHT}},
        {277, testtiff_short, {}, {1}},
        {277, testtiff_short, {}, {3}},
        {284, testtiff_short, {}, {PLANARCONFIG_SEPARATE}},
        {317, testtiff_short, {PREDICTOR_NONE}, {PREDICTOR_HORIZONTAL}},
        {322, testtiff_long, {}, {32}},
        {323, testtiff_long, {}, {8}},
        {324, testtiff_long, {}, shared},
        {325, testtiff_long, {}, {1, 1, 1, 1, 1, 1}},
        {338, testtiff_short, {}, {EXTRASAMPLE_UNSPECIFIED}},
        {339, testtiff_short, {SAMPLEFORMAT_UINT}, {SAMPLEFORMAT_IEEEFP}},
        {32997, testtiff_long, {1}, {2}},
    };
    for (const Repeat &r : repeats)
        for (const char *where : {"after", "before", "first", "last"}) {
            testtiff_file f = base;
            auto at = std::find_if(f.fields.begin(), f.fields.end(),
                                   [&](const testtiff_field &e) { return e.tag >= r.tag; });
            if (at == f.fields.end() || at->tag != r.tag)
                at = f.fields.insert(at, {r.tag, r.type, r.first});
            const testtiff_field repeat = {r.tag, r.type, r.second};
            const std::string w = where;
            f.fields.insert(w == "after"    ? at + 1
                            : w == "before" ? at
                            : w == "first"  ? f.fields.begin()
                                            : f.fields.end(),
                            repeat);
            add("tag " + std::to_string(r.tag) + " repeated " + w, f);
        }
    {
        testtiff_file reversed = base, shuffled = base;
        std::reverse(reversed.fields.begin(), reversed.fields.end());
        add("directory reversed", reversed);
        std::shuffle(shuffled.fields.begin(), shuffled.fields.end(), std::mt19937(5));
        add("directory shuffled", shuffled);
    }
    // The shapes that ended the program: samples a pixel or planes named
    // again, in one tile as wide as the picture.
    for (uint32_t side : {4096u, 262144u}) {
        tifftest_hand wide = {side, side > 4096 ? 1u : 4u, side, 16};
        wide.zero = side > 4096;
        for (const testtiff_field &again : {testtiff_field{277, testtiff_short, {1}},
                                            testtiff_field{284, testtiff_short, {PLANARCONFIG_SEPARATE}}}) {
            // The repeat a few entries on, where a sort that is not stable
            // put it before the first in the file that ended the program.
            testtiff_file f = tifftest_tiles(wide);
            f.fields.insert(std::find_if(f.fields.begin(), f.fields.end(),
                                         [](const testtiff_field &e) { return e.tag == 296; }),
                            again);
            add(std::to_string(side) + " wide, tag " + std::to_string(again.tag) + " repeated", f);
        }
    }
    {
        testtiff_file long8 = base, past = base;
        for (uint16_t tag : {324, 325})
            tifftest_field(long8, tag).type = testtiff_long8;
        add("offsets of 64 bits", long8);
        tifftest_field(past, 324).type = testtiff_long8;
        tifftest_field(past, 324).values[0] += (uint64_t)1 << 32;
        add("an offset past 4 GB", past);
    }
    for (uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE}) {
        tifftest_hand deep = rgba;
        deep.depth = 2;
        deep.planar = planar;
        add("depth 2, planar " + std::to_string(planar), tifftest_tiles(deep));
        testtiff_file slices = tifftest_tiles(deep);
        slices.fields.push_back({32998, testtiff_long, {2}});
        add("tiles of 2 slices, planar " + std::to_string(planar), slices);
    }
    {
        tifftest_hand raw = rgba;
        raw.compression = COMPRESSION_NONE;
        testtiff_file zero = tifftest_tiles(raw);
        tifftest_field(zero, 324).values[0] = 0;
        add("a tile at offset 0", zero);
    }
    {
        const uint64_t end = testtiff_bytes(base).size();
        testtiff_file none = base, beyond = base, cut = base, one = base, few = base, many = base, huge = base;
        tifftest_field(none, 325).values[2] = 0;
        add("a tile of no bytes", none);
        tifftest_field(beyond, 324).values[1] = end + 100;
        add("a tile past the end", beyond);
        tifftest_field(cut, 325).values[5] = 1u << 31;
        add("a tile running past the end", cut);
        tifftest_field(one, 324).values = shared;
        add("every tile at one offset", one);
        tifftest_field(few, 324).values.resize(2);
        tifftest_field(few, 325).values.resize(2);
        add("two offsets for six tiles", few);
        tifftest_field(many, 324).values.resize(9, end);
        tifftest_field(many, 325).values.resize(9, 1);
        add("nine offsets for six tiles", many);
        tifftest_field(huge, 325).type = testtiff_long8;
        tifftest_field(huge, 325).values[3] = (uint64_t)1 << 40;
        add("a byte count of 2^40", huge);
    }
    for (bool big : {false, true}) {
        tifftest_hand webp = {40, 20, 16, 16};
        webp.spp = 3;
        webp.compression = COMPRESSION_WEBP;
        webp.big = big;
        const testtiff_file tiles = tifftest_tiles(webp);
        const std::string kind = big ? "BigTIFF WEBP tiles" : "WEBP tiles";
        add(kind, tiles);
        testtiff_file huge = tiles, long8 = tiles, past = tiles;
        tifftest_field(huge, 325).values[2] = 1u << 31;
        add(kind + ", a byte count of 2^31", huge);
        tifftest_field(long8, 325).type = testtiff_long8;
        tifftest_field(long8, 325).values[0] = (uint64_t)1 << 40;
        add(kind + ", a byte count of 2^40", long8);
        const uint64_t end = testtiff_bytes(tiles).size();
        tifftest_field(past, 325).values[5] = end - tifftest_field(past, 324).values[5] + 1;
        add(kind + ", a tile a byte past the end", past);
    }
    struct Shape {
        const char *what;
        tifftest_hand hand;
        bool bounded;
    };
    const Shape shapes[] = {
        {"tiles 65536 wide", {64, 16, 65536, 16, 1, 8}, false},
        {"tiles 2^22 wide", {64, 16, 1u << 22, 16, 1, 8}, true},
        {"tiles 2^20 tall", {16, 16, 16, 1u << 20, 4, 8}, true},
        {"8 samples of 16 bits in tiles 2^30 wide", {64, 16, 1u << 30, 16, 8, 16}, true},
        {"8 samples of 16 bits in tiles 2^31 wide", {64, 16, 1u << 31, 16, 8, 16}, true},
    };
    for (const Shape &shape : shapes) {
        tifftest_hand t = shape.hand;
        t.zero = true;
        t.cap = 1 << 20;
        add(shape.what, tifftest_tiles(t), shape.bounded);
        t.big = true;
        add(std::string("BigTIFF, ") + shape.what, tifftest_tiles(t), shape.bounded);
    }
    {
        tifftest_hand big = rgba, bigendian = rgba;
        big.big = true;
        add("BigTIFF by hand", tifftest_tiles(big));
        testtiff_file again = tifftest_tiles(big);
        again.fields.push_back({277, testtiff_short, {1}});
        add("BigTIFF, samples a pixel repeated", again);
        bigendian.bigendian = true;
        bigendian.bits = 16;
        add("big-endian, 16 bits", tifftest_tiles(bigendian));
        bigendian.big = true;
        add("big-endian BigTIFF, 16 bits", tifftest_tiles(bigendian));
    }

    tifftest_aslibtiff(cases, "tiled");
}

// Grey strips whose BitsPerSample is named again, before or after the
// first, or replaced, so that a strip's data holds more or fewer rows than
// it is read for: each held to libtiff's reading (tifftest_aslibtiff).
// libtiff decodes a deflate strip read whole otherwise than a row at a time
// where its stream holds more than the strip, and a PackBits one where a run
// crosses the end of a row; raw strips read the same either way. Small
// strips and one of more than a megabyte (read by rows), and deflate tiles
// of grey whose size was replaced.
TEST_F(TiffRead, GreyStripsReadAsLibtiffReadsThem)
{
    struct Shape {
        uint32_t w, h, rows;
        std::vector<uint16_t> bits, others;
    };
    const Shape shapes[] = {{45, 31, 4, {8, 16}, {1, 4, 8, 16}}, {2045, 1100, 1100, {8}, {4, 16}}};
    std::vector<tifftest_case> cases;
    for (const Shape &shape : shapes)
        for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_ADOBE_DEFLATE})
            for (uint16_t bits : shape.bits) {
                const testtiff_file base = tifftest_strips(shape.w, shape.h, shape.rows, bits, compression);
                const std::string kind = std::to_string(shape.w) + " x " + std::to_string(shape.h) +
                                         ", compression " + std::to_string(compression) + ", " +
                                         std::to_string(bits) + " bits";
                cases.push_back({kind, testtiff_bytes(base)});
                for (uint16_t other : shape.others) {
                    if (other == bits)
                        continue;
                    testtiff_file after = base, before = base, replaced = base;
                    const testtiff_field again = {258, testtiff_short, {other}};
                    after.fields.insert(after.fields.begin() + 3, again);
                    before.fields.insert(before.fields.begin() + 2, again);
                    tifftest_field(replaced, 258).values = {other};
                    const std::string as = std::to_string(other);
                    cases.push_back({kind + ", named again as " + as, testtiff_bytes(after)});
                    cases.push_back({kind + ", named as " + as + " before", testtiff_bytes(before)});
                    cases.push_back({kind + ", replaced by " + as, testtiff_bytes(replaced)});
                }
            }
    for (uint16_t other : {4, 16}) {
        tifftest_hand grey = {40, 20, 16, 16};
        grey.spp = 1;
        testtiff_file tiles = tifftest_tiles(grey);
        tifftest_field(tiles, 258).values = {other};
        cases.push_back({"deflate tiles of grey, 8 bits replaced by " + std::to_string(other), testtiff_bytes(tiles)});
    }
    tifftest_aslibtiff(cases, "grey strip");
}

// Files whose decoders say they read a row or a tile they leave partly
// unwritten: deflate strips of 7 rows in a picture of 1 (the stream holds
// more than the strip), and a YCbCr JPEG tile whose stream is half as wide
// as the tile it is declared in. Each is loaded twice, the heap's fresh
// blocks filled with a different byte each time: one picture both times,
// libtiff's where it reads the file (or a refusal both times).
TEST_F(TiffRead, UnfilledRowsNeverReachThePicture)
{
    struct Case {
        const char *what;
        tifftest_layout layout;
        uint32_t w, h;
        std::vector<std::pair<uint16_t, uint32_t>> set; // fields set after writing
    };
    const Case cases[] = {
        {"RGB, deflate, a strip of 7 rows for 1",
         {PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 3, 8, PLANARCONFIG_CONTIG, 1, 7, 0, false}, 45, 7, {{257, 1}}},
        {"grey, deflate, a strip of 7 rows for 1",
         {PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, 1, 8, PLANARCONFIG_CONTIG, 1, 7, 0, false}, 45, 7,
         {{257, 1}}},
        {"RGB, deflate, separate planes, strips of 7 rows for 1",
         {PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 3, 8, PLANARCONFIG_SEPARATE, 1, 7, 0, false}, 45, 7, {{257, 1}}},
        {"RGB, deflate, a tile of 16 rows for 1",
         {PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 3, 8, PLANARCONFIG_CONTIG, 1, 0, 16, false}, 16, 16, {{257, 1}}},
        {"YCbCr JPEG, a tile of 16 x 16 declared 32 wide",
         {PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 3, 8, PLANARCONFIG_CONTIG, 1, 0, 16, false}, 16, 16,
         {{256, 32}, {322, 32}}},
    };
    struct fillguard {
        ~fillguard() { sys_memfill = -1; }
    } guard;
    for (const Case &c : cases) {
        const std::string path = dir.at("unfilled.tif");
        ASSERT_TRUE(tifftest_write(path, c.layout, c.w, c.h)) << c.what;
        std::string file = tifftest_read(path);
        for (auto [tag, value] : c.set)
            tifftest_settag(file, tag, value);
        std::vector<uint8_t> loads[2];
        int w[2] = {}, h[2] = {};
        for (int k = 0; k < 2; k++) {
            sys_memfill = k ? 0xEE : 0x11;
            int bpp = 0;
            uint8_t *pixels =
                sys_loadimagemem((const uint8_t *)file.data(), (int32_t)file.size(), &w[k], &h[k], &bpp, 0);
            sys_memfill = -1;
            if (pixels)
                loads[k].assign(pixels, pixels + (size_t)w[k] * h[k] * 4);
            sys_free(pixels);
        }
        EXPECT_TRUE(w[0] == w[1] && h[0] == h[1] && loads[0] == loads[1]) << c.what << ": two pictures";
        uint32_t lw = 0, lh = 0;
        std::string error;
        const std::vector<uint32_t> want = tifftest_libtiff(file, &lw, &lh, &error);
        if (!want.empty() && !loads[0].empty())
            EXPECT_EQ(memcmp(loads[0].data(), want.data(), loads[0].size()), 0) << c.what << ": not libtiff's picture";
        EXPECT_EQ(want.empty(), loads[0].empty()) << c.what << ": " << error;
    }
}

// The shapes that ended the program or cost it gigabytes, as Add Layer
// reads them: decoded on a worker, made a field and levelled (in a forked
// copy, whose quit flag and workers are its own). Tiles 2^31 and 2^30
// pixels wide for a picture of 64 x 16 are refused with the reason in the
// log, and a quit 0.1 s in is joined within a second (the second took
// seconds of a decode before it); a picture of one row in a tile 16 rows
// tall whose samples a pixel are named twice is made. Each peaks within
// four times its own pixels and 32 MB.
TEST_F(TiffRead, AddLayerJobKeepsHostileTilesInBounds)
{
    tifftest_hand row = {262144, 1, 262144, 16};
    row.zero = true;
    testtiff_file repeated = tifftest_tiles(row);
    auto spp = std::find_if(repeated.fields.begin(), repeated.fields.end(),
                            [](const testtiff_field &e) { return e.tag == 277; });
    repeated.fields.insert(spp + 1, {277, testtiff_short, {1}});
    struct Case {
        const char *what;
        std::string bytes;
        int64_t w, h;
        const char *reason; // null: made, the quit raised once it is
    };
    const Case cases[] = {
        {"tile 2^31 wide", picfix::tiffwidetile(31), 64, 16, "its tiles of 2147483648 x 16 pixels decode to"},
        {"tile 2^30 wide", picfix::tiffwidetile(30), 64, 16, "its tiles of 1073741824 x 16 pixels decode to"},
        {"one row, samples a pixel named twice", testtiff_bytes(repeated), 262144, 1, nullptr},
    };
    for (const Case &c : cases) {
        const std::string path = dir.at("hostile.tif");
        std::ofstream(path, std::ios::binary).write(c.bytes.data(), (std::streamsize)c.bytes.size());
        testlog_capture log;
        const long boundkb = (c.w * c.h * 4 * 4 + (32 << 20)) / 1024;
        const int outcome = tifftest_addlayer(path, c.reason ? 0.1 : 20.0, boundkb);
        EXPECT_EQ(outcome, c.reason ? 0 : 1) << c.what << ": 1 made, 2 the quit waited, 4 over its memory";
        if (c.reason)
            EXPECT_TRUE(log.contains(c.reason)) << c.what << ": no \"" << c.reason << "\" in the log\n" << log.text();
    }
}

// Tables of millions of tiles whose offsets run backwards, read by Add
// Layer with the quit raised 0.1 s in: 2048 x 2048 pixels in tiles of
// 2 x 2, a table of a million tiles 64 times the tiles of 16 x 16 the
// picture needs, refused with the reason in the log before it is read;
// 8192 x 8192 RGB in separate planes of tiles of 8 x 8, three million
// tiles that pass that bound, not made and the quit joined within a second
// (the walk and sort of such a table held it for seconds, half a minute
// for 16 million tiles).
TEST_F(TiffRead, TileTablesHoldNoQuit)
{
    struct Case {
        const char *what;
        std::string bytes;
        int64_t side;
        const char *reason; // null: quit before it is read
    };
    const Case cases[] = {
        {"2048 x 2048 in tiles of 2 x 2", tifftest_tinytiles(2048, 2, 1, false), 2048,
         "its 1048576 tiles of 2 x 2 pixels are far more than its 2048 x 2048 pixels can need"},
        {"8192 x 8192 RGB in planes of tiles of 8 x 8", tifftest_tinytiles(8192, 8, 3, true), 8192, nullptr},
    };
    for (const Case &c : cases) {
        const std::string path = dir.at("tinytiles.tif");
        std::ofstream(path, std::ios::binary).write(c.bytes.data(), (std::streamsize)c.bytes.size());
        testlog_capture log;
        const int outcome = tifftest_addlayer(path, 0.1, (c.side * c.side * 4 * 4 + (32 << 20)) / 1024);
        EXPECT_EQ(outcome, 0) << c.what << ": 1 made, 2 the quit waited, 4 over its memory";
        if (c.reason)
            EXPECT_TRUE(log.contains(c.reason)) << c.what << ": no \"" << c.reason << "\" in the log\n" << log.text();
    }
}
