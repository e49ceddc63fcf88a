// Knot editing with the mouse, through whole frames of the recording call
// table: inserting and extending, closing, joining and its undo, dragging a
// handle with and without Alt, Shift on a turned layer, the right button on
// a closed curve's tail and on empty canvas; hover and grab entries left
// from before an undo; random edit sequences undone and redone byte for
// byte; and a path of 100,000 knots.
#include "pathmouse.h"
#include "workerpool.h"

#include "project/busy.h"
#include "project/project.h"
#include "project/projectwrite.h"
#include "project/supershape.h"
#include "sys/input.h"
#include "view/pathkeys.h"
#include "view/stamp.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <unistd.h>

namespace {

class KnotEdit : public PathMouse {
public:
    int a = -1, b = -1;
    void SetUp() override
    {
        PathMouse::SetUp();
        a = curve({{-0.3f, 0.0f}, {0.0f, 0.0f}, {0.3f, 0.0f}});
        b = curve({{-0.3f, 0.2f}, {0.0f, 0.2f}, {0.3f, 0.2f}});
    }
    // Shift or Ctrl held through a click (they act at the press).
    void addclick(float x, float y, bool ctrl = false)
    {
        modifiers(!ctrl, ctrl);
        click(x, y);
        modifiers(false);
        frame();
    }
    void expectnear(const float *got, float x, float y, float tol, const char *what)
    {
        EXPECT_NEAR(got[0], x, tol) << what;
        EXPECT_NEAR(got[1], y, tol) << what;
    }
    // Pixel rounding moves a point by at most half a pixel: 0.0015 local.
    static constexpr float pixel = 0.0031f;
};

// Shift near the middle of a selected curve inserts a node there and the
// held button drags it at once: one event. Near an unselected curve the
// active node's curve is extended instead.
TEST_F(KnotEdit, ShiftInsertsOnASelectedCurveAndExtendsNearAnUnselectedOne)
{
    path_selectcurve(p, a);
    const uint32_t before = events();
    modifiers(true);
    drag(-0.15f, 0.003f, -0.15f, 0.1f);
    modifiers(false);
    frame();
    ASSERT_EQ(knots(a).size(), 4u);
    const int k = knots(a)[1];
    expectnear(p->knots[k].pos, -0.15f, 0.097f, 2 * pixel, "the new node follows the drag");
    EXPECT_EQ(events(), before + 1);
    EXPECT_EQ(log.count("addcurveknot( "), 1);
    EXPECT_EQ(helddrag, 1u) << "the camera stays still while the node is dragged";
    EXPECT_EQ(view_dragstates[2], 0u) << "the camera is free again";

    // b is not selected: near its middle the active node (a's head) extends.
    p_clearselectedknots(p);
    const int head = p->curves[a].head;
    p_selectknot(p, a, head);
    addclick(0.0f, 0.203f);
    EXPECT_EQ(knots(b).size(), 3u);
    ASSERT_EQ(knots(a).size(), 5u);
    expectnear(p->knots[p->curves[a].head].pos, 0.0f, 0.203f, pixel, "a's new head at the click");
    EXPECT_EQ(events(), before + 2);
}

// From the head, a node goes beyond it; a Shift-click on the tail then
// closes the curve, the closing knot taking the tail's point exactly.
TEST_F(KnotEdit, ExtendingFromTheHeadAndClickingTheTailCloses)
{
    path_selectcurve(p, a);
    p->knots[p->curves[a].tail].pos[1] = 0.0123f; // not on a pixel
    p->knots[p->curves[a].tail].h1[0] = -0.35f;
    click(0.3f, 0.0f); // a's head becomes the active node
    ASSERT_EQ(p_selknots.count, 1);
    addclick(0.2f, -0.2f);
    ASSERT_EQ(knots(a).size(), 4u);
    addclick(-0.3f, 0.0123f);
    const ::curve &s = p->curves[a];
    ASSERT_TRUE(s.closed);
    EXPECT_EQ(knots(a).size(), 5u);
    EXPECT_EQ(memcmp(p->knots[s.head].pos, p->knots[s.tail].pos, sizeof(float) * 3), 0);
    EXPECT_EQ(p->knots[s.head].h1[0], -0.35f);
    EXPECT_EQ(log.count("closed path00 head:"), 1);
    // The ring holds the tail, never the closing head.
    int ringtail = 0, ringhead = 0;
    for (int x = p_curveknots.last; x != -1; x = p_curveknots.entries[x].prev) {
        ringtail += p_curveknots.entries[x].knot == s.tail;
        ringhead += p_curveknots.entries[x].knot == s.head;
    }
    EXPECT_EQ(ringtail, 1);
    EXPECT_EQ(ringhead, 0);
}

// a's tail on b's head: one curve of six knots, one event, whose undo
// gives back both curves and the selection as it was.
TEST_F(KnotEdit, JoiningTailToHeadMakesOneCurveAndUndoesToBoth)
{
    path_selectcurve(p, a);
    path_selectcurve(p, b);
    click(-0.3f, 0.0f); // a's tail
    ASSERT_EQ(p_selknots.count, 1);
    const std::string start = blob();
    const uint32_t before = events();
    addclick(0.3f, 0.2f); // b's head
    EXPECT_EQ(events(), before + 1);
    EXPECT_EQ(curves(), std::vector<int>{a});
    EXPECT_EQ(knots(a).size(), 6u);
    EXPECT_EQ(log.count("appending curve["), 1);
    EXPECT_TRUE(path_curveselected(p, a));
    EXPECT_EQ(p_selknots.count, 0) << "nothing is held after a join";
    const std::string end = blob();
    ASSERT_TRUE(undo());
    EXPECT_EQ(blob(), start);
    EXPECT_EQ(curves().size(), 2u);
    ASSERT_TRUE(redo());
    EXPECT_EQ(blob(), end);
}

// The outgoing handle dragged with Alt pulls the incoming one opposite it
// through the point; without Alt the incoming handle stays.
TEST_F(KnotEdit, AltKeepsTheNodeSmooth)
{
    for (bool alt : {false, true}) {
        TearDown();
        SetUp();
        path_selectcurve(p, a);
        const int k = knots(a)[1];
        knot &n = p->knots[k];
        n.h1[0] = -0.05f;
        n.h2[0] = 0.05f;
        click(0.0f, 0.0f);
        ASSERT_TRUE(path_knotselected(p, k));
        moveto(0.05f, 0.0f);
        frame();
        ASSERT_EQ(view_hoverhandle, entryof(k) * 3 + 2) << "the outgoing handle";
        modifiers(false, false, alt);
        drag(0.05f, 0.0f, 0.05f, 0.06f);
        modifiers(false);
        const knot &m = p->knots[k];
        expectnear(m.h2, 0.05f, 0.06f, 2 * pixel, "the dragged handle");
        if (alt)
            expectnear(m.h1, -m.h2[0], -m.h2[1], 1e-6f, "mirrored through the point");
        else
            expectnear(m.h1, -0.05f, 0.0f, 0.0f, "left where it was");
        expectnear(m.pos, 0.0f, 0.0f, 0.0f, "the point stays");
    }
}

// A knot of a selected curve, not selected itself, pressed and dragged
// moves with the pointer in the same drag, alone, as one event; pressed and
// let go where it was, it is selected, as a click leaves it.
TEST_F(KnotEdit, AKnotPressedIsAKnotDragged)
{
    path_selectcurve(p, a);
    const int k = knots(a)[1], other = knots(a)[0];
    click(-0.3f, 0.0f);
    ASSERT_TRUE(path_knotselected(p, other));
    const uint32_t before = events();
    drag(0.0f, 0.0f, 0.1f, 0.15f);
    EXPECT_TRUE(helddrag) << "the view held still: no rectangle, no pan";
    EXPECT_EQ(view_selshape, 0);
    expectnear(p->knots[k].pos, 0.1f, 0.15f, 2 * pixel, "the pressed knot");
    expectnear(p->knots[other].pos, -0.3f, 0.0f, 0.0f, "the knot selected before stays");
    EXPECT_TRUE(path_knotselected(p, k));
    EXPECT_FALSE(path_knotselected(p, other));
    EXPECT_EQ(events(), before + 1);

    const int third = knots(a)[2];
    click(0.3f, 0.0f);
    EXPECT_TRUE(path_knotselected(p, third)) << "a still press selects";
    EXPECT_FALSE(path_knotselected(p, k));
    EXPECT_EQ(events(), before + 1) << "and edits nothing";
}

// On a layer turned by 30 degrees, Shift keeps a dragged node on one world
// axis: the one the mouse went farther along.
TEST_F(KnotEdit, ShiftMovesAlongOneWorldAxis)
{
    struct row {
        float dx, dy; // pixels
        int axis;     // the world axis that moves
    };
    for (const row &r : {row{40.0f, 12.0f, 0}, row{-9.0f, 30.0f, 1}}) {
        TearDown();
        SetUp();
        frameto(30.0f);
        path_selectcurve(p, a);
        const int k = knots(a)[1];
        float w0[3], w1[3];
        layer_localtoworld(w0, p->knots[k].pos, slot);
        // The node's own pixel, and a drag from there with Shift.
        const int x0 = (int)std::lround(pixelx(w0[0])), y0 = (int)std::lround(pixely(w0[1]));
        auto at = [&](float x, float y) {
            input_mouse[0] = (int)x;
            input_mouse[1] = (int)y;
            frame();
        };
        at((float)x0, (float)y0);
        hold(key_mouseleft, 1);
        frame();
        hold(key_mouseleft, 0);
        frame();
        ASSERT_TRUE(path_knotselected(p, k)) << "picked where the turned layer shows it";
        at((float)x0, (float)y0);
        modifiers(true);
        hold(key_mouseleft, 1);
        frame();
        at((float)x0 + r.dx / 2, (float)y0 + r.dy / 2);
        at((float)x0 + r.dx, (float)y0 + r.dy);
        hold(key_mouseleft, 0);
        frame();
        modifiers(false);
        layer_localtoworld(w1, p->knots[k].pos, slot);
        const float moved[2] = {(r.dx) / 1000.0f * 12.0f, -(r.dy) / 500.0f * 6.0f};
        EXPECT_NEAR(w1[r.axis] - w0[r.axis], moved[r.axis], 1e-3f);
        EXPECT_NEAR(w1[1 - r.axis], w0[1 - r.axis], 1e-4f) << "the other world axis stays";
    }
}

// The right button: a closed curve's tail knot removed leaves a closed
// curve whose head sits on the new tail; empty canvas empties the node
// selection, then the path selection; an unselected curve is never
// removed, a selected one near the click is.
TEST_F(KnotEdit, RightClicksRemoveNodesAndPathsAndEmptyTheSelection)
{
    const int sq = curve({{-0.4f, -0.4f}, {-0.2f, -0.4f}, {-0.2f, -0.2f}, {-0.4f, -0.2f}}, true);
    path_selectcurve(p, sq);
    click(-0.4f, -0.4f);
    const int tail = p->curves[sq].tail;
    ASSERT_TRUE(path_knotselected(p, tail));
    uint32_t before = events();
    click(-0.4f, -0.4f, key_mouseright);
    EXPECT_EQ(events(), before + 1);
    const ::curve &s = p->curves[sq];
    ASSERT_TRUE(s.closed);
    EXPECT_EQ(knots(sq).size(), 4u) << "three corners and the closing head";
    EXPECT_NE(s.tail, tail);
    EXPECT_EQ(memcmp(p->knots[s.head].pos, p->knots[s.tail].pos, sizeof(float) * 3), 0);
    EXPECT_EQ(p->knots[s.tail].pos[0], -0.2f);

    // Nodes, then paths.
    path_selectcurve(p, a);
    click(0.0f, 0.0f);
    ASSERT_GT(p_selknots.count, 0);
    before = events();
    click(0.45f, -0.45f, key_mouseright);
    EXPECT_EQ(p_selknots.count, 0);
    EXPECT_EQ(p_selcurves.count, 2);
    click(0.45f, -0.45f, key_mouseright);
    EXPECT_EQ(p_selcurves.count, 0);
    EXPECT_EQ(events(), before);

    // b unselected, a selected: near b nothing is removed (the click only
    // empties the path selection); near a, a goes.
    path_selectcurve(p, a);
    click(0.1f, 0.2f, key_mouseright);
    EXPECT_EQ(curves().size(), 3u);
    EXPECT_EQ(p_selcurves.count, 0);
    path_selectcurve(p, a);
    click(0.1f, 0.0f, key_mouseright);
    EXPECT_EQ(curves().size(), 2u);
    EXPECT_EQ(events(), before + 1);
    EXPECT_NE(std::string(sys_statustext).find("removed"), std::string::npos) << sys_statustext;
}

// With grid snapping a dragged node and a node added on empty canvas land
// on grid points of the canvas (origin offset included), wherever the mouse
// let go of them.
TEST_F(KnotEdit, SnappingPutsNodesOnTheGrid)
{
    cfg_seti(cfg_snaptogrid, 1);
    cfg_setf(cfg_gridsubdiv, 0.25f);
    view_setup.origin[0] = -0.1f;
    view_setup.origin[1] = 0.05f;
    auto ongrid = [](float world, float origin) {
        const float q = (world + origin) / 0.25f;
        return std::fabs(q - std::round(q)) < 1e-4f;
    };
    path_selectcurve(p, a);
    const int k = knots(a)[1];
    click(0.0f, 0.0f);
    drag(0.0f, 0.0f, 0.037f, 0.061f);
    float w[3];
    layer_localtoworld(w, p->knots[k].pos, slot);
    EXPECT_TRUE(ongrid(w[0], -0.1f)) << w[0];
    EXPECT_TRUE(ongrid(w[1], 0.05f)) << w[1];
    EXPECT_EQ(p->knots[k].pos[2], 0.0f);

    p_clearselection(p);
    addclick(0.33f, -0.41f, true);
    const int c = p->chead;
    ASSERT_EQ(knots(c).size(), 1u);
    layer_localtoworld(w, p->knots[p->curves[c].head].pos, slot);
    EXPECT_TRUE(ongrid(w[0], -0.1f)) << w[0];
    EXPECT_TRUE(ongrid(w[1], 0.05f)) << w[1];
    memset(view_setup.origin, 0, sizeof(view_setup.origin));
}

// The hit test reaches 6 pixels in x and in y around a stored position and
// takes the nearest point; a point and its handles lying on one another
// give the point.
TEST_F(KnotEdit, TheHitTestReachesSixPixels)
{
    path_selectcurve(p, a);
    const int k = knots(a)[1];
    click(0.0f, 0.0f);
    const int e = entryof(k);
    ASSERT_GE(e, 0);
    const float hx = p_selknots.entries[e].screen[0] * 1000.0f, hy = p_selknots.entries[e].screen[1] * 500.0f;
    struct row {
        float dx, dy;
        bool hit;
    };
    const row rows[] = {{0, 0, true}, {6, 0, true}, {-6, 6, true}, {6.5f, 0, false}, {0, -6.5f, false}, {4, 7, false}};
    for (const row &r : rows) {
        gizmo_pathhit(p, hx + r.dx, hy + r.dy);
        EXPECT_EQ(view_hoverhandle, r.hit ? e * 3 : -1) << r.dx << "," << r.dy;
        EXPECT_EQ(view_hoverknot != -1, r.hit) << r.dx << "," << r.dy;
    }
    // The outgoing handle pulled 5 pixels right: the pointer 4 pixels right
    // of the point is nearer the handle.
    p_selknots.entries[e].screenout[0] = (hx + 5.0f) / 1000.0f;
    gizmo_pathhit(p, hx + 4.0f, hy);
    EXPECT_EQ(view_hoverhandle, e * 3 + 2);
    gizmo_pathhit(nullptr, hx, hy);
    EXPECT_EQ(view_hoverhandle, -1);
    EXPECT_EQ(view_hoverknot, -1);
}

// Hover and grab entries from the frame before an undo name a path that is
// gone: the right button, the left button and a drag held through the undo
// write nothing and queue nothing (ASan watches the freed path).
TEST_F(KnotEdit, EntriesFromBeforeAnUndoActOnNothing)
{
    path_selectcurve(p, a);
    click(0.0f, 0.0f);
    drag(0.0f, 0.0f, 0.0f, 0.05f); // an event to undo
    ASSERT_EQ(event_end, 1u);
    moveto(0.0f, 0.05f);
    frame();
    ASSERT_NE(view_hoverhandle, -1);

    // The right button pressed over the knot, an undo, the release.
    hold(key_mouseright, 1);
    frame();
    ASSERT_TRUE(undo());
    std::string replayed = blob();
    hold(key_mouseright, 0);
    frame();
    EXPECT_EQ(blob(), replayed) << "right click";
    EXPECT_EQ(event_end, 1u);
    EXPECT_EQ(log.count("the click is ignored"), 1);

    // The left button grabs the knot where the undo put it, a redo, the
    // release: neither the grab nor the hover counts.
    moveto(0.0f, 0.0f);
    frame();
    ASSERT_NE(view_hoverhandle, -1);
    hold(key_mouseleft, 1);
    frame();
    ASSERT_NE(view_grab, -1);
    ASSERT_TRUE(redo());
    replayed = blob();
    hold(key_mouseleft, 0);
    frame();
    EXPECT_EQ(blob(), replayed) << "left click";
    EXPECT_EQ(event_end, 1u);
    EXPECT_EQ(view_grab, -1);

    // Delete acts on the selection the replay put back, not on the hover.
    moveto(0.0f, 0.05f);
    frame();
    ASSERT_TRUE(undo());
    const size_t knotsbefore = knots(a).size();
    ASSERT_EQ(p_selknots.count, 1);
    hold(pathkeys_delete, 1);
    frame();
    hold(pathkeys_delete, 0);
    frame();
    EXPECT_EQ(knots(a).size(), knotsbefore - 1);
    EXPECT_EQ(event_end, event_position);

    // A drag held through a replay lets go.
    TearDown();
    SetUp();
    path_selectcurve(p, a);
    click(0.0f, 0.0f);
    drag(0.0f, 0.0f, 0.0f, 0.05f);
    moveto(0.0f, 0.05f);
    frame();
    hold(key_mouseleft, 1);
    frame();
    moveto(0.0f, 0.1f);
    frame();
    ASSERT_NE(view_grab, -1);
    const int gone = log.count("the grabbed node is gone");
    ASSERT_TRUE(undo());
    replayed = blob();
    const uint32_t end = event_end;
    // Shift held on: the rest of the drag draws no rectangle either.
    modifiers(true);
    moveto(0.0f, 0.15f);
    frame();
    moveto(0.05f, 0.2f);
    frame();
    hold(key_mouseleft, 0);
    frame();
    modifiers(false);
    EXPECT_EQ(blob(), replayed);
    EXPECT_EQ(view_selshape, 0);
    EXPECT_EQ(event_end, end);
    EXPECT_EQ(view_grab, -1);
    EXPECT_EQ(view_dragstates[2], 0u);
    EXPECT_EQ(log.count("the grabbed node is gone"), gone + 1);
}

// Random sequences of 40 edits by mouse and key, each on a selection set
// up for it as a user would pick it: undone all the way the edit blob is
// the one before the first edit byte for byte, redone it is the last one.
// Every curve keeps two knots or more at the end of an edit: the path
// reader drops a curve of one knot, which a replay could not give back.
class KnotEditRandom : public KnotEdit {
public:
    std::mt19937 rng;
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    std::vector<int> opencurves(size_t least) const
    {
        std::vector<int> out;
        for (int c : curves())
            if (!p->curves[c].closed && knots(c).size() >= least)
                out.push_back(c);
        return out;
    }
    // The knot alone selected (its curve too), positions projected.
    void only(int c, int k)
    {
        p_clearselectedknots(p);
        path_selectcurve(p, c);
        p_selectknot(p, c, k);
        frame();
    }
    void at(const float *local) { moveto(local[0], local[1]); }
    void dragfrom(const float *local, bool shift, bool alt)
    {
        const float x = local[0], y = local[1];
        modifiers(false, false, alt);
        moveto(x, y);
        frame();
        hold(key_mouseleft, 1);
        frame();
        modifiers(shift, false, alt);
        const float dx = uniform(-0.08f, 0.08f), dy = uniform(-0.08f, 0.08f);
        for (int i = 1; i <= 2; i++) {
            moveto(x + dx * (float)i / 2.0f, y + dy * (float)i / 2.0f);
            frame();
        }
        hold(key_mouseleft, 0);
        frame();
        modifiers(false);
        frame();
    }
    void edit(int kind)
    {
        std::vector<int> cs = curves();
        const int c = cs[(size_t)pick((int)cs.size())];
        std::vector<int> ks = knots(c);
        const int k = ks[(size_t)pick((int)ks.size() - (p->curves[c].closed ? 1 : 0))];
        switch (kind) {
        case 0: // a knot dragged
            only(c, k);
            dragfrom(p->knots[k].pos, pick(2), pick(2));
            break;
        case 1: { // a handle dragged
            only(c, k);
            float *h = pick(2) ? p->knots[k].h2 : p->knots[k].h1;
            h[0] += 0.04f;
            h[1] -= 0.03f;
            frame();
            float from[3];
            memcpy(from, h, sizeof(from));
            dragfrom(from, pick(2), pick(2));
            break;
        }
        case 2: { // a node inserted on a selected curve, dragged at once
            if (ks.size() < 2)
                break;
            path_selectcurve(p, c);
            float mid[3];
            bezier_point(mid, p->knots[ks[0]].pos, p->knots[ks[0]].h2, p->knots[ks[1]].h1, p->knots[ks[1]].pos, 0.5f);
            modifiers(true);
            drag(mid[0], mid[1], mid[0] + uniform(-0.05f, 0.05f), mid[1] + uniform(-0.05f, 0.05f), 2);
            modifiers(false);
            frame();
            break;
        }
        case 3: { // an open curve extended at one end
            std::vector<int> open = opencurves(2);
            if (open.empty())
                break;
            const int o = open[(size_t)pick((int)open.size())];
            only(o, pick(2) ? p->curves[o].head : p->curves[o].tail);
            addclick(uniform(-0.45f, 0.45f), uniform(-0.45f, 0.45f));
            break;
        }
        case 4: { // an open curve closed from its head
            std::vector<int> open = opencurves(3);
            if (open.empty())
                break;
            const int o = open[(size_t)pick((int)open.size())];
            only(o, p->curves[o].head);
            float tail[3];
            memcpy(tail, p->knots[p->curves[o].tail].pos, sizeof(tail));
            addclick(tail[0], tail[1]);
            break;
        }
        case 5: { // two open curves joined end to end
            std::vector<int> open = opencurves(2);
            if (open.size() < 2)
                break;
            const int x = open[0], y = open[1];
            path_selectcurve(p, y);
            only(x, pick(2) ? p->curves[x].head : p->curves[x].tail);
            float end[3];
            memcpy(end, p->knots[pick(2) ? p->curves[y].head : p->curves[y].tail].pos, sizeof(end));
            addclick(end[0], end[1]);
            break;
        }
        case 6: // a new curve of two nodes
            p_clearselectedknots(p);
            frame();
            addclick(uniform(-0.45f, 0.45f), uniform(-0.45f, 0.45f), true);
            addclick(uniform(-0.45f, 0.45f), uniform(-0.45f, 0.45f));
            break;
        case 7: // a node removed by the right button
        case 8: // a node removed by the Delete key
            if (ks.size() < 4)
                break;
            only(c, k);
            if (kind == 7) {
                click(p->knots[k].pos[0], p->knots[k].pos[1], key_mouseright);
            } else {
                hold(pathkeys_delete, 1);
                frame();
                hold(pathkeys_delete, 0);
                frame();
            }
            break;
        default: { // the stamp switched on in the panel, a click, switched off
            const float size = pshape_size;
            pshape_size = 0.2f;
            pathstamp_mode = 1;
            frame();
            click(uniform(-0.3f, 0.3f), uniform(-0.3f, 0.3f));
            pathstamp_mode = 0;
            pshape_size = size;
            frame();
            break;
        }
        }
    }
};

TEST_F(KnotEditRandom, FortyEditsUndoAndRedoExactly)
{
    int kinds[10] = {};
    for (unsigned seed : {1u, 2u, 3u}) {
        TearDown();
        SetUp();
        rng.seed(seed);
        int lastkind = -1;
        curve({{-0.4f, -0.4f}, {-0.2f, -0.4f}, {-0.2f, -0.2f}, {-0.4f, -0.2f}}, true);
        for (int c : curves())
            path_selectcurve(p, c);
        frame();
        std::string start;
        for (int i = 0; i < 40; i++) {
            const uint32_t before = events();
            const int kind = pick(10);
            edit(kind);
            ASSERT_FALSE(view_pathnamed.grabpath && view_grab != -1) << "seed " << seed << " edit " << i;
            if (events() != before) {
                kinds[kind]++;
                lastkind = kind;
                if (before == 0)
                    start = std::string((const char *)event_ring[0].olddata, event_ring[0].oldsize);
            }
            // A curve left with one knot (a Shift-click that started one)
            // is extended, as a user goes on drawing it.
            for (int c : curves())
                if (knots(c).size() == 1) {
                    only(c, p->curves[c].head);
                    addclick(uniform(-0.45f, 0.45f), uniform(-0.45f, 0.45f));
                }
            for (int c : curves())
                ASSERT_GE(knots(c).size(), 2u) << "seed " << seed << " edit " << i << " kind " << kind;
        }
        // Switching the stamp off in the panel is no edit: redoing a stamp
        // brings the switch back on with it.
        if (lastkind == 9)
            pathstamp_mode = 1;
        const std::string end = blob();
        pathstamp_mode = 0;
        ASSERT_GT(event_end, 15u) << "seed " << seed << ": most edits queue an event";
        const std::string last((const char *)event_ring[(event_end - 1) % event_slots].newdata,
                               event_ring[(event_end - 1) % event_slots].newsize);
        EXPECT_EQ(last, end) << "seed " << seed << ": the last event holds the state it left";
        while (event_position != event_oldest)
            ASSERT_TRUE(undo()) << "seed " << seed;
        EXPECT_TRUE(blob() == start) << "seed " << seed << ": undone all the way";
        while (event_position != event_end)
            ASSERT_TRUE(redo()) << "seed " << seed;
        EXPECT_TRUE(blob() == end) << "seed " << seed << ": redone all the way";
        pathstamp_mode = 0;
    }
    for (int kind : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9})
        EXPECT_GT(kinds[kind], 0) << "no edit of kind " << kind << " queued an event";
}

