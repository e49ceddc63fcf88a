// The picture readers behind sys_loadimagemem: hostile files (LZW cycles
// that crashed the old GIF decoder, GIF frames larger than their data, a JPEG
// of endless scans, a WEBP header without a picture, TIFF strips of a few
// bytes that declare the largest picture, sides near 2^32) are each loaded
// or refused with their reason within a second of CPU and 150 MB; a quit
// stops a long decode; and ordinary files of every format decode to the
// same pixels as SDL2_image gave, and as ImageMagick sees them.
#include "img/adjust.h"
#include "img/imagefile.h"
#include "img/jpegread.h"
#include "img/png.h"
#include "sys/main.h"
#include "sys/mem.h"
#include "sys/thread.h"

#include "img/picfixtures.h"
#include "testchild.h"
#include "testfolder.h"
#include "testlog.h"

#include <SDL_image.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

void pictest_write(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
}

std::string pictest_read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a hostile load may cost.
constexpr double pictest_cpuseconds = 1.0;
constexpr long pictest_growthkb = 150 * 1024;

// Outcomes of one load in a forked copy, as its exit status (clear of 1,
// which a sanitizer's report exits with).
enum pictest_outcome { pictest_fine = 0, pictest_loaded = 10, pictest_cpu, pictest_memory };

double pictest_seconds(const rusage &u)
{
    return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs load in a forked copy: whether it refused, and what it cost against
// the bounds (CPU of the load alone, peak resident growth past the copy's
// start). A crash or a hang of more than 60 s comes back as -1 or
// testchild_timedout.
int pictest_bounded(const std::function<bool()> &load)
{
    return testchild_fork(
        [&] {
            rusage before, after;
            getrusage(RUSAGE_SELF, &before);
            bool loaded = load();
            getrusage(RUSAGE_SELF, &after);
            if (pictest_seconds(after) - pictest_seconds(before) > pictest_cpuseconds)
                return (int)pictest_cpu;
            if (after.ru_maxrss - before.ru_maxrss > pictest_growthkb)
                return (int)pictest_memory;
            return loaded ? (int)pictest_loaded : (int)pictest_fine;
        },
        60.0);
}

const char *pictest_name(int outcome)
{
    switch (outcome) {
    case pictest_fine:
        return "refused in bounds";
    case pictest_loaded:
        return "loaded";
    case pictest_cpu:
        return "more than a second of CPU";
    case pictest_memory:
        return "more than 150 MB";
    case testchild_timedout:
        return "still running after 60 s";
    default:
        return "crashed or reported by a sanitizer";
    }
}

class PicRead : public testing::Test {
protected:
    testfolder dir{"picread"};
    void SetUp() override { sys_holdmutex(&img_mutex); }
    void TearDown() override
    {
        sys_destroymutex(img_mutex);
        img_mutex = -1;
    }
};

} // namespace

TEST_F(PicRead, HostileFilesAreRefusedWithinBounds)
{
    for (const picfix::hostile &c : picfix::hostiles()) {
        const std::string path = dir.at(std::string("hostile") + c.ext);
        pictest_write(path, c.bytes);
        testlog_capture log;
        const int outcome = pictest_bounded([&] {
            image *img = img_load(path.c_str(), 1);
            img_free(img);
            return img != nullptr;
        });
        EXPECT_EQ(outcome, pictest_fine) << c.what << ": " << pictest_name(outcome);
        EXPECT_TRUE(log.contains(c.reason)) << c.what << ": no \"" << c.reason << "\" in the log";
    }
}

// Where a decode reads rows whatever the layout, a quit ends it within a
// second. The sanitizer build's allocator also poisons the pixels the
// decode frees as it ends (half a gigabyte for the planes), which takes it
// up to half a second more on a loaded machine.
#ifdef KERFMILL_TEST_SANITIZED
constexpr double pictest_rowquit = 1.5;
#else
constexpr double pictest_rowquit = 1.0;
#endif

