// The toolpaths in the viewport as a user meets them: the test writes a
// small project (a 2 x 2 x 1 inch canvas whose raster-layer is a dome on a
// floor, a flat end mill, and two Parallel operations over the dome, along
// X and across) whose toolpaths the Parallel generator made in this
// process, and the program opens it on an X server of the test's own. One
// start serves every picture: the operations tab with the first operation
// selected shows the toolpaths over the canvas, every line drawn (rapids
// red, feeds blue); the toolbar's occlusion button hides the lines behind
// the dome, and a second click brings them back stippled; the simulation
// tab with the second operation selected shows the first one's cut in the
// stock, the second's toolpath and the tool at its start. Each picture is
// held against a golden (KERFMILL_UPDATE_GOLDEN=1 writes them from this
// run: look at them).
#include "mainwindow/realwindow.h"
#include "view/runproject.h"

#include "cam/cam.h"
#include "cam/engage.h"
#include "cam/generate.h"
#include "cam/parallel.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "img/image.h"
#include "mainwindow/mainwindow.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "sys/config.h"
#include "sys/log.h"
#include "sys/thread.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr double tprun_startseconds = 120; // start-up under the sanitizers on a loaded machine
constexpr double tprun_clickseconds = 60;  // a click's effect, a slow redraw included
constexpr double tprun_screenseconds = 90; // a picture after a change, on two loaded cores
constexpr int tprun_ppi = 20;
constexpr int tprun_pixels = 40; // the canvas's raster: 2 inches at tprun_ppi
const float tprun_canvas[3] = {2.0f, 2.0f, 1.0f};

// The relief, 0 bottom to 1 top of the canvas: a dome of radius 0.7 inch
// reaching the top in the middle of a floor at 0.25, tall enough to hide
// part of the floor behind it from the camera.
float tprun_height(int i, int j)
{
    const double x = (i + 0.5) / tprun_pixels * tprun_canvas[0] - 1.0;
    const double y = (j + 0.5) / tprun_pixels * tprun_canvas[1] - 1.0;
    const double r2 = (x * x + y * y) / (0.7 * 0.7);
    return (float)(r2 < 1.0 ? 0.25 + 0.75 * std::sqrt(1.0 - r2) : 0.25);
}

image *tprun_relief()
{
    image *img = img_allocfloat("tprun", tprun_pixels, tprun_pixels);
    if (!img)
        return nullptr;
    for (int j = 0; j < tprun_pixels; j++)
        for (int i = 0; i < tprun_pixels; i++)
            ((float *)img->pixels)[j * tprun_pixels + i] = tprun_height(i, j);
    return img;
}

// The generator settings an Apply gives, and the relief as the reference
// heightfield of the canvas.
bool tprun_setreference()
{
    if (cam_mutex < 0)
        sys_holdmutex(&cam_mutex);
    if (img_mutex < 0)
        sys_holdmutex(&img_mutex);
    image *ref = tprun_relief();
    if (!ref)
        return false;
    img_setrefimage(ref, project.size, project.originfrac, project.scale, 0, sys_seconds());
    img_free(ref);
    engage_slope = std::tan(cam_tools[0].rampangle * 3.14159265f / 180.0f);
    cam_maxdot = 1.0f - std::pow(cfg_getf(cfg_pathsimplify) * 0.15f, 2.5f);
    cam_minlen = cfg_getf(cfg_pathminlength);
    cam_maxlen = cfg_getf(cfg_pathmaxlength);
    return true;
}

