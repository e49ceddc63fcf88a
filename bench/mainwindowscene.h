// The main window on the recording table for the benchmarks: a 1280 x 800
// frame, the pass aimed at the real window with the panels the program's
// start registers (the harness skips it) and a project mode; the canvas
// benchmarks fill the layer table, all 64 slots, and empty it afterwards.
#pragma once
#include "guiscene.h"
#include "mainwindow/layerspanel.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/operations.h"
#include "project/layer.h"
#include "project/project.h"
#include "view/modes.h"

inline void mainwindowscene_start(int mode)
{
    harness_start();
    sys_drawable[0] = 1280;
    sys_drawable[1] = 800;
    gui_mainwindowpass = gui_mainwindow;
    mainwindow_panels[panel_canvas] = layerspanel_draw;
    mainwindow_panels[panel_operations] = operations_panel;
    projectmode = mode;
}

inline void mainwindowscene_filllayers()
{
    for (int i = 0; i < project_maxlayers; i++)
        project_layeralloc(layer_raster);
}

inline void mainwindowscene_freelayers()
{
    for (int i = 0; i < project_maxlayers; i++)
        project_layerfree(i);
}