// A worker decoding a large picture of each format when the program quits:
// the decode stops and sys_threadsquit returns within 3 s, or within
// pictest_rowquit (in a forked copy, whose quit flag and workers are its
// own). Each file is small and legal, and takes its decoder seconds: a GIF
// of long codes, a PNG of half a gigabyte of rows from two megabytes, TIFFs
// in tiles (of 256 pixels, and one tile of the whole picture), in
// bottom-up strips, in one strip a plane and in one WEBP strip, and a
// lossless WEBP of 34 bytes that libwebp decodes in one call. The WEBP
// strip is such a picture of 8192^2 with 6400 bytes after its codes, as
// many as a WEBP strip of that size must hold. The quit lands once the
// decode's pixels are allocated; for a picture loaded as a layer's is
// (made a field and levelled), once the field is, and the conversion says
// it stopped (at 11585^2 it held a quit for seconds; a smaller picture
// spares the test its decode).
TEST_F(PicRead, QuitStopsADecodeUnderWay)
{
    struct Case {
        const char *file;
        std::string bytes;
        const char *reason;
        double seconds;
        bool field = false;
    };
    constexpr int64_t side = 11585;
    const Case cases[] = {
        {"large.gif", picfix::gifflat(side, side), "GIF refused: the program is quitting", 3.0},
        {"large.png", picfix::pngblack(side, side), "PNG refused: the program is quitting", 3.0},
        {"tiled.tif", picfix::tiffmade({side, side, 3, 8, 1, 0, 256, false}, picfix::zlibfill(256 * 256 * 3, 0)),
         "TIFF refused: the program is quitting", 3.0},
        {"onetile.tif",
         picfix::tiffmade({side, side, 3, 8, 1, 0, 11600, false}, picfix::zlibfill(11600 * 11600 * 3, 0)),
         "TIFF refused: the program is quitting", pictest_rowquit},
        {"bottomup.tif", picfix::tiffmade({side, side, 3, 8, 4, 35, 0, false}, picfix::zlibfill(35 * side * 3, 0)),
         "TIFF refused: the program is quitting", 3.0},
        {"planes.tif", picfix::tiffmade({side, side, 3, 8, 1, side, 0, false, true}, picfix::zlibfill(side * side, 0)),
         "TIFF refused: the program is quitting", pictest_rowquit},
        {"webpstrip.tif",
         picfix::tiffmade({8192, 8192, 3, 50001, 1, 8192, 0, false}, picfix::webplossless(8192, 8192, 128, 6400)),
         "TIFF refused: the program is quitting", pictest_rowquit},
        {"lossless.webp", picfix::webplossless(side, side, 128), "WEBP refused: the program is quitting", 3.0},
        {"field.tif", picfix::tiffmade({4096, 4096, 3, 50000, 1, 64, 0, false}, picfix::zstdfill(64 * 4096 * 3, 0)),
         "not converted, the program is quitting", pictest_rowquit, true},
    };
    for (const Case &c : cases) {
        const std::string path = dir.at(c.file);
        pictest_write(path, c.bytes);
        testlog_capture log;
        const int outcome = testchild_fork(
            [&] {
                sys_threadsinit();
                sys_holdmutex(&sys_memmutex);
                sys_threadsstart(2);
                const uint64_t before = sys_memused();
                static std::string file;
                static bool field;
                file = path;
                field = c.field;
                sys_threadjob(
                    "loadimage",
                    [](void *) {
                        image *img = img_load(file.c_str(), field);
                        if (img && field)
                            img_free(img_scalarautolevel(img));
                        img_free(img);
                    },
                    nullptr);
                // The picture's 4 bytes a pixel and the field's 4 are
                // allocated once the conversion begins.
                const uint64_t underway = c.field ? (uint64_t)(4096 * 4096 * 6) : 100000000;
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (sys_memused() < before + underway && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const auto quit = std::chrono::steady_clock::now();
                sys_quit = 1;
                sys_threadsquit();
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - quit).count();
                return std::min(200, (int)(seconds * 50.0)); // in fiftieths of a second
            },
            60.0);
        ASSERT_GE(outcome, 0) << c.file << ": " << pictest_name(outcome);
        EXPECT_LT(outcome, c.seconds * 50) << c.file << ": the quit waited " << outcome / 50.0 << " s";
        std::printf("%s: the quit ended the decode in %.2f s\n", c.file, outcome / 50.0);
        EXPECT_TRUE(log.contains(c.reason)) << c.file << ": no \"" << c.reason << "\" in the log";
    }
}

