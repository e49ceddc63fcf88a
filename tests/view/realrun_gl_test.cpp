// The viewport as a user meets it: the program opens a project written by
// its own writer (a large and a small raster-layer overlapping, a
// paths-layer of two curves, a hidden layer) in the 2D view with the
// orthographic projection and equal side panels, on an X server of the
// test's own. In that view a canvas point falls on the screen by a linear
// map from the framing camera, which the test works out itself: the canvas
// block outline must lie where it puts the canvas corners, a click where
// both raster-layers lie must pick the small one and take its box away, and
// a right click on empty canvas must drop the selection. The picture is
// held against a golden.
#include "mainwindow/realwindow.h"
#include "view/runproject.h"

#include "geom/path.h"
#include "img/image.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "sys/config.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr double realrun_startseconds = 120; // start-up under the sanitizers on a loaded machine
constexpr int realrun_panel = 320;            // both side panels
const float realrun_canvas[3] = {120.0f, 80.0f, 10.0f}; // inches: the project scale is 1

struct realrun_box {
    float pos[2], size[2];
};
const realrun_box realrun_large = {{45.0f, 40.0f}, {70.0f, 60.0f}};
const realrun_box realrun_small = {{55.0f, 45.0f}, {20.0f, 16.0f}};
const realrun_box realrun_paths = {{100.0f, 40.0f}, {30.0f, 60.0f}};
const realrun_box realrun_hidden = {{100.0f, 15.0f}, {20.0f, 10.0f}};

// A canvas point on the screen, by the framing's own rule: the camera looks
// straight down at the canvas centre from the distance that fits 768 pixels'
// worth of canvas (its width and half its depth) into the window's width;
// the orthographic view spans twice that distance from bottom to top, and
// equal panels leave the centre in the middle of the window.
struct realrun_view {
    double distance = 768.0 / realwindow::width * (0.5 * realrun_canvas[1] + realrun_canvas[0]);
    double sx(double x) const
    {
        return realwindow::width * 0.5 + (x - 0.5 * realrun_canvas[0]) * realwindow::height / (2.0 * distance);
    }
    double sy(double y) const
    {
        return realwindow::height * 0.5 - (y - 0.5 * realrun_canvas[1]) * realwindow::height / (2.0 * distance);
    }
};

image *realrun_raster(int w, int h, float height)
{
    image *img = img_allocfloat("realrun", w, h);
    for (int i = 0; i < w * h; i++)
        ((float *)img->pixels)[i] = height;
    return img;
}

void realrun_place(int slot, const realrun_box &b, float height)
{
    project_layer &l = project.layers[slot];
    l.pos[0] = b.pos[0];
    l.pos[1] = b.pos[1];
    l.pos[2] = 0.0f;
    l.size[0] = b.size[0];
    l.size[1] = b.size[1];
    l.size[2] = height;
    l.groups = 1;
}

// The project through the program's writer; the slots of the small and
// large raster-layers in *small and *large.
bool realrun_writeproject(const std::string &file, int *small, int *large)
{
    runproject_start(realrun_canvas, 20);

    *large = project_layeralloc(layer_raster);
    if (*large < 0)
        return false;
    project.layers[*large].data.img = realrun_raster(14, 12, 0.5f);
    project.layers[*large].aspect = 60.0f / 70.0f;
    realrun_place(*large, realrun_large, 4.0f);

    *small = project_layeralloc(layer_raster);
    if (*small < 0)
        return false;
    project.layers[*small].data.img = realrun_raster(10, 8, 1.0f);
    project.layers[*small].aspect = 16.0f / 20.0f;
    realrun_place(*small, realrun_small, 2.0f);

    int paths = project_layeralloc(layer_paths);
    if (paths < 0)
        return false;
    path *p = path_new();
    for (float x0 : {-0.4f, 0.1f}) {
        int c = path_newcurve(p);
        for (int k = 0; k <= 8; k++) {
            float t = k / 8.0f - 0.5f;
            const float pt[3] = {x0 + 0.3f * (float)std::sin(6.0f * t), 0.9f * t, 0.0f};
            path_prependknot(p, c, pt);
        }
    }
    project.layers[paths].data.pth = p;
    realrun_place(paths, realrun_paths, 1.0f);

    int hidden = project_layeralloc(layer_raster);
    if (hidden < 0)
        return false;
    project.layers[hidden].data.img = realrun_raster(8, 4, 1.0f);
    project.layers[hidden].aspect = 0.5f;
    realrun_place(hidden, realrun_hidden, 3.0f);
    project.layers[hidden].flags |= layer_hidden;

    bool written = project_write(file.c_str(), nullptr) > 0;
    project_reset();
    return written;
}

