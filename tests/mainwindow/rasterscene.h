// Test helper for the raster-edit panels: the real main window in the
// headless harness over one selected raster-layer shown in the current
// group, with the layers panel drawn (its actions hold the raster switch),
// fresh history rings and no preview waiting. The view's part in the
// preview hand-over is played by idle(), which takes each request.
#pragma once
#include "mainwindow/layerspanel.h"
#include "mainwindow/rasterpanel.h"
#include "project/brush.h"
#include "project/rasteredit.h"
#include "shellscene.h"

class RasterScene : public ShellScene {
protected:
    int layer = -1;
    void SetUp() override
    {
        ShellScene::SetUp();
        mainwindow_panels[panel_canvas] = layerspanel_draw;
        memset(rasterpanel_history, 0, sizeof(rasterpanel_history));
        rasterpanel_browse = 0;
        rasterpanel_pending = 0;
        raster_previewrefresh = 0;
        project_release(owner_compose);
        layer_gentex.store(0);
        harness_rec.boxanswer = 1;
        harness_rec.boxes.clear();
        layer = rasterlayer(0.2f);
        ASSERT_GE(layer, 0);
        project.layers[layer].groups = 1; // shown in the current group
        selectlayer(layer);
        harness_frame();
    }
    void TearDown() override
    {
        project_release(owner_compose);
        project_rastertool = -1;
        ShellScene::TearDown();
    }
    // Raster editing on, as its switch does, with the mode's first picture
    // taken by the view.
    static void editmode()
    {
        project_rasterselect(1);
        raster_previewrefresh = 0;
        harness_frame();
    }
    // A toolbar button clicked on a fresh frame.
    static void enter(const char *button)
    {
        harness_frame();
        ASSERT_TRUE(harness_click(button)) << button;
        harness_frame();
    }
    // Frames in which the view takes each preview; the previews sent.
    static int idle(int frames = 2)
    {
        int sent = 0;
        for (int i = 0; i < frames; i++) {
            raster_previewrefresh = 0;
            harness_frame();
            sent += raster_previewrefresh;
            raster_previewrefresh = 0;
        }
        return sent;
    }
};
