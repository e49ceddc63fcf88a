// A metric project as a new user makes one, in the real window on an X
// server of the test's own: Default Project Units set to Metric in CNC/CAM
// Settings, New Project, a picture through Add Layer, a cylinder with the
// tool's own starting values, a Parallel Carving applied and its program
// exported through the millimetre post. LinuxCNC's rs274 reads it in G21,
// every move on the built-in canvas measured in millimetres. The program is
// then closed and started again on the configuration it saved: the setting
// is still Metric, the canvas was scaled once and no more, and New gives a
// metric project again. The window's title names the open project's units.
#include "mainwindow/realwindow.h"
#include "mainwindow/roadsteps.h"

#include "cam/rs274.h"
#include "cam/tool.h"
#include "sys/config.h"
#include "sys/main.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

constexpr double metricroad_startseconds = 120; // start-up under the sanitizers on a loaded machine
constexpr double metricroad_titleseconds = 30;
constexpr const char *metricroad_post = "posts/LinuxCNC (mm).txt";
constexpr int metricroad_ppi = 20; // a 240-pixel canvas: short frames on the software renderer

float metricroad_getf(const uint8_t *rec, int offset)
{
    float v;
    memcpy(&v, rec + offset, 4);
    return v;
}

int32_t metricroad_geti(const uint8_t *rec, int offset)
{
    int32_t v;
    memcpy(&v, rec + offset, 4);
    return v;
}

// The built-in canvas, X, Y and Z, in millimetres.
float metricroad_canvas(int axis)
{
    return 25.4f * metricroad_getf(cfg_defaults, cfg_canvassize + 4 * axis);
}

// The window's title while a project of these units is open.
std::string metricroad_title(const char *units)
{
    return std::string(SYS_TITLE) + " (" + units + ")";
}

// The size of the first canvas composed at or after byte from of the log
// ("canvas:WxH size:XxYxZ"), in the project's units.
bool metricroad_canvassize(const std::string &log, size_t from, float size[3])
{
    for (size_t at = log.find("canvas:", from); at != std::string::npos; at = log.find("canvas:", at + 1)) {
        int w = 0, h = 0;
        if (sscanf(log.c_str() + at, "canvas:%dx%d size:%fx%fx%f", &w, &h, &size[0], &size[1], &size[2]) == 5)
            return true;
    }
    return false;
}

// The canvas of the project New made, in millimetres: the built-in one.
void metricroad_expectcanvas(const std::string &log, size_t from)
{
    float size[3];
    ASSERT_TRUE(metricroad_canvassize(log, from, size)) << log.substr(from);
    for (int a = 0; a < 3; a++)
        EXPECT_NEAR(size[a], metricroad_canvas(a), 1e-3f) << "canvas axis " << a;
}

class MetricRoad : public realwindow_suite<MetricRoad> {
public:
    static constexpr const char *folder = "metricroad";
    static bool prepare(testfolder &files, realwindow_options &opt)
    {
        // A ramp of greys by ImageMagick: a relief that falls across the canvas.
        const std::string picture = files.at("ramp.png");
        if (testchild_run({"convert", "-size", "120x120", "gradient:white-black", picture}, 60) != 0)
            return false;
        const std::string post = std::string(KERFMILL_TESTS_DIR) + "/../data/" + metricroad_post;
        opt.dialogpaths = picture + "\n" + post + "\n" + files.at("metric.ngc");
        opt.configure = [](std::vector<uint8_t> &rec) {
            const int32_t ppi = metricroad_ppi;
            memcpy(rec.data() + cfg_ppi, &ppi, 4);
        };
        return true;
    }

protected:
    static inline std::vector<uint8_t> saved; // the first session's configuration file

    static bool titled(const char *units)
    {
        realwindow_rect r;
        return w->findwindow(metricroad_title(units), metricroad_titleseconds, r);
    }
    // File > New Project up to its canvas; from gets where its log begins.
    static bool newproject(size_t &from)
    {
        const std::string begins = "PROJECT_SETUNITS";
        from = w->log().size();
        if (!roadsteps_filemenu(*w, "file_newproject") || !w->waitlog(begins, clickseconds, from))
            return false;
        from = w->log().find(begins, from);
        return w->waitlog("...updated canvas", clickseconds, from);
    }
};

