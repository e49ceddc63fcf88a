// The TGA reader: pictures ImageMagick writes from each of the four corners,
// plain and run-length coded, in true colour, with alpha, grey and colour
// mapped, load upright and as ImageMagick reads them with their orientation
// applied; every kind SDL2_image read (the decoder before ours) loads to the
// bytes it gave, and what it refused, but for a right-hand origin, is
// refused; a file cut short is refused with the place it ends.
#include "img/png.h"
#include "sys/mem.h"

#include "testchild.h"
#include "testfolder.h"
#include "testlog.h"

#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

std::string tgatest_read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool tgatest_convert(std::vector<std::string> args)
{
    args.insert(args.begin(), "convert");
    return testchild_run(args, 60) == 0;
}

// A decoded picture, or none.
struct tgatest_picture {
    std::vector<uint8_t> pixels;
    int w = 0, h = 0, bpp = 0;
    bool loaded = false;
};

tgatest_picture tgatest_ours(const std::string &file)
{
    tgatest_picture p;
    uint8_t *pixels =
        sys_loadimagemem((const uint8_t *)file.data(), (int32_t)file.size(), &p.w, &p.h, &p.bpp, img_decodetga);
    if (pixels) {
        p.pixels.assign(pixels, pixels + (size_t)p.w * p.h * p.bpp);
        p.loaded = true;
    }
    sys_free(pixels);
    return p;
}

tgatest_picture tgatest_sdl(const std::string &file)
{
    tgatest_picture p;
    SDL_RWops *rw = SDL_RWFromConstMem(file.data(), (int)file.size());
    SDL_Surface *s = IMG_LoadTGA_RW(rw);
    SDL_RWclose(rw);
    if (!s)
        return p;
    p.w = s->w;
    p.h = s->h;
    p.bpp = s->format->BytesPerPixel;
    for (int y = 0; y < s->h; y++) {
        const uint8_t *row = (const uint8_t *)s->pixels + (size_t)y * s->pitch;
        p.pixels.insert(p.pixels.end(), row, row + (size_t)s->w * p.bpp);
    }
    p.loaded = true;
    SDL_FreeSurface(s);
    return p;
}

// Pixels of ours that differ from ImageMagick's RGBA: ours are the file's
// bytes, blue first, or grey, or palette indexes (where equal colours must
// share an index and different ones not).
int tgatest_unlike(const tgatest_picture &ours, const std::string &rgba, bool mapped)
{
    int unlike = 0;
    std::vector<int> colourof(256, -1);
    std::vector<std::pair<uint32_t, int>> indexof;
    for (int i = 0; i < ours.w * ours.h; i++) {
        const uint8_t *want = (const uint8_t *)rgba.data() + 4 * i, *got = ours.pixels.data() + (size_t)i * ours.bpp;
        const uint32_t colour = want[0] | want[1] << 8 | want[2] << 16 | (uint32_t)want[3] << 24;
        if (mapped) {
            if (colourof[got[0]] < 0)
                colourof[got[0]] = (int)colour;
            bool known = false;
            for (auto &[c, index] : indexof)
                if (c == colour)
                    known = true, unlike += index != got[0];
            if (!known)
                indexof.push_back({colour, got[0]});
            unlike += colourof[got[0]] != (int)colour;
        } else if (ours.bpp == 1) {
            unlike += got[0] != want[0];
        } else {
            bool same = got[0] == want[2] && got[1] == want[1] && got[2] == want[0];
            unlike += !same || (ours.bpp == 4 && got[3] != want[3]);
        }
    }
    return unlike;
}

class TgaRead : public testing::Test {
protected:
    testfolder dir{"tgaread"};
};

} // namespace

