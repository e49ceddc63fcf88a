// Imports that run out of memory: a read cut short by a refused allocation
// makes nothing, says so in one box and leaves the project as it was; the
// undo record of a new layer that cannot be made refuses the layer. The
// drawing of many circles is read by a copy of this program whose address
// space is capped, as a machine short of memory would leave it; the other
// cases refuse requests through the allocator's test seam.
#include "mainwindowfixture.h"
#include "testchild.h"
#include "testenv.h"
#include "testfolder.h"
#include "testlog.h"
#include "workerpool.h"

#include "mainwindow/import/loaders.h"
#include "sys/config.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// The thread sanitizer's own allocator cannot run under an address-space
// cap, so its build leaves this file's test out rather than listing it as
// run: every other build runs it.
#ifndef __SANITIZE_THREAD__

namespace {

class ImportMemory : public MainWindow {
public:
    scoped_env env;

    static void SetUpTestSuite() { workerpool_start(2); }
    static void TearDownTestSuite() { workerpool_stop(); }

    void SetUp() override
    {
        MainWindow::SetUp();
        env.set("KERFMILL_MSGBOX_ANSWERS", "ok");
        gui_setdialog(14);
        harness_rec.boxes.clear();
    }

    // The loader's read waited for (bounded) and taken as frames take it.
    static int load(int (*loader)(), const std::string &file)
    {
        dialogpaths({file});
        const int queued = loader();
        if (!queued || !layer_readingdrawing())
            return queued;
        const double end = sys_seconds() + 120.0;
        for (int taken = 0; sys_seconds() < end; SDL_Delay(1))
            if ((taken = layer_takedrawing()) != 0)
                return taken == 1;
        ADD_FAILURE() << "the read did not end within 120 s";
        return 0;
    }
};

// A drawing of n circles of radius 0.4 on a grid, in the DXF text a writer
// makes: only an ENTITIES section.
std::string importmemory_circles(int n)
{
    std::string s = "0\nSECTION\n2\nENTITIES\n";
    char entity[128];
    for (int i = 0; i < n; i++) {
        snprintf(entity, sizeof(entity), "0\nCIRCLE\n8\n0\n10\n%d\n20\n%d\n40\n0.4\n", i % 200, i / 200);
        s += entity;
    }
    return s + "0\nENDSEC\n0\nEOF\n";
}

// The address space this process holds now, in bytes.
uint64_t importmemory_addressspace()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * (uint64_t)sysconf(_SC_PAGESIZE);
}

// A drawing read with a few megabytes of address space to spare runs out
// while it paths its circles: the read ends at the first refusal, with one
// line for it in the log and one box, and no layer, no undo event and no
// change to the project. (The read went on past every refused curve, logged
// each, and made a layer of the curves that fitted under the full count.)
TEST_F(ImportMemory, ADrawingCutShortByAnAddressCapMakesNothing)
{
    constexpr uint64_t spare = 4u << 20;
    if (const char *drawing = getenv("KERFMILL_IMPORTMEMORY_DRAWING")) {
        ASSERT_EQ(rasterlayer(0.5f), 0);
        selectlayer(0);
        const std::string before = dump();
        const uint32_t events = event_end;
        project_marksaved();
        testlog_capture caselog;
        rlimit whole{};
        ASSERT_EQ(getrlimit(RLIMIT_AS, &whole), 0);
        rlimit capped = whole;
        capped.rlim_cur = importmemory_addressspace() + spare;
        ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
        const int made = load(layer_loadpaths, drawing);
        ASSERT_EQ(setrlimit(RLIMIT_AS, &whole), 0);
        const std::string logged = caselog.text();
        EXPECT_EQ(made, 0);
        EXPECT_TRUE(same(dump(), before));
        EXPECT_EQ(event_end, events);
        EXPECT_EQ(project_unsaved(), 0);
        EXPECT_EQ(caselog.count("failed to allocate"), 1) << logged.substr(0, 4000);
        EXPECT_EQ(caselog.count("[ ERROR ]"), 0) << "an error box beside the loader's";
        sys_notice notice;
        EXPECT_EQ(sys_takenotice(&notice), 0) << notice.text;
        ASSERT_EQ(harness_rec.boxes.size(), 1u);
        EXPECT_NE(harness_rec.boxes[0].find("could not be loaded: it is too large for the memory available; nothing "
                                            "was added."),
                  std::string::npos)
            << harness_rec.boxes[0];
        EXPECT_EQ(gui_dialogid, 14);
        return;
    }
    testfolder dir("importmemory");
    const std::string drawing = dir.at("circles.dxf");
    std::ofstream(drawing, std::ios::binary) << importmemory_circles(20000);
    // The copy runs with one heap for all its threads, so that a worker's
    // first allocation does not take a heap's worth of address space, and
    // under the sanitizer a refused request returns null as it does without.
    scoped_env childenv;
    childenv.set("KERFMILL_IMPORTMEMORY_DRAWING", drawing.c_str());
    childenv.set("MALLOC_ARENA_MAX", "1");
    childenv.set("ASAN_OPTIONS", "allocator_may_return_null=1:detect_leaks=0");
    const std::string out = dir.at("child.txt");
    const int code = testchild_run(
        {"/proc/self/exe", "--gtest_filter=ImportMemory.ADrawingCutShortByAnAddressCapMakesNothing"}, 300, out);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(code, 0) << text.substr(text.size() > 20000 ? text.size() - 20000 : 0);
    EXPECT_NE(text.find("[  PASSED  ] 1 test."), std::string::npos) << text.substr(0, 20000);
}

} // namespace

#endif
