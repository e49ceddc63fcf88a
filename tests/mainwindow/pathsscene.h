// Test helper: the main window of the headless harness set up for the
// paths-layer panels and dialogs: the layers panel in its place, the
// configuration's defaults, inch units at scale 1 and no recorded boxes;
// and the curves of a path in their list order.
#pragma once
#include "geom/path.h"
#include "geom/pathorder.h"
#include "mainwindow/layerspanel.h"
#include "shellscene.h"
#include "sys/config.h"

#include <vector>

class PathsScene : public ShellScene {
protected:
    void SetUp() override
    {
        ShellScene::SetUp();
        mainwindow_panels[panel_canvas] = layerspanel_draw;
        cfg_setbytes(0, cfg_defaults, cfg_size);
        project.scale = 1.0f;
        harness_rec.boxes.clear();
    }
    static std::vector<int> curves(const path *p) { return pathorder_curves(p); }
};
