// Parametric kernels, the blur through convolution and the CPU masked blur:
// profile values at known distances, kernel sizes and aspect, the box and
// smooth blurs against their definitions, the masked blur against a
// one-pixel-at-a-time reference (cap, one zero radius, edges), and the
// path choice and refusals.
#include "img/blur.h"

#include "img/profile.h"
#include "imgfixture.h"
#include "render/gl.h"
#include "sys/config.h"
#include "sys/thread.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

// Four workers for the whole suite, so bands really run on them.
class Blur : public ImgTest<4> {
protected:
    // Wraps the given floats as a 4-byte-per-pixel image named "field"; every caller passes
    // exactly w*h values (54 for 9x6, 120 for 12x10).
    image *field(int w, int h, const std::vector<float> &values)
    {
        return keep(img_alloc("field", w, h, 4, values.data()));
    }
};

// Each case names a profile with its aspect, diameter, depth and a, b, c, then the kernel size and
// probe values it must produce. The smooth cone of diameter 4 gives a 5x5 kernel: 1 at the centre,
// 0.5 one pixel out (half the radius of 2), 0 at two pixels.
TEST_F(Blur, ParametricProfiles)
{
    struct Probe {
        int x, y;
        float value;
    };
    struct Case {
        const char *what;
        int profile;
        float aspect, diameter, depth, a, b, c;
        int width, height;
        std::vector<Probe> probes;
    };
    // Aspect 2 doubles the height to 9, so offset 2 along y equals offset 1 along x (both 0.5).
    // With a=2 and b=3, half the radius gives (1-0.5)^2*3 = 0.75. A zero diameter leaves a 1x1
    // kernel holding the middle value.
    const Case cases[] = {
        {"box of 0.04", img_profilebox, 1, 4, 0, 0, 1, 0, 5, 5, {{0, 0, 0.04f}, {2, 2, 0.04f}, {4, 3, 0.04f}}},
        {"smooth cone at 0, half and full radius", img_profilesmooth, 1, 4, 0, 1, 1, 0, 5, 5,
         {{2, 2, 1.0f}, {3, 2, 0.5f}, {4, 2, 0.0f}, {2, 0, 0.0f}}},
        {"aspect 2 doubles the height", img_profilesmooth, 2, 4, 0, 1, 1, 0, 5, 9,
         {{2, 4, 1.0f}, {2, 6, 0.5f}, {2, 8, 0.0f}, {3, 4, 0.5f}}},
        {"smooth cone to a power, scaled", img_profilesmooth, 1, 4, 0, 2, 3, 0, 5, 5, {{2, 2, 3.0f}, {3, 2, 0.75f}}},
        {"tapered rim of 45 degrees", img_profiletapered, 1, 4.5f, 1, 45, 1, 2, 9, 9,
         {{4, 4, 0.0f}, {6, 4, 0.0f}, {7, 4, -0.75f}, {8, 4, -2.0f}, {8, 8, -2.0f}}},
        {"rounded rim", 1, 1, 6, 0, 1, 1, -0.5f, 7, 7, {{3, 3, 0.0f}, {5, 3, 0.0f}, {6, 3, -1.0f}, {0, 0, -0.5f}}},
        {"zero diameter leaves the middle", img_profilesmooth, 1, 0, 0, 1, 1, 0, 1, 1, {{0, 0, 1.0f}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The kernel is named "para" followed by its width and height, as checked below.
        image *k = keep(img_scalarparametric(c.profile, c.aspect, c.diameter, c.depth, c.a, c.b, c.c));
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->width, c.width);
        EXPECT_EQ(k->height, c.height);
        EXPECT_EQ(std::string(k->name), "para" + std::to_string(c.width) + "x" + std::to_string(c.height));
        for (const Probe &p : c.probes)
            EXPECT_NEAR(imgfixture_at(k, p.x, p.y), p.value, 1e-5f) << "pixel " << p.x << "," << p.y;
    }
}

// Aspect 1.5 and diameter 8 give 9 by 13 taps (117 in all), and the taps sum to the scale b=2.
// Column 4 is the centre, so columns 3 and 5 mirror each other.
TEST_F(Blur, GaussianSumsToItsScaleAndFallsOff)
{
    image *k = keep(img_scalarparametric(img_profilegauss, 1.5f, 8, 0, 1, 2, 0));
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->width, 9);
    ASSERT_EQ(k->height, 13);
    // Summed in double so rounding over 117 float taps stays well inside the 1e-5 tolerance.
    double sum = 0;
    for (int y = 0; y < k->height; y++)
        for (int x = 0; x < k->width; x++)
            sum += imgfixture_at(k, x, y);
    EXPECT_NEAR(sum, 2.0, 1e-5);
    EXPECT_GT(imgfixture_at(k, 4, 6), imgfixture_at(k, 5, 6));
    EXPECT_FLOAT_EQ(imgfixture_at(k, 3, 6), imgfixture_at(k, 5, 6));
    // The same offset counts less along the stretched axis.
    EXPECT_GT(imgfixture_at(k, 4, 7), imgfixture_at(k, 5, 6));
}

