// Contour producers and their bad input: the iso-line of a field (blocks,
// holes, regions against the border, short curves dropped, non-finite fields
// refused, points checked against scikit-image), the maximum raster of a
// polyline, draping within a depth window, surface clipping wholly below and
// above, and polylines of no points refused.
#include "geom/contour.h"
#include "geom/drape.h"
#include "img/image.h"
#include "img/rasterize.h"
#include "ownedptr.h"
#include "testchild.h"
#include "testlog.h"
#include "testtemp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <unistd.h>
#include <vector>

namespace {
// A w x h field of 0 with the given pixel boxes {x0, y0, x1, y1} (ends
// excluded) set to value.
img_ptr cs_field(int w, int h, std::initializer_list<std::array<int, 4>> boxes, float value = 1)
{
    img_ptr f(img_allocfloat("field", w, h));
    float *p = (float *)f->pixels;
    for (int i = 0; i < w * h; i++)
        p[i] = 0;
    for (const auto &b : boxes)
        for (int y = b[1]; y < b[3]; y++)
            for (int x = b[0]; x < b[2]; x++)
                p[y * w + x] = value;
    return f;
}

double cs_area(const contour *c, uint32_t i)
{
    uint32_t first = 0;
    for (uint32_t k = 0; k < i; k++)
        first += c->vertcount[k];
    return cont_polyarea(c->verts + 3 * first, c->vertcount[i]);
}
} // namespace

// Traced at 0.5 in pixel units (scale w, h), unthinned: the crossings lie
// half way between pixel centres, so an n x n block is an n x n square with
// its four corners cut by triangles of area 1/8, and a hole of zeros is the
// same shape turned the other way.
TEST(ContourSources, FromImageTracesBlocksAndHoles)
{
    struct Case {
        const char *what;
        std::vector<std::array<int, 4>> ones, zeros; // boxes set to 1, then back to 0
        int side;                  // field side in pixels
        std::vector<double> areas; // unsigned in pixels, largest first
        bool opposite;             // the second turns against the first
    };
    const Case cases[] = {
        {"7 x 7 block", {{4, 4, 11, 11}}, {}, 16, {48.5}, false},
        {"block with a 3 x 3 hole", {{4, 4, 11, 11}}, {{6, 6, 9, 9}}, 16, {48.5, 8.5}, true},
        {"two blocks", {{1, 1, 8, 8}, {10, 10, 13, 13}}, {}, 16, {48.5, 8.5}, false},
        // Measured in field widths, a lone pixel's diamond on a 3072 field
        // (9.2e-4 long, area over length 5.8e-5) is both short and narrow;
        // the block (8.7e-3 long) is not.
        {"short and narrow dropped", {{4, 4, 11, 11}, {13, 2, 14, 3}}, {}, 3072, {48.5}, false},
    };
    const float offset[3] = {0, 0, 0};
    for (const Case &c : cases) {
        const float scale[3] = {(float)c.side, (float)c.side, 1};
        img_ptr f = cs_field(c.side, c.side, {});
        float *p = (float *)f->pixels;
        for (const auto &b : c.ones)
            for (int y = b[1]; y < b[3]; y++)
                for (int x = b[0]; x < b[2]; x++)
                    p[y * c.side + x] = 1;
        for (const auto &b : c.zeros)
            for (int y = b[1]; y < b[3]; y++)
                for (int x = b[0]; x < b[2]; x++)
                    p[y * c.side + x] = 0;
        cont_ptr out(cont_fromimage(f.get(), 0.5f, scale, offset, 2.0f, 0, 1e9f, 0));
        ASSERT_NE(out, nullptr) << c.what;
        ASSERT_EQ(out->numpolys, c.areas.size()) << c.what;
        std::vector<double> areas;
        for (uint32_t i = 0; i < out->numpolys; i++)
            areas.push_back(cs_area(out.get(), i));
        std::vector<double> sorted = areas;
        std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return std::fabs(a) > std::fabs(b); });
        for (size_t i = 0; i < sorted.size(); i++)
            EXPECT_NEAR(std::fabs(sorted[i]), c.areas[i], 1e-3) << c.what << " polyline " << i;
        if (sorted.size() == 2)
            EXPECT_EQ(sorted[0] * sorted[1] < 0, c.opposite) << c.what;
        for (uint32_t i = 0; i < out->numpolys; i++)
            EXPECT_TRUE(out->closed[i]) << c.what;
    }
}

