// The layer list's actions without the panel (copy, group, visibility,
// order, merge-down): each changes the layer it is given and records one undo
// event that takes the project back byte for byte; while a job that reads the layers runs each refuses with its logged
// line and the status line, and the layers and the undo ring stay as they
// were.
#include "project/layeractions.h"

#include "cam/cam.h"
#include "cam/generate.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "geom/contour.h"
#include "project/busy.h"
#include "project/canvas.h"
#include "project/editor.h"
#include "project/layerdepth.h"
#include "project/mergedown.h"
#include "project/project.h"
#include "sys/config.h"
#include "sys/thread.h"
#include "undofixture.h"
#include "view/canvasinstall.h"
#include "workerpool.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <functional>

namespace {

class LayerActions : public UndoProject {
protected:
    void SetUp() override
    {
        UndoProject::SetUp();
        ASSERT_GE(rasterlayer(0.25f), 0);
        ASSERT_GE(pathslayer(2, 0.5f), 0);
        project.layers[0].groups = 1u << 0;
        project.layers[1].groups = 1u << 0 | 1u << 2;
    }

    // Undoes the newest event as the viewport's replay does.
    static int undo()
    {
        const event &e = lastevent();
        return project_applystate(1, e.type, e.aux, (int32_t)e.oldsize, e.olddata);
    }
};

struct layeraction {
    const char *name;
    int32_t event;
    std::function<int()> act; // nonzero when it acted
    std::function<bool()> done;
};

const layeraction layer_actions[] = {
    {"duplicate", event_layeraddremove, [] { return (int)(project_duplicatelayer(0, -1) >= 0); },
     [] { return numlayers == 3 && project.layers[1].type == layer_raster && project.layers[2].type == layer_paths; }},
    {"duplicate into group 5", event_layeraddremove, [] { return (int)(project_duplicatelayer(1, 5) >= 0); },
     [] { return numlayers == 3 && project.layers[2].groups == (1u << 0 | 1u << 2 | 1u << 5); }},
    {"leave the group", event_layerstate, [] { return project_setlayergroup(1, 2, 0); },
     [] { return project.layers[1].groups == 1u << 0; }},
    {"join a group", event_layerstate, [] { return project_setlayergroup(0, 9, 1); },
     [] { return project.layers[0].groups == (1u << 0 | 1u << 9); }},
    {"hide", event_layerstate, [] { return project_setlayerhidden(1, 1); },
     [] { return (project.layers[1].flags & layer_hidden) != 0; }},
    {"move up", event_layerswapnext, [] { return (int)(project_movelayer(0, 1) == 1); },
     [] { return project.layers[0].type == layer_paths && project.layers[1].type == layer_raster; }},
    {"move down", event_layerswapnext, [] { return (int)(project_movelayer(1, 0) == 0); },
     [] { return project.layers[0].type == layer_paths && project.layers[1].type == layer_raster; }},
};

TEST_F(LayerActions, EachChangesTheLayerWithOneEventThatUndoesIt)
{
    for (const layeraction &a : layer_actions) {
        SCOPED_TRACE(a.name);
        SetUp();
        const std::string before = dump();
        const uint32_t end = event_end;
        ASSERT_EQ(a.act(), 1);
        EXPECT_TRUE(a.done());
        ASSERT_EQ(event_end, end + 1);
        EXPECT_EQ(lastevent().type, a.event);
        ASSERT_EQ(undo(), 1);
        EXPECT_TRUE(same(dump(), before));
        TearDown();
    }
}

TEST_F(LayerActions, TheCopyHasItsOwnDataAndStandsAfterItsSource)
{
    const int n = project_duplicatelayer(0, -1);
    ASSERT_EQ(n, 1);
    const project_layer &from = project.layers[0], &copy = project.layers[1];
    EXPECT_NE(copy.uid, from.uid);
    ASSERT_NE(copy.data.img, nullptr);
    EXPECT_NE(copy.data.img, from.data.img);
    EXPECT_EQ(memcmp(copy.data.img->pixels, from.data.img->pixels, 8 * 4 * sizeof(float)), 0);
    EXPECT_EQ(copy.stale, 1);
}

// A setting the layer already has changes nothing and needs no undo step.
TEST_F(LayerActions, SettingWhatIsSetRecordsNothing)
{
    const std::string before = dump();
    const uint32_t end = event_end;
    EXPECT_EQ(project_setlayergroup(1, 2, 1), 1);
    EXPECT_EQ(project_setlayergroup(0, 3, 0), 1);
    EXPECT_EQ(project_setlayerhidden(0, 0), 1);
    EXPECT_EQ(event_end, end);
    EXPECT_TRUE(same(dump(), before));
}

TEST_F(LayerActions, BadArgumentsAreLoggedAndChangeNothing)
{
    struct Case {
        const char *what;
        std::function<int()> act; // nonzero when it acted
        const char *logged;
    };
    const Case cases[] = {
        {"copy of a free slot", [] { return (int)(project_duplicatelayer(5, -1) >= 0); }, "Selected layer is null!"},
        {"copy of no slot", [] { return (int)(project_duplicatelayer(-1, -1) >= 0); }, "No layer selected!"},
        {"copy into group 10", [] { return (int)(project_duplicatelayer(0, 10) >= 0); },
         "project_duplicatelayer: no layer group 10"},
        {"group of a free slot", [] { return project_setlayergroup(7, 0, 1); }, "project_setlayergroup: no layer in slot 7"},
        {"group 10", [] { return project_setlayergroup(0, 10, 1); }, "project_setlayergroup: no layer group 10"},
        {"group -1", [] { return project_setlayergroup(0, -1, 1); }, "project_setlayergroup: no layer group -1"},
        {"hiding slot 64", [] { return project_setlayerhidden(64, 1); }, "project_setlayerhidden: no layer in slot 64"},
        {"moving a free slot", [] { return (int)(project_movelayer(2, 1) >= 0); }, "project_movelayer: no layer in slot 2"},
        {"the top layer up", [] { return (int)(project_movelayer(1, 1) >= 0); },
         "project_movelayer: layer[01] is already at the top of the list"},
        {"the bottom layer down", [] { return (int)(project_movelayer(0, 0) >= 0); },
         "project_movelayer: layer[00] is already at the bottom of the list"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = dump();
        const uint32_t end = event_end;
        testlog_capture captured;
        EXPECT_EQ(c.act(), 0);
        EXPECT_TRUE(captured.contains(c.logged)) << captured.text();
        EXPECT_EQ(event_end, end);
        EXPECT_TRUE(same(dump(), before));
    }
}

struct layerowner {
    const char *name;
    std::function<void(int)> set;
};

const layerowner layer_owners[] = {
    {"composition", [](int on) { on ? (void)project_claim(owner_compose) : project_release(owner_compose); }},
    {"layer generator", [](int on) { project.generating[0] = on; }},
    {"save", [](int on) { project_savebusy = on; }},
};

TEST_F(LayerActions, RefusedWhileAJobReadsTheLayers)
{
    for (const layerowner &o : layer_owners) {
        SCOPED_TRACE(o.name);
        o.set(1);
        for (const layeraction &a : layer_actions) {
            SCOPED_TRACE(a.name);
            const std::string before = dump();
            const uint32_t end = event_end;
            testlog_capture captured;
            sys_statustext[0] = 0;
            EXPECT_EQ(a.act(), 0);
            EXPECT_TRUE(captured.contains(std::string("refused while work runs (") + o.name + ")"))
                << captured.text();
            EXPECT_NE(sys_statustext[0], 0);
            EXPECT_EQ(event_end, end);
            EXPECT_TRUE(same(dump(), before));
        }
        o.set(0);
    }
}

// Merging frees the upper slot and moves those above it, under the jobs that
// read the layer records by slot.
TEST_F(LayerActions, MergeDownWaitsForTheJobsThatReadTheLayers)
{
    ASSERT_GE(rasterlayer(0.5f), 0);
    ASSERT_EQ(project.layers[2].type, layer_raster);
    ASSERT_EQ(project_swaplayers(1), 1) << "two rasters at the bottom";
    // At 10 pixels an inch the merged image is 120 x 60 pixels.
    const float scale = project.scale;
    project.scale = 1.0f;
    project.ppi = 10;
    for (const layerowner &o : layer_owners) {
        SCOPED_TRACE(o.name);
        o.set(1);
        const std::string before = dump();
        const uint32_t end = event_end;
        testlog_capture captured;
        sys_statustext[0] = 0;
        EXPECT_EQ(project_layermergedown(1), 0);
        o.set(0);
        EXPECT_TRUE(captured.contains(std::string("project_layermergedown: refused while work runs (") + o.name + ")"))
            << captured.text();
        EXPECT_NE(sys_statustext[0], 0);
        EXPECT_EQ(event_end, end);
        EXPECT_TRUE(same(dump(), before));
    }
    const std::string before = dump();
    const int merged = project_layermergedown(1);
    project.scale = scale;
    ASSERT_EQ(merged, 1) << log.text();
    EXPECT_EQ(numlayers, 2);
    EXPECT_EQ(lastevent().type, event_layermergedown);
    ASSERT_EQ(undo(), 1);
    EXPECT_TRUE(same(dump(), before));
}

// ------------------------------------------------------ beside the jobs

// The composition's depth maps wait at this gate (20 s at most), so the
// test knows the job is reading the layers while it calls the actions. The
// gate only times the job: relaxed, it orders no memory, so the thread
// checker still sees an action that writes what the job then reads.
std::atomic<int> beside_entered{0}, beside_open{0};

image *beside_gatedepth(int slot, int width, int height, const canvas_editview &edit)
{
    beside_entered.store(1, std::memory_order_relaxed);
    for (int i = 0; i < 4000 && !beside_open.load(std::memory_order_relaxed); i++)
        SDL_Delay(5);
    return layer_gendepth(slot, width, height, edit);
}

bool beside_until(const std::function<bool()> &done, double seconds = 30.0)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        SDL_Delay(2);
    }
    return true;
}

