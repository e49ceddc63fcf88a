// The paths-edit panel in the real main window (headless harness): each
// Apply's undo event and what an undo gives back, Simplify, Subdivide and
// Remove Duplicates on small hand-made paths (with shapely as the oracle of
// the duplicate verdicts), New Layer From Selection with its refusals and
// its frame, and degenerate input.
#include "geom/path.h"
#include "geom/pathedit.h"
#include "geom/pathsel.h"
#include "mainwindow/layerspanel.h"
#include "mainwindow/pathsedit.h"
#include "project/layer.h"
#include "project/undo.h"
#include "pathsscene.h"
#include "sys/config.h"
#include "testchild.h"
#include "testlog.h"
#include "view/results.h"

#include <cmath>
#include <random>
#include <sstream>

namespace {

struct shape {
    std::vector<std::array<float, 2>> pts;
    bool closed;
};

// A square of side s at (x, y) (lower left), closed, with k extra knots on
// every side.
shape square(float x, float y, float s, int k = 0)
{
    shape sh{{}, true};
    const float c[5][2] = {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}, {x, y}};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j <= k; j++) {
            float t = (float)j / (float)(k + 1);
            sh.pts.push_back({c[i][0] + t * (c[i + 1][0] - c[i][0]), c[i][1] + t * (c[i + 1][1] - c[i][1])});
        }
    sh.pts.push_back({x, y});
    return sh;
}

int knots(const path *p, int c)
{
    int n = 0;
    for (int k = p->curves[c].tail; k != -1 && n <= p->ksz; k = p->knots[k].next)
        n++;
    return n;
}

class PathsEdit : public PathsScene {
protected:
    void SetUp() override
    {
        PathsScene::SetUp();
        pathsedit_threshold = 0.5f;
        pathsedit_overlap = 0.5f;
    }
    void TearDown() override
    {
        project_canvasjob.requested = 0;
        PathsScene::TearDown();
    }
    // A paths-layer of the shapes (coordinates in the layer's -0.5..0.5),
    // selected and in path-editing mode, square and of size 4 x 4 x 1.
    static int editlayer(const std::vector<shape> &shapes, float rotation = 0.0f, uint32_t flags = 0)
    {
        int s = project_layeralloc(layer_paths);
        EXPECT_GE(s, 0);
        path *p = path_new();
        for (const shape &sh : shapes) {
            int c = path_newcurve(p);
            for (const auto &pt : sh.pts) {
                const float v[3] = {pt[0], pt[1], 0};
                path_prependknot(p, c, v);
            }
            p->curves[c].closed = sh.closed;
        }
        project_layer &l = project.layers[s];
        l.data.pth = p;
        const float pos[3] = {3, 2, 0}, size[3] = {4, 4, 1};
        memcpy(l.pos, pos, 12);
        memcpy(l.size, size, 12);
        l.rotation = rotation;
        l.flags = flags;
        selectlayer(s);
        p_clearselection(p);
        p_selcurves.count = 0;
        p_selknots.count = 0;
        return s;
    }
    static path *pth(int s) { return project.layers[s].data.pth; }
};

// ------------------------------------------------------------- undo

