// The toolpath pass on the real renderer and the "toolpath" program: a
// compiled square ring with a ramp entry, seen straight down on a canvas
// whose machine origin sits at a corner and then in the middle of the top.
// The lit pixels are judged against the ring and the first rapid as this
// test projects them from the shapes it asked for, and the playback's
// progress against the ring's own half-way corner.
#include "render/glcontext.h"

#include "cam/cam.h"
#include "cam/compile.h"
#include "cam/engage.h"
#include "cam/toolpath.h"
#include "project/canvas.h"
#include "project/project.h"
#include "project/surfaceshaders.h"
#include "render/draw.h"
#include "sys/config.h"
#include "testlog.h"
#include "view/modes.h"
#include "view/readout.h"
#include "view/simview.h"
#include "view/toolpathdraw.h"
#include "view/toolpaths.h"
#include "view/view.h"
#include "testops.h"

#include <cmath>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

namespace {

constexpr int ringw = 128;                  // window pixels, square
constexpr float ringsize[3] = {4, 4, 1};     // canvas, 32 pixels a unit
// The ring in the canvas frame, just off pixel centres, so that no
// rounding of the origin offset moves a line to the next row.
constexpr float ringlo = 1.01875f, ringhi = 3.01875f;
constexpr float ringdepth = 0.2f;            // below the canvas top

struct rgb {
    int r, g, b;
};

class ToolpathsGl : public GlTest {
protected:
    gltest_target target;
    void SetUp() override
    {
        GlTest::SetUp();
        startdraw();
        ASSERT_EQ(target.make(ringw, ringw, 4, 0, true), 1);
        target.bindasrenderer(ringw, ringw);
        cfg_setbytes(0, cfg_defaults, cfg_size);
        cfg_setf(cfg_pathsthickness, 1.0f);
        cfg_seti(cfg_toolpathocclusion, 0);
        ASSERT_EQ(project_loadshaders(), 1);
        for (projop &e : project.ops)
            testops_clear(e);
        view_direct = 1;
        view_rebuilt = 1;
        view_toolpathsvisible = 1;
        projectmode = 4;
        gui_selectedop = 0;
        project_rastertool = -1;
        memset(view_dragstates, 0, sizeof(view_dragstates));
    }
    void TearDown() override
    {
        project_freeopmodels();
        for (camop &op : cam_ops) {
            op.type = 0;
            op.toolpath = -1;
        }
        for (int i = 0; i < toolpath_maxslots; i++)
            toolpath_free(i);
        project_freeshaders();
        freetextures();
        target.free();
    }
    // The canvas with its machine origin at the fractions given, and the
    // ring compiled into operation 0 in machine coordinates.
    static void scene(const float frac[3])
    {
        for (int i = 0; i < 3; i++) {
            project.size[i] = ringsize[i];
            project.originfrac[i] = frac[i];
            project.originoffset[i] = -frac[i] * ringsize[i];
            view_setup.origin[i] = project.originoffset[i];
        }
        const float *o = project.originoffset;
        const float top = o[2] + ringsize[2], z = top - ringdepth;
        const float square[12] = {ringlo + o[0], ringlo + o[1], z, ringhi + o[0], ringlo + o[1], z,
                                  ringhi + o[0], ringhi + o[1], z, ringlo + o[0], ringhi + o[1], z};
        int slot = toolpath_new();
        ASSERT_GE(slot, 0);
        engage_cutz = z + 0.05f;
        engage_slope = 0.25f;
        engage_flag = 1;
        float end[3];
        toolpath_addpath(end, slot, 1, 0, 1, 0, 1, 4, square);
        toolpath_engagepaths(slot);
        ASSERT_EQ(toolpath_compile(slot, top + 0.25f), 1);
        cam_ops[0].type = 4;
        cam_ops[0].toolpath = slot;
        projop &e = project.ops[0];
        e.camop = 0;
        e.include = e.show = 1;
        e.created = 1.0f;
    }
    static std::vector<uint8_t> draw(double progress)
    {
        sim_progress = progress;
        glViewport(0, 0, ringw, ringw);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0.0, ringsize[0], 0.0, ringsize[1], -10.0, 10.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        view_drawtoolpaths();
        std::vector<uint8_t> px((size_t)ringw * ringw * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, ringw, ringw, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
    static rgb at(const std::vector<uint8_t> &px, int x, int y)
    {
        const uint8_t *p = &px[((size_t)y * ringw + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// Pixel distance from (px, py) to the segment a-b, both in canvas units.
double segdist(double px, double py, const float a[2], const float b[2])
{
    const double s = ringw / ringsize[0];
    double ax = a[0] * s, ay = a[1] * s, bx = b[0] * s, by = b[1] * s;
    double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

} // namespace

// Every lit pixel lies within a pixel of the ring or of the first rapid
// from the machine origin (markers, drawn as points, within reach of
// where the moves change kind), and the ring covers the same canvas pixels wherever the origin
// lies. Half-way through the playback the edges before the half-way corner
// show the cut colour and those after it the feed colour.
TEST_F(ToolpathsGl, SquareRingOverTheSameCanvasPixels)
{
    const float corners[4][2] = {{ringlo, ringlo}, {ringhi, ringlo}, {ringhi, ringhi}, {ringlo, ringhi}};
    // Where the moves change kind and markers are drawn: the corners and the
    // end of the ramp, which drops 0.05 at a slope of 0.25 along edge 0.
    const float marks[5][2] = {{ringlo, ringlo}, {ringhi, ringlo}, {ringhi, ringhi}, {ringlo, ringhi},
                               {ringlo + 0.05f / 0.25f, ringlo}};
    const float fracs[2][3] = {{0, 0, 0}, {0.5f, 0.5f, 1}};
    std::set<int> ringpixels[2];
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        scene(fracs[k]);
        const float origin[2] = {-project.originoffset[0], -project.originoffset[1]};
        std::vector<uint8_t> px = draw(0.5);
        int lit = 0, cut = 0, feed = 0;
        for (int y = 0; y < ringw; y++)
            for (int x = 0; x < ringw; x++) {
                rgb c = at(px, x, y);
                if (c.r + c.g + c.b < 12)
                    continue;
                lit++;
                const double cx = x + 0.5, cy = y + 0.5;
                double edge[4], nearest = 1e9;
                int which = 0;
                for (int i = 0; i < 4; i++) {
                    edge[i] = segdist(cx, cy, corners[i], corners[(i + 1) % 4]);
                    if (edge[i] < nearest) {
                        nearest = edge[i];
                        which = i;
                    }
                }
                const double rapid = segdist(cx, cy, origin, corners[0]);
                // Compared over the pixels clear of both cases' rapids.
                double rapids = 1e9;
                for (const auto &f : fracs) {
                    const float o[2] = {f[0] * ringsize[0], f[1] * ringsize[1]};
                    rapids = std::fmin(rapids, segdist(cx, cy, o, corners[0]));
                }
                double mark = 1e9;
                for (const auto &q : marks)
                    mark = std::fmin(mark, segdist(cx, cy, q, q));
                EXPECT_TRUE(nearest <= 1.0 || rapid <= 1.0 || mark <= 2.2) << x << "," << y;
                if (nearest > 1.0 || rapids < 4.0)
                    continue;
                // Away from the markers and the rapid: the ring's edges, edge 1 wholly before the half-way
                // corner, edges 2 and 3 after it.
                if (mark < 4.0)
                    continue;
                ringpixels[k].insert(y * ringw + x);
                if (which == 1) {
                    cut++;
                    EXPECT_TRUE(c.r > c.g && c.b > c.g && c.b < 100) << x << "," << y << ": " << c.r << " " << c.g
                                                                     << " " << c.b;
                } else if (which >= 2) {
                    feed++;
                    EXPECT_TRUE(c.b > 120 && c.r < 40 && c.g < 40) << x << "," << y << ": " << c.r << " " << c.g
                                                                   << " " << c.b;
                }
            }
        EXPECT_GT(lit, 200);
        EXPECT_GT(cut, 30);
        EXPECT_GT(feed, 60);
        project_freeopmodels();
        for (int i = 0; i < toolpath_maxslots; i++)
            toolpath_free(i);
    }
    std::vector<int> differ;
    std::set_symmetric_difference(ringpixels[0].begin(), ringpixels[0].end(), ringpixels[1].begin(),
                                  ringpixels[1].end(), std::back_inserter(differ));
    for (int p : differ)
        ADD_FAILURE() << "only in one case: " << p % ringw << "," << p / ringw;
}

// Progress 0 leaves every line in its own colour; a negative playback
// fraction shows the whole toolpath as cut.
TEST_F(ToolpathsGl, ProgressZeroAndNegative)
{
    const float frac[3] = {0, 0, 0};
    scene(frac);
    std::vector<uint8_t> none = draw(0.0), all = draw(-1.0);
    const int x = (int)((ringlo + ringhi) * 0.5f * ringw / ringsize[0]), y = (int)(ringhi * ringw / ringsize[1]);
    // The edge lies on a row boundary: the brighter of the two rows.
    auto brighter = [&](const std::vector<uint8_t> &px) {
        rgb p = at(px, x, y - 1), q = at(px, x, y);
        return p.r + p.g + p.b > q.r + q.g + q.b ? p : q;
    };
    rgb a = brighter(none), b = brighter(all);
    EXPECT_TRUE(a.b > 120 && a.r < 40) << a.r << " " << a.g << " " << a.b;
    EXPECT_TRUE(b.r > b.g && b.b < 100) << b.r << " " << b.g << " " << b.b;
}

// Opening a primitive while one is open reports the renderer's error and
// the drawing carries on to the end position.
TEST_F(ToolpathsGl, OpenPrimitiveIsReportedAndDrawingContinues)
{
    const float frac[3] = {0, 0, 0};
    scene(frac);
    // Where the toolpath's drawing ends when nothing is in its way.
    float start[3] = {0, 0, 0}, want[3] = {};
    int model = r_modelnew();
    ASSERT_GE(model, 0);
    toolpath_render(want, 0, toolpath_movesmode, start);
    r_modelend();
    r_modelfree(model);
    testlog_capture log;
    model = r_modelnew();
    ASSERT_GE(model, 0);
    r_begin(r_points);
    float end[3] = {};
    toolpath_render(end, 0, toolpath_movesmode, start);
    r_end();
    r_modelend();
    r_modelfree(model);
    EXPECT_TRUE(log.contains("[ ERROR ] r_begin: already drawing primitives!"));
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(end[i], want[i], 1e-5) << i;
    EXPECT_GT(std::fabs(want[0]) + std::fabs(want[1]), 0.5f) << "the toolpath was drawn";
}
