// The window keeps drawing while a large G-code export starts through the
// real file chooser (zenity). Four operations of 400,000 vertices each are
// shown, so a frame that draws the view again costs seconds under a
// software renderer; the export's first second must draw frames as often
// as the second before the click. The chooser takes the keyboard focus and
// gives it back when it closes, as a window manager does: the test moves
// the focus itself, the test's X server having no window manager. Frames
// are counted by the element file's frame number and compared, not timed,
// so a loaded machine does not decide it.
#include "mainwindow/realwindow.h"
#include "mainwindow/roadsteps.h"
#include "mainwindow/runproject.h"

#include "cam/cam.h"
#include "cam/tool.h"
#include "cam/toolpath.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "sys/config.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int exportframes_ops = 4, exportframes_passes = 400, exportframes_vertsperpass = 1000;

// Passes along x across the 12 x 8 inch canvas, each linked from the last,
// a slot and an included entry for each operation.
bool exportframes_operations()
{
    std::vector<float> pass((size_t)exportframes_vertsperpass * 3);
    for (int op = 0; op < exportframes_ops; op++) {
        const int slot = toolpath_newat(op);
        if (slot != op)
            return false;
        for (int p = 0; p < exportframes_passes; p++) {
            const float y = 8.0f * ((float)p + 0.5f) / exportframes_passes;
            for (int v = 0; v < exportframes_vertsperpass; v++) {
                pass[(size_t)v * 3] = 12.0f * (float)v / (exportframes_vertsperpass - 1);
                pass[(size_t)v * 3 + 1] = y;
                pass[(size_t)v * 3 + 2] = -0.02f * (float)(op + 1) - 0.001f * (float)(v % 3);
            }
            float end[3];
            toolpath_addpath(end, slot, p > 0, 0, 0, p % 2 ? -1 : 1, exportframes_vertsperpass, pass.data());
            toolpath_pushsorted(slot, (uint32_t)p, 1);
        }
        projop &e = project.ops[op];
        snprintf(e.name, sizeof(e.name), "operation%02d", op + 1);
        e.camop = op;
        e.tool = 1;
        e.include = e.show = 1;
        camop &r = cam_ops[op];
        r.type = 1;
        r.tool = 1;
        r.feed = 40, r.engagefeed = 20, r.speed = 12000;
        r.step = 0.1f, r.z_doc = 0.125f, r.z_max = 0.25f, r.z_safe = 0.1f;
        r.toolpath = slot;
    }
    return true;
}

class ExportFrames : public realwindow_suite<ExportFrames> {
public:
    static constexpr const char *folder = "exportframes";
    static bool prepare(testfolder &files, realwindow_options &opt)
    {
        const std::string file = (files.path / "large.kfm").string();
        testlog_capture quiet;
        runproject_reset();
        if (!cam_settool(1, "quarter flat", tool_cylinder, 1, 2, 0.25f, 1.0f, 0.0f, 1.5f, 20.0f) ||
            runproject_dome(48, 32, 0.5f, 0.0f, 6.0f, 4.0f, 4.0f, 4.0f, 0.5f) < 0 || !exportframes_operations() ||
            project_write(file.c_str(), nullptr) <= 0)
            return false;
        project_reset();
        opt.args = {file};
        // The real chooser, not the seam: what follows it is the fault.
        opt.env = {"KERFMILL_DIALOG_PATHS"};
        opt.configure = [](std::vector<uint8_t> &rec) {
            const int32_t values[][2] = {{cfg_exportmode, 3}, {cfg_exportopen, 0}, {cfg_exportrepeatx, 1},
                                         {cfg_exportrepeaty, 1}};
            for (const auto &v : values)
                memcpy(rec.data() + v[0], &v[1], 4);
        };
        return true;
    }
    static constexpr const char *readyline = "...loaded '";

    // The frames the program draws in the next second.
    static long framesinasecond()
    {
        const long first = w->elements().frame;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return w->elements().frame - first;
    }
};

TEST_F(ExportFrames, TheFirstSecondOfAnExportThroughTheChooserDrawsAsOftenAsTheSecondBefore)
{
    ASSERT_TRUE(clickuntil("projectmode_operations", [](const realwindow_elements &e) { return e.mode == 3; }))
        << w->why;
    std::string program;
    ASSERT_TRUE(w->xdotool({"search", "--class", "kerfmill"}, &program)) << w->why;
    program = program.substr(0, program.find('\n'));
    ASSERT_TRUE(roadsteps_exportdialog(*w)) << w->why;
    const auto exportas = w->atrest("exportgcode_exportas");
    ASSERT_TRUE(exportas) << w->why;
    ASSERT_TRUE(w->moveto(exportas->cx(), exportas->cy()) && w->pointerseen(exportas->cx(), exportas->cy(), 0))
        << w->why;
    ASSERT_TRUE(w->waitframes(3)) << w->why;
    const long before = framesinasecond();

    // The chooser holds the frame until it closes: the click is not waited on.
    const size_t from = w->log().size();
    ASSERT_TRUE(w->xdotool({"click", "1"})) << w->why;
    realwindow_rect chooser;
    std::string id;
    ASSERT_TRUE(w->findwindow("Export G-Code", 60, chooser, &id)) << w->why;
    ASSERT_TRUE(w->focus(id) && w->key("Return")) << w->why;
    ASSERT_TRUE(w->focus(program)) << w->why;
    ASSERT_TRUE(w->waitlog("exporting g-code...", 30, from)) << w->why;
    const long during = framesinasecond();
    fprintf(stderr, "frames: %ld in the second before, %ld in the export's first second\n", before, during);
    EXPECT_GE(2 * during, before) << "the export's first second drew too few frames";
    ASSERT_TRUE(w->waitlog("exported g-code", 300, from)) << w->why;
}

} // namespace
