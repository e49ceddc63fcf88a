// Entry cuts and ordering: ramp and helix geometry against hand-worked
// figures, their limits, the nearest-next property of the sort, and where
// entry cuts land in the sorted order.
#include "cam/engage.h"

#include "cam/generate.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "camtest.h"
#include "img/image.h"
#include "project/project.h"
#include "testlog.h"

#include <cmath>
#include <random>
#include <vector>

class Engage : public ToolpathTest {
protected:
    void SetUp() override
    {
        engage_cutz = 0.5f;
        engage_slope = 0.25f;
        engage_flag = 1;
        engage_helixradius = 0.1f;
        engage_rapidz = HUGE_VALF;
    }
    void TearDown() override
    {
        engage_rapidz = HUGE_VALF;
        ToolpathTest::TearDown();
    }
    static const toolpath_path &path(int slot, uint32_t i) { return toolpaths[slot].paths[i]; }
    static const float *vert(int slot, uint32_t i, uint32_t k)
    {
        return toolpaths[slot].verts + (toolpaths[slot].paths[i].first + k) * 3;
    }
};

static const float square[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};

TEST_F(Engage, ClosedRampDescendsAlongThePath)
{
    int slot = claim();
    EXPECT_EQ(toolpath_addramp(slot, 0, 1, 0, 4, square, 1), 2);
    ASSERT_EQ(toolpaths[slot].num_paths, 1u);
    ASSERT_EQ(path(slot, 0).count, 3u);
    EXPECT_EQ(path(slot, 0).flags, ENGAGE_RAMP | PATH_ENTRYCUT);
    const float heights[] = {0.5f, 0.25f, 0.0f};
    for (int k = 0; k < 3; k++)
        EXPECT_FLOAT_EQ(vert(slot, 0, k)[2], heights[k]);

    // A vertex within 0.001 of its neighbour adds no ramp vertex.
    const float crowded[15] = {0, 0, 0, 1, 0, 0, 1.0005f, 0.0005f, 0, 1, 1, 0, 0, 1, 0};
    EXPECT_EQ(toolpath_addramp(slot, 1, 1, 0, 5, crowded, 1), 3);
    ASSERT_EQ(path(slot, 1).count, 3u);
    EXPECT_EQ(path(slot, 1).flags, ENGAGE_RAMP | PATH_LINK | PATH_ENTRYCUT);

    // Under a lower rapid height the ramp starts at it, not above.
    engage_rapidz = 0.25f;
    EXPECT_EQ(toolpath_addramp(slot, 0, 1, 0, 4, square, 1), 1);
    ASSERT_EQ(path(slot, 2).count, 2u);
    EXPECT_FLOAT_EQ(vert(slot, 2, 0)[2], 0.25f);
    EXPECT_FLOAT_EQ(vert(slot, 2, 1)[2], 0.0f);
}

TEST_F(Engage, RampsThatNeverReachTheCutAddNothing)
{
    struct Case {
        const char *what;
        float slope;
        const float *verts;
        int closed;
        const char *logged;
        float rapidz = HUGE_VALF;
    };
    // A tool whose ramp angle was never set has slope 0: refused at once,
    // not walked until the vertex budget runs out.
    const float point[12] = {};
    const Case cases[] = {
        {"no slope, closed", 0.0f, square, 1, "toolpath_addramp: no ramp at slope 0.000000"},
        {"no slope, open", 0.0f, square, 0, "toolpath_addramp: no ramp at slope 0.000000"},
        {"negative slope", -0.25f, square, 1, "toolpath_addramp: no ramp at slope -0.250000"},
        // Past any budget: the piece is one no ramp can enter, and its
        // caller plunges into it as with no ramp angle at all.
        {"twelve million laps descend too little", 1e-8f, square, 1, "toolpath_addramp verts overflow!"},
        {"a million passes climb too little", 1e-8f, square, 0, "toolpath_addramp verts overflow!"},
        {"coincident vertices", 0.25f, point, 1, "toolpath_addramp: the polyline's vertices coincide"},
        {"coincident vertices, open", 0.25f, point, 0, "toolpath_addramp: the polyline's vertices coincide"},
        // No height to ramp down from: the cut is entered from the rapid height.
        {"rapid height at the cut, closed", 0.25f, square, 1, "toolpath_addramp: no ramp, the rapid height", 0.0f},
        {"rapid height under the cut, open", 0.25f, square, 0, "toolpath_addramp: no ramp, the rapid height", -0.1f},
    };
    for (const Case &c : cases) {
        int slot = claim();
        testlog_capture log;
        engage_slope = c.slope;
        engage_rapidz = c.rapidz;
        const bool unenterable = c.slope == 1e-8f || c.verts == point;
        EXPECT_EQ(toolpath_addramp(slot, 0, 1, 0, 4, c.verts, c.closed), -1) << c.what;
        EXPECT_TRUE(log.contains(c.logged)) << c.what;
        EXPECT_EQ(unenterable, log.contains("entered by a plunge at ")) << c.what;
        EXPECT_EQ(c.slope == 1e-8f, log.contains("overflow")) << c.what;
        EXPECT_EQ(toolpaths[slot].num_paths, 0u) << c.what;
        EXPECT_EQ(toolpaths[slot].num_verts, 0u) << c.what;
        toolpath_free(slot);
    }
}