// Zero aspect, negative, NaN and huge diameters are each refused, and the count of 4 shows each
// refusal logs exactly one line.
TEST_F(Blur, ParametricRefusesUnusableSizes)
{
    testlog_capture cap;
    EXPECT_EQ(img_scalarparametric(img_profilebox, 0, 4, 0, 0, 1, 0), nullptr);
    EXPECT_EQ(img_scalarparametric(img_profilebox, 1, -4, 0, 0, 1, 0), nullptr);
    EXPECT_EQ(img_scalarparametric(img_profilebox, 1, NAN, 0, 0, 1, 0), nullptr);
    EXPECT_EQ(img_scalarparametric(img_profilebox, 1, 1e9f, 0, 0, 1, 0), nullptr);
    EXPECT_EQ(cap.count("img_scalarparametric: no kernel"), 4);
}

// Radius 1 with profile 0 is a 3x3 box. The expected value clamps each neighbour into the 7x5
// image, so edge pixels repeat rather than count as zero, then divides by 9.
TEST_F(Blur, BoxBlurAveragesTheNeighbourhoodRepeatingEdges)
{
    image *img = random("field", 7, 5, 11, -1, 2);
    image *out = keep(img_scalarblur(img, 1, 0));
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->name, "field.cnv[para3x3]");
    for (int y = 0; y < 5; y++) {
        for (int x = 0; x < 7; x++) {
            float sum = 0;
            for (int j = -1; j <= 1; j++)
                for (int i = -1; i <= 1; i++)
                    sum += imgfixture_at(img, std::clamp(x + i, 0, 6), std::clamp(y + j, 0, 4));
            EXPECT_NEAR(imgfixture_at(out, x, y), sum / 9, 1e-5f) << x << "," << y;
        }
    }
}

// A uniform 0.7 field must stay 0.7 under a radius-2.5 smooth kernel (7x7). Radius 0 must copy
// exactly, and a negative radius returns null with a log line.
TEST_F(Blur, SmoothBlurKeepsAUniformFieldAndAZeroRadiusCopies)
{
    image *flat = field(9, 6, std::vector<float>(54, 0.7f));
    image *smooth = keep(img_scalarblur(flat, 2.5f, 1));
    ASSERT_NE(smooth, nullptr);
    EXPECT_STREQ(smooth->name, "field.cnv[para7x7]");
    for (int i = 0; i < 54; i++)
        EXPECT_NEAR(((float *)smooth->pixels)[i], 0.7f, 1e-5f);
    image *img = random("field", 5, 4, 3, 0, 1);
    image *same = keep(img_scalarblur(img, 0, 1));
    ASSERT_NE(same, nullptr);
    for (int i = 0; i < 20; i++)
        EXPECT_FLOAT_EQ(((float *)same->pixels)[i], ((float *)img->pixels)[i]);
    testlog_capture cap;
    EXPECT_EQ(img_scalarblur(img, -1, 0), nullptr);
    EXPECT_TRUE(cap.contains("img_scalarblur: bad radius"));
}