// Each kind is written from each corner with its rows in that corner's
// order (the picture turned over so that it reads upright), and once more,
// true colour only, with ImageMagick's rows as they are and the corner
// merely named, as its writer does. Every file must load as ImageMagick
// reads it with the orientation applied; the turned ones must also load as
// the picture itself, and those SDL2_image read (the left corners) to its
// bytes.
TEST_F(TgaRead, EveryOriginLoadsAsImageMagickReadsIt)
{
    struct Kind {
        const char *name;
        std::vector<std::string> options;
        int type, bits;
    };
    const Kind kinds[] = {
        {"true colour", {"-type", "TrueColor"}, 2, 24},
        {"alpha",
         {"-alpha", "set", "-channel", "A", "-fx", "(40+4*i)/255", "+channel", "-type", "TrueColorAlpha"},
         2,
         32},
        {"grey", {"-colorspace", "Gray", "-type", "Grayscale"}, 3, 8},
        {"colour map", {"-colors", "40", "-type", "Palette"}, 1, 8},
    };
    struct Corner {
        const char *orient;
        std::vector<std::string> turn;
        int bits; // of the descriptor
    };
    const Corner corners[] = {
        {"TopLeft", {}, 0x20},
        {"TopRight", {"-flop"}, 0x30},
        {"BottomLeft", {"-flip"}, 0x00},
        {"BottomRight", {"-flip", "-flop"}, 0x10},
    };
    const std::string source = dir.at("source.png");
    ASSERT_TRUE(tgatest_convert({"-size", "45x31", "-seed", "7", "plasma:", "-depth", "8", source}))
        << "convert failed (scripts/deps.sh installs imagemagick)";
    struct Case {
        bool rle;
        const Corner *corner;
        bool turned;
        std::string what, path, read;
    };
    for (const Kind &k : kinds) {
        std::vector<Case> cases;
        for (bool rle : {false, true})
            for (const Corner &c : corners)
                for (bool turned : {true, false}) {
                    if (!turned && k.type != 2)
                        continue;
                    const std::string n = std::to_string(cases.size());
                    cases.push_back({rle, &c, turned,
                                     std::string(k.name) + (rle ? ", run-length, " : ", ") + c.orient +
                                         (turned ? "" : ", rows as they are"),
                                     dir.at("p" + n + ".tga"), dir.at("r" + n + ".rgba")});
                }
        // The kind's files, each written from its own copy of the picture,
        // and then each read back by ImageMagick with its orientation
        // applied: two programs for the kind, where one a file took most of
        // the test's time spawning them. The picture as a top-left file
        // holds it, row by row as read, comes first.
        const std::string upright = dir.at("upright.tga"), uprightrgba = dir.at("upright.rgba");
        std::vector<std::string> args = {source};
        args.insert(args.end(), k.options.begin(), k.options.end());
        args.insert(args.end(), {"(", "+clone", "-orient", "TopLeft", "-compress", "None", "-write", "TGA:" + upright,
                                 "+delete", ")"});
        for (const Case &c : cases) {
            args.insert(args.end(), {"(", "+clone"});
            if (c.turned)
                args.insert(args.end(), c.corner->turn.begin(), c.corner->turn.end());
            args.insert(args.end(), {"-orient", c.corner->orient, "-compress", c.rle ? "RLE" : "None", "-write",
                                     "TGA:" + c.path, "+delete", ")"});
        }
        args.push_back("null:");
        ASSERT_TRUE(tgatest_convert(args)) << k.name;
        args = {"(", upright, "-depth", "8", "-write", "RGBA:" + uprightrgba, ")"};
        for (const Case &c : cases)
            args.insert(args.end(), {"(", c.path, "-auto-orient", "-depth", "8", "-write", "RGBA:" + c.read, ")"});
        args.push_back("null:");
        ASSERT_TRUE(tgatest_convert(args)) << k.name;
        const std::string picture = tgatest_read(uprightrgba);
        for (const Case &c : cases) {
            const std::string &what = c.what;
            const std::string file = tgatest_read(c.path), imagemagick = tgatest_read(c.read);
            ASSERT_GE(file.size(), 18u) << what;
            ASSERT_EQ(file[2], (char)(k.type + (c.rle ? 8 : 0))) << what;
            ASSERT_EQ(file[16], (char)k.bits) << what;
            ASSERT_EQ(file[17] & 0x30, c.corner->bits) << what;
            if (c.turned)
                ASSERT_TRUE(imagemagick == picture) << what << ": not upright to ImageMagick either";

            const tgatest_picture ours = tgatest_ours(file);
            ASSERT_TRUE(ours.loaded) << what;
            ASSERT_EQ(ours.w, 45) << what;
            ASSERT_EQ(ours.h, 31) << what;
            ASSERT_EQ(ours.bpp, k.bits / 8) << what;
            ASSERT_EQ(imagemagick.size(), (size_t)45 * 31 * 4) << what;
            EXPECT_EQ(tgatest_unlike(ours, imagemagick, k.type == 1), 0) << what;
            if (c.turned)
                EXPECT_EQ(tgatest_unlike(ours, picture, k.type == 1), 0) << what << ": not upright";
            if (!(c.corner->bits & 0x10)) {
                const tgatest_picture sdl = tgatest_sdl(file);
                ASSERT_TRUE(sdl.loaded) << what;
                EXPECT_EQ(ours.bpp, sdl.bpp) << what;
                EXPECT_TRUE(ours.pixels == sdl.pixels) << what << ": bytes unlike SDL2_image's";
            }
        }
    }
}