const uint8_t *realrun_pixel(const rgbimage &shot, int x, int y)
{
    x = std::clamp(x, 0, shot.width - 1);
    y = std::clamp(y, 0, shot.height - 1);
    return &shot.rgb[3 * ((size_t)y * shot.width + x)];
}

// The block outline's blue over the pale background: red falls to well
// under half. The centre of the run of such pixels within 12 pixels of
// around, along a row (horizontal) or a column; NAN when there is none.
double realrun_findline(const rgbimage &shot, double around, int fixed, bool alongrow)
{
    double sum = 0.0;
    int n = 0;
    for (int d = -12; d <= 12; d++) {
        int v = (int)std::lround(around) + d;
        const uint8_t *px = alongrow ? realrun_pixel(shot, v, fixed) : realrun_pixel(shot, fixed, v);
        if (px[0] < 90 && px[2] > 150) {
            sum += v;
            n++;
        }
    }
    return n ? sum / n : NAN;
}

// How much brighter the row at y is than rows 4 pixels off, along x0..x1:
// a faint box edge lifts its row over the background.
double realrun_lift(const rgbimage &shot, int x0, int x1, int y)
{
    auto mean = [&](int row) {
        double s = 0.0;
        for (int x = x0; x <= x1; x++)
            s += realrun_pixel(shot, x, row)[0];
        return s / (x1 - x0 + 1);
    };
    double edge = std::max({mean(y - 1), mean(y), mean(y + 1)});
    return edge - 0.5 * (mean(y - 4) + mean(y + 4));
}

// The share of x0..x1 where one of the rows y-1..y+1 is plainly green: the
// outline of a selected layer's box inside the canvas.
double realrun_greenshare(const rgbimage &shot, int x0, int x1, int y)
{
    int hits = 0;
    for (int x = x0; x <= x1; x++)
        for (int row = y - 1; row <= y + 1; row++) {
            const uint8_t *px = realrun_pixel(shot, x, row);
            if (px[1] > px[0] + 30 && px[1] > px[2] + 30) {
                hits++;
                break;
            }
        }
    return (double)hits / (x1 - x0 + 1);
}

} // namespace

