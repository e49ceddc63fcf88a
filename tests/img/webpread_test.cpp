// The WEBP reader's walk of the chunks: an extended header (VP8X) must
// declare the size of the picture its file holds, or the file is refused
// with both sizes before libwebp sees it; one that does decodes whole.
#include "img/png.h"
#include "img/webpread.h"
#include "sys/log.h"
#include "sys/mem.h"

#include "img/picfixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The lossless picture of w x h behind an extended header declaring the
// canvas cw x ch.
std::string webptest_extended(int cw, int ch, int w, int h)
{
    const std::string picture = picfix::webplossless(w, h, 77).substr(12);
    std::string vp8x = "VP8X";
    picfix::le32(vp8x, 10);
    vp8x += std::string(4, '\0');
    for (int side : {cw, ch}) {
        picfix::le16(vp8x, (uint32_t)(side - 1) & 0xFFFF);
        vp8x += (char)((side - 1) >> 16);
    }
    std::string s = "RIFF";
    picfix::le32(s, (uint32_t)(4 + vp8x.size() + picture.size()));
    return s + "WEBP" + vp8x + picture;
}

} // namespace

TEST(WebpRead, ExtendedHeaderMustDeclareThePicturesOwnSize)
{
    struct Case {
        const char *what;
        std::string file;
        const char *reason; // null: read
    };
    const Case cases[] = {
        {"11585^2 canvas over 1 x 1", webptest_extended(11585, 11585, 1, 1),
         "its VP8X header declares 11585 x 11585 pixels, but its VP8L chunk at byte 30 holds 1 x 1"},
        {"5 x 3 canvas over 5 x 4", webptest_extended(5, 3, 5, 4),
         "its VP8X header declares 5 x 3 pixels, but its VP8L chunk at byte 30 holds 5 x 4"},
        {"5 x 3 canvas over 5 x 3", webptest_extended(5, 3, 5, 3), nullptr},
    };
    for (const Case &c : cases) {
        int64_t w = 0, h = 0;
        char why[img_whycap] = "";
        const uint8_t *bytes = (const uint8_t *)c.file.data();
        EXPECT_EQ(img_walkwebp(bytes, (int64_t)c.file.size(), &w, &h, why), c.reason ? 0 : 1) << c.what;
        EXPECT_STREQ(why, c.reason ? c.reason : "") << c.what;
        int pw = 0, ph = 0, bpp = 0;
        sys_clearreason();
        uint8_t *pixels = sys_loadimagemem(bytes, (int32_t)c.file.size(), &pw, &ph, &bpp, 0);
        if (c.reason) {
            EXPECT_EQ(pixels, nullptr) << c.what;
            EXPECT_STREQ(sys_reason(""), c.reason) << c.what;
        } else {
            ASSERT_NE(pixels, nullptr) << c.what;
            EXPECT_EQ(pw, 5) << c.what;
            EXPECT_EQ(ph, 3) << c.what;
            EXPECT_EQ(bpp, 3) << c.what;
            EXPECT_EQ(pixels[0] + pixels[5 * 3 * 3 - 1], 2 * 77) << c.what;
        }
        sys_free(pixels);
    }
}

// A lossy picture whose data stops inside its first partition: libwebp
// answers that it waits for more data, which the reader took for the
// program's quit and returned without freeing the pixels it had allocated.
TEST(WebpRead, DataCutShortIsRefusedAndItsPixelsFreed)
{
    static const char file[] =
        "\x52\x49\x46\x46\x50\x00\x00\x00\x57\x45\x42\x50\x56\x50\x38\x20"
        "\x44\x00\x00\x00\xb0\x01\x00\x9d\x01\x2a\x08\x00\x06\x00\x3d\x40"
        "\x38\x25\x00\x0e\x2a\x80\x21\xd7\x57\x43\x80\x00\xcc\xa3\xe2\x7b"
        "\x13\xf0\x3f\x71\x1f\xfb\x8a\x85\x3b\xac\xb1\xbe\x61\xeb\x38\x2f"
        "\x03\x31\xa4\x94\xa4\x3b\x82\xc8\xe6\x83\x85\x6f\x12\x55\x07\x9a"
        "\x06\x2b\xb0\x74\xc7\x82\x00\x00\x00";
    const uint64_t before = sys_memused();
    int w = 0, h = 0, bpp = 0;
    sys_clearreason();
    uint8_t *pixels = sys_loadimagemem((const uint8_t *)file, (int32_t)sizeof(file) - 1, &w, &h, &bpp, 0);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_STREQ(sys_reason(""), "it ends inside its picture data at byte 89");
    EXPECT_EQ(sys_memused(), before);
    sys_free(pixels);
}
