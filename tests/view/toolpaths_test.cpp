// The viewport's toolpath pass over the recording call table: which models
// the operation entries get and when, where their chains start, what each
// project mode and occlusion setting draws with which progress, and the
// redraws asked for while an operation generates.
#include "toolpathscene.h"

#include "project/canvas.h"
#include "project/surfaceshaders.h"
#include "sys/frame.h"
#include "testlog.h"
#include "view/readout.h"
#include "view/simview.h"
#include "view/toolpaths.h"
#include "testops.h"

#include <vector>

namespace {

// A model drawn, with the toolpath program's uniforms at that moment.
struct drawn {
    int slot;
    float progress, stipple;
    int depthtest, depthfunc;
};
std::vector<drawn> draws;

float uniform(const char *name)
{
    auto it = vrec.uniforms.find(name);
    return it == vrec.uniforms.end() || it->second.empty() ? -99.0f : it->second[0];
}

void capturedraw(int slot)
{
    draws.push_back({slot, uniform("progress"), uniform("stipple"), vrec.state.caps[vcap_depthtest],
                     vrec.state.depthfunc});
    vrec_modeldraw(slot);
}

view_calltable capturecalls()
{
    view_calltable t = vrec_calls;
    t.modeldraw = capturedraw;
    return t;
}
const view_calltable toolpaths_calls = capturecalls();

} // namespace

class Toolpaths : public ToolpathScene {
protected:
    void SetUp() override
    {
        ToolpathScene::SetUp();
        view_calls = &toolpaths_calls;
        draws.clear();
        for (projop &e : project.ops)
            testops_clear(e);
        view_toolpathsvisible = 1;
        cfg_seti(cfg_toolpathocclusion, 1);
        projectmode = 3;
        gui_selectedop = -1;
        sim_progress = 0.0;
        project_layergroup = 0;
        project_rastertool = -1;
        project_textlayeredit = -1;
        view_redraw = 0;
        // The recorder takes uniforms only while a program is bound.
        savedprogram = project_toolpath.slot;
        project_toolpath.slot = 7;
    }
    void TearDown() override
    {
        project_toolpath.slot = savedprogram;
        ToolpathScene::TearDown();
    }
    int savedprogram = -1;
    // Entry n with record op, included and shown as Apply leaves it, its
    // toolpath one cut from a to b.
    static void entry(int n, int op, float ax, float bx, float y = 0.0f)
    {
        tpscene_moves m = record(op);
        m.rapid(ax, y, 1);
        m.feed(move_cut, bx, y, 0);
        total(m.slot, std::fabs(bx - ax));
        projop &e = project.ops[n];
        e.camop = op;
        e.include = e.show = 1;
        e.created = 5.0f;
    }
    static const vrec_model &model(int slot) { return vrec.models[slot]; }
    static const view_vertex &firstvertex(int slot)
    {
        for (const vrec_prim &p : model(slot).prims)
            if (p.kind == r_linestrip)
                return p.verts.front();
        static view_vertex none{};
        ADD_FAILURE() << "no strip in model " << slot;
        return none;
    }
    static std::vector<int> drawnslots()
    {
        std::vector<int> out;
        for (const drawn &d : draws)
            out.push_back(d.slot);
        return out;
    }
};

TEST_F(Toolpaths, GeneratingOperationGetsNoModelsUntilItEnds)
{
    entry(0, 0, 0, 4);
    gui_selectedop = 0;
    cam_ops[0].generating = 1;
    view_drawtoolpaths();
    const projop &e = project.ops[0];
    EXPECT_TRUE(e.contmodel < 0 && e.meshmodel < 0 && e.pathmodel < 0 && e.overmodel < 0);
    cam_ops[0].generating = 0;
    view_drawtoolpaths();
    EXPECT_GE(e.contmodel, 0);
    EXPECT_GE(e.meshmodel, 0);
    EXPECT_GE(e.pathmodel, 0);
    EXPECT_GE(e.overmodel, 0);
    EXPECT_EQ(e.endpos[0], 4.0f);
}

// The chain starts from the end of the closest earlier entry that is
// included and has a record, else from the machine origin.
TEST_F(Toolpaths, ChainStartsAtTheClosestEarlierIncludedEnd)
{
    entry(0, 0, 1, 2);
    entry(1, 1, 3, 7);
    project.ops[1].include = 0;
    project.ops[2].include = 1; // no record
    entry(3, 2, 10, 11);
    gui_selectedop = 3;
    projectmode = 4;
    view_drawtoolpaths();
    EXPECT_EQ(firstvertex(project.ops[3].pathmodel).x, 2.0f);
    EXPECT_EQ(firstvertex(project.ops[3].overmodel).x, 2.0f);
    EXPECT_EQ(firstvertex(project.ops[0].overmodel).x, 0.0f);
    EXPECT_EQ(project.ops[1].overmodel, -1);
}

