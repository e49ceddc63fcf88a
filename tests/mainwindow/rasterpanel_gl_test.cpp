// Raster editing in the real window, driven as a user would: a grey ramp
// PNG loaded through Add Layer, raster editing switched on, the levels
// graph's middle dragged up and applied, the project saved and
// read back here (its heights against the python reference curve through
// the dragged point), the brush size moved and found in config.dat after
// the quit. The levels panel after the drag and the area-selection panel are
// compared with their goldens; then a rectangle is selected on the canvas
// (one selection event, its pattern shown at once), a brush stroke shows on
// the canvas before its release (golden) and is applied on it, and Ctrl+Z
// brings back the canvas from before the stroke.
#include "mainwindow/realwindow.h"
#include "mainwindow/runproject.h"

#include "img/image.h"
#include "img/primal.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "sys/config.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr double rasterrun_startseconds = 120; // start-up under the sanitizers on a loaded machine
constexpr double rasterrun_stepseconds = 90;
constexpr int rasterrun_ramp = 256;
// The pointer's rest over the status strip, off every panel and the view.
constexpr int rasterrun_restx = realwindow::width - 240, rasterrun_resty = realwindow::height - 17;

// A small canvas composes fast under the software renderer.
void rasterrun_configure(std::vector<uint8_t> &rec)
{
    auto puti = [&](int offset, int32_t v) { memcpy(rec.data() + offset, &v, 4); };
    auto putf = [&](int offset, float v) { memcpy(rec.data() + offset, &v, 4); };
    const float size[3] = {8.0f, 4.0f, 1.0f};
    for (int i = 0; i < 3; i++)
        putf(cfg_canvassize + 4 * i, size[i]);
    puti(cfg_ppi, 20);
    puti(cfg_units, 1);
    puti(cfg_projunits, 1);
}

// The raster of the first layer of a saved project, row 0.
std::vector<float> rasterrun_savedrow(const std::string &file)
{
    testlog_capture quiet;
    runproject_prepareload();
    std::vector<float> row;
    if (project_load(file.c_str(), 1) == 1 && project.layers[0].type == layer_raster && project.layers[0].data.img) {
        const image *img = project.layers[0].data.img;
        row.assign((const float *)img->pixels, (const float *)img->pixels + img->width);
    }
    project_reset();
    return row;
}

// The panels only: the view area between the columns and the status strip
// change from run to run, and so does the pulsing Apply.
std::vector<realwindow_rect> rasterrun_masks(realwindow &w, const char *glowing)
{
    int32_t left = 0, right = 0;
    memcpy(&left, cfg_defaults + cfg_leftpanelwidth, 4);
    memcpy(&right, cfg_defaults + cfg_rightpanelwidth, 4);
    const int strip = realwindow::height - 34;
    std::vector<realwindow_rect> masks = {{left, 38, realwindow::width - left - right, strip - 38},
                                          {0, strip, realwindow::width, 34}};
    if (const auto e = glowing ? w.element(glowing, rasterrun_stepseconds) : std::nullopt)
        masks.push_back({e->r.x - 4, e->r.y - 4, e->r.w + 8, e->r.h + 8});
    return masks;
}

bool rasterrun_matches(realwindow &w, const char *golden, const char *glowing)
{
    const std::vector<realwindow_rect> masks = rasterrun_masks(w, glowing);
    w.moveto(rasterrun_restx, rasterrun_resty); // nothing hot
    return w.matches(fs::path(KERFMILL_TESTS_DIR) / "mainwindow" / golden, masks, 60);
}