class LayerActionsBesideJobs : public LayerActions {
protected:
    camop op{};
    image *reference = nullptr;
    bool jobs = false; // the base's SetUp calls TearDown before this SetUp ran

    static void SetUpTestSuite() { workerpool_start(2); }
    static void TearDownTestSuite() { workerpool_stop(); }

    void SetUp() override
    {
        LayerActions::SetUp();
        if (project_mutex < 0)
            sys_holdmutex(&project_mutex);
        if (cam_mutex < 0)
            sys_holdmutex(&cam_mutex);
        project.ppi = 10;
        project.scale = 1.0f;
        project.pixelwidth = 120;
        project.pixelheight = 60;
        cfg_setf(cfg_canvasquality, 1.0f);
        project_canvasjob.lastzsize = project.size[2];
        beside_entered = 0;
        beside_open = 0;
        canvas_gendepth = beside_gatedepth;
        jobs = true;
    }
    void TearDown() override
    {
        if (jobs)
            endjobs();
        LayerActions::TearDown();
    }
    void endjobs()
    {
        jobs = false;
        beside_open.store(1, std::memory_order_relaxed);
        EXPECT_TRUE(beside_until([] {
            view_canvasframe();
            return !project_running(owner_compose) && !project_canvasjob.pendingcanvas.load() &&
                   !project_canvasjob.requested.load() && sys_jobspending.load() == 0;
        }));
        EXPECT_TRUE(beside_until([&] { return !op.generating.load(); }));
        canvas_gendepth = layer_gendepth;
        project_freecanvas(1, 0, 0, 0);
        if (op.toolpath >= 0)
            toolpath_free(op.toolpath);
        cont_free(op.cont);
        op.cont = nullptr;
        const float none[3] = {1, 1, 1};
        img_setrefimage(nullptr, none, none, 1.0f, 0, 0.0);
        img_free(reference);
        sys_notice n;
        while (sys_takenotice(&n)) {
        }
        cam_settooldefaults();
        project.scale = 0.0f;
    }

