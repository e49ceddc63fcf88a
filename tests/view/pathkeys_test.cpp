// Path editing in the view through the recording call table: the Delete and
// select-all keys on a paths-layer of two open three-knot curves and one
// closed four-knot one, their undo event replayed both ways, and the
// screen positions the frame stores for picking against the recorder's own
// projection.
#include "viewfixture.h"

#include "geom/path.h"
#include "geom/pathorder.h"
#include "geom/pathsel.h"
#include "gui/textedit/textedit.h"
#include "project/editor.h"
#include "project/undo.h"
#include "sys/event.h"
#include "sys/log.h"
#include "view/pathkeys.h"
#include "view/pathproject.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

class PathEditView : public ViewProject {
public:
    int slot = -1;
    path *p = nullptr;
    char field[8] = "12";
    void SetUp() override
    {
        ViewProject::SetUp();
        orthocamera(2.0, 0.0, 0.0);
        slot = pathslayer(2, 0.0f);
        ASSERT_GE(slot, 0);
        p = project.layers[slot].data.pth;
        project_layer &l = project.layers[slot];
        const float pos[3] = {0.25f, -0.5f, 0.1f}, size[3] = {2.0f, 1.5f, 0.2f};
        memcpy(l.pos, pos, sizeof(pos));
        memcpy(l.size, size, sizeof(size));
        memcpy(layer_editor.pos, pos, sizeof(pos));
        memcpy(layer_editor.size, size, sizeof(size));
        layer_editor.rotation = 0.0f;
        layer_editor.mirrorx = layer_editor.mirrory = 0;
        gui_selectedlayer = project_selectedlayer = slot;
        p_clearselection(p); // both counts 0: path editing on
        const int16_t words[4] = {3, -7, 11, 200};
        memcpy(project_pathpanels, words, sizeof(words));
        text_editstate.string = nullptr;
        sys_statustext[0] = 0;
    }
    void TearDown() override
    {
        text_editstate.string = nullptr;
        ViewProject::TearDown();
    }
    std::vector<int> curves() const { return pathorder_curves(p); }
    std::vector<int> knots(int c) const { return pathorder_knots(p, c); }
    // One frame of the keys with the given keys going down (held the frame
    // before when held is set) and the modifiers held.
    void frame(int code, bool held = false, bool ctrl = false, bool shift = false)
    {
        key(code, 1, held ? 1 : 0);
        key(key_ctrl, ctrl, ctrl);
        key(key_shift, shift, shift);
        view_pathkeys();
        key(code, 0, 0);
        key(key_ctrl, 0, 0);
        key(key_shift, 0, 0);
    }
    static uint32_t queued() { return event_end; }
};

// Deleting: only the frame in which Delete goes down acts, every selected
// knot goes (the walk reads each next link before the knot is removed), the
// curve selection stays while knots are selected, and nothing selected
// queues nothing.
TEST_F(PathEditView, DeleteRemovesEverySelectedKnotOnce)
{
    std::vector<int> c = curves();
    ASSERT_EQ(c.size(), 3u);
    std::vector<int> k0 = knots(c[0]), k1 = knots(c[1]);
    // Knots are picked on selected curves.
    for (int x : c)
        ASSERT_EQ(path_selectcurve(p, x), 1);
    p_selectknot(p, c[0], k0[1]);
    p_selectknot(p, c[1], k1[0]);
    p_selectknot(p, c[1], k1[2]);
    int before = p->knum, cnum = p->cnum;
    uint32_t events = queued();

    view_redraw = 0;
    frame(pathkeys_delete);
    EXPECT_EQ(p->knum, before - 3);
    EXPECT_EQ(p->cnum, cnum);
    EXPECT_EQ(p_selknots.count, 0);
    EXPECT_EQ(p_selknots.last, -1);
    EXPECT_EQ(p_selcurves.count, 3);
    for (int x : c)
        EXPECT_TRUE(path_curveselected(p, x));
    EXPECT_EQ(queued(), events + 1);
    EXPECT_EQ(view_redraw.load(), 1);
    const event &e = event_ring[events % event_slots];
    EXPECT_EQ(e.type, event_layerdata);
    EXPECT_EQ(e.aux, slot);
    EXPECT_STREQ(sys_statustext, "3 nodes removed");

    // Held on: a knot selected since is kept.
    p_selectknot(p, c[0], k0[0]);
    frame(pathkeys_delete, true);
    EXPECT_EQ(p->knum, before - 3);
    EXPECT_EQ(queued(), events + 1);

    // Nothing selected: no event, no change.
    p_clearselection(p);
    frame(pathkeys_delete);
    EXPECT_EQ(p->knum, before - 3);
    EXPECT_EQ(queued(), events + 1);

    // One knot, said in the singular.
    ASSERT_EQ(path_selectcurve(p, c[0]), 1);
    ASSERT_GE(p_selectknot(p, c[0], k0[0]), 0);
    frame(pathkeys_delete);
    EXPECT_EQ(p->knum, before - 4);
    EXPECT_STREQ(sys_statustext, "1 node removed");
}

