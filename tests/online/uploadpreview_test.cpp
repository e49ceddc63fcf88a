// The upload preview job on small raster fields and contours: its size by
// aspect, the grey of a flat relief, mirror, invert and crop, a crop that
// holds nothing ending in a failed preview, a job of an older opening
// leaving no picture behind, and a paths drawing.
#include "online/conlib.h"

#include "geom/contour.h"
#include "img/image.h"
#include "sys/thread.h"
#include "testchild.h"
#include "testlog.h"
#include "testtemp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <new>

namespace {

class UploadPreview : public ::testing::Test {
protected:
    void SetUp() override
    {
        sys_threadsinit();
        sys_threadsstart(2);
    }
    void TearDown() override
    {
        // The preview is freed before the worker threads stop, and the pointer is cleared so the
        // next test's first render does not free it a second time.
        img_free(conlib_layup.preview);
        conlib_layup.preview = nullptr;
        sys_threadsquit();
        sys_threadsdone();
    }
    // A raster record of w x h heights from f(x, y), layer 4 x 3 units.
    static conlib_previewjobrecord *raster(int w, int h, const std::function<float(int, int)> &f)
    {
        // Neither the record nor its heights image is freed here; the img_count checks below
        // expect the job itself to release the heights image.
        auto *r = new conlib_previewjobrecord{};
        r->heights = img_allocfloat("field", w, h);
        // The heights are stored row by row at index y * w + x, so f receives the column first and
        // the row second.
        float *px = (float *)r->heights->pixels;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                px[y * w + x] = f(x, y);
        // With a 4 x 3 layer the aspect is 0.75, which the size test maps to a 400 x 300 preview,
        // the size the relief tests expect.
        r->size[0] = 4.0f;
        r->size[1] = 3.0f;
        r->size[2] = 1.0f;
        r->canvasdepth = 1.0f;
        // crop[0] and crop[1] stay zero from the value-initialisation, so the crop runs from 0 to
        // 1 on both axes and keeps the whole field.
        r->crop[2] = r->crop[3] = 1.0f;
        // The record takes the current opening; a record stamped with an older opening is expected
        // to leave no picture.
        r->opening = conlib_layup.opening;
        return r;
    }
    // Runs the job on the test's thread; the stored preview, or null.
    static image *render(conlib_previewjobrecord *r)
    {
        // The old preview is cleared first, so a job that stores nothing shows up as null rather
        // than as the previous test's picture.
        img_free(conlib_layup.preview);
        conlib_layup.preview = nullptr;
        // The flag is set to 1 as if the job were queued, and the job is expected to set it back
        // to -1 once it finishes.
        conlib_layup.previewjob.store(1);
        job_genlayuppreview(r);
        EXPECT_EQ(conlib_layup.previewjob.load(), -1);
        return conlib_layup.preview;
    }
    // Only the first of the three bytes in a pixel is read; the size_t cast keeps the offset from
    // overflowing int on large images.
    static int grey(const image *img, int x, int y) { return img->pixels[3 * ((size_t)y * img->width + x)]; }
    // The mean covers columns x0 up to but not including x1 over every row, so x1 must exceed x0
    // or the division is by zero.
    static double mean(const image *img, int x0, int x1)
    {
        double sum = 0;
        for (int y = 0; y < img->height; y++)
            for (int x = x0; x < x1; x++)
                sum += grey(img, x, y);
        return sum / ((double)(x1 - x0) * img->height);
    }
};

} // namespace

TEST(UploadPreviewSize, FollowsTheAspect)
{
    const struct {
        float aspect;
        int w, h;
    } cases[] = {{0.75f, 400, 300}, {0.5f, 400, 200}, {1.0f, 300, 300}, {2.0f, 150, 300}, {0.001f, 400, 1}};
    for (const auto &c : cases) {
        int w, h;
        conlib_previewsize(c.aspect, &w, &h);
        EXPECT_EQ(w, c.w) << c.aspect;
        EXPECT_EQ(h, c.h) << c.aspect;
    }
}

TEST_F(UploadPreview, FlatReliefGreyAndBlack)
{
    const struct {
        float height;
        uint32_t flags;
        int grey;
    } cases[] = {{1.0f, 0, 190}, {0.0f, 0, 0}, {0.0f, 16, 190}, {1.0f, 16, 0}};
    for (const auto &c : cases) {
        conlib_previewjobrecord *r = raster(40, 30, [&](int, int) { return c.height; });
        r->flags = c.flags;
        image *p = render(r);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->width, 400);
        EXPECT_EQ(p->height, 300);
        EXPECT_EQ(grey(p, 200, 150), c.grey) << c.height << " " << c.flags;
    }
}

TEST_F(UploadPreview, MirrorAndCrop)
{
    // Columns 0 to 19 are high, so the left 200 columns of the 400-wide preview should be the
    // bright half.
    auto ramp = [](int x, int) { return x < 20 ? 1.0f : 0.0f; }; // high on the left
    image *plain = render(raster(40, 30, ramp));
    ASSERT_NE(plain, nullptr);
    double left = mean(plain, 0, 200), right = mean(plain, 200, 400);
    EXPECT_GT(left, right + 50);
    conlib_previewjobrecord *r = raster(40, 30, ramp);
    r->flags = 4;
    image *mirrored = render(r);
    ASSERT_NE(mirrored, nullptr);
    EXPECT_GT(mean(mirrored, 200, 400), mean(mirrored, 0, 200) + 50);
    // The crop applies to the mirrored picture: its left half is now low.
    r = raster(40, 30, ramp);
    r->flags = 4;
    // crop[2] = 0.5 keeps only the left half of the mirrored picture, which is its low side, so
    // the mean must be exactly zero.
    r->crop[2] = 0.5f;
    image *cropped = render(r);
    ASSERT_NE(cropped, nullptr);
    EXPECT_EQ(mean(cropped, 0, cropped->width), 0.0);
}