// The Parallel generator on record r at the angle and stepover, on a
// thread of its own as on a worker; true when it left a compiled toolpath.
bool tprun_generate(int r, float degrees, float step)
{
    camop &op = cam_ops[r];
    op.type = 1;
    op.coolant = 1;
    op.tool = 1;
    op.feed = 40, op.engagefeed = 20, op.speed = 12000;
    op.dir = 0;
    // One level down to the floor: the toolpath lies on the relief.
    op.step = step, op.z_doc = 0.8f, op.z_max = 0.8f, op.z_min = 0.0f, op.z_safe = 0.1f;
    op.aux[0] = degrees;
    op.flags = camop_sortpaths;
    op.toolpath = -1;
    op.model = -1;
    op.applied = 0.0; // the reference set before is new enough
    op.time = (float)sys_seconds();
    op.generating = 1;
    std::thread worker(camop_parallel, (void *)&op);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (op.generating.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (op.generating.load()) {
        worker.detach(); // the test fails; never block the suite on it
        return false;
    }
    worker.join();
    return op.toolpath >= 0 && toolpaths[op.toolpath].moves && toolpaths[op.toolpath].num_paths > 0;
}

// Operation entry i on record i, included and shown.
void tprun_entry(int i, const char *name)
{
    projop &e = project.ops[i];
    snprintf(e.name, sizeof(e.name), "%s", name);
    e.camop = i;
    e.tool = 1;
    e.include = e.show = 1;
    project.tools[0].ops[i] = i;
}

// The project through the program's writer: the dome as a raster-layer
// over the whole canvas, tool 1, and two Parallel operations over the
// dome, the first along X, the second across it with a coarser stepover.
bool tprun_writeproject(const std::string &file)
{
    runproject_start(tprun_canvas, tprun_ppi);
    // The origin at the bottom: the canvas top lies at Z = 1 in machine
    // coordinates.
    project.originfrac[2] = 0.0f;
    if (!cam_settool(1, "eighth flat", tool_cylinder, 1, 2, 0.125f, 1.0f, 0.0f, 1.5f, 20.0f))
        return false;
    snprintf(project.tools[0].name, project_maxname, "eighth flat");
    const int slot = project_layeralloc(layer_raster);
    if (slot < 0)
        return false;
    project_layer &l = project.layers[slot];
    l.data.img = tprun_relief();
    l.aspect = 1.0f;
    l.pos[0] = 0.5f * tprun_canvas[0], l.pos[1] = 0.5f * tprun_canvas[1], l.pos[2] = 0.0f;
    memcpy(l.size, tprun_canvas, sizeof(l.size));
    l.groups = 1;
    bool written = false;
    if (l.data.img && tprun_setreference() && tprun_generate(0, 0.0f, 0.125f) && tprun_generate(1, 90.0f, 0.25f)) {
        tprun_entry(0, "dome along");
        tprun_entry(1, "dome across");
        written = project_write(file.c_str(), nullptr) > 0;
    }
    const float none[3] = {1, 1, 1};
    img_setrefimage(nullptr, none, none, 1.0f, 0, 0.0);
    project_reset();
    return written;
}

// The status line (its message blinks, memory and frame rate move) and
// the Apply button, whose glow follows the clock.
std::vector<realwindow_rect> tprun_masks(const realwindow_elements &e)
{
    const int status = (int)mainwindow_statusheight;
    std::vector<realwindow_rect> masks = {{0, realwindow::height - status, realwindow::width, status}};
    if (const realwindow_element *apply = e.find("op_apply"))
        masks.push_back({apply->r.x - 3, apply->r.y - 3, apply->r.w + 6, apply->r.h + 6});
    return masks;
}

fs::path tprun_golden(const char *name) { return fs::path(KERFMILL_TESTS_DIR) / "view" / name; }

} // namespace

