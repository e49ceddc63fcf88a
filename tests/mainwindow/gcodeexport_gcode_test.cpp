// The G-code export dialog and its driver, every program read back by
// LinuxCNC's rs274: the repetition grid (one copy at the origin, copies a
// canvas apart), the three output modes with their file names and an
// excluded operation, the post name and extension, the proposal, cancel,
// an unknown mode and no motion; then the failures that must never read as
// an export (a post that does not load, a record the writer refuses, a file
// that cannot be written), the label while an operation generates, the
// spacing fields and the post-processor chooser; last, an export beside
// the window's Export G-Code action, and one beside another post run over
// the live one.
#include "mainwindowfixture.h"
#include "testenv.h"
#include "testfolder.h"
#include "workerpool.h"

#include "cam/gcodetest.h"
#include "cam/rs274.h"
#include "cam/cnc.h"
#include "cam/toolpath.h"
#include "gui/gui.h"
#include "gui/widgets/textfield.h"
#include "mainwindow/fileactions.h"
#include "mainwindow/gcodeexport.h"
#include "project/busy.h"
#include "sys/config.h"
#include "sys/main.h"
#include "sys/thread.h"
#include "sys/var.h"
#include "testlog.h"
#include "testops.h"
#include "cam/writeop.h"
#include "sys/log.h"
#include "sys/script.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char *const linuxcnc = "posts/LinuxCNC (Inches).txt";

class GcodeExport : public MainWindow {
public:
    testfolder dir{"gcodeexport"};
    scoped_env env;
    char savedconfig[sizeof(sys_configpath)];

    // The export's programs are written by a job.
    static void SetUpTestSuite() { workerpool_start(1); }
    static void TearDownTestSuite() { workerpool_stop(); }

    void SetUp() override
    {
        MainWindow::SetUp();
        ASSERT_EQ(cnc_init(), 1);
        // As start-up finds it once the post variables exist.
        gui_fileextensionvar = var_find("FileExtension");
        memcpy(savedconfig, sys_configpath, sizeof(savedconfig));
        snprintf(sys_configpath, sizeof(sys_configpath), "%s", dir.at("config.dat").c_str());
        project.units = 1;
        project.path[0] = 0;
        clearops();
        for (int t = 0; t < project_maxtools; t++)
            snprintf(project.tools[t].name, sizeof(project.tools[t].name), "Tool %d", t + 1);
        ASSERT_EQ(cfg_settext(cfg_postpath, linuxcnc), 1);
        cfg_seti(cfg_exportmode, 3);
        cfg_seti(cfg_exportopen, 0);
        cfg_seti(cfg_exportrepeatx, 1);
        cfg_seti(cfg_exportrepeaty, 1);
        cfg_setf(cfg_exportspacingx, 0.0f);
        cfg_setf(cfg_exportspacingy, 0.0f);
    }
    void TearDown() override
    {
        if (cncout.text)
            cnc_end(dir.at("unfinished.ngc").c_str());
        clearops();
        for (int i = 0; i < toolpath_maxslots; i++)
            toolpath_free(i);
        memcpy(sys_configpath, savedconfig, sizeof(savedconfig));
        MainWindow::TearDown();
    }
    static void clearops()
    {
        for (int i = 0; i < project_maxops; i++) {
            testops_clear(project.ops[i]);
            camop &rec = cam_ops[i];
            rec.type = 0;
            rec.toolpath = -1;
            rec.generating = 0;
        }
        cam_generatingop = -1;
    }

    // Entry i with record i: a compiled cut of three points shifted by
    // (dx, dy), safe height 0.5, with the tool and include flag given.
    static void addop(int i, const char *name, int tool, bool include, float dx, float dy)
    {
        int slot = toolpath_new();
        ASSERT_GE(slot, 0);
        const float verts[] = {1 + dx, 1 + dy, -0.1f, 2 + dx, 1 + dy, -0.1f, 2 + dx, 2 + dy, -0.25f};
        float end[3];
        toolpath_addpath(end, slot, 0, 0, 0, 0, 1, 3, verts);
        ASSERT_EQ(toolpath_compile(slot, 0.5f), 1);
        camop &rec = cam_ops[i];
        rec.type = 1, rec.tool = tool, rec.speed = 12000, rec.coolant = 1;
        rec.engagefeed = 10, rec.feed = 30, rec.toolpath = slot, rec.generating = 0;
        projop &e = project.ops[i];
        snprintf(e.name, sizeof(e.name), "%s", name);
        e.camop = i, e.tool = tool, e.include = include ? 1u : 0u;
    }
    // The four entries of the mode cases: A tool 1, B tool 2 but excluded,
    // C tool 2, D tool 1.
    static void fourops()
    {
        addop(0, "A", 1, true, 0, 0);
        addop(1, "B", 2, false, 0.5f, 0);
        addop(2, "C", 2, true, 0, 0.5f);
        addop(3, "D", 1, true, 0.5f, 0.5f);
    }

    void answer(const std::string &path) { env.set("KERFMILL_DIALOG_PATHS", path.c_str()); }