// A long drop at a low ramp angle round a short path takes tens of
// thousands of vertices: the ramp still reaches the cut, from the entry's
// top, never steeper than the ramp angle and never below the path.
TEST_F(Engage, LongRampsReachTheCut)
{
    const float slope = 1e-5f;
    for (int closed : {1, 0}) {
        int slot = claim();
        engage_slope = slope;
        const int met = toolpath_addramp(slot, 0, 1, 0, 4, square, closed);
        ASSERT_GE(met, 0) << "closed " << closed;
        ASSERT_EQ(toolpaths[slot].num_paths, 1u);
        const uint32_t n = path(slot, 0).count;
        EXPECT_GT(n, 40000u) << "closed " << closed;
        EXPECT_FLOAT_EQ(vert(slot, 0, 0)[2], 0.5f);
        EXPECT_NEAR(vert(slot, 0, n - 1)[2], 0.0f, 1e-3f);
        double steepest = 0;
        for (uint32_t k = 1; k < n; k++) {
            const float *a = vert(slot, 0, k - 1), *b = vert(slot, 0, k);
            ASSERT_GE(b[2], -1e-6f) << "closed " << closed << " vertex " << k;
            const double run = std::hypot(b[0] - a[0], b[1] - a[1]);
            if (run > 1e-3)
                steepest = std::max(steepest, (a[2] - b[2]) / run);
        }
        EXPECT_LT(steepest, 1.1 * slope) << "closed " << closed;
        toolpath_free(slot);
    }
}

// A loop that stands higher over stretches (a tab, a block the ring runs
// over) is met by the ramp on such a stretch once the ramp is down to its
// height; the cut must not then drop off the stretch's far side into stock
// no ramp has touched. The ramp ends at the loop's own level, so the cut
// starts there, and nothing of it stands below the raised stretch.
TEST_F(Engage, ClosedRampEndsAtTheLoopsLevel)
{
    // A 2 x 1 loop at 0 with a tab at 0.3 on its bottom side from x 0.5 to
    // 1.5, its walls vertical. Starts on the tab, before it, and after it.
    const float loop[] = {0, 0, 0, 0.5f, 0, 0, 0.5f, 0, 0.3f, 1.5f, 0, 0.3f, 1.5f, 0, 0,
                          2, 0, 0, 2, 1, 0, 0, 1, 0};
    const int count = 8;
    struct Case {
        int start, dir;
    };
    const Case cases[] = {{2, 1}, {1, 1}, {3, -1}, {4, -1}, {0, 1}};
    for (const Case &c : cases) {
        int slot = claim();
        const int met = toolpath_addramp(slot, 0, c.dir, c.start, count, loop, 1);
        ASSERT_GE(met, 0) << c.start << " " << c.dir;
        ASSERT_EQ(toolpaths[slot].num_paths, 1u);
        const uint32_t n = path(slot, 0).count;
        const float *end = vert(slot, 0, n - 1);
        EXPECT_NEAR(end[2], 0.0f, 1e-5f) << c.start << " " << c.dir;
        // The ramp never runs below the tab where it passes over it.
        for (uint32_t k = 0; k < n; k++) {
            const float *v = vert(slot, 0, k);
            if (v[1] == 0.0f && v[0] > 0.5f && v[0] < 1.5f)
                EXPECT_GE(v[2], 0.3f - 1e-6f) << c.start << " " << c.dir << " vertex " << k;
        }
        // The cut from the met vertex on to the loop's level never drops
        // off the tab: where it starts stands at the level.
        EXPECT_EQ(loop[met * 3 + 2], 0.0f) << c.start << " " << c.dir << " met " << met;
        toolpath_free(slot);
    }
}