// A block that runs into the image's side has no crossing there, so its
// outline is open. The scan meets the block's top edge first (pixel row 1);
// the walk goes forward from that start to one end of the outline, then
// backward from the start to the other, and the two runs are joined into one
// polyline that keeps the inside on the same side as a closed outline (the
// right, walking with y growing by row). Crossings of 0 and 1 at 0.5 lie on
// pixel boundaries: whole numbers in the image plane.
TEST(ContourSources, FromImageJoinsARegionOnTheBorder)
{
    struct Case {
        const char *what;
        std::array<int, 4> block;
        std::vector<std::array<float, 2>> points;
    };
    const Case cases[] = {
        // Start (0.5, 2) is an end: forward finds nothing beyond the side.
        {"against the first column",
         {0, 2, 3, 5},
         {{0.5f, 5}, {1.5f, 5}, {2.5f, 5}, {3, 4.5f}, {3, 3.5f}, {3, 2.5f}, {2.5f, 2}, {1.5f, 2}, {0.5f, 2}}},
        // Start (5.5, 2) is the second point: (6.5, 2) comes from the
        // backward run; the last column's edges are not examined.
        {"against the last column",
         {5, 2, 8, 5},
         {{6.5f, 2}, {5.5f, 2}, {5, 2.5f}, {5, 3.5f}, {5, 4.5f}, {5.5f, 5}, {6.5f, 5}}},
        // Against the last row, whose horizontal edges are not examined:
        // start (2.5, 5) lies inside the run; forward goes down the left side.
        {"against the last row",
         {2, 5, 5, 8},
         {{5, 6.5f}, {5, 5.5f}, {4.5f, 5}, {3.5f, 5}, {2.5f, 5}, {2, 5.5f}, {2, 6.5f}}},
    };
    const float scale[3] = {8, 8, 1}, offset[3] = {0, 0, 0};
    for (const Case &c : cases) {
        img_ptr f = cs_field(8, 8, {c.block});
        cont_ptr out(cont_fromimage(f.get(), 0.5f, scale, offset, 2.0f, 0, 1e9f, 0));
        ASSERT_NE(out, nullptr) << c.what;
        ASSERT_EQ(out->numpolys, 1u) << c.what;
        EXPECT_FALSE(out->closed[0]) << c.what;
        ASSERT_EQ(out->vertcount[0], c.points.size()) << c.what;
        for (size_t k = 0; k < c.points.size(); k++) {
            EXPECT_NEAR(out->verts[3 * k], c.points[k][0], 1e-5) << c.what << " point " << k;
            EXPECT_NEAR(out->verts[3 * k + 1], c.points[k][1], 1e-5) << c.what << " point " << k;
            EXPECT_EQ(out->verts[3 * k + 2], 0.5f) << c.what << " point " << k;
        }
    }
}

TEST(ContourSources, FromImageRefusesNonFiniteFieldsWithAnEmptyContour)
{
    const float scale[3] = {16, 16, 1}, offset[3] = {0, 0, 0};
    // The field is checked row by row as it is scanned: a bad value in the
    // first row, inside, and at the end of the last row, which is only read
    // as the row below the last one scanned; -infinity too.
    for (float bad : {NAN, INFINITY, -INFINITY})
        for (int at : {3, 4096 + 17, 80 * 80 - 1}) {
            img_ptr f = cs_field(80, 80, {{4, 4, 70, 70}});
            ((float *)f->pixels)[at] = bad;
            testlog_capture log;
            cont_ptr out(cont_fromimage(f.get(), 0.5f, scale, offset, 2.0f, 0, 1e9f, 0));
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->numpolys, 0u) << bad << " at " << at;
            EXPECT_TRUE(log.contains("cont_fromimage:")) << bad << " at " << at;
        }
}

// Tracing into one reused contour, as a loop over many levels does, gives
// at each level exactly the polylines of a new contour from cont_fromimage,
// whatever the contour held before; an unusable field leaves it empty.
TEST(ContourSources, FromImageIntoAReusedContourMatchesANewOne)
{
    const float scale[3] = {16, 16, 1}, offset[3] = {0, 0, 0};
    img_ptr f = cs_field(16, 16, {{1, 1, 8, 8}, {10, 3, 15, 15}}, 0.5f);
    float *p = (float *)f->pixels;
    for (int x = 0; x < 16; x++)
        p[x] += 0.04f * x; // levels cross the two blocks and the sloping floor differently
    cont_ptr reused(cont_new());
    ASSERT_NE(reused, nullptr);
    for (float t : {0.25f, 0.05f, 0.5f, 0.45f, 2.0f, 0.3f}) {
        cont_ptr fresh(cont_fromimage(f.get(), t, scale, offset, 0.999f, 0, 1e9f, 0));
        ASSERT_NE(fresh, nullptr);
        cont_fromimageinto(reused.get(), f.get(), t, scale, offset, 0.999f, 0, 1e9f, 0);
        ASSERT_EQ(reused->numpolys, fresh->numpolys) << t;
        uint32_t verts = 0;
        for (uint32_t i = 0; i < fresh->numpolys; i++) {
            EXPECT_EQ(reused->vertcount[i], fresh->vertcount[i]) << t << " polyline " << i;
            EXPECT_EQ(reused->closed[i], fresh->closed[i]) << t << " polyline " << i;
            EXPECT_EQ(reused->link[i], fresh->link[i]) << t << " polyline " << i;
            verts += fresh->vertcount[i];
        }
        EXPECT_EQ(0, memcmp(reused->verts, fresh->verts, (size_t)verts * 3 * sizeof(float))) << t;
    }
    testlog_capture log;
    p[3] = NAN;
    cont_fromimageinto(reused.get(), f.get(), 0.25f, scale, offset, 0.999f, 0, 1e9f, 0);
    EXPECT_EQ(reused->numpolys, 0u);
    EXPECT_TRUE(log.contains("cont_fromimage:"));
}

