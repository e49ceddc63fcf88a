// The raster-edit parameter panels in the real main window (headless
// harness): the levels graph's polyline against a python reference written
// from the graph's description, the curve applied to a ramp layer against
// the curve drawn, point editing by table and by mouse (the 17th point is
// refused), the expand/contract lock and its units, and the tiling records
// reaching the pipeline as each panel lists them.
#include "mainwindow/rasterparams.h"
#include "project/layer.h"
#include "rasterscene.h"
#include "text/font.h"
#include "testchild.h"

#include <cmath>
#include <sstream>
#include <vector>

namespace {

class RasterParams : public RasterScene {
protected:
    void SetUp() override
    {
        RasterScene::SetUp();
        editmode();
    }
    // Enters the panel and lets the entry's preview go.
    static void enterpanel(const char *button)
    {
        enter(button);
        idle();
    }
    // The graph's drawn curve in graph units, from the recording table.
    static std::vector<float> drawncurve()
    {
        std::vector<float> xy;
        const rec_element *g = harness_find("levels_graph");
        if (!g)
            return xy;
        for (const rec_primitive &p : harness_rec.primitives)
            if (p.kind == 3 && p.verts.size() > 2 && std::fabs(p.verts[0].x - g->rect.x) < 0.01f)
                for (const gui_drawvertex &v : p.verts) {
                    xy.push_back((v.x - g->rect.x) / g->rect.w);
                    xy.push_back(1.0f - (v.y - g->rect.y) / g->rect.h);
                }
        return xy;
    }
    static void setpoints(int mode, const std::vector<float> &pts)
    {
        rasterparams_levels &r = rasterparams_levelsrec;
        r.mode = mode;
        r.count = (int)pts.size() / 2;
        memcpy(r.points, pts.data(), sizeof(float) * pts.size());
    }
};

struct CurveCase {
    const char *what;
    std::vector<float> points;
};
const CurveCase curvecases[] = {
    {"end points", {0.0f, 0.0f, 1.0f, 1.0f}},
    {"inward ends", {0.2f, 0.7f, 0.8f, 0.1f}},
    {"coincident x", {0.0f, 0.1f, 0.5f, 0.2f, 0.5f, 0.9f, 1.0f, 0.6f}},
    {"five points", {0.0f, 0.0f, 0.2f, 0.8f, 0.45f, 0.3f, 0.7f, 1.0f, 1.0f, 0.4f}},
    {"sixteen points",
     {0.0f,  0.5f, 0.06f, 0.9f, 0.12f, 0.1f, 0.2f,  0.7f, 0.26f, 0.3f, 0.33f, 1.0f, 0.4f,  0.0f, 0.47f, 0.6f,
      0.55f, 0.2f, 0.61f, 0.8f, 0.68f, 0.4f, 0.75f, 0.9f, 0.82f, 0.1f, 0.88f, 0.7f, 0.94f, 0.3f, 1.0f,  0.5f}},
};

TEST_F(RasterParams, GraphDrawsThePythonReferenceCurveOfEachMode)
{
    enterpanel("raster_adjustlevels");
    std::ostringstream request;
    std::vector<std::vector<float>> drawn;
    for (const CurveCase &c : curvecases)
        for (int mode = 0; mode < 4; mode++) {
            setpoints(mode, c.points);
            harness_frame();
            drawn.push_back(drawncurve());
            request << mode << " " << c.points.size() / 2;
            for (float v : c.points)
                request << " " << v;
            request << "\n";
        }
    const std::vector<std::string> answer = testchild_ask("mainwindow/levels_reference.py", request.str());
    ASSERT_EQ(answer.size(), drawn.size()) << "/usr/bin/python3 with python3-numpy is needed";
    size_t k = 0;
    for (const CurveCase &c : curvecases)
        for (int mode = 0; mode < 4; mode++, k++) {
            SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(mode));
            std::istringstream s(answer[k]);
            std::vector<float> want;
            for (float v; s >> v;)
                want.push_back(v);
            ASSERT_EQ(drawn[k].size(), want.size());
            for (size_t i = 0; i < want.size(); i++)
                ASSERT_NEAR(drawn[k][i], want[i], 1e-4) << (i % 2 ? "y" : "x") << " of vertex " << i / 2;
        }
}

