// The selection shape preview through the recording call table (the
// 1000 x 500 window shows the 12 x 6 canvas, 0.012 units a pixel): the
// polygon's start point and its closing hint, the outline that stops at
// the last point while the button is held, the picking tools' marker, the
// Shift and Ctrl shaping only under a raster tool, the sizes and the
// node-selecting colour of path editing.
#include "viewfixture.h"

#include "project/editor.h"
#include "project/transform.h"
#include "render/draw.h"
#include "render/gl.h"
#include "view/selection.h"
#include "view/selpreview.h"

#include <cmath>

namespace {

// Adapts vrec_unproject to the transform_unproject signature by returning out. This lets mouse
// positions unproject through the recording table's camera.
float *selpreview_testunproject(float *out, const float *in)
{
    vrec_unproject(out, in);
    return out;
}

class SelPreview : public ViewProject {
public:
    void SetUp() override
    {
        ViewProject::SetUp();
        // TearDown puts r_unproject back, so suites that run later in the process unproject
        // through the real path again.
        transform_unproject = selpreview_testunproject;
        orthocamera(3.0, 6.0, 3.0);
        // The canvas top at 1.5 is where the picking tools' marker line ends;
        // PickToolsMarkEachNewPickOnly expects z 1.5 on its third vertex.
        project.size[2] = 1.5f;
        // A raster tool is selected by default, so Shift and Ctrl shaping is live unless a case
        // sets the tool to -1.
        project_rastertool = 1;
        view_selshape = 0;
        view_selnum = 0;
        // Starts at 1 so the first test can see the polygon preview clear it to 0.
        view_caminput = 1;
        // The outline width is this thickness and the point size is thickness + 1.5, so 1.5 gives
        // 3.0.
        cfg_setf(cfg_boundarythickness, 1.5f);
    }
    void TearDown() override
    {
        view_selshape = 0;
        view_selnum = 0;
        project_rastertool = -1;
        project_pathslayeredit = -1;
        view_caminput = 1;
        transform_unproject = r_unproject;
        ViewProject::TearDown();
    }
    // Appends a window-space point at the current count and advances it. Every test that starts a
    // new shape must zero view_selnum first, or the points pile onto the last shape.
    static void place(float x, float y)
    {
        view_selpoints[view_selnum][0] = x;
        view_selpoints[view_selnum][1] = y;
        view_selpoints[view_selnum][2] = 0.0f;
        view_selnum++;
    }
    // Clearing first leaves only this preview's calls in vrec, so the counts of r_points and
    // r_linestrip are exact.
    static void draw()
    {
        vrec.clear();
        view_selpreview();
    }
    // The channels are compared exactly, so 229 and 230 alpha count as different colours.
    static bool colour(const view_vertex &v, int r, int g, int b, int a)
    {
        return v.r == r && v.g == g && v.b == b && v.a == a;
    }
};

TEST_F(SelPreview, PolygonStartPointTurnsGreenWithinFivePixels)
{
    struct Case {
        int mx, my;
        bool closes;
    };
    // The start point is (100, 100). (103, 103) lies 4.24 pixels away and closes. (104, 103) and
    // (95, 100) lie exactly 5 away and do not, so the bound is strict.
    const Case cases[] = {{300, 200, false}, {103, 103, true}, {104, 103, false}, {100, 100, true}, {95, 100, false}};
    view_selshape = 4;
    place(100.0f, 100.0f);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mx << "," << c.my);
        input_mouse[0] = c.mx;
        input_mouse[1] = c.my;
        draw();
        const auto points = vrec.of(r_points);
        ASSERT_EQ(points.size(), 1u);
        EXPECT_TRUE(c.closes ? colour(points[0]->verts[0], 0, 255, 0, 255) : colour(points[0]->verts[0], 255, 0, 0, 255));
        // Window (100, 100) maps to x 100 × 0.012 = 1.2 and y 6 − 1.2 = 4.8, because window y runs
        // downward.
        EXPECT_NEAR(points[0]->verts[0].x, 1.2f, 1e-4f);
        EXPECT_NEAR(points[0]->verts[0].y, 6.0f - 1.2f, 1e-4f);
        const auto strips = vrec.of(r_linestrip);
        ASSERT_EQ(strips.size(), 1u);
        ASSERT_EQ(strips[0]->verts.size(), 2u); // the segment to the mouse
        EXPECT_NEAR(strips[0]->verts[1].x, c.mx * 0.012f, 1e-4f);
        EXPECT_NEAR(strips[0]->verts[1].y, 6.0f - c.my * 0.012f, 1e-4f);
        EXPECT_TRUE(colour(strips[0]->verts[0], 0, 127, 255, 229));
        // Depth testing is off while the outline draws. After the preview it is back on with depth
        // writes enabled, which the checks after the loop confirm.
        EXPECT_EQ(strips[0]->state.caps[vcap_depthtest], 0);
    }
    EXPECT_EQ(view_caminput, 0);
    EXPECT_EQ(vrec.state.caps[vcap_depthtest], 1);
    EXPECT_EQ(vrec.state.depthmask, 1);
}

TEST_F(SelPreview, HeldButtonStopsTheOutlineAtTheLastPoint)
{
    view_selshape = 4;
    place(100.0f, 100.0f);
    place(300.0f, 100.0f);
    place(300.0f, 300.0f);
    input_mouse[0] = 150;
    input_mouse[1] = 400;
    // Three points with the mouse at (150, 400). Released, the strip has 4 vertices ending at the
    // mouse, x 1.8. Held, it has 3 ending at the last point, x 300 × 0.012 = 3.6.
    for (int held : {0, 1}) {
        key(key_mouseleft, held, held);
        draw();
        const auto strips = vrec.of(r_linestrip);
        ASSERT_EQ(strips.size(), 1u);
        EXPECT_EQ(strips[0]->verts.size(), held ? 3u : 4u);
        EXPECT_NEAR(strips[0]->verts.back().x, held ? 3.6f : 1.8f, 1e-4f);
    }
}

