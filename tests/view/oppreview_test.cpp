// The operation editor's previews: each lasts exactly the frames in which the
// editor asks for it (also through the whole frame pass), the spiral circle
// at its radius or at 100 without a limit, the contouring plane drawn behind
// and in front of the surface, and the paths-layer highlight of one slot or
// of the current group's paths-layers only, with bad slots logged once.
#include "viewfixture.h"

#include "project/surfaceshaders.h"
#include "render/draw.h"
#include "sys/log.h"
#include "testlog.h"
#include "view/oppreview.h"

#include <cmath>

namespace {

class OpPreview : public ViewProject {
public:
    float values[3] = {};
    float height = 0.0f;
    void SetUp() override
    {
        ViewProject::SetUp();
        orthocamera(3.0, 6.0, 3.0);
        view_setup.viewscale = 3.0f;
        project_layergroup = 2;
        project_toolpath.slot = -1;
        clearrequests();
    }
    void TearDown() override
    {
        clearrequests();
        project_toolpath.slot = -1;
        ViewProject::TearDown();
    }
    static void clearrequests()
    {
        oppreview_spiral[0] = oppreview_spiral[1] = oppreview_spiral[2] = nullptr;
        oppreview_contourz = nullptr;
        oppreview_pathslayer = -1;
    }
    // What one frame of the editor's spiral and contour rows asks for.
    void askspiral(float x, float y, float radius)
    {
        values[0] = x, values[1] = y, values[2] = radius;
        for (int i = 0; i < 3; i++)
            oppreview_spiral[i] = &values[i];
    }
    void askplane(float z)
    {
        height = z;
        oppreview_contourz = &height;
        oppreview_contourmode = 0;
    }
    static int placedpaths(uint32_t groups, float x)
    {
        int s = pathslayer(1, 0.0f);
        project_layer &l = project.layers[s];
        const float pos[3] = {x, 3.0f, 0.0f}, size[3] = {2.0f, 1.0f, 0.5f};
        memcpy(l.pos, pos, sizeof(pos));
        memcpy(l.size, size, sizeof(size));
        l.groups = groups;
        return s;
    }
    static void frame()
    {
        vrec.clear();
        view_oppreviews();
    }
};

TEST_F(OpPreview, APreviewVanishesInTheFirstFrameTheEditorStopsAsking)
{
    int s = placedpaths(1u << 2, 6.0f);
    askspiral(0.0f, 0.0f, 2.0f);
    askplane(0.75f);
    oppreview_pathslayer = s;
    frame();
    EXPECT_EQ(vrec.of(r_lineloop).size(), 1u);
    EXPECT_EQ(vrec.of(r_trianglestrip).size(), 2u);
    EXPECT_EQ(vrec.of(r_trianglefan).size(), 2u);
    EXPECT_EQ(vrec.paths.size(), 1u);
    EXPECT_EQ(oppreview_spiral[0], nullptr);
    EXPECT_EQ(oppreview_spiral[2], nullptr);
    EXPECT_EQ(oppreview_contourz, nullptr);
    EXPECT_EQ(oppreview_pathslayer, -1);

    frame(); // the editor's rows were not drawn this frame
    EXPECT_TRUE(vrec.primitives.empty());
    EXPECT_TRUE(vrec.paths.empty());

    askplane(0.5f); // only the contour row again
    frame();
    EXPECT_EQ(vrec.primitives.size(), 2u);
    EXPECT_EQ(vrec.of(r_trianglefan).size(), 2u);
}

// The same through view_frame: the pass serves and clears the requests.
TEST_F(OpPreview, TheFramePassServesAndClearsTheRequests)
{
    askplane(0.75f);
    oppreview_pathslayer = placedpaths(1u << 2, 6.0f);
    vrec.clear();
    view_frame();
    EXPECT_EQ(oppreview_contourz, nullptr);
    EXPECT_EQ(oppreview_pathslayer, -1);
    EXPECT_EQ(vrec.of(r_trianglefan).size(), 2u);
    // The layer pass draws the layer's paths in grey too; one in orange.
    int highlighted = 0;
    for (const vrec_pathdraw &d : vrec.paths)
        highlighted += d.colour[0] == 1.0f && d.colour[1] == 0.3f && d.colour[2] == 0.0f;
    EXPECT_EQ(highlighted, 1);
}

TEST_F(OpPreview, SpiralCircleAtItsRadiusOrAtOneHundredWithoutALimit)
{
    struct Case {
        float x, y, radius;
        float cx, cy, drawn;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, 6.0f, 3.0f, 100.0f},   // no limit
        {0.0f, 0.0f, 2.5f, 6.0f, 3.0f, 2.5f},
        {-0.5f, 0.5f, 1.0f, 0.0f, 6.0f, 1.0f},    // a canvas corner
        {0.25f, -0.25f, -3.0f, 9.0f, 1.5f, 100.0f}, // a negative limit is none
    };
    for (const Case &c : cases) {
        askspiral(c.x, c.y, c.radius);
        frame();
        auto loops = vrec.of(r_lineloop);
        ASSERT_EQ(loops.size(), 1u);
        const vrec_prim &loop = *loops[0];
        ASSERT_EQ(loop.verts.size(), 36u);
        EXPECT_EQ(loop.state.caps[vcap_depthtest], 0);
        EXPECT_EQ(loop.state.caps[vcap_blend], 1);
        EXPECT_EQ(loop.state.blenddst, vgl_oneminussrcalpha);
        for (size_t i = 0; i < loop.verts.size(); i++) {
            const view_vertex &v = loop.verts[i];
            double a = (double)i * 10.0 * M_PI / 180.0;
            EXPECT_NEAR(v.x, c.cx + c.drawn * std::cos(a), 1e-3 * c.drawn) << c.radius << " point " << i;
            EXPECT_NEAR(v.y, c.cy + c.drawn * std::sin(a), 1e-3 * c.drawn) << c.radius << " point " << i;
            EXPECT_EQ(v.r, 255);
            EXPECT_EQ(v.g, 102);
            EXPECT_EQ(v.b, 0);
            EXPECT_EQ(v.a, 229);
        }
        // The centre marker's strips cross at the centre.
        for (const vrec_prim *strip : vrec.of(r_trianglestrip)) {
            double sx = 0.0, sy = 0.0;
            for (const view_vertex &v : strip->verts)
                sx += v.x, sy += v.y;
            EXPECT_NEAR(sx / 4.0, c.cx, 1e-4);
            EXPECT_NEAR(sy / 4.0, c.cy, 1e-4);
        }
    }
}

