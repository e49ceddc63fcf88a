// The distance measure tool: snapping of the captured and the rubber-band
// points on the machine's grid, three presses that start a new measurement,
// a drag that moves only the newest point, presses the view does not own,
// and the drawn segment with the read-outs checked against distances and
// window positions the test computes from the points and its own camera.
#include "viewfixture.h"

#include "render/draw.h"
#include "view/measure.h"
#include "view/mouse.h"
#include "view/readout.h"

#include <cmath>
#include <limits>

namespace {

class Measure : public ViewProject {
public:
    void SetUp() override
    {
        ViewProject::SetUp();
        orthocamera(3.0, 6.0, 3.0); // the 12 x 6 canvas fills the window
        cfg_seti(cfg_snaptogrid, 0);
        cfg_setf(cfg_gridsubdiv, 0.25f);
        // The machine origin a quarter into the canvas in x and y.
        const float frac[3] = {0.25f, 0.5f, 0.0f};
        memcpy(project.originfrac, frac, sizeof(frac));
        for (int i = 0; i < 3; i++)
            view_setup.origin[i] = -project.originfrac[i] * project.size[i];
        view_measuretool = {};
        view_measuretool.on = 1;
        view_measurenum = 0;
        hover(1.0f, 1.0f, 0.0f);
        view_measurecapture(); // the tool was switched on
    }
    void TearDown() override
    {
        view_measuretool = {};
        view_measurecapture();
        ViewProject::TearDown();
    }
    static void hover(float x, float y, float z, int inside = 1)
    {
        view_hover[0] = x, view_hover[1] = y, view_hover[2] = z;
        view_hoverinside = inside;
    }
    // One frame of the left button: held now, held the frame before.
    static void frame(int now, int before)
    {
        key(key_mouseleft, now, before);
        view_measurecapture();
    }
    static void click(float x, float y, float z)
    {
        hover(x, y, z);
        frame(1, 0);
        frame(0, 1);
        frame(0, 0);
    }
    static void expectpoint(int i, float x, float y, float z)
    {
        EXPECT_FLOAT_EQ(view_measurepts[i][0], x) << "point " << i;
        EXPECT_FLOAT_EQ(view_measurepts[i][1], y) << "point " << i;
        EXPECT_FLOAT_EQ(view_measurepts[i][2], z) << "point " << i;
    }
    static void draw()
    {
        vrec.clear();
        view_measuredraw();
    }
    // Window fractions (y down) of a machine point under the fixture's
    // camera: the canvas point is the machine point minus the offset.
    static void window(const float *p, float *out)
    {
        out[0] = (p[0] - view_setup.origin[0]) / 12.0f;
        out[1] = 1.0f - (p[1] - view_setup.origin[1]) / 6.0f;
    }
};

TEST_F(Measure, SnappedPointsLieOnTheMachinesGrid)
{
    struct Case {
        int snap;
        float x, y;
        float wantx, wanty;
    };
    const Case cases[] = {
        {1, 1.26f, 0.874f, 1.25f, 0.75f},
        {1, -1.26f, -0.13f, -1.25f, -0.25f}, {1, 0.3f, 0.88f, 0.25f, 1.0f},
        {1, 1.125f, 2.0f, 1.25f, 2.0f}, // half-way goes up
        {0, 1.26f, 0.874f, 1.26f, 0.874f},
    };
    for (const Case &c : cases) {
        cfg_seti(cfg_snaptogrid, c.snap);
        view_measurenum = 0;
        click(c.x, c.y, 0.3f);
        ASSERT_EQ(view_measurenum, 1);
        // z stays the surface height under the pointer.
        expectpoint(0, c.wantx, c.wanty, 0.3f);
        // The rubber band's end snaps the same way.
        hover(c.x, c.y, 0.4f);
        draw();
        auto lines = vrec.of(r_lines);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_FLOAT_EQ(lines[0]->verts[1].x, c.wantx);
        EXPECT_FLOAT_EQ(lines[0]->verts[1].y, c.wanty);
        EXPECT_FLOAT_EQ(lines[0]->verts[1].z, 0.4f);
    }
}

TEST_F(Measure, ThreePressesStartANewMeasurement)
{
    click(1.0f, 1.0f, 0.1f);
    EXPECT_EQ(view_measurenum, 1);
    click(4.0f, 5.0f, 0.2f);
    EXPECT_EQ(view_measurenum, 2);
    expectpoint(0, 1.0f, 1.0f, 0.1f);
    expectpoint(1, 4.0f, 5.0f, 0.2f);
    click(2.0f, 3.0f, 0.3f);
    EXPECT_EQ(view_measurenum, 1);
    expectpoint(0, 2.0f, 3.0f, 0.3f);
}

TEST_F(Measure, ADragMovesTheSecondPointOnly)
{
    click(1.0f, 1.0f, 0.1f);
    hover(4.0f, 5.0f, 0.2f);
    frame(1, 0);
    hover(5.0f, 2.0f, 0.7f);
    frame(1, 1);
    hover(6.0f, 2.5f, 0.8f);
    frame(1, 1);
    EXPECT_EQ(view_measurenum, 2);
    expectpoint(0, 1.0f, 1.0f, 0.1f);
    expectpoint(1, 6.0f, 2.5f, 0.8f);
    frame(0, 1);
    hover(7.0f, 3.0f, 0.0f);
    frame(0, 0);
    expectpoint(1, 6.0f, 2.5f, 0.8f);
}

TEST_F(Measure, NothingIsCapturedOutsideTheCanvasOrOverAPanel)
{
    struct Case {
        const char *what;
        int inside, hot, active, gizmo, on;
    };
    const Case cases[] = {
        {"outside the canvas", 0, -1, -1, 0, 1}, {"over a panel", 1, 12, -1, 0, 1},
        {"a pressed element", 1, -1, 12, 0, 1},  {"a gizmo handle held", 1, -1, -1, 1, 1},
        {"the tool off", 1, -1, -1, 0, 0},
    };
    for (const Case &c : cases) {
        view_measuretool.on = 1;
        view_measurecapture();
        view_measurenum = 0;
        view_measuretool.on = c.on;
        gui_hotid = c.hot;
        gui_activeid = c.active;
        view_gizmodrag[0] = c.gizmo;
        hover(2.0f, 2.0f, 0.0f, c.inside);
        frame(1, 0);
        frame(1, 1);
        EXPECT_EQ(view_measurenum, 0) << c.what;
        // Sliding onto the canvas with the button still held takes nothing
        // either: the press was not the view's.
        view_measuretool.on = 1;
        gui_hotid = gui_activeid = -1;
        view_gizmodrag[0] = 0;
        hover(3.0f, 3.0f, 0.0f);
        frame(1, 1);
        EXPECT_EQ(view_measurenum, 0) << c.what;
        frame(0, 1);
    }
    // A drag that leaves the canvas keeps the point where it left.
    click(1.0f, 1.0f, 0.0f);
    hover(2.0f, 2.0f, 0.0f);
    frame(1, 0);
    hover(20.0f, 2.0f, 0.0f, 0);
    frame(1, 1);
    expectpoint(1, 2.0f, 2.0f, 0.0f);
}

TEST_F(Measure, SwitchingTheToolOnAgainForgetsThePoints)
{
    click(1.0f, 1.0f, 0.0f);
    click(2.0f, 1.0f, 0.0f);
    ASSERT_EQ(view_measurenum, 2);
    view_measuretool.on = 0;
    view_measurecapture();
    view_measuretool.on = 1;
    hover(1.0f, 1.0f, 0.0f);
    frame(0, 0);
    EXPECT_EQ(view_measurenum, 0);
}

TEST_F(Measure, SegmentLegsAndReadOuts)
{
    struct Case {
        float a[3], b[3];
        float values[7]; // 3D, X, YZ, Y, XZ, Z, XY
        int legs;
    };
    const Case cases[] = {
        {{1, 1, 0}, {4, 5, 0}, {5, 3, 0, 4, 0, 0, 0}, 2},
        {{0, 0, 0}, {1, 2, 2}, {3, 1, std::sqrt(8.0f), 2, std::sqrt(5.0f), 2, std::sqrt(5.0f)}, 3},
        {{-2, 1, 0.5f}, {-2.04f, -2, 0.5f}, {std::sqrt(9.0016f), 0, 0, 3, 0, 0, 0}, 1}, // 0.04 is no leg
    };
    for (const Case &c : cases) {
        memcpy(view_measurepts[0], c.a, sizeof(c.a));
        memcpy(view_measurepts[1], c.b, sizeof(c.b));
        view_measurenum = 2;
        draw();
        EXPECT_EQ(view_measuretool.present, 1);
        EXPECT_EQ(view_measuretool.units, (int32_t)project.units) << "the read-outs' units";
        for (int i = 0; i < 7; i++)
            EXPECT_NEAR(view_measuretool.values[i], c.values[i], 1e-5) << "value " << i;
        auto lines = vrec.of(r_lines), points = vrec.of(r_points);
        ASSERT_EQ(lines.size(), 1u);
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(lines[0]->verts.size(), (size_t)(2 + 2 * c.legs));
        EXPECT_EQ(points[0]->verts.size(), 2u);
        EXPECT_EQ(lines[0]->state.caps[vcap_depthtest], 0);
        EXPECT_EQ(lines[0]->state.caps[vcap_fog], 0);
        EXPECT_FLOAT_EQ(lines[0]->state.linewidth, 2.5f);  // 1 + the default 1.5
        EXPECT_FLOAT_EQ(points[0]->state.pointsize, 5.0f); // 3.5 + 1.5
        // The segment is drawn at the machine points, in the canvas's frame.
        EXPECT_FLOAT_EQ(lines[0]->verts[0].x, c.a[0]);
        EXPECT_FLOAT_EQ(lines[0]->verts[1].y, c.b[1]);
        EXPECT_DOUBLE_EQ(lines[0]->modelview[12], -view_setup.origin[0]);
        EXPECT_DOUBLE_EQ(lines[0]->modelview[13], -view_setup.origin[1]);
        // The 3D read-out sits half-way along the segment on screen.
        const float mid[3] = {0.5f * (c.a[0] + c.b[0]), 0.5f * (c.a[1] + c.b[1]), 0.0f};
        float want[2];
        window(mid, want);
        EXPECT_NEAR(view_measuretool.points[0][0], want[0], 1e-5);
        EXPECT_NEAR(view_measuretool.points[0][1], want[1], 1e-5);
        for (int i = 0; i < 7; i++)
            if (c.values[i] == 0.0f)
                EXPECT_EQ(view_measuretool.points[i][0], 0.0f) << "anchor " << i;
    }
    // The Y leg of the first case runs at x = 4 from y = 1 to 5.
    memcpy(view_measurepts[0], cases[0].a, sizeof(cases[0].a));
    memcpy(view_measurepts[1], cases[0].b, sizeof(cases[0].b));
    draw();
    const float leg[3] = {4.0f, 3.0f, 0.0f};
    float want[2];
    window(leg, want);
    EXPECT_NEAR(view_measuretool.points[3][0], want[0], 1e-5);
    EXPECT_NEAR(view_measuretool.points[3][1], want[1], 1e-5);
}

TEST_F(Measure, ReadOutsAreRebuiltEachFrame)
{
    view_measurenum = 2;
    const float a[3] = {0, 0, 0}, b[3] = {3, 4, 0};
    memcpy(view_measurepts[0], a, sizeof(a));
    memcpy(view_measurepts[1], b, sizeof(b));
    draw();
    ASSERT_EQ(view_measuretool.present, 1);
    // Only the first point down and the pointer off the surface: the first
    // point alone, no read-outs.
    view_measurenum = 1;
    const float inf = std::numeric_limits<float>::infinity();
    hover(inf, inf, inf, 0);
    draw();
    EXPECT_EQ(view_measuretool.present, 0);
    for (float v : view_measuretool.values)
        EXPECT_EQ(v, 0.0f);
    EXPECT_TRUE(vrec.of(r_lines).empty());
    ASSERT_EQ(vrec.of(r_points).size(), 1u);
    EXPECT_EQ(vrec.of(r_points)[0]->verts.size(), 1u);
    // No points: nothing drawn.
    view_measurenum = 0;
    draw();
    EXPECT_TRUE(vrec.primitives.empty());
    EXPECT_EQ(view_measuretool.present, 0);
}

TEST_F(Measure, CrosshairAndHoverFlagOnlyOverTheCanvas)
{
    struct Case {
        int inside, hot, on, flag;
    };
    const Case cases[] = {{1, -1, 1, 1}, {0, -1, 1, 0}, {1, 7, 1, 0}, {1, -1, 0, 0}};
    for (const Case &c : cases) {
        gui_cursor = 1;
        view_measuretool.on = c.on;
        gui_hotid = c.hot;
        hover(2.0f, 2.0f, 0.0f, c.inside);
        draw();
        EXPECT_EQ(view_measurehover, c.flag);
        EXPECT_EQ(gui_cursor, c.flag ? 4 : 1);
    }
}

} // namespace
