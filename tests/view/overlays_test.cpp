// The editing overlays through the recording call table (the 1000 x 500
// window shows the 12 x 6 canvas, 0.012 units a pixel): which one overlay a
// frame draws when several modes are on, the supershape preview (its point
// count, that it is the outline a click stamps, when it hides, its pulse),
// the circular tiling's ring and the text caret's bar, block, blink and
// selection in the layer's frame.
#include "viewfixture.h"

#include "geom/path.h"
#include "geom/pathsel.h"
#include "gui/sector.h"
#include "gui/textedit/textedit.h"
#include "project/layer.h"
#include "project/supershape.h"
#include "project/transform.h"
#include "render/draw.h"
#include "render/gl.h"
#include "view/brushcursor.h"
#include "view/layerfollow.h"
#include "view/overlays.h"
#include "view/selection.h"
#include "view/stamp.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

float *overlays_testunproject(float *out, const float *in)
{
    vrec_unproject(out, in);
    return out;
}

class Overlays : public ViewProject {
public:
    int paths = -1, textslot = -1, textobject = -1;
    char otherbuffer[8] = "other";

    void SetUp() override
    {
        ViewProject::SetUp();
        transform_unproject = overlays_testunproject;
        orthocamera(3.0, 6.0, 3.0);
        memset(view_setup.origin, 0, sizeof(view_setup.origin));
        paths = pathslayer(1, 0.0f);
        textslot = textlayer("Kerf", 0);
        ASSERT_GE(paths, 0);
        ASSERT_GE(textslot, 0);
        textobject = project.layers[textslot].data.text;
        project_layer &l = project.layers[paths];
        const float pos[3] = {6.0f, 3.0f, 0.25f}, size[3] = {4.0f, 2.0f, 0.5f};
        memcpy(l.pos, pos, sizeof(pos));
        memcpy(l.size, size, sizeof(size));
        select(paths);
        pshape_continuous = 1;
        pshape_center = 1;
        pathstamp_mode = 1;
        view_selshape = 0;
        view_selnum = 0;
        input_mouse[0] = 500;
        input_mouse[1] = 250;
        gui_mouseovergui = 0;
        text_editstate.string = nullptr;
        text_insertmode = 1;
        brush_cursorkey = 0.0f;
        for (int &m : brush_cursormodels)
            m = -1;
    }
    void TearDown() override
    {
        text_editstate.string = nullptr;
        text_editstate.cursor = text_editstate.selection = 0;
        text_insertmode = 1;
        pathstamp_mode = 0;
        pshape_continuous = 0;
        pshape_center = 0;
        pshape_sides = 3.0f;
        pshape_angle = 0.0f;
        pshape_cycles = 2.0f;
        pshape_dilate = 2.0f;
        pshape_ratio = 0.5f;
        view_selshape = 0;
        view_selnum = 0;
        project_rastertool = -1;
        gui_hotid = -1;
        for (int &m : brush_cursormodels)
            m = -1;
        brush_cursorkey = 0.0f;
        transform_unproject = r_unproject;
        ViewProject::TearDown();
    }
    static void select(int slot)
    {
        gui_selectedlayer = project_selectedlayer = slot;
        const project_layer &l = project.layers[slot];
        memcpy(layer_editor.pos, l.pos, sizeof(l.pos));
        memcpy(layer_editor.size, l.size, sizeof(l.size));
        layer_editor.rotation = l.rotation;
        layer_editor.mirrorx = (l.flags & layer_mirrorx) != 0;
        layer_editor.mirrory = (l.flags & layer_mirrory) != 0;
    }
    void pathediting(bool on)
    {
        p_clearselection(on ? project.layers[paths].data.pth : nullptr);
        if (!on)
            p_selcurves.count = p_selknots.count = -1;
    }
    void textediting(bool on)
    {
        project_textlayeredit = on ? textobject : -1;
        text_editstate.string = on ? text_objects[textobject].text : nullptr;
    }
    static void draw()
    {
        vrec.clear();
        gui_cursor = 1;
        view_overlays();
    }
    static std::vector<const vrec_prim *> strips() { return vrec.of(r_linestrip); }
    // Which overlay the recording shows, by its marks: the brush's disc
    // models, the rectangle's five-point outline, the ring's 37 points, the
    // preview's 257, the caret's fans.
    static std::string drawn()
    {
        std::string out;
        if (!vrec.modeldrawrecs.empty())
            out += "brush ";
        for (const vrec_prim *s : strips()) {
            const size_t n = s->verts.size();
            out += n == 5 ? "selection " : n == 37 ? "ring " : n == 257 ? "stamp " : "strip ";
        }
        if (!vrec.of(r_trianglefan).empty())
            out += "caret ";
        return out.empty() ? "none" : out.substr(0, out.size() - 1);
    }
};