// A 16 x 16 field over the world box 0..16 (one unit a pixel, z 0..1).
TEST(ContourSources, RasterizePolyMaxRaisesNeverLowersAndSkipsOutside)
{
    const float size[3] = {16, 16, 1}, origin[3] = {0, 0, 0};
    struct Case {
        const char *what;
        std::vector<float> verts;
        int rect[4];
        int raised; // pixels that change
    };
    // The field is 0 but for pixel (5, 8), which holds 0.9.
    const Case cases[] = {
        {"level run along row 8", {2.5f, 8.5f, 0.5f, 12.5f, 8.5f, 0.5f}, {2, 8, 13, 9}, 10},
        {"run leaving the field on both sides", {-5.5f, 3.5f, 0.25f, 20.5f, 3.5f, 0.25f}, {-5, 3, 21, 4}, 16},
        {"column", {7.5f, 1.5f, 0.75f, 7.5f, 4.5f, 0.75f}, {7, 1, 8, 5}, 4},
        {"wholly outside", {-9, -9, 1, -3, -4, 1}, {-9, -9, -2, -3}, 0},
    };
    for (const Case &c : cases) {
        img_ptr f = cs_field(16, 16, {});
        float *p = (float *)f->pixels;
        p[8 * 16 + 5] = 0.9f;
        int rect[4] = {};
        img_rasterizepolymax(f.get(), size, origin, (int)c.verts.size() / 3, c.verts.data(), rect);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(rect[k], c.rect[k]) << c.what << " bound " << k;
        int raised = 0;
        for (int i = 0; i < 256; i++)
            if (i != 8 * 16 + 5 && p[i] != 0)
                raised++;
        EXPECT_EQ(raised, c.raised) << c.what;
        EXPECT_EQ(p[8 * 16 + 5], 0.9f) << c.what << ": never lowered";
    }
    // A single point reports the empty box and raises its own pixel.
    img_ptr f = cs_field(16, 16, {});
    const float one[3] = {3.5f, 2.5f, 0.5f};
    int rect[4] = {};
    img_rasterizepolymax(f.get(), size, origin, 1, one, rect);
    EXPECT_EQ(rect[0], 99999);
    EXPECT_EQ(rect[3], -99999);
    EXPECT_EQ(((float *)f->pixels)[2 * 16 + 3], 0.5f);
}

// A level polyline at height 0.5 over a flat field: kept whole (and closed)
// when the surface is above it, dropped when the surface is below.
TEST(ContourSources, SampleImageWhollyBelowAndAbove)
{
    const float size[3] = {16, 16, 1}, origin[3] = {0, 0, 0};
    const float ring[] = {2, 2, 0.5f, 2, 12, 0.5f, 12, 12, 0.5f, 12, 2, 0.5f, 2, 2, 0.5f};
    struct Case {
        float surface;
        uint32_t polys;
    };
    for (const Case &c : {Case{0.8f, 1}, Case{0.2f, 0}}) {
        img_ptr f = cs_field(16, 16, {{0, 0, 16, 16}}, c.surface);
        cont_ptr src(cont_new());
        ASSERT_EQ(cont_addpoly(src.get(), ring, 5, 1, 3, "test"), 1);
        cont_ptr out(con_sampleimage(f.get(), src.get(), size, origin));
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->numpolys, c.polys) << "surface " << c.surface;
        if (c.polys) {
            EXPECT_TRUE(out->closed[0]);
            EXPECT_EQ(out->link[0], 3);
            EXPECT_NEAR(std::fabs(cont_polyarea(out->verts, out->vertcount[0])), 100, 1e-3);
        }
    }
}

TEST(ContourSources, PolylinesWithoutPointsAreRefused)
{
    cont_ptr c(cont_new());
    const float p[3] = {1, 2, 3};
    testlog_capture log;
    EXPECT_EQ(cont_addpoly(c.get(), p, 0, 0, -1, "caller_name"), 0);
    EXPECT_TRUE(log.contains("caller_name"));
    EXPECT_EQ(c->numpolys, 0u);
    // Nearest point of 0 or 1 points is the no-answer distance.
    EXPECT_EQ(con_nearestpoint(p, 0, 0, p, 0), 9999999.0f);
    EXPECT_EQ(con_nearestpoint(p, 0, 1, p, 0), 9999999.0f);
}

