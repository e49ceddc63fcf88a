// The layer list's actions without the panel (copy, group, visibility,
// merge-down): each changes the layer it is given and records one undo
// event that takes the project back byte for byte; while a job that reads the layers runs each refuses with its logged
// line and the status line, and the layers and the undo ring stay as they
// were.
#include "project/layeractions.h"

#include "project/busy.h"
#include "project/canvas.h"
#include "project/mergedown.h"
#include "project/project.h"
#include "undofixture.h"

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
    // At 10 pixels an inch the merged image is 120 x 60 pixels.
    const float scale = project.scale;
    project.scale = 1.0f;
    project.ppi = 10;
    const std::string before = dump();
    const int merged = project_layermergedown(1);
    project.scale = scale;
    ASSERT_EQ(merged, 1) << log.text();
    EXPECT_EQ(numlayers, 2);
    EXPECT_EQ(lastevent().type, event_layermergedown);
    ASSERT_EQ(undo(), 1);
    EXPECT_TRUE(same(dump(), before));
}

} // namespace