TEST_F(Toolpaths, ProgressMarksTheCutPart)
{
    entry(0, 0, 0, 4);
    gui_selectedop = 0;
    projectmode = 4;
    const struct Case {
        double fraction;
        float progress;
    } cases[] = {{0.0, 0.0f}, {0.25, 0.25f}, {-1.0, 1.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fraction);
        sim_progress = c.fraction;
        draws.clear();
        view_drawtoolpaths();
        bool seen = false;
        for (const drawn &d : draws)
            if (d.slot == project.ops[0].pathmodel) {
                EXPECT_EQ(d.progress, c.progress);
                seen = true;
            }
        EXPECT_TRUE(seen);
    }
}

TEST_F(Toolpaths, OcclusionModes)
{
    entry(0, 0, 0, 4);
    gui_selectedop = 0;
    projectmode = 4;
    view_drawtoolpaths();
    const int slot = project.ops[0].pathmodel;
    const struct Case {
        int mode;
        std::vector<drawn> expect; // slot, progress unused
    } cases[] = {
        {0, {{slot, 0, 0, 0, 0}}},
        {1, {{slot, 0, 0, 1, vgl_lequal}}},
        {2, {{slot, 0, 1, 1, vgl_greater}, {slot, 0, 0, 1, vgl_lequal}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        cfg_seti(cfg_toolpathocclusion, c.mode);
        draws.clear();
        view_drawtoolpaths();
        std::vector<drawn> got;
        for (const drawn &d : draws)
            if (d.slot == slot)
                got.push_back(d);
        ASSERT_EQ(got.size(), c.expect.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].stipple, c.expect[i].stipple);
            EXPECT_EQ(got[i].depthtest, c.expect[i].depthtest);
            if (c.expect[i].depthtest)
                EXPECT_EQ(got[i].depthfunc, c.expect[i].depthfunc);
        }
    }
    // The state goes back for the passes after this one; the view buffer's
    // quad is drawn only under less-or-equal, the program's standing test.
    EXPECT_EQ(vrec.state.depthfunc, vgl_lequal);
    EXPECT_EQ(vrec.state.polygonmode, vgl_fill);
    EXPECT_EQ(vrec.state.shader, -1);
    EXPECT_EQ(vrec.state.depthmask, 1);
    EXPECT_EQ(vrec.stack.size(), 1u);
}

// In canvas mode only the operations of the current layer group show;
// the tools mode shows none, the operations mode all included ones.
TEST_F(Toolpaths, OverviewByModeAndGroup)
{
    entry(0, 0, 0, 1);
    entry(1, 1, 2, 3);
    project.ops[1].group = 1;
    entry(2, 2, 4, 5);
    project.ops[2].include = 0;
    project_layergroup = 1;
    const struct Case {
        int mode;
        std::vector<int> entries;
    } cases[] = {{1, {1}}, {2, {}}, {3, {0, 1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        projectmode = c.mode;
        draws.clear();
        view_drawtoolpaths();
        std::vector<int> expect;
        for (int n : c.entries)
            expect.push_back(project.ops[n].overmodel);
        EXPECT_EQ(drawnslots(), expect);
    }
}

// An entry hidden by its eye draws nothing in canvas and operations mode,
// also when selected, but still moves the start of the entries after it;
// the simulation plays the selected entry whatever its eye says.
TEST_F(Toolpaths, HiddenEntriesAreNotDrawn)
{
    entry(0, 0, 0, 1);
    entry(1, 1, 2, 3);
    entry(2, 2, 4, 5);
    project.ops[1].show = 0;
    const struct Case {
        int mode, selected;
        std::vector<int> overviews; // entries whose overview is drawn
        bool selectedmodels;        // the selected entry's contour and mesh
    } cases[] = {
        {1, -1, {0, 2}, false},
        {3, -1, {0, 2}, false},
        {3, 1, {0, 2}, false},
        {3, 2, {0, 2}, true},
        {4, 1, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " selected " << c.selected);
        projectmode = c.mode;
        gui_selectedop = c.selected;
        draws.clear();
        view_drawtoolpaths();
        std::vector<int> expect;
        if (c.selectedmodels) {
            const projop &s = project.ops[c.selected];
            expect = {s.contmodel, s.meshmodel};
            if (c.mode == 4)
                expect.push_back(s.pathmodel);
        }
        for (int n : c.overviews)
            expect.push_back(project.ops[n].overmodel);
        EXPECT_EQ(drawnslots(), expect);
    }
    EXPECT_EQ(firstvertex(project.ops[2].overmodel).x, 3.0f) << "the hidden entry's end starts the next";
}

TEST_F(Toolpaths, GeneratingRedrawAtMostEveryTwentiethSecond)
{
    cam_ops[4].type = 4;
    cam_ops[4].generating = 1;
    cam_ops[4].cont = cont_new();
    const float line[6] = {0, 0, 0, 1, 0, 0};
    cont_addpoly(cam_ops[4].cont, line, 2, 0, -1, "test");
    cam_generatingop = 4;
    const struct Step {
        double t;
        int redraw;
    } steps[] = {{10.0, 1}, {10.01, 0}, {10.049, 0}, {10.05, 1}, {10.06, 0}, {10.2, 1}};
    view_rebuilt = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.t);
        sys_time = s.t;
        view_redraw = 0;
        view_drawtoolpaths();
        EXPECT_EQ(view_redraw, s.redraw);
    }
    // Drawn only in a frame that re-renders the view, then in immediate mode.
    EXPECT_TRUE(vrec.of(r_linestrip).empty());
    view_rebuilt = 1;
    view_drawtoolpaths();
    EXPECT_EQ(vrec.of(r_linestrip).size(), 1u);
}