// 100,000 knots in 100 curves, all selected: a frame of picking (the
// projection and the hit test) and a rectangle over every node grow with
// the knots, not with their square; a click, a drag and a right click
// work.
TEST_F(KnotEdit, AHundredThousandKnotsStayUsable)
{
    auto build = [&](int ncurves, int per) {
        TearDown();
        SetUp();
        path_free(p);
        p = project.layers[slot].data.pth = path_new();
        for (int c = 0; c < ncurves; c++) {
            const int d = path_newcurve(p);
            for (int k = 0; k < per; k++) {
                const float v[3] = {-0.45f + 0.9f * (float)k / (float)per, -0.45f + 0.9f * (float)c / (float)ncurves,
                                    0.0f};
                path_prependknot(p, d, v);
            }
        }
        for (int c : curves())
            path_selectcurve(p, c);
    };
    auto seconds = [&](auto fn) {
        double best = 1e9;
        for (int i = 0; i < 3; i++) {
            const auto t0 = std::chrono::steady_clock::now();
            fn();
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        return best;
    };
    double small[2], large[2];
    for (int n : {10000, 100000}) {
        build(100, n / 100);
        ASSERT_EQ(p->knum, n);
        double *t = n == 10000 ? small : large;
        t[0] = seconds([&] {
            moveto(0.1f, 0.1f);
            frame();
        });
        t[1] = seconds([&] {
            p_clearselectedknots(p);
            view_pathrectend();
            moveto(-0.49f, -0.49f);
            frame();
            hold(key_mouseleft, 1);
            frame();
            modifiers(true, true);
            moveto(0.49f, 0.49f);
            frame();
            hold(key_mouseleft, 0);
            frame();
            modifiers(false);
        });
        EXPECT_EQ(p_selknots.count, n) << "every node in the rectangle";
    }
    EXPECT_LT(large[0], 40.0 * small[0] + 0.01) << "a frame: " << small[0] << " s and " << large[0] << " s";
    EXPECT_LT(large[1], 40.0 * small[1] + 0.01) << "a rectangle: " << small[1] << " s and " << large[1] << " s";

    // One node picked, dragged and removed on the large path.
    p_clearselectedknots(p);
    const int c = curves()[50], k = knots(c)[500];
    click(p->knots[k].pos[0], p->knots[k].pos[1]);
    ASSERT_TRUE(path_knotselected(p, k));
    const uint32_t before = events();
    drag(p->knots[k].pos[0], p->knots[k].pos[1], p->knots[k].pos[0], p->knots[k].pos[1] + 0.02f, 1);
    EXPECT_EQ(events(), before + 1);
    click(p->knots[k].pos[0], p->knots[k].pos[1]);
    click(p->knots[k].pos[0], p->knots[k].pos[1]);
    ASSERT_TRUE(path_knotselected(p, k));
    const int knum = p->knum;
    click(p->knots[k].pos[0], p->knots[k].pos[1], key_mouseright);
    EXPECT_EQ(p->knum, knum - 1);
}

} // namespace

