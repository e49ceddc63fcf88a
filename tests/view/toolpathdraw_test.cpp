// toolpath_render through the recording call table: the line strip and its
// markers for small hand-laid toolpaths, the place along the toolpath each
// vertex carries, the contour's colours and its reading while a writer
// appends, the preview mesh's triangles, and input that must draw nothing.
#include "toolpathscene.h"

#include "testlog.h"

#include <atomic>
#include <thread>
#include <vector>

class ToolpathDraw : public ToolpathScene {
protected:
    static std::vector<const vrec_prim *> strips() { return vrec.of(r_linestrip); }
    static std::vector<view_vertex> points()
    {
        std::vector<view_vertex> out;
        for (const vrec_prim *p : vrec.of(r_points))
            out.insert(out.end(), p->verts.begin(), p->verts.end());
        return out;
    }
    static bool at(const view_vertex &v, float x, float y, float z) { return v.x == x && v.y == y && v.z == z; }
    static bool coloured(const view_vertex &v, int r, int g, int b, int a)
    {
        return v.r == r && v.g == g && v.b == b && v.a == a;
    }
};

TEST_F(ToolpathDraw, AllRapidToolpathIsOneRapidStripWithoutRedPoints)
{
    tpscene_moves m = record(0);
    m.rapid(0, 0, 5);
    m.rapid(3, 4, 5);
    m.rapid(3, 4, 1, move_z);
    float start[3] = {0, 0, 0}, end[3];
    toolpath_render(end, 0, toolpath_movesmode, start);
    auto s = strips();
    ASSERT_EQ(s.size(), 1u);
    for (const view_vertex &v : s[0]->verts)
        EXPECT_TRUE(coloured(v, 255, 0, 0, 178));
    for (const view_vertex &v : points())
        EXPECT_FALSE(coloured(v, 255, 0, 0, 178));
    // The Z-only point keeps X and Y.
    EXPECT_TRUE(at(s[0]->verts.back(), 3, 4, 1));
    EXPECT_TRUE(at(s[0]->verts.front(), 0, 0, 0));
    EXPECT_EQ(end[0], 3.0f);
    EXPECT_EQ(end[2], 1.0f);
}

TEST_F(ToolpathDraw, FeedAfterRapidStartsAtTheRapidsEnd)
{
    tpscene_moves m = record(0);
    m.rapid(1, 2, 3);
    m.feed(move_cut, 4, 2, 3);
    float start[3] = {0, 0, 0}, end[3];
    toolpath_render(end, 0, toolpath_movesmode, start);
    auto s = strips();
    ASSERT_EQ(s.size(), 1u);
    const auto &v = s[0]->verts;
    ASSERT_EQ(v.size(), 4u);
    EXPECT_TRUE(at(v[1], 1, 2, 3) && coloured(v[1], 255, 0, 0, 178));
    EXPECT_TRUE(at(v[2], 1, 2, 3) && coloured(v[2], 0, 0, 255, 178));
    EXPECT_TRUE(at(v[3], 4, 2, 3) && coloured(v[3], 0, 0, 255, 178));
}

// Green where each engage run starts, red where each other feed run ends.
TEST_F(ToolpathDraw, MarkersAtEngageStartsAndFeedEnds)
{
    tpscene_moves m = record(0);
    m.rapid(1, 0, 1);
    m.feed(move_engage, 1, 0, 0);
    m.feed(move_cut, 2, 0, 0);
    m.rapid(2, 0, 1);
    m.rapid(5, 5, 1);
    m.feed(move_engage | move_cut, 5, 5, -1);
    m.feed(move_cut, 6, 5, -1);
    float start[3] = {0, 0, 0}, end[3];
    toolpath_render(end, 0, toolpath_movesmode, start);
    auto p = points();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_TRUE(at(p[0], 1, 0, 1) && coloured(p[0], 0, 255, 0, 178));
    EXPECT_TRUE(at(p[1], 2, 0, 0) && coloured(p[1], 255, 0, 0, 178));
    EXPECT_TRUE(at(p[2], 5, 5, 1) && coloured(p[2], 0, 255, 0, 178));
    EXPECT_TRUE(at(p[3], 6, 5, -1) && coloured(p[3], 255, 0, 0, 178));
    // Markers sit past the end of any toolpath: never drawn as cut.
    for (const view_vertex &v : p)
        EXPECT_GT(tpscene_place(v.u, v.v), 1.0);
}