TEST_F(Engage, OpenRampClimbsToExactlyTheTop)
{
    int slot = claim();
    engage_cutz = 0.3f;
    const float line[9] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
    EXPECT_EQ(toolpath_addramp(slot, 0, 1, 0, 3, line, 0), 2);
    ASSERT_EQ(path(slot, 0).count, 3u);
    EXPECT_EQ(vert(slot, 0, 0)[2], 0.3f);
    EXPECT_FLOAT_EQ(vert(slot, 0, 0)[0], 1.2f);
    EXPECT_FLOAT_EQ(vert(slot, 0, 1)[2], 0.25f);
    EXPECT_EQ(vert(slot, 0, 2)[0], 0.0f); // ends at the path's first vertex
    EXPECT_EQ(vert(slot, 0, 2)[2], 0.0f);

    // A short path is climbed back and forth.
    engage_cutz = 1.0f;
    const float stub[6] = {0, 0, 0, 1, 0, 0};
    EXPECT_GE(toolpath_addramp(slot, 0, -1, 0, 2, stub, 0), 0);
    EXPECT_EQ(path(slot, 1).count, 6u);
    EXPECT_EQ(vert(slot, 1, 0)[2], 1.0f);
    EXPECT_EQ(vert(slot, 1, 5)[0], 1.0f); // reverse starts at the last vertex
}

// An open path that climbs faster than the ramp: each ramp vertex keeps at
// least the path's own height there, so the ramp never runs below the cut
// surface the path follows.
TEST_F(Engage, OpenRampNeverDropsBelowThePath)
{
    int slot = claim();
    engage_cutz = 0.6f;
    const float climb[12] = {0, 0, 0, 1, 0, 0.5f, 2, 0, 0.55f, 3, 0, 0.55f};
    EXPECT_GE(toolpath_addramp(slot, 0, 1, 0, 4, climb, 0), 0);
    ASSERT_EQ(toolpaths[slot].num_paths, 1u);
    const uint32_t n = path(slot, 0).count;
    for (uint32_t k = 0; k < n; k++) {
        const float *v = vert(slot, 0, k);
        const float x = v[0];
        const float below = x <= 1 ? 0.5f * x : x <= 2 ? 0.5f + 0.05f * (x - 1) : 0.55f;
        EXPECT_GE(v[2], below - 1e-6f) << "ramp vertex " << k << " at x " << x;
    }
    EXPECT_EQ(vert(slot, 0, 0)[2], 0.6f);
}

// A level clipped from the cut surface repeats vertices; one repeated just
// before a bump the ramp cannot yet climb must not keep the ramp from
// turning there. Ridden at the path's own height, the bump had the way down
// drop off its far side steeper than the ramp, into stock not yet cut.
TEST_F(Engage, OpenRampTurnsBeforeABumpAfterARepeatedVertex)
{
    int slot = claim();
    const float bumped[18] = {0, 0, 0, 0.2f, 0, 0, 0.2f, 0, 0, 0.25f, 0, 0.1f, 0.3f, 0, 0, 1, 0, 0};
    ASSERT_GE(toolpath_addramp(slot, 0, 1, 0, 6, bumped, 0), 0);
    ASSERT_EQ(toolpaths[slot].num_paths, 1u);
    const uint32_t n = path(slot, 0).count;
    int steep = 0;
    for (uint32_t k = 1; k < n; k++) {
        const float *a = vert(slot, 0, k - 1), *b = vert(slot, 0, k);
        const float run = std::hypot(b[0] - a[0], b[1] - a[1]);
        steep += a[2] - b[2] > run * engage_slope + 1e-5f;
    }
    EXPECT_EQ(steep, 0);
}

