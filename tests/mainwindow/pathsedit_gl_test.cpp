// Path editing in the real window, driven as a user would, in one program
// start: a paths-layer loaded from a two-rectangle SVG through Add Layer is
// put in path-editing mode, subdivided and the subdivision undone with
// Ctrl+Z; editing ends and Shapes From Paths generates a raster-layer. The
// project saved with Ctrl+S is read back here: the path has its original
// knots and the raster-layer is there. The Edit Paths toolbar and the Shapes
// From Paths dialog are compared with their goldens.
#include "mainwindow/realwindow.h"
#include "mainwindow/runproject.h"

#include "mainwindow/dialogs.h"
#include "mainwindow/importfixtures.h"

#include "geom/path.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "sys/config.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace fs = std::filesystem;

constexpr double editrun_startseconds = 120; // start-up under the sanitizers on a loaded machine
constexpr double editrun_stepseconds = 90;
// Two closed rectangles of four corners, the first knot repeated at the end.
constexpr int editrun_knots = 10;

struct editrun_saved {
    bool loaded = false;
    int knots = -1;
    int rasters = 0;
};

editrun_saved editrun_read(const std::string &file)
{
    editrun_saved out;
    testlog_capture quiet;
    runproject_prepareload();
    out.loaded = project_load(file.c_str(), 1) == 1;
    for (const project_layer &l : project.layers) {
        if (l.type == layer_paths && l.data.pth)
            out.knots = l.data.pth->knum;
        out.rasters += l.type == layer_raster;
    }
    project_reset();
    return out;
}

// Everything outside the rectangle masked.
std::vector<realwindow_rect> editrun_around(const realwindow_rect &r)
{
    const int W = realwindow::width, H = realwindow::height;
    return {{0, 0, W, r.y}, {0, r.y + r.h, W, H - r.y - r.h}, {0, r.y, r.x, r.h}, {r.x + r.w, r.y, W - r.x - r.w, r.h}};
}

// The box of a window's elements.
realwindow_rect editrun_windowbox(const realwindow_elements &e, int window)
{
    int x0 = realwindow::width, y0 = realwindow::height, x1 = 0, y1 = 0;
    for (const realwindow_element &i : e.items)
        if (i.window == window) {
            x0 = std::min(x0, i.r.x), y0 = std::min(y0, i.r.y);
            x1 = std::max(x1, i.r.x + i.r.w), y1 = std::max(y1, i.r.y + i.r.h);
        }
    return {x0 - 4, y0 - 4, x1 - x0 + 8, y1 - y0 + 8};
}

// The key, and the toolbar button that does the same when a loaded X
// server lost the key; true once the log shows the line.
bool editrun_keyor(realwindow &w, const char *combo, const char *button, const char *logged)
{
    const size_t from = w.log().size();
    if (w.key(combo) && w.waitlog(logged, 15, from))
        return true;
    printf("%s lost: %s clicked\n", combo, button);
    return w.click(button) && w.waitlog(logged, editrun_stepseconds, from);
}

} // namespace