// ---------------------------------------------------------------- beside a save

namespace {

// A real save on a worker, held as it reaches the layers' data until the
// test lets it go: what the viewport does meanwhile happens while the
// worker is about to write the curves out.
std::atomic<int> knotsave_parked{0}, knotsave_go{0};

void knotsave_section(const char *section)
{
    if (strcmp(section, "layer data") != 0)
        return;
    knotsave_parked = 1;
    for (int i = 0; i < 2000 && !knotsave_go; i++)
        SDL_Delay(5);
}

class KnotEditBesideASave : public KnotEdit {
public:
    std::string file;
    void SetUp() override
    {
        KnotEdit::SetUp();
        workerpool_start(2);
        file = (std::filesystem::temp_directory_path() / ("kerfmill-knotsave-" + std::to_string(getpid()) + ".kfm"))
                   .string();
        // 32 curves and 256 knots: the path's arrays are full, so a curve
        // or knot more makes them grow.
        for (int i = 0; i < 30; i++) {
            std::vector<std::array<float, 2>> pts;
            for (int j = 0; j < (i < 10 ? 9 : 8); j++)
                pts.push_back({-0.45f + 0.01f * (float)j, -0.45f + 0.003f * (float)i});
            curve(pts);
        }
        ASSERT_EQ(p->cnum, p->csz);
        ASSERT_EQ(p->knum, p->ksz);
    }
    void TearDown() override
    {
        release();
        workerpool_stop();
        pf_readingsection = nullptr;
        std::filesystem::remove(file);
        KnotEdit::TearDown();
    }
    void park()
    {
        knotsave_parked = knotsave_go = 0;
        pf_readingsection = knotsave_section;
        ASSERT_EQ(project_save(file.c_str(), 0), 1) << log.text();
        for (int i = 0; i < 2000 && !knotsave_parked; i++)
            SDL_Delay(5);
        ASSERT_EQ(knotsave_parked.load(), 1);
    }
    void release()
    {
        knotsave_go = 1;
        for (int i = 0; i < 2000 && project_saving(); i++)
            SDL_Delay(5);
        ASSERT_EQ(project_saving(), 0);
        project_takesave();
    }
};

} // namespace