// Each line vertex decodes to its cut length over the feed total within
// one step of the fine part, for toolpaths far longer than the 16-bit
// coordinates could hold as lengths.
TEST_F(ToolpathDraw, PlacesDecodeToTheFractionOfTheCut)
{
    const struct Case {
        float length;
        int steps;
    } cases[] = {{0.3f, 7}, {100.0f, 40}, {25000.0f, 1000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        vrec.clear();
        for (int i = 0; i < toolpath_maxslots; i++)
            toolpath_free(i);
        tpscene_moves m = record(0);
        m.rapid(0, 0, 1);
        m.feed(move_engage, 0, 0, 0); // a plunge that does not cut
        for (int k = 1; k <= c.steps; k++)
            m.feed(move_cut, c.length * k / c.steps, 0.001f * (k & 1), 0);
        double cut = 0.0;
        std::vector<double> expect = {0.0};
        float prev[2] = {0, 0};
        for (int k = 1; k <= c.steps; k++) {
            float x = c.length * k / c.steps, y = 0.001f * (k & 1);
            cut += std::hypot((double)x - prev[0], (double)y - prev[1]);
            prev[0] = x;
            prev[1] = y;
            expect.push_back(cut);
        }
        total(m.slot, cut);
        float start[3] = {0, 0, 0}, end[3];
        toolpath_render(end, 0, toolpath_movesmode, start);
        auto s = strips();
        ASSERT_EQ(s.size(), 1u);
        const auto &v = s[0]->verts;
        // rapid start, rapid point, plunge start and point, cut start, cuts
        ASSERT_EQ(v.size(), (size_t)(5 + c.steps));
        EXPECT_EQ(tpscene_place(v[0].u, v[0].v), 0.0);
        EXPECT_EQ(tpscene_place(v[3].u, v[3].v), 0.0);
        for (int k = 0; k <= c.steps; k++)
            EXPECT_NEAR(tpscene_place(v[4 + k].u, v[4 + k].v), expect[k] / cut, 1.0 / (4096.0 * 4096.0)) << k;
        EXPECT_NEAR(tpscene_place(v.back().u, v.back().v), 1.0, 1.0 / (4096.0 * 4096.0));
        if (c.steps % 2 == 0)
            EXPECT_NEAR(tpscene_place(v[4 + c.steps / 2].u, v[4 + c.steps / 2].v), 0.5, 1e-3);
    }
}

TEST_F(ToolpathDraw, ZeroFeedTotalPlacesEverythingAtTheStart)
{
    tpscene_moves m = record(0);
    m.feed(move_cut, 1, 0, 0);
    total(m.slot, 0.0);
    float start[3] = {0, 0, 0}, end[3];
    toolpath_render(end, 0, toolpath_movesmode, start);
    for (const view_vertex &v : strips().at(0)->verts)
        EXPECT_EQ(tpscene_place(v.u, v.v), 0.0);
}

TEST_F(ToolpathDraw, EndPositionChainsTheNextOperation)
{
    tpscene_moves a = record(0);
    a.rapid(2, 3, 1);
    a.feed(move_cut, 2, 7, -1);
    tpscene_moves b = record(1);
    b.feed(move_cut, 9, 9, -1);
    float start[3] = {0, 0, 0}, end[3], end2[3];
    toolpath_render(end, 0, toolpath_movesmode, start);
    EXPECT_TRUE(end[0] == 2.0f && end[1] == 7.0f && end[2] == -1.0f);
    toolpath_render(end2, 1, toolpath_movesmode, end);
    auto s = strips();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_TRUE(at(s[1]->verts.front(), 2, 7, -1));
    EXPECT_TRUE(end2[0] == 9.0f && end2[1] == 9.0f);
    // The contour and mesh modes give the start back.
    toolpath_render(end2, 1, toolpath_contourmode, end);
    EXPECT_TRUE(end2[0] == 2.0f && end2[1] == 7.0f);
}

TEST_F(ToolpathDraw, ContourColours)
{
    const struct Case {
        int polys;
        uint8_t reds[3];
    } cases[] = {{1, {0}}, {3, {0, 127, 255}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.polys);
        vrec.clear();
        cont_free(cam_ops[0].cont);
        cam_ops[0].type = 4;
        cam_ops[0].cont = cont_new();
        ASSERT_NE(cam_ops[0].cont, nullptr);
        for (int i = 0; i < c.polys; i++) {
            const float line[12] = {0, (float)i, 0, 1, (float)i, 0, 2, (float)i, 0, 3, (float)i, 0};
            ASSERT_EQ(cont_addpoly(cam_ops[0].cont, line, 4, 0, -1, "test"), 1);
        }
        float start[3] = {0, 0, 0}, end[3];
        toolpath_render(end, 0, toolpath_contourmode, start);
        auto s = strips();
        ASSERT_EQ(s.size(), (size_t)c.polys);
        for (int i = 0; i < c.polys; i++)
            for (int j = 0; j < 4; j++) {
                const view_vertex &v = s[i]->verts[j];
                EXPECT_EQ(v.r, c.reds[i]);
                EXPECT_EQ(v.g, (j & 1) ? 255 : 0);
                EXPECT_EQ(v.b, (uint8_t)(255 * j / 4));
                EXPECT_EQ(v.a, 76);
            }
        auto p = points();
        ASSERT_EQ(p.size(), (size_t)(2 * c.polys));
        EXPECT_TRUE(at(p[0], 0, 0, 0) && coloured(p[0], 0, 255, 0, 255));
        EXPECT_TRUE(at(p[1], 3, 0, 0) && coloured(p[1], 255, 0, 0, 255));
    }
}

// A polyline whose count would pass the vertex total read with the count is
// not drawn, nor anything after it.
TEST_F(ToolpathDraw, ContourStopsAtTheVertexTotal)
{
    cam_ops[0].type = 4;
    contour *c = cam_ops[0].cont = cont_new();
    ASSERT_NE(c, nullptr);
    const float line[6] = {0, 0, 0, 1, 0, 0};
    ASSERT_EQ(cont_addpoly(c, line, 2, 0, -1, "test"), 1);
    ASSERT_EQ(cont_addpoly(c, line, 2, 0, -1, "test"), 1);
    c->numverts = 3;
    float start[3] = {0, 0, 0}, end[3];
    toolpath_render(end, 0, toolpath_contourmode, start);
    EXPECT_EQ(strips().size(), 1u);
}

// A writer appends polylines whose points all carry their index while the
// view draws the contour: every strip drawn is whole and of its own index.
TEST_F(ToolpathDraw, ContourDrawnWhileAppended)
{
    cont_polyroom = 2000;
    cam_ops[0].type = 4;
    contour *c = cam_ops[0].cont = cont_new();
    ASSERT_NE(c, nullptr);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::vector<float> pts;
        for (int i = 0; i < 2000 && !stop.load(); i++) {
            const int n = 2 + i % 5;
            pts.assign((size_t)n * 3, (float)i);
            cont_addpoly(c, pts.data(), (uint32_t)n, 0, -1, "writer");
        }
    });
    vrec.counting = false;
    for (int pass = 0; pass < 50; pass++) {
        vrec.clear();
        float start[3] = {0, 0, 0}, end[3];
        toolpath_render(end, 0, toolpath_contourmode, start);
        auto s = strips();
        for (size_t i = 0; i < s.size(); i++) {
            ASSERT_EQ(s[i]->verts.size(), 2 + i % 5);
            for (const view_vertex &v : s[i]->verts)
                ASSERT_EQ(v.x, (float)i);
        }
    }
    stop = true;
    writer.join();
    cont_polyroom = cont_maxpolys;
}

