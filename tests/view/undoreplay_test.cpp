// Undo and redo over long random edit sequences: on a 12-layer project,
// 60 edits drawn from adding, removing, merging, moving by the gizmo and
// swapping, each made the way the program makes it; then undo to the start,
// where every layer's blob and the selection must equal the start byte for
// byte, and redo to the end, equal to the end.
#include "viewfixture.h"

#include "project/editor.h"
#include "project/layer.h"
#include "view/backup.h"
#include "view/gizmodrag.h"
#include "view/layerfollow.h"
#include "view/mergedown.h"
#include "view/results.h"

#include <random>

namespace {

int32_t nodialog() { return 0; }

class UndoReplay : public ViewProject {
public:
    std::mt19937 rng;
    void SetUp() override
    {
        ViewProject::SetUp();
        // A ppi of 10, perspective switched off and the recorder's orthographic camera (half
        // height 10, centred on the origin) make the gizmo drags in move() go through the
        // recorder's projection instead of a perspective one.
        project.ppi = 10;
        view_dialogid = nodialog;
        cfg_seti(cfg_perspective, 0);
        orthocamera(10.0, 0.0, 0.0);
    }
    void TearDown() override
    {
        // The test calls TearDown and SetUp itself for each seed, so the keys, pointer motion and
        // grabbed handle that move() sets are cleared here and do not carry into the next seed's
        // run.
        memset(input_keys, 0, sizeof(input_keys));
        input_motion[0] = input_motion[1] = 0.0f;
        gizmo_layergrab = 0;
        ViewProject::TearDown();
    }
    // Uniform over 0 to n-1 inclusive, so pick(2) gives 0 or 1; n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    float spread(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }

    void deselect()
    {
        project_selectedlayer = gui_selectedlayer = -1;
    }
    // A layer placed somewhere on the canvas, with its add event.
    void add()
    {
        // Half the layers are rasters and half are path layers.
        int s = pick(2) ? rasterlayer(spread(0.0f, 0.5f)) : pathslayer(pick(3), spread(-0.1f, 0.1f));
        project_layer &l = project.layers[s];
        l.groups = 1;
        const float pos[3] = {spread(2, 10), spread(1, 5), spread(0, 0.5f)}, size[3] = {spread(1, 4), spread(1, 3), 0.8f};
        memcpy(l.pos, pos, sizeof(pos));
        memcpy(l.size, size, sizeof(size));
        // pick(3) is nonzero two times in three, so two thirds of the added layers keep a rotation
        // of 0.
        l.rotation = pick(3) ? 0.0f : spread(-40, 40);
        layer_event(s);
    }
    void remove()
    {
        deselect();
        // The removal is requested through project_removelayer and carried out by
        // view_layerfollow, with the selection cleared first.
        project_removelayer = pick(numlayers);
        view_layerfollow();
    }
    bool merge()
    {
        // Up to 8 random tries for a layer whose lower neighbour has the same raster or paths
        // type. i starts at 1 so that i - 1 is a valid layer. After 8 misses it returns false, and
        // the caller redraws without counting an edit.
        for (int tries = 0; tries < 8; tries++) {
            int i = 1 + pick(numlayers - 1);
            const project_layer &t = project.layers[i], &b = project.layers[i - 1];
            if (t.type == b.type && (t.type == layer_raster || t.type == layer_paths)) {
                project_mergedownlayer = i;
                view_mergedown();
                deselect();
                return true;
            }
        }
        return false;
    }
    // A drag of one of the handles, committed as the gizmo's release does.
    void move()
    {
        int s = pick(numlayers);
        project_selectedlayer = gui_selectedlayer = s;
        layer_loadeditor(&project.layers[s]);
        gizmo_layergrab = 0;
        view_gizmodragpass();
        // Handle is 1 to 10, either mouse button, and a motion of up to 30 in each direction. The
        // first pass, with nothing grabbed, comes before the drag pass.
        int handle = 1 + pick(10);
        int button = pick(2) ? key_mouseleft : key_mouseright;
        gizmo_layergrab = handle;
        memset(input_keys, 0, sizeof(input_keys));
        input_keys[button] = 1;
        input_motion[0] = spread(-30, 30);
        input_motion[1] = spread(-30, 30);
        view_gizmodragpass();
        gizmo_layergrab = 0;
        memset(input_keys, 0, sizeof(input_keys));
        layer_applystate();
        deselect();
    }
    void swap()
    {
        // i runs from 0 to numlayers - 2, so layer i + 1 always exists. The event is queued only
        // when project_swaplayers reports a swap.
        int i = pick(numlayers - 1);
        if (project_swaplayers(i))
            event_queue(event_layerswapnext, i, 0, nullptr, 0, nullptr);
    }
    void step(int undo)
    {
        (undo ? gui_undorequest : gui_redorequest) = 1;
        view_undoredo();
    }
};

TEST_F(UndoReplay, SixtyRandomEditsUndoAndRedoExactly)
{
    for (unsigned seed : {1u, 7u, 2026u}) {
        SCOPED_TRACE(seed);
        // Each seed gets its own SetUp and TearDown inside this one test, so every seed starts
        // from a fresh project.
        SetUp();
        rng.seed(seed);
        for (int i = 0; i < 12; i++)
            add();
        // Drops the 12 add events, so the start dump is the undo floor and the event count checked
        // below counts edits only.
        event_clear();
        std::string start = dump();
        int edits = 0, kinds[5] = {};
        while (edits < 60) {
            int kind = pick(5);
            // Adds stop at 40 layers, and removes and merges need more than 4 layers, so pick
            // always has enough layers to choose from. A draw that fails its limit reaches
            // continue and is not counted.
            if (kind == 0 && numlayers < 40)
                add();
            else if (kind == 1 && numlayers > 4)
                remove();
            else if (kind == 2 && numlayers > 4) {
                if (!merge())
                    continue;
            } else if (kind == 3)
                move();
            else if (kind == 4)
                swap();
            else
                continue;
            kinds[kind]++;
            edits++;
        }
        for (int k = 0; k < 5; k++)
            EXPECT_GT(kinds[k], 0) << "edit kind " << k;
        std::string end = dump();
        // Exactly one event per counted edit, so undoing 60 steps must land on event_oldest, and
        // redoing 60 must land on event_end.
        ASSERT_EQ(event_end - event_oldest, 60u) << "one event per edit";
        for (int i = 0; i < 60; i++)
            step(1);
        EXPECT_EQ(event_position, event_oldest);
        EXPECT_TRUE(same(dump(), start));
        for (int i = 0; i < 60; i++)
            step(0);
        EXPECT_EQ(event_position, event_end);
        EXPECT_TRUE(same(dump(), end));
        TearDown();
    }
}

} // namespace