TEST_F(Engage, HelixLimits)
{
    int slot = claim();
    const float *p = square;
    struct Case {
        float cutz, slope;
        int result;
        uint32_t paths;
    };
    // One point climbs 2 pi 0.1 / 18 x slope.
    const Case cases[] = {
        {0.0f, 0.25f, 1, 0},    // already at the top: nothing needed
        {-1.0f, 0.25f, 1, 0},
        {0.5f, 0.25f, 1, 1},    // 58 points
        {0.5f, 0.0001f, 0, 1},  // 143,240 points
        {0.5f, 0.0f, 0, 1},     // refused before a point is made
    };
    testlog_capture log;
    for (const Case &c : cases) {
        engage_cutz = c.cutz;
        engage_slope = c.slope;
        EXPECT_EQ(cam_addhelicalengage(slot, 1, 0, 4, p, 0.1f), c.result) << c.cutz << " " << c.slope;
        EXPECT_EQ(toolpaths[slot].num_paths, c.paths);
    }
    EXPECT_TRUE(log.contains("cam_addhelicalengage: no helix at slope 0.000000"));
    const toolpath_path &h = path(slot, 0);
    EXPECT_EQ(h.flags, ENGAGE_HELIX | PATH_ENTRYCUT);
    EXPECT_EQ(vert(slot, 0, h.count - 1)[2], 0.0f); // ends at the start's height
    EXPECT_GE(vert(slot, 0, 0)[2], 0.5f - 0.0349f * 0.25f);
}

// A helix turns on the right of its cut's vertex order wherever that lies:
// at a slot's mouth it turned through the rib beside it. Only a helix whose
// every stretch keeps to the run's link surface is made; otherwise nothing
// is added and the caller ramps.
TEST_F(Engage, HelixOnlyWhereItKeepsOffThePart)
{
    // The helix round the square's corner (0, 0) turns below and left of it,
    // within 0.2: a part standing to the top left of x = -0.1 is in its way,
    // one right of x = 1.5 is not.
    const struct Case {
        const char *what;
        float partfrom, partto; // x span of the part; empty: no link surface
        int result;
    } cases[] = {
        {"no link surface", 0, 0, 1},
        {"the part beside the corner", -1, -0.1f, 0},
        {"the part far off", 1.5f, 2, 1},
    };
    constexpr int px = 120;
    image *sc = img_allocfloat("link", px, px);
    ASSERT_NE(sc, nullptr);
    const float sizevec[3] = {3, -3, 1}, originvec[3] = {-1, 2, -0.5f}; // heights -0.5 to 0.5
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int slot = claim();
        float *h = (float *)sc->pixels;
        for (int j = 0; j < px; j++)
            for (int i = 0; i < px; i++) {
                const float x = originvec[0] + sizevec[0] * (i + 0.5f) / px;
                h[j * px + i] = x > c.partfrom && x < c.partto ? 1.0f : 0.0f;
            }
        if (c.partto > c.partfrom)
            cam_setlinksurface(sc, sizevec, originvec);
        testlog_capture log;
        EXPECT_EQ(cam_addhelicalengage(slot, 1, 0, 4, square, 0.1f), c.result);
        cam_clearlinksurface();
        EXPECT_EQ(toolpaths[slot].num_paths, (uint32_t)c.result);
        EXPECT_EQ(log.contains("would leave the cut's clearance"), c.result == 0);
        toolpath_free(slot);
    }
    img_free(sc);
}