// The table index is the squared distance, so 1024 entries cover distance 32 and index 256 is
// distance 16, where the smoothstep is 0.5. The loop checks the table never rises.
TEST(BlurFalloff, TableIsTheSmoothstepOfTheDistance)
{
    float table[img_falloffsize];
    img_fillfalloff(table);
    EXPECT_FLOAT_EQ(table[0], 1.0f);
    EXPECT_FLOAT_EQ(table[256], 0.5f); // distance 16 of 32
    EXPECT_NEAR(table[1023], 0.0f, 1e-5f);
    for (int k = 1; k < img_falloffsize; k++)
        ASSERT_LE(table[k], table[k - 1]);
}

// The masked blur one pixel at a time, one loop over every tap, as plainly
// as possible: radii capped at 32, then scaled by the mask and capped again;
// an axis of zero scaled radius has only the offset 0.
static std::vector<float> bl_maskreference(const image *img, const image *mask, float xr, float yr)
{
    float table[img_falloffsize];
    img_fillfalloff(table);
    // The first cap applies before the mask scales the radii, so a mask value below 1 shrinks an
    // already capped radius.
    xr = std::min(xr, 32.0f);
    yr = std::min(yr, 32.0f);
    const int w = img->width, h = img->height;
    std::vector<float> out((size_t)w * h);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            float m = imgfixture_at(mask, x, y);
            // The second cap only matters for mask values above 1.
            float rx = std::min(xr * m, 32.0f), ry = std::min(yr * m, 32.0f);
            // Pixels whose scaled radii are nearly zero are copied unchanged, which is how a zero
            // mask gives an exact copy.
            if (rx + ry < 0.01f) {
                out[(size_t)y * w + x] = imgfixture_at(img, x, y);
                continue;
            }
            // Tap half-widths round up, so radius 2.5 reaches offsets -3..3; a zero radius gives
            // only offset 0 on that axis.
            int hx = (int)std::ceil(rx), hy = (int)std::ceil(ry);
            double wsum = 0, vsum = 0;
            for (int j = -hy; j <= hy; j++) {
                for (int i = -hx; i <= hx; i++) {
                    // Offsets are scaled so the rim lands at 31. For rx=3 and i=3, sx=31 and
                    // s=961, an index inside the table; a corner can reach 1922, so s is clamped
                    // to 1023.
                    float sx = rx > 0 ? i * 31 / rx : 0, sy = ry > 0 ? j * 31 / ry : 0;
                    float s = sx * sx + sy * sy;
                    float wt = table[std::min((int)std::min(s, 2000.0f), 1023)];
                    // The weight always counts toward wsum, even for taps outside the image or on
                    // negative pixels. Those taps add nothing to vsum, so borders and negative
                    // values darken the result as if they were zeros.
                    wsum += wt;
                    int px = x + i, py = y + j;
                    if (px >= 0 && px < w && py >= 0 && py < h && imgfixture_at(img, px, py) >= 0)
                        vsum += wt * imgfixture_at(img, px, py);
                }
            }
            out[(size_t)y * w + x] = (float)(vsum / wsum);
        }
    }
    return out;
}