TEST_F(OpPreview, ContourPlaneBehindThenInFrontOfTheSurface)
{
    askplane(0.6f);
    frame();
    auto fans = vrec.of(r_trianglefan);
    ASSERT_EQ(fans.size(), 2u);
    const int funcs[2] = {vgl_greater, vgl_lequal};
    for (int pass = 0; pass < 2; pass++) {
        const vrec_prim &f = *fans[pass];
        EXPECT_EQ(f.state.depthfunc, funcs[pass]);
        EXPECT_EQ(f.state.caps[vcap_depthtest], 1);
        EXPECT_EQ(f.state.blendsrc, vgl_srcalpha);
        EXPECT_EQ(f.state.blenddst, 0x0306); // destination colour
        ASSERT_EQ(f.verts.size(), 4u);
        float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
        for (const view_vertex &v : f.verts) {
            EXPECT_FLOAT_EQ(v.z, 0.6f);
            lo[0] = std::min(lo[0], v.x), lo[1] = std::min(lo[1], v.y);
            hi[0] = std::max(hi[0], v.x), hi[1] = std::max(hi[1], v.y);
        }
        EXPECT_FLOAT_EQ(lo[0], 0.0f);
        EXPECT_FLOAT_EQ(lo[1], 0.0f);
        EXPECT_FLOAT_EQ(hi[0], 12.0f);
        EXPECT_FLOAT_EQ(hi[1], 6.0f);
    }
    EXPECT_EQ(vrec.state.depthfunc, vgl_lequal);
    EXPECT_EQ(vrec.state.depthmask, 1);
}

