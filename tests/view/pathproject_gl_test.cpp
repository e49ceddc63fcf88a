// The window positions the path editor keeps for its knots and handles,
// against the renderer: each stored position equals the renderer's own
// projection of the knot carried through the layer's turn, size and both
// mirrors worked out here by hand, for several cameras.
#include "render/glcontext.h"

#include "geom/path.h"
#include "geom/pathorder.h"
#include "geom/pathsel.h"
#include "project/editor.h"
#include "project/layer.h"
#include "project/project.h"
#include "render/draw.h"
#include "render/gl.h"
#include "render/texture.h"
#include "sys/config.h"
#include "view/camera.h"
#include "view/pathproject.h"
#include "view/view.h"
#include "view/viewcalls.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int path_shotw = 640, path_shoth = 480;

class PathProjectGl : public GlTest {
protected:
    gltest_target target;
    path *p = nullptr;

    void SetUp() override
    {
        GlTest::SetUp();
        startdraw();
        // A 640 by 480 render target bound as the renderer, so r_project in expectat maps onto the
        // same window the projection is worked out for.
        ASSERT_EQ(target.make(path_shotw, path_shoth, 4, 0, true), 1);
        target.bindasrenderer(path_shotw, path_shoth);
        // Config goes back to its defaults, so each case's perspective setting starts from a known
        // record.
        cfg_setbytes(0, cfg_defaults, cfg_size);
        view_calls = &view_realcalls;
        // Every layer slot is zeroed, so layer 0, set up below, is the only layer present.
        memset(project.layers, 0, sizeof(project.layers));
        // Two curves, the second closed, each knot with handles off its point.
        p = path_new();
        // The first curve takes only three knots, so its fourth row is never read; the closed
        // second curve ends on a copy of its first knot.
        const float pts[2][4][3] = {{{-0.4f, -0.3f, 0.0f}, {0.1f, -0.2f, 0.0f}, {0.35f, 0.3f, 0.0f}, {}},
                                    {{-0.2f, 0.1f, 0.0f}, {0.2f, 0.15f, 0.0f}, {0.0f, 0.4f, 0.0f}, {-0.2f, 0.1f, 0.0f}}};
        for (int i = 0; i < 2; i++) {
            const int c = path_newcurve(p);
            for (int k = 0; k < (i ? 4 : 3); k++)
                path_prependknot(p, c, pts[i][k]);
            // Curve 0 stays open and curve 1 is closed.
            p->curves[c].closed = i;
            for (int k : pathorder_knots(p, c)) {
                knot &n = p->knots[k];
                // Handles sit off their knot by fixed amounts, h1 at (-0.05, +0.02) and h2 at
                // (+0.03, -0.06); their z is left as path_new made it.
                n.h1[0] = n.pos[0] - 0.05f, n.h1[1] = n.pos[1] + 0.02f;
                n.h2[0] = n.pos[0] + 0.03f, n.h2[1] = n.pos[1] - 0.06f;
            }
        }
        project_layer &l = project.layers[0];
        l.type = layer_paths;
        l.data.pth = p;
        project_selectedlayer = 0;
        p_clearselection(p);
        // Every curve and every knot is selected, so p_selknots should hold all seven knots (three
        // plus four).
        for (int c : pathorder_curves(p)) {
            path_selectcurve(p, c);
            for (int k : pathorder_knots(p, c))
                p_selectknot(p, c, k);
        }
        project_pathslayeredit = 2;
    }
    void TearDown() override
    {
        p_clearselection(p);
        path_free(p);
        memset(project.layers, 0, sizeof(project.layers));
        project_selectedlayer = -1;
        project_pathslayeredit = -1;
        target.free();
        r_quitdraw();
    }
};

// The layer's transform by hand: mirrored and sized, turned clockwise by the
// layer's rotation (the editor turns about -Z), then moved.
void layerpoint(float out[3], const float pt[3])
{
    const layer_editorrecord &e = layer_editor;
    // Mirroring flips the sign after the size is applied: with size 4 and mirrorx, x = 0.1 becomes
    // -0.4.
    const double x = pt[0] * e.size[0] * (e.mirrorx ? -1.0 : 1.0), y = pt[1] * e.size[1] * (e.mirrory ? -1.0 : 1.0);
    const double a = e.rotation * M_PI / 180.0;
    // This is a clockwise turn: at 90 degrees, with x = 1 and y = 0, the point moves to pos + (0,
    // -1).
    out[0] = (float)(e.pos[0] + x * std::cos(a) + y * std::sin(a));
    out[1] = (float)(e.pos[1] - x * std::sin(a) + y * std::cos(a));
    // Depth is only moved, never sized or turned.
    out[2] = e.pos[2] + pt[2];
}