// What the graph shows is what Apply does: a one-row layer whose heights
// are the x of every vertex the graph drew, through the levels operation,
// against the y drawn there. Vertices where the curve is clipped to 0..1 or
// where two points share an x (two heights at one x) are left out.
TEST_F(RasterParams, AppliedLevelsFollowTheCurveTheGraphDraws)
{
    const int picks[] = {0, 3, 4}; // 2, 5 and 16 points
    for (int mode = 0; mode < 4; mode++)
        for (int pick : picks) {
            const std::vector<float> &pts = curvecases[pick].points;
            SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(pts.size() / 2) + " points");
            project_rastertool = 0;
            enterpanel("raster_adjustlevels");
            setpoints(mode, pts);
            idle();
            std::vector<float> xy = drawncurve();
            ASSERT_GT(xy.size(), 4u);
            // A straight segment is drawn through its ends only: its middle
            // is a point of the drawn line as well.
            if (mode == 0)
                for (size_t k = xy.size() - 2; k >= 2; k -= 2) {
                    const float mid[2] = {0.5f * (xy[k - 2] + xy[k]), 0.5f * (xy[k - 1] + xy[k + 1])};
                    xy.insert(xy.begin() + (long)k, mid, mid + 2);
                }
            const int n = (int)xy.size() / 2;
            image *heights = img_allocfloat("ramp", n, 1);
            ASSERT_NE(heights, nullptr);
            for (int k = 0; k < n; k++)
                ((float *)heights->pixels)[k] = xy[2 * k];
            project_layer &l = project.layers[layer];
            img_free(l.data.img);
            l.data.img = heights;
            l.size[0] = l.size[1] = l.size[2] = 1.0f;
            l.flags &= ~(uint32_t)layer_removebottom;
            ASSERT_TRUE(harness_click("levels_apply"));
            const image *out = project.layers[layer].data.img;
            ASSERT_EQ(out->width, n);
            int compared = 0;
            for (int k = 0; k < n; k++) {
                const float x = xy[2 * k], y = xy[2 * k + 1];
                bool shared = false;
                for (size_t i = 2; i < pts.size(); i += 2)
                    shared |= pts[i] == pts[i - 2] && std::fabs(x - pts[i]) < 1e-6f;
                if (shared || y <= 1e-4f || y >= 1.0f - 1e-4f)
                    continue;
                compared++;
                EXPECT_NEAR(((const float *)out->pixels)[k], y, 1e-4) << "height " << x;
            }
            EXPECT_GT(compared, 0);
        }
}

// The graph's box holds every point's marker whole, the end points' at its
// corners too: the box was the graph's own square, and half of each corner
// marker lay outside it.
TEST_F(RasterParams, TheGraphsBoxHoldsEveryMarker)
{
    enterpanel("raster_adjustlevels");
    setpoints(0, {0.0f, 0.0f, 0.5f, 0.75f, 1.0f, 1.0f});
    harness_frame();
    const rec_element *g = harness_find("levels_graph");
    ASSERT_NE(g, nullptr);
    // The box: the smallest drawn quad around the graph's square.
    float box[4] = {-1e9f, -1e9f, 1e9f, 1e9f};
    for (const rec_primitive &p : harness_rec.primitives)
        if (p.kind == 4)
            for (size_t i = 0; i + 6 <= p.verts.size(); i += 6) {
                float q[4] = {1e9f, 1e9f, -1e9f, -1e9f};
                for (size_t k = i; k < i + 6; k++) {
                    q[0] = std::min(q[0], p.verts[k].x), q[1] = std::min(q[1], p.verts[k].y);
                    q[2] = std::max(q[2], p.verts[k].x), q[3] = std::max(q[3], p.verts[k].y);
                }
                const bool around = q[0] <= g->rect.x && q[1] <= g->rect.y && q[2] >= g->rect.x + g->rect.w &&
                                    q[3] >= g->rect.y + g->rect.h;
                if (around && (q[2] - q[0]) * (q[3] - q[1]) < (box[2] - box[0]) * (box[3] - box[1]))
                    memcpy(box, q, sizeof(box));
            }
    ASSERT_LT(box[2] - box[0], 1e8f) << "no box around the graph";
    // The markers: the opaque lines (the grid's are faint).
    int vertices = 0;
    for (const rec_primitive &p : harness_rec.primitives)
        if (p.kind == 1)
            for (const gui_drawvertex &v : p.verts)
                if (v.a == 255) {
                    vertices++;
                    EXPECT_GT(v.x, box[0]) << "marker vertex " << v.x << "," << v.y;
                    EXPECT_GT(v.y, box[1]) << "marker vertex " << v.x << "," << v.y;
                    EXPECT_LT(v.x, box[2]) << "marker vertex " << v.x << "," << v.y;
                    EXPECT_LT(v.y, box[3]) << "marker vertex " << v.x << "," << v.y;
                }
    EXPECT_EQ(vertices, 3 * 4 * 2) << "three markers of four lines";
}