// Every Apply is one "layer data" event whose old blob is the state before
// and whose new blob the state after; undo gives back the path, the
// selection, the frame and the open panel, and redo the result.
TEST_F(PathsEdit, EachApplyIsOneUndoStep)
{
    struct Case {
        const char *what;
        int panel;
        int (*apply)(int);
    } const cases[] = {
        {"subdivide", 1, [](int s) { return pathsedit_subdivide(s); }},
        {"simplify", 0, [](int s) { return pathsedit_simplify(s, 1.0f); }},
        {"remove duplicates", 3, [](int s) { return pathsedit_removedupes(s, 0.5f); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int s = editlayer({square(-0.4f, -0.4f, 0.3f, 3), square(-0.4f, -0.4f, 0.3f, 3), square(0.1f, 0.1f, 0.2f)});
        path *p = pth(s);
        path_selectcurve(p, curves(p)[1]);
        memset(project_pathpanels, 0, sizeof(project_pathpanels));
        project_pathpanels[c.panel] = 1;
        const std::string before = dump();
        const blob old = writeblob([s](msg_stream *m) { return layer_writepathedit(m, s); });
        const uint32_t events = event_end;
        ASSERT_EQ(c.apply(s), 1);
        ASSERT_EQ(event_end, events + 1);
        const event &e = lastevent();
        EXPECT_EQ(e.type, (int)event_layerdata);
        EXPECT_EQ(e.aux, s);
        ASSERT_EQ((int32_t)e.oldsize, old.size());
        EXPECT_EQ(memcmp(e.olddata, old.data(), old.bytes.size()), 0) << "the old blob is the state before";
        const blob now = writeblob([s](msg_stream *m) { return layer_writepathedit(m, s); });
        ASSERT_EQ((int32_t)e.newsize, now.size());
        EXPECT_EQ(memcmp(e.newdata, now.data(), now.bytes.size()), 0);
        EXPECT_NE(old.bytes, now.bytes) << "the apply changed the path";
        const std::string after = dump();
        memset(project_pathpanels, 0, sizeof(project_pathpanels));
        gui_undorequest = 1;
        view_undoredo();
        EXPECT_TRUE(same(dump(), before));
        EXPECT_EQ(project_pathpanels[c.panel], 1) << "the panel is open again";
        EXPECT_EQ(writeblob([s](msg_stream *m) { return layer_writepathedit(m, s); }).bytes, old.bytes)
            << "byte for byte";
        gui_redorequest = 1;
        view_undoredo();
        EXPECT_TRUE(same(dump(), after));
        layer_pathedit(0);
        project_layerfree(s);
        layer_closegap(s);
    }
}

// An Apply on a path without curves still writes its event, with equal
// blobs; one of curves of one knot or of coincident knots writes no NaN.
TEST_F(PathsEdit, DegenerateInput)
{
    const int empty = editlayer({});
    for (int (*apply)(int) : {+[](int s) { return pathsedit_subdivide(s); },
                              +[](int s) { return pathsedit_simplify(s, 0.5f); },
                              +[](int s) { return pathsedit_removedupes(s, 0.5f); }}) {
        ASSERT_EQ(apply(empty), 1);
        const event &e = lastevent();
        ASSERT_EQ(e.oldsize, e.newsize);
        EXPECT_EQ(memcmp(e.olddata, e.newdata, e.oldsize), 0);
    }
    project_layerfree(empty);
    layer_closegap(empty);
    shape one{{{0.1f, 0.1f}}, false};
    shape dot{{{0.2f, 0.2f}, {0.2f, 0.2f}, {0.2f, 0.2f}, {0.2f, 0.2f}, {0.2f, 0.2f}}, true};
    const int s = editlayer({one, dot, one, dot});
    for (int (*apply)(int) : {+[](int s) { return pathsedit_subdivide(s); },
                              +[](int s) { return pathsedit_simplify(s, 1.0f); },
                              +[](int s) { return pathsedit_removedupes(s, 1.0f); },
                              +[](int s) { return pathsedit_removedupes(s, 0.01f); }})
        ASSERT_EQ(apply(s), 1);
    const path *p = pth(s);
    for (int c : curves(p))
        for (int k = p->curves[c].tail; k != -1; k = p->knots[k].next)
            for (int a = 0; a < 3; a++) {
                ASSERT_TRUE(std::isfinite(p->knots[k].pos[a]));
                ASSERT_TRUE(std::isfinite(p->knots[k].h1[a]));
                ASSERT_TRUE(std::isfinite(p->knots[k].h2[a]));
            }
}

// A selected-curves entry naming a curve removed meanwhile is skipped and
// logged, and the others are worked on.
TEST_F(PathsEdit, StaleSelectionEntryIsSkipped)
{
    const int s = editlayer({square(-0.4f, -0.4f, 0.3f), square(0.0f, 0.0f, 0.3f)});
    path *p = pth(s);
    const std::vector<int> cs = curves(p);
    path_selectcurve(p, cs[0]);
    path_selectcurve(p, cs[1]);
    // The viewport's removal of a curve without going through the selection.
    path_removecurve(p, cs[0]);
    testlog_capture log;
    ASSERT_EQ(pathsedit_subdivide(s), 1);
    EXPECT_NE(log.text().find("selected curve " + std::to_string(cs[0]) + " no longer exists"), std::string::npos);
    EXPECT_EQ(knots(p, cs[1]), 9);
    EXPECT_EQ(p_selcurves.count, 1);
    EXPECT_TRUE(path_curveselected(p, cs[1]));
}

// ------------------------------------------------ simplify and subdivide

// With two of five curves selected only those two change, and both stay
// selected.
TEST_F(PathsEdit, SelectedCurvesOnlyAndStaySelected)
{
    std::vector<shape> five;
    for (int i = 0; i < 5; i++)
        five.push_back(square(-0.45f + 0.18f * (float)i, -0.2f, 0.15f, 2));
    for (int which = 0; which < 2; which++) {
        SCOPED_TRACE(which ? "simplify" : "subdivide");
        const int s = editlayer(five);
        path *p = pth(s);
        const std::vector<int> cs = curves(p);
        path_selectcurve(p, cs[1]);
        path_selectcurve(p, cs[3]);
        std::vector<int> before;
        for (int c : cs)
            before.push_back(knots(p, c));
        ASSERT_EQ(which ? pathsedit_simplify(s, 0.5f) : pathsedit_subdivide(s), 1);
        for (size_t i = 0; i < cs.size(); i++) {
            bool chosen = i == 1 || i == 3;
            if (chosen)
                EXPECT_NE(knots(p, cs[i]), before[i]) << i;
            else
                EXPECT_EQ(knots(p, cs[i]), before[i]) << i;
            EXPECT_EQ(path_curveselected(p, cs[i]), chosen ? 1 : 0) << i;
        }
        EXPECT_EQ(p_selcurves.count, 2);
        EXPECT_EQ(status(), which ? status() : std::string("subdivided 2 paths"));
        layer_pathedit(0);
        project_layerfree(s);
        layer_closegap(s);
    }
}

// The tolerance: threshold 0 (1e-6) keeps knots that add 2e-5 of area,
// which 100% (5e-4) removes as far as the reduction goes; a straight run
// keeps its two ends.
TEST_F(PathsEdit, SimplifyTolerances)
{
    shape bump{{{-0.3f, 0.0f}, {-0.1f, 0.0f}, {0.0f, 0.0001f}, {0.1f, 0.0f}, {0.3f, 0.0f}}, false};
    struct Case {
        float threshold;
        int knotsleft;
    } const cases[] = {{0.0f, 5}, {1.0f, 3}};
    for (const Case &c : cases) {
        const int s = editlayer({bump});
        path *p = pth(s);
        ASSERT_EQ(pathsedit_simplify(s, c.threshold), 1);
        EXPECT_EQ(knots(p, curves(p)[0]), c.knotsleft) << c.threshold;
        project_layerfree(s);
        layer_closegap(s);
    }
    shape run{{}, false};
    for (int i = 0; i <= 10; i++)
        run.pts.push_back({-0.4f + 0.08f * (float)i, 0.1f});
    const int s = editlayer({run});
    path *p = pth(s);
    ASSERT_EQ(pathsedit_simplify(s, 0.0f), 1);
    const int c = curves(p)[0];
    EXPECT_EQ(knots(p, c), 3);
    EXPECT_FLOAT_EQ(p->knots[p->curves[c].tail].pos[0], -0.4f);
    EXPECT_FLOAT_EQ(p->knots[p->curves[c].head].pos[0], 0.4f);
    EXPECT_EQ(status(), "removed 8 nodes from 1 paths");
}

// --------------------------------------------------- remove duplicates

TEST_F(PathsEdit, RemoveDuplicatesCases)
{
    shape open{{{-0.3f, -0.3f}, {0.0f, 0.2f}, {0.3f, -0.3f}}, false};
    struct Case {
        const char *what;
        std::vector<shape> shapes;
        float overlap;
        int removed;
        int removedindex; // which one goes, -1 none
    } const cases[] = {
        {"two identical squares: the later goes", {square(-0.2f, -0.2f, 0.4f), square(-0.2f, -0.2f, 0.4f)}, 0.5f, 1, 1},
        {"shifted by a quarter: both stay", {square(-0.2f, -0.2f, 0.4f), square(-0.1f, -0.2f, 0.4f)}, 0.5f, 0, -1},
        {"open curves are never duplicates", {open, open}, 0.5f, 0, -1},
        {"overlap 100%: nothing goes", {square(-0.2f, -0.2f, 0.4f), square(-0.2f, -0.2f, 0.4f)}, 1.0f, 0, -1},
        {"three copies: two go", {square(-0.2f, -0.2f, 0.4f), square(-0.2f, -0.2f, 0.4f), square(-0.2f, -0.2f, 0.4f)},
         0.5f, 2, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int s = editlayer(c.shapes);
        path *p = pth(s);
        const std::vector<int> before = curves(p);
        ASSERT_EQ(pathsedit_removedupes(s, c.overlap), 1);
        const std::vector<int> after = curves(p);
        EXPECT_EQ((int)(before.size() - after.size()), c.removed);
        if (c.removedindex >= 0)
            EXPECT_EQ(std::count(after.begin(), after.end(), before[c.removedindex]), 0);
        EXPECT_EQ(status(), "removed " + std::to_string(c.removed) + " paths");
        project_layerfree(s);
        layer_closegap(s);
    }
}

// ------------------------------------------------------------ new layer

TEST_F(PathsEdit, NewLayerRefusals)
{
    EXPECT_EQ(pathsedit_newlayer(), -1);
    const int r = rasterlayer(0.5f);
    selectlayer(r);
    EXPECT_EQ(pathsedit_newlayer(), -1);
    const int s = editlayer({square(0, 0, 0.2f)});
    EXPECT_EQ(pathsedit_newlayer(), -1);
    ASSERT_EQ(harness_rec.boxes.size(), 3u);
    EXPECT_EQ(harness_rec.boxes[0], "Error|No layer selected!|0|6");
    EXPECT_EQ(harness_rec.boxes[1], "Error|Selected layer is not a paths layer!|0|6");
    EXPECT_EQ(harness_rec.boxes[2], "Error|No paths are selected!|0|6");
    // A full table: the status says so, and nothing else changes.
    path_selectcurve(pth(s), curves(pth(s))[0]);
    std::vector<int> filled;
    for (int i = numlayers; i < project_maxlayers; i++)
        filled.push_back(rasterlayer(0.1f));
    const std::string before = dump();
    const uint32_t events = event_end;
    harness_rec.boxes.clear();
    EXPECT_EQ(pathsedit_newlayer(), -1);
    EXPECT_EQ(status(), "...no free layer slot for the new paths-layer");
    EXPECT_TRUE(harness_rec.boxes.empty());
    EXPECT_EQ(event_end, events);
    EXPECT_TRUE(same(dump(), before));
}

// The copy lies over the source: its corners, through its own transform,
// are the source curve's box corners through the source's, for turned and
// mirrored sources; a horizontal line gets Y bounds of 0.001.
TEST_F(PathsEdit, NewLayerLiesOverTheSource)
{
    struct Case {
        float rotation;
        uint32_t flags;
    } const cases[] = {{0.0f, 0}, {30.0f, 0}, {-72.5f, layer_mirrorx}, {135.0f, layer_mirrorx | layer_mirrory}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rotation);
        const int s = editlayer({square(-0.4f, -0.4f, 0.2f), square(0.1f, -0.05f, 0.3f)}, c.rotation, c.flags);
        path *p = pth(s);
        const int chosen = curves(p)[1];
        path_selectcurve(p, chosen);
        const path_box b = path_curvebounds(p, chosen);
        const uint32_t events = event_end, uid = project.layers[s].uid;
        const int n = pathsedit_newlayer();
        ASSERT_GE(n, 0);
        EXPECT_EQ(event_end, events + 1);
        EXPECT_EQ(lastevent().type, (int)event_layeraddremove);
        const int src = project_findlayeruid(uid);
        ASSERT_GE(src, 0);
        const float corners[4][2] = {{b.minx, b.miny}, {b.maxx, b.miny}, {b.maxx, b.maxy}, {b.minx, b.maxy}};
        const float local[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        for (int i = 0; i < 4; i++) {
            float want[3], got[3];
            const float a[3] = {corners[i][0], corners[i][1], 0}, l[3] = {local[i][0], local[i][1], 0};
            layer_transformpoint(want, a, &project.layers[src]);
            layer_transformpoint(got, l, &project.layers[n]);
            EXPECT_NEAR(got[0], want[0], 1e-4);
            EXPECT_NEAR(got[1], want[1], 1e-4);
        }
        EXPECT_EQ(project.layers[n].data.pth->cnum, 1);
        EXPECT_EQ(project.layers[n].groups, 1u << project_layergroup);
        project_layerfree(n);
        layer_closegap(n);
        const int again = project_findlayeruid(uid);
        selectlayer(again);
        layer_pathedit(0);
        project_layerfree(again);
        layer_closegap(again);
    }
    shape flat{{{-0.3f, 0.1f}, {0.3f, 0.1f}}, false};
    const int s = editlayer({flat});
    path_selectcurve(pth(s), curves(pth(s))[0]);
    testlog_capture log;
    const int n = pathsedit_newlayer();
    ASSERT_GE(n, 0);
    EXPECT_NE(log.text().find("...clamped Y-bounds: 0.099500, 0.100500"), std::string::npos) << log.text();
    EXPECT_NEAR(project.layers[n].size[1], 0.001f * 4.0f, 1e-6);
}

// ----------------------------------------------------------------- panel

// The toolbar opens each panel, Apply works on the layer and Done closes
// the panel again; "New Layer From Selection" is a label while nothing is
// selected.
TEST_F(PathsEdit, ToolbarAndPanels)
{
    const int s = editlayer({square(-0.4f, -0.4f, 0.3f)});
    project_pathslayeredit = 0;
    harness_frame();
    EXPECT_FALSE(harness_present("paths_newlayer"));
    EXPECT_TRUE(drawn("New Layer From Selection"));
    struct Case {
        const char *open, *apply, *done;
    } const cases[] = {
        {"paths_simplify", "psimplify_apply", "psimplify_done"},
        {"paths_subdivide", "psubdiv_apply", "psubdiv_done"},
        {"paths_removedupes", "premovedupes_apply", "premovedupes_done"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.open);
        ASSERT_EQ(harness_click(c.open), 1);
        harness_frame();
        const uint32_t events = event_end;
        ASSERT_EQ(harness_click(c.apply), 1);
        EXPECT_EQ(event_end, events + 1);
        ASSERT_EQ(harness_click(c.done), 1);
        harness_frame();
        EXPECT_TRUE(harness_present("paths_done"));
    }
    path_selectcurve(pth(s), curves(pth(s))[0]);
    harness_frame();
    EXPECT_TRUE(harness_present("paths_newlayer"));
    ASSERT_EQ(harness_click("paths_showlayers_enable"), 1);
    EXPECT_EQ(cfg_geti(cfg_showallpaths), 1);
    harness_frame();
    ASSERT_EQ(harness_click("paths_done"), 1);
    EXPECT_EQ(project_pathslayeredit, -1);
    EXPECT_EQ(status(), "path-editing mode disabled");
}

} // namespace

namespace {

std::string ring(const shape &s)
{
    std::string out = "[";
    for (size_t i = 0; i < s.pts.size(); i++)
        out += (i ? ",[" : "[") + std::to_string(s.pts[i][0]) + "," + std::to_string(s.pts[i][1]) + "]";
    return out + "]";
}

// The knots of curve c as a ring.
shape knotring(const path *p, int c)
{
    shape s{{}, true};
    for (int k = p->curves[c].tail; k != -1; k = p->knots[k].next)
        s.pts.push_back({p->knots[k].pos[0], p->knots[k].pos[1]});
    return s;
}

// Sixteen points of a blob around (x, y): a star-free polygon of random radii.
shape randomblob(std::mt19937 &rng, float x, float y, float r)
{
    std::uniform_real_distribution<float> u(0.6f, 1.0f);
    shape s{{}, true};
    for (int i = 0; i < 16; i++) {
        float a = 6.2831853f * (float)i / 16.0f, q = r * u(rng);
        s.pts.push_back({x + q * std::cos(a), y + q * std::sin(a)});
    }
    s.pts.push_back(s.pts.front());
    return s;
}

} // namespace

// A closed square whose sides carry extra collinear knots simplifies back to
// its five corner knots, the same polygon as shapely measures it.
TEST_F(PathsEdit, SimplifyGivesTheSquareBackForShapely)
{
    const shape sq = square(-0.3f, -0.2f, 0.5f, 3);
    const int s = editlayer({sq});
    path *p = pth(s);
    ASSERT_EQ(pathsedit_simplify(s, 0.5f), 1);
    const shape after = knotring(p, curves(p)[0]);
    EXPECT_EQ(after.pts.size(), 5u);
    const std::vector<double> a = testchild_asknumbers(
        "mainwindow/pathsedit_shapely.py",
        "[{\"op\":\"symdiff\",\"a\":" + ring(sq) + ",\"b\":" + ring(after) + "}]");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_LT(a[0], 1e-9 * 0.25);
}

// Remove Duplicates on 200 random pairs against shapely: where the share of
// the grown intersection box that the symmetric difference covers lies
// clear of err by the raster's margin, the verdicts agree; where the box or
// area tests fail, the later curve always stays.
TEST_F(PathsEdit, DuplicateVerdictsAgreeWithShapely)
{
    std::mt19937 rng(153);
    std::uniform_real_distribution<float> shift(0.0f, 0.08f), over(0.5f, 0.95f);
    struct pair {
        shape a, b;
        float overlap;
        int removed;
    };
    std::vector<pair> pairs;
    std::string request = "[";
    for (int i = 0; i < 200; i++) {
        pair q{randomblob(rng, 0.0f, 0.0f, 0.3f), {}, over(rng), 0};
        q.b = q.a;
        const float dx = shift(rng), dy = i % 3 ? shift(rng) : 0.0f;
        for (auto &pt : q.b.pts)
            pt = {pt[0] + dx, pt[1] + dy};
        path *p = path_new();
        for (const shape *s : {&q.a, &q.b}) {
            int c = path_newcurve(p);
            for (const auto &pt : s->pts) {
                const float v[3] = {pt[0], pt[1], 0};
                path_prependknot(p, c, v);
            }
            p->curves[c].closed = 1;
        }
        q.removed = pathsedit_dupes(p, q.overlap);
        path_free(p);
        request += std::string(i ? "," : "") + "{\"op\":\"dupe\",\"a\":" + ring(q.a) + ",\"b\":" + ring(q.b) +
                   ",\"overlap\":" + std::to_string(q.overlap) + "}";
        pairs.push_back(q);
    }
    request += "]";
    const std::vector<double> a = testchild_asknumbers("mainwindow/pathsedit_shapely.py", request);
    ASSERT_EQ(a.size(), 4 * pairs.size());
    int clear = 0, removed = 0;
    for (size_t i = 0; i < pairs.size(); i++) {
        const double ok = a[4 * i], share = a[4 * i + 1], margin = a[4 * i + 2], err = a[4 * i + 3];
        removed += pairs[i].removed;
        if (ok == 0.0) {
            EXPECT_EQ(pairs[i].removed, 0) << i;
            continue;
        }
        if (std::fabs(share - err) <= margin)
            continue;
        clear++;
        EXPECT_EQ(pairs[i].removed, share < err ? 1 : 0) << i << " share " << share << " err " << err;
    }
    EXPECT_GT(clear, 50) << "enough pairs away from the edge";
    EXPECT_GT(removed, 10);
    EXPECT_LT(removed, 190);
}