    // Frames until the export's job has ended and a frame has taken its
    // result (bounded): whether the export ended.
    static bool framesuntilexported()
    {
        const double end = sys_seconds() + 60.0;
        while (project_blocking(busy_startexport) && sys_seconds() < end)
            SDL_Delay(1);
        harness_frame();
        return !project_blocking(busy_startexport);
    }
    // "Export As..." as the window runs it: the export started, its job's
    // result taken by the frame that sees it; 1 for an export that wrote
    // every program whole with some motion in it.
    static int exportnow()
    {
        harness_rec.boxes.clear();
        if (!gcodeexport_run())
            return 0;
        EXPECT_TRUE(framesuntilexported());
        return std::string(sys_statustext).rfind("exported g-code (", 0) == 0;
    }
    std::set<std::string> written() const
    {
        std::set<std::string> names;
        for (const auto &f : fs::directory_iterator(dir.path))
            if (f.path().filename() != "config.dat")
                names.insert(f.path().filename().string());
        return names;
    }
    static bool boxsays(const std::string &text)
    {
        for (const std::string &b : harness_rec.boxes)
            if (b.find(text) != std::string::npos)
                return true;
        return false;
    }

    // rs274 accepts the program at path, and its moves are those of the
    // entries' slots in order, each repeated on the configured grid in the
    // writer's serpentine order, a step of canvas size plus spacing apart.
    // The moves are in the machine's frame already: the origin does not
    // move them again.
    static void expectprogram(const std::string &path, const std::vector<int> &entries)
    {
        rs274_result run = rs274_run(path);
        ASSERT_EQ(run.status, 0) << run.canon;
        EXPECT_EQ(run.metric, 0);
        const double step = gcodetest_resolution();
        const int columns = cfg_geti(cfg_exportrepeatx), rows = cfg_geti(cfg_exportrepeaty);
        const double stepx = project.size[0] + cfg_getf(cfg_exportspacingx);
        const double stepy = project.size[1] + cfg_getf(cfg_exportspacingy);
        std::vector<gcodetest_move> want;
        double at[3] = {0, 0, 0};
        for (int i : entries)
            for (int r = 0; r < rows; r++)
                for (int k = 0; k < columns; k++) {
                    int column = r % 2 ? columns - 1 - k : k;
                    const double base[3] = {column * stepx, r * stepy, 0.0};
                    gcodetest_expect(want, at, cam_ops[i].toolpath, base, 1.0, step);
                }
        ASSERT_FALSE(want.empty());
        gcodetest_expectsame(gcodetest_made(run.moves, step), want, step);
    }
};

} // namespace

// The grid: one copy where the toolpath is, copies exactly a canvas apart
// with zero spacing, and a spaced grid that a moved origin leaves in place.
TEST_F(GcodeExport, RepetitionsAreCopiesACanvasPlusSpacingApart)
{
    struct Case {
        const char *what;
        int columns, rows;
        float spacing[2], origin[3];
    };
    const Case cases[] = {
        {"1 x 1, spacing 0", 1, 1, {0, 0}, {0, 0, 0}},
        {"3 x 2, spacing 0", 3, 2, {0, 0}, {0, 0, 0}},
        {"2 x 3, spaced, origin moved", 2, 3, {0.75f, 1.5f}, {-6, -3, -1.5f}},
    };
    addop(0, "Parallel", 1, true, 0, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cfg_seti(cfg_exportrepeatx, c.columns);
        cfg_seti(cfg_exportrepeaty, c.rows);
        cfg_setf(cfg_exportspacingx, c.spacing[0]);
        cfg_setf(cfg_exportspacingy, c.spacing[1]);
        memcpy(project.originoffset, c.origin, sizeof(c.origin));
        gui_setdialog(20);
        const std::string out = dir.at("grid.ngc");
        answer(out);
        EXPECT_EQ(exportnow(), 1);
        EXPECT_EQ(gui_dialogid, 0);
        EXPECT_EQ(std::string(sys_statustext).rfind("exported g-code (", 0), 0u) << sys_statustext;
        ASSERT_NO_FATAL_FAILURE(expectprogram(out, {0}));
    }
}

// The three modes over A (tool 1), B (tool 2, excluded), C (tool 2) and D
// (tool 1): B is never written; per tool the tools 1, 2, 1 give three
// programs numbered in turn.
TEST_F(GcodeExport, ModesWriteTheirFilesAndSkipExcludedOperations)
{
    struct File {
        const char *name;
        std::vector<int> entries;
    };
    struct Case {
        int mode;
        std::vector<File> files;
    };
    const Case cases[] = {
        {1,
         {{"out #01 A (Tool 1).ngc", {0}}, {"out #02 C (Tool 2).ngc", {2}}, {"out #03 D (Tool 1).ngc", {3}}}},
        {2, {{"out #01 (Tool 1).ngc", {0}}, {"out #02 (Tool 2).ngc", {2}}, {"out #03 (Tool 1).ngc", {3}}}},
        {3, {{"out.ngc", {0, 2, 3}}}},
    };
    fourops();
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        for (const auto &f : fs::directory_iterator(dir.path))
            fs::remove_all(f.path());
        cfg_seti(cfg_exportmode, c.mode);
        answer(dir.at("out.ngc"));
        EXPECT_EQ(exportnow(), 1);
        std::set<std::string> want;
        for (const File &f : c.files)
            want.insert(f.name);
        ASSERT_EQ(written(), want);
        for (const File &f : c.files) {
            SCOPED_TRACE(f.name);
            ASSERT_NO_FATAL_FAILURE(expectprogram(dir.at(f.name), f.entries));
        }
    }
    EXPECT_TRUE(log.contains("writing op[3] index:3 cam:3..."));
}