TEST_F(RasterParams, PointEditsKeepTheirOrderAndAtLeastTwoPoints)
{
    rasterparams_levels r = {0.0f, 0, 3, {{0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}}};
    EXPECT_EQ(levels_move(r, 1, 0.8f, 0.2f), 1);
    EXPECT_FLOAT_EQ(r.points[1][0], 0.8f);
    EXPECT_EQ(levels_move(r, 1, 1.5f, 0.2f), 1) << "a drag past the neighbour stops at its x";
    EXPECT_FLOAT_EQ(r.points[1][0], 1.0f);
    EXPECT_EQ(levels_move(r, 1, 0.99f, 0.99f), -1) << "onto the neighbour with three points: merged";
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(levels_move(r, 1, 0.01f, 0.01f), 1) << "with two points nothing merges";
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(levels_remove(r, 0), 0);
    EXPECT_EQ(levels_insert(r, 0.3f, 0.6f), 2) << "after (0, 0) and (0.01, 0.01)";
    EXPECT_EQ(r.count, 3);
}

TEST_F(RasterParams, SeventeenthPointIsRefusedAndTheGraphStaysAsItWas)
{
    enterpanel("raster_adjustlevels");
    rasterparams_levels &r = rasterparams_levelsrec;
    std::vector<float> pts;
    for (int i = 0; i < 16; i++) {
        pts.push_back((float)i / 15.0f);
        pts.push_back(i % 2 ? 1.0f : 0.0f);
    }
    setpoints(0, pts);
    idle();
    const rasterparams_levels before = r;
    const rec_element *g = harness_find("levels_graph");
    ASSERT_NE(g, nullptr);
    // Between two points, well away from both markers.
    harness_clickrect({g->rect.x + g->rect.w * 0.5f / 15.0f, g->rect.y + g->rect.h * 0.5f, 1.0f, 1.0f});
    EXPECT_EQ(r.count, 16);
    EXPECT_EQ(memcmp(&before, &r, sizeof(r)), 0);
    // With room left, the same press inserts.
    setpoints(0, {0.0f, 0.0f, 1.0f, 1.0f});
    harness_frame();
    harness_clickrect({g->rect.x + g->rect.w * 0.5f, g->rect.y + g->rect.h * 0.25f, 1.0f, 1.0f});
    EXPECT_EQ(r.count, 3);
    EXPECT_NEAR(r.points[1][1], 0.75f, 0.02f);
    EXPECT_EQ(gui_unappliedchanges, 1) << "a point edit is an unapplied change";
}

TEST_F(RasterParams, ZRadiusLockFollowsTheHorizontalRadius)
{
    enterpanel("raster_expandcontract");
    rasterparams_expand &e = rasterparams_expandrec;
    e.hradius = -0.3f;
    ASSERT_TRUE(harness_click("expand_lockzrad_enable"));
    EXPECT_EQ(e.lock, 1);
    EXPECT_FLOAT_EQ(e.zradius, 0.3f);
    harness_frame(); // the name follows the setting from the next frame on
    ASSERT_TRUE(harness_click("expand_lockzrad_disable"));
    EXPECT_FLOAT_EQ(e.zradius, 0.0f) << "unlocking sets 0";
    e.zradius = 1.5f;
    harness_frame();
    EXPECT_FLOAT_EQ(e.zradius, 0.3f) << "unlocked, never above the horizontal radius";
}

