// The memory a project of four raster-layers and ten applied operations
// holds in the real program, on an X server of the test's own: the project
// is written by the program's own writer, each operation with a toolpath
// of 80 linked passes across the canvas; the program opens it, compiles
// the toolpaths and is closed. Its memory account at quit counts the ten
// toolpaths at what they hold, a few megabytes, not at room for the most
// paths a slot can take. The run prints the account line, resident size
// included, for the record.
#include "mainwindow/realwindow.h"
#include "mainwindow/runproject.h"

#include "cam/cam.h"
#include "cam/compile.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

} // namespace
