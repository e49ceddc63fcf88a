// The results the view finishes each frame: undo and redo stepping through
// the ring (one event a frame, held while busy, stopped at the ends and at
// an emptied slot, and the position kept when a blob is refused), the
// generated raster-layer with its flags, and the traced path as a new
// paths-layer. A result that finds the layer table full is freed (the
// sanitizer's leak check sees it).
#include "viewfixture.h"

#include "project/brush.h"
#include "project/busy.h"
#include "project/layer.h"
#include "sys/log.h"
#include "view/results.h"

#include <functional>

namespace {

class Results : public ViewProject {
public:
    void SetUp() override
    {
        ViewProject::SetUp();
        gui_undorequest = gui_redorequest = 0;
        sys_statustext[0] = 0;
        layer_genkind = 0;
        layer_gendone = 0;
        layer_genrequest = {};
    }
    void TearDown() override
    {
        project_savebusy = 0;
        project_release(owner_compose);
        project_canvasjob.requested = 0;
        ViewProject::TearDown();
    }
    static std::string status() { return sys_statustext; }
    // Two layers added with their events: three states to walk between.
    void twoadds()
    {
        layer_event(rasterlayer(0.1f));
        layer_event(pathslayer(1, 0.0f));
    }
};

TEST_F(Results, UndoAndRedoWalkTheRingOneEventAFrame)
{
    std::string start = dump();
    twoadds();
    std::string end = dump();
    struct Case {
        const char *what;
        int undo, redo;
        uint32_t position; // after the frame, counted from the oldest
        int redoleft;
        const char *status;
    };
    // Frames in order from the end of the ring.
    const Case cases[] = {
        {"redo at the newest end", 0, 1, 2, 0, "redo limit reached"},
        {"undo and redo together", 1, 1, 1, 1, ""},
        {"the redo left pending", 0, 0, 2, 0, ""},
        {"undo", 1, 0, 1, 0, ""},
        {"undo to the start", 1, 0, 0, 0, ""},
        {"undo at the oldest end", 1, 0, 0, 0, "undo limit reached"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sys_statustext[0] = 0;
        if (c.undo)
            gui_undorequest = 1;
        if (c.redo)
            gui_redorequest = 1;
        view_undoredo();
        EXPECT_EQ(event_position - event_oldest, c.position);
        EXPECT_EQ(gui_redorequest, c.redoleft);
        EXPECT_EQ(gui_undorequest, 0);
        EXPECT_EQ(status(), c.status);
    }
    EXPECT_TRUE(same(dump(), start));
    gui_redorequest = 1;
    view_undoredo();
    gui_redorequest = 1;
    view_undoredo();
    EXPECT_TRUE(same(dump(), end));
}

TEST_F(Results, RequestsSurviveBusyFrames)
{
    twoadds();
    struct Case {
        const char *what;
        std::function<void(int)> busy;
    };
    const Case cases[] = {
        {"a save", [](int on) { project_savebusy = on; }},
        {"a composition", [](int on) { on ? (void)project_claim(owner_compose) : project_release(owner_compose); }},
        {"a layer generator", [](int on) { project.generating[0] = on; }},
        {"a brush job", [](int on) { brush_busy = on; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t before = event_position;
        gui_undorequest = 1;
        c.busy(1);
        for (int frame = 0; frame < 3; frame++)
            view_undoredo();
        EXPECT_EQ(event_position, before);
        EXPECT_EQ(gui_undorequest, 1);
        c.busy(0);
        view_undoredo();
        EXPECT_EQ(event_position, before - 1);
        gui_redorequest = 1; // the next case starts from the same place
        view_undoredo();
        ASSERT_EQ(event_position, before);
    }
}

TEST_F(Results, EmptiedSlotStopsUndo)
{
    twoadds();
    // The older event's slot emptied as the ring empties it.
    event &e = event_ring[event_oldest % event_slots];
    sys_free(e.newdata);
    event_bytes -= e.newsize;
    e = event{0, -1, 0, 0, nullptr, nullptr};
    gui_undorequest = 1;
    view_undoredo();
    gui_undorequest = 1;
    view_undoredo();
    EXPECT_EQ(status(), "undo limit reached");
    EXPECT_EQ(event_position, event_oldest) << "stepped back onto the emptied slot";
    EXPECT_EQ(numlayers, 1) << "the newer event was undone, the emptied one replayed nothing";
}

// A blob cut short is refused by the replay, which leaves the project as
// it was: the position must stay where it was too, or the ring would claim
// an edit was undone (or redone) that was not.
TEST_F(Results, RefusedBlobKeepsThePosition)
{
    int s = rasterlayer(0.2f);
    layer_event(s);
    event &e = event_ring[(event_end - 1) % event_slots];
    // Undo of an add removes the layer (no blob needed); cut the redo blob.
    event_bytes -= e.newsize - 40;
    e.newsize = 40;
    gui_undorequest = 1;
    view_undoredo();
    ASSERT_EQ(event_position, event_oldest);
    std::string removed = dump();
    gui_redorequest = 1;
    view_undoredo();
    EXPECT_EQ(status(), "redo failed");
    EXPECT_EQ(event_position, event_oldest);
    EXPECT_TRUE(same(dump(), removed));

    // A layer-state event whose old blob is short: the undo is refused.
    s = rasterlayer(0.3f);
    uint8_t shortblob[8] = {};
    event_queue(event_layerstate, s, sizeof(shortblob), shortblob, sizeof(shortblob), shortblob);
    uint32_t position = event_position;
    gui_undorequest = 1;
    view_undoredo();
    EXPECT_EQ(status(), "undo failed");
    EXPECT_EQ(event_position, position);
}

TEST_F(Results, GeneratedRasterBecomesALayer)
{
    project.ppi = 10;
    layer_genrequest.starttime = 0.5f;
    layer_genrequest.layer = 7;
    layer_genrequest.centre[0] = 3.0f;
    layer_genrequest.centre[1] = 2.0f;
    layer_genrequest.zorigin = 0.25f;
    const float size[3] = {4.0f, 2.0f, 0.5f};
    memcpy(layer_genrequest.size, size, sizeof(size));
    layer_genrequest.tilt[0] = 5.0f;
    layer_genrequest.tilt[1] = -3.0f;
    layer_genrequest.rotation = 30.0f;
    layer_genrequest.blend = 1;
    layer_genrequest.result = img_allocfloat("gen", 40, 20);
    project_layergroup = 2;
    layer_genkind = 6;
    layer_gendone = 1;
    uint32_t end = event_end;
    view_genresult();
    ASSERT_EQ(numlayers, 1);
    const project_layer &l = project.layers[0];
    EXPECT_EQ(l.type, layer_raster);
    EXPECT_FLOAT_EQ(l.aspect, 0.5f);
    EXPECT_EQ(l.groups, 1u << 2);
    EXPECT_FLOAT_EQ(l.pos[0], 3.0f);
    EXPECT_FLOAT_EQ(l.pos[1], 2.0f);
    EXPECT_FLOAT_EQ(l.pos[2], 0.25f);
    for (int a = 0; a < 3; a++)
        EXPECT_FLOAT_EQ(l.size[a], size[a]);
    EXPECT_FLOAT_EQ(l.tilt[0], 5.0f);
    EXPECT_FLOAT_EQ(l.tilt[1], -3.0f);
    EXPECT_FLOAT_EQ(l.rotation, 30.0f);
    EXPECT_EQ(l.blend, 1);
    EXPECT_EQ(l.zfill, 0.0f);
    EXPECT_EQ(event_end, end + 1);
    EXPECT_EQ(lastevent().type, event_layeraddremove);
    EXPECT_EQ(lastevent().olddata, nullptr);
    EXPECT_TRUE(log.contains("...created raster-layer #07:\"" + std::string(l.name) + "\""));
    EXPECT_EQ(project_canvasjob.requested.load(), 1u);
    EXPECT_EQ(status().rfind("...raster-layer generated (", 0), 0u) << status();
    EXPECT_EQ(layer_genkind.load(), 0);
    EXPECT_EQ(layer_gendone.load(), 0);
    EXPECT_EQ(layer_genrequest.result, nullptr);
}

TEST_F(Results, GeneratorOutcomesClearBothFlags)
{
    struct Case {
        const char *what;
        bool image;
        bool fulltable;
        const char *status;
    };
    const Case cases[] = {
        {"failed generator", false, false, "...raster-layer failed to generate"},
        {"full layer table", true, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.fulltable)
            for (int i = 0; i < project_maxlayers; i++)
                rasterlayer(0.0f);
        int before = numlayers;
        uint32_t end = event_end;
        layer_genrequest.result = c.image ? img_allocfloat("gen", 4, 4) : nullptr;
        layer_genkind = 3;
        layer_gendone = 1;
        view_genresult();
        EXPECT_EQ(numlayers, before);
        EXPECT_EQ(event_end, end);
        EXPECT_EQ(project_canvasjob.requested.load(), 0u);
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(layer_genkind.load(), 0);
        EXPECT_EQ(layer_gendone.load(), 0);
        EXPECT_EQ(layer_genrequest.result, nullptr);
    }
}

TEST_F(Results, RunningGeneratorShowsTheSpinner)
{
    layer_genkind = 2;
    sys_time = 0.25;
    view_genresult();
    EXPECT_EQ(status(), "generating raster-layer... \\");
    EXPECT_EQ(gui_cursor, 3);
    EXPECT_EQ(layer_genkind.load(), 2);
}

TEST_F(Results, TracedPathBecomesAPathsLayer)
{
    path *p = path_new();
    int c = path_newcurve(p);
    const float a[3] = {1.0f, 2.0f, 0.0f}, b[3] = {5.0f, 3.0f, 0.0f};
    path_prependknot(p, c, a);
    path_prependknot(p, c, b);
    trace_result = p;
    trace_starttime = 0.0f;
    project_layergroup = 1;
    uint32_t end = event_end;
    view_tracedpaths();
    EXPECT_EQ(trace_result.load(), nullptr);
    ASSERT_EQ(numlayers, 1);
    const project_layer &l = project.layers[0];
    EXPECT_EQ(l.type, layer_paths);
    EXPECT_EQ(l.data.pth, p);
    EXPECT_FLOAT_EQ(l.pos[0], 3.0f);
    EXPECT_FLOAT_EQ(l.pos[1], 2.5f);
    EXPECT_FLOAT_EQ(l.pos[2], 0.0f);
    EXPECT_FLOAT_EQ(l.size[0], 4.0f);
    EXPECT_FLOAT_EQ(l.size[1], 1.0f);
    EXPECT_FLOAT_EQ(l.size[2], project.size[2]);
    EXPECT_FLOAT_EQ(l.aspect, 0.25f);
    EXPECT_EQ(l.groups, 1u << 1);
    EXPECT_EQ(l.stale, 1u);
    // The path now spans the layer's unit square.
    path_box box = path_bounds(p);
    EXPECT_FLOAT_EQ(box.minx, -0.5f);
    EXPECT_FLOAT_EQ(box.maxx, 0.5f);
    EXPECT_EQ(event_end, end + 1);
    EXPECT_EQ(lastevent().type, event_layeraddremove);
    EXPECT_TRUE(log.contains("layer[00] event (remove:0)"));
    EXPECT_EQ(status().rfind("...paths-layer \"", 0), 0u) << status();
    EXPECT_EQ(project_canvasjob.requested.load(), 0u) << "counted, not composed";
    EXPECT_EQ(project_canvasjob.groupcount[1], 1u);
}

TEST_F(Results, TracedPathIntoAFullTableIsFreed)
{
    for (int i = 0; i < project_maxlayers; i++)
        rasterlayer(0.0f);
    path *p = path_new();
    path_newcurve(p);
    trace_result = p;
    uint32_t end = event_end;
    view_tracedpaths();
    EXPECT_EQ(trace_result.load(), nullptr);
    EXPECT_EQ(event_end, end);
    for (int i = 0; i < project_maxlayers; i++)
        EXPECT_EQ(project.layers[i].type, layer_raster);
}

// A new layer changes the table a composition or a save is reading: the
// finished trace and relief wait in their hand-overs while either runs (or
// another layer generator), and are taken in the first frame after.
TEST_F(Results, FinishedLayersWaitWhileTheLayersAreRead)
{
    struct Busy {
        const char *what;
        std::function<void(int)> set;
    };
    const Busy owners[] = {
        {"a save", [](int on) { project_savebusy = on; }},
        {"a composition", [](int on) { on ? (void)project_claim(owner_compose) : project_release(owner_compose); }},
        {"a layer generator", [](int on) { project.generating[0] = on; }},
    };
    struct Result {
        const char *what;
        std::function<void()> hand; // leaves the finished result in its hand-over
        std::function<void()> take; // the frame's step
        std::function<bool()> waiting;
    };
    const Result results[] = {
        {"traced path",
         [] {
             path *p = path_new();
             path_newcurve(p);
             trace_result = p;
         },
         view_tracedpaths, [] { return trace_result.load() != nullptr; }},
        {"generated relief",
         [] {
             layer_genrequest.result = img_allocfloat("gen", 8, 4);
             layer_genkind = 6;
             layer_gendone = 1;
         },
         view_genresult, [] { return layer_gendone.load() != 0 && layer_genrequest.result != nullptr; }},
    };
    for (const Busy &o : owners)
        for (const Result &r : results) {
            SCOPED_TRACE(std::string(o.what) + ", " + r.what);
            const int layers = numlayers;
            const uint32_t end = event_end;
            r.hand();
            o.set(1);
            for (int frame = 0; frame < 3; frame++)
                r.take();
            EXPECT_EQ(numlayers, layers);
            EXPECT_EQ(event_end, end);
            EXPECT_TRUE(r.waiting());
            o.set(0);
            r.take();
            EXPECT_EQ(numlayers, layers + 1);
            EXPECT_EQ(event_end, end + 1);
            EXPECT_FALSE(r.waiting());
        }
}

} // namespace