TEST_F(RasterParams, ExpandKnobsFollowTheUnits)
{
    struct Case {
        int units;
        const char *hformat, *plus;
        float hmax;
    };
    const Case cases[] = {{1, "Horizontal Radius: 0.000\"", "+0.05\"", 2.0f}, {2, "Horizontal Radius: 0.0mm", "+1mm", 50.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.units);
        project.units = c.units;
        project_rastertool = 0;
        enterpanel("raster_expandcontract");
        EXPECT_TRUE(drawn(c.hformat));
        EXPECT_TRUE(drawn(c.plus));
        ASSERT_TRUE(harness_click("expand_hrad_plus"));
        EXPECT_FLOAT_EQ(rasterparams_expandrec.hradius, c.units == 1 ? 0.05f : 1.0f);
        rasterparams_expandrec.hradius = 2.0f * c.hmax; // beyond the knob's end
        ASSERT_TRUE(harness_click("expand_hrad_plus"));
        EXPECT_FLOAT_EQ(rasterparams_expandrec.hradius, c.hmax);
    }
    project.units = 0;
    project_rastertool = 0;
    enterpanel("raster_expandcontract");
    EXPECT_FALSE(harness_present("expand_hrad")) << "no knob without units";
    EXPECT_TRUE(harness_present("expand_lockzrad_enable"));
}

// The radius knobs' labels and their step buttons' are drawn whole, in
// inches (the longest, "Horizontal Radius: 0.000\"") and in millimetres:
// each text ends before the clip its widget gives it.
TEST_F(RasterParams, ExpandKnobLabelsFitTheirKnobs)
{
    for (int units : {1, 2}) {
        SCOPED_TRACE(units);
        project.units = units;
        project_rastertool = 0;
        enterpanel("raster_expandcontract");
        int checked = 0;
        for (const rec_text &t : harness_rec.texts) {
            const bool ours = t.text.starts_with("Horizontal Radius:") || t.text.starts_with("Z-Radius:") ||
                              t.text == "+0.05\"" || t.text == "-0.05\"" || t.text == "+1mm" || t.text == "-1mm";
            if (!ours)
                continue;
            const int width = (int)(uint32_t)font_textsize(t.font, "%s", t.text.c_str());
            ASSERT_GT(width, 0) << "no metrics for font " << t.font;
            ASSERT_TRUE(t.scissoron);
            EXPECT_LE(t.x + width, t.scissor[0] + t.scissor[2]) << t.text << " runs past its knob";
            checked++;
        }
        EXPECT_EQ(checked, 6) << "two knobs and their step buttons";
    }
    project.units = 0;
}

TEST_F(RasterParams, TilingRecordsReachThePipelineAsListed)
{
    enterpanel("raster_2dtiling");
    rasterparams_tile2drec = {0.0f, 3.5f, 0.8f, 2.5f, 0.6f};
    EXPECT_EQ(idle(), 1);
    EXPECT_FLOAT_EQ(rasteredit_tilecount, 3.5f);
    EXPECT_FLOAT_EQ(rasteredit_tilefill[0], 0.8f);
    EXPECT_FLOAT_EQ(rasteredit_tilerows, 2.5f);
    EXPECT_FLOAT_EQ(rasteredit_tilefill[1], 0.6f);
    rasterparams_tile2drec.columns = 3.9f;
    EXPECT_EQ(idle(), 0) << "the same integer count does not resend";
    rasterparams_tile2drec.columns = 4.5f;
    EXPECT_EQ(idle(), 1);
    project_rastertool = 0;
    enterpanel("raster_circulartiling");
    rasterparams_tileringrec = {0.0f, 5.5f, 1.25f, 0.5f, 0.25f};
    EXPECT_EQ(idle(), 1);
    EXPECT_FLOAT_EQ(rasteredit_tilecount, 5.5f);
    EXPECT_FLOAT_EQ(rasteredit_tileradius, 1.25f);
    EXPECT_FLOAT_EQ(rasteredit_ringscale, 0.5f);
    EXPECT_FLOAT_EQ(rasteredit_ringphase, 0.25f);
}

} // namespace