    // A Parallel Carving over a flat reference, run by a worker.
    void startgenerator()
    {
        cam_settooldefaults();
        ASSERT_EQ(cam_settool(1, "flat", tool_cylinder, 1, 2, 0.25f, 0.5f, 0.0f, 1.5f, 10.0f), 1);
        reference = img_allocfloat("reference", 240, 120);
        std::fill_n((float *)reference->pixels, 240 * 120, 0.5f);
        img_setrefimage(reference, project.size, project.originfrac, 1.0f, 0, sys_seconds());
        op.type = optype_parallel;
        op.coolant = 1;
        op.tool = 1;
        op.engagefeed = 20;
        op.feed = 60;
        op.speed = 12000;
        op.step = 0.05f;
        op.z_doc = 0.25f;
        op.z_max = 0.25f;
        op.z_safe = 0.1f;
        op.model = -1;
        op.toolpath = -1;
        op.generating = 1;
        ASSERT_GE(sys_threadjob("parallel", camop_table[op.type].generator, &op), 0);
    }
};

// Every action refuses while the composition reads the layers, however
// often it is asked, and acts once the canvas is installed; the generator
// beside them reads no layer and holds none of them up.
TEST_F(LayerActionsBesideJobs, RefusedWhileTheCompositionReadsTheLayersThenAct)
{
    ASSERT_GE(rasterlayer(0.5f), 0);
    ASSERT_EQ(project_swaplayers(1), 1) << "two rasters at the bottom";
    for (int s = 0; s < numlayers; s++)
        project.layers[s].stale = 1;
    startgenerator();
    project_updatecanvas(0, canvas_view, 0);
    view_canvasframe();
    ASSERT_TRUE(beside_until([] { return beside_entered.load(std::memory_order_relaxed) != 0; }));
    ASSERT_TRUE(project_running(owner_compose));
    const std::string before = dump();
    const uint32_t end = event_end;
    const float size[3] = {12.0f, 6.0f, 1.5f}, fractions[3] = {0.0f, 0.0f, 1.0f}, shift[3] = {0.5f, 0.0f, 0.0f};
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        EXPECT_EQ(project_setlayergroup(0, 3, (round + 1) % 2), 0);
        EXPECT_EQ(project_setlayerhidden(1, (round + 1) % 2), 0);
        EXPECT_LT(project_duplicatelayer(0, -1), 0);
        EXPECT_EQ(project_layermergedown(1), 0);
        EXPECT_EQ(project_deletelayer(2), 0);
        EXPECT_LT(project_addlayer(layer_raster), 0);
        EXPECT_EQ(project_applycanvas(size, fractions, 0.0f, 10), 0);
        EXPECT_EQ(project_fitcanvas(shift, size), 0);
    }
    EXPECT_EQ(event_end, end);
    EXPECT_TRUE(same(dump(), before));
    beside_open.store(1, std::memory_order_relaxed);
    ASSERT_TRUE(beside_until([] {
        view_canvasframe();
        return !project_running(owner_compose) && !project_canvasjob.pendingcanvas.load();
    }));
    EXPECT_EQ(project_setlayergroup(0, 3, 1), 1);
    EXPECT_EQ(project_setlayerhidden(1, 1), 1);
    EXPECT_EQ(project_duplicatelayer(0, -1), 1);
    EXPECT_EQ(project_layermergedown(1), 1);
    EXPECT_EQ(project_deletelayer(1), 1);
    EXPECT_GE(project_addlayer(layer_raster), 0);
    EXPECT_EQ(event_end, end + 6);
}

} // namespace
