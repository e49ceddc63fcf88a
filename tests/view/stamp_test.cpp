// The supershape stamp through the recording call table (the 1000 x 500
// window shows the 12 x 6 canvas, 0.012 units a pixel, so window (mx, my)
// is world (0.012 mx, 6 - 0.012 my)) on a paths-layer in path editing: the
// size and centring of the stamped curve, its symmetry, the corners of a
// polygon and the thinning by quality, one undo step per stamp, shapes
// refused or kept finite on bad parameters, and the knots against numpy's
// evaluation of the superformula through the stamp's frame
// (stamp_numpy.py).
#include "viewfixture.h"

#include "geom/path.h"
#include "geom/pathorder.h"
#include "geom/pathsel.h"
#include "project/supershape.h"
#include "project/transform.h"
#include "project/undo.h"
#include "render/gl.h"
#include "sys/event.h"
#include "sys/log.h"
#include "testchild.h"
#include "view/stamp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

float *stamp_testunproject(float *out, const float *in)
{
    vrec_unproject(out, in);
    return out;
}

// The panel's parameters in one row.
struct shape {
    float ratio, cycles, dilate, func1, func2;
    float aspect, angle, size;
    int continuous;
    float sides;
    int centre;
    float quality;
};
constexpr shape circle = {0.5f, 2.0f, 2.0f, 2.0f, 2.0f, 0.5f, 0.0f, 1.0f, 1, 3.0f, 1, 1.0f};

void setshape(const shape &s)
{
    pshape_ratio = s.ratio;
    pshape_cycles = s.cycles;
    pshape_dilate = s.dilate;
    pshape_func1 = s.func1;
    pshape_func2 = s.func2;
    pshape_aspect = s.aspect;
    pshape_angle = s.angle;
    pshape_size = s.size;
    pshape_continuous = s.continuous;
    pshape_sides = s.sides;
    pshape_center = s.centre;
    pshape_quality = s.quality;
}

class StampView : public ViewProject {
public:
    int slot = -1;
    path *p = nullptr;
    const float pos[3] = {5.0f, 2.5f, 0.3f};
    const float size[3] = {4.0f, 2.0f, 0.5f};