namespace {
std::vector<float> cs_poly(const contour *c, uint32_t i)
{
    uint32_t first = 0;
    for (uint32_t k = 0; k < i; k++)
        first += c->vertcount[k];
    return std::vector<float>(c->verts + 3 * first, c->verts + 3 * (first + c->vertcount[i]));
}
} // namespace

// Draping over a 32 x 32 field on the world box 0..32 (one unit a pixel,
// heights 0..1), so samples fall on whole pixel coordinates. Thinning keeps
// corners only (dot limit 0.99) or nothing is thinned (limit 2).
TEST(ContourSources, SimplifyDrapesWithinTheWindow)
{
    const float size[3] = {32, 32, 1}, origin[3] = {0, 0, 0};
    const float ring[] = {4, 4, 0, 4, 20, 0, 20, 20, 0, 20, 4, 0, 4, 4, 0};
    struct Case {
        const char *what;
        float surface, zmin, zmax;
        uint32_t polys;
    };
    const Case cases[] = {
        {"window holding the whole surface", 0.5f, 0, 1, 1},
        {"zmax below the surface", 0.8f, 0, 0.5f, 0},
    };
    for (const Case &c : cases) {
        img_ptr f = cs_field(32, 32, {{0, 0, 32, 32}}, c.surface);
        cont_ptr src(cont_new());
        ASSERT_EQ(cont_addpoly(src.get(), ring, 5, 1, -1, "test"), 1);
        ASSERT_EQ(cont_addpoly(src.get(), ring, 1, 0, -1, "test"), 1); // one point: passed over
        cont_ptr out(con_simplify(f.get(), src.get(), size, origin, c.zmin, c.zmax, 0.99f, 0, 1e9f));
        ASSERT_NE(out, nullptr) << c.what;
        ASSERT_EQ(out->numpolys, c.polys) << c.what;
        if (!c.polys)
            continue;
        EXPECT_TRUE(out->closed[0]) << c.what;
        EXPECT_EQ(out->link[0], 0) << c.what;
        std::vector<float> q = cs_poly(out.get(), 0);
        ASSERT_EQ(q.size(), 15u) << c.what << ": the four corners and the closing point";
        for (int k = 0; k < 15; k++)
            EXPECT_NEAR(q[k], k % 3 == 2 ? c.surface : ring[k], 1e-5) << c.what << " value " << k;
    }
}

// A closed ring over a block that only its last side crosses, given with
// its first point repeated at the end and without it: the closing side is
// draped either way (it rises onto the block), and the ring comes back
// closed, ending on its first point, with the same points both ways.
TEST(ContourSources, SimplifyDrapesTheClosingSideOfARing)
{
    const float size[3] = {32, 32, 1}, origin[3] = {0, 0, 0};
    img_ptr f = cs_field(32, 32, {{10, 2, 14, 7}}, 0.75f);
    const float ring[] = {4, 4, 0, 4, 20, 0, 20, 20, 0, 20, 4, 0, 4, 4, 0};
    std::vector<float> got[2];
    for (uint32_t n : {5u, 4u}) {
        SCOPED_TRACE(n == 5 ? "first point repeated" : "closed by the flag alone");
        cont_ptr src(cont_new());
        ASSERT_EQ(cont_addpoly(src.get(), ring, n, 1, -1, "test"), 1);
        cont_ptr out(con_simplify(f.get(), src.get(), size, origin, 0, 1, 2.0f, 0, 1e9f));
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->numpolys, 1u);
        EXPECT_TRUE(out->closed[0]);
        const std::vector<float> q = cs_poly(out.get(), 0);
        const size_t m = q.size() / 3;
        ASSERT_GE(m, 2u);
        EXPECT_EQ(q[3 * m - 3], 4.0f);
        EXPECT_EQ(q[3 * m - 2], 4.0f);
        float high = 0;
        for (size_t k = 0; k < m; k++)
            if (q[3 * k + 1] == 4.0f && q[3 * k] > 10.5f && q[3 * k] < 12.5f)
                high = std::max(high, q[3 * k + 2]);
        EXPECT_EQ(high, 0.75f) << "the closing side rides over the block";
        got[n == 5 ? 0 : 1] = q;
    }
    EXPECT_EQ(got[0], got[1]);
}

