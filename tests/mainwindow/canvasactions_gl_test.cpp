// The canvas actions in the real window, driven as a new user would, in one
// program start: Fit Canvas to Layers with a margin dragged on its slider,
// the project saved through the File menu and read back here with the
// margin the program logged; Export Image to a ".png"; a model loaded and
// Scale by Geometry opened. The two dialogs are compared with their goldens,
// with the view area around them and the status strip masked.
#include "mainwindow/realwindow.h"
#include "mainwindow/runproject.h"

#include "mainwindow/dialogs.h"
#include "mainwindow/importfixtures.h"
#include "mainwindow/mainwindow.h"

#include "gui/dialog.h"
#include "img/image.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "sys/config.h"
#include "testlog.h"
#include "testpng.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr double actionsrun_startseconds = 120; // start-up under the sanitizers on a loaded machine
constexpr double actionsrun_stepseconds = 90;
const float actionsrun_layerpos[3] = {3.0f, 2.0f, 0.0f}, actionsrun_layersize[3] = {2.0f, 1.0f, 0.5f};

// The small project with one raster-layer.
bool actionsrun_writeproject(const std::string &file)
{
    runproject_reset();
    const int s = project_layeralloc(layer_raster);
    if (s < 0)
        return false;
    image *img = img_allocfloat("actionsrun", 16, 8);
    for (int p = 0; p < 128; p++)
        ((float *)img->pixels)[p] = 0.5f;
    project_layer &l = project.layers[s];
    l.data.img = img;
    l.groups = 1;
    l.aspect = 0.5f;
    memcpy(l.pos, actionsrun_layerpos, 12);
    memcpy(l.size, actionsrun_layersize, 12);
    const bool written = project_write(file.c_str(), nullptr) > 0;
    project_reset();
    return written;
}

// The canvas size of a saved project, read by this process's loader.
bool actionsrun_readsize(const std::string &file, float size[3])
{
    testlog_capture quiet;
    runproject_prepareload();
    const bool loaded = project_load(file.c_str(), 1) == 1;
    memcpy(size, project.size, 12);
    project_reset();
    return loaded;
}

// The view area and the status strip, but for the dialog's window: the
// box around the dialog's elements as the element file gives them.
std::vector<realwindow_rect> actionsrun_masks(const realwindow_elements &e, int dialog)
{
    const int left = 280, right = 360, top = (int)mainwindow_toolbarheight;
    const int status = (int)mainwindow_statusheight, w = realwindow::width, h = realwindow::height;
    const realwindow_rect box = realwindow_windowbox(e, dialogs_windowbase + dialog, w, h);
    const int x0 = box.x, y0 = box.y, x1 = box.x + box.w, y1 = box.y + box.h;
    const int bottom = h - status;
    std::vector<realwindow_rect> masks = {
        {left, top, w - left - right, std::max(0, y0 - top)},
        {left, y1, w - left - right, std::max(0, bottom - y1)},
        {left, y0, std::max(0, x0 - left), y1 - y0},
        {x1, y0, std::max(0, w - right - x1), y1 - y0},
        {0, bottom, w, status},
    };
    // The loaded model is fitted to the canvas that the margin drag made,
    // and that relative drag's length hangs on how the X server groups the
    // motion: the model's size and origin read-outs are masked here and
    // checked in the saved file instead.
    if (dialog == dialog_scale)
        masks.push_back({w - right + 40, top + 60, 220, 150});
    return masks;
}

// Clicks the named element once it stands at one place in two frames: the
// left column lays itself out again after a load, a selection or a dialog's
// close, and a click at the place of an earlier frame finds another row.
bool actionsrun_click(realwindow &win, const std::string &name)
{
    const auto e = win.atrest(name, actionsrun_stepseconds);
    return e && win.clickat(e->cx(), e->cy());
}

// Waits until the dialog is open and its window has the same box in the
// element files of two frames; win.last is then a file that shows it so. A
// dialog's first frame still has the height of the window before it, and
// masks taken from that frame would cover the wrong pixels for good.
bool actionsrun_dialog(realwindow &win, int dialog)
{
    long seenframe = -1;
    realwindow_rect seen;
    return win.waitelements(
        [&](const realwindow_elements &e) {
            if (e.dialog != dialog) {
                seenframe = -1;
                return false;
            }
            const realwindow_rect box =
                realwindow_windowbox(e, dialogs_windowbase + dialog, realwindow::width, realwindow::height);
            const bool same = seenframe >= 0 && e.frame != seenframe && box.x == seen.x && box.y == seen.y &&
                              box.w == seen.w && box.h == seen.h;
            if (seenframe < 0 || e.frame != seenframe) {
                seenframe = e.frame;
                seen = box;
            }
            return same;
        },
        actionsrun_stepseconds);
}

