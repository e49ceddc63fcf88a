// The TIFF reader: pictures of every layout decode to the pixels libtiff's
// whole-picture RGBA read gives them (the read the program made before it
// read by rows, strips and rows of tiles), orientation included; and a
// small file whose one strip holds a large picture loads within its own
// pixels' memory, without the decoded strip beside them.
#include "img/png.h"
#include "sys/log.h"
#include "sys/mem.h"

#include "img/picfixtures.h"
#include "testchild.h"
#include "testfolder.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <sys/resource.h>

#include <fstream>
#include <random>
#include <string>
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

bool tifftest_write(const std::string &path, const tifftest_layout &l, uint32_t w, uint32_t h)
{
    TIFF *tif = TIFFOpen(path.c_str(), "w");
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

// A few hundred kilobytes whose one strip or tile (or one a plane) holds
// 8192 x 8192 RGB pixels (192 MB of samples): loaded within 2 s of CPU and
// its own pixels' memory plus 100 MB, not with the decoded strips or tiles
// beside the pixels. The sanitizer build takes about twice the program's
// processor time for the same work, and more on a loaded machine, where
// each of the picture's pages it faults in costs more: the memory bound is
// the same in both.
#ifdef KERFMILL_TEST_SANITIZED
constexpr double onelarge_cpuseconds = 6.0;
#else
constexpr double onelarge_cpuseconds = 2.0;
#endif
TEST_F(TiffRead, OneLargeStripLoadsWithinItsPixels)
{
    constexpr uint32_t side = 8192;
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
    constexpr long growthkb = ((int64_t)side * side * 4 + (100 << 20)) / 1024;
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
                                                   : outcome == 91 ? "more than its pixels and 100 MB"
                                                                   : "not loaded as it holds");
    }
}
