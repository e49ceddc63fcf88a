// Reading PNG: every cut of a file is refused in time (the cuts run in a
// forked copy, so a decoder that never returns fails its cut instead of
// holding the run), chunk lengths past the bytes or the bound are refused
// before anything is allocated for them, and whole files decode to the same
// bytes as SDL2_image's own PNG reader, the oracle for the pixel layout.
#include "img/png.h"

#include "img/image.h"
#include "img/imagefile.h"
#include "sys/mem.h"
#include "sys/thread.h"

#include "testchild.h"
#include "testfolder.h"
#include "testlog.h"
#include "testpng.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/mman.h>
#include <sys/time.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

namespace {

using pngbytes = std::vector<uint8_t>;

// Outcomes a forked case reports by its exit status.
constexpr int pngtest_refused = 0, pngtest_loaded = 1, pngtest_silent = 2;

// A chunk with its length and CRC.
pngbytes pngtest_chunk(const char *type, const pngbytes &data, uint32_t declared)
{
    pngbytes out = {(uint8_t)(declared >> 24), (uint8_t)(declared >> 16), (uint8_t)(declared >> 8),
                    (uint8_t)declared};
    pngbytes td(type, type + 4);
    td.insert(td.end(), data.begin(), data.end());
    out.insert(out.end(), td.begin(), td.end());
    const uint32_t crc = (uint32_t)crc32(0, td.data(), (uInt)td.size());
    for (int i = 3; i >= 0; i--)
        out.push_back((uint8_t)(crc >> (8 * i)));
    return out;
}

pngbytes pngtest_join(std::initializer_list<pngbytes> parts)
{
    pngbytes out;
    for (const pngbytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class PngRead : public testing::Test {
protected:
    testfolder dir{"pngread"};
    pngbytes png = testpng_textfirst();

    void SetUp() override
    {
        ASSERT_FALSE(png.empty()) << "convert failed (scripts/deps.sh installs imagemagick)";
        sys_holdmutex(&img_mutex);
    }
    void TearDown() override
    {
        sys_destroymutex(img_mutex);
        img_mutex = -1;
    }
};

} // namespace

// libpng handed a file cut inside a chunk before IDAT read its stale bytes
// for ever. Every cut of the file, through the image-file loader: refused
// within a second of the processor's time, with a line that names the file.
// The cuts run one after another in a forked copy that says which cut it is
// at, so a decoder that never returns fails that cut instead of holding the
// run. The bound is each cut's own processor time, not the clock's: on a
// loaded machine a cut waits for a processor far longer than it runs (6 of
// 273 cuts outlived a second of wall time). A decoder that spins is stopped
// by the kernel at its limit; one that blocks without spinning meets the
// generous wall bound.
TEST_F(PngRead, EveryCutFileIsRefusedInTime)
{
    constexpr double wallseconds = 60.0;
    ASSERT_LT(testpng_idatat(png), png.size());
    const std::string path = dir.at("cut.png");
    // The cut under way, and the first that was not refused with its line.
    auto *shared = (std::atomic<int64_t> *)mmap(nullptr, 2 * sizeof(std::atomic<int64_t>), PROT_READ | PROT_WRITE,
                                                MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    std::atomic<int64_t> &at = shared[0], &wrong = shared[1];
    at = 0;
    wrong = 0;
    const int outcome = testchild_fork(
        [&] {
            for (size_t n = 1; n < png.size(); n++) {
                at = (int64_t)n;
                std::ofstream(path, std::ios::binary).write((const char *)png.data(), (std::streamsize)n);
                // A second of processor time for this cut: its timer's
                // signal ends the copy.
                const itimerval second = {{0, 0}, {1, 0}}, off = {};
                setitimer(ITIMER_PROF, &second, nullptr);
                testlog_capture log;
                image *img = img_load(path.c_str(), 0);
                setitimer(ITIMER_PROF, &off, nullptr);
                img_free(img);
                if ((img || !log.contains("img_load: \"" + path)) && !wrong)
                    wrong = (int64_t)n;
            }
            return wrong ? pngtest_loaded : pngtest_refused;
        },
        wallseconds);
    EXPECT_EQ(outcome, pngtest_refused) << "cut at " << (outcome == pngtest_loaded ? wrong.load() : at.load())
                                        << " of " << png.size() << ": loaded, silent or not ended in time";
    munmap(shared, 2 * sizeof(std::atomic<int64_t>));
    std::ofstream(path, std::ios::binary).write((const char *)png.data(), (std::streamsize)png.size());
    image *whole = img_load(path.c_str(), 0);
    ASSERT_NE(whole, nullptr) << "the whole file loads";
    EXPECT_EQ(whole->width, 4);
    img_free(whole);
}

// Declared lengths past the bytes or the bound, and files whose chunks do not
// make a picture: refused by the decoder itself (whoever calls it) before
// anything is allocated for them, and by the header check with the reason.
TEST_F(PngRead, ChunkLengthsAndOrderAreCheckedBeforeDecoding)
{
    const std::vector<testpng_chunk> chunks = testpng_chunks(png);
    const pngbytes signature(png.begin(), png.begin() + 8), ihdr(png.begin() + 8, png.begin() + 33);
    const size_t idat = testpng_idatat(png), iend = chunks.back().at;
    const pngbytes pixels(png.begin() + (long)idat, png.begin() + (long)iend), end(png.begin() + (long)iend, png.end());
    // 142 bytes whose iTXt declares 2^31 - 1: libpng allocated 2 GB for it.
    pngbytes itxt = pngtest_join({signature, ihdr, pngtest_chunk("iTXt", pngbytes(97, 'x'), 0x7FFFFFFF)});
    itxt.resize(142);
    auto past = [](const char *type) {
        return pngtest_chunk(type, pngbytes((size_t)img_maxpngchunk + 1, 'x'), img_maxpngchunk + 1);
    };
    struct Case {
        const char *what;
        pngbytes file;
        const char *reason;
    };
    const Case cases[] = {
        {"iTXt of 2^31 - 1 bytes", itxt, "its iTXt chunk at byte 33 declares 2147483647 bytes, past its end"},
        {"PLTE past the bound", pngtest_join({signature, ihdr, past("PLTE"), pixels, end}),
         "its PLTE chunk at byte 33 declares 8388609 bytes, more than 8388608"},
        {"tRNS past the bound", pngtest_join({signature, ihdr, past("tRNS"), pixels, end}),
         "its tRNS chunk at byte 33 declares 8388609 bytes, more than 8388608"},
        {"length past 2^31", pngtest_join({signature, ihdr, pngtest_chunk("IDAT", {}, 0x80000000u), end}),
         "its IDAT chunk at byte 33 declares 2147483648 bytes, more than"},
        {"no IDAT", pngtest_join({signature, ihdr, end}), "it has no IDAT chunk before IEND"},
        {"no IEND", pngtest_join({signature, ihdr, pixels}), "it ends before its IEND chunk"},
        {"IHDR not first", pngtest_join({signature, pixels, ihdr, end}), "it does not begin with its IHDR chunk"},
        {"no chunk type", pngtest_join({signature, ihdr, pngtest_chunk("t\x01Xt", {}, 0), pixels, end}),
         "its chunk at byte 33 has no chunk type"},
    };
    // What this process holds, which the fork starts from.
    struct rusage self = {};
    getrusage(RUSAGE_SELF, &self);
    // A second of the case's own processor time, as for the cut files: on a
    // loaded machine a case that refuses at once can wait longer than that
    // for a processor.
    constexpr rlim_t cpuseconds = 1;
    constexpr double wallseconds = 30.0;
    for (const Case &c : cases) {
        long peakkb = 0;
        const int outcome = testchild_fork(
            [&] {
                const struct rlimit cpu = {cpuseconds, cpuseconds + 1};
                if (setrlimit(RLIMIT_CPU, &cpu) != 0)
                    return pngtest_silent;
                testlog_capture log;
                int w, h, bpp;
                uint8_t *pixels = sys_loadimagemem(c.file.data(), (int32_t)c.file.size(), &w, &h, &bpp, 0);
                sys_free(pixels);
                return pixels ? pngtest_loaded : log.contains(c.reason) ? pngtest_refused : pngtest_silent;
            },
            wallseconds, &peakkb);
        EXPECT_EQ(outcome, pngtest_refused) << c.what;
        EXPECT_LT(peakkb, self.ru_maxrss + 65536) << c.what << ": the refusal allocated for the claim";
        testlog_capture log;
        sys_clearreason();
        EXPECT_EQ(img_checkheader("test", c.what, c.file.data(), (int32_t)c.file.size(), img_decodepng), 0);
        EXPECT_EQ(std::string(sys_reason("")).find(c.reason), 0u) << c.what;
        EXPECT_TRUE(log.contains(std::string("is refused: ") + c.reason)) << c.what << "\n" << log.text();
    }
}

// Metadata the decoder skips unread may be as long as the file holds: a
// 9 MB XMP packet in an iTXt was refused by the bound on the chunks that
// are read. Each such chunk before IDAT, in the picture of every cut test:
// it loads with the pixels of the file without it.
TEST_F(PngRead, AncillaryChunksOfAnyLengthAreSkipped)
{
    const size_t idat = testpng_idatat(png);
    const std::string text(9000000, 'x');
    int w = 0, h = 0, bpp = 0;
    uint8_t *want = sys_loadimagemem(png.data(), (int32_t)png.size(), &w, &h, &bpp, 0);
    ASSERT_NE(want, nullptr);
    for (const char *type : {"iTXt", "zTXt", "iCCP", "prVt"}) {
        const std::string path = dir.at("meta.png");
        {
            std::ofstream out(path, std::ios::binary);
            out.write((const char *)png.data(), (std::streamsize)idat);
            const uint32_t n = (uint32_t)text.size();
            const uint32_t crc = (uint32_t)crc32(crc32(0, (const Bytef *)type, 4), (const Bytef *)text.data(), n);
            const char length[4] = {(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
            const char check[4] = {(char)(crc >> 24), (char)(crc >> 16), (char)(crc >> 8), (char)crc};
            out.write(length, 4).write(type, 4).write(text.data(), n).write(check, 4);
            out.write((const char *)png.data() + idat, (std::streamsize)(png.size() - idat));
        }
        sys_clearreason();
        image *img = img_load(path.c_str(), 0);
        ASSERT_NE(img, nullptr) << type << ": " << sys_reason("");
        ASSERT_EQ(img->width, w) << type;
        ASSERT_EQ(img->height, h) << type;
        ASSERT_EQ(img->bytesperpixel, bpp) << type;
        EXPECT_EQ(memcmp(img->pixels, want, (size_t)w * h * bpp), 0) << type;
        img_free(img);
    }
    sys_free(want);
}

// A 2-bit palette picture of 13 x 7 with the given tRNS entries: the
// palette transparencies ImageMagick does not write.
pngbytes pngtest_palette(const pngbytes &alphas)
{
    const uint8_t ihdr[13] = {0, 0, 0, 13, 0, 0, 0, 7, 2, 3, 0, 0, 0};
    pngbytes raw;
    for (int y = 0; y < 7; y++) {
        raw.push_back(0);
        for (int x = 0; x < 4; x++)
            raw.push_back((uint8_t)(0x1B * (x + y) + 0x39));
    }
    uLongf n = compressBound((uLong)raw.size());
    pngbytes z(n);
    compress(z.data(), &n, raw.data(), (uLong)raw.size());
    z.resize(n);
    const pngbytes palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    return pngtest_join({{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
                         pngtest_chunk("IHDR", pngbytes(ihdr, ihdr + 13), 13), pngtest_chunk("PLTE", palette, 12),
                         pngtest_chunk("tRNS", alphas, (uint32_t)alphas.size()),
                         pngtest_chunk("IDAT", z, (uint32_t)z.size()),
                         pngtest_chunk("IEND", {}, 0)});
}

// Whole files of every colour type, depth, transparency and interlacing
// decode to the bytes SDL2_image's reader gives: the layout every caller was
// built on.
TEST_F(PngRead, WholeFilesDecodeAsSdlImageDoes)
{
    struct Case {
        const char *what;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"grey 1 bit", {"-threshold", "50%", "-define", "png:bit-depth=1", "-define", "png:color-type=0", "PNG:"}},
        {"grey 2 bits", {"-colorspace", "gray", "-depth", "2", "-define", "png:bit-depth=2", "-define",
                         "png:color-type=0", "PNG:"}},
        {"grey 4 bits", {"-colorspace", "gray", "-define", "png:bit-depth=4", "-define", "png:color-type=0", "PNG:"}},
        {"grey 8 bits", {"-colorspace", "gray", "-define", "png:bit-depth=8", "-define", "png:color-type=0", "PNG:"}},
        {"grey 16 bits", {"-colorspace", "gray", "-define", "png:bit-depth=16", "-define", "png:color-type=0",
                          "PNG:"}},
        {"grey and alpha", {"-alpha", "set", "-channel", "A", "-fx", "i/w", "-colorspace", "gray", "-define",
                            "png:color-type=4", "PNG:"}},
        {"grey with a transparent value", {"-colorspace", "gray", "-define", "png:bit-depth=8", "-define",
                                           "png:color-type=0", "-transparent", "black", "PNG:"}},
        {"RGB 8 bits", {"PNG24:"}},
        {"RGB 16 bits", {"PNG48:"}},
        {"RGB with a transparent colour", {"-transparent", "black", "-define", "png:color-type=2", "PNG:"}},
        {"RGBA 8 bits", {"-alpha", "set", "-channel", "A", "-fx", "i/w", "PNG32:"}},
        {"RGBA 16 bits", {"-alpha", "set", "-channel", "A", "-fx", "i/w", "PNG64:"}},
        {"palette", {"-colors", "16", "PNG8:"}},
        {"palette, one transparent entry", {"-colors", "16", "-transparent", "black", "PNG8:"}},
        {"interlaced RGB", {"-interlace", "PNG", "PNG24:"}},
    };
    std::vector<std::pair<std::string, pngbytes>> files;
    for (const Case &c : cases) {
        const std::string path = dir.at("oracle.png");
        std::vector<std::string> args = {"convert", "-size", "13x7", "gradient:red-blue", "-fill", "black", "-draw",
                                         "rectangle 0,0 3,3"};
        args.insert(args.end(), c.options.begin(), c.options.end() - 1);
        args.push_back(c.options.back() + path);
        ASSERT_EQ(testchild_run(args, 60), 0) << c.what << ": convert failed";
        std::ifstream in(path, std::ios::binary);
        files.push_back({c.what, pngbytes((std::istreambuf_iterator<char>(in)), {})});
    }
    files.push_back({"palette, translucent entries", pngtest_palette({255, 128, 0})});
    files.push_back({"palette, two transparent entries", pngtest_palette({0, 255, 0})});
    files.push_back({"palette, one transparent entry of two", pngtest_palette({255, 0})});
    for (const auto &[what, file] : files) {
        int w = 0, h = 0, bpp = 0;
        uint8_t *ours = sys_loadimagemem(file.data(), (int32_t)file.size(), &w, &h, &bpp, 0);
        ASSERT_NE(ours, nullptr) << what;
        SDL_RWops *rw = SDL_RWFromConstMem(file.data(), (int)file.size());
        SDL_Surface *s = IMG_LoadPNG_RW(rw);
        SDL_RWclose(rw);
        ASSERT_NE(s, nullptr) << what << ": " << SDL_GetError();
        EXPECT_EQ(w, s->w) << what;
        EXPECT_EQ(h, s->h) << what;
        ASSERT_EQ(bpp, s->format->BytesPerPixel) << what;
        int differ = 0;
        for (int y = 0; y < h; y++)
            differ += memcmp(ours + (size_t)y * w * bpp, (const uint8_t *)s->pixels + (size_t)y * s->pitch,
                             (size_t)w * bpp) != 0;
        EXPECT_EQ(differ, 0) << what << ": rows unlike SDL2_image's";
        SDL_FreeSurface(s);
        sys_free(ours);
    }
}

// An 8-bit grey PNG of w x h whose pixel (x, y) is (x + 7 y) % 251, made
// here: ImageMagick's policy refuses sides past 16K pixels.
pngbytes pngtest_grey(uint32_t w, uint32_t h)
{
    pngbytes raw;
    raw.reserve((size_t)(w + 1) * h);
    for (uint32_t y = 0; y < h; y++) {
        raw.push_back(0);
        for (uint32_t x = 0; x < w; x++)
            raw.push_back((uint8_t)((x + 7 * y) % 251));
    }
    uLongf n = compressBound((uLong)raw.size());
    pngbytes z(n);
    compress(z.data(), &n, raw.data(), (uLong)raw.size());
    z.resize(n);
    const pngbytes ihdr = {(uint8_t)(w >> 24), (uint8_t)(w >> 16), (uint8_t)(w >> 8), (uint8_t)w,
                           (uint8_t)(h >> 24), (uint8_t)(h >> 16), (uint8_t)(h >> 8), (uint8_t)h,
                           8, 0, 0, 0, 0};
    return pngtest_join({{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, pngtest_chunk("IHDR", ihdr, 13),
                         pngtest_chunk("IDAT", z, (uint32_t)z.size()), pngtest_chunk("IEND", {}, 0)});
}

// Through the image-file loader: a side past libpng's own default limit of
// a million pixels, within the program's, loads (it was refused as
// "damaged or cut short"); a file libpng refuses is refused with libpng's
// words, not that generic line.
TEST_F(PngRead, WideSidesLoadAndRefusalsSayLibpngsReason)
{
    pngbytes crc = pngtest_grey(40, 3);
    const size_t idat = testpng_idatat(crc);
    crc[idat + 8 + (crc[idat + 2] << 8 | crc[idat + 3])] ^= 0xFF;
    struct Case {
        const char *what;
        pngbytes file;
        uint32_t w, h;
        const char *reason; // null: loads
    };
    const Case cases[] = {
        {"1,000,001 x 3", pngtest_grey(1000001, 3), 1000001, 3, nullptr},
        {"3 x 1,000,001", pngtest_grey(3, 1000001), 3, 1000001, nullptr},
        {"IDAT of a wrong CRC", crc, 40, 3, "libpng refused it: IDAT: CRC error"},
    };
    for (const Case &c : cases) {
        const std::string path = dir.at("wide.png");
        std::ofstream(path, std::ios::binary).write((const char *)c.file.data(), (std::streamsize)c.file.size());
        sys_clearreason();
        image *img = img_load(path.c_str(), 0);
        if (c.reason) {
            EXPECT_EQ(img, nullptr) << c.what;
            EXPECT_STREQ(sys_reason(""), c.reason) << c.what;
            img_free(img);
            continue;
        }
        ASSERT_NE(img, nullptr) << c.what << ": " << sys_reason("");
        ASSERT_EQ((uint32_t)img->width, c.w) << c.what;
        ASSERT_EQ((uint32_t)img->height, c.h) << c.what;
        ASSERT_EQ(img->bytesperpixel, 1) << c.what;
        int64_t off = 0;
        for (uint32_t y = 0; y < c.h; y++)
            for (uint32_t x = 0; x < c.w; x++)
                off += img->pixels[(size_t)y * c.w + x] != (x + 7 * y) % 251;
        EXPECT_EQ(off, 0) << c.what;
        img_free(img);
    }
}