// A ring over a raised block (x below 10) that starts and ends one sample
// past the block's edge, at x = 11 on its first side: the walk meets the
// wall last, coming off the block. The cut closing the ring goes from its
// last point to its first, one point sampled at each end; it must not drop
// down the wall, and no part of the ring may go below the height the cutter
// needs, 0.8 up to x = 10 and 0.2 beyond. Crossing the wall at its step,
// which lies before x = 11, the ring comes off the block there and both its
// ends sit on the low side at the surface's own height; climbing at the
// sample before the wall, the ring holds the high side up to its end, and
// its start must take that height too.
TEST(ContourSources, SimplifyWallsHoldsARingsSeamOnTheHighSide)
{
    const float size[3] = {32, 32, 1}, origin[3] = {0, 0, 0};
    img_ptr f = cs_field(32, 32, {{0, 0, 10, 32}}, 0.8f);
    float *p = (float *)f->pixels;
    for (int i = 0; i < 32 * 32; i++)
        p[i] = std::max(p[i], 0.2f);
    const auto need = [](float x) { return x <= 10.0f ? 0.8f : 0.2f; };
    const float ring[] = {11, 4, 0, 20, 4, 0, 20, 20, 0, 4, 20, 0, 4, 4, 0, 11, 4, 0};
    const con_clearance climb = {nullptr, nullptr, false};
    const struct {
        const char *name;
        const con_clearance *exact;
        float seam; // the height of both ends
    } cases[] = {{"at the step", nullptr, 0.2f}, {"climbing at the sample", &climb, 0.8f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cont_ptr src(cont_new());
        ASSERT_EQ(cont_addpoly(src.get(), ring, 6, 1, -1, "test"), 1);
        cont_ptr out(con_simplifywalls(f.get(), src.get(), size, origin, 0, 1, 2.0f, 0, 1e9f, 0.1f, c.exact));
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->numpolys, 1u);
        EXPECT_TRUE(out->closed[0]);
        const std::vector<float> q = cs_poly(out.get(), 0);
        const size_t m = q.size() / 3;
        ASSERT_GE(m, 2u);
        EXPECT_EQ(q[0], 11.0f);
        EXPECT_EQ(q[3 * m - 3], 11.0f);
        EXPECT_EQ(q[3 * m - 2], q[1]);
        EXPECT_EQ(q[3 * m - 1], c.seam);
        EXPECT_EQ(q[2], q[3 * m - 1]) << "the closing cut changes height at the seam";
        // Every cut of the ring, the closing one included, at or above the
        // surface the cutter needs, checked every 1/64 of a unit.
        for (size_t k = 0; k < m; k++) {
            const float *a = &q[3 * k], *b = &q[3 * ((k + 1) % m)];
            const int steps = 64 * (int)std::ceil(std::hypot(b[0] - a[0], b[1] - a[1]) + 1);
            for (int j = 0; j <= steps; j++) {
                const float t = (float)j / steps, x = a[0] + (b[0] - a[0]) * t, z = a[2] + (b[2] - a[2]) * t;
                ASSERT_GE(z, need(x) - 1e-6f) << "cut " << k << " at x " << x;
            }
        }
    }
}

// A level line along row 10 over a V-shaped valley, height |x - 16| / 16
// (exact in binary, bilinear sampling is linear between pixel centres):
// below zmin = 4.5 / 16 the line is held at zmin, and the dip begins and
// ends exactly where the surface passes zmin, at x = 11.5 and 20.5.
TEST(ContourSources, SimplifyHoldsADipAtZmin)
{
    const float size[3] = {32, 32, 1}, origin[3] = {0, 0, 0};
    img_ptr f = cs_field(32, 32, {});
    float *p = (float *)f->pixels;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            p[y * 32 + x] = std::fabs(x + 0.5f - 16) / 16;
    const float zmin = 4.5f / 16, line[] = {2, 10, 0, 30, 10, 0};
    cont_ptr src(cont_new());
    ASSERT_EQ(cont_addpoly(src.get(), line, 2, 0, -1, "test"), 1);
    ASSERT_EQ(cont_addpoly(src.get(), line, 2, 0, -1, "test"), 1);
    cont_ptr out(con_simplify(f.get(), src.get(), size, origin, zmin, 1, 2.0f, 0, 1e9f));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->numpolys, 2u);
    std::vector<float> expect; // x, z
    for (int x = 2; x <= 30; x++) {
        if (x == 12)
            expect.insert(expect.end(), {11.5f, zmin});
        if (x == 21)
            expect.insert(expect.end(), {20.5f, zmin});
        expect.insert(expect.end(), {(float)x, std::max(std::fabs(x - 16.0f) / 16, zmin)});
    }
    for (uint32_t i = 0; i < 2; i++) {
        EXPECT_FALSE(out->closed[i]);
        EXPECT_EQ(out->link[i], (int32_t)i);
        std::vector<float> q = cs_poly(out.get(), i);
        ASSERT_EQ(q.size() / 3, expect.size() / 2);
        for (size_t k = 0; k < expect.size() / 2; k++) {
            EXPECT_NEAR(q[3 * k], expect[2 * k], 1e-4) << "point " << k;
            EXPECT_NEAR(q[3 * k + 1], 10, 1e-4) << "point " << k;
            EXPECT_NEAR(q[3 * k + 2], expect[2 * k + 1], 1e-6) << "point " << k;
        }
    }
}