// With curves alone selected, Delete removes those curves and every entry
// and pick index naming them; the unselected curve stays.
TEST_F(PathEditView, DeleteRemovesTheSelectedCurvesWhenNoKnotIs)
{
    std::vector<int> c = curves();
    ASSERT_EQ(path_selectcurve(p, c[0]), 1);
    ASSERT_EQ(path_selectcurve(p, c[2]), 1);
    for (int i = 0; i < p_maxselcurves; i++)
        if (p_selcurves.curves[i] == c[2])
            p_pickcurve = i;
    ASSERT_GE(p_pickcurve, 0);
    uint32_t events = queued();
    frame(pathkeys_delete);
    EXPECT_EQ(p->cnum, 1);
    EXPECT_STREQ(sys_statustext, "2 paths removed");
    EXPECT_EQ(curves(), std::vector<int>{c[1]});
    EXPECT_EQ(p->knum, 3);
    EXPECT_EQ(p_selcurves.count, 0);
    EXPECT_EQ(p_curveknots.last, -1);
    EXPECT_EQ(p_pickcurve, -1);
    for (int32_t x : p_selcurves.curves)
        ASSERT_EQ(x, -1);
    EXPECT_EQ(queued(), events + 1);
}

// Select all, counted in the status line, and a text field being edited
// taking the keys from the path.
TEST_F(PathEditView, SelectAllCountsAndTheTextFieldTakesTheKeys)
{
    struct row {
        const char *name;
        bool empty, shift, selectfirst;
        const char *status;
        int curves, knots;
    };
    const row rows[] = {
        {"ctrl+a", false, false, false, "3 paths selected", 3, 0},
        {"ctrl+a on an empty path", true, false, false, "0 paths selected", 0, 0},
        {"ctrl+shift+a without a curve", false, true, false, "0 nodes selected", 0, 0},
        {"ctrl+shift+a on a curve", false, true, true, "3 nodes selected", 1, 3},
    };
    for (const row &r : rows) {
        TearDown();
        SetUp();
        if (r.empty) {
            path_free(p);
            p = project.layers[slot].data.pth = path_new();
        }
        if (r.selectfirst)
            path_selectcurve(p, curves()[0]);
        frame(pathkeys_a, false, true, r.shift);
        EXPECT_STREQ(sys_statustext, r.status) << r.name;
        EXPECT_EQ(p_selcurves.count, r.curves) << r.name;
        EXPECT_EQ(p_selknots.count, r.knots) << r.name;
    }
    TearDown();
    SetUp();

    path_selectcurve(p, curves()[0]);
    p_selectknot(p, curves()[0], knots(curves()[0])[1]);
    text_editstate.string = field;
    int knum = p->knum;
    uint32_t events = queued();
    frame(pathkeys_delete);
    frame(pathkeys_a, false, true, false);
    frame(pathkeys_a, false, true, true);
    EXPECT_EQ(p->knum, knum);
    EXPECT_EQ(queued(), events);
    EXPECT_EQ(p_selcurves.count, 1);
    EXPECT_EQ(p_selknots.count, 1);
    EXPECT_STREQ(sys_statustext, "");
}

// Undoing a deletion puts back the path, both selection lists, position,
// size and the four path-panel words exactly; redoing gives the deletion.
TEST_F(PathEditView, UndoingADeletionRestoresEverything)
{
    struct row {
        const char *name;
        bool knots;
    };
    for (const row &r : {row{"knots", true}, row{"curves", false}}) {
        TearDown();
        SetUp();
        std::vector<int> c = curves();
        path_selectcurve(p, c[1]);
        path_selectcurve(p, c[2]);
        if (r.knots) {
            p_selectknot(p, c[2], knots(c[2])[1]);
            p_selectknot(p, c[1], knots(c[1])[2]);
        }
        std::string start = dump();
        uint32_t events = queued();
        frame(pathkeys_delete);
        ASSERT_EQ(queued(), events + 1) << r.name;
        std::string end = dump();
        EXPECT_NE(start, end) << r.name;
        const event &e = event_ring[events % event_slots];
        ASSERT_EQ(project_applystate(1, e.type, e.aux, (int32_t)e.oldsize, e.olddata), 1) << r.name;
        EXPECT_TRUE(same(start, dump())) << r.name;
        ASSERT_EQ(project_applystate(0, e.type, e.aux, (int32_t)e.newsize, e.newdata), 1) << r.name;
        EXPECT_TRUE(same(end, dump())) << r.name;
    }
}

// ------------------------------------------------------------ projection