TEST(RealRun, OpensFramedPicksAndDropsLayers)
{
    namespace fs = std::filesystem;
    testfolder work{"realrun"};
    const std::string project = (work.path / "layers.kfm").string();
    int small = -1, large = -1;
    {
        testlog_capture quiet; // the writer's log lines
        ASSERT_TRUE(realrun_writeproject(project, &small, &large)) << quiet.text();
    }

    realwindow_options opt;
    opt.args = {project};
    opt.configure = [](std::vector<uint8_t> &rec) {
        auto put = [&](int offset, int32_t value) { memcpy(rec.data() + offset, &value, 4); };
        put(cfg_viewmode2d, 1);
        put(cfg_perspective, 0);
        put(cfg_leftpanelwidth, realrun_panel);
        put(cfg_rightpanelwidth, realrun_panel);
        // The edges and boxes are found by colour: no grid lines across them.
        put(cfg_showgrid, 0);
    };
    realwindow win(opt);
    ASSERT_TRUE(win.started()) << win.why;
    ASSERT_TRUE(win.waitlog("...loaded '", realrun_startseconds)) << win.why << "\n" << win.log();
    // The element file changes only with the elements: the load's canvas
    // composition ending and a few frames after it are waited for instead.
    size_t loaded = win.log().find("...loaded '");
    ASSERT_TRUE(win.waitlog("...project_setcanvasdepth done", 60, loaded)) << win.why;
    std::this_thread::sleep_for(std::chrono::seconds(2));

    // The picture: the status strip's message and its memory and frame
    // rate (the strip's first and last cells) are masked.
    const int strip = realwindow::height - 34;
    const std::vector<realwindow_rect> masks = {{0, strip, 650, 34}, {1100, strip, 180, 34}};
    const fs::path golden = fs::path(KERFMILL_TESTS_DIR) / "view" / "realrun_golden.png";
    // The first detailed redraw of the composed canvas comes seconds after
    // the install on a loaded machine: the picture is shot until it matches.
    EXPECT_TRUE(win.matches(golden, masks, 60)) << win.why;

    rgbimage before;
    ASSERT_TRUE(win.screenshot(work.path / "before.png", &before)) << win.why;

    // The framing: each side of the block outline where the test's own
    // projection of the canvas corners puts it, within a pixel.
    realrun_view v;
    const int midx = (int)std::lround(v.sx(0.5 * realrun_canvas[0]));
    const int midy = (int)std::lround(v.sy(0.25 * realrun_canvas[1]));
    struct Side {
        const char *name;
        double expected;
        int fixed;
        bool alongrow;
    };
    const Side sides[] = {
        {"left", v.sx(0.0), midy, true},
        {"right", v.sx(realrun_canvas[0]), midy, true},
        {"bottom", v.sy(0.0), midx, false},
        {"top", v.sy(realrun_canvas[1]), midx, false},
    };
    for (const Side &s : sides) {
        double found = realrun_findline(before, s.expected, s.fixed, s.alongrow);
        EXPECT_TRUE(std::isfinite(found)) << s.name << " edge not found near " << s.expected;
        if (std::isfinite(found))
            EXPECT_NEAR(found, s.expected, 1.0) << s.name << " edge of the canvas block outline";
    }

    // The small layer's box: its top edge, where only the large layer lies
    // behind it.
    const int boxx0 = (int)std::lround(v.sx(realrun_small.pos[0] - 0.3 * realrun_small.size[0]));
    const int boxx1 = (int)std::lround(v.sx(realrun_small.pos[0] + 0.3 * realrun_small.size[0]));
    const int boxy = (int)std::lround(v.sy(realrun_small.pos[1] + 0.5 * realrun_small.size[1]));
    EXPECT_GT(realrun_lift(before, boxx0, boxx1, boxy), 4.0) << "the small layer's box is not drawn";

    // A click where both raster-layers lie picks the small one.
    size_t from = win.log().size();
    const int clickx = (int)std::lround(v.sx(58.0)), clicky = (int)std::lround(v.sy(48.0));
    ASSERT_TRUE(win.clickat(clickx, clicky)) << win.why;
    char selected[64];
    snprintf(selected, sizeof(selected), "...selected layer #%02d", small);
    ASSERT_TRUE(win.waitlog(selected, 20, from)) << win.why << "\n" << win.log().substr(from);
    std::string after = win.log().substr(from);
    size_t first = after.find("clicking layer[");
    ASSERT_NE(first, std::string::npos) << after;
    EXPECT_NE(after.find("clicking layer[", first + 1), std::string::npos) << "both layers under the click\n"
                                                                          << after;
    // The selected layer is outlined by its box, green where it lies inside
    // the canvas block: the next redrawn picture has green along the box's
    // top edge (looked for a few times over a bounded wait, as a loaded
    // machine draws slowly: one frame there can take many seconds).
    rgbimage picked;
    double green = 0.0;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(realwindow::framewaitseconds);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(win.screenshot(work.path / "picked.png", &picked)) << win.why;
        green = realrun_greenshare(picked, boxx0, boxx1, boxy);
    } while (green < 0.5 && std::chrono::steady_clock::now() < until);
    EXPECT_GE(green, 0.5) << "the selected layer's box is not outlined in green\n" << win.log().substr(from);

    // A right click on empty canvas drops the selection.
    from = win.log().size();
    ASSERT_TRUE(win.clickat((int)std::lround(v.sx(5.0)), (int)std::lround(v.sy(75.0)), 3)) << win.why;
    char deselected[64];
    snprintf(deselected, sizeof(deselected), "...deselected layer #%02d", small);
    EXPECT_TRUE(win.waitlog(deselected, 20, from)) << win.why << "\n" << win.log().substr(from);

    EXPECT_EQ(win.end(), 0);
    EXPECT_EQ(win.asanreport(), "");
}