// An included operation whose generator made no toolpath is left out of
// every mode, tool change and spindle blocks included, and the box names
// it; the others are exported as if it were not there.
TEST_F(GcodeExport, OperationWithoutToolpathIsLeftOutAndNamed)
{
    struct Case {
        int mode;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {1, {"out #01 A (Tool 1).ngc", "out #02 C (Tool 2).ngc", "out #03 D (Tool 1).ngc"}},
        {2, {"out #01 (Tool 1).ngc", "out #02 (Tool 2).ngc", "out #03 (Tool 1).ngc"}},
        {3, {"out.ngc"}},
    };
    fourops();
    // E, with a tool of its own, made an empty toolpath.
    addop(4, "E", 3, true, 0, 0);
    toolpath_free(cam_ops[4].toolpath);
    cam_ops[4].toolpath = toolpath_new();
    ASSERT_GE(cam_ops[4].toolpath, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        for (const auto &f : fs::directory_iterator(dir.path))
            fs::remove_all(f.path());
        harness_rec.boxes.clear();
        cfg_seti(cfg_exportmode, c.mode);
        answer(dir.at("out.ngc"));
        EXPECT_EQ(exportnow(), 1);
        ASSERT_EQ(written(), std::set<std::string>(c.files.begin(), c.files.end()));
        for (const std::string &f : c.files) {
            const std::string text = rs274_readfile(dir.at(f));
            EXPECT_EQ(text.find("Tool 3"), std::string::npos) << f << "\n" << text;
        }
        if (c.mode == 3)
            ASSERT_NO_FATAL_FAILURE(expectprogram(dir.at("out.ngc"), {0, 2, 3}));
        ASSERT_EQ(harness_rec.boxes.size(), 1u);
        EXPECT_TRUE(boxsays("made no toolpath")) << harness_rec.boxes[0];
        EXPECT_TRUE(boxsays("\"E\"")) << harness_rec.boxes[0];
        EXPECT_EQ(std::string(sys_statustext).rfind("exported g-code", 0), 0u) << sys_statustext;
    }
}

// The post's name loses its comment marks; a path without an extension
// takes the post's; the proposal is the project's file name.
TEST_F(GcodeExport, NamesComeFromThePostAndTheProject)
{
    addop(0, "A", 1, true, 0, 0);
    snprintf(project.path, sizeof(project.path), "%s", dir.at("My Project.kfm").c_str());
    answer(dir.at("noext"));
    ASSERT_EQ(exportnow(), 1);
    EXPECT_TRUE(log.contains("spawning g-code filesave dialog... (My Project.ngc)"));
    EXPECT_TRUE(log.contains("postname = \"LinuxCNC Inches.txt\""));
    const std::string text = rs274_readfile(dir.at("noext.ngc"));
    EXPECT_NE(text.find("Post: LinuxCNC Inches.txt"), std::string::npos) << text;
    ASSERT_NO_FATAL_FAILURE(expectprogram(dir.at("noext.ngc"), {0}));
}

// A cancelled save dialog writes nothing and leaves the dialog open.
TEST_F(GcodeExport, CancelKeepsTheDialogOpen)
{
    addop(0, "A", 1, true, 0, 0);
    gui_setdialog(20);
    answer("");
    EXPECT_EQ(exportnow(), 0);
    EXPECT_TRUE(log.contains("failed to get filesave path"));
    EXPECT_EQ(gui_dialogid, 20);
    EXPECT_TRUE(written().empty());
}