// A picture of a single row 2^24 pixels wide (2^26 in the program's build,
// which converts faster) is made a field by bands of pixels: a quit once
// the field is being filled ends the conversion within a band, where a
// band of rows was the whole row, which each build takes a tenth of a
// second or more over (a row of 2^27 pixels took the program's build a
// second and a half, and the field was made whatever the quit). Timed from
// the quit to the conversion's own line, so the freeing of the picture and
// the field after it do not count (in a forked copy). The picture is an
// 8-bit BMP of white, which decodes in a moment where libpng takes seconds
// over a PNG row that wide.
#ifdef KERFMILL_TEST_SANITIZED
constexpr uint32_t pictest_widerow = 1u << 24;
#else
constexpr uint32_t pictest_widerow = 1u << 26;
#endif
TEST_F(PicRead, QuitEndsTheConversionOfAWideRowWithinABand)
{
    constexpr uint32_t width = pictest_widerow;
    const std::string path = dir.at("wide.bmp");
    {
        std::string head = picfix::bmpbits((int32_t)width, 1, 8);
        const uint32_t offset = 54 + 1024, bytes = offset + width;
        for (int i = 0; i < 4; i++) {
            head[2 + i] = (char)(bytes >> (8 * i));
            head[10 + i] = (char)(offset >> (8 * i));
        }
        for (int i = 0; i < 256; i++)
            head += std::string{(char)i, (char)i, (char)i, '\0'};
        std::ofstream out(path, std::ios::binary);
        out.write(head.data(), (std::streamsize)head.size());
        const std::string white(1 << 20, '\xFF');
        for (uint32_t i = 0; i < width >> 20; i++)
            out.write(white.data(), (std::streamsize)white.size());
    }
    testlog_capture log;
    // The time from the quit to the conversion's line, in milliseconds up
    // to 250.
    const int outcome = testchild_fork(
        [&] {
            sys_threadsinit();
            sys_holdmutex(&sys_memmutex);
            sys_threadsstart(2);
            static std::string file;
            file = path;
            sys_threadjob(
                "loadimage", [](void *) { img_free(img_load(file.c_str(), 1)); }, nullptr);
            // The field is filled once its first pixel is: it was zeroed
            // before, as every new image is.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            volatile float *first = nullptr;
            while (!(first && *first != 0.0f) && std::chrono::steady_clock::now() < until) {
                for (image &slot : img_imagestore)
                    if (!first && slot.pixels && slot.width == (int)width && slot.bytesperpixel == 4)
                        first = (volatile float *)slot.pixels;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            const double quit = sys_seconds();
            sys_quit = 1;
            sys_threadsquit();
            const std::string text = log.text();
            const size_t at = text.find("not converted, the program is quitting");
            if (at == std::string::npos)
                return 255;
            const size_t line = text.rfind('\n', at);
            const double seen = std::stod(text.substr(line == std::string::npos ? 0 : line + 1));
            return std::clamp((int)((seen - quit) * 1000.0), 0, 250);
        },
        60.0);
    ASSERT_GE(outcome, 0) << pictest_name(outcome);
    ASSERT_NE(outcome, 255) << "no \"not converted\" line: the field was made";
    EXPECT_LT(outcome, 50) << "the conversion saw the quit " << outcome << " ms after it";
}

// Ordinary pictures of each format decode to the bytes SDL2_image gave for
// them (the decoder before ours: the same size, layout and pixels), and the
// colour ones to what ImageMagick reads (JPEG within a level or two: the
// decoders' rounding differs).
TEST_F(PicRead, OrdinaryFilesDecodeAsBefore)
{
    struct Case {
        const char *file;
        std::vector<std::string> options;
        int tolerance; // against ImageMagick; < 0: not compared (palette indexes, lossy WEBP)
    };
    const Case cases[] = {
        {"a.gif", {}, -1},
        {"b.gif", {"-interlace", "GIF"}, -1},
        {"c.jpg", {"-quality", "90"}, 2},
        {"d.jpg", {"-interlace", "JPEG"}, 2},
        {"e.jpg", {"-colorspace", "Gray"}, 2},
        {"f.jpg", {"-sampling-factor", "2x2"}, 2},
        {"g.tif", {"-compress", "None"}, 0},
        {"h.tif", {"-compress", "LZW"}, 0},
        {"i.tif", {"-compress", "Zip"}, 0},
        {"j.tif", {"-compress", "RLE"}, 0},
        {"k.tif", {"-endian", "MSB"}, 0},
        {"l.tif", {"-colorspace", "Gray"}, 0},
        // libtiff's RGBA multiplies the colours by alpha; ImageMagick does not.
        {"m.tif", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "+channel"}, -1},
        {"n.webp", {"-define", "webp:lossless=true"}, 0},
        {"o.webp", {"-quality", "80"}, -1},
        {"p.webp", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "+channel", "-define",
                    "webp:lossless=true"}, 0},
    };
    for (const Case &c : cases) {
        const std::string path = dir.at(c.file), raw = dir.at("raw.rgba");
        std::vector<std::string> args = {"convert", "-size", "45x31", "-seed", "7", "plasma:", "-depth", "8"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(path);
        ASSERT_EQ(testchild_run(args, 60), 0) << c.file << ": convert failed (scripts/deps.sh installs imagemagick)";
        const std::string file = pictest_read(path);

        int w = 0, h = 0, bpp = 0;
        uint8_t *ours = sys_loadimagemem((const uint8_t *)file.data(), (int32_t)file.size(), &w, &h, &bpp, 0);
        ASSERT_NE(ours, nullptr) << c.file;
        SDL_RWops *rw = SDL_RWFromConstMem(file.data(), (int)file.size());
        SDL_Surface *sdl = IMG_Load_RW(rw, 1);
        ASSERT_NE(sdl, nullptr) << c.file << ": " << SDL_GetError();
        ASSERT_EQ(w, sdl->w) << c.file;
        ASSERT_EQ(h, sdl->h) << c.file;
        ASSERT_EQ(bpp, sdl->format->BytesPerPixel) << c.file;
        int differ = 0;
        for (int y = 0; y < h; y++)
            differ += memcmp(ours + (size_t)y * w * bpp, (const uint8_t *)sdl->pixels + (size_t)y * sdl->pitch,
                             (size_t)w * bpp) != 0;
        EXPECT_EQ(differ, 0) << c.file << ": rows unlike SDL2_image's";
        SDL_FreeSurface(sdl);

        if (c.tolerance >= 0) {
            ASSERT_EQ(testchild_run({"convert", path, "-depth", "8", "RGBA:" + raw}, 60), 0) << c.file;
            const std::string want = pictest_read(raw);
            ASSERT_EQ(want.size(), (size_t)w * h * 4) << c.file;
            int worst = 0;
            for (int i = 0; i < w * h; i++)
                for (int k = 0; k < bpp; k++)
                    worst = std::max(worst, std::abs(ours[i * bpp + k] - (uint8_t)want[i * 4 + k]));
            EXPECT_LE(worst, c.tolerance) << c.file;
        }
        sys_free(ours);
    }
}