TEST_F(Toolpaths, DrawnOnlyInRerenderedFrames)
{
    entry(0, 0, 0, 4);
    view_rebuilt = 0;
    view_drawtoolpaths();
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(project.ops[0].overmodel, -1);
    view_rebuilt = 1;
    view_toolpathsvisible = 0;
    view_drawtoolpaths();
    EXPECT_TRUE(draws.empty());
    view_toolpathsvisible = 1;
    view_drawtoolpaths();
    EXPECT_EQ(drawnslots(), std::vector<int>{project.ops[0].overmodel});
}

// A toolpath made again (a newer toolpath time) replaces its models, and
// the chained models after it, which started at its old end; so does a
// change of which entries come before.
TEST_F(Toolpaths, RegeneratedToolpathRebuildsTheModels)
{
    entry(0, 0, 0, 4);
    entry(1, 1, 5, 6);
    view_drawtoolpaths();
    EXPECT_EQ(firstvertex(project.ops[1].overmodel).x, 4.0f);
    const int old = project.ops[0].overmodel;
    toolpath_free(cam_ops[0].toolpath);
    tpscene_moves m = record(0);
    m.feed(move_cut, 9, 0, 0);
    total(m.slot, 9.0);
    project.ops[0].created = 8.0f;
    view_drawtoolpaths();
    EXPECT_EQ(project.ops[0].endpos[0], 9.0f);
    EXPECT_NE(project.ops[0].overmodel, -1);
    EXPECT_TRUE(!vrec.models[old].used || project.ops[0].overmodel == old);
    EXPECT_EQ(firstvertex(project.ops[1].overmodel).x, 9.0f);
    // Left out, the first no longer starts the second's chain.
    project.ops[0].include = 0;
    view_drawtoolpaths();
    EXPECT_EQ(firstvertex(project.ops[1].overmodel).x, 0.0f);
}

// An entry without a record gets nothing; one whose record lost its
// toolpath gets empty models and a line saying so.
TEST_F(Toolpaths, EntriesWithoutRecordOrToolpath)
{
    project.ops[0].camop = -1;
    project.ops[0].include = 1;
    project.ops[1].camop = 3;
    project.ops[1].include = 1;
    cam_ops[3].type = 4;
    cam_ops[3].toolpath = -1;
    gui_selectedop = 0;
    testlog_capture log;
    view_drawtoolpaths();
    EXPECT_EQ(project.ops[0].overmodel, -1);
    EXPECT_GE(project.ops[1].overmodel, 0);
    EXPECT_TRUE(model(project.ops[1].overmodel).prims.empty());
    EXPECT_TRUE(log.contains("toolpath_render: op3 has no toolpath"));
    gui_selectedop = 1;
    projectmode = 4;
    view_drawtoolpaths();
    EXPECT_GE(project.ops[1].pathmodel, 0);
}

// Releasing the project's models frees all four of each entry.
TEST_F(Toolpaths, RemovalFreesAllFourModels)
{
    entry(0, 0, 0, 4);
    gui_selectedop = 0;
    projectmode = 4;
    view_drawtoolpaths();
    projop &e = project.ops[0];
    ASSERT_TRUE(e.contmodel >= 0 && e.meshmodel >= 0 && e.pathmodel >= 0 && e.overmodel >= 0);
    // The recorder's slots are free in the renderer's table: freeing them
    // there touches nothing.
    project_freeopmodels();
    EXPECT_TRUE(e.contmodel == -1 && e.meshmodel == -1 && e.pathmodel == -1 && e.overmodel == -1);
}