// Waits until a frame has seen no button held, at most 90 s.
bool actionsrun_released(realwindow &win)
{
    for (int i = 0; i < 900; i++) {
        if (win.pointer().buttons == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The margin the program logged for its last fit, -1 when none.
float actionsrun_margin(const std::string &log)
{
    const size_t at = log.rfind("fitcanvas margin: ");
    return at == std::string::npos ? -1.0f : std::stof(log.substr(at + 18));
}

} // namespace

TEST(CanvasActionsRun, FitExportAndScaleByGeometry)
{
    testfolder work{"actionsrun"};
    const std::string folder = work.path.string();
    const std::string file = folder + "/one.kfm", saved = folder + "/fitted.kfm", png = folder + "/canvas.png";
    {
        testlog_capture quiet;
        ASSERT_TRUE(actionsrun_writeproject(file)) << quiet.text();
    }
    fixtures_make(folder, {"stl", folder}, "loader_fixtures.py");
    realwindow_options opt;
    opt.args = {file};
    // Save As, the heightmap export, then the model's open dialog.
    opt.dialogpaths = saved + "\n" + png + "\n" + folder + "/solid_binary.stl";
    realwindow win(opt);
    ASSERT_TRUE(win.started()) << win.why;
    ASSERT_TRUE(win.waitlog("...loaded '", actionsrun_startseconds)) << win.why << "\n" << win.log();

    // Fit Canvas to Layers: its dialog, a margin dragged on the slider, Apply.
    ASSERT_TRUE(actionsrun_click(win, "canvas_fittolayers")) << win.why;
    ASSERT_TRUE(actionsrun_dialog(win, dialog_fit)) << win.why << win.tail();
    ASSERT_TRUE(win.last.find("fitcanvas_apply")) << "the dialog shows its Apply";
    const auto fitmasks = actionsrun_masks(win.last, dialog_fit);
    ASSERT_TRUE(win.moveto(realwindow::width - 240, realwindow::height - 17)) << win.why;
    EXPECT_TRUE(win.matches(fs::path(KERFMILL_TESTS_DIR) / "mainwindow" / "fitscale_fit.png", fitmasks, 60))
        << win.why;
    // The slider holds the pointer in relative mode while dragged, so the
    // drag is relative motion, and the pointer's place is not waited for.
    const auto slider = win.atrest("fitcanvas_margin");
    ASSERT_TRUE(slider) << win.why;
    ASSERT_TRUE(win.press(slider->cx(), slider->cy(), 1)) << win.why;
    for (int i = 0; i < 6; i++) {
        ASSERT_TRUE(win.xdotool({"mousemove_relative", "--", "10", "0"})) << win.why;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(win.xdotool({"mouseup", "1"})) << win.why;
    ASSERT_TRUE(actionsrun_released(win)) << win.why;
    size_t from = win.log().size();
    ASSERT_TRUE(actionsrun_click(win, "fitcanvas_apply")) << win.why;
    ASSERT_TRUE(win.waitlog("queuing event: fit canvas", actionsrun_stepseconds, from)) << win.tail();
    const float margin = actionsrun_margin(win.log().substr(from));
    EXPECT_GT(margin, 0.0f) << "the drag moved the slider";
    ASSERT_TRUE(actionsrun_click(win, "fitcanvas_done")) << win.why;
    ASSERT_TRUE(win.waitelements([](const realwindow_elements &e) { return e.dialog == 0; }, actionsrun_stepseconds))
        << win.why;

    // Saved through the File menu.
    from = win.log().size();
    ASSERT_TRUE(actionsrun_click(win, "menu_file")) << win.why;
    ASSERT_TRUE(actionsrun_click(win, "file_saveprojectas")) << win.why;
    ASSERT_TRUE(win.waitlog("...saved project", actionsrun_stepseconds, from)) << win.tail();

    // Export Image to a PNG of the canvas's pixels.
    from = win.log().size();
    ASSERT_TRUE(actionsrun_click(win, "canvas_exportimage")) << win.why;
    ASSERT_TRUE(win.waitlog("...saved heightmap", actionsrun_stepseconds, from)) << win.tail();
    int pw = 0, ph = 0;
    std::vector<float> values;
    EXPECT_TRUE(testpng_readgrey(png, pw, ph, values)) << png;
    EXPECT_GT(pw, 0);

    // A model-layer, selected by the load itself, then Scale by Geometry
    // from its actions.
    from = win.log().size();
    ASSERT_TRUE(actionsrun_click(win, "canvas_addlayer")) << win.why;
    ASSERT_TRUE(actionsrun_click(win, "addlayer_loadmodel")) << win.why;
    ASSERT_TRUE(win.waitlog("...loaded model layer[1]", actionsrun_stepseconds, from)) << win.tail();
    ASSERT_TRUE(win.waitlog("...selected layer #01", actionsrun_stepseconds, from)) << win.tail();
    ASSERT_TRUE(actionsrun_click(win, "modellayer_scalebygeometry")) << win.why << win.tail();
    ASSERT_TRUE(actionsrun_dialog(win, dialog_scale)) << win.why << win.tail();
    ASSERT_TRUE(win.last.find("scalebygeometry_apply")) << "the dialog shows its Apply";
    const auto scalemasks = actionsrun_masks(win.last, dialog_scale);
    ASSERT_TRUE(win.moveto(realwindow::width - 240, realwindow::height - 17)) << win.why;
    EXPECT_TRUE(win.matches(fs::path(KERFMILL_TESTS_DIR) / "mainwindow" / "fitscale_scale.png", scalemasks, 60))
        << win.why;
    EXPECT_EQ(win.end(), 0);
    EXPECT_EQ(win.asanreport(), "");

    float size[3] = {};
    ASSERT_TRUE(actionsrun_readsize(saved, size)) << saved;
    EXPECT_NEAR(size[0], actionsrun_layersize[0] + 2.0f * margin, 1e-4);
    EXPECT_NEAR(size[1], actionsrun_layersize[1] + 2.0f * margin, 1e-4);
    EXPECT_NEAR(size[2], actionsrun_layersize[2], 1e-4);
}