// The levels of one run drape the same lines over the same surface: with a
// memo, the second and later levels read the samples' heights and the
// walls' steps the first worked out, and make exactly what they make
// without it. The lines cross steps, a slope and the field's border and
// include a closed ring; in one case the first level's result has room for
// only two pieces and its walk stops early, and the later levels go on
// past where it stopped.
TEST(ContourSources, SimplifyWallsMemoGivesEveryLevelTheSame)
{
    const float size[3] = {64, 48, 1}, origin[3] = {0, 0, 0};
    img_ptr f = cs_field(64, 48, {{8, 6, 30, 40}, {40, 10, 56, 20}}, 0.9f);
    float *p = (float *)f->pixels;
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++)
            p[y * 64 + x] = std::max(p[y * 64 + x], y > 30 && x > 34 ? (x - 34) / 40.0f : 0.1f);
    cont_ptr src(cont_new());
    const float row[] = {-4.3f, 12.7f, 0, 70.2f, 12.7f, 0};
    const float slant[] = {2.2f, 44.1f, 0, 61.6f, 3.3f, 0, 40.4f, 46.9f, 0};
    const float ring[] = {12.5f, 30.25f, 0, 50.5f, 30.25f, 0, 50.5f, 42.75f, 0, 12.5f, 42.75f, 0};
    ASSERT_EQ(cont_addpoly(src.get(), row, 2, 0, -1, "test"), 1);
    ASSERT_EQ(cont_addpoly(src.get(), slant, 3, 0, -1, "test"), 1);
    ASSERT_EQ(cont_addpoly(src.get(), ring, 4, 1, -1, "test"), 1);
    // Clearances that differ from point to point, as exact heights do.
    const con_clearance exact = {[](const void *, float u, float v, float lo, float hi) {
                                     const float f = u * 0.37f + v * 0.11f;
                                     return lo + (hi - lo) * (f - std::floor(f));
                                 },
                                 nullptr};
    const float levels[][2] = {{0.6f, 1.0f}, {0.3f, 0.6f}, {0.05f, 0.3f}, {0.0f, 0.05f}};
    for (const int room : {cont_maxpolys, 2}) {
        SCOPED_TRACE(room);
        con_drapememo memo;
        for (const auto &l : levels) {
            SCOPED_TRACE(l[0]);
            cont_polyroom = &l == &levels[0] ? room : cont_maxpolys;
            cont_ptr plain(con_simplifywalls(f.get(), src.get(), size, origin, l[0], l[1], 2.0f, 0, 1e9f, 0.05f,
                                             &exact));
            cont_ptr kept(con_simplifywalls(f.get(), src.get(), size, origin, l[0], l[1], 2.0f, 0, 1e9f, 0.05f,
                                            &exact, &memo));
            cont_polyroom = cont_maxpolys;
            ASSERT_NE(plain, nullptr);
            ASSERT_NE(kept, nullptr);
            ASSERT_GT(plain->numpolys, 0u);
            ASSERT_EQ(kept->numpolys, plain->numpolys);
            for (uint32_t i = 0; i < plain->numpolys; i++) {
                EXPECT_EQ(kept->closed[i], plain->closed[i]) << "piece " << i;
                EXPECT_EQ(kept->link[i], plain->link[i]) << "piece " << i;
                EXPECT_EQ(cs_poly(kept.get(), i), cs_poly(plain.get(), i)) << "piece " << i;
            }
        }
        EXPECT_FALSE(memo.samples.empty());
        EXPECT_FALSE(memo.steps.empty());
    }
}

// A row across a slot one pixel wide and one two wide, cut into stock that
// stands above the window: the line crosses each wall at its step, and both
// steps of the narrow slot lie on its one low sample. That piece would be a
// cut down one step and up the other on one spot, entered by a plunge down
// the wall; only the wide slot's piece is made, from wall to wall.
TEST(ContourSources, SimplifyWallsMakesNoPieceOnOneSpot)
{
    const float size[3] = {32, 32, 1}, origin[3] = {0, 0, 0};
    img_ptr f = cs_field(32, 32, {{0, 0, 32, 32}}, 0.8f);
    float *p = (float *)f->pixels;
    for (int y = 0; y < 32; y++)
        p[y * 32 + 10] = p[y * 32 + 20] = p[y * 32 + 21] = 0.2f;
    const float line[] = {2.5f, 10.5f, 0, 29.5f, 10.5f, 0};
    cont_ptr src(cont_new());
    ASSERT_EQ(cont_addpoly(src.get(), line, 2, 0, -1, "test"), 1);
    cont_ptr out(con_simplifywalls(f.get(), src.get(), size, origin, 0, 0.5f, 2.0f, 0, 1e9f, 0.1f));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->numpolys, 1u);
    const std::vector<float> q = cs_poly(out.get(), 0);
    float lo = INFINITY, hi = -INFINITY;
    for (size_t k = 0; k < q.size(); k += 3)
        lo = std::min(lo, q[k]), hi = std::max(hi, q[k]);
    EXPECT_GE(lo, 20.0f);
    EXPECT_LE(hi, 22.0f);
    EXPECT_GE(hi - lo, 1.0f) << "the wide slot's piece runs across its floor";
}

