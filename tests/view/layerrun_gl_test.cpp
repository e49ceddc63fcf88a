// Layer handles, merge-down and undo as a new user meets them: the program
// opens a project of two raster-layers in the flat top view on an X server
// of the test's own. The upper layer is clicked, and its centre handle
// dragged 100 pixels right in small quick steps: the layer moves by the
// whole drag times its drag scale (read from the log) and shows its tint
// and axes, the automatic backup holds the moved position (loaded here by
// this process's own loader), and undo brings back the picture from before
// the drag. Merge Down leaves one layer, and undo the two again, picture
// for picture.
#include "mainwindow/realwindow.h"
#include "view/runproject.h"

#include "img/image.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "project/undo.h"
#include "sys/config.h"
#include "sys/file.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

namespace {

constexpr double layerrun_startseconds = 120; // start-up under the sanitizers on a loaded machine
constexpr double layerrun_stepseconds = 60;   // one edit and its recomposition, under load
constexpr int layerrun_panel = 320;           // both side panels
const float layerrun_canvas[3] = {40.0f, 20.0f, 4.0f}; // inches: the project scale is 1
const float layerrun_upper[2] = {14.0f, 10.0f};       // the upper layer's centre

// The window pixel over a canvas point, by the framing's rule: the camera
// looks straight down at the canvas centre from the distance that fits 768
// pixels' worth of canvas (its width and half its depth) into the window's
// width, and the orthographic view spans twice that distance top to bottom.
void layerrun_pixel(double x, double y, int *px, int *py)
{
    const double distance = 768.0 / realwindow::width * (0.5 * layerrun_canvas[1] + layerrun_canvas[0]);
    const double perpixel = 2.0 * distance / realwindow::height;
    *px = (int)std::lround(0.5 * realwindow::width + (x - 0.5 * layerrun_canvas[0]) / perpixel);
    *py = (int)std::lround(0.5 * realwindow::height - (y - 0.5 * layerrun_canvas[1]) / perpixel);
}

// The upper layer's x in a project file, read by this process's loader.
float layerrun_savedx(const std::string &path)
{
    testlog_capture quiet;
    if (!sys_files)
        file_tablealloc();
    cfg_setbytes(0, cfg_defaults, cfg_size);
    project_selectiontexture = nullptr; // a reset's "selection" texture needs GL
    project_reset();
    float x = NAN;
    if (project_load(path.c_str(), 1) == 1 && project.layers[1].type == layer_raster)
        x = project.layers[1].pos[0];
    project_reset();
    return x;
}

} // namespace