TEST(PathsEditRun, SubdivideUndoAndShapesFromPaths)
{
    testfolder work{"pathseditrun"};
    const std::string folder = work.path.string(), saved = folder + "/saved.kfm";
    fixtures_make(folder, {"svg", folder, "100"}, "loader_fixtures.py");
    realwindow_options opt;
    opt.dialogpaths = folder + "/rects.svg\n" + saved;
    opt.msgboxanswers = "ok,ok,ok,ok";
    realwindow w(opt);
    ASSERT_TRUE(w.started()) << w.why;
    ASSERT_TRUE(w.element("canvas_addlayer", editrun_startseconds)) << w.why;
    size_t from = w.log().size();
    ASSERT_TRUE(w.click("canvas_addlayer")) << w.why;
    ASSERT_TRUE(w.click("addlayer_loadpaths")) << w.why;
    ASSERT_TRUE(w.waitlog(" paths-layer(s) (", editrun_stepseconds, from)) << w.log().substr(from);

    // Editing: the layer selected, the toolbar, a subdivision and its undo.
    if (!w.element("pathslayer_edit_enable", 5)) {
        ASSERT_TRUE(w.element("layer00", editrun_stepseconds)) << w.why;
        ASSERT_TRUE(w.click("layer00")) << w.why;
    }
    ASSERT_TRUE(w.element("pathslayer_edit_enable", editrun_stepseconds)) << w.why;
    ASSERT_TRUE(w.click("pathslayer_edit_enable")) << w.why;
    ASSERT_TRUE(w.element("paths_subdivide", editrun_stepseconds)) << w.why;
    const int strip = realwindow::height - 34;
    const int right = realwindow::width - 360;
    const fs::path goldens = fs::path(KERFMILL_TESTS_DIR) / "mainwindow";
    EXPECT_TRUE(w.matches(goldens / "pathsedit_toolbar.png",
                          editrun_around({right, 40, realwindow::width - right, strip - 40}), 60))
        << w.why;
    ASSERT_TRUE(w.click("paths_subdivide")) << w.why;
    ASSERT_TRUE(w.element("psubdiv_apply", editrun_stepseconds)) << w.why;
    from = w.log().size();
    ASSERT_TRUE(w.click("psubdiv_apply")) << w.why;
    ASSERT_TRUE(w.waitlog("subdivided 2 paths", editrun_stepseconds, from)) << w.log().substr(from);
    ASSERT_TRUE(editrun_keyor(w, "ctrl+z", "canvas_undo", "applying event: layer data")) << w.why;
    ASSERT_TRUE(w.element("psubdiv_done", editrun_stepseconds)) << "the undo leaves the panel open: " << w.why;
    // Subdivided again and left: the undo then takes the subdivision back
    // and leaves path editing off, its panel closed.
    from = w.log().size();
    ASSERT_TRUE(w.click("psubdiv_apply")) << w.why;
    // The status line is the same as before, and logged once.
    ASSERT_TRUE(w.waitlog("queuing event: layer data", editrun_stepseconds, from)) << w.log().substr(from);
    ASSERT_TRUE(w.click("psubdiv_done")) << w.why;
    ASSERT_TRUE(w.element("paths_done", editrun_stepseconds)) << w.why;
    ASSERT_TRUE(w.click("paths_done")) << w.why;
    ASSERT_TRUE(w.element("pathslayer_edit_enable", editrun_stepseconds)) << w.why;
    from = w.log().size();
    ASSERT_TRUE(editrun_keyor(w, "ctrl+z", "canvas_undo", "applying event: layer data")) << w.why;
    ASSERT_TRUE(w.waitframes(2)) << w.why;
    const realwindow_elements after = w.elements();
    EXPECT_NE(after.find("pathslayer_edit_enable"), nullptr) << "the undo put the window back into path editing";
    EXPECT_EQ(after.find("pathslayer_edit_disable"), nullptr);
    EXPECT_EQ(after.find("psubdiv_apply"), nullptr) << "the undo opened the Subdivide panel";

    // Shapes From Paths.
    ASSERT_TRUE(w.element("pathslayer_shapesfrompaths", editrun_stepseconds)) << w.why;
    ASSERT_TRUE(w.click("pathslayer_shapesfrompaths")) << w.why;
    ASSERT_TRUE(w.element("shapesfrompaths_generate", editrun_stepseconds)) << w.why;
    const realwindow_rect dialog = editrun_windowbox(w.elements(), dialogs_windowbase + 15);
    EXPECT_TRUE(w.matches(goldens / "pathsedit_shapes.png", editrun_around(dialog), 60)) << w.why;
    from = w.log().size();
    ASSERT_TRUE(w.click("shapesfrompaths_generate")) << w.why;
    ASSERT_TRUE(w.waitlog("...created raster-layer", editrun_stepseconds, from)) << w.log().substr(from);
    ASSERT_TRUE(w.click("shapesfrompaths_done")) << w.why;

    ASSERT_TRUE(editrun_keyor(w, "ctrl+s", "project_save", "...saved project")) << w.why;
    EXPECT_EQ(w.end(), 0);
    EXPECT_EQ(w.asanreport(), "");

    const editrun_saved s = editrun_read(saved);
    ASSERT_TRUE(s.loaded);
    EXPECT_EQ(s.knots, editrun_knots);
    EXPECT_EQ(s.rasters, 1);
}
