// Path and node selection with the mouse, through whole frames of the
// recording call table: clicks near curves against the pick distance and
// the camera distance, Shift adding and a plain click removing, rectangles
// of paths and of nodes checked against the window rectangle mapped to the
// canvas by hand, the rectangle dropped without Shift, and a still click on
// a held node letting it go without an event.
#include "pathmouse.h"

namespace {

class PathSelect : public PathMouse {
public:
    int a = -1, b = -1;
    void SetUp() override
    {
        PathMouse::SetUp();
        // Two straight curves 0.03 apart (0.12 world units, 10 pixels).
        a = curve({{-0.3f, 0.0f}, {0.0f, 0.0f}, {0.3f, 0.0f}});
        b = curve({{-0.3f, 0.03f}, {0.0f, 0.03f}, {0.3f, 0.03f}});
    }
    std::vector<int> selected() const
    {
        std::vector<int> out;
        for (int c : curves())
            if (path_curveselected(p, c))
                out.push_back(c);
        return out;
    }
    // A left drag whose modifiers go down only after the press (held at
    // the press, Shift or Ctrl would add a node instead).
    void rectangle(float x0, float y0, float x1, float y1, bool shift, bool ctrl)
    {
        moveto(x0, y0);
        frame();
        hold(key_mouseleft, 1);
        frame();
        modifiers(shift, ctrl);
        for (int i = 1; i <= 3; i++) {
            moveto(x0 + (x1 - x0) * (float)i / 3.0f, y0 + (y1 - y0) * (float)i / 3.0f);
            frame();
        }
        hold(key_mouseleft, 0);
        frame();
        modifiers(false);
        frame();
    }
};

// The nearer curve wins; beyond the pick distance nothing changes, and the
// pick distance grows with the camera's distance.
TEST_F(PathSelect, AClickPicksTheNearerCurveWithinThePickDistance)
{
    struct row {
        const char *name;
        float distance, y;
        int preselect; // 0 none, 1 a, 2 b
        int expect;    // 0 none, 1 a, 2 b
    };
    // The pick distance is 0.015 / 4 x camera distance: 0.0375 at 10.
    const row rows[] = {
        {"nearer a", 10.0f, 0.01f, 0, 1},
        {"nearer b", 10.0f, 0.02f, 0, 2},
        {"below a, within", 10.0f, -0.03f, 0, 1},
        {"beyond, b kept", 10.0f, -0.05f, 2, 2},
        {"beyond, nothing", 10.0f, -0.05f, 0, 0},
        {"zoomed out, within", 20.0f, -0.05f, 0, 1},
        {"zoomed out, beyond", 20.0f, -0.09f, 0, 0},
    };
    for (const row &r : rows) {
        TearDown();
        SetUp();
        view_camera.distance = r.distance;
        if (r.preselect)
            path_selectcurve(p, r.preselect == 1 ? a : b);
        uint32_t before = events();
        const int searches = log.count("nearest curve:");
        click(0.1f, r.y);
        std::vector<int> want;
        if (r.expect)
            want.push_back(r.expect == 1 ? a : b);
        EXPECT_EQ(selected(), want) << r.name;
        EXPECT_EQ(events(), before) << r.name << ": selection alone queues nothing";
        EXPECT_EQ(log.count("nearest curve:"), searches + 1) << r.name;
    }
}

// With the supershape stamp on, a click on the canvas is the stamp's: no
// curve is searched for or picked.
TEST_F(PathSelect, WithTheStampOnAClickPicksNoPath)
{
    project_pathpanels[2] = 1;
    const int searches = log.count("nearest curve:");
    click(0.1f, 0.0f);
    EXPECT_EQ(log.count("nearest curve:"), searches);
    EXPECT_FALSE(path_curveselected(p, a));
    project_pathpanels[2] = 0;
}

TEST_F(PathSelect, ShiftAddsAPathAndAPlainClickDeselectsIt)
{
    click(0.1f, 0.0f);
    EXPECT_STREQ(sys_statustext, ("path" + std::string(a < 10 ? "0" : "") + std::to_string(a) + " selected").c_str());
    modifiers(true);
    // No node is active: a Shift-click on a path adds the path (on empty
    // canvas it would start a curve).
    click(0.1f, 0.03f);
    modifiers(false);
    EXPECT_EQ(selected(), (std::vector<int>{a, b}));
    click(0.1f, 0.03f);
    EXPECT_EQ(selected(), std::vector<int>{a});
    EXPECT_NE(std::string(sys_statustext).find("deselected"), std::string::npos) << sys_statustext;
    // A plain click on another path replaces the selection.
    click(0.1f, 0.03f);
    EXPECT_EQ(selected(), std::vector<int>{b});
}

// A path is taken when one of its vertices lies in the rectangle; nodes are
// taken only from selected paths. Which knots lie inside is decided here
// from the window rectangle mapped onto the canvas by hand.
TEST_F(PathSelect, RectanglesSelectPathsByAVertexAndNodesOfSelectedPathsOnly)
{
    const int c = curve({{-0.4f, -0.3f}, {-0.1f, -0.3f}, {0.2f, -0.3f}});
    curve({{0.3f, 0.3f}, {0.4f, 0.35f}}); // nowhere near: never taken
    const uint32_t before = events();
    rectangle(-0.15f, -0.35f, -0.05f, -0.25f, true, false);
    EXPECT_EQ(events(), before) << "no event, and above all no raster selection of the shape";
    EXPECT_EQ(selected(), std::vector<int>{c}) << "only the middle vertex of the curve lies inside";
    EXPECT_NE(std::string(sys_statustext).find("1 paths selected"), std::string::npos) << sys_statustext;
    EXPECT_EQ(view_selshape, 0);

    // Nodes: a is selected, b is not; the rectangle covers knots of both.
    TearDown();
    SetUp();
    path_selectcurve(p, a);
    const float x0 = -0.2f, y0 = -0.02f, x1 = 0.05f, y1 = 0.05f;
    rectangle(x0, y0, x1, y1, true, true);
    // The rectangle in world units from the pixels the mouse stood on.
    const float px0 = std::round(pixelx(worldx(x0))), px1 = std::round(pixelx(worldx(x1)));
    const float py0 = std::round(pixely(worldy(y0))), py1 = std::round(pixely(worldy(y1)));
    const float wx0 = px0 / 1000.0f * 12.0f, wx1 = px1 / 1000.0f * 12.0f;
    const float wy0 = (1.0f - py0 / 500.0f) * 6.0f, wy1 = (1.0f - py1 / 500.0f) * 6.0f;
    std::vector<int> want, got;
    for (int k : knots(a)) {
        const float wx = worldx(p->knots[k].pos[0]), wy = worldy(p->knots[k].pos[1]);
        if (wx > std::min(wx0, wx1) && wx < std::max(wx0, wx1) && wy > std::min(wy0, wy1) && wy < std::max(wy0, wy1))
            want.push_back(k);
    }
    for (int x = p_selknots.last; x != -1; x = p_selknots.entries[x].prev)
        got.insert(got.begin(), p_selknots.entries[x].knot);
    ASSERT_EQ(want.size(), 1u) << "the fixture puts one knot of a inside";
    EXPECT_EQ(got, want);
    for (int k : knots(b))
        EXPECT_FALSE(path_knotselected(p, k)) << "knot " << k << " of the unselected path";
    EXPECT_STREQ(sys_statustext, "1 nodes selected");
}

TEST_F(PathSelect, ARectangleWithoutShiftIsCancelled)
{
    rectangle(-0.5f, -0.1f, 0.5f, 0.1f, false, false);
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(log.count("cancelled selection"), 1);
    EXPECT_EQ(view_selshape, 0);
    EXPECT_EQ(view_dragstates[2], 0u);
}

// A click on a knot of a selected curve selects it; a still click on it
// again grabs it and lets it go deselected, with no event.
TEST_F(PathSelect, AStillClickOnAHeldNodeDeselectsItWithoutAnEvent)
{
    path_selectcurve(p, a);
    const int k = knots(a)[1];
    uint32_t before = events();
    const std::string start = blob();
    click(0.0f, 0.0f);
    ASSERT_TRUE(path_knotselected(p, k));
    EXPECT_EQ(p_selknots.count, 1);
    moveto(0.0f, 0.0f);
    frame();
    EXPECT_EQ(view_hoverhandle, entryof(k) * 3) << "the point itself, not a handle lying on it";
    click(0.0f, 0.0f);
    EXPECT_FALSE(path_knotselected(p, k));
    EXPECT_EQ(p_selknots.count, 0);
    EXPECT_EQ(events(), before);
    EXPECT_EQ(view_grab, -1);
    EXPECT_EQ(blob(), start);
}

} // namespace