TEST_F(UploadPreview, EmptyCropFailsAndStoresNothing)
{
    // The crops are, in order: one whose right edge lies left of its left edge, one with zero
    // height, and one lying wholly past the right edge.
    const float crops[][4] = {{0.8f, 0.0f, 0.2f, 1.0f}, {0.0f, 0.7f, 1.0f, 0.7f}, {1.5f, 0.0f, 2.0f, 1.0f}};
    for (const auto &crop : crops) {
        conlib_previewjobrecord *r = raster(40, 30, [](int, int) { return 0.5f; });
        memcpy(r->crop, crop, sizeof(crop));
        int before = img_count;
        EXPECT_EQ(render(r), nullptr) << crop[0];
        // The count drops by exactly one: the job freed the heights image and stored no preview.
        EXPECT_EQ(img_count, before - 1) << "only the field copy went";
    }
    // A crop beyond the image is clamped: (-1, -1, 2, 2) keeps it whole.
    conlib_previewjobrecord *r = raster(40, 30, [](int x, int) { return x < 20 ? 1.0f : 0.0f; });
    const float wide[4] = {-1.0f, -1.0f, 2.0f, 2.0f};
    memcpy(r->crop, wide, sizeof(wide));
    image *p = render(r);
    ASSERT_NE(p, nullptr);
    EXPECT_GT(mean(p, 0, 200), mean(p, 200, 400) + 50);
}

TEST_F(UploadPreview, JobOfAnOlderOpeningLeavesNoPicture)
{
    conlib_previewjobrecord *r = raster(40, 30, [](int, int) { return 1.0f; });
    r->opening = conlib_layup.opening - 1;
    int before = img_count;
    // A flag of 1 stands for a job of the current opening, which the stale job must leave
    // untouched.
    conlib_layup.previewjob.store(1);
    job_genlayuppreview(r);
    EXPECT_EQ(conlib_layup.preview, nullptr);
    EXPECT_EQ(conlib_layup.previewjob.load(), 1) << "the current opening's job still runs";
    EXPECT_EQ(img_count, before - 1);
    // The flag is reset to -1 so no job seems pending after this test.
    conlib_layup.previewjob.store(-1);
}

TEST_F(UploadPreview, PathsDrawingAndAnEmptyContour)
{
    auto *r = new conlib_previewjobrecord{};
    r->paths = 1;
    r->size[0] = 4.0f;
    r->size[1] = 2.0f;
    r->opening = conlib_layup.opening;
    r->polys = cont_new();
    ASSERT_NE(r->polys, nullptr);
    // The line is two points of three floats each, running from x = -1.5 to x = 1.5 at y = 0.
    const float line[6] = {-1.5f, 0.0f, 0.0f, 1.5f, 0.0f, 0.0f}; // across the middle
    ASSERT_EQ(cont_addpoly(r->polys, line, 2, 0, -1, "test"), 1);
    image *p = render(r);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, 400);
    EXPECT_EQ(p->height, 200);
    // The line at y = 0 can fall between rows 99 and 100 of the 200 rows, so both rows are summed.
    EXPECT_GT(grey(p, 200, 100) + grey(p, 200, 99), 200) << "the line is drawn";
    EXPECT_EQ(grey(p, 200, 20), 0);
    r = new conlib_previewjobrecord{};
    r->paths = 1;
    r->size[0] = r->size[1] = 1.0f;
    r->opening = conlib_layup.opening;
    r->polys = cont_new();
    p = render(r);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mean(p, 0, p->width), 0.0) << "no line: black";
}

// A relief on a smooth random field against numpy, written from the
// preview's steps: within one grey level, away from the unlit border.
TEST_F(UploadPreview, ReliefMatchesTheNumpyReference)
{
    // A fixed seed keeps the phases, and so the field, the same on every run.
    std::mt19937 random(105);
    std::uniform_real_distribution<float> phase(0.0f, 6.2831853f);
    const float p[4] = {phase(random), phase(random), phase(random), phase(random)};
    conlib_previewjobrecord *r = raster(800, 600, [&](int x, int y) {
        return 0.5f + 0.2f * sinf(0.011f * (float)x + p[0]) * cosf(0.017f * (float)y + p[1]) +
               0.15f * sinf(0.023f * (float)(x + y) + p[2]) + 0.1f * cosf(0.007f * (float)y + p[3]);
    });
    r->size[2] = 0.5f;
    const std::string raw = testtemp_file("relief");
    {
        std::ofstream f(raw, std::ios::binary);
        // The file holds 800 * 600 floats of 4 bytes each, written in memory order for the
        // reference script.
        f.write((const char *)r->heights->pixels, 800 * 600 * 4);
    }
    image *preview = render(r);
    ASSERT_NE(preview, nullptr);
    ASSERT_EQ(preview->width, 400);
    ASSERT_EQ(preview->height, 300);
    std::vector<std::string> ref = testchild_ask("online/reliefref.py", raw + " 800 600 4 0.5 1");
    // The raw file is removed before the size assertion, so a failed check does not leave it
    // behind.
    std::filesystem::remove(raw);
    ASSERT_EQ(ref.size(), (size_t)(400 * 300));
    int worst = 0;
    // The one-pixel border is skipped, being the unlit border the comment above this test
    // excludes.
    for (int y = 1; y < 299; y++)
        for (int x = 1; x < 399; x++)
            worst = std::max(worst, std::abs(grey(preview, x, y) - std::stoi(ref[(size_t)y * 400 + x])));
    EXPECT_LE(worst, 1);
}