TEST(ToolpathRun, OperationOcclusionAndSimulation)
{
    testfolder work{"toolpathrun"};
    const std::string file = (work.path / "dome.kfm").string();
    {
        testlog_capture quiet; // the generator's and the writer's lines
        ASSERT_TRUE(tprun_writeproject(file)) << quiet.text();
    }

    realwindow_options opt;
    opt.args = {file};
    opt.configure = [](std::vector<uint8_t> &rec) {
        auto put = [&](int offset, int32_t value) { memcpy(rec.data() + offset, &value, 4); };
        put(cfg_toolpathocclusion, 0);
        put(cfg_showgrid, 0);
        // The simulation's convolutions on the CPU: under the software
        // renderer the GPU's take minutes. A small depth-map keeps it cheap.
        put(cfg_gpuconvo, 0);
        put(cfg_simresolution, 256);
        // Toolpaths hide behind the surface's slices: the shipped detail,
        // cheap on this small canvas.
        float detail = 0.5f;
        memcpy(rec.data() + cfg_canvasgeometry, &detail, 4);
        memcpy(rec.data() + cfg_simgeometry, &detail, 4);
    };
    realwindow win(opt);
    ASSERT_TRUE(win.started()) << win.why;
    ASSERT_TRUE(win.waitlog("...loaded '", tprun_startseconds)) << win.why << "\n" << win.log();
    size_t loaded = win.log().find("...loaded '");
    ASSERT_TRUE(win.waitlog("...project_setcanvasdepth done", 60, loaded)) << win.why << win.tail();

    // (a) The operations tab, the first operation's row selected: both
    // toolpaths drawn over the canvas (the overview of the included ones),
    // every line without the depth test.
    ASSERT_TRUE(win.element("projectmode_operations", tprun_clickseconds) && win.click("projectmode_operations"))
        << win.why;
    ASSERT_TRUE(win.waitelements(
                    [](const realwindow_elements &e) { return e.mode == 3 && e.find("operation01") && e.find("operation02"); },
                    tprun_clickseconds))
        << win.why;
    ASSERT_TRUE(win.click("operation01")) << win.why;
    // The selected row is a label: its button leaves the element file.
    ASSERT_TRUE(win.waitelements(
                    [](const realwindow_elements &e) { return !e.find("operation01") && e.find("op_apply"); },
                    tprun_clickseconds))
        << win.why << win.tail();
    for (const char *slot : {"rendering toolpath[0]", "rendering toolpath[1]"})
        ASSERT_TRUE(win.waitlog(slot, tprun_clickseconds, loaded)) << win.why << win.tail();
    ASSERT_TRUE(win.moveto(realwindow::width - 240, realwindow::height - 17)) << win.why;
    EXPECT_TRUE(win.matches(tprun_golden("toolpathrun_all.png"), tprun_masks(win.last), tprun_screenseconds))
        << win.why;

    // (b) The occlusion button: the lines behind the dome go.
    size_t from = win.log().size();
    ASSERT_TRUE(win.click("view_occludetoolpath")) << win.why;
    ASSERT_TRUE(win.waitlog("[ STATUS ] hiding occluded toolpaths", tprun_clickseconds, from)) << win.why;
    ASSERT_TRUE(win.moveto(realwindow::width - 240, realwindow::height - 17)) << win.why;
    ASSERT_TRUE(win.waitelements([](const realwindow_elements &) { return true; }, 5)) << win.why;
    EXPECT_TRUE(win.matches(tprun_golden("toolpathrun_front.png"), tprun_masks(win.last), tprun_screenseconds))
        << win.why;

    // Once more: the hidden lines come back, stippled.
    from = win.log().size();
    ASSERT_TRUE(win.click("view_occludetoolpath")) << win.why;
    ASSERT_TRUE(win.waitlog("[ STATUS ] showing occluded toolpaths", tprun_clickseconds, from)) << win.why;
    ASSERT_TRUE(win.moveto(realwindow::width - 240, realwindow::height - 17)) << win.why;
    ASSERT_TRUE(win.waitelements([](const realwindow_elements &) { return true; }, 5)) << win.why;
    EXPECT_TRUE(win.matches(tprun_golden("toolpathrun_hidden.png"), tprun_masks(win.last), tprun_screenseconds))
        << win.why;

    // (c) The simulation tab, the second operation selected: the stock
    // with the first operation's cut (an earlier operation is simulated
    // whole), the second's toolpath over it, nothing of it cut yet, and
    // the tool at its start above the origin.
    ASSERT_TRUE(win.click("projectmode_simulation")) << win.why;
    ASSERT_TRUE(win.waitelements([](const realwindow_elements &e) { return e.mode == 4 && e.find("operation02"); },
                                 tprun_clickseconds))
        << win.why << win.tail();
    from = win.log().size();
    ASSERT_TRUE(win.click("operation02")) << win.why;
    ASSERT_TRUE(win.waitlog("simulation_startupdate: op1", tprun_clickseconds, from)) << win.why << win.tail();
    // The simulation's own model of the selected toolpath.
    ASSERT_TRUE(win.waitlog("rendering toolpath[1]", tprun_clickseconds, from)) << win.why << win.tail();
    ASSERT_TRUE(win.waitlog("applying \"dome along\"", tprun_screenseconds, from)) << win.why << win.tail();
    ASSERT_TRUE(win.waitlog("...simulation texture shows op1 at ", tprun_screenseconds, from)) << win.why << win.tail();
    ASSERT_TRUE(win.moveto(realwindow::width - 240, realwindow::height - 17)) << win.why;
    ASSERT_TRUE(win.waitelements([](const realwindow_elements &) { return true; }, 5)) << win.why;
    EXPECT_TRUE(win.matches(tprun_golden("toolpathrun_simulation.png"), tprun_masks(win.last), tprun_screenseconds))
        << win.why;

    EXPECT_EQ(win.end(), 0);
    EXPECT_EQ(win.asanreport(), "");
}
