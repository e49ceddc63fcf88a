// The distance measure tool as a user meets it: the program opens a flat
// canvas in the 2D view with the orthographic projection and equal side
// panels, on an X server of the test's own; the measure button is clicked,
// then two points of the canvas. The test works out the canvas points under
// the two clicks from the framing camera itself, and so the distances the
// read-outs must show; the picture with them is held against a golden.
#include "mainwindow/realwindow.h"
#include "view/runproject.h"

#include "project/project.h"
#include "project/projectfile.h"
#include "sys/config.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr double measurerun_startseconds = 120; // start-up under the sanitizers on a loaded machine
constexpr int measurerun_panel = 320;            // both side panels
const float measurerun_canvas[3] = {120.0f, 80.0f, 10.0f}; // inches: the project scale is 1

// The canvas point under a window pixel, by the framing's rule: the camera
// looks straight down at the canvas centre from the distance that fits 768
// pixels' worth of canvas (its width and half its depth) into the window's
// width, and the orthographic view spans twice that distance from bottom
// to top.
void measurerun_canvaspoint(int px, int py, double *x, double *y)
{
    const double distance = 768.0 / realwindow::width * (0.5 * measurerun_canvas[1] + measurerun_canvas[0]);
    const double perpixel = 2.0 * distance / realwindow::height;
    *x = 0.5 * measurerun_canvas[0] + (px - 0.5 * realwindow::width) * perpixel;
    *y = 0.5 * measurerun_canvas[1] - (py - 0.5 * realwindow::height) * perpixel;
}

} // namespace

TEST(MeasureRun, TwoClicksShowTheirDistances)
{
    namespace fs = std::filesystem;
    testfolder work{"measurerun"};
    const std::string file = (work.path / "flat.kfm").string();
    {
        testlog_capture quiet; // the writer's log lines
        runproject_start(measurerun_canvas, 20);
        ASSERT_GT(project_write(file.c_str(), nullptr), 0) << quiet.text();
        project_reset();
    }

    realwindow_options opt;
    opt.args = {file};
    opt.configure = [](std::vector<uint8_t> &rec) { runproject_flatview(rec, measurerun_panel); };
    realwindow win(opt);
    ASSERT_TRUE(win.started()) << win.why;
    ASSERT_TRUE(win.waitlog("...loaded '", measurerun_startseconds)) << win.why << "\n" << win.log();
    size_t loaded = win.log().find("...loaded '");
    ASSERT_TRUE(win.waitlog("...project_setcanvasdepth done", 60, loaded)) << win.why;
    std::this_thread::sleep_for(std::chrono::seconds(2));

    ASSERT_TRUE(win.click("view_measure")) << win.why;
    const int clicks[2][2] = {{450, 520}, {830, 260}};
    for (const auto &c : clicks)
        ASSERT_TRUE(win.clickat(c[0], c[1])) << win.why;
    // The pointer off the canvas, over the right panel: no crosshair in
    // the picture.
    ASSERT_TRUE(win.moveto(realwindow::width - 100, 300)) << win.why;

    double a[2], b[2];
    measurerun_canvaspoint(clicks[0][0], clicks[0][1], &a[0], &a[1]);
    measurerun_canvaspoint(clicks[1][0], clicks[1][1], &b[0], &b[1]);
    const double dx = std::fabs(b[0] - a[0]), dy = std::fabs(b[1] - a[1]);
    // What the golden must read (inches, three decimals; the canvas is
    // flat, so no Z leg and no planar distances).
    char expected[128];
    snprintf(expected, sizeof(expected), "3D %.3f\" X %.3f\" Y %.3f\"", std::sqrt(dx * dx + dy * dy), dx, dy);
    RecordProperty("readouts", expected);
    printf("read-outs expected: %s\n", expected);

    const int strip = realwindow::height - 34;
    const std::vector<realwindow_rect> masks = {{0, strip, 650, 34}, {1100, strip, 180, 34}};
    const fs::path golden = fs::path(KERFMILL_TESTS_DIR) / "view" / "measurerun_golden.png";
    EXPECT_TRUE(win.matches(golden, masks, 60)) << win.why << " (read-outs " << expected << ")" << win.tail(4000);

    EXPECT_EQ(win.end(), 0);
    EXPECT_EQ(win.asanreport(), "");
}