// Waits, within the frame bound, for two frames after the current one.
bool rasterrun_twoframes(realwindow &w)
{
    const long from = w.pointer().frame;
    for (int i = 0; i < 4500 && w.running(); i++) {
        if (w.pointer().frame >= from + 2)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A slider holds the pointer in relative mode while dragged, so the
// pointer is never seen where it is sent: the drag is pressed at the
// element's centre, moved by dx in steps each taken by frames of their
// own, and let go once a frame shows no button.
bool rasterrun_slide(realwindow &w, const std::string &name, int dx, int steps = 4)
{
    const auto e = w.element(name);
    if (!e || !w.press(e->cx(), e->cy(), 1))
        return false;
    for (int i = 0; i < steps; i++)
        if (!w.xdotool({"mousemove_relative", "--", std::to_string(dx / steps), "0"}) || !rasterrun_twoframes(w))
            return false;
    if (!w.xdotool({"mouseup", "1"}))
        return false;
    for (int i = 0; i < 4500 && w.running(); i++) {
        if (w.pointer().buttons == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The value a slider of that range showed when it was let go last, from
// the log after byte from; -1 when none was let go.
float rasterrun_released(const std::string &log, size_t from, const char *range)
{
    float value = -1.0f;
    for (size_t at = log.find("valueslider[", from); at != std::string::npos; at = log.find("valueslider[", at + 1)) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t v = line.find(" value:");
        if (v != std::string::npos && line.find(range) != std::string::npos)
            value = strtof(line.c_str() + v + 7, nullptr);
    }
    return value;
}

fs::path rasterrun_golden(const char *name)
{
    return fs::path(KERFMILL_TESTS_DIR) / "mainwindow" / name;
}

int rasterrun_count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        n++;
    return n;
}

// A left drag in steps, each seen by a frame with the button held, left
// held at its end.
bool rasterrun_hold(realwindow &w, int x0, int y0, int x1, int y1, int steps)
{
    if (!w.press(x0, y0, 1))
        return false;
    for (int i = 1; i <= steps; i++) {
        const int x = x0 + (x1 - x0) * i / steps, y = y0 + (y1 - y0) * i / steps;
        if (!w.moveto(x, y) || !w.pointerseen(x, y, 1))
            return false;
    }
    return true;
}

// Loads the picture the file dialog answers as the first layer through Add
// Layer and turns on its raster editing.
testing::AssertionResult rasterrun_editpicture(realwindow &win)
{
    if (!win.started() || !win.element("canvas_addlayer", rasterrun_startseconds))
        return testing::AssertionFailure() << win.why;
    const size_t from = win.log().size();
    if (!win.click("canvas_addlayer") || !win.click("addlayer_loadraster"))
        return testing::AssertionFailure() << win.why;
    if (!win.waitlog("...loaded image to layer[00]", 60, from))
        return testing::AssertionFailure() << win.log().substr(from);
    if (!win.element("rasterlayer_edit_enable", rasterrun_stepseconds) || !win.click("rasterlayer_edit_enable"))
        return testing::AssertionFailure() << win.why << win.tail();
    return testing::AssertionSuccess();
}

} // namespace

TEST(RasterRun, LevelsDraggedAppliedSavedAndBrushSizeKept)
{
    testfolder work{"rasterrun"};
    const std::string ramp = (work.path / "ramp.png").string(), saved = (work.path / "levels.kfm").string();
    ASSERT_EQ(testchild_run({"/usr/bin/convert", "-size", "64x256", "gradient:white-black", "-rotate", "90",
                             "-depth", "8", "-colorspace", "Gray", "-define", "png:color-type=0", ramp},
                            60),
              0)
        << "ImageMagick's convert is needed";
    realwindow_options opt;
    opt.dialogpaths = ramp + "\n" + saved;
    opt.configure = rasterrun_configure;
    realwindow win(opt);
    ASSERT_TRUE(rasterrun_editpicture(win));
    size_t from = win.log().size();
    ASSERT_TRUE(win.element("raster_adjustlevels", rasterrun_stepseconds)) << win.why;
    ASSERT_TRUE(win.click("raster_adjustlevels")) << win.why;

    // A press in the graph's middle adds a point; dragging it up raises it.
    const auto graph = win.element("levels_graph", rasterrun_stepseconds);
    ASSERT_TRUE(graph) << win.why;
    const realwindow_rect g = graph->r;
    const int x0 = g.x + g.w / 2, y0 = g.y + g.h / 2, y1 = g.y + g.h / 4;
    ASSERT_TRUE(win.dragat(x0, y0, x0, y1)) << win.why;
    const float px = (float)(x0 - g.x) / (float)g.w, py = 1.0f - (float)(y1 - g.y) / (float)g.h;
    EXPECT_TRUE(rasterrun_matches(win, "rasterpanel_levels.png", "levels_apply")) << win.why;
    from = win.log().size();
    ASSERT_TRUE(win.click("levels_apply")) << win.why;
    ASSERT_TRUE(win.waitlog("raster-layer adjust levels done", rasterrun_stepseconds, from)) << win.log().substr(from);
    from = win.log().size();
    // The toolbar's save: a Ctrl+S sent by xdotool can be lost on a loaded machine.
    ASSERT_TRUE(win.click("project_save")) << win.why;
    ASSERT_TRUE(win.waitlog("...saved project", rasterrun_stepseconds, from)) << win.log().substr(from);

    // The brush size slider dragged right, then the area-selection panel.
    ASSERT_TRUE(win.element("raster_manualbrush", rasterrun_stepseconds)) << win.why;
    ASSERT_TRUE(win.click("raster_manualbrush")) << win.why;
    ASSERT_TRUE(win.element("brush_size", rasterrun_stepseconds)) << win.why;
    ASSERT_TRUE(rasterrun_slide(win, "brush_size", 60)) << win.why;
    ASSERT_TRUE(win.click("brush_done")) << win.why;
    ASSERT_TRUE(win.element("raster_areaselection", rasterrun_stepseconds)) << win.why;
    ASSERT_TRUE(win.click("raster_areaselection")) << win.why;
    ASSERT_TRUE(win.element("select_done", rasterrun_stepseconds)) << win.why;
    EXPECT_TRUE(rasterrun_matches(win, "rasterpanel_selection.png", nullptr)) << win.why;

    // The rectangle tool and a drag from the middle of the layer (the
    // camera looks at the canvas centre) down to the right: one selection,
    // whose pattern shows on the canvas.
    const int cx = realwindow::width / 2, cy = realwindow::height / 2;
    // The rectangle is the panel's first tool, shown as a plain label while
    // it is the current one; a button when another tool was left current.
    if (win.element("select_tool_rect", 3)) {
        ASSERT_TRUE(win.click("select_tool_rect")) << win.why;
    }
    const fs::path unselected = work.path / "unselected.png";
    ASSERT_TRUE(win.screenshot(unselected)) << win.why;
    from = win.log().size();
    ASSERT_TRUE(win.dragat(cx - 40, cy - 5, cx + 80, cy + 45)) << win.why;
    ASSERT_TRUE(win.waitlog("queuing event: raster selection", rasterrun_stepseconds, from)) << win.tail();
    std::this_thread::sleep_for(std::chrono::seconds(1)); // a second event would be queued by now
    const std::string selecting = win.log().substr(from);
    EXPECT_EQ(rasterrun_count(selecting, "[ STATUS ] started raster selection"), 1) << selecting;
    EXPECT_EQ(rasterrun_count(selecting, "queuing event: raster selection"), 1) << selecting;
    const std::vector<realwindow_rect> strip = {{0, realwindow::height - 34, realwindow::width, 34}};
    ASSERT_TRUE(win.moveto(rasterrun_restx, rasterrun_resty)) << win.why;
    // Outside the selected rectangle the canvas takes the red pattern:
    // thousands of its pixels change (none did while the view waited for
    // another reason to be drawn).
    EXPECT_TRUE(win.against(unselected, strip, rasterrun_stepseconds, work.path,
                                  [](long n) { return n > 5000; }))
        << win.why;
    EXPECT_TRUE(win.matches(rasterrun_golden("rasterpanel_rectselect.png"), strip, rasterrun_stepseconds)) << win.why;

    // The manual brush: the picture before a stroke, the stroke on the
    // canvas while the button is still held, its apply on the release.
    ASSERT_TRUE(win.click("select_done")) << win.why;
    ASSERT_TRUE(win.element("raster_manualbrush", rasterrun_stepseconds)) << win.why;
    ASSERT_TRUE(win.click("raster_manualbrush")) << win.why;
    ASSERT_TRUE(win.element("brush_done", rasterrun_stepseconds)) << win.why;
    ASSERT_TRUE(win.moveto(rasterrun_restx, rasterrun_resty)) << win.why;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Undo lights the redo button: the toolbar is left out of this pair.
    int32_t leftpanel = 0;
    memcpy(&leftpanel, cfg_defaults + cfg_leftpanelwidth, 4);
    std::vector<realwindow_rect> undone = strip;
    undone.push_back({leftpanel, 0, realwindow::width - leftpanel, 40});
    const fs::path before = work.path / "beforestroke.png";
    ASSERT_TRUE(win.screenshot(before)) << win.why;
    from = win.log().size();
    // A stroke from left of the selection into it.
    ASSERT_TRUE(rasterrun_hold(win, cx - 70, cy + 10, cx + 50, cy + 10, 8)) << win.why;
    // The brush samples the pointer by the clock and carries momentum, so
    // where the stroke's end settles moves by a pixel or two with the
    // frames a loaded machine manages: a few dozen edge pixels may differ.
    EXPECT_TRUE(win.matches(rasterrun_golden("rasterpanel_stroke.png"), strip, rasterrun_stepseconds, 40)) << win.why;
    EXPECT_EQ(win.log().find("apply strokes...", from), std::string::npos) << "applied before the release";
    ASSERT_TRUE(win.release(cx + 50, cy + 10, 1)) << win.why;
    ASSERT_TRUE(win.waitlog("apply strokes...", rasterrun_stepseconds, from)) << win.tail();
    ASSERT_TRUE(win.waitlog("queuing event: layer data", rasterrun_stepseconds, from)) << win.tail();
    ASSERT_TRUE(win.moveto(rasterrun_restx, rasterrun_resty)) << win.why;

    // Ctrl+Z: the canvas as it was before the stroke. A Ctrl+Z lost by a
    // loaded X server is made good by the toolbar's undo button.
    from = win.log().size();
    const bool keyed = win.key("ctrl+z") && win.waitlog("applying event: layer data", 15, from);
    if (!keyed) {
        ASSERT_TRUE(win.click("canvas_undo")) << win.why;
        ASSERT_TRUE(win.waitlog("applying event: layer data", rasterrun_stepseconds, from)) << win.tail();
        ASSERT_TRUE(win.moveto(rasterrun_restx, rasterrun_resty)) << win.why;
    }
    printf("the stroke undone by %s\n", keyed ? "Ctrl+Z" : "the toolbar's undo button");
    // The undo record keeps the heights at 16 bits, a step that can tip a
    // pixel or two on an edge of the shading.
    EXPECT_TRUE(win.against(before, undone, rasterrun_stepseconds, work.path,
                                  [](long n) { return n <= 8; }))
        << win.why;

    const fs::path config = win.userfolder() / "config.dat";
    EXPECT_EQ(win.end(), 0);
    EXPECT_EQ(win.asanreport(), "");

    // The saved heights against the reference Linear curve through the
    // dragged point, within the project encoding's error.
    std::ostringstream request;
    request << "0 3 0 0 " << px << " " << py << " 1 1\n";
    const std::vector<double> curve = testchild_asknumbers("mainwindow/levels_reference.py", request.str());
    ASSERT_FALSE(curve.empty()) << "/usr/bin/python3 with python3-numpy is needed";
    auto reference = [&](double x) {
        for (size_t k = 2; k + 1 < curve.size(); k += 2)
            if (x <= curve[k] && curve[k] > curve[k - 2])
                return curve[k - 1] + (curve[k + 1] - curve[k - 1]) * (x - curve[k - 2]) / (curve[k] - curve[k - 2]);
        return curve.back();
    };
    const std::vector<float> row = rasterrun_savedrow(saved);
    ASSERT_EQ((int)row.size(), rasterrun_ramp);
    const double bound = 2.0 * primal_versions[primal_version].threshold;
    for (int i = 0; i < rasterrun_ramp; i++)
        EXPECT_NEAR(row[i], reference(i / 255.0), bound) << "column " << i;

    // The brush size moved and went to config.dat with the quit.
    std::ifstream f(config, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), (size_t)cfg_size);
    float size = 0.0f;
    memcpy(&size, bytes.data() + cfg_brushsize, 4);
    EXPECT_GT(size, 0.1f + 0.004f) << "the slider moved right from the default";
    EXPECT_LE(size, 2.0f);
}

// The 2D tiling's column count dragged slowly, a pixel a frame: each
// frame's motion is far under half a step of the count, and the drag still
// adds up to whole steps. First a press and release without motion shows
// where the knob stands; then the same knob is dragged from there.
TEST(RasterRun, SlowTilingDragAddsUp)
{
    testfolder work{"rasterslow"};
    const std::string ramp = (work.path / "ramp.png").string();
    ASSERT_EQ(testchild_run({"/usr/bin/convert", "-size", "64x64", "gradient:white-black", "-depth", "8", "-colorspace",
                             "Gray", "-define", "png:color-type=0", ramp},
                            60),
              0)
        << "ImageMagick's convert is needed";
    realwindow_options opt;
    opt.dialogpaths = ramp;
    opt.configure = rasterrun_configure;
    realwindow win(opt);
    ASSERT_TRUE(rasterrun_editpicture(win));
    size_t from = win.log().size();
    ASSERT_TRUE(win.element("raster_2dtiling", rasterrun_stepseconds)) << win.why;
    ASSERT_TRUE(win.click("raster_2dtiling")) << win.why;
    const auto cols = win.atrest("tile2d_cols", rasterrun_stepseconds);
    ASSERT_TRUE(cols) << win.why;

    const char *range = "(min:1.000000 max:16.000000)";
    from = win.log().size();
    ASSERT_TRUE(rasterrun_slide(win, "tile2d_cols", 0, 1)) << win.why;
    ASSERT_TRUE(win.waitlog(range, rasterrun_stepseconds, from)) << win.tail();
    const float grabbed = rasterrun_released(win.log(), from, range);
    ASSERT_GE(grabbed, 1.0f) << win.log().substr(from);
    // The track is the box less 2 x 20 px of ends and its padding: a count
    // step is (track / 15) px, over 8 px on this panel.
    constexpr int pixels = 40;
    from = win.log().size();
    ASSERT_TRUE(rasterrun_slide(win, "tile2d_cols", pixels, pixels)) << win.why;
    ASSERT_TRUE(win.waitlog(range, rasterrun_stepseconds, from)) << win.tail();
    const float dragged = rasterrun_released(win.log(), from, range);
    const float track = (float)cols->r.w - 40.0f;
    EXPECT_GE(dragged, grabbed + 2.0f) << "dragged " << pixels << " px along a track of about " << track
                                       << " px:\n" << win.log().substr(from);
    EXPECT_NEAR(dragged - grabbed, pixels * 15.0f / track, 1.5f);
    EXPECT_EQ(win.end(), 0);
    EXPECT_EQ(win.asanreport(), "");
}