// A JPEG whose data is whole but lacks its end marker loads as the whole file
// does, with a line that says so (libjpeg's own reader supplies the marker
// too); one cut inside its data, or before its last progressive scan, is
// still refused rather than made a picture with a grey remainder.
TEST_F(PicRead, JpegWithoutItsEndMarkerLoadsAWholePicture)
{
    enum pictest_cut { pictest_endmarker, pictest_insidelast, pictest_beforelast };
    struct Case {
        const char *file;
        std::vector<std::string> options;
        pictest_cut cut;
        const char *line; // in the log
    };
    const Case cases[] = {
        {"base.jpg", {}, pictest_endmarker, "without its end marker; one is supplied there"},
        {"prog.jpg", {"-interlace", "JPEG"}, pictest_endmarker, "without its end marker; one is supplied there"},
        {"grey.jpg", {"-colorspace", "Gray", "-interlace", "JPEG"}, pictest_endmarker,
         "without its end marker; one is supplied there"},
        {"base.jpg", {}, pictest_insidelast, "JPEG refused: it ends at byte"},
        {"prog.jpg", {"-interlace", "JPEG"}, pictest_insidelast, "JPEG refused: it ends at byte"},
        {"prog.jpg", {"-interlace", "JPEG"}, pictest_beforelast, "before its picture is whole"},
    };
    for (const Case &c : cases) {
        const std::string path = dir.at(c.file);
        std::vector<std::string> args = {"convert", "-size", "200x150", "-seed", "7", "plasma:", "-quality", "90"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(path);
        ASSERT_EQ(testchild_run(args, 60), 0) << c.file << ": convert failed (scripts/deps.sh installs imagemagick)";
        const std::string whole = pictest_read(path);
        ASSERT_EQ(whole.substr(whole.size() - 2), "\xFF\xD9") << c.file;
        const size_t last = whole.rfind("\xFF\xDA");
        ASSERT_NE(last, std::string::npos) << c.file;
        const size_t data = last + 2 + ((uint8_t)whole[last + 2] << 8 | (uint8_t)whole[last + 3]);
        const size_t keep = c.cut == pictest_endmarker   ? whole.size() - 2
                            : c.cut == pictest_insidelast ? (data + whole.size() - 2) / 2
                                                          : last;
        const std::string cut = whole.substr(0, keep);

        int w = 0, h = 0, bpp = 0;
        uint8_t *want = sys_loadimagemem((const uint8_t *)whole.data(), (int32_t)whole.size(), &w, &h, &bpp, 0);
        ASSERT_NE(want, nullptr) << c.file;
        testlog_capture log;
        int cw = 0, ch = 0, cbpp = 0;
        uint8_t *got = sys_loadimagemem((const uint8_t *)cut.data(), (int32_t)cut.size(), &cw, &ch, &cbpp, 0);
        EXPECT_TRUE(log.contains(c.line)) << c.file << " cut at " << keep << " of " << whole.size() << "\n"
                                          << log.text();
        if (c.cut == pictest_endmarker) {
            ASSERT_NE(got, nullptr) << c.file;
            ASSERT_EQ(cw, w);
            ASSERT_EQ(ch, h);
            ASSERT_EQ(cbpp, bpp);
            EXPECT_EQ(memcmp(got, want, (size_t)w * h * bpp), 0) << c.file;
        } else {
            EXPECT_EQ(got, nullptr) << c.file << " cut at " << keep;
        }
        sys_free(got);
        sys_free(want);
    }
}

// Each scan is held to the least data its blocks need, and the scans
// together to the budget of a picture of their size, before anything is
// decoded: scans of honest end-of-band runs decode up to the budget (a flat
// picture of level 128), one scan more or a scan of no data is refused. A
// grey 2048^2 has 65536 blocks, so its scans may visit 8 Mi + 12 x 65536 =
// 140 x 65536 blocks: a DC scan and 139 AC scans.
TEST_F(PicRead, JpegScansAreHeldToTheirDataAndTheirBudget)
{
    struct Case {
        int side, scans, comps;
        bool runs;
        const char *refusal; // null: loads
    };
    const Case cases[] = {
        {2048, 139, 1, true, nullptr},
        {2048, 140, 1, true, "more than the 9175040 a picture of 2048x2048 may"},
        {256, 20, 3, true, nullptr},
        {256, 2, 1, false, "its scan 2 at byte 280 holds 0 bytes, fewer than the 1 its 1024 blocks need"},
        {2048, 3, 3, false, "holds 0 bytes, fewer than the 4 its 65536 blocks need"},
    };
    for (const Case &c : cases) {
        const std::string file = picfix::jpegscans(c.side, c.scans, c.comps, c.runs);
        testlog_capture log;
        int w = 0, h = 0, bpp = 0;
        uint8_t *got = sys_loadimagemem((const uint8_t *)file.data(), (int32_t)file.size(), &w, &h, &bpp, 0);
        const std::string what = std::to_string(c.side) + "^2 of " + std::to_string(c.scans) + " scans";
        if (c.refusal) {
            EXPECT_EQ(got, nullptr) << what;
            EXPECT_TRUE(log.contains(c.refusal)) << what << "\n" << log.text();
            continue;
        }
        ASSERT_NE(got, nullptr) << what << "\n" << log.text();
        ASSERT_EQ(w, c.side);
        ASSERT_EQ(h, c.side);
        int64_t off = 0;
        for (int64_t i = 0; i < (int64_t)w * h * bpp; i++)
            off += got[i] != 128;
        EXPECT_EQ(off, 0) << what;
        sys_free(got);
    }
}

// The decoder holds the frame it decodes to what the frame's own LZW bytes
// can code, by the rule the header check holds every frame to over the
// file's bytes: nine bytes code at most (9 x 8 / 12 + 1) x 4096 = 28672
// pixels. The file is long enough for the header check to let both through.
TEST_F(PicRead, GifFrameIsHeldToWhatItsBytesCanCode)
{
    struct Case {
        int w, h;
        const char *line;
    };
    const Case cases[] = {
        {224, 128, "GIF refused: its frame data"},
        {28673, 1, "GIF refused: its frame at byte 36 declares 28673 x 1 pixels, more than its 9 bytes of picture "
                   "data can hold"},
    };
    for (const Case &c : cases) {
        const std::string file =
            picfix::gifscreen(1, 1, 2) + picfix::gifframe(c.w, c.h, 2, std::string(9, '\x55')) + ";";
        const std::string path = dir.at("frame.gif");
        pictest_write(path, file);
        testlog_capture log;
        image *img = img_load(path.c_str(), 0);
        EXPECT_EQ(img, nullptr) << c.w << " x " << c.h;
        EXPECT_TRUE(log.contains(c.line)) << c.w << " x " << c.h << "\n" << log.text();
        img_free(img);
    }
}