// Every case compares the library result with the reference above, pixel by pixel, within 5e-5.
TEST_F(Blur, MaskBlurMatchesThePerPixelDefinition)
{
    struct Case {
        const char *what;
        int w, h;
        float xr, yr;
        float masklo, maskhi;
    };
    const Case cases[] = {
        {"round radius, varying mask", 23, 17, 3, 3, 0, 1},
        {"x radius 0 blurs only along y", 19, 21, 0, 4, 0.2f, 1},
        {"y radius 0 blurs only along x", 21, 9, 2.5f, 0, 0.2f, 1},
        {"elliptic radius", 30, 12, 5, 1.5f, 0, 1},
        {"radii above 32 are capped", 70, 5, 40, 40, 0.5f, 1},
        {"a taller field than bands", 6, 40, 2, 2, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        image *img = random("field", c.w, c.h, 5 + c.w, -0.3f, 1.0f); // some negative values act as 0
        image *mask = random("field", c.w, c.h, 9 + c.h, c.masklo, c.maskhi);
        std::vector<float> expect = bl_maskreference(img, mask, c.xr, c.yr);
        image *out = keep(img_scalarmaskblur(img, mask, c.xr, c.yr));
        ASSERT_NE(out, nullptr);
        // The blurred image keeps the input's name.
        EXPECT_STREQ(out->name, img->name);
        for (size_t i = 0; i < expect.size(); i++)
            ASSERT_NEAR(((float *)out->pixels)[i], expect[i], 5e-5f) << "pixel " << i;
    }
}

// A zero mask must copy bit for bit. With all ones, pixel (6,5) is at least 2 pixels from every
// edge, so it stays 1. The edge column loses taps to the border and drops below 0.99, and the
// corner loses more.
TEST_F(Blur, MaskBlurZeroMaskCopiesAndBordersDarken)
{
    image *img = random("field", 12, 10, 21, 0, 1);
    image *zero = field(12, 10, std::vector<float>(120, 0.0f));
    image *copy = keep(img_scalarmaskblur(img, zero, 6, 6));
    ASSERT_NE(copy, nullptr);
    for (int i = 0; i < 120; i++)
        EXPECT_EQ(((float *)copy->pixels)[i], ((float *)img->pixels)[i]);

    image *ones = field(12, 10, std::vector<float>(120, 1.0f));
    image *out = keep(img_scalarmaskblur(ones, ones, 2, 2));
    ASSERT_NE(out, nullptr);
    EXPECT_NEAR(imgfixture_at(out, 6, 5), 1.0f, 1e-6f);
    EXPECT_LT(imgfixture_at(out, 0, 5), 0.99f);
    EXPECT_LT(imgfixture_at(out, 0, 0), imgfixture_at(out, 0, 5));
}

// The GPU setting and GL limits are forced on so that only the work size can keep the call on the
// CPU. The logged figure is w*h*xr*yr/2^20: 100*100*8*8/1048576 = 0.610352, under one.
TEST_F(Blur, MaskBlurUnderOneMegapixelOfWorkStaysOnTheCpu)
{
    const int saved[4] = {cfg_geti(cfg_gpuconvo), gl_framebuffers, gl_maxtexturesize, gl_maxrenderbuffersize};
    cfg_seti(cfg_gpuconvo, 1);
    gl_framebuffers = 1;
    gl_maxtexturesize = gl_maxrenderbuffersize = 4096;
    image *img = random("field", 100, 100, 2, 0, 1);
    image *mask = random("field", 100, 100, 4, 0, 1);
    testlog_capture cap;
    image *out = keep(img_scalarmaskblur(img, mask, 8, 8));
    // Restored before any ASSERT, so a failing check cannot leave the forced GL limits for later
    // tests.
    cfg_seti(cfg_gpuconvo, saved[0]);
    gl_framebuffers = saved[1];
    gl_maxtexturesize = saved[2];
    gl_maxrenderbuffersize = saved[3];
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(cap.contains("CPU image masked blur img=(100,100) rad=(8.000000,8.000000) Mpx=0.610352"));
}

// A mask of another size, a mask of 1 byte per pixel, a negative radius and an infinite radius are
// each refused; the two radius errors share one log line.
TEST_F(Blur, MaskBlurRefusesBadArguments)
{
    image *img = random("field", 8, 8, 1, 0, 1);
    image *small = random("field", 4, 8, 1, 0, 1);
    image *bytes = keep(img_alloc("bytes", 8, 8, 1));
    testlog_capture cap;
    EXPECT_EQ(img_scalarmaskblur(img, small, 2, 2), nullptr);
    EXPECT_EQ(img_scalarmaskblur(img, bytes, 2, 2), nullptr);
    EXPECT_EQ(img_scalarmaskblur(img, img, -1, 2), nullptr);
    EXPECT_EQ(img_scalarmaskblur(img, img, 2, INFINITY), nullptr);
    EXPECT_TRUE(cap.contains("img_scalarmaskblur: mask 4x8 does not match image 8x8"));
    EXPECT_TRUE(cap.contains("not a scalar field"));
    EXPECT_EQ(cap.count("img_scalarmaskblur: bad radii"), 2);
}
