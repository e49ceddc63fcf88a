// Simulation mode as a user drives it, on an X server of the test's own,
// over a project written by the program's own writer (a small canvas, tool
// 1 and a Parallel Carving operation with its toolpath). One start serves
// the suite, whose steps run in order: the operation is selected and
// skipped to its end (golden simpanel_operation.png); rewound and played
// with Space to its end; the appearance panel switched to wood grain with
// the Walnut preset (golden simpanel_walnut.png); and the heightmap exported
// and read back with libpng. The view area and the status strip are masked:
// the panels are what is compared, and in the Walnut picture the stock's
// front side beside the origin too.
// KERFMILL_UPDATE_GOLDEN=1 writes the goldens from this run (look at them).
#include "mainwindow/realwindow.h"
#include "mainwindow/quarterproject.h"

#include "cam/cam.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "mainwindow/mainwindow.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "sys/config.h"
#include "testlog.h"
#include "testpng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace fs = std::filesystem;

namespace {

constexpr double simrun_stepseconds = 30;
constexpr double simrun_clickseconds = 60;   // a click's effect, a slow redraw included
constexpr double simrun_workseconds = 120;   // a simulation update or an export on two loaded cores
constexpr double simrun_playseconds = 300;   // the whole operation played, a redrawn frame a step
constexpr double simrun_screenseconds = 60;

// Everything but the two panel columns: the view behind them, and the
// status strip, whose texts move.
std::vector<realwindow_rect> simrun_masks()
{
    const int left = 280, right = 360, top = (int)mainwindow_toolbarheight;
    const int status = (int)mainwindow_statusheight, w = realwindow::width, h = realwindow::height;
    return {{left, 0, w - left, top}, {left, top, w - left - right, h - top}, {0, h - status, w, status}};
}

// The masks with a window opened in the view: open is compared as well.
std::vector<realwindow_rect> simrun_masks(const realwindow_rect &open)
{
    std::vector<realwindow_rect> m = simrun_masks();
    const realwindow_rect v = m[1];
    m.erase(m.begin() + 1);
    m.push_back({v.x, v.y, v.w, open.y - v.y});
    m.push_back({v.x, open.y + open.h, v.w, v.y + v.h - open.y - open.h});
    m.push_back({v.x, open.y, open.x - v.x, open.h});
    m.push_back({open.x + open.w, open.y, v.x + v.w - open.x - open.w, open.h});
    return m;
}

fs::path simrun_golden(const char *name)
{
    return fs::path(KERFMILL_TESTS_DIR) / "mainwindow" / (std::string(name) + ".png");
}

// Canvas 4 x 3 x 0.5 inches at 20 pixels an inch, tool 1 a quarter-inch
// flat, and one Parallel Carving operation whose toolpath is three passes
// 0.1 inch deep.
bool simrun_writeproject(const std::string &file)
{
    if (!quarterproject_start("quarter flat"))
        return false;
    const int slot = toolpath_new();
    if (slot < 0)
        return false;
    const float d = -0.1f;
    const std::vector<std::vector<float>> passes = {
        {0.5f, 0.75f, d, 3.5f, 0.75f, d},
        {3.5f, 1.5f, d, 0.5f, 1.5f, d},
        {0.5f, 2.25f, d, 3.5f, 2.25f, d},
    };
    for (const std::vector<float> &p : passes) {
        const int idx = toolpath_appendverts(slot, 0, (int)p.size() / 3, p.data(), 0, 1);
        toolpath_pushsorted(slot, (uint32_t)idx, 1);
    }
    projop &e = project.ops[0];
    snprintf(e.name, sizeof(e.name), "Parallel passes");
    e.camop = 0;
    e.tool = 1;
    e.include = e.show = 1;
    camop &r = cam_ops[0];
    r.type = 1;
    r.tool = 1;
    r.feed = 40, r.engagefeed = 20, r.speed = 12000;
    r.step = 0.1f, r.z_doc = 0.125f, r.z_max = 0.1f, r.z_safe = 0.1f;
    r.toolpath = slot;
    const bool written = project_write(file.c_str(), nullptr) > 0;
    cam_ops[0].type = 0;
    project_reset();
    return written;
}

class SimulationRun : public realwindow_suite<SimulationRun> {
public:
    static constexpr const char *folder = "simrun";
    static constexpr const char *readyline = "...loaded '";
    static bool prepare(testfolder &files, realwindow_options &opt)
    {
        const std::string project = files.at("passes.kfm");
        {
            testlog_capture quiet;
            if (!simrun_writeproject(project))
                return false;
        }
        opt.args = {project};
        opt.dialogpaths = files.at("heights.png");
        return true;
    }

protected:
    static bool clickuntil(const std::string &name, const std::function<bool(const realwindow_elements &)> &ok)
    {
        return w->element(name, simrun_stepseconds) && w->click(name) && w->waitelements(ok, simrun_clickseconds);
    }
    static bool rest() { return w->moveto(realwindow::width / 2, realwindow::height - 17); }
};

TEST_F(SimulationRun, SelectAndSkipToTheEnd)
{
    ASSERT_TRUE(clickuntil("projectmode_simulation", [](const realwindow_elements &e) { return e.mode == 4; }))
        << w->why;
    ASSERT_TRUE(clickuntil("operation01", [](const realwindow_elements &e) { return e.find("sim_skiptoend"); }))
        << w->why << tail();
    size_t from = w->log().size();
    ASSERT_TRUE(w->click("sim_skiptoend")) << w->why;
    ASSERT_TRUE(w->waitlog("SIMULATION SKIPTOEND", simrun_clickseconds, from)) << tail();
    // The end is uploaded whole or in parts, whichever the texture allows.
    ASSERT_TRUE(w->waitlog("...simulation texture shows op0 at 1.000", simrun_workseconds, from)) << tail();
    ASSERT_TRUE(rest());
    EXPECT_TRUE(w->matches(simrun_golden("simpanel_operation"), simrun_masks(), simrun_screenseconds)) << w->why;
    // The stock's front side is one solid face: its colour follows depth,
    // so neighbours along a row differ by a few levels (12 summed over the
    // channels at most), where a lattice of light dots or a grid line drawn
    // through the face jumps by tens. In the home view of this project the
    // face covers the rectangle below.
    rgbimage screen;
    ASSERT_TRUE(w->screenshot(files->at("face.png"), &screen)) << w->why;
    const realwindow_rect face = {650, 505, 40, 20};
    int greys = 0, jumps = 0, worst = 0;
    for (int y = face.y; y < face.y + face.h; y++)
        for (int x = face.x; x < face.x + face.w; x++) {
            const uint8_t *p = &screen.rgb[((size_t)y * screen.width + x) * 3];
            greys += std::abs(p[0] - p[2]) <= 4;
            const int step = std::abs(p[3] - p[0]) + std::abs(p[4] - p[1]) + std::abs(p[5] - p[2]);
            worst = std::max(worst, step);
            jumps += step > 12;
        }
    EXPECT_EQ(greys, face.w * face.h) << "the rectangle is not all on the grey stock: the framing moved";
    EXPECT_EQ(jumps, 0) << "the front face is not solid: neighbours differ by up to " << worst;
}

TEST_F(SimulationRun, RewindAndPlayWithSpaceToTheEnd)
{
    size_t from = w->log().size();
    ASSERT_TRUE(w->element("sim_rewind", simrun_stepseconds)) << w->why;
    ASSERT_TRUE(w->click("sim_rewind")) << w->why;
    ASSERT_TRUE(w->waitlog("SIMULATION REWIND", simrun_clickseconds, from)) << tail();
    from = w->log().size();
    ASSERT_TRUE(w->key("space")) << w->why;
    ASSERT_TRUE(w->waitlog("SIMULATION PLAY", simrun_clickseconds, from)) << tail();
    ASSERT_TRUE(w->waitelements([](const realwindow_elements &e) { return e.find("sim_stop"); }, simrun_clickseconds))
        << "Stop while playing: " << w->why;
    // The viewport ends the playing at the operation's end: Rewind is back.
    EXPECT_TRUE(w->waitelements([](const realwindow_elements &e) { return e.find("sim_rewind"); }, simrun_playseconds))
        << "playing to the end: " << w->why << tail();
}

TEST_F(SimulationRun, WalnutWoodGrain)
{
    ASSERT_TRUE(clickuntil("simulation_appearance", [](const realwindow_elements &e) { return e.find("sim_renderstyle"); }))
        << w->why;
    ASSERT_TRUE(clickuntil("sim_renderstyle", [](const realwindow_elements &e) { return e.find("sim_woodpresets"); }))
        << w->why;
    ASSERT_TRUE(clickuntil("sim_woodpresets",
                           [](const realwindow_elements &e) { return e.find("sim_woodpreset_walnut"); }))
        << w->why;
    size_t from = w->log().size();
    ASSERT_TRUE(w->click("sim_woodpreset_walnut")) << w->why;
    ASSERT_TRUE(w->waitlog("...selected Walnut", simrun_clickseconds, from)) << tail();
    ASSERT_TRUE(rest());
    // The front side by the origin, the edge of the top above it and the
    // grid below, none of them cut: the grain there is the same in every
    // run, and the side is one dark face, without the light speckle of
    // grain read inside the stock.
    const realwindow_rect side = {470, 500, 180, 100};
    EXPECT_TRUE(w->matches(simrun_golden("simpanel_walnut"), simrun_masks(side), simrun_screenseconds)) << w->why;
}

TEST_F(SimulationRun, HeightmapExportAndCleanExit)
{
    size_t from = w->log().size();
    ASSERT_TRUE(w->element("simulation_exportimage", simrun_stepseconds)) << w->why;
    ASSERT_TRUE(w->click("simulation_exportimage")) << w->why;
    ASSERT_TRUE(w->waitlog("...saved heightmap \"heights.png\"", simrun_workseconds, from)) << tail();
    int width = 0, height = 0;
    std::vector<float> heights;
    ASSERT_TRUE(testpng_readgrey(files->at("heights.png"), width, height, heights));
    const float lo = *std::min_element(heights.begin(), heights.end());
    const float hi = *std::max_element(heights.begin(), heights.end());
    EXPECT_GT(width, 0);
    EXPECT_NEAR((double)width / height, 4.0 / 3.0, 0.05) << "the canvas's proportions";
    EXPECT_EQ(hi, 1.0f) << "the uncut top";
    EXPECT_LT(lo, 1.0f - 0.1f / 0.5f + 0.01f) << "the passes, 0.1 of the 0.5 inch stock deep";
    EXPECT_EQ(w->end(), 0);
    EXPECT_EQ(w->asanreport(), "");
}

} // namespace