TEST(LayerRun, DragBackupUndoAndMergeDown)
{
    namespace fs = std::filesystem;
    testfolder work{"layerrun"};
    const std::string file = (work.path / "twolayers.kfm").string();
    {
        testlog_capture quiet;
        runproject_start(layerrun_canvas, 10);
        ASSERT_EQ(runproject_dome(60, 40, 0.6f, 0.0f, 20.0f, 10.0f, 30.0f, 16.0f, 2.0f), 0);
        ASSERT_EQ(runproject_dome(40, 32, 1.0f, 0.0f, layerrun_upper[0], layerrun_upper[1], 10.0f, 8.0f, 3.0f), 1);
        ASSERT_GT(project_write(file.c_str(), nullptr), 0) << quiet.text();
        project_reset();
    }

    realwindow_options opt;
    opt.args = {file};
    opt.configure = [](std::vector<uint8_t> &rec) {
        auto put = [&](int offset, int32_t value) { memcpy(rec.data() + offset, &value, 4); };
        auto putf = [&](int offset, float value) { memcpy(rec.data() + offset, &value, 4); };
        runproject_flatview(rec, layerrun_panel);
        put(cfg_autobackup, 1);
        putf(cfg_backupinterval, 0.0f);
    };
    realwindow win(opt);
    ASSERT_TRUE(win.started()) << win.why;
    ASSERT_TRUE(win.waitlog("...loaded '", layerrun_startseconds)) << win.why << "\n" << win.log();
    size_t at = win.log().find("...loaded '");
    ASSERT_TRUE(win.waitlog("...project_setcanvasdepth done", layerrun_stepseconds, at)) << win.why;
    // The status line, and the toolbar: its undo, redo and save buttons
    // rightly show the edits made since the picture before them.
    const std::vector<realwindow_rect> masks = {{0, realwindow::height - 34, realwindow::width, 34},
                                                {layerrun_panel, 0, realwindow::width - layerrun_panel, 40}};
    const int restx = realwindow::width / 2, resty = realwindow::height - 80; // the empty view below the canvas

    // Pick the upper layer inside its area, off its centre.
    int cx, cy;
    layerrun_pixel(layerrun_upper[0], layerrun_upper[1], &cx, &cy);
    ASSERT_TRUE(win.clickat(cx - 30, cy - 20)) << win.why;
    ASSERT_TRUE(win.waitlog("...selected layer #01", layerrun_stepseconds)) << win.why << "\n" << win.tail();
    ASSERT_TRUE(win.moveto(restx, resty)) << win.why;
    std::this_thread::sleep_for(std::chrono::seconds(6));
    // The move buttons are plain labels while the selected layer's display
    // texture is refreshed, which can outlast the pause on a loaded machine:
    // the picture waits for the panel at rest, as every later one does.
    ASSERT_TRUE(win.element("canvas_moveuplayer", layerrun_stepseconds)) << win.why << "\n" << win.tail();
    // The frame that finds the texture ready owes the view one more redraw;
    // the picture is taken after it.
    ASSERT_TRUE(win.waitframes(2)) << win.why;
    const fs::path before = win.home.path / "before.png";
    ASSERT_TRUE(win.screenshot(before)) << win.why;

    // The centre handle dragged 100 pixels right in fifty steps of two,
    // given as fast as X takes them: a frame gathers several of them, and
    // every one must count. Two frames see the last step before the release.
    at = win.log().size();
    ASSERT_TRUE(win.press(cx, cy, 1)) << win.why << "\n" << win.tail();
    for (int i = 1; i <= 50; i++)
        ASSERT_TRUE(win.moveto(cx + 2 * i, cy)) << win.why;
    {
        const long from = win.pointer().frame;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (win.pointer().frame < from + 2 && std::chrono::steady_clock::now() < until && win.running())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(win.pointer().frame, from + 2) << "no frames after the drag";
    }
    ASSERT_TRUE(win.xdotool({"mouseup", "1"})) << win.why;
    ASSERT_TRUE(win.waitlog("gizmo: layer[01] dragged to (", layerrun_stepseconds, at)) << win.why;
    ASSERT_TRUE(win.moveto(restx, resty)) << win.why;
    std::string log = win.log().substr(at);
    std::smatch m;
    double moved = 0.0, motion = 0.0, scale = -1.0;
    int frames = 0;
    const std::regex step("handle 1 motion \\(([-0-9.]+), ([-0-9.]+)\\) x ([0-9.]+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), step); it != std::sregex_iterator(); ++it) {
        motion += std::stod((*it)[1]);
        moved += std::stod((*it)[1]) * std::stod((*it)[3]);
        if (scale < 0.0)
            scale = std::stod((*it)[3]);
        EXPECT_EQ(std::stod((*it)[3]), scale) << "the scale does not change with the frame's length";
        frames++;
    }
    RecordProperty("dragframes", frames);
    ASSERT_TRUE(std::regex_search(log, m, std::regex("dragged to \\(([-0-9.]+), ([-0-9.]+), ([-0-9.]+)\\)")));
    const double endx = std::stod(m[1]), endy = std::stod(m[2]);
    EXPECT_NEAR(motion, 100.0, 0.5) << "the pointer's whole way, as the frames saw it";
    EXPECT_NEAR(endx - layerrun_upper[0], moved, 1e-3) << log;
    EXPECT_NEAR(endx - layerrun_upper[0], 100.0 * scale, 1e-3) << "the whole drag moves the layer";
    EXPECT_NEAR(endy, layerrun_upper[1], 1e-3);
    EXPECT_GT(moved, 0.5);
    RecordProperty("moved", std::to_string(moved));
    const fs::path goldens = fs::path(KERFMILL_TESTS_DIR) / "view";
    // The moved layer is an unapplied change of the open Layer Properties
    // panel, whose Apply button pulses: it is masked in this picture.
    std::vector<realwindow_rect> movedmasks = masks;
    if (const auto apply = win.element("layer_apply")) {
        const realwindow_rect &r = apply->r;
        movedmasks.push_back({r.x - 4, r.y - 4, r.w + 8, r.h + 8});
    }
    EXPECT_TRUE(win.matches(goldens / "layerrun_moved.png", movedmasks, layerrun_stepseconds)) << win.why;

    // The pause is followed by the automatic backup, which holds the move.
    ASSERT_TRUE(win.waitlog("!!! backing up project !!!", layerrun_stepseconds, at)) << win.why << "\n" << win.tail();
    ASSERT_TRUE(win.waitlog("...saved backup (", layerrun_stepseconds, win.log().find("!!! backing up project !!!", at)))
        << win.why;
    const fs::path backup = win.userfolder() / "backup.kfm";
    const fs::path copy = win.home.path / "backup-copy.kfm";
    fs::copy_file(backup, copy, fs::copy_options::overwrite_existing);
    EXPECT_NEAR(layerrun_savedx(copy.string()), endx, 1e-4);

    // Undo: the picture from before the drag. Ctrl+Z may be lost by a
    // loaded X server; the toolbar's undo button then does the same.
    auto undo = [&](const char *event) {
        size_t from = win.log().size();
        bool keyed = win.key("ctrl+z") && win.waitlog(event, 15, from);
        printf("%s: undone by %s\n", event, keyed ? "Ctrl+Z" : "the toolbar's undo button");
        if (!keyed) {
            EXPECT_TRUE(win.click("canvas_undo")) << win.why;
            EXPECT_TRUE(win.waitlog(event, layerrun_stepseconds, from)) << win.why;
            EXPECT_TRUE(win.moveto(restx, resty)) << win.why;
        }
    };
    undo("applying event: layer state");
    EXPECT_TRUE(win.matches(before, masks, layerrun_stepseconds)) << win.why;

    // Merge Down: one layer; undo: both again, as before.
    at = win.log().size();
    ASSERT_TRUE(win.click("canvas_mergedownlayer")) << win.why;
    ASSERT_TRUE(win.moveto(restx, resty)) << win.why;
    ASSERT_TRUE(win.waitlog("merged size.z:", layerrun_stepseconds, at)) << win.why << "\n" << win.tail();
    EXPECT_TRUE(win.matches(goldens / "layerrun_merged.png", masks, layerrun_stepseconds)) << win.why;
    undo("applying event: layer mergedown");
    EXPECT_TRUE(win.matches(before, masks, layerrun_stepseconds)) << win.why;

    EXPECT_EQ(win.end(), 0);
    EXPECT_EQ(win.asanreport(), "");
}