// Nothing moved is no export: an unknown mode, or nothing included.
TEST_F(GcodeExport, NoMotionIsUnsuccessful)
{
    struct Case {
        const char *what;
        int mode;
        bool include;
    };
    const Case cases[] = {{"mode 4", 4, true}, {"nothing included", 3, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clearops();
        harness_rec.boxes.clear();
        addop(0, "A", 1, c.include, 0, 0);
        cfg_seti(cfg_exportmode, c.mode);
        gui_setdialog(20);
        answer(dir.at("none.ngc"));
        EXPECT_EQ(exportnow(), 0);
        EXPECT_STREQ(sys_statustext, "g-code export unsuccessful");
        EXPECT_TRUE(boxsays("Kerfmill|No toolpath motion G-codes were written."));
        EXPECT_EQ(gui_dialogid, 0);
    }
    EXPECT_TRUE(log.contains("Unrecognized G-code export mode!"));
}

// A post that does not load stops the export before the save dialog: its
// variables were reset, its program would have no units or blocks.
TEST_F(GcodeExport, PostThatDoesNotLoadWritesNothing)
{
    std::ifstream in(linuxcnc);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(text.empty());
    text.replace(text.find("MotionDecimals 4"), 16, "MotionDecimals \"four\"");
    const std::string damaged = dir.at("damaged.txt");
    std::ofstream(damaged) << text;
    const std::string posts[] = {damaged, dir.at("missing.txt")};
    addop(0, "A", 1, true, 0, 0);
    for (const std::string &post : posts) {
        SCOPED_TRACE(post);
        ASSERT_EQ(cfg_settext(cfg_postpath, post.c_str()), 1);
        gui_setdialog(20);
        answer(dir.at("out.ngc"));
        EXPECT_EQ(exportnow(), 0);
        EXPECT_STREQ(sys_statustext, "g-code export unsuccessful");
        EXPECT_EQ(gui_dialogid, 20);
        EXPECT_FALSE(fs::exists(dir.at("out.ngc")));
    }
    EXPECT_FALSE(log.contains("spawning g-code filesave dialog"));
}

// A program already being written is left alone: nothing is written over
// it and the export is not reported as done.
TEST_F(GcodeExport, ProgramAlreadyOpenIsLeftAlone)
{
    addop(0, "A", 1, true, 0, 0);
    ASSERT_EQ(cnc_loadpost(), 1);
    ASSERT_EQ(cnc_begin("other", 1), 1);
    const int32_t length = cncout.length;
    answer(dir.at("out.ngc"));
    EXPECT_EQ(exportnow(), 0);
    EXPECT_STREQ(sys_statustext, "g-code export unsuccessful");
    EXPECT_EQ(cncout.length, length);
    EXPECT_FALSE(fs::exists(dir.at("out.ngc")));
}

// A record the writer refuses (still generating, or not a record at all)
// is named, its program is not saved, and the export is not a success; the
// other programs of mode 1 are written whole.
TEST_F(GcodeExport, RefusedRecordLeavesNoProgramAndIsNamed)
{
    struct Case {
        const char *what;
        int mode;
        void (*spoil)();
        std::set<std::string> files; // written besides
    };
    const Case cases[] = {
        {"generating, combined", 3, [] { cam_ops[2].generating = 1; }, {}},
        {"unknown record, combined", 3, [] { cam_ops[2].type = 0; }, {}},
        {"generating, individually", 1, [] { cam_ops[2].generating = 1; },
         {"out #01 A (Tool 1).ngc", "out #03 D (Tool 1).ngc"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &f : fs::directory_iterator(dir.path))
            fs::remove_all(f.path());
        clearops();
        for (int i = 0; i < toolpath_maxslots; i++)
            toolpath_free(i);
        harness_rec.boxes.clear();
        fourops();
        c.spoil();
        cfg_seti(cfg_exportmode, c.mode);
        answer(dir.at("out.ngc"));
        EXPECT_EQ(exportnow(), 0);
        EXPECT_STREQ(sys_statustext, "g-code export unsuccessful");
        EXPECT_TRUE(boxsays("Operation \"C\" could not be written."));
        EXPECT_EQ(written(), c.files);
        if (c.mode == 1) {
            ASSERT_NO_FATAL_FAILURE(expectprogram(dir.at("out #01 A (Tool 1).ngc"), {0}));
            ASSERT_NO_FATAL_FAILURE(expectprogram(dir.at("out #03 D (Tool 1).ngc"), {3}));
        }
    }
}

// A folder that cannot be written: the file is named and the status says
// the export failed, whatever the motion written.
TEST_F(GcodeExport, UnwritableFileIsAFailure)
{
    addop(0, "A", 1, true, 0, 0);
    const std::string out = dir.at("missing/out.ngc");
    answer(out);
    EXPECT_EQ(exportnow(), 0);
    EXPECT_STREQ(sys_statustext, "g-code export unsuccessful");
    EXPECT_TRUE(boxsays("The file \"" + out + "\" could not be written."));
    EXPECT_FALSE(boxsays("No toolpath motion"));
}

// Starts counting boxes: none pending, and the error box not held back by
// an error of an earlier case.
static void countboxes()
{
    for (sys_notice left; sys_takenotice(&left);) {
    }
    sys_errortime = -99999.0f;
    harness_rec.boxes.clear();
}
// Every box the export showed: the window's, the system box shown on the
// main thread (logged), and those a worker left for the next frame.
static int boxesshown(const testlog_capture &caselog)
{
    int n = (int)harness_rec.boxes.size() + caselog.count("sys_messagebox \"");
    for (sys_notice left; sys_takenotice(&left);)
        n++;
    return n;
}

// A disk that fills during the export (here the process's file-size limit,
// which fails the write as a full disk does): one box with the first
// reason, the export stops at its first failed write, and no program, whole
// or half, is left behind.
TEST_F(GcodeExport, AFullDiskStopsTheExportWithOneBox)
{
    // Two operations of 200,000 points each: some megabytes of program,
    // where the limit lets through a quarter of a megabyte.
    for (int i = 0; i < 2; i++) {
        addop(i, i ? "B" : "A", 1 + i, true, 0, 0);
        toolpath_free(cam_ops[i].toolpath);
        const int slot = toolpath_new();
        ASSERT_GE(slot, 0);
        std::vector<float> verts;
        for (int k = 0; k < 200000; k++)
            verts.insert(verts.end(), {0.001f * (float)k, (float)(k % 2), -0.1f});
        float end[3];
        toolpath_addpath(end, slot, 0, 0, 0, 0, 1, 200000, verts.data());
        ASSERT_EQ(toolpath_compile(slot, 0.5f), 1);
        cam_ops[i].toolpath = slot;
    }
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        for (const auto &f : fs::directory_iterator(dir.path))
            fs::remove_all(f.path());
        cfg_seti(cfg_exportmode, mode);
        countboxes();
        testlog_capture caselog;
        answer(dir.at("full.ngc"));
        rlimit before{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        rlimit tiny = before;
        tiny.rlim_cur = 256 * 1024;
        auto oldsignal = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
        const int exported = exportnow();
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, oldsignal);
        EXPECT_EQ(exported, 0);
        EXPECT_STREQ(sys_statustext, "g-code export unsuccessful");
        EXPECT_EQ(boxesshown(caselog), 1) << caselog.text();
        ASSERT_EQ(harness_rec.boxes.size(), 1u);
        EXPECT_TRUE(boxsays("could not be written to its file (File too large)")) << harness_rec.boxes[0];
        // Stopped at the first failed write: within the first half of the
        // first operation, and the second one never begun, in any program.
        EXPECT_LT(writeop_written.load(), 100000);
        EXPECT_FALSE(caselog.contains("cam_writeoperation: op1,")) << caselog.text();
        EXPECT_TRUE(written().empty());
    }
}

// A quit the user asked for during an export is no failure: logged, no box,
// nothing written.
TEST_F(GcodeExport, AQuitDuringAnExportShowsNoBox)
{
    addop(0, "A", 1, true, 0, 0);
    countboxes();
    testlog_capture caselog;
    static std::atomic<int> release{0};
    release = 0;
    ASSERT_GE(sys_threadjob("hold", [](void *) {
        const double end = sys_seconds() + 60.0;
        while (!release.load() && sys_seconds() < end)
            SDL_Delay(1);
    }, nullptr), 0);
    answer(dir.at("quit.ngc"));
    ASSERT_EQ(gcodeexport_run(), 1);
    sys_quit = 1;
    release = 1;
    const bool ended = framesuntilexported();
    sys_quit = 0;
    EXPECT_TRUE(ended);
    EXPECT_EQ(boxesshown(caselog), 0) << caselog.text();
    EXPECT_TRUE(caselog.contains("not written, the program is quitting")) << caselog.text();
    EXPECT_TRUE(written().empty());
}

// Opened after export when asked: the shell seam logs the command.
TEST_F(GcodeExport, WrittenFilesOpenWhenAsked)
{
    addop(0, "A", 1, true, 0, 0);
    cfg_seti(cfg_exportopen, 1);
    answer(dir.at("open.ngc"));
    ASSERT_EQ(exportnow(), 1);
    EXPECT_TRUE(log.contains("ShellExecute: " + dir.at("open.ngc")));
    EXPECT_TRUE(log.contains("...wrote open.ngc ("));
}

// The dialog's elements top to bottom in its own window; "Export As..." is
// a line saying an operation generates while one does, or that an export
// runs while one does, and a button that exports once it is done.
TEST_F(GcodeExport, DialogElementsAndExportAsWhileGenerating)
{
    addop(0, "A", 1, true, 0, 0);
    snprintf(fileact_export.postname, sizeof(fileact_export.postname), "LinuxCNC (Inches).txt");
    fileact_export.repeat[0] = fileact_export.repeat[1] = 1.0f;
    gui_setdialog(20);
    harness_frame();
    const char *names[] = {"exportgcode_postprocessor", "exportgcode_open_enable", "exportgcode_individually",
                           "exportgcode_pertool",       "exportgcode_combined",    "exportgcode_repeat_x",
                           "exportgcode_repeat_y",      "exportgcode_spacing_x",   "exportgcode_spacing_y",
                           "exportgcode_exportas",      "dialog_cancel"};
    float y = 0.0f;
    for (const char *name : names) {
        const rec_element *e = harness_find(name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->window, dialogs_windowbase + 20) << name;
        EXPECT_GT(e->rect.y, y) << name;
        y = e->rect.y;
    }
    EXPECT_EQ(gui_dialogsize[0], 400.0f);
    // The repetition sliders say which axis each one repeats along.
    int axes = 0;
    for (const rec_text &t : harness_rec.texts)
        axes += (t.text == "X Repetitions: 1") + 2 * (t.text == "Y Repetitions: 1");
    EXPECT_EQ(axes, 3);

    answer(dir.at("click.ngc"));
    cam_generatingop = 0;
    harness_frame();
    EXPECT_EQ(harness_find("exportgcode_exportas")->id, 0);
    bool generating = false;
    for (const rec_text &t : harness_rec.texts)
        generating |= t.text == "Generating: Export As... once it is done";
    EXPECT_TRUE(generating) << "the line does not say why Export As... cannot be clicked";
    harness_click("exportgcode_exportas");
    EXPECT_FALSE(log.contains("exporting g-code"));
    EXPECT_EQ(gui_dialogid, 20);
    EXPECT_EQ(gcodeexport_run(), 0);
    EXPECT_FALSE(fs::exists(dir.at("click.ngc")));

    cam_generatingop = -1;
    harness_frame();
    EXPECT_NE(harness_find("exportgcode_exportas")->id, 0);
    // The export's job waits behind one that holds the only worker, and the
    // dialog opened again meanwhile says the export runs, with nothing to
    // click.
    static std::atomic<int> release{0};
    release = 0;
    ASSERT_GE(sys_threadjob("hold", [](void *) {
        const double end = sys_seconds() + 60.0;
        while (!release.load() && sys_seconds() < end)
            SDL_Delay(1);
    }, nullptr), 0);
    harness_click("exportgcode_exportas");
    EXPECT_EQ(gui_dialogid, 0);
    gui_setdialog(20);
    harness_frame();
    EXPECT_EQ(harness_find("exportgcode_exportas")->id, 0);
    bool says = false;
    for (const rec_text &t : harness_rec.texts)
        says |= t.text.find("An export is running") != std::string::npos;
    EXPECT_TRUE(says);
    release = 1;
    ASSERT_TRUE(framesuntilexported());
    ASSERT_NO_FATAL_FAILURE(expectprogram(dir.at("click.ngc"), {0}));
    harness_frame();
    EXPECT_NE(harness_find("exportgcode_exportas")->id, 0);
}

// The mode buttons, the check box and the sliders write the settings the
// export reads.
TEST_F(GcodeExport, ControlsWriteTheSettings)
{
    fileact_export.repeat[0] = fileact_export.repeat[1] = 1.0f;
    gui_setdialog(20);
    harness_frame();
    const std::pair<const char *, int> modes[] = {
        {"exportgcode_individually", 1}, {"exportgcode_pertool", 2}, {"exportgcode_combined", 3}};
    for (const auto &m : modes) {
        harness_click(m.first);
        EXPECT_EQ(cfg_geti(cfg_exportmode), m.second) << m.first;
    }
    harness_click("exportgcode_open_enable");
    EXPECT_EQ(cfg_geti(cfg_exportopen), 1);
    harness_frame();
    EXPECT_TRUE(harness_present("exportgcode_open_disable"));
    fileact_export.repeat[1] = 4.0f;
    harness_frame();
    EXPECT_EQ(cfg_geti(cfg_exportrepeaty), 4);
}

// An edit that ends with a finite number sets the spacing; anything else
// keeps the value it had. Either way the field shows the value in force.
TEST_F(GcodeExport, SpacingFieldKeepsItsValueUnlessFinite)
{
    struct Case {
        const char *typed;
        float want;
        const char *shown;
    };
    const Case cases[] = {
        {"1.25", 1.25f, "1.25"}, {"inf", 1.25f, "1.25"}, {"nan", 1.25f, "1.25"},
        {"1e39", 1.25f, "1.25"}, {"abc", 1.25f, "1.25"}, {"-0.5", -0.5f, "-0.5"},
    };
    gui_setdialog(20);
    harness_frame();
    const rec_element *field = harness_find("exportgcode_spacing_x");
    ASSERT_NE(field, nullptr);
    const int32_t id = field->id;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        snprintf(fileact_export.spacing[0], sizeof(fileact_export.spacing[0]), "%s", c.typed);
        gui_finishedid = id;
        harness_frame();
        EXPECT_EQ(cfg_getf(cfg_exportspacingx), c.want);
        EXPECT_STREQ(fileact_export.spacing[0], c.shown);
    }
}