namespace {

// A TGA of w x h made byte by byte: the header's fields, an identifier and
// a colour map of random bytes, and random pixels; run-length coded ones in
// packets of random kinds and lengths that run on from row to row, the last
// one ending with the picture.
struct tgatest_kind {
    const char *what;
    int type, bits, maptype, maplength, mapbits, descriptor;
    int idlength = 0;
};

std::string tgatest_make(const tgatest_kind &k, int w, int h, std::mt19937 &gen)
{
    auto byte = [&] { return (char)(gen() & 255); };
    std::string s = {(char)k.idlength, (char)k.maptype, (char)k.type, 0, 0, (char)(k.maplength & 255),
                     (char)(k.maplength >> 8), (char)k.mapbits, 0, 0, 0, 0, (char)w, (char)(w >> 8), (char)h,
                     (char)(h >> 8), (char)k.bits, (char)k.descriptor};
    const int entries = k.maptype ? k.maplength * ((k.mapbits + 7) / 8) : 0;
    for (int i = 0; i < k.idlength + entries; i++)
        s += byte();
    const int bpp = (k.bits + 7) / 8;
    if (!(k.type & 8)) {
        for (int i = 0; i < w * h * bpp; i++)
            s += byte();
        return s;
    }
    for (int left = w * h; left > 0;) {
        const int run = std::min(left, 1 + (int)(gen() % 128));
        const bool repeat = gen() & 1;
        s += (char)((repeat ? 0x80 : 0) | (run - 1));
        for (int i = 0; i < (repeat ? 1 : run) * bpp; i++)
            s += byte();
        left -= run;
    }
    return s;
}

} // namespace