// A row across a step from 0.2 to 0.8 between the samples at pixels 10 and
// 11, placed by the exact heights at a known point between them: the line
// climbs (or, walked the other way, drops) straight at the step, never past
// it, and within 1/64 of a pixel short of it. Much further short, the
// cutter's side would leave the wall's foot standing that wide.
TEST(ContourSources, SimplifyWallsPlacesTheStepWithinAFractionOfAPixel)
{
    const float size[3] = {32, 32, 1}, origin[3] = {0, 0, 0};
    img_ptr f = cs_field(32, 32, {{11, 0, 32, 32}}, 0.8f);
    float *p = (float *)f->pixels;
    for (int i = 0; i < 32 * 32; i++)
        p[i] = std::max(p[i], 0.2f);
    const con_clearance exact = {[](const void *ctx, float u, float, float lo, float hi) {
                                     return u >= *(const float *)ctx ? hi : lo;
                                 },
                                 nullptr};
    const float rightward[] = {2.5f, 10.5f, 0, 29.5f, 10.5f, 0}, leftward[] = {29.5f, 10.5f, 0, 2.5f, 10.5f, 0};
    for (const float step : {10.05f, 10.3f, 10.5f, 10.71f, 10.93f})
    for (const float *line : {rightward, leftward}) {
        SCOPED_TRACE(testing::Message() << "step at pixel " << step << (line == leftward ? " walked leftward" : ""));
        con_clearance at = exact;
        at.ctx = &step;
        cont_ptr src(cont_new());
        ASSERT_EQ(cont_addpoly(src.get(), line, 2, 0, -1, "test"), 1);
        cont_ptr out(con_simplifywalls(f.get(), src.get(), size, origin, 0, 1, 2.0f, 0, 1e9f, 0.1f, &at));
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->numpolys, 1u);
        const std::vector<float> q = cs_poly(out.get(), 0);
        int climbs = 0;
        for (size_t k = 3; k < q.size(); k += 3) {
            if (q[k] != q[k - 3] || q[k + 2] == q[k - 1])
                continue;
            climbs++;
            const float u = q[k] - 0.5f; // the pixel coordinate of the world x
            EXPECT_LE(u, step);
            EXPECT_GE(u, step - 1.0f / 64);
            EXPECT_EQ(std::min(q[k - 1], q[k + 2]), 0.2f);
            EXPECT_EQ(std::max(q[k - 1], q[k + 2]), 0.8f);
        }
        EXPECT_EQ(climbs, 1);
    }
}

// A run back and forth along one row, 2,400 legs of 58 pixels (139,201
// samples): the first 131,072 samples are thinned as soon as they wait, once,
// and the result still holds every turn with the path's full length.
TEST(ContourSources, SimplifyThinsLongPiecesPreemptively)
{
    const float size[3] = {64, 64, 1}, origin[3] = {0, 0, 0};
    img_ptr f = cs_field(64, 64, {{0, 0, 64, 64}}, 0.5f);
    constexpr int legs = 2400;
    std::vector<float> run;
    for (int k = 0; k <= legs; k++)
        run.insert(run.end(), {k % 2 ? 60.0f : 2.0f, 10, 0});
    cont_ptr src(cont_new());
    ASSERT_EQ(cont_addpoly(src.get(), run.data(), legs + 1, 0, -1, "test"), 1);
    testlog_capture log;
    cont_ptr out(con_simplify(f.get(), src.get(), size, origin, 0, 1, 0.99f, 0, 1e9f));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(log.count("pre-emptively simplifying 131072->"), 1) << log.text();
    ASSERT_EQ(out->numpolys, 1u);
    std::vector<float> q = cs_poly(out.get(), 0);
    const size_t n = q.size() / 3;
    // Thinning in two runs keeps the point where the first run stopped.
    EXPECT_GE(n, (size_t)legs + 1);
    EXPECT_LE(n, (size_t)legs + 2);
    double length = 0;
    int turns = 0;
    for (size_t k = 1; k < n; k++) {
        EXPECT_NEAR(q[3 * k + 1], 10, 1e-4);
        EXPECT_EQ(q[3 * k + 2], 0.5f);
        length += std::fabs(q[3 * k] - q[3 * k - 3]);
        if (k + 1 < n && (q[3 * k] - q[3 * k - 3]) * (q[3 * k + 3] - q[3 * k]) < 0)
            turns++;
    }
    EXPECT_EQ(turns, legs - 1);
    EXPECT_NEAR(length, 58.0 * legs, 0.05);
    EXPECT_NEAR(q[0], 2, 1e-4);
    EXPECT_NEAR(q[3 * n - 3], 2, 1e-4);
}