// The chooser takes the chosen post and shows its file name; a cancel
// changes nothing.
TEST_F(GcodeExport, PostProcessorChooser)
{
    fileact_export.repeat[0] = fileact_export.repeat[1] = 1.0f;
    gui_setdialog(20);
    harness_frame();
    answer("");
    harness_click("exportgcode_postprocessor");
    EXPECT_TRUE(log.contains("failed to get fileopen path"));
    EXPECT_STREQ(cfg_gettext(cfg_postpath), linuxcnc);
    const std::string chosen = dir.at("My Post.txt");
    answer(chosen);
    harness_click("exportgcode_postprocessor");
    EXPECT_EQ(std::string(cfg_gettext(cfg_postpath)), chosen);
    EXPECT_STREQ(fileact_export.postname, "My Post.txt");
    EXPECT_TRUE(log.contains("post-processor = " + chosen));
    EXPECT_EQ(gui_dialogid, 20);
}

namespace {

// Holds the suite's one worker until released (bounded), so that what a
// frame does while a job waits to run can be seen.
std::atomic<int> holding{0};
void holdworker(void *)
{
    const double end = sys_seconds() + 60.0;
    while (holding.load() && sys_seconds() < end)
        SDL_Delay(1);
}

} // namespace

// The export runs as a job: the click returns at once with the dialog
// closed, the frames go on while nothing is written, the export owns the
// records it writes (no second export starts, "Export As..." is a label),
// and a later frame reports the program, written whole.
TEST_F(GcodeExport, TheExportRunsAsAJobWhileTheFramesGoOn)
{
    addop(0, "A", 1, true, 0, 0);
    const std::string out = dir.at("job.ngc");
    holding = 1;
    ASSERT_GE(sys_threadjob("hold", holdworker, nullptr), 0);
    gui_setdialog(20);
    answer(out);
    ASSERT_EQ(gcodeexport_run(), 1);
    EXPECT_EQ(gui_dialogid, 0);
    harness_frames(3);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_NE(project_blocking(busy_startexport), 0u);
    EXPECT_NE(project_blocking(busy_replaceproject), 0u);
    gui_setdialog(20);
    harness_frame();
    const rec_element *button = harness_find("exportgcode_exportas");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->id, 0);
    answer(dir.at("second.ngc"));
    EXPECT_EQ(gcodeexport_run(), 0);
    gui_setdialog(0);
    holding = 0;
    ASSERT_TRUE(framesuntilexported());
    EXPECT_EQ(std::string(sys_statustext).rfind("exported g-code (", 0), 0u) << sys_statustext;
    EXPECT_FALSE(fs::exists(dir.at("second.ngc")));
    ASSERT_NO_FATAL_FAILURE(expectprogram(out, {0}));
    EXPECT_EQ(written(), std::set<std::string>{"job.ngc"});
}