// One overlay a frame, the first that applies: a selection shape in
// progress over everything, a raster tool's over path editing, path
// editing's over the text caret.
TEST_F(Overlays, TheFirstModeThatAppliesDrawsAlone)
{
    struct Case {
        const char *name;
        int selshape, rastertool;
        bool pathedit, textedit, textselected;
        const char *drawn;
    };
    const Case cases[] = {
        {"a rectangle over every mode", 2, 2, true, true, false, "selection"},
        {"the brush over path editing", 0, 2, true, true, false, "brush"},
        {"circular tiling over path editing", 0, 7, true, true, false, "ring"},
        {"path editing over the caret", 0, -1, true, true, false, "stamp"},
        {"the caret", 0, -1, false, true, true, "caret"},
        {"the area tool draws nothing of its own", 0, 1, false, false, false, "none"},
        {"no mode", 0, -1, false, false, false, "none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        view_selshape = c.selshape;
        view_selnum = 0;
        if (c.selshape) {
            const float corners[2][3] = {{100.0f, 100.0f, 0.0f}, {300.0f, 200.0f, 0.0f}};
            memcpy(view_selpoints, corners, sizeof(corners));
            view_selnum = 2;
        }
        project_rastertool = c.rastertool;
        select(c.textselected ? textslot : paths);
        // The brush point on the layer, so the brush's cursor shows.
        memcpy(brush_point, project.layers[paths].pos, sizeof(brush_point));
        pathediting(c.pathedit);
        textediting(c.textedit);
        draw();
        EXPECT_EQ(drawn(), c.drawn);
    }
}

// A whole frame draws the selection shape once: the dispatch is its only
// caller.
TEST_F(Overlays, AFrameDrawsTheSelectionShapeOnce)
{
    project_rastertool = 1;
    view_selshape = 2;
    const float corners[2][3] = {{100.0f, 100.0f, 0.0f}, {300.0f, 200.0f, 0.0f}};
    memcpy(view_selpoints, corners, sizeof(corners));
    view_selnum = 2;
    vrec.clear();
    view_frame();
    int outlines = 0;
    for (const vrec_prim *s : strips())
        outlines += s->verts.size() == 5 && s->verts[0].b == 255 && s->verts[0].a == 229;
    EXPECT_EQ(outlines, 1);
}

// ------------------------------------------------------------ supershape preview

// A smooth preview has 256 points whatever the shape, closed on its first;
// a polygonal one has its corners and the closing point. A ratio of 0
// leaves out the one sample at its pole; a shape the stamp refuses is not
// previewed.
TEST_F(Overlays, PreviewHas256PointsOrItsCorners)
{
    struct Case {
        const char *name;
        int continuous;
        float sides, cycles, dilate, angle, ratio;
        size_t points;
    };
    const Case cases[] = {
        {"circle", 1, 3.0f, 2.0f, 2.0f, 0.0f, 0.5f, 257},
        {"star of 10 cycles", 1, 3.0f, 10.0f, 0.5f, 45.0f, 0.5f, 257},
        {"pinched", 1, 3.0f, 6.0f, 0.3f, -90.0f, 0.2f, 257},
        {"triangle", 0, 3.0f, 2.0f, 2.0f, 0.0f, 0.5f, 4},
        {"hexagon", 0, 6.0f, 2.0f, 2.0f, 10.0f, 0.5f, 7},
        {"ratio 0", 1, 3.0f, 2.0f, 2.0f, 0.0f, 0.0f, 256},
        {"ratio 1", 1, 3.0f, 2.0f, 2.0f, 0.0f, 1.0f, 256},
        {"dilate 0", 1, 3.0f, 2.0f, 0.0f, 0.0f, 0.5f, 0},
    };
    pathediting(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pshape_continuous = c.continuous;
        pshape_sides = c.sides;
        pshape_cycles = c.cycles;
        pshape_dilate = c.dilate;
        pshape_angle = c.angle;
        pshape_ratio = c.ratio;
        draw();
        const auto s = strips();
        if (!c.points) {
            EXPECT_TRUE(s.empty());
            EXPECT_EQ(gui_cursor, 1); // a click would stamp nothing
            continue;
        }
        ASSERT_EQ(s.size(), 1u);
        ASSERT_EQ(s[0]->verts.size(), c.points);
        for (const view_vertex &v : s[0]->verts)
            ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
        const view_vertex &first = s[0]->verts.front(), &last = s[0]->verts.back();
        EXPECT_TRUE(first.x == last.x && first.y == last.y && first.z == last.z);
        EXPECT_EQ(gui_cursor, 4);
        EXPECT_EQ(s[0]->state.caps[vcap_depthtest], 0);
        EXPECT_EQ(s[0]->state.caps[vcap_blend], 1);
        EXPECT_EQ(s[0]->state.blendsrc, vgl_srcalpha);
        EXPECT_EQ(s[0]->state.blenddst, vgl_oneminussrcalpha);
    }
    EXPECT_EQ(vrec.state.caps[vcap_depthtest], 1);
    EXPECT_EQ(vrec.state.caps[vcap_blend], 0);
}

// The preview is the outline a click at the mouse stamps: the same points,
// snapped to the same grid step, at the layer's height.
TEST_F(Overlays, PreviewIsWhatAClickStamps)
{
    pathediting(true);
    pshape_continuous = 0;
    pshape_sides = 7.0f;
    pshape_angle = 22.5f;
    pshape_cycles = 5.0f;
    pshape_dilate = 0.8f;
    cfg_seti(cfg_snaptogrid, 1);
    cfg_setf(cfg_gridsubdiv, 0.5f);
    input_mouse[0] = 433;
    input_mouse[1] = 190;
    draw();
    const auto s = strips();
    ASSERT_EQ(s.size(), 1u);
    path *p = project.layers[paths].data.pth;
    const int before = p->chead;
    ASSERT_EQ(view_stamp((float)input_mouse[0], (float)input_mouse[1]), 1);
    cfg_seti(cfg_snaptogrid, 0);
    const int c = p->chead;
    ASSERT_NE(c, before);
    std::vector<std::array<float, 3>> knots;
    for (int k = p->curves[c].tail; k != -1 && (int)knots.size() <= p->ksz; k = p->knots[k].next) {
        float w[3];
        layer_localtoworld(w, p->knots[k].pos, paths);
        knots.push_back({w[0], w[1], p->knots[k].pos[2] + project.layers[paths].pos[2]});
    }
    ASSERT_EQ(knots.size(), s[0]->verts.size());
    // Where either starts, the other starts too, and they run the same way.
    const bool reversed = std::fabs(knots[1][0] - s[0]->verts[1].x) > 1e-4f;
    float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    for (size_t i = 0; i < knots.size(); i++) {
        const auto &k = knots[reversed ? knots.size() - 1 - i : i];
        const view_vertex &v = s[0]->verts[i];
        EXPECT_NEAR(k[0], v.x, 1e-5f);
        EXPECT_NEAR(k[1], v.y, 1e-5f);
        EXPECT_NEAR(v.z, 0.25f, 1e-6f);
        lo[0] = std::min(lo[0], v.x);
        lo[1] = std::min(lo[1], v.y);
        hi[0] = std::max(hi[0], v.x);
        hi[1] = std::max(hi[1], v.y);
    }
    // Window (433, 190) is (5.196, 3.72), snapped to (5.0, 3.5): the
    // centred bounds lie there.
    EXPECT_NEAR(0.5f * (lo[0] + hi[0]), 5.0f, 1e-5f);
    EXPECT_NEAR(0.5f * (lo[1] + hi[1]), 3.5f, 1e-5f);
}

// No preview while the mouse is elsewhere or an edit is under way, and then
// the pointer keeps its shape.
TEST_F(Overlays, PreviewHidesWhileAnEditIsUnderWayOrTheMouseIsAway)
{
    struct Case {
        const char *name;
        int key, dragstate, selshape, stampon, mx, hot, overgui;
        bool shown;
    };
    const Case cases[] = {
        {"idle over the view", 0, -1, 0, 1, 500, -1, 0, true},
        {"left button held", key_mouseleft, -1, 0, 1, 500, -1, 0, false},
        {"middle button held", key_mousemiddle, -1, 0, 1, 500, -1, 0, false},
        {"right button held", key_mouseright, -1, 0, 1, 500, -1, 0, false},
        {"a knot dragged", 0, 2, 0, 1, 500, -1, 0, false},
        {"a camera drag", 0, 0, 0, 1, 500, -1, 0, false},
        {"a selection waits", 0, -1, 1, 1, 500, -1, 0, false},
        {"stamp off", 0, -1, 0, 0, 500, -1, 0, false},
        {"mouse left the window", 0, -1, 0, 1, 1000, -1, 0, false},
        {"over a button", 0, -1, 0, 1, 500, 7, 0, false},
        {"over a panel", 0, -1, 0, 1, 500, -1, 1, false},
    };
    pathediting(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        memset(view_dragstates, 0, sizeof(view_dragstates));
        memset(input_keyframe, 0, sizeof(input_keyframe));
        if (c.key)
            key(c.key, 1, 1);
        if (c.dragstate >= 0)
            view_dragstates[c.dragstate] = 1;
        view_selshape = c.selshape;
        pathstamp_mode = (int16_t)c.stampon;
        input_mouse[0] = c.mx;
        gui_hotid = c.hot;
        gui_mouseovergui = c.overgui;
        draw();
        EXPECT_EQ(strips().size(), c.shown ? 1u : 0u);
        EXPECT_EQ(gui_cursor, c.shown ? 4 : 1);
    }
    gui_mouseovergui = 0;
}

// The preview's alpha pulses between 0.25 and 0.75, 1.5 times a second.
TEST_F(Overlays, PulseStaysWithinAQuarterAndThreeQuarters)
{
    pathediting(true);
    pshape_continuous = 0;
    int lo = 255, hi = 0;
    for (int i = 0; i <= 300; i++) {
        sys_time = 10.0 + 0.01 * i;
        draw();
        const auto s = strips();
        ASSERT_EQ(s.size(), 1u);
        const int a = s[0]->verts[0].a;
        lo = std::min(lo, a);
        hi = std::max(hi, a);
        // One period on, the same alpha.
        sys_time = 10.0 + 0.01 * i + 2.0 / 3.0;
        draw();
        EXPECT_NEAR(strips()[0]->verts[0].a, a, 1);
    }
    EXPECT_GE(lo, 63);
    EXPECT_LE(hi, 192);
    EXPECT_LE(lo, 66);
    EXPECT_GE(hi, 189);
}

// ------------------------------------------------------------ circular tiling

// The ring of the tiling radius around the selected layer's centre: 37
// points, 10 degrees apart, the last on the first.
TEST_F(Overlays, TilingRingClosesInThirtySevenPoints)
{
    project_rastertool = 7;
    rasteredit_tileradius = 1.75f;
    cfg_setf(cfg_boundarythickness, 2.5f);
    draw();
    const auto s = strips();
    ASSERT_EQ(s.size(), 1u);
    const auto &v = s[0]->verts;
    ASSERT_EQ(v.size(), 37u);
    EXPECT_TRUE(v.front().x == v.back().x && v.front().y == v.back().y);
    const float *centre = project.layers[paths].pos;
    for (size_t i = 0; i < v.size(); i++) {
        EXPECT_NEAR(std::hypot(v[i].x - centre[0], v[i].y - centre[1]), 1.75, 1e-5);
        EXPECT_NEAR(std::atan2(v[i].y - centre[1], v[i].x - centre[0]),
                    std::remainder((double)(i % 36) * 10.0, 360.0) * M_PI / 180.0, 1e-5);
        EXPECT_EQ(v[i].z, centre[2]);
        EXPECT_TRUE(v[i].r == 255 && v[i].g == 255 && v[i].b == 255 && v[i].a == 128);
    }
    EXPECT_EQ(s[0]->state.caps[vcap_depthtest], 0);
    EXPECT_EQ(s[0]->state.caps[vcap_blend], 1);
    EXPECT_FLOAT_EQ(s[0]->state.linewidth, 2.5f);

    gui_selectedlayer = project_selectedlayer = -1;
    draw();
    EXPECT_EQ(drawn(), "none");
    rasteredit_tileradius = 1.0f;
}

// ------------------------------------------------------------ text caret

// The caret of the text typed in place, in the layer's frame (turned,
// mirrored): a thin bar at the end of the text or in insert mode, a block
// as wide as the character under the cursor inside it in overwrite mode;
// visible in odd sixths of a second; the selection shaded to its other end.
TEST_F(Overlays, CaretIsABarAtTheEndAndABlockInside)
{
    project_layer &l = project.layers[textslot];
    const float pos[3] = {4.0f, 2.0f, 0.1f}, size[3] = {3.0f, 1.5f, 0.2f};
    memcpy(l.pos, pos, sizeof(pos));
    memcpy(l.size, size, sizeof(size));
    l.rotation = 30.0f;
    l.flags = layer_mirrorx;
    select(textslot);
    textediting(true);
    view_textcursor[0] = 0.4f;
    view_textselect[0] = 0.7f;
    view_textchar[0] = 0.2f;
    struct Case {
        const char *name;
        int cursor, insert, selection;
        double time;
        float width;
        int alpha;
    };
    const Case cases[] = {
        {"at the end, insert", 4, 1, 0, 1.2, 0.015f, 170},
        {"at the end, overwrite", 4, 0, 0, 1.2, 0.015f, 170},
        {"inside, overwrite", 1, 0, 0, 1.2, 0.2f, 170},
        {"inside, insert", 1, 1, 0, 1.2, 0.015f, 170},
        {"blinked off", 1, 0, 0, 1.0, 0.2f, 0},
        {"with a selection", 1, 0, 2, 1.2, 0.2f, 170},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        text_editstate.cursor = c.cursor;
        text_editstate.selection = c.selection;
        text_insertmode = c.insert;
        sys_time = c.time;
        draw();
        const auto fans = vrec.of(r_trianglefan);
        ASSERT_EQ(fans.size(), c.selection ? 2u : 1u);
        const auto &v = fans[0]->verts;
        ASSERT_EQ(v.size(), 4u);
        EXPECT_NEAR(v[0].x, -0.1f, 1e-6f);
        EXPECT_NEAR(v[1].x - v[0].x, c.width, 1e-6f);
        EXPECT_EQ(v[0].y, -0.5f);
        EXPECT_EQ(v[2].y, 0.5f);
        EXPECT_EQ(v[0].a, c.alpha);
        EXPECT_EQ(fans[0]->state.caps[vcap_depthtest], 0);
        EXPECT_EQ(fans[0]->state.caps[vcap_cullface], 0);
        if (c.selection) {
            const auto &w = fans[1]->verts;
            EXPECT_NEAR(w[0].x, -0.1f, 1e-6f);
            EXPECT_NEAR(w[1].x, 0.2f, 1e-6f);
            EXPECT_EQ(w[0].a, 64);
        }
        // The layer's corner (0.5, 0.5) of the frame lands where the layer's
        // transform puts it: scaled, mirrored in x, turned clockwise.
        const double *m = fans[0]->modelview;
        const double in[4] = {0.5, 0.5, 0.0, 1.0};
        double out[4];
        vrec_apply(out, m, in);
        const double x = -0.5 * size[0], y = 0.5 * size[1], a = 30.0 * M_PI / 180.0;
        EXPECT_NEAR(out[0], pos[0] + x * std::cos(a) + y * std::sin(a), 1e-5);
        EXPECT_NEAR(out[1], pos[1] - x * std::sin(a) + y * std::cos(a), 1e-5);
        EXPECT_NEAR(out[2], pos[2], 1e-6);
    }
    EXPECT_EQ(vrec.stack.size(), 1u);
    EXPECT_EQ(vrec.state.caps[vcap_depthtest], 1);

    // Another field being edited: the layer shows no caret.
    text_editstate.string = otherbuffer;
    draw();
    EXPECT_EQ(drawn(), "none");
}

} // namespace
