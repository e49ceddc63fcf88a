// The "Edit Raster" column in the real main window (headless harness): the
// switch, the history rings and their browse offset, the preview handed
// over only while the canvas is idle, Apply and Cancel with the discard
// question, and the area-selection panel's mask actions with their undo
// blobs.
#include "img/chunk.h"
#include "mainwindow/rasterparams.h"
#include "project/layer.h"
#include "project/transform.h"
#include "rasterscene.h"
#include "sys/msg.h"
#include "view/layerfollow.h"

#include <cmath>
#include <vector>

namespace {

constexpr int key_a = 1;

class RasterPanel : public RasterScene {
protected:
    void enable()
    {
        ASSERT_TRUE(harness_click("rasterlayer_edit_enable"));
        ASSERT_EQ(project_rastertool, 0);
        raster_previewrefresh = 0; // the mode's first picture, taken by the view
        harness_frame();
    }
    static int eventcount() { return (int)(event_end - event_oldest); }
    static const event &lastevent() { return event_ring[(event_position - 1) % event_slots]; }
    // The weights of a "raster selection" blob.
    static std::vector<float> blobweights(const void *data, uint32_t size)
    {
        msg_stream m;
        msg_readfrom(&m, data, (int32_t)size);
        image *img = img_read(&m, img_pack16);
        std::vector<float> w;
        if (img)
            w.assign((const float *)img->pixels, (const float *)img->pixels + img->width * img->height);
        img_free(img);
        return w;
    }
};

TEST_F(RasterPanel, SwitchEntersAndLeavesTheToolbar)
{
    enable();
    EXPECT_EQ(status(), "raster-editing mode enabled");
    EXPECT_TRUE(harness_present("raster_adjustlevels"));
    EXPECT_TRUE(harness_present("rasterlayer_edit_disable"));
    ASSERT_TRUE(harness_click("raster_done"));
    EXPECT_EQ(project_rastertool, -1);
    EXPECT_EQ(status(), "raster-editing mode disabled");
}

// Leaving raster editing is refused while a composition mixes through the
// selection it drops. Every way out then leaves it all as it was: the mode
// with its brush on the layer, the selection, and the refusal the status
// line's last word; once the composition is done the same way goes out.
// The switch and Done said "disabled" after the refusal, and a click on
// another layer or a removal selected on with the brush left on the old one.
TEST_F(RasterPanel, ARefusedExitLeavesTheModeAndTheSelectionAsTheyWere)
{
    enum way { toggle, done, otherlayer, removal };
    struct Case {
        const char *what;
        way out;
        int32_t after; // the layer selected once the way out went through: 0 this one, 1 the other, -1 none
    } const cases[] = {
        {"Edit Raster: Disable", toggle, 0},
        {"Done Editing", done, 0},
        {"another layer clicked", otherlayer, 1},
        {"the layer removed", removal, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const int other = rasterlayer(0.6f);
        project.layers[other].groups = 1;
        harness_frame();
        enable();
        const auto leave = [&] {
            if (c.out == toggle || c.out == done) {
                ASSERT_TRUE(harness_click(c.out == toggle ? "rasterlayer_edit_disable" : "raster_done"));
                return;
            }
            if (c.out == otherlayer)
                gui_selectedlayer = other;
            else
                project_removelayer = layer;
            view_layerfollow();
            view_layerfollow();
        };
        ASSERT_TRUE(project_claim(owner_compose));
        leave();
        EXPECT_EQ(project_rastertool, 0) << "raster editing goes on";
        EXPECT_EQ(brush_layer, layer);
        EXPECT_EQ(project_selectedlayer, layer) << "on the layer selected";
        EXPECT_EQ(gui_selectedlayer, layer);
        EXPECT_EQ(project.layers[layer].type, layer_raster);
        EXPECT_EQ(project_removelayer, -1) << "no request left to ask again every frame";
        EXPECT_EQ(status(), "...busy: try again when the composition is done");
        project_release(owner_compose);
        leave();
        EXPECT_EQ(project_rastertool, -1);
        EXPECT_EQ(project_selectedlayer, c.after == 0 ? layer : c.after == 1 ? other : -1);
        if (c.out == removal)
            EXPECT_EQ(numlayers, 1);
    }
}

TEST_F(RasterPanel, HistoryStopsAtSlotZeroAndAtTheCurrentState)
{
    const int slots[][2] = {{-1, 15}, {-17, 15}, {16, 0}, {31, 15}, {0, 0}};
    for (const auto &s : slots)
        EXPECT_EQ(rasterpanel_slot(s[0]), s[1]) << s[0];
    enable();
    enter("raster_adjustlevels");
    EXPECT_FALSE(harness_present("levels_history_back")) << "a fresh history has nothing behind slot 0";
    EXPECT_FALSE(harness_present("levels_history_forward"));
    EXPECT_TRUE(drawn("History: < current state > "));
    rasterparams_levelsrec.mode = 1;
    idle();
    ASSERT_TRUE(harness_click("levels_apply"));
    EXPECT_EQ(project_rastertool, 0);
    enter("raster_adjustlevels");
    EXPECT_EQ(rasterparams_levelsrec.mode, 0) << "entered with the defaults";
    rasterparams_levelsrec.mode = 3;
    ASSERT_TRUE(harness_click("levels_history_back"));
    idle(4); // the edit's preview first, then the step, then its picture
    EXPECT_EQ(rasterpanel_browse, -1);
    EXPECT_EQ(rasterparams_levelsrec.mode, 1) << "the applied record";
    EXPECT_FALSE(drawn("History: < current state > "));
    EXPECT_FALSE(harness_present("levels_history_back")) << "slot 0 reached after one Apply";
    ASSERT_TRUE(harness_click("levels_history_forward"));
    idle(4);
    EXPECT_EQ(rasterpanel_browse, 0);
    EXPECT_EQ(rasterparams_levelsrec.mode, 3) << "the edit left for the history comes back";
    EXPECT_FALSE(harness_present("levels_history_forward"));
}

TEST_F(RasterPanel, HistoryStepWaitsWhileAPreviewIsPending)
{
    enable();
    enter("raster_adjustlevels");
    idle();
    ASSERT_TRUE(harness_click("levels_apply"));
    enter("raster_adjustlevels");
    idle();
    project_claim(owner_compose);
    rasterparams_levelsrec.mode = 2;
    harness_frame();
    ASSERT_EQ(rasterpanel_pending, 1);
    ASSERT_TRUE(harness_click("levels_history_back"));
    idle(3);
    EXPECT_EQ(rasterpanel_browse, 0) << "no step while the preview waits";
    project_release(owner_compose);
    idle(3);
    EXPECT_EQ(rasterpanel_browse, -1);
}

TEST_F(RasterPanel, BusyCanvasHoldsThePreviewThenSendsTheLastValuesOnce)
{
    enable();
    project_claim(owner_compose);
    enter("raster_draftangle");
    int sent = 0;
    for (int i = 0; i < 10; i++) {
        rasterparams_draftangle = 2.0f + (float)i;
        sent += idle(1);
    }
    EXPECT_EQ(sent, 0);
    project_release(owner_compose);
    EXPECT_EQ(idle(5), 1);
    EXPECT_FLOAT_EQ(rasteredit_draftangle, 11.0f);
}

TEST_F(RasterPanel, CancelAsksOnlyAfterAChange)
{
    struct Case {
        bool change;
        int answer;
        size_t boxes;
        int tool;
    };
    const Case cases[] = {{false, 1, 0, 0}, {true, 0, 1, 3}, {true, 1, 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.change) + " " + std::to_string(c.answer));
        SetUp();
        enable();
        enter("raster_adjustlevels");
        idle();
        if (c.change) {
            const rec_element *g = harness_find("levels_graph");
            ASSERT_NE(g, nullptr);
            harness_clickrect({g->rect.x + 0.5f * g->rect.w, g->rect.y + 0.2f * g->rect.h, 1.0f, 1.0f});
            EXPECT_EQ(gui_unappliedchanges, 1);
        }
        harness_rec.boxanswer = c.answer;
        harness_rec.boxes.clear();
        project_canvasjob.requested = 0;
        ASSERT_TRUE(harness_click("levels_cancel"));
        EXPECT_EQ(harness_rec.boxes.size(), c.boxes);
        if (c.boxes)
            EXPECT_EQ(harness_rec.boxes[0].rfind("Discard Raster Edit?|", 0), 0u);
        EXPECT_EQ(project_rastertool, c.tool);
        if (c.tool == 0)
            EXPECT_NE(project_canvasjob.requested.load(), 0u) << "the canvas is composed without the preview";
    }
}

TEST_F(RasterPanel, ApplyWithoutASelectedLayerReportsAndReturns)
{
    enable();
    enter("raster_quantize");
    selectlayer(-1);
    ASSERT_TRUE(harness_click("quantize_apply"));
    EXPECT_TRUE(log.contains("project_applyrasteredit: no layer selected!"));
    EXPECT_EQ(project_rastertool, 0);
}

// Apply would be refused while the canvas is composed (it used to wait for
// the composition with the window frozen): it is a label then, and once the
// canvas is free it takes the values changed meanwhile.
TEST_F(RasterPanel, ApplyIsALabelWhileTheCanvasIsBusyThenTakesTheLastValues)
{
    enable();
    enter("raster_quantize");
    idle();
    project_claim(owner_compose);
    rasterparams_quantlevels = 3.0f;
    idle();
    EXPECT_FALSE(harness_present("quantize_apply"));
    const uint32_t events = event_end;
    EXPECT_FALSE(harness_click("quantize_apply"));
    EXPECT_EQ(event_end, events);
    EXPECT_EQ(project_rastertool, 8) << "the panel stays open";
    project_release(owner_compose);
    idle();
    ASSERT_TRUE(harness_click("quantize_apply"));
    EXPECT_FLOAT_EQ(rasteredit_quantlevels, 3.0f);
    EXPECT_EQ(project_rastertool, 0);
}

TEST_F(RasterPanel, SelectAllWithoutAMaskStillRecordsTheSelection)
{
    enable();
    enter("raster_areaselection");
    const int before = eventcount();
    ctrlkey(key_a);
    ctrlrelease(key_a);
    ASSERT_EQ(eventcount(), before + 1);
    EXPECT_EQ(lastevent().type, event_rasterselection);
    EXPECT_EQ(lastevent().oldsize, 0u);
    EXPECT_EQ(lastevent().newsize, 0u);
    // With a mask: its blob is the old data, and the mask is gone.
    selectionmap = img_allocfloat("sel", 8, 4);
    ((float *)selectionmap->pixels)[5] = 0.5f;
    ctrlkey(key_a);
    ctrlrelease(key_a);
    EXPECT_EQ(selectionmap, nullptr);
    ASSERT_EQ(eventcount(), before + 2);
    const std::vector<float> old = blobweights(lastevent().olddata, lastevent().oldsize);
    ASSERT_EQ(old.size(), 32u);
    EXPECT_NEAR(old[5], 0.5f, 1e-4);
}

TEST_F(RasterPanel, InvertRecordsComplementaryBlobs)
{
    enable();
    enter("raster_areaselection");
    EXPECT_FALSE(harness_present("select_invert")) << "a plain label without a mask";
    selectionmap = img_allocfloat("sel", 8, 4);
    for (int i = 0; i < 32; i++)
        ((float *)selectionmap->pixels)[i] = (float)i / 31.0f;
    harness_frame();
    ASSERT_TRUE(harness_click("select_invert"));
    ASSERT_EQ(lastevent().type, event_rasterselection);
    const std::vector<float> old = blobweights(lastevent().olddata, lastevent().oldsize);
    const std::vector<float> now = blobweights(lastevent().newdata, lastevent().newsize);
    ASSERT_EQ(old.size(), 32u);
    ASSERT_EQ(now.size(), 32u);
    for (int i = 0; i < 32; i++) {
        EXPECT_NEAR(now[i], 1.0f - old[i], 1e-4) << i;
        EXPECT_NEAR(((const float *)selectionmap->pixels)[i], 1.0f - (float)i / 31.0f, 1e-6) << i;
    }
}

TEST_F(RasterPanel, SelectionSettingsLiveInTheConfiguration)
{
    enable();
    enter("raster_areaselection");
    ASSERT_TRUE(harness_click("select_mode_intersect"));
    EXPECT_EQ(cfg_geti(cfg_selectmode), 3);
    EXPECT_FALSE(harness_present("select_z_range")) << "only for the height tools";
    ASSERT_TRUE(harness_click("select_tool_wand"));
    EXPECT_EQ(selection_tool, 6);
    harness_frame();
    EXPECT_TRUE(harness_present("select_z_range"));
    EXPECT_TRUE(harness_present("select_solid"));
    EXPECT_FALSE(harness_present("select_tool_wand")) << "the current tool is a label";
    ASSERT_TRUE(harness_click("select_done"));
    EXPECT_EQ(project_rastertool, 0);
    selection_tool = 2;
    cfg_seti(cfg_selectmode, 0);
}

} // namespace