// A quit while the export's job runs ends it with nothing written: no
// program and no temporary file, the export's busy flag cleared, every
// mode.
TEST_F(GcodeExport, AQuitEndsTheExportWithNothingWritten)
{
    fourops();
    for (int mode = 1; mode <= 3; mode++) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        cfg_seti(cfg_exportmode, mode);
        holding = 1;
        ASSERT_GE(sys_threadjob("hold", holdworker, nullptr), 0);
        answer(dir.at("quit.ngc"));
        ASSERT_EQ(gcodeexport_run(), 1);
        sys_quit = 1;
        holding = 0;
        const double end = sys_seconds() + 60.0;
        while (project_blocking(busy_startexport) && sys_seconds() < end)
            SDL_Delay(1);
        sys_quit = 0;
        EXPECT_EQ(project_blocking(busy_startexport), 0u);
        EXPECT_EQ(written(), std::set<std::string>{});
        harness_frame();
        EXPECT_STREQ(sys_statustext, "g-code export unsuccessful");
    }
}

namespace {

// An export of six operations, one program each, while the window's thread
// runs Export G-Code as a user reaches it: the action as the File menu's
// entry calls it, Ctrl+E, and clicks on the toolbar's button and on the
// menu's entry in the frames that draw them. Pressed over and over for the
// whole export; once, at a point that moves through the export from run to
// run; and once with another post configured, while the export waits for
// its worker. The action loads the configured post into the window's table
// and times the operations by it: nothing of it may reach the programs
// being written, which must be byte for byte the ones the export writes
// alone, and each press is refused without a dialog. Built with
// ThreadSanitizer, a job that reads what the action writes is a report.
class ExportBeside : public GcodeExport {
public:
    static constexpr int ops = 6, points = 200;
    static constexpr int key_e = 5;
    static constexpr const char *busy = "...busy: try again when the export is done";