TEST_F(OpPreview, HighlightOfOneSlotOrOfTheGroupsPathsLayersOnly)
{
    const int ingroup = placedpaths(1u << 2, 3.0f);
    const int also = placedpaths((1u << 2) | 1u, 9.0f);
    const int outside = placedpaths(1u << 3, 6.0f);
    const int raster = rasterlayer(0.5f);
    project.layers[raster].groups = 1u << 2;
    auto drawn = [&]() {
        std::vector<const path *> out;
        for (const vrec_pathdraw &d : vrec.paths)
            out.push_back(d.p);
        return out;
    };
    struct Case {
        int request;
        std::vector<int> slots;
    };
    const Case cases[] = {
        {-2, {ingroup, also}},
        {outside, {outside}}, // a chosen layer shows whatever its group
        {raster, {}},
        {-1, {}},
    };
    for (const Case &c : cases) {
        oppreview_pathslayer = c.request;
        frame();
        std::vector<const path *> want;
        for (int s : c.slots)
            want.push_back(project.layers[s].data.pth);
        EXPECT_EQ(drawn(), want) << "request " << c.request;
        for (const vrec_pathdraw &d : vrec.paths) {
            EXPECT_EQ(d.state.caps[vcap_depthtest], 0);
            EXPECT_EQ(d.state.depthmask, 0);
            EXPECT_FLOAT_EQ(d.state.linewidth, 1.0f);
        }
        EXPECT_EQ(oppreview_pathslayer, -1);
    }
}

TEST_F(OpPreview, HighlightInTheLayersFrameWithItsMirrorAndStep)
{
    const int s = placedpaths(1u << 2, 3.0f);
    project_layer &l = project.layers[s];
    l.rotation = 90.0f;
    l.flags |= layer_mirrorx;
    project.scale = 2.0f;
    project_toolpath.slot = 7;
    oppreview_pathslayer = s;
    frame();
    ASSERT_EQ(vrec.paths.size(), 1u);
    const vrec_pathdraw &d = vrec.paths[0];
    // Layer point (u, v) lands at pos + R(-90 deg about z) (-2u, v): the
    // mirrored x first, then turned clockwise seen from above.
    const double *m = d.modelview;
    auto at = [&](double u, double v, int row) { return m[row] * u + m[4 + row] * v + m[12 + row]; };
    EXPECT_NEAR(at(0.0, 0.0, 0), 3.0, 1e-6);
    EXPECT_NEAR(at(0.0, 0.0, 1), 3.0, 1e-6);
    EXPECT_NEAR(at(0.5, 0.0, 0), 3.0, 1e-6);
    EXPECT_NEAR(at(0.5, 0.0, 1), 4.0, 1e-6);
    EXPECT_NEAR(at(0.0, 0.5, 0), 3.5, 1e-6);
    EXPECT_NEAR(at(0.0, 0.5, 1), 3.0, 1e-6);
    // 0.14 sqrt(q / (max(w, h) x scale)) with q = 3, extent 2 x 2.
    EXPECT_NEAR(d.stepfactor, 0.14 * std::sqrt(3.0 / 4.0), 0.003 * 0.14);
    EXPECT_EQ(d.state.shader, 7);
    ASSERT_EQ(vrec.uniforms.count("progress"), 1u);
    EXPECT_EQ(vrec.uniforms["progress"], std::vector<float>{0.0f});
    EXPECT_EQ(vrec.uniforms["stipple"], std::vector<float>{0.0f});
    EXPECT_EQ(vrec.state.shader, -1);
    EXPECT_EQ(vrec.state.caps[vcap_depthtest], 1);
}

TEST_F(OpPreview, BadHighlightSlotsAreLoggedOnceAndDrawNothing)
{
    placedpaths(1u << 2, 3.0f);
    testlog_capture log;
    for (int request : {64, 64, -3, 1000}) {
        oppreview_pathslayer = request;
        frame();
        EXPECT_TRUE(vrec.paths.empty()) << request;
        EXPECT_EQ(oppreview_pathslayer, -1);
    }
    EXPECT_EQ(log.count("view_oppreviews: no layer slot 64"), 1);
    EXPECT_EQ(log.count("view_oppreviews: no layer slot -3"), 1);
    EXPECT_EQ(log.count("view_oppreviews: no layer slot 1000"), 1);
}

} // namespace