// A 2 x 1 grid: six vertices, four triangles by k = r x columns + r + c.
TEST_F(ToolpathDraw, MeshTrianglesOfATwoByOneGrid)
{
    cam_ops[0].type = 4;
    cam_ops[0].model = 3;
    auto *slot = (toolpath_previewmesh *)cam_previewmeshes + 3;
    slot->columns = 2;
    slot->rows = 1;
    for (int k = 0; k < 6; k++) {
        slot->verts[k][0] = (float)(k % 3);
        slot->verts[k][1] = (float)(k / 3);
        slot->verts[k][2] = (float)k;
    }
    float start[3] = {0, 0, 0}, end[3];
    toolpath_render(end, 0, toolpath_meshmode, start);
    auto t = vrec.of(r_triangles);
    ASSERT_EQ(t.size(), 1u);
    const int expect[12] = {0, 1, 4, 4, 3, 0, 1, 2, 5, 5, 4, 1};
    ASSERT_EQ(t[0]->verts.size(), 12u);
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(t[0]->verts[i].z, (float)expect[i]) << i;
        EXPECT_TRUE(coloured(t[0]->verts[i], 38, 38, 38, 38));
    }
}

// Nothing to draw: nothing drawn, the start given back, and a line saying
// why where the input is damaged.
TEST_F(ToolpathDraw, MissingOrDamagedInputDrawsNothing)
{
    tpscene_moves empty = record(2);
    (void)empty;
    cam_ops[3].type = 4; // no toolpath, contour or mesh
    cam_ops[4].type = 4;
    cam_ops[4].model = 5;
    auto *slot = (toolpath_previewmesh *)cam_previewmeshes + 5;
    slot->columns = slot->rows = 500;
    cam_ops[5].type = 4;
    cam_ops[5].model = 12;
    cam_ops[6].type = 4;
    cam_ops[6].model = 6; // zero counts
    cam_ops[7].type = 4;
    cam_ops[7].toolpath = 9; // a slot nobody claimed
    const struct Case {
        int op, mode;
        const char *line;
    } cases[] = {
        {-1, 3, "toolpath_render: no operation record -1"},
        {11, 3, "toolpath_render: no operation record 11"},
        {3, 3, "toolpath_render: op3 has no toolpath"},
        {2, 3, "has no moves"},
        {7, 3, "invalid toolpath slot 9"},
        {3, 2, nullptr},
        {3, 1, nullptr},
        {4, 1, "counts overflow the slot (500, 500)"},
        {5, 1, "is outside the table"},
        {6, 1, "has no cells"},
        {3, 4, "toolpath_render: no mode 4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op * 10 + c.mode);
        testlog_capture log;
        vrec.clear();
        float start[3] = {1, 2, 3}, end[3] = {};
        toolpath_render(end, c.op, c.mode, start);
        EXPECT_TRUE(vrec.primitives.empty());
        EXPECT_TRUE(end[0] == 1.0f && end[1] == 2.0f && end[2] == 3.0f);
        if (c.line)
            EXPECT_TRUE(log.contains(c.line)) << log.text();
    }
    // A bad slot is reported once, not every time the view asks.
    testlog_capture log;
    float start[3] = {0, 0, 0}, end[3];
    toolpath_render(end, 4, toolpath_meshmode, start);
    EXPECT_FALSE(log.contains("counts overflow"));
}

// Runs whose points would read past the parameters are not drawn.
TEST_F(ToolpathDraw, RunsPastTheParametersAreDropped)
{
    tpscene_moves m = record(0);
    m.feed(move_cut, 1, 0, 0);
    m.feed(move_cut | move_engage, 2, 0, 0);
    toolpaths[m.slot].moves[1].count = 1000;
    testlog_capture log;
    float start[3] = {0, 0, 0}, end[3];
    toolpath_render(end, 0, toolpath_movesmode, start);
    EXPECT_TRUE(log.contains("runs past the"));
    EXPECT_EQ(strips().at(0)->verts.size(), 2u);
    EXPECT_EQ(end[0], 1.0f);
}