// Steps 1 and 2: the setting, then a new project in millimetres.
TEST_F(MetricRoad, MetricDefaultMakesAMetricProject)
{
    ASSERT_TRUE(titled("Inches")) << w->why;
    ASSERT_TRUE(roadsteps_menu(*w, "menu_config", "cfg_camsettings")) << w->why;
    ASSERT_TRUE(w->element("cam_projectunits")) << w->why;
    const size_t set = w->log().size();
    ASSERT_TRUE(w->click("cam_projectunits")) << w->why;
    ASSERT_TRUE(w->click("cam_done")) << w->why;
    ASSERT_TRUE(w->waitlog("#### METRIC", clickseconds, set)) << w->why << tail();
    ASSERT_TRUE(w->waitlog("...saved configuration", clickseconds, set)) << w->why << tail();

    size_t from = 0;
    ASSERT_TRUE(newproject(from)) << w->why << tail();
    const std::string log = w->log();
    EXPECT_NE(log.find("cfg:metric / proj:metric", from), std::string::npos) << log.substr(from);
    EXPECT_EQ(log.find("#### ", from), std::string::npos) << "New scaled the defaults again: " << log.substr(from);
    metricroad_expectcanvas(log, from);
    EXPECT_TRUE(titled("Metric")) << w->why;
}

// Steps 3 to 6: a picture, a tool, an operation and its program in G21 on
// the canvas in millimetres.
TEST_F(MetricRoad, PictureToolpathAndProgramInMillimetres)
{
    const size_t from = w->log().size();
    ASSERT_TRUE(roadsteps_clickuntil(*w, "canvas_addlayer", [](const realwindow_elements &e) {
        return e.dialog == 14;
    })) << w->why;
    ASSERT_TRUE(w->click("addlayer_loadraster")) << w->why;
    ASSERT_TRUE(w->waitlog("...loaded image to layer[00]", clickseconds, from)) << tail();

    // The cylinder as the list gives it: the metric tool's starting values.
    ASSERT_TRUE(roadsteps_clickuntil(*w, "projectmode_tools", [](const realwindow_elements &e) { return e.mode == 2; }))
        << w->why;
    ASSERT_TRUE(roadsteps_maketool(*w, 1, tool_cylinder, {}, "cam_settool: tool1 type1 units:2 dia:6.000000"))
        << w->why << tail();
    const float radius = 3.0f; // of the 6 mm cutter the log names

    ASSERT_TRUE(roadsteps_clickuntil(*w, "projectmode_operations",
                                     [](const realwindow_elements &e) { return e.mode == 3; }))
        << w->why;
    ASSERT_TRUE(roadsteps_clickuntil(*w, "operations_newoperation", [](const realwindow_elements &e) {
        return e.dialog == dialog_optype;
    })) << w->why;
    ASSERT_TRUE(roadsteps_choose(*w, 1, "optype_parallel")) << w->why << tail();
    ASSERT_TRUE(roadsteps_apply(*w)) << w->why << tail();

    ASSERT_TRUE(roadsteps_exportdialog(*w)) << w->why;
    ASSERT_TRUE(roadsteps_clicklog(*w, "exportgcode_postprocessor", "post-processor = ")) << w->why << tail();
    ASSERT_TRUE(roadsteps_export(*w)) << w->why << tail();
    const fs::path program = roadsteps_written(files->at("metric.ngc"));
    ASSERT_FALSE(program.empty()) << "no \"metric #01 ...\" beside " << files->at("metric.ngc");
    const std::string text = rs274_readfile(program.string());
    EXPECT_NE(text.find("G21"), std::string::npos) << text.substr(0, 400);
    const rs274_result r = rs274_run(program.string());
    ASSERT_EQ(r.status, 0) << r.canon;
    EXPECT_EQ(r.metric, 1);

    // Every move on the canvas grown by the tool's radius, between its
    // bottom and the safe height above its top (the built-in one, in
    // millimetres); the cuts span most of it, which a program in inches
    // could not.
    float lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
        const float size = metricroad_canvas(a), origin = metricroad_getf(cfg_defaults, cfg_canvasorigin + 4 * a);
        const float grow = a < 2 ? radius : 0.0f;
        lo[a] = -origin * size - grow;
        hi[a] = (1.0f - origin) * size + grow + (a == 2 ? 25.4f * metricroad_getf(cfg_defaults, cfg_opsafe) : 0.0f);
    }
    const float eps = 1e-2f;
    double xmin = 1e9, xmax = -1e9, ymin = 1e9, ymax = -1e9, rapidtop = -1e9, feedtop = -1e9;
    int feeds = 0;
    for (const rs274_move &m : r.moves) {
        for (int a = 0; a < 3; a++) {
            EXPECT_GE(m.end[a], lo[a] - eps) << "axis " << a << " move " << m.end[0] << "," << m.end[1] << ","
                                              << m.end[2];
            EXPECT_LE(m.end[a], hi[a] + eps) << "axis " << a << " move " << m.end[0] << "," << m.end[1] << ","
                                              << m.end[2];
        }
        if (!m.feed) {
            rapidtop = std::max(rapidtop, m.end[2]);
            continue;
        }
        feeds++;
        feedtop = std::max(feedtop, m.end[2]);
        xmin = std::min(xmin, m.end[0]), xmax = std::max(xmax, m.end[0]);
        ymin = std::min(ymin, m.end[1]), ymax = std::max(ymax, m.end[1]);
    }
    ASSERT_GE(feeds, 1);
    // No cut climbs above the height the rapids travel at: the safe height
    // is a metric one, above where the entry ramps begin.
    EXPECT_LE(feedtop, rapidtop + eps);
    EXPECT_GT(xmax - xmin, 0.8 * metricroad_canvas(0));
    EXPECT_GT(ymax - ymin, 0.8 * metricroad_canvas(1));
    EXPECT_TRUE(titled("Metric")) << w->why;
}