    void SetUp() override
    {
        ViewProject::SetUp();
        transform_unproject = stamp_testunproject;
        orthocamera(3.0, 6.0, 3.0);
        memset(view_setup.origin, 0, sizeof(view_setup.origin));
        slot = pathslayer(1, 0.0f);
        ASSERT_GE(slot, 0);
        p = project.layers[slot].data.pth;
        project_layer &l = project.layers[slot];
        memcpy(l.pos, pos, sizeof(pos));
        memcpy(l.size, size, sizeof(size));
        gui_selectedlayer = project_selectedlayer = slot;
        p_clearselection(p); // path editing on
        pathstamp_mode = 1;
        project.units = 2;
        setshape(circle);
        sys_statustext[0] = 0;
    }
    void TearDown() override
    {
        pathstamp_mode = 0;
        setshape(circle);
        pshape_continuous = 0;
        pshape_center = 0;
        pshape_quality = 0.5f;
        transform_unproject = r_unproject;
        project.units = 0;
        ViewProject::TearDown();
    }
    std::vector<int> curves() const { return pathorder_curves(p); }
    std::vector<int> knots(int c) const { return pathorder_knots(p, c); }
    // Stamps at window (mx, my): the new curve, or -1 when nothing was added.
    int stamp(float mx, float my)
    {
        std::vector<int> before = curves();
        int r = view_stamp(mx, my);
        std::vector<int> after = curves();
        EXPECT_EQ(r, after.size() > before.size() ? 1 : 0);
        for (int c : after)
            if (std::find(before.begin(), before.end(), c) == before.end())
                return c;
        return -1;
    }
    // The curve's knots in world units (the layer is not turned or mirrored).
    std::vector<std::array<double, 3>> world(int c) const
    {
        std::vector<std::array<double, 3>> out;
        for (int k : knots(c)) {
            const float *q = p->knots[k].pos;
            out.push_back({pos[0] + (double)q[0] * size[0], pos[1] + (double)q[1] * size[1], pos[2] + (double)q[2]});
        }
        return out;
    }
    static std::array<double, 4> bounds(const std::vector<std::array<double, 3>> &pts)
    {
        std::array<double, 4> b = {INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (const auto &q : pts) {
            b[0] = std::min(b[0], q[0]);
            b[1] = std::min(b[1], q[1]);
            b[2] = std::max(b[2], q[0]);
            b[3] = std::max(b[3], q[1]);
        }
        return b;
    }
};

// Presets of the panel and shapes beyond them: whatever the parameters,
// the larger side of the stamped curve's bounds is the stamp size, and with
// centring on the bounds are centred on the click; without it the shape's
// own origin is. Every curve is closed and ends on its first point.
TEST_F(StampView, TheLargerSideIsTheSizeAndCentringCentresTheBounds)
{
    struct Case {
        const char *name;
        shape s;
        int knots;
    };
    const Case cases[] = {
        {"circle", circle, 1025},
        {"heart turned", {0.67f, 2.0f, 0.35f, 1.8f, 3.1f, 0.6f, 30.0f, 1.5f, 1, 3.0f, 1, 1.0f}, 1025},
        {"flower wide", {0.25f, 10.0f, 0.5f, 3.65f, 1.5f, 0.3f, 0.0f, 2.0f, 1, 3.0f, 1, 1.0f}, 1025},
        {"hourglass", {0.9f, 4.0f, 2.0f, 4.0f, 16.0f, 0.45f, -45.0f, 2.5f, 1, 3.0f, 1, 1.0f}, 1025},
        {"raindrop uncentred", {0.5f, 2.0f, 2.0f, 4.0f, 1.25f, 0.6f, 0.0f, 1.0f, 1, 3.0f, 0, 1.0f}, 1025},
        {"triangle", {0.5f, 2.0f, 2.0f, 2.0f, 2.0f, 0.5f, 0.0f, 1.0f, 0, 3.0f, 1, 0.0f}, 4},
        {"five-side star", {0.5f, 5.0f, 0.6f, 1.0f, 1.0f, 0.5f, 11.25f, 3.0f, 0, 10.0f, 1, 0.0f}, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setshape(c.s);
        const int curve = stamp(500.0f, 250.0f);
        ASSERT_GE(curve, 0);
        EXPECT_EQ(p->curves[curve].closed, 1);
        const std::vector<int> k = knots(curve);
        ASSERT_EQ((int)k.size(), c.knots);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(p->knots[k.front()].pos[i], p->knots[k.back()].pos[i]);
        const auto b = bounds(world(curve));
        EXPECT_NEAR(std::max(b[2] - b[0], b[3] - b[1]), c.s.size, 1e-5);
        if (c.s.centre) {
            EXPECT_NEAR(0.5 * (b[0] + b[2]), 6.0, 1e-5);
            EXPECT_NEAR(0.5 * (b[1] + b[3]), 3.0, 1e-5);
        } else {
            // The raindrop's origin lies inside it, off its bounds' centre.
            EXPECT_GT(std::fabs(0.5 * (b[1] + b[3]) - 3.0), 0.01);
            EXPECT_TRUE(b[0] < 6.0 && 6.0 < b[2] && b[1] < 3.0 && 3.0 < b[3]);
        }
        for (const auto &q : world(curve))
            EXPECT_NEAR(q[2], pos[2], 1e-6);
    }
}

// Ratio 0.5 with the exponents equal gives shapes symmetric about both axes
// through the click: every knot's mirror image is a knot too.
TEST_F(StampView, EvenShapesAreSymmetricAboutBothAxes)
{
    struct Case {
        const char *name;
        shape s;
    };
    const Case cases[] = {
        {"cycles 4, exponents 2", {0.5f, 4.0f, 2.0f, 2.0f, 2.0f, 0.5f, 0.0f, 1.0f, 1, 3.0f, 1, 1.0f}},
        {"cycles 4, square-like", {0.5f, 4.0f, 1.0f, 4.0f, 4.0f, 0.5f, 0.0f, 1.0f, 1, 3.0f, 1, 1.0f}},
        {"cycles 4, stretched", {0.5f, 4.0f, 0.8f, 2.0f, 2.0f, 0.7f, 0.0f, 1.0f, 1, 3.0f, 1, 1.0f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setshape(c.s);
        const int curve = stamp(500.0f, 250.0f);
        ASSERT_GE(curve, 0);
        const auto pts = world(curve);
        auto has = [&](double x, double y) {
            for (const auto &q : pts)
                if (std::fabs(q[0] - x) < 2e-5 && std::fabs(q[1] - y) < 2e-5)
                    return true;
            return false;
        };
        int missing = 0;
        for (const auto &q : pts)
            missing += !has(12.0 - q[0], q[1]) + !has(q[0], 6.0 - q[1]);
        EXPECT_EQ(missing, 0);
    }
}

// A polygon keeps its corners whatever the quality (no reduction runs); a
// continuous shape keeps all 1,024 samples at quality 1 and loses knots at
// quality 0, still closed on its first point.
TEST_F(StampView, PolygonsKeepTheirCornersAndQualityThinsSmoothShapes)
{
    struct Case {
        const char *name;
        int continuous;
        float sides, quality;
        int knots; // -1: fewer than 1,025
    };
    const Case cases[] = {
        {"triangle, quality 0", 0, 3.0f, 0.0f, 4},
        {"twelve corners, quality 0", 0, 12.0f, 0.0f, 13},
        {"sides 7.9 take 7", 0, 7.9f, 0.5f, 8},
        {"smooth, quality 1", 1, 3.0f, 1.0f, 1025},
        {"smooth, quality 0", 1, 3.0f, 0.0f, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        shape s = circle;
        s.func1 = s.func2 = 4.0f; // a rounded square: thinning has corners to keep
        s.cycles = 4.0f;
        s.continuous = c.continuous;
        s.sides = c.sides;
        s.quality = c.quality;
        setshape(s);
        const int curve = stamp(400.0f, 200.0f);
        ASSERT_GE(curve, 0);
        const std::vector<int> k = knots(curve);
        if (c.knots > 0)
            EXPECT_EQ((int)k.size(), c.knots);
        else
            EXPECT_LT((int)k.size(), 1025);
        EXPECT_GE(k.size(), 4u);
        if (c.sides == 3.0f && !c.continuous) {
            // Three distinct corners and the closing one.
            const auto pts = world(curve);
            for (int i = 0; i < 3; i++)
                for (int j = i + 1; j < 3; j++)
                    EXPECT_GT(std::hypot(pts[i][0] - pts[j][0], pts[i][1] - pts[j][1]), 0.5);
        }
    }
}

// One stamp is one "layer data" event of the layer; undoing it gives back
// the path, selections and panel words as they were, redoing the stamp.
TEST_F(StampView, OneStampIsOneUndoStep)
{
    path_selectcurve(p, curves()[0]);
    const std::string start = dump();
    const uint32_t events = event_end;
    view_redraw = 0;
    const int curve = stamp(500.0f, 250.0f);
    ASSERT_GE(curve, 0);
    EXPECT_EQ(event_end, events + 1);
    EXPECT_EQ(view_redraw.load(), 1);
    EXPECT_STREQ(sys_statustext, "...stamped shape at: X6.00 Y3.00");
    const std::string end = dump();
    const event &e = event_ring[events % event_slots];
    EXPECT_EQ(e.type, event_layerdata);
    EXPECT_EQ(e.aux, slot);
    ASSERT_EQ(project_applystate(1, e.type, e.aux, (int32_t)e.oldsize, e.olddata), 1);
    EXPECT_TRUE(same(start, dump()));
    EXPECT_EQ(p_selcurves.count, 1);
    ASSERT_EQ(project_applystate(0, e.type, e.aux, (int32_t)e.newsize, e.newdata), 1);
    EXPECT_TRUE(same(end, dump()));
}

// Parameters the superformula cannot size are refused before the path is
// touched, with "stamp has no size" and no event; a ratio of 0 or 1 leaves
// one basis function and stamps a finite curve (its pole left out); a stamp
// with the stamp off, into a layer without size or outside path editing
// adds nothing.
TEST_F(StampView, BadParametersAreRefusedOrStayFinite)
{
    struct Case {
        const char *name;
        shape s;
        bool stamped;
    };
    const Case cases[] = {
        {"ratio 0", {0.0f, 2.0f, 2.0f, 2.0f, 2.0f, 0.5f, 0.0f, 1.0f, 1, 3.0f, 1, 1.0f}, true},
        {"ratio 1", {1.0f, 2.0f, 2.0f, 2.0f, 2.0f, 0.5f, 0.0f, 1.0f, 1, 3.0f, 1, 1.0f}, true},
        {"ratio 0, triangle", {0.0f, 2.0f, 2.0f, 2.0f, 2.0f, 0.5f, 0.0f, 1.0f, 0, 3.0f, 1, 0.0f}, true},
        {"ratio 1, thinned", {1.0f, 2.0f, 2.0f, 2.0f, 2.0f, 0.5f, 0.0f, 1.0f, 1, 3.0f, 1, 0.0f}, true},
        {"ratio 1, three needles", {1.0f, 6.0f, 1.0f, 2.0f, 2.0f, 0.5f, 0.0f, 1.0f, 1, 3.0f, 1, 0.0f}, true},
        {"dilate 0", {0.5f, 2.0f, 0.0f, 2.0f, 2.0f, 0.5f, 0.0f, 1.0f, 1, 3.0f, 1, 1.0f}, false},
        {"dilate 0, polygon", {0.5f, 2.0f, 0.0f, 2.0f, 2.0f, 0.5f, 0.0f, 1.0f, 0, 5.0f, 1, 1.0f}, false},
        {"dilate 0.01: endless radii", {0.5f, 2.0f, 0.01f, 2.0f, 2.0f, 0.5f, 0.0f, 1.0f, 1, 3.0f, 1, 1.0f}, false},
        {"size 0", {0.5f, 2.0f, 2.0f, 2.0f, 2.0f, 0.5f, 0.0f, 0.0f, 1, 3.0f, 1, 1.0f}, false},
        {"aspect 0", {0.5f, 2.0f, 2.0f, 2.0f, 2.0f, 0.0f, 0.0f, 1.0f, 1, 3.0f, 1, 1.0f}, false},
        {"one corner", {0.5f, 2.0f, 2.0f, 2.0f, 2.0f, 0.5f, 0.0f, 1.0f, 0, 1.0f, 1, 1.0f}, false},
        {"no corners", {0.5f, 2.0f, 2.0f, 2.0f, 2.0f, 0.5f, 0.0f, 1.0f, 0, 0.0f, 1, 1.0f}, false},
        {"corners beyond any count", {0.5f, 2.0f, 2.0f, 2.0f, 2.0f, 0.5f, 0.0f, 1.0f, 0, 3e9f, 1, 1.0f}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setshape(c.s);
        sys_statustext[0] = 0;
        const std::string start = dump();
        const uint32_t events = event_end;
        const int curve = stamp(500.0f, 250.0f);
        if (!c.stamped) {
            EXPECT_EQ(curve, -1);
            EXPECT_EQ(event_end, events);
            EXPECT_STREQ(sys_statustext, "stamp has no size");
            EXPECT_TRUE(same(start, dump()));
            continue;
        }
        ASSERT_GE(curve, 0);
        EXPECT_EQ(event_end, events + 1);
        const auto pts = world(curve);
        EXPECT_GE(pts.size(), 3u);
        for (const auto &q : pts)
            ASSERT_TRUE(std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]));
        // Thinning may trim a spike's tip, never grow the shape.
        const auto b = bounds(pts);
        const double side = std::max(b[2] - b[0], b[3] - b[1]);
        if (c.s.quality == 1.0f)
            EXPECT_NEAR(side, 1.0, 1e-5);
        else
            EXPECT_TRUE(side > 0.5 && side < 1.0 + 1e-5) << side;
    }
    EXPECT_EQ(log.count("view_stamp: stamp has no size"), 8);

    setshape(circle);
    const uint32_t events = event_end;
    pathstamp_mode = 0;
    EXPECT_EQ(stamp(500.0f, 250.0f), -1);
    pathstamp_mode = 1;
    // A layer without size has no frame to take the knots into.
    project.layers[slot].size[0] = 0.0f;
    EXPECT_EQ(stamp(500.0f, 250.0f), -1);
    EXPECT_TRUE(log.contains("view_stamp: layer[00] has no size"));
    project.layers[slot].size[0] = size[0];
    p_clearselection(nullptr);
    p_selcurves.count = p_selknots.count = -1; // path editing off
    EXPECT_EQ(stamp(500.0f, 250.0f), -1);
    EXPECT_EQ(event_end, events);
}

// With quality 1 no knot is removed, so the stamped knots are the sampled
// outline itself: numpy's evaluation through the stamp's frame (aspect,
// angle, centring, size, the grid snap of the placement) solved into the
// frame of a turned, mirrored layer, within 1e-5 world units.
TEST_F(StampView, KnotsMatchNumpysSuperformula)
{
    struct Case {
        const char *name;
        shape s;
        float mx, my;      // the click
        int snap;          // grid snapping on, 0.25 steps
        float at[2];       // where the click lands on the canvas
        float rotation;    // of the layer
        int mirrorx, mirrory;
    };
    const Case cases[] = {
        {"circle", circle, 500.0f, 250.0f, 0, {6.0f, 3.0f}, 0.0f, 0, 0},
        {"heart turned 30", {0.67f, 2.0f, 0.35f, 1.8f, 3.1f, 0.6f, 30.0f, 1.5f, 1, 3.0f, 1, 1.0f}, 420.0f, 210.0f, 0,
         {5.04f, 3.48f}, 30.0f, 1, 0},
        {"flower wide, uncentred", {0.25f, 10.0f, 0.5f, 3.65f, 1.5f, 0.3f, 0.0f, 2.0f, 1, 3.0f, 0, 1.0f}, 517.0f,
         263.0f, 1, {6.25f, 2.75f}, -20.0f, 0, 1},
        {"hourglass turned -45", {0.9f, 4.0f, 2.0f, 4.0f, 16.0f, 0.45f, -45.0f, 2.5f, 1, 3.0f, 1, 1.0f}, 600.0f, 300.0f,
         0, {7.2f, 2.4f}, 90.0f, 1, 1},
        {"tall asterisk", {0.5f, 10.0f, 1.2f, 4.0f, 2.7f, 0.8f, 168.75f, 0.75f, 1, 3.0f, 1, 1.0f}, 300.0f, 150.0f, 1,
         {3.5f, 4.25f}, 12.5f, 0, 0},
        {"pentagon", {0.5f, 2.0f, 2.0f, 2.0f, 2.0f, 0.5f, 22.5f, 1.0f, 0, 5.0f, 0, 0.0f}, 500.0f, 250.0f, 0,
         {6.0f, 3.0f}, 45.0f, 0, 0},
    };
    cfg_setf(cfg_gridsubdiv, 0.25f);
    std::string request;
    std::vector<std::vector<std::array<float, 3>>> stamped;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        project_layer &l = project.layers[slot];
        l.rotation = c.rotation;
        l.flags = (c.mirrorx ? layer_mirrorx : 0) | (c.mirrory ? layer_mirrory : 0);
        cfg_seti(cfg_snaptogrid, c.snap);
        setshape(c.s);
        const int curve = stamp(c.mx, c.my);
        ASSERT_GE(curve, 0);
        stamped.emplace_back();
        for (int k : knots(curve))
            stamped.back().push_back({p->knots[k].pos[0], p->knots[k].pos[1], p->knots[k].pos[2]});
        const int n = c.s.continuous ? 1024 : (int)c.s.sides;
        char line[512];
        snprintf(line, sizeof(line), "%.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %d %d %.9g %.9g %.9g %.9g %.9g %.9g "
                                     "%.9g %.9g %.9g %d %d\n",
                 c.s.ratio, c.s.cycles, c.s.dilate, c.s.func1, c.s.func2, c.s.aspect, c.s.angle, c.s.size, c.s.centre,
                 n, c.at[0], c.at[1], pos[2], pos[0], pos[1], pos[2], size[0], size[1], c.rotation, c.mirrorx,
                 c.mirrory);
        request += line;
    }
    cfg_seti(cfg_snaptogrid, 0);
    const std::vector<double> v = testchild_asknumbers("view/stamp_numpy.py", request);
    ASSERT_FALSE(v.empty()) << "/usr/bin/python3 with python3-numpy is needed";
    size_t at = 0;
    for (size_t i = 0; i < stamped.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_LT(at, v.size());
        const size_t n = (size_t)v[at++];
        ASSERT_EQ(stamped[i].size(), n);
        ASSERT_LE(at + 3 * n, v.size());
        // The curve may run either way from its first point: its second
        // knot tells which.
        ASSERT_GE(n, 3u);
        const bool reversed =
            std::fabs(stamped[i][1][0] - v[at + 3]) > 1e-4 || std::fabs(stamped[i][1][1] - v[at + 4]) > 1e-4;
        double worst = 0.0;
        for (size_t j = 0; j < n; j++) {
            const auto &k = stamped[i][reversed ? n - 1 - j : j];
            const double *q = &v[at + 3 * j];
            // Layer-frame differences in world units: scaled by the layer's size.
            worst = std::max({worst, std::fabs(k[0] - q[0]) * size[0], std::fabs(k[1] - q[1]) * size[1],
                              std::fabs(k[2] - q[2])});
        }
        EXPECT_LT(worst, 1e-5);
        at += 3 * n;
    }
    EXPECT_EQ(at, v.size());
}

} // namespace