    void SetUp() override
    {
        GcodeExport::SetUp();
        cfg_seti(cfg_exportmode, 1);
        for (int i = 0; i < ops; i++)
            zigzag(i);
    }
    // Entry i with record i: a cut of zigzag points, the three tools twice
    // each, so that the programs change tools and spindle words.
    static void zigzag(int i)
    {
        const char name[2] = {(char)('A' + i), 0};
        addop(i, name, 1 + i % 3, true, 0, 0);
        toolpath_free(cam_ops[i].toolpath);
        const int slot = toolpath_new();
        ASSERT_GE(slot, 0);
        std::vector<float> verts;
        for (int k = 0; k < points; k++)
            verts.insert(verts.end(), {0.002f * (float)k, 0.1f * (float)(k % 7) + 0.01f * (float)i,
                                       -0.05f - 0.01f * (float)(k % 5)});
        float end[3];
        toolpath_addpath(end, slot, 0, 0, 0, 0, 1, points, verts.data());
        ASSERT_EQ(toolpath_compile(slot, 0.5f), 1);
        cam_ops[i].toolpath = slot;
        cam_ops[i].speed = 9000 + 1000 * i;
    }
    // The programs in folder, by name, with their bytes.
    static std::map<std::string, std::string> programs(const std::string &folder)
    {
        std::map<std::string, std::string> found;
        for (const auto &f : fs::directory_iterator(folder))
            found[f.path().filename().string()] = rs274_readfile(f.path().string());
        return found;
    }
    // Queues the export into a fresh folder, then runs press until the job
    // has ended and a frame has taken its result: the programs written.
    std::map<std::string, std::string> exportbeside(const char *name, const std::function<void()> &press)
    {
        const std::string folder = dir.at(name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        answer(folder + "/out.ngc");
        EXPECT_EQ(gcodeexport_run(), 1);
        const double end = sys_seconds() + 60.0;
        while (project_running(owner_export) && sys_seconds() < end)
            press();
        EXPECT_TRUE(framesuntilexported());
        return programs(folder);
    }

    enum presskind { press_action, press_key, press_button, press_entry, press_kinds };
    static constexpr const char *pressnames[press_kinds] = {"the action", "Ctrl+E", "the toolbar's button",
                                                           "the File menu's entry"};
    // One press of the kind, as the window's thread runs it: 1 when it was
    // refused (the action and the key with the status line, the button and
    // the entry drawn as labels) and opened no dialog; 0 when it acted (a
    // dialog it opened is closed again, as a user would); -1 when the export
    // was not writing all through the press, which then shows nothing.
    static int press(int kind)
    {
        if (!project_running(owner_export))
            return -1;
        sys_status("%s", "");
        bool clickable = false;
        switch (kind) {
        case press_action:
            fileact_exportgcode();
            break;
        case press_key:
            harness_press(key_ctrl);
            harness_press(key_e);
            harness_frame();
            harness_release(key_e);
            harness_release(key_ctrl);
            harness_frame();
            break;
        case press_button:
            harness_frame();
            clickable = harness_click("gcode_export");
            break;
        case press_entry:
            harness_frame();
            if (harness_click("menu_file")) {
                clickable = harness_click("file_exportgcode");
                if (gui_dialogid != dialog_export)
                    harness_click("menu_file");
            }
            break;
        }
        const bool opened = gui_dialogid == dialog_export;
        gui_setdialog(0);
        if (!project_running(owner_export))
            return -1;
        const bool said = kind >= press_button || std::string(sys_statustext) == busy;
        return !opened && !clickable && said;
    }
};

} // namespace

TEST_F(ExportBeside, TheExportActionPressedDuringAnExportChangesNoProgram)
{
    fs::create_directories(dir.at("alone"));
    answer(dir.at("alone/out.ngc"));
    ASSERT_EQ(exportnow(), 1);
    const std::map<std::string, std::string> alone = programs(dir.at("alone"));
    ASSERT_EQ(alone.size(), (size_t)ops);
    for (const auto &p : alone)
        ASSERT_NE(p.second.find("G20 G90 G17"), std::string::npos) << p.first << " is whole alone";

    // Over and over, each way in turn, for two exports at least and until
    // each way ran while one wrote (a fast build writes six programs in a
    // few presses).
    constexpr int fewest = 2, most = 12;
    int differed = 0, repeated = 0, pressed[press_kinds] = {}, acted[press_kinds] = {}, next = 0;
    auto eachpressed = [&pressed] { return std::all_of(pressed, pressed + press_kinds, [](int n) { return n > 0; }); };
    for (; repeated < most && (repeated < fewest || !eachpressed()); repeated++) {
        const auto beside = exportbeside("over", [&] {
            const int kind = next++ % press_kinds, refused = press(kind);
            if (refused >= 0) {
                pressed[kind]++;
                acted[kind] += !refused;
            }
        });
        differed += beside != alone;
    }
    EXPECT_EQ(differed, 0) << differed << " of " << repeated << " exports pressed over and over differ";
    for (int k = 0; k < press_kinds; k++) {
        EXPECT_GT(pressed[k], 0) << pressnames[k] << " ran while the exports wrote";
        EXPECT_EQ(acted[k], 0) << pressnames[k] << " acted " << acted[k] << " of " << pressed[k] << " times";
    }

    // Once, at a point that moves through the export, by the action.
    constexpr int once = 4;
    differed = 0;
    int refused = 0, judged = 0;
    for (int run = 0; run < once; run++) {
        const int64_t at = (int64_t)ops * points * (2 * run + 1) / (2 * once);
        bool done = false;
        const auto beside = exportbeside("once", [&] {
            if (!done && writeop_written.load() >= at) {
                const int r = press(press_action);
                judged += r >= 0;
                refused += r == 1;
                done = true;
            }
        });
        differed += beside != alone;
    }
    EXPECT_EQ(differed, 0) << differed << " of " << once << " exports pressed once differ";
    EXPECT_EQ(refused, judged) << "of the presses made while the export wrote";

    // Another post configured by the time of the press, the export's job
    // still waiting behind one that holds the suite's only worker.
    holding = 1;
    ASSERT_GE(sys_threadjob("hold", holdworker, nullptr), 0);
    bool done = false;
    const auto beside = exportbeside("another", [&] {
        if (done)
            return;
        ASSERT_EQ(cfg_settext(cfg_postpath, "posts/GRBL (mm).txt"), 1);
        EXPECT_EQ(press(press_action), 1);
        ASSERT_EQ(cfg_settext(cfg_postpath, linuxcnc), 1);
        done = true;
        holding = 0;
    });
    holding = 0;
    EXPECT_TRUE(beside == alone) << "the programs of the post the export was queued with";
}

namespace {

// The writer held at each publication of its count (its seam), in the
// middle of a program, until the window's thread has run a post over the
// live table since it asked (bounded).
struct writer_holds {
    static inline std::atomic<int> asked{0}, answered{0};
    static void seam()
    {
        const int n = asked.fetch_add(1) + 1;
        const double end = sys_seconds() + 30.0;
        while (answered.load() < n && sys_seconds() < end)
            SDL_Delay(1);
    }
    writer_holds()
    {
        asked = answered = 0;
        writeop_published = seam;
    }
    ~writer_holds()
    {
        writeop_published = nullptr;
        answered = INT_MAX;
    }
};

} // namespace

// Another post run over the live table on the window's thread, over and
// over, while the export's job writes, and at least once at each operation
// while the job stands in its program. The other post is in millimetres:
// any of it that reached a program would change its every coordinate. The
// job writes through the copy it was queued with, so every program is the
// one written alone.
TEST_F(ExportBeside, AnotherPostRunOverTheLivePostChangesNoProgram)
{
    fs::create_directories(dir.at("alone"));
    answer(dir.at("alone/out.ngc"));
    ASSERT_EQ(exportnow(), 1);
    const std::map<std::string, std::string> alone = programs(dir.at("alone"));
    ASSERT_EQ(alone.size(), (size_t)ops);

    testlog_capture quiet; // every run logs each variable it sets
    int runs = 0, held = 0;
    std::map<std::string, std::string> beside;
    {
        writer_holds holds;
        beside = exportbeside("beside", [&] {
            ASSERT_EQ(cfg_settext(cfg_postpath, "posts/GRBL (mm).txt"), 1);
            const int asked = writer_holds::asked.load();
            runs += script_run();
            held += asked > writer_holds::answered.load();
            writer_holds::answered.store(asked);
        });
    }
    ASSERT_EQ(cfg_settext(cfg_postpath, linuxcnc), 1);
    ASSERT_EQ(cnc_loadpost(), 1);
    EXPECT_GE(held, ops) << "runs of the other post while the job stood, of " << runs;
    EXPECT_TRUE(beside == alone) << "the programs of the post the export was queued with";
}