// Step 7: closed and started again on what it saved, the setting holds and
// New makes a metric project of the same canvas.
TEST_F(MetricRoad, RestartKeepsMetric)
{
    EXPECT_EQ(w->end(120), 0);
    EXPECT_EQ(w->asanreport(), "");
    {
        std::ifstream in(w->userfolder() / "config.dat", std::ios::binary);
        saved.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_EQ(saved.size(), (size_t)cfg_size);
    EXPECT_EQ(metricroad_geti(saved.data(), cfg_projunits), 2);
    for (int a = 0; a < 3; a++)
        EXPECT_NEAR(metricroad_getf(saved.data(), cfg_canvassize + 4 * a), metricroad_canvas(a), 1e-3f) << a;

    realwindow_options opt;
    opt.configure = [](std::vector<uint8_t> &rec) { rec = saved; };
    // The session before goes first: its end puts back the DISPLAY it
    // found, which would send xdotool to no server.
    w.reset();
    w = std::make_unique<realwindow>(opt);
    ASSERT_TRUE(w->started()) << w->why;
    ASSERT_TRUE(w->waitlog(readyline, startseconds)) << w->why << "\n" << w->log();
    ASSERT_TRUE(w->waitlog("...updated canvas", startseconds)) << w->why << tail();
    EXPECT_TRUE(titled("Metric")) << "the project made at start-up: " << w->why;
    metricroad_expectcanvas(w->log(), 0);

    size_t from = 0;
    ASSERT_TRUE(newproject(from)) << w->why << tail();
    const std::string log = w->log();
    EXPECT_NE(log.find("cfg:metric / proj:metric", from), std::string::npos) << log.substr(from);
    metricroad_expectcanvas(log, from);
    EXPECT_TRUE(titled("Metric")) << w->why;

    EXPECT_EQ(w->end(120), 0);
    EXPECT_EQ(w->asanreport(), "");
    std::ifstream in(w->userfolder() / "config.dat", std::ios::binary);
    const std::vector<uint8_t> again((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(again.size(), (size_t)cfg_size);
    EXPECT_EQ(metricroad_geti(again.data(), cfg_projunits), 2);
    for (int a = 0; a < 3; a++)
        EXPECT_NEAR(metricroad_getf(again.data(), cfg_canvassize + 4 * a), metricroad_canvas(a), 1e-3f) << a;
}

} // namespace