TEST_F(SelPreview, PickToolsMarkEachNewPickOnly)
{
    for (int shape : {5, 6}) {
        SCOPED_TRACE(shape);
        view_selshape = shape;
        view_selnum = 0;
        // With no points placed, a picking tool records nothing at all.
        draw();
        EXPECT_TRUE(vrec.primitives.empty());
        const float picks[2][3] = {{3.0f, 2.0f, 0.7f}, {8.0f, 1.0f, 0.2f}};
        for (const auto &p : picks) {
            place(0.0f, 0.0f);
            memcpy(view_selpick, p, sizeof(view_selpick));
            draw();
            const auto points = vrec.of(r_points);
            ASSERT_EQ(points.size(), 1u);
            EXPECT_EQ(points[0]->verts[0].x, p[0]);
            EXPECT_EQ(points[0]->verts[0].z, p[2]);
            EXPECT_TRUE(colour(points[0]->verts[0], 0, 255, 0, 255));
            const auto strips = vrec.of(r_linestrip);
            ASSERT_EQ(strips.size(), 1u);
            ASSERT_EQ(strips[0]->verts.size(), 3u);
            // The marker is a vertical strip from the floor (red), through the pick's height
            // (transparent), to the canvas top (white).
            const float z[3] = {0.0f, p[2], 1.5f};
            for (int i = 0; i < 3; i++) {
                EXPECT_EQ(strips[0]->verts[i].x, p[0]);
                EXPECT_EQ(strips[0]->verts[i].y, p[1]);
                EXPECT_EQ(strips[0]->verts[i].z, z[i]);
            }
            EXPECT_TRUE(colour(strips[0]->verts[0], 255, 0, 0, 255));
            EXPECT_TRUE(colour(strips[0]->verts[1], 0, 0, 0, 0));
            EXPECT_TRUE(colour(strips[0]->verts[2], 255, 255, 255, 255));
        }
    }
}

TEST_F(SelPreview, ShiftAndCtrlShapeOnlyUnderARasterTool)
{
    struct Case {
        int tool, shift, ctrl;
        float w, h; // the box's extents, units
    };
    // From (100, 100) to (300, 150): 2.4 x 0.6 units.
    const Case cases[] = {{-1, 1, 1, 2.4f, 0.6f}, {1, 0, 0, 2.4f, 0.6f}, {1, 1, 0, 2.4f, 2.4f},
                          {0, 0, 1, 4.8f, 1.2f},  {2, 1, 1, 4.8f, 4.8f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.tool << " " << c.shift << " " << c.ctrl);
        project_rastertool = c.tool;
        view_selshape = 2;
        view_selnum = 0;
        place(100.0f, 100.0f);
        place(300.0f, 150.0f);
        key(key_shift, c.shift, c.shift);
        key(key_ctrl, c.ctrl, c.ctrl);
        draw();
        const auto strips = vrec.of(r_linestrip);
        ASSERT_EQ(strips.size(), 1u);
        // A closed rectangle has four corners plus the first one repeated.
        ASSERT_EQ(strips[0]->verts.size(), 5u);
        float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
        for (const view_vertex &v : strips[0]->verts) {
            lo[0] = std::min(lo[0], v.x), hi[0] = std::max(hi[0], v.x);
            lo[1] = std::min(lo[1], v.y), hi[1] = std::max(hi[1], v.y);
        }
        EXPECT_NEAR(hi[0] - lo[0], c.w, 1e-3f);
        EXPECT_NEAR(hi[1] - lo[1], c.h, 1e-3f);
    }
    // The keys are released so later tests do not start with modifiers held.
    key(key_shift, 0, 0);
    key(key_ctrl, 0, 0);
}

TEST_F(SelPreview, PointsAreLargerThanTheLineAndNodeSelectionIsOrange)
{
    struct Case {
        float thickness;
        int pathedit, ctrl;
        int r, g, b;
    };
    // Orange (255, 127, 0) appears only when path editing is on (pathedit ≥ 0) and Ctrl is held.
    // Ctrl alone with pathedit -1 stays blue.
    const Case cases[] = {{1.5f, -1, 1, 0, 127, 255}, {3.0f, 0, 0, 0, 127, 255}, {2.0f, 0, 1, 255, 127, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.thickness << " " << c.pathedit << " " << c.ctrl);
        cfg_setf(cfg_boundarythickness, c.thickness);
        project_pathslayeredit = c.pathedit;
        key(key_ctrl, c.ctrl, c.ctrl);
        view_selshape = 4;
        view_selnum = 0;
        place(100.0f, 100.0f);
        // The mouse is 300 pixels from the start point, far outside the closing radius, so the
        // point stays red and only size and colour vary between cases.
        input_mouse[0] = 400;
        input_mouse[1] = 100;
        draw();
        const auto points = vrec.of(r_points);
        const auto strips = vrec.of(r_linestrip);
        ASSERT_EQ(points.size(), 1u);
        ASSERT_EQ(strips.size(), 1u);
        EXPECT_EQ(points[0]->state.pointsize, c.thickness + 1.5f);
        EXPECT_EQ(strips[0]->state.linewidth, c.thickness);
        EXPECT_TRUE(colour(strips[0]->verts[0], c.r, c.g, c.b, 229));
    }
    key(key_ctrl, 0, 0);
}

} // namespace
