// The JPEG reader admits large progressive pictures: a picture of several
// scans keeps its coefficients beside its pixels while it decodes, twice
// the pixels' bytes under 4:4:4 sampling, and a picture of 36 or 45 Mpx is
// held only to reaching those coefficients with its bytes, however many
// megabytes they take.
#include "img/imagefile.h"
#include "sys/mem.h"

#include "img/picfixtures.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A w x h progressive JPEG of three components, all of level 128, its luma
// sampled `sampling` x `sampling` (1: 4:4:4, 2: 4:2:0), in the least data
// a picture of several scans holds: an interleaved DC scan of a bit a
// block, then an AC scan of each component in end-of-band runs. Made byte
// by byte in a few milliseconds, where ImageMagick, whose pixel cache the
// system's policy holds to 256 MB, takes 5 to 14 s for a picture this
// large, and libjpeg's encoder 1 to 3 s.
std::string jpegreadtest_progressive(int w, int h, int sampling)
{
    std::string s = "\xFF\xD8" + picfix::jpegtables() + "\xFF\xC2";
    picfix::be16(s, 17);
    s += '\x08';
    picfix::be16(s, (uint32_t)h);
    picfix::be16(s, (uint32_t)w);
    s += '\x03';
    for (int c = 1; c <= 3; c++)
        s += std::string{(char)c, (char)(c == 1 ? sampling << 4 | sampling : 0x11), '\0'};
    s += "\xFF\xDA";
    picfix::be16(s, 12);
    s += '\x03';
    for (int c = 1; c <= 3; c++)
        s += std::string{(char)c, '\0'};
    s += std::string("\x00\x00\x00", 3);
    const int64_t mcu = 8 * sampling, mcus = (w + mcu - 1) / mcu * ((h + mcu - 1) / mcu);
    s += std::string((size_t)((mcus * (sampling * sampling + 2) + 7) / 8), '\0');
    for (int c = 1; c <= 3; c++) {
        const int64_t cw = c == 1 ? w : (w + sampling - 1) / sampling, ch = c == 1 ? h : (h + sampling - 1) / sampling;
        s += std::string("\xFF\xDA\x00\x08\x01", 5) + (char)c + std::string("\x00\x01\x3F\x00", 4);
        s += picfix::jpegeobruns((cw + 7) / 8 * ((ch + 7) / 8));
    }
    return s + "\xFF\xD9";
}

} // namespace

// Progressive pictures of 24, 36 and 45 Mpx in 4:4:4 and 4:2:0 decode,
// every pixel of level 128. A 4:4:4 picture over 35 Mpx was refused for
// keeping more coefficients than its pixels' bytes and 100 MB; these keep
// as many as a progressive picture of their size keeps, in the fewest
// bytes that reach them. The pictures are decoded as the image-file loader
// decodes them, without its copy into an image, whose page faults would
// double the test's time for nothing it checks.
TEST(JpegRead, LargeProgressivePicturesLoad)
{
    struct Case {
        int w, h, sampling;
    };
    const Case cases[] = {
        {6000, 4000, 1}, {6000, 4000, 2}, {7360, 4912, 1}, {7360, 4912, 2}, {8256, 5504, 1}, {8256, 5504, 2},
    };
    for (const Case &c : cases) {
        const std::string what =
            std::to_string(c.w) + " x " + std::to_string(c.h) + (c.sampling == 1 ? " 4:4:4" : " 4:2:0");
        const std::string file = jpegreadtest_progressive(c.w, c.h, c.sampling);
        const uint8_t *bytes = (const uint8_t *)file.data();
        testlog_capture log;
        ASSERT_EQ(img_checkheader("test", "progressive.jpg", bytes, (int32_t)file.size(), img_decodeany), 1)
            << what << "\n" << log.text();
        int w = 0, h = 0, bpp = 0;
        uint8_t *pixels =
            sys_loadimagemem(bytes, (int32_t)file.size(), &w, &h, &bpp, img_decodeany, img_maxfilepixels);
        ASSERT_NE(pixels, nullptr) << what << "\n" << log.text();
        EXPECT_EQ(w, c.w) << what;
        EXPECT_EQ(h, c.h) << what;
        ASSERT_EQ(bpp, 3) << what;
        const std::string grey((size_t)c.w * 3, (char)128);
        int off = 0;
        for (int y = 0; y < h; y++)
            off += memcmp(pixels + (size_t)y * w * 3, grey.data(), grey.size()) != 0;
        EXPECT_EQ(off, 0) << what << ": rows not of level 128";
        sys_free(pixels);
    }
}
