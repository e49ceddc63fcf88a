// The memory a project of four raster-layers and ten applied operations
// holds in the real program, on an X server of the test's own: the project
// is written by the program's own writer, each operation with a toolpath
// of 80 linked passes across the canvas; the program opens it, compiles
// the toolpaths and is closed. Its memory account at quit counts the ten
// toolpaths at what they hold, a few megabytes, not at room for the most
// paths a slot can take. The run prints the account line, resident size
// included, for the record.
#include "mainwindow/realwindow.h"
#include "mainwindow/roadsteps.h"
#include "mainwindow/runproject.h"

#include "cam/cam.h"
#include "cam/compile.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "gui/dialog.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

constexpr double memrun_startseconds = 120; // start-up under the sanitizers on a loaded machine
constexpr int memrun_ops = 10, memrun_passes = 80, memrun_vertsperpass = 120;
constexpr double memrun_namedshare = 0.9; // of the heap, at least, in the tables the account names

// Passes along x across the 12 x 8 inch canvas, each linked from the last,
// at a depth that steps down with the operation.
bool memrun_toolpath(int op)
{
    const int slot = toolpath_newat(op);
    if (slot != op)
        return false;
    std::vector<float> pass((size_t)memrun_vertsperpass * 3);
    for (int p = 0; p < memrun_passes; p++) {
        const float y = 8.0f * ((float)p + 0.5f) / memrun_passes;
        for (int v = 0; v < memrun_vertsperpass; v++) {
            pass[(size_t)v * 3] = 12.0f * (float)v / (memrun_vertsperpass - 1);
            pass[(size_t)v * 3 + 1] = y;
            pass[(size_t)v * 3 + 2] = -0.02f * (float)(op + 1);
        }
        float end[3];
        toolpath_addpath(end, slot, p > 0, 0, 0, p % 2 ? -1 : 1, memrun_vertsperpass, pass.data());
        toolpath_pushsorted(slot, (uint32_t)p, 1);
    }
    return toolpaths[slot].num_paths == (uint32_t)memrun_passes;
}

bool memrun_writeproject(const std::string &file)
{
    runproject_reset();
    if (!cam_settool(1, "quarter flat", tool_cylinder, 1, 2, 0.25f, 1.0f, 0.0f, 1.5f, 20.0f))
        return false;
    for (int i = 0; i < 4; i++)
        if (runproject_dome(96, 64, 0.5f, 0.2f * (float)i, 3.0f * (float)i, 2.0f, 4.0f, 4.0f, 0.5f) < 0)
            return false;
    bool made = true;
    for (int i = 0; i < memrun_ops; i++) {
        projop &e = project.ops[i];
        snprintf(e.name, sizeof(e.name), "operation%02d", i + 1);
        e.camop = i;
        e.tool = 1;
        e.include = e.show = 1;
        camop &r = cam_ops[i];
        r.type = 1;
        r.tool = 1;
        r.feed = 40, r.engagefeed = 20, r.speed = 12000;
        r.step = 0.1f, r.z_doc = 0.125f, r.z_max = 0.25f, r.z_safe = 0.1f;
        made = made && memrun_toolpath(i);
        r.toolpath = made ? i : -1;
    }
    bool written = made && project_write(file.c_str(), nullptr) > 0;
    for (int i = 0; i < memrun_ops; i++) {
        cam_ops[i].type = 0;
        cam_ops[i].toolpath = -1;
        toolpath_free(i);
    }
    project_reset();
    return written;
}

// The megabytes after "<name> " in the account line; -1 when absent.
double memrun_figure(const std::string &line, const char *name)
{
    const std::string key = std::string(name) + " ";
    const size_t at = line.find(key);
    return at == std::string::npos ? -1.0 : atof(line.c_str() + at + key.size());
}