// While the save's worker writes the curves, the knot editor, the stamp
// and the Delete key change nothing: a drag begun before the save waits
// where it is and lands when the save is done, with its one event; a
// press, a stamp or a key during it is refused on the status line.
TEST_F(KnotEditBesideASave, PathEditsWaitForTheSave)
{
    using step = std::function<void(KnotEditBesideASave &)>;
    struct Case {
        const char *what;
        step before, during;
        bool lands; // the edit is made once the save is done
    };
    const Case cases[] = {
        {"a knot dragged across the save's start",
         [](KnotEditBesideASave &t) {
             path_selectcurve(t.p, t.a);
             t.moveto(0.0f, 0.0f);
             t.frame();
             t.hold(key_mouseleft, 1);
             t.frame();
         },
         [](KnotEditBesideASave &t) {
             for (int i = 1; i <= 3; i++) {
                 t.moveto(0.1f * (float)i / 3.0f, 0.15f * (float)i / 3.0f);
                 t.frame();
             }
             t.hold(key_mouseleft, 0);
             t.frame();
             // The release had its frame while the save still reads the
             // path: it is kept for the first frame after the save.
             EXPECT_EQ(input_keyprev[key_mouseleft], 0);
             EXPECT_NE(project_running(owner_save), 0u) << "the save let go before the release's frame";
         },
         true},
        {"a knot pressed and dragged during the save", [](KnotEditBesideASave &t) { path_selectcurve(t.p, t.a); },
         [](KnotEditBesideASave &t) { t.drag(0.0f, 0.0f, 0.1f, 0.15f); }, false},
        {"a new curve, which grows the arrays", [](KnotEditBesideASave &) {},
         [](KnotEditBesideASave &t) {
             t.modifiers(false, true);
             t.click(0.4f, 0.4f);
             t.modifiers(false);
             t.frame();
         },
         false},
        {"a stamp", [](KnotEditBesideASave &) { pathstamp_mode = 1; },
         [](KnotEditBesideASave &t) { EXPECT_EQ(view_stamp(t.pixelx(t.worldx(0.2f)), t.pixely(t.worldy(0.3f))), 0); },
         false},
        {"the Delete key", [](KnotEditBesideASave &t) { path_selectcurve(t.p, t.b); },
         [](KnotEditBesideASave &t) {
             t.hold(pathkeys_delete, 1);
             t.frame();
             t.hold(pathkeys_delete, 0);
             t.frame();
         },
         false},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        if (i > 0) {
            TearDown();
            SetUp();
        }
        pshape_size = 1.0f;
        c.before(*this);
        const std::string before = blob();
        const uint32_t queued = events();
        sys_statustext[0] = 0;
        park();
        c.during(*this);
        ASSERT_NE(project_running(owner_save), 0u) << "the save let go before the edits were made";
        EXPECT_TRUE(blob() == before) << "the path changed under the save's worker";
        EXPECT_EQ(events(), queued);
        if (!c.lands)
            EXPECT_NE(strstr(sys_statustext, "busy"), nullptr) << sys_statustext;
        release();
        frame();
        EXPECT_EQ(blob() != before, c.lands);
        EXPECT_EQ(events(), queued + (c.lands ? 1u : 0u));
        if (c.lands)
            expectnear(p->knots[knots(a)[1]].pos, 0.1f, 0.15f, 2 * pixel, "the dragged knot");
        pathstamp_mode = 0;
    }
}