// A link down steeper than the ramp feeds the tool straight into what
// stands below where it leaves: under a ramp or helix entry it is refused,
// and its cut entered as the entry says, unless it ends above the stock's
// top or keeps above what the earlier operations left. The rest surface
// over a unit box, heights -1 to 0: stock to the top left of x = 0.5,
// cleared to -0.7 right of it.
TEST_F(Engage, LinksDownIntoTheStockAreRefused)
{
    constexpr int px = 10;
    image *rest = img_allocfloat("rest", px, px);
    ASSERT_NE(rest, nullptr);
    float *h = (float *)rest->pixels;
    for (int j = 0; j < px; j++)
        for (int i = 0; i < px; i++)
            h[j * px + i] = i < px / 2 ? 1.0f : 0.3f;
    const float savedscale = img_refscale;
    img_refscale = 1.0f;
    const struct Case {
        const char *what;
        bool known;
        int entry;
        float top;
        bool rest;
        float from[3], to[3];
        bool clear;
    } cases[] = {
        {"nothing known", false, 1, 0, false, {0.8f, 0.5f, 0}, {0.8f, 0.5f, -0.5f}, false},
        {"into the stock", true, 1, 0, false, {0.8f, 0.5f, 0}, {0.8f, 0.5f, -0.5f}, false},
        {"a helix entry alike", true, 2, 0, false, {0.8f, 0.5f, 0}, {0.8f, 0.5f, -0.5f}, false},
        {"over what the roughing cleared", true, 1, 0, true, {0.8f, 0.5f, 0}, {0.75f, 0.5f, -0.5f}, true},
        {"below it", true, 1, 0, true, {0.8f, 0.5f, 0}, {0.8f, 0.5f, -0.8f}, false},
        {"beside what the roughing left", true, 1, 0, true, {0.55f, 0.5f, 0}, {0.55f, 0.5f, -0.5f}, false},
        {"above the stock's top", true, 1, -0.6f, false, {0.55f, 0.5f, 0}, {0.55f, 0.5f, -0.5f}, true},
        {"under a plunge entry", true, 0, 0, false, {0.8f, 0.5f, 0}, {0.8f, 0.5f, -0.5f}, true},
        {"no steeper than the ramp", false, 1, 0, false, {0, 0.5f, 0}, {1, 0.5f, -0.2f}, true},
        {"level", false, 1, 0, false, {0, 0.5f, -0.5f}, {1, 0.5f, -0.5f}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const cam_linkstock stock{c.top, c.rest ? rest : nullptr, {1, -1, 1}, {0, 1, -1}, c.entry};
        cam_setlinkstock(c.known ? &stock : nullptr);
        EXPECT_EQ(cam_linkclear(c.from, c.to), c.clear);
    }
    cam_setlinkstock(nullptr);
    img_refscale = savedscale;
    img_free(rest);
}

TEST_F(Engage, HelixOfMoreThan1023StepsIsRefused)
{
    int slot = claim();
    float step = (float)(0.1 * 2.0 * M_PI / 18.0 * 0.25);
    engage_cutz = step * 1022.5f;
    EXPECT_EQ(cam_addhelicalengage(slot, -1, 0, 4, square, 0.1f), 1);
    EXPECT_EQ(path(slot, 0).count, 1023u);
    engage_cutz = step * 1023.5f;
    testlog_capture log;
    EXPECT_EQ(cam_addhelicalengage(slot, -1, 0, 4, square, 0.1f), 0);
    EXPECT_TRUE(log.contains("cam_addhelix: path vertex buffer overflow!"));
    EXPECT_EQ(toolpaths[slot].num_paths, 1u);
}

TEST_F(Engage, SortingASortedSlotChangesNothing)
{
    int slot = claim();
    float end[3];
    toolpath_addpath(end, slot, 0, 0, 0, 1, 4, square);
    toolpath_engagepaths(slot);
    const float pos[3] = {7, 8, 9};
    float out[3];
    toolpath_sortpaths(out, slot, pos, 1, 0, 1.0f);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(out[2], 9.0f);
    EXPECT_EQ(toolpaths[slot].num_sorted, 1u);
    toolpath_engagepaths(slot);
    EXPECT_EQ(toolpaths[slot].num_sorted, 1u);
}

TEST_F(Engage, SortChoosesDirectionsAndLinks)
{
    int slot = claim();
    const float a[6] = {10, 0, 0, 11, 0, 0};
    const float b[6] = {3, 0, 0, 1, 0, 0}; // its last vertex is nearer
    float end[3], out[3];
    toolpath_addpath(end, slot, 0, 1, 0, 0, 1, 2, a);
    toolpath_addpath(end, slot, 0, 1, 0, 0, 1, 2, b);
    const float origin[3] = {0, 0, 0};
    // bidir: b first, reversed, linked only when linkdist allows.
    toolpath_sortpaths(out, slot, origin, 1, 0, 0.0f);
    const toolpath &tp = toolpaths[slot];
    EXPECT_EQ(toolpath_sortedpath(tp.sorted[0]), 1u);
    EXPECT_EQ(toolpath_sorteddir(tp.sorted[0]), -1);
    EXPECT_EQ(toolpath_sortedpath(tp.sorted[1]), 0u);
    EXPECT_EQ(out[0], 11.0f);
    EXPECT_EQ(tp.paths[0].flags & PATH_LINK, 0) << "linkdist 0 links nothing";
    EXPECT_EQ(tp.paths[1].flags & PATH_LINK, 0);

    // bidir 0, mode 0: the first unsorted path goes first, forward.
    int second = claim();
    toolpath_addpath(end, second, 0, 0, 0, 1, 2, a);
    toolpath_addpath(end, second, 0, 0, 0, 1, 2, b);
    toolpath_sortpaths(out, second, origin, 0, 0, 100.0f);
    const toolpath &tq = toolpaths[second];
    EXPECT_EQ(toolpath_sortedpath(tq.sorted[0]), 0u);
    EXPECT_EQ(toolpath_sorteddir(tq.sorted[0]), 1);
    EXPECT_EQ(toolpath_sorteddir(tq.sorted[1]), 1);
    EXPECT_EQ(tq.paths[1].flags & PATH_LINK, PATH_LINK) << "within linkdist";
}

TEST_F(Engage, RampsTakeTheirPlaceAndFailedRampsDropTheLink)
{
    int slot = claim();
    float end[3], out[3];
    const float far[12] = {5, 5, 0, 6, 5, 0, 6, 6, 0, 5, 6, 0};
    toolpath_addpath(end, slot, 1, 0, 1, 0, 1, 4, square);
    toolpath_addpath(end, slot, 1, 1, 1, 0, 1, 4, far);
    const float origin[3] = {0, 0, 0};
    engage_slope = 0.25f;
    toolpath_sortpaths(out, slot, origin, 0, 0, 0.0f);
    const toolpath &tp = toolpaths[slot];
    // Ramp (path 2), square, ramp (path 3), far square.
    ASSERT_EQ(tp.num_sorted, 4u);
    const uint32_t order[] = {2, 0, 3, 1};
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(toolpath_sortedpath(tp.sorted[k]), order[k]) << k;
    EXPECT_EQ(tp.paths[2].flags, ENGAGE_RAMP | PATH_SORTED);
    EXPECT_EQ(tp.paths[0].flags, PATH_LINK | PATH_CLOSED | PATH_SORTED);

    int second = claim();
    toolpath_addpath(end, second, 1, 1, 1, 0, 1, 4, far);
    engage_slope = 0.0f;
    testlog_capture log;
    toolpath_sortpaths(out, second, origin, 1, 0, 0.0f);
    EXPECT_EQ(toolpaths[second].num_paths, 1u);
    EXPECT_EQ(toolpaths[second].paths[0].flags, ENGAGE_RAMP | PATH_CLOSED | PATH_SORTED);
}

// A piece no ramp can descend along (a dot of coincident vertices) keeps its
// place in the order and is entered from the rapid height, as a plunge entry
// enters it: the piece is cut, and the log says where it was plunged. The
// cut after it keeps the entry its generator gave it.
TEST_F(Engage, PiecesNoRampCanEnterArePlunged)
{
    const float dot[9] = {2, 2, 0, 2.0002f, 2, 0, 2, 2.0002f, 0};
    const float line[9] = {2, 2.1f, 0, 3, 2.1f, 0, 4, 2.1f, 0};
    for (int sorted : {0, 1}) {
        int slot = claim();
        float end[3], out[3];
        toolpath_addpath(end, slot, 1, 0, 0, 0, 1, 4, square);
        toolpath_addpath(end, slot, 1, 0, 0, 0, 1, 3, dot);
        toolpath_addpath(end, slot, sorted, !sorted, 0, 0, 1, 3, line);
        testlog_capture log;
        const float origin[3] = {0, 0, 0};
        if (sorted)
            toolpath_sortpaths(out, slot, origin, 0, 0, 0.0f);
        else
            toolpath_engagepaths(slot);
        const toolpath &tp = toolpaths[slot];
        EXPECT_TRUE(log.contains("entered by a plunge at 2.000000,2.000000,0.000000")) << sorted;
        EXPECT_FALSE(log.contains("left uncut")) << sorted;
        // Ramp, square, dot, then the line (its own ramp first nearest-next).
        ASSERT_EQ(tp.num_sorted, sorted ? 5u : 4u) << sorted;
        const std::vector<uint32_t> order = sorted ? std::vector<uint32_t>{3, 0, 1, 4, 2}
                                                   : std::vector<uint32_t>{3, 0, 1, 2};
        for (size_t k = 0; k < order.size(); k++)
            EXPECT_EQ(toolpath_sortedpath(tp.sorted[k]), order[k]) << sorted << " " << k;
        // The dot starts from the rapid height: no link into it.
        EXPECT_EQ(tp.paths[1].flags & PATH_LINK, 0) << sorted;
        toolpath_free(slot);
    }
}

// A generator that enters its cuts itself appends each ramp or helix just
// before its cut and then lets an ordering place them: the entry cut's
// engage flag says what it is, so it gets no entry of its own (a ramp along
// a two-vertex ramp could climb only by zig-zagging in place), keeps its flag
// for the engage feed, and both keep their order.
TEST_F(Engage, EntryCutsAGeneratorMadeGetNoEntryOfTheirOwn)
{
    struct Case {
        const char *what;
        int helix, sort;
    };
    const Case cases[] = {
        {"ramp, generation order", 0, 0},
        {"ramp, nearest-next", 0, 1},
        {"helix, generation order", 1, 0},
        {"helix, nearest-next", 1, 1},
    };
    for (const Case &c : cases) {
        int slot = claim();
        engage_cutz = 0.5f;
        engage_slope = 0.25f;
        if (c.helix)
            ASSERT_EQ(cam_addhelicalengage(slot, 1, 0, 4, square, 0.1f), 1) << c.what;
        else
            ASSERT_EQ(toolpath_addramp(slot, 0, 1, 0, 4, square, 1), 2) << c.what;
        float end[3];
        toolpath_addpath(end, slot, 0, 1, 1, 0, 1, 4, square);
        // Later levels leave engage_cutz elsewhere when the ordering runs.
        engage_cutz = 0.9f;
        const float from[3] = {0.0f, 0.0f, 1.0f};
        if (c.sort)
            toolpath_sortpaths(end, slot, from, 0, 0, 0.0f);
        else
            toolpath_engagepaths(slot);
        const toolpath &tp = toolpaths[slot];
        ASSERT_EQ(tp.num_paths, 2u) << c.what;
        ASSERT_EQ(tp.num_sorted, 2u) << c.what;
        EXPECT_EQ(toolpath_sortedpath(tp.sorted[0]), 0u) << c.what;
        EXPECT_EQ(toolpath_sortedpath(tp.sorted[1]), 1u) << c.what;
        EXPECT_EQ(tp.paths[0].flags, (c.helix ? ENGAGE_HELIX : ENGAGE_RAMP) | PATH_SORTED) << c.what;
        EXPECT_EQ(tp.paths[1].flags & (PATH_CLOSED | PATH_SORTED), PATH_CLOSED | PATH_SORTED) << c.what;
        toolpath_free(slot);
    }
}

TEST_F(Engage, HelixPathsGetARealHelixOrAPlunge)
{
    for (int engage : {0, 1}) {
        int slot = claim();
        float end[3];
        toolpath_addpath(end, slot, 2, 1, 1, 0, 1, 4, square);
        engage_cutz = 0.5f;
        engage_slope = 0.25f;
        if (engage)
            toolpath_engagepaths(slot);
        else {
            const float origin[3] = {0, 0, 0};
            float out[3];
            toolpath_sortpaths(out, slot, origin, 1, 0, 0.0f);
        }
        const toolpath &tp = toolpaths[slot];
        ASSERT_EQ(tp.num_paths, 2u);
        ASSERT_EQ(tp.num_sorted, 2u);
        EXPECT_EQ(toolpath_sortedpath(tp.sorted[0]), 1u);
        EXPECT_EQ(tp.paths[1].flags, ENGAGE_HELIX | PATH_SORTED);
        EXPECT_EQ(tp.paths[0].flags, PATH_LINK | PATH_CLOSED | PATH_SORTED);
        // The helix ends at the start's height, within its radius of it.
        const float *last = vert(slot, 1, tp.paths[1].count - 1);
        EXPECT_EQ(last[2], 0.0f);
        EXPECT_LE(std::hypot(last[0], last[1]), 2.0f * engage_helixradius + 1e-6f);

        // Already at the top: no helix, and the path is plunged into.
        int flat = claim();
        toolpath_addpath(end, flat, 2, 1, 1, 0, 1, 4, square);
        engage_cutz = 0.0f;
        toolpath_engagepaths(flat);
        EXPECT_EQ(toolpaths[flat].num_paths, 1u);
        EXPECT_EQ(toolpaths[flat].num_sorted, 1u);
        EXPECT_EQ(toolpaths[flat].paths[0].flags, PATH_CLOSED | PATH_SORTED);
        toolpath_free(slot);
        toolpath_free(flat);
    }
}

// Each choice of the bidirectional sort is no farther from the tool than
// either end of any path still unsorted at that moment.
TEST_F(Engage, SortIsNearestNext)
{
    std::mt19937 rng(22);
    std::uniform_real_distribution<float> u(-50.0f, 50.0f);
    int slot = claim();
    const int n = 300;
    float end[3];
    for (int i = 0; i < n; i++) {
        float line[9];
        for (float &v : line)
            v = u(rng);
        toolpath_addpath(end, slot, 0, 0, 0, 1, 3, line);
    }
    const float start[3] = {0, 0, 0};
    float out[3];
    toolpath_sortpaths(out, slot, start, 1, 0, 0.0f);
    const toolpath &tp = toolpaths[slot];
    ASSERT_EQ(tp.num_sorted, (uint32_t)n);
    std::vector<bool> done(n);
    float pos[3] = {0, 0, 0};
    auto d2 = [&](uint32_t p, uint32_t k) {
        const float *v = tp.verts + (tp.paths[p].first + k) * 3;
        double s = 0;
        for (int a = 0; a < 3; a++)
            s += ((double)v[a] - pos[a]) * ((double)v[a] - pos[a]);
        return s;
    };
    for (int k = 0; k < n; k++) {
        uint32_t p = toolpath_sortedpath(tp.sorted[k]);
        int dir = toolpath_sorteddir(tp.sorted[k]);
        ASSERT_FALSE(done[p]);
        double chosen = d2(p, dir >= 1 ? 0 : 2);
        for (int q = 0; q < n; q++)
            if (!done[q]) {
                EXPECT_LE(chosen, d2(q, 0) * (1 + 1e-5)) << "choice " << k;
                EXPECT_LE(chosen, d2(q, 2) * (1 + 1e-5)) << "choice " << k;
            }
        done[p] = true;
        const float *e = tp.verts + (tp.paths[p].first + (dir >= 1 ? 2 : 0)) * 3;
        for (int a = 0; a < 3; a++)
            pos[a] = e[a];
    }
    EXPECT_EQ(out[0], pos[0]);
}

TEST_F(Engage, InvalidSlotsAreRefused)
{
    testlog_capture log;
    EXPECT_EQ(toolpath_addramp(-1, 0, 1, 0, 4, square, 1), -1);
    EXPECT_EQ(cam_addhelicalengage(10, 1, 0, 4, square, 0.1f), -1);
    const float pos[3] = {1, 2, 3};
    float out[3];
    toolpath_sortpaths(out, 3, pos, 1, 0, 0.0f);
    EXPECT_EQ(out[1], 2.0f);
    toolpath_engagepaths(-1);
    EXPECT_TRUE(log.contains("toolpath_addramp: invalid toolpath slot -1"));
    EXPECT_TRUE(log.contains("cam_addhelicalengage: invalid toolpath slot 10"));
    EXPECT_TRUE(log.contains("toolpath_sortpaths: invalid toolpath slot 3"));
    EXPECT_TRUE(log.contains("toolpath_engagepaths: invalid toolpath slot -1"));
}

TEST(EngageSettings, HelixRadiusIsAQuarterOfTheFluteDiameterInProjectUnits)
{
    struct Case {
        uint32_t projectunits;
        int toolunits;
        float d, radius;
    };
    const Case cases[] = {
        {1, 1, 0.25f, 0.0625f},
        {1, 2, 6.0f, 6.0f * 0.25f * 0.03937008f}, // metric tool, inch project
        {2, 1, 0.25f, 0.25f * 0.25f * 25.4f},     // inch tool, metric project
        {2, 2, 6.0f, 1.5f},
    };
    for (const Case &c : cases) {
        project.units = c.projectunits;
        cam_settool(4, "helix", 1, c.toolunits, 2, c.d, 1.0f, 0.0f, 2.0f, 20.0f);
        engage_sethelixradius(4);
        EXPECT_FLOAT_EQ(engage_helixradius, c.radius) << c.projectunits << " " << c.toolunits;
    }
    testlog_capture log;
    engage_sethelixradius(0);
    EXPECT_EQ(engage_helixradius, 0.0f);
    EXPECT_TRUE(log.contains("engage_sethelixradius: no tool 0"));
}

// The orderings pass the path's own vertices to the entry cuts; appending
// the entry cut may move that array.
TEST_F(Engage, EntryCutsSurviveTheirSlotGrowing)
{
    for (int engage : {1, 2}) {
        for (int closed : {0, 1}) {
            int slot = claim();
            std::vector<float> line(4094 * 3);
            for (int i = 0; i < 4094; i++) {
                line[i * 3] = (float)(i % 7);
                line[i * 3 + 1] = (float)(i / 7);
            }
            float end[3];
            toolpath_addpath(end, slot, engage, 0, closed, 0, 1, 4094, line.data());
            ASSERT_EQ(toolpaths[slot].sz_verts, 4096u);
            engage_cutz = 0.5f;
            engage_slope = 0.25f;
            toolpath_engagepaths(slot);
            EXPECT_EQ(toolpaths[slot].num_paths, 2u) << engage << " " << closed;
            EXPECT_GT(toolpaths[slot].sz_verts, 4096u);
            toolpath_free(slot);
        }
    }
}