TEST(MemoryRun, TenAppliedOperationsHoldWhatTheirToolpathsNeed)
{
    testfolder work{"memoryrun"};
    const std::string file = (work.path / "road.kfm").string();
    {
        testlog_capture quiet;
        ASSERT_TRUE(memrun_writeproject(file)) << quiet.text();
    }
    realwindow_options opt;
    opt.args = {file};
    realwindow win(opt);
    ASSERT_TRUE(win.started()) << win.why;
    ASSERT_TRUE(win.waitlog("...loaded '", memrun_startseconds)) << win.why << "\n" << win.tail();
    ASSERT_TRUE(win.waitlog("toolpath[9]: generated moves", memrun_startseconds)) << win.why << win.tail();
    // The resident size at its peak over the whole run and at its end, as
    // the system counts it, for the record beside the account.
    const long peakkb = win.procstatus("VmHWM"), endkb = win.procstatus("VmRSS");
    printf("resident: peak %.1f MB, at the end %.1f MB\n", peakkb / 1024.0, endkb / 1024.0);
    EXPECT_EQ(win.end(), 0);
    std::istringstream lines(win.log());
    std::string account;
    for (std::string line; std::getline(lines, line);)
        if (line.find("memory (at quit)") != std::string::npos)
            account = line;
    ASSERT_FALSE(account.empty()) << win.tail();
    printf("%s\n", account.c_str());
    const double toolpaths = memrun_figure(account, "toolpaths");
    EXPECT_GE(toolpaths, 0.0) << account;
    EXPECT_LT(toolpaths, 16.0) << "ten toolpaths of 9,600 vertices each: " << account;
    // The tables the line names hold most of the heap: what they leave out
    // is memory nobody can find from the log.
    double named = 0.0;
    for (const char *table : {"layers", "depth maps", "canvas", "simulation", "other images", "toolpaths", "contours",
                              "undo", "program tables"}) {
        const double mb = memrun_figure(account, table);
        EXPECT_GE(mb, 0.0) << table << " is named: " << account;
        named += std::max(mb, 0.0);
    }
    const double heap = memrun_figure(account, "heap");
    EXPECT_GT(heap, 0.0) << account;
    EXPECT_GE(named, memrun_namedshare * heap) << account;
    EXPECT_EQ(win.asanreport(), "");
}

// A user's road, measured from outside for bench/memory_road.py, which
// writes its files into the folder named by KERFMILL_MEMORY_ROAD and runs
// it on a Release build: a measurement, not a check, so it is disabled for
// the suite and the script asks for it by name; run without the folder it
// fails rather than pass having measured nothing. In
// a new project of the configuration's own canvas and resolution, an
// image, a model and a drawing are loaded through Add Layer and a text is
// typed into a text-layer; a cylinder and a V-bit are made; ten operations
// of the kinds a user mixes are each made, given their tool and applied,
// the toolpath generated by the program itself. After each step, once the
// program is idle, the resident size now and at its peak is printed
// ("memroad <step> rss <kB> peak <kB>"), and the memory account at quit.
// An operation of the road: its type, its tool, and whether it takes its
// contours from the drawing (Hole Drilling's contour input is switched to a
// paths-layer first).
enum memroad_input { memroad_canvas, memroad_paths, memroad_contours };

struct memroad_op {
    int type;
    const char *element;
    int tool;
    memroad_input input;
};

const memroad_op memroad_ops[] = {
    {1, "optype_parallel", 1, memroad_canvas},   {10, "optype_offset", 1, memroad_canvas},
    {8, "optype_profile", 1, memroad_contours},   {6, "optype_medialaxis", 2, memroad_contours},
    {16, "optype_holedrill", 1, memroad_contours}, {7, "optype_horzmill", 1, memroad_canvas},
    {12, "optype_paths", 2, memroad_paths},      {3, "optype_spiral", 1, memroad_canvas},
    {15, "optype_troch2", 1, memroad_canvas},    {1, "optype_parallel", 2, memroad_canvas},
};

constexpr double memroad_quietseconds = 3;   // a log without a new line this long: the program is idle
constexpr double memroad_settleseconds = 300; // the bound of that wait
constexpr double memroad_fontseconds = 90;    // the system fonts indexed before a text can be typed