// A straight segment is sampled a pixel apart along its whole length, the
// samples' places worked out in blocks: segments ending just short of a
// block, on its end, just past it and several blocks long, unthinned over a
// ramp, give every sample in order, each at its own height.
TEST(ContourSources, SimplifySamplesALongSegmentInOrder)
{
    constexpr int w = 1100;
    const float size[3] = {(float)w, 8, 1}, origin[3] = {0, 0, 0};
    img_ptr f(img_allocfloat("ramp", w, 8));
    float *p = (float *)f->pixels;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < w; x++)
            p[y * w + x] = (float)x / w;
    for (const int len : {255, 256, 257, 1000}) {
        SCOPED_TRACE(len);
        const float x0 = 20.5f, run[] = {x0, 4.5f, 0, x0 + (float)len, 4.5f, 0};
        cont_ptr src(cont_new());
        ASSERT_EQ(cont_addpoly(src.get(), run, 2, 0, -1, "test"), 1);
        cont_ptr out(con_simplify(f.get(), src.get(), size, origin, 0, 1, 2.0f, 0, 1e9f));
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->numpolys, 1u);
        const std::vector<float> q = cs_poly(out.get(), 0);
        ASSERT_EQ(q.size(), 3u * (len + 1));
        for (int k = 0; k <= len; k++) {
            ASSERT_NEAR(q[3 * k], x0 + k, 1e-3) << "sample " << k;
            // Pixel i's centre lies at i + 0.5.
            ASSERT_NEAR(q[3 * k + 2], (x0 + k - 0.5f) / w, 1e-5) << "sample " << k;
        }
    }
}

// ---------------------------------------------------------------- scikit-image

// Random smooth fields traced with thinning and smoothing off: every traced
// point is one of find_contours' points (tests/geom/skimage_reference.py)
// moved by half a pixel (its indices count from pixel centres), and every
// one of those is traced, but for the points on the last row and column,
// whose edges the tracer does not examine.
TEST(ContourSources, FromImageMatchesScikitImage)
{
    std::mt19937 rng(1213);
    std::uniform_real_distribution<float> freq(0.05f, 0.3f), phase(0, 6.283f), level(-0.5f, 0.5f);
    const std::array<int, 2> sides[] = {{48, 40}, {33, 57}, {64, 64}, {21, 30}, {50, 35}, {40, 48}};
    for (const auto &side : sides) {
        const int w = side[0], h = side[1];
        float fx[4], fy[4], ph[4];
        for (int k = 0; k < 4; k++)
            fx[k] = freq(rng), fy[k] = freq(rng), ph[k] = phase(rng);
        img_ptr f = cs_field(w, h, {});
        float *p = (float *)f->pixels;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                float v = 0;
                for (int k = 0; k < 4; k++)
                    v += 0.5f * std::sin(fx[k] * x + fy[k] * y * (k % 2 ? -1 : 1) + ph[k]);
                p[y * w + x] = v;
            }
        const float t = level(rng);
        const std::string in = testtemp_file("skq"), out = testtemp_file("ska");
        {
            std::ofstream s(in);
            s.precision(9);
            s << w << " " << h << " " << t << "\n";
            for (int i = 0; i < w * h; i++)
                s << p[i] << "\n";
        }
        const int status =
            testchild_run({"/usr/bin/python3", KERFMILL_TESTS_DIR "/geom/skimage_reference.py", in, out}, 120);
        std::vector<std::array<double, 2>> ref;
        {
            std::ifstream s(out);
            double r, c;
            while (s >> r >> c)
                if (r != h - 1 && c != w - 1)
                    ref.push_back({c + 0.5, r + 0.5});
        }
        remove(in.c_str());
        remove(out.c_str());
        ASSERT_EQ(status, 0) << "/usr/bin/python3 tests/geom/skimage_reference.py failed (needs python3-skimage)";
        ASSERT_FALSE(ref.empty()) << w << "x" << h;

        // The field was written at 9 digits: read back the same floats.
        const float scale[3] = {(float)w, (float)h, 1}, offset[3] = {0, 0, 0};
        cont_ptr c(cont_fromimage(f.get(), t, scale, offset, 2.0f, 0, 1e9f, 0));
        ASSERT_NE(c, nullptr);
        std::vector<std::array<double, 2>> mine;
        for (uint32_t i = 0; i < c->numverts; i++)
            mine.push_back({c->verts[3 * i], c->verts[3 * i + 1]});
        auto unmatched = [](const std::vector<std::array<double, 2>> &a, const std::vector<std::array<double, 2>> &b) {
            int missing = 0;
            for (const auto &q : a) {
                double best = 1e30;
                for (const auto &r : b)
                    best = std::min(best, std::hypot(q[0] - r[0], q[1] - r[1]));
                if (best > 1e-4) {
                    ADD_FAILURE() << "no match for (" << q[0] << ", " << q[1] << "): nearest " << best;
                    missing++;
                }
            }
            return missing;
        };
        EXPECT_EQ(unmatched(mine, ref), 0) << w << "x" << h << " traced points";
        EXPECT_EQ(unmatched(ref, mine), 0) << w << "x" << h << " scikit-image points";
    }
}