void expectat(const float got[3], const float pt[3], const char *what, int k)
{
    float world[3], d[3];
    layerpoint(world, pt);
    r_project(d, world);
    // Device coordinates become window fractions with y flipped: d = (0, 0) gives (0.5, 0.5), and
    // d = (1, 1) gives (1, 0), the top right corner. Depth is kept as it is.
    const float want[3] = {0.5f + 0.5f * d[0], 0.5f - 0.5f * d[1], d[2]};
    for (int a = 0; a < 3; a++)
        EXPECT_NEAR(got[a], want[a], 1e-5) << what << " of knot " << k << ", axis " << a;
}

TEST_F(PathProjectGl, StoredPositionsAreTheRenderersProjection)
{
    struct Case {
        int perspective;
        view_camerarecord camera;
        float pos[3], size[2], rotation;
        int mirrorx, mirrory;
    } const cases[] = {
        {1, {{55.0f, 0.0f, 30.0f}, 14.0f, {1.0f, -0.5f, 0.0f}}, {2.0f, 1.0f, 0.25f}, {4.0f, 3.0f}, 0.0f, 0, 0},
        {1, {{40.0f, 0.0f, -20.0f}, 9.0f, {0.0f, 0.0f, 0.5f}}, {-1.0f, 0.5f, 0.1f}, {5.0f, 2.0f}, 30.0f, 1, 0},
        {1, {{70.0f, 0.0f, 120.0f}, 20.0f, {2.0f, 2.0f, 0.0f}}, {1.5f, -2.0f, 0.0f}, {3.0f, 6.0f}, -75.0f, 0, 1},
        {0, {{0.0f, 0.0f, 0.0f}, 6.0f, {0.5f, 0.0f, 0.0f}}, {0.0f, 0.0f, 0.5f}, {4.0f, 4.0f}, 135.0f, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "turn " << c.rotation << " mirrors " << c.mirrorx << c.mirrory
                                        << " perspective " << c.perspective);
        // The projection is rebuilt after both the perspective flag and the camera change, so it
        // reflects this case's values.
        cfg_seti(cfg_perspective, c.perspective);
        view_camera = c.camera;
        view_setprojection();
        // The editor record is cleared first, so any field not set below is zero; size[2] is set
        // to 1.
        layer_editor = {};
        memcpy(layer_editor.pos, c.pos, sizeof(c.pos));
        layer_editor.size[0] = c.size[0], layer_editor.size[1] = c.size[1], layer_editor.size[2] = 1.0f;
        layer_editor.rotation = c.rotation;
        layer_editor.mirrorx = c.mirrorx, layer_editor.mirrory = c.mirrory;
        view_pathproject();
        int ring = 0, selected = 0;
        // The list is walked from its last entry back along prev links, and ring counts the
        // entries visited.
        for (int x = p_curveknots.last; x != -1; x = p_curveknots.entries[x].prev, ring++) {
            const p_curveknot &e = p_curveknots.entries[x];
            expectat(e.screen, p->knots[e.knot].pos, "ring point", e.knot);
        }
        for (int x = p_selknots.last; x != -1; x = p_selknots.entries[x].prev, selected++) {
            const p_selknot &e = p_selknots.entries[x];
            const knot &k = p->knots[e.knot];
            const curve &s = p->curves[e.curve];
            // A closed curve's tail shows the head's incoming handle.
            const float *in = s.closed && s.tail == e.knot ? p->knots[s.head].h1 : k.h1;
            expectat(e.screen, k.pos, "point", e.knot);
            expectat(e.screenin, in, "incoming handle", e.knot);
            expectat(e.screenout, k.h2, "outgoing handle", e.knot);
        }
        EXPECT_GE(ring, 6);
        // Seven selected knots are expected, one for each knot selected in SetUp.
        EXPECT_EQ(selected, 7);
    }
}

} // namespace