// The configuration as a user has it, but for the convolution of the step
// images, which on the software renderer's GPU path takes minutes: the
// processor's.
void memroad_configure(std::vector<uint8_t> &rec)
{
    const int32_t simresolution = 1024, gpuconvo = 0;
    const float geometry = 0.5f;
    memcpy(rec.data() + cfg_simresolution, &simresolution, 4);
    memcpy(rec.data() + cfg_gpuconvo, &gpuconvo, 4);
    memcpy(rec.data() + cfg_simgeometry, &geometry, 4);
    memcpy(rec.data() + cfg_canvasgeometry, &geometry, 4);
}

// The log without the element file's rewrites.
std::string memroad_log(realwindow &w)
{
    std::istringstream in(w.log());
    std::string text;
    const std::string elements = w.elementpath().string() + ")";
    for (std::string line; std::getline(in, line);)
        if (!line.ends_with(elements))
            text += line + "\n";
    return text;
}

// Waits until the log has stood still for memroad_quietseconds, then
// prints the resident size of the step.
bool memroad_step(realwindow &w, const std::string &step)
{
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::duration<double>(memroad_settleseconds);
    std::string seen = memroad_log(w);
    auto still = clock::now();
    while (clock::now() - still < std::chrono::duration<double>(memroad_quietseconds)) {
        if (!w.running() || clock::now() >= until) {
            w.why = "the program never went idle after " + step;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::string now = memroad_log(w);
        if (now != seen) {
            seen = std::move(now);
            still = clock::now();
        }
    }
    printf("memroad %s rss %ld peak %ld\n", step.c_str(), w.procstatus("VmRSS"), w.procstatus("VmHWM"));
    fflush(stdout);
    return true;
}

// The drawing in the operation's list of paths-layers, the only one there:
// its entry is named by its layer's slot, which the text-layer added after
// it may have moved.
bool memroad_pickdrawing(realwindow &w)
{
    auto entry = [](const realwindow_elements &e) -> const realwindow_element * {
        for (const realwindow_element &it : e.items)
            if (it.name.size() == 10 && it.name.starts_with("op_layer") && isdigit((unsigned char)it.name[8]))
                return &it;
        return nullptr;
    };
    if (!roadsteps_clickuntil(w, "op_pathslayer", [&](const realwindow_elements &e) { return entry(e) != nullptr; }))
        return false;
    const realwindow_element picked = *entry(w.last);
    return roadsteps_clickuntil(w, picked.name, [](const realwindow_elements &e) { return e.open == -1; });
}

// The tool (1 or 2) in the operation's list of tools. The tool it has
// already is a label there, the other a button; the list is closed again
// by its head.
bool memroad_picktool(realwindow &w, int tool)
{
    char item[16];
    snprintf(item, sizeof(item), "op_tool%02d", tool);
    if (!roadsteps_clickuntil(w, "op_tool", [](const realwindow_elements &e) {
            return e.open != -1 && (e.find("op_tool01") || e.find("op_tool02"));
        }))
        return false;
    auto closed = [](const realwindow_elements &e) { return e.open == -1; };
    return w.last.find(item) ? roadsteps_clickuntil(w, item, closed) : roadsteps_clickuntil(w, "op_tool", closed);
}

// How often text occurs in the log.
int memroad_count(realwindow &w, const std::string &text)
{
    const std::string log = w.log();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        n++;
    return n;
}

bool memroad_waitcount(realwindow &w, const std::string &text, int count, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (memroad_count(w, text) < count) {
        if (!w.running() || std::chrono::steady_clock::now() >= until) {
            w.why = "fewer than " + std::to_string(count) + " \"" + text + "\" in the log";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

TEST(MemoryRun, DISABLED_UserRoad)
{
    const char *folder = getenv("KERFMILL_MEMORY_ROAD");
    ASSERT_TRUE(folder && *folder) << "KERFMILL_MEMORY_ROAD names the folder of the road's files "
                                      "(bench/memory_road.py writes them)";
    const std::filesystem::path files(folder);
    realwindow_options opt;
    opt.dialogpaths = (files / "image.png").string() + "\n" + (files / "model.stl").string() + "\n" +
                      (files / "drawing.svg").string();
    opt.configure = memroad_configure;
    realwindow w(opt);
    // The program's log is kept beside the road's files, whichever way the
    // road ends.
    struct keeplog {
        realwindow &w;
        std::filesystem::path to;
        ~keeplog() { std::ofstream(to) << w.log(); }
    } kept{w, files / "road-log.txt"};
    ASSERT_TRUE(w.started()) << w.why;
    ASSERT_TRUE(w.waitlog(" LOOP ", memrun_startseconds)) << w.why << w.tail();
    ASSERT_TRUE(roadsteps_filemenu(w, "file_newproject")) << w.why;
    ASSERT_TRUE(w.waitlog("initialized default project", roadsteps_clickseconds)) << w.tail();
    ASSERT_TRUE(memroad_step(w, "start")) << w.why;

    struct Load {
        const char *button, *logged;
    };
    const Load loads[] = {
        {"addlayer_loadraster", "...loaded image to layer[00]"},
        {"addlayer_loadmodel", "...loaded model layer[1]"},
        {"addlayer_loadpaths", " paths-layer(s) ("},
    };
    for (const Load &l : loads) {
        const size_t from = w.log().size();
        ASSERT_TRUE(roadsteps_clickuntil(w, "canvas_addlayer", [](const realwindow_elements &e) {
            return e.dialog == dialog_addlayer;
        })) << w.why;
        ASSERT_TRUE(w.click(l.button)) << w.why;
        ASSERT_TRUE(w.waitlog(l.logged, roadsteps_clickseconds, from)) << l.button << w.tail();
    }
    ASSERT_TRUE(roadsteps_clickuntil(w, "canvas_addlayer", [](const realwindow_elements &e) {
        return e.dialog == dialog_addlayer;
    })) << w.why;
    ASSERT_TRUE(w.click("addlayer_newtext")) << w.why;
    ASSERT_TRUE(w.element("textlayer_edit_enable", memroad_fontseconds)) << w.why << w.tail();
    ASSERT_TRUE(w.click("textlayer_edit_enable")) << w.why;
    ASSERT_TRUE(w.element("textlayer_edit_disable")) << w.why;
    const size_t typed = w.log().size();
    ASSERT_TRUE(w.type("Kerfmill")) << w.why;
    ASSERT_TRUE(w.waitlog("...updated text-layer[", roadsteps_clickseconds, typed)) << w.tail();
    ASSERT_TRUE(w.click("textlayer_edit_disable")) << w.why;
    ASSERT_TRUE(w.element("textlayer_edit_enable")) << w.why;
    ASSERT_TRUE(memroad_step(w, "layers")) << w.why;

    ASSERT_TRUE(roadsteps_clickuntil(w, "projectmode_tools", [](const realwindow_elements &e) { return e.mode == 2; }))
        << w.why;
    ASSERT_TRUE(roadsteps_maketool(w, 1, tool_cylinder,
                                   {{"tool_name", "Cylinder"},
                                    {"tool_flutediameter", "0.125"},
                                    {"tool_flutelength", "0.5"},
                                    {"tool_totallength", "1.5"}},
                                   "cam_settool: tool1 type1"))
        << w.why << w.tail();
    ASSERT_TRUE(roadsteps_maketool(w, 2, tool_vbit,
                                   {{"tool_name", "V-Bit"}, {"tool_bitdiameter", "0.25"}, {"tool_bitangle", "90"}},
                                   "cam_settool: tool2 type3"))
        << w.why << w.tail();
    ASSERT_TRUE(roadsteps_clickuntil(w, "projectmode_operations", [](const realwindow_elements &e) {
        return e.mode == 3;
    })) << w.why;

    int applied = 0;
    for (const memroad_op &op : memroad_ops) {
        SCOPED_TRACE(op.element);
        ASSERT_TRUE(roadsteps_clickuntil(w, "operations_newoperation",
                                         [](const realwindow_elements &e) { return e.dialog == dialog_optype; }))
            << w.why;
        ASSERT_TRUE(roadsteps_choose(w, op.type, op.element)) << w.why << w.tail();
        ASSERT_TRUE(memroad_picktool(w, op.tool)) << w.why;
        if (op.input == memroad_contours)
            ASSERT_TRUE(roadsteps_clickuntil(w, "op_contourinput", [](const realwindow_elements &e) {
                return e.find("op_pathslayer") != nullptr;
            })) << w.why;
        if (op.input != memroad_canvas)
            ASSERT_TRUE(memroad_pickdrawing(w)) << w.why;
        ASSERT_TRUE(roadsteps_apply(w)) << w.why << w.tail();
        applied++;
        // The simulation's step images of the new toolpath are made after it.
        ASSERT_TRUE(memroad_waitcount(w, "...generated simimg[4]", applied, memroad_settleseconds)) << w.why;
        ASSERT_TRUE(memroad_step(w, "apply" + std::to_string(applied) + ":" + (op.element + 7))) << w.why;
    }
    ASSERT_TRUE(memroad_step(w, "end")) << w.why;
    EXPECT_EQ(w.end(120), 0);
    std::istringstream lines(w.log());
    for (std::string line; std::getline(lines, line);)
        if (line.find("memory (at quit)") != std::string::npos)
            printf("memroad account %s\n", line.c_str());
}

} // namespace

// A run that generates an operation through the window gives back at quit
// what the generation took (the canvas copy the generators read, the
// simulation's images): it ends with what a run that only opens the project
// ends with, under a megabyte. The exit line is the program's own account.
TEST(MemoryRun, AGeneratedOperationLeavesNothingAtQuit)
{
    testfolder work{"memoryrunexit"};
    const std::string file = (work.path / "one.kfm").string();
    {
        testlog_capture quiet;
        // 1200 x 800 canvas pixels: what a generation copies of the canvas
        // is megabytes, as on a user's canvas.
        const float size[3] = {12.0f, 8.0f, 1.0f};
        runproject_start(size, 100);
        ASSERT_TRUE(cam_settool(1, "quarter flat", tool_cylinder, 1, 2, 0.25f, 1.0f, 0.0f, 1.5f, 20.0f));
        ASSERT_GE(runproject_dome(96, 64, 0.5f, 0.0f, 6.0f, 4.0f, 4.0f, 4.0f, 0.5f), 0);
        ASSERT_GT(project_write(file.c_str(), nullptr), 0) << quiet.text();
        project_reset();
    }
    realwindow_options opt;
    opt.args = {file};
    // The simulation at the size a user's configuration gives it.
    opt.configure = memroad_configure;
    realwindow win(opt);
    ASSERT_TRUE(win.started()) << win.why;
    ASSERT_TRUE(win.waitlog("...loaded '", memrun_startseconds)) << win.why << "\n" << win.tail();
    ASSERT_TRUE(roadsteps_clickuntil(win, "projectmode_operations", [](const realwindow_elements &e) {
        return e.mode == 3;
    })) << win.why;
    ASSERT_TRUE(roadsteps_clickuntil(win, "operations_newoperation", [](const realwindow_elements &e) {
        return e.dialog == dialog_optype;
    })) << win.why;
    ASSERT_TRUE(roadsteps_choose(win, 1, "optype_parallel")) << win.why << win.tail();
    ASSERT_TRUE(roadsteps_apply(win)) << win.why << win.tail();
    ASSERT_TRUE(memroad_step(win, "generated")) << win.why << win.tail();
    EXPECT_EQ(win.end(), 0);
    const std::string log = win.log();
    const size_t at = log.find("mb allocations remaining");
    ASSERT_NE(at, std::string::npos) << win.tail();
    const size_t start = log.rfind(' ', at - 1);
    const double remaining = atof(log.c_str() + start + 1);
    printf("%.1f MB allocated at quit\n", remaining);
    EXPECT_LT(remaining, 1.0) << log.substr(log.rfind('\n', start) + 1, at - log.rfind('\n', start) + 24)
                              << win.tail();
    EXPECT_EQ(win.asanreport(), "");
}