// The recorder's projection as window fractions, through the layer's
// transform worked out here by hand (no turn).
void expected(float out[3], const float pt[3], bool mirrorx)
{
    const layer_editorrecord &e = layer_editor;
    float world[3] = {e.pos[0] + pt[0] * e.size[0] * (mirrorx ? -1.0f : 1.0f), e.pos[1] + pt[1] * e.size[1],
                      e.pos[2] + pt[2]};
    vrec_identity(vrec.stack.back().data());
    float d[3];
    vrec_project(d, world);
    out[0] = 0.5f + 0.5f * d[0];
    out[1] = 0.5f - 0.5f * d[1];
    out[2] = d[2];
}

int counted = 0;
void countingproject(float *out, const float *in)
{
    counted++;
    vrec_project(out, in);
}

TEST_F(PathEditView, NothingSelectedProjectsNothing)
{
    view_calltable t = vrec_calls;
    t.project = countingproject;
    view_calls = &t;
    counted = 0;
    view_pathproject();
    EXPECT_EQ(counted, 0);
    // One curve of three knots and one knot: three ring points, three of
    // the knot.
    path_selectcurve(p, curves()[0]);
    p_selectknot(p, curves()[1], knots(curves()[1])[0]);
    view_pathproject();
    EXPECT_EQ(counted, 6);
    view_calls = &vrec_calls;
}

// A camera move shows in the next frame's positions, which follow the
// layer's transform with its mirror.
TEST_F(PathEditView, PositionsFollowTheCameraAndTheMirror)
{
    int c = curves()[0];
    path_selectcurve(p, c);
    int k = knots(c)[2];
    int e = p_selectknot(p, c, k);
    ASSERT_GE(e, 0);
    p->knots[k].h1[0] = p->knots[k].pos[0] - 0.05f;
    p->knots[k].h2[1] = p->knots[k].pos[1] + 0.07f;
    layer_editor.mirrorx = 1;
    for (double cx : {0.0, 0.75}) {
        orthocamera(2.0, cx, -0.25);
        view_pathproject();
        float want[3];
        int ring = -1;
        for (int x = p_curveknots.last; x != -1; x = p_curveknots.entries[x].prev)
            if (p_curveknots.entries[x].knot == k)
                ring = x;
        ASSERT_GE(ring, 0);
        const p_selknot &s = p_selknots.entries[e];
        // Kept before the recorder's stack is reset for the expected values.
        float got[4][3];
        memcpy(got[0], p_curveknots.entries[ring].screen, sizeof(got[0]));
        memcpy(got[1], s.screen, sizeof(got[1]));
        memcpy(got[2], s.screenin, sizeof(got[2]));
        memcpy(got[3], s.screenout, sizeof(got[3]));
        const float *pts[4] = {p->knots[k].pos, p->knots[k].pos, p->knots[k].h1, p->knots[k].h2};
        for (int i = 0; i < 4; i++) {
            expected(want, pts[i], true);
            for (int a = 0; a < 3; a++)
                EXPECT_NEAR(got[i][a], want[a], 1e-5) << "camera " << cx << " point " << i << " axis " << a;
        }
        if (cx == 0.0)
            EXPECT_NEAR(got[1][0], 0.5f + 0.5f * (0.25f - p->knots[k].pos[0] * 2.0f) / 4.0f, 1e-5);
        else
            EXPECT_NEAR(got[1][0], 0.5f + 0.5f * (0.25f - p->knots[k].pos[0] * 2.0f - 0.75f) / 4.0f, 1e-5);
    }
}

// The tail of a closed curve shows the head's incoming handle: the two
// knots are one point.
TEST_F(PathEditView, AClosedTailTakesTheHeadsIncomingHandle)
{
    int c = curves()[2];
    ASSERT_TRUE(p->curves[c].closed);
    int tail = p->curves[c].tail, head = p->curves[c].head;
    p->knots[head].h1[0] = 0.3f;
    p->knots[head].h1[1] = -0.2f;
    p->knots[tail].h1[0] = -0.3f;
    int e = p_selectknot(p, c, tail);
    int mid = p_selectknot(p, c, knots(c)[1]);
    view_pathproject();
    float got[3], mine[3];
    memcpy(got, p_selknots.entries[e].screenin, sizeof(got));
    memcpy(mine, p_selknots.entries[mid].screenin, sizeof(mine));
    float want[3], wrong[3], own[3];
    expected(want, p->knots[head].h1, false);
    expected(wrong, p->knots[tail].h1, false);
    expected(own, p->knots[knots(c)[1]].h1, false);
    for (int a = 0; a < 3; a++) {
        EXPECT_NEAR(got[a], want[a], 1e-5) << a;
        EXPECT_NEAR(mine[a], own[a], 1e-5) << a;
    }
    EXPECT_GT(std::fabs(got[0] - wrong[0]), 0.01f);
}

} // namespace