TEST_F(TgaRead, WhatSdlImageReadLoadsAsBefore)
{
    const tgatest_kind kinds[] = {
        {"colour map of 24 bits", 1, 8, 1, 16, 24, 0x20},
        {"colour map of 32 bits, from the bottom", 1, 8, 1, 256, 32, 0x00},
        {"run-length colour map of 16 bits", 9, 8, 1, 200, 16, 0x20},
        {"run-length colour map of 15 bits, from the bottom", 9, 8, 1, 3, 15, 0x00},
        {"15 bits", 2, 15, 0, 0, 0, 0x00},
        {"16 bits", 2, 16, 0, 0, 0, 0x21},
        {"run-length 16 bits", 10, 16, 0, 0, 0, 0x20},
        {"24 bits, an identifier", 2, 24, 0, 0, 0, 0x00, 30},
        {"run-length 24 bits", 10, 24, 0, 0, 0, 0x20},
        {"32 bits", 2, 32, 0, 0, 0, 0x08},
        {"run-length 32 bits, from the bottom", 10, 32, 0, 0, 0, 0x08},
        {"grey", 3, 8, 0, 0, 0, 0x00},
        {"run-length grey", 11, 8, 0, 0, 0, 0x20},
        {"grey with a colour map it has no use for", 3, 8, 1, 10, 24, 0x20},
        {"24 bits with a colour map of another type", 2, 24, 2, 7, 16, 0x00},
        {"no picture", 0, 8, 0, 0, 0, 0x20},
        {"type 4", 4, 8, 0, 0, 0, 0x20},
        {"type 12", 12, 8, 0, 0, 0, 0x20},
        {"true colour of 8 bits", 2, 8, 0, 0, 0, 0x20},
        {"grey of 16 bits", 3, 16, 0, 0, 0, 0x20},
        {"colour map of 16-bit indexes", 1, 16, 1, 16, 24, 0x20},
        {"colour-mapped without a map", 1, 8, 0, 0, 0, 0x20},
        {"colour map of 257 entries", 1, 8, 1, 257, 24, 0x20},
        {"colour map of 8-bit entries", 1, 8, 1, 16, 8, 0x20},
        {"colour map of 0-bit entries", 9, 8, 1, 16, 0, 0x00},
        {"interleaved rows", 2, 24, 0, 0, 0, 0x40},
        {"four-way interleaved rows", 2, 24, 0, 0, 0, 0x80},
    };
    std::mt19937 gen(1213);
    for (const tgatest_kind &k : kinds)
        for (auto [w, h] : {std::pair{7, 5}, std::pair{1, 1}, std::pair{300, 2}}) {
            const std::string file = tgatest_make(k, w, h, gen);
            testlog_capture log;
            const tgatest_picture ours = tgatest_ours(file), sdl = tgatest_sdl(file);
            const std::string what = std::string(k.what) + " " + std::to_string(w) + "x" + std::to_string(h);
            EXPECT_EQ(ours.loaded, sdl.loaded) << what << "\n" << log.text();
            if (!ours.loaded || !sdl.loaded) {
                EXPECT_TRUE(log.contains("TGA refused: its")) << what << "\n" << log.text();
                continue;
            }
            EXPECT_EQ(ours.w, sdl.w) << what;
            EXPECT_EQ(ours.h, sdl.h) << what;
            EXPECT_EQ(ours.bpp, sdl.bpp) << what;
            EXPECT_TRUE(ours.pixels == sdl.pixels) << what;
        }
}

// A file cut short anywhere is refused with the place it ends, where
// SDL2_image took missing rows for black ones.
TEST_F(TgaRead, CutFilesAreRefused)
{
    std::mt19937 gen(7);
    const std::string raw = tgatest_make({"", 2, 24, 1, 4, 24, 0x20, 9}, 40, 30, gen);
    const std::string rle = tgatest_make({"", 10, 24, 0, 0, 0, 0x20}, 40, 30, gen);
    struct Case {
        const char *what;
        std::string bytes;
        const char *line;
    };
    const Case cases[] = {
        {"header", raw.substr(0, 12), "TGA refused: it ends at byte 12, inside its 18-byte header"},
        {"identifier", raw.substr(0, 22), "TGA refused: it ends at byte 22, inside its identifier or colour map"},
        {"colour map", raw.substr(0, 30), "TGA refused: it ends at byte 30, inside its identifier or colour map"},
        {"pixels", raw.substr(0, raw.size() - 1), "inside row 30 of its 30 rows of pixels"},
        {"half the pixels", raw.substr(0, raw.size() / 2), "of its 30 rows of pixels"},
        {"run-length pixels", rle.substr(0, rle.size() / 2), "of its 30 rows of pixels"},
        {"last run-length packet", rle.substr(0, rle.size() - 1), "inside row 30 of its 30 rows of pixels"},
    };
    for (const Case &c : cases) {
        testlog_capture log;
        EXPECT_FALSE(tgatest_ours(c.bytes).loaded) << c.what;
        EXPECT_TRUE(log.contains(c.line)) << c.what << "\n" << log.text();
    }
    EXPECT_TRUE(tgatest_ours(raw).loaded);
    EXPECT_TRUE(tgatest_ours(rle).loaded);
}
