// Apply: every check that refuses a working copy (and leaves the records
// alone), the record a passing one builds and the generator it really runs
// to "...toolpath calculated", the free-record walk, the labels of the Apply
// button, the waits that end on quit, the reference heightfield a generator
// is given, rest machining judged by python3's numpy and scipy, and the
// record a rest run's plain twin leaves as the panel and the view read it.
#include "app/frame.h"
#include "cam/applyop.h"
#include "cam/cam.h"
#include "cam/export.h"
#include "cam/generate.h"
#include "cam/profile.h"
#include "cam/simulate.h"
#include "cam/toolpath.h"
#include "geom/contour.h"
#include "geom/model.h"
#include "img/image.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/opapply.h"
#include "mainwindow/opcodes.h"
#include "mainwindow/operations.h"
#include "opeditorscene.h"
#include "sys/config.h"
#include "sys/frame.h"
#include "sys/main.h"
#include "sys/thread.h"
#include "testchild.h"
#include "testconfig.h"
#include "workerpool.h"
#include "view/readout.h"
#include "testops.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

bool waitfor(const std::function<bool()> &done, double seconds)
{
    const auto t0 = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() > seconds)
            return false;
        SDL_Delay(5);
    }
    return true;
}

// The operations panel's editor over a 12 x 6 x 1 inch canvas whose
// installed heightfield is a ramp, with a cylinder as tool 1 and two workers
// for the generators and the cut-depthmap jobs.
class ApplyScene : public EditorScene {
protected:
    std::vector<uint8_t> savedcfg;
    static constexpr int canvasw = 48, canvash = 24;

    static void SetUpTestSuite() { workerpool_start(2); }
    static void TearDownTestSuite() { workerpool_stop(); }

    void SetUp() override
    {
        EditorScene::SetUp();
        savedcfg = testconfig_bytes();
        if (cam_mutex < 0)
            sys_holdmutex(&cam_mutex);
        if (img_mutex < 0)
            sys_holdmutex(&img_mutex);
        project.scale = 1.0f;
        resetrecords();
        ASSERT_EQ(cam_settool(1, "flat", tool_cylinder, 1, 2, 0.25f, 0.5f, 0.0f, 1.5f, 10.0f), 1);
        snprintf(project.tools[0].name, project_maxname, "flat");
        cfg_setf(cfg_canvasquality, 1.0f);
        project_layergroup = 0;
        installcanvas(0.0f);
        sim_width = 64;
        sim_height = 32;
        sim_state.op = -1;
        cam_slotcounter = 0;
        setworkingcopy(1);
    }
    void TearDown() override
    {
        sys_quit = 0;
        project_savebusy = 0;
        export_busy = 0;
        for (camop &op : cam_ops)
            waitfor([&] { return !op.generating.load(); }, 30.0);
        for (projop &e : project.ops)
            waitfor([&] { return !e.simbusy.load(); }, 30.0);
        waitfor([] { return sys_jobspending.load() == 0; }, 30.0);
        resetrecords();
        img_free(project_canvas.img);
        project_canvas.img = nullptr;
        const float none[3] = {1, 1, 1};
        img_setrefimage(nullptr, none, none, 1.0f, 0, 0.0);
        project_canvasjob.requested = 0;
        cfg_setbytes(0, savedcfg.data(), (int)savedcfg.size());
        EditorScene::TearDown();
    }

    // Free records, empty entries, tools that list nothing.
    static void resetrecords()
    {
        testops_clearall();
        img_free(cam_restsurface);
        cam_restsurface = nullptr;
    }

    // The installed canvas: a ramp along x plus lift.
    static void installcanvas(float lift)
    {
        img_free(project_canvas.img);
        project_canvas.img = img_allocfloat("canvas", canvasw, canvash);
        float *v = (float *)project_canvas.img->pixels;
        for (int y = 0; y < canvash; y++)
            for (int x = 0; x < canvasw; x++)
                v[y * canvasw + x] = std::fmin(1.0f, 0.5f + 0.5f * (float)x / canvasw + lift);
    }

    // A Parallel Carving that passes every check, on entry index.
    static void setworkingcopy(int index)
    {
        opeditor_record &r = opeditor;
        r = opeditor_record{};
        r.type = 1;
        r.coolant = 1;
        r.tool = 1;
        r.engagefeed = 20;
        r.feed = 60;
        r.speed = 12000;
        r.step = 0.5f;
        r.z_doc = 0.25f;
        r.z_max = 0.25f;
        r.z_safe = 0.1f;
        r.group = 0;
        snprintf(r.name, sizeof(r.name), "operation%02d", index + 1);
        opeditor_settexts(&r, 1);
        gui_selectedop = index;
    }

    static int usedrecords()
    {
        int n = 0;
        for (const camop &op : cam_ops)
            n += op.type != 0;
        return n;
    }

    // Apply, then the frame's status report once the generator ended.
    static int applyandwait(double seconds = 60.0)
    {
        if (!project_operation())
            return -1;
        const int slot = project.ops[gui_selectedop].camop;
        // The job still logs and frees after it lets the record go.
        if (!waitfor([&] { return !cam_ops[slot].generating.load() && sys_jobspending.load() == 0; }, seconds))
            return -1;
        frame_toolpathstatus();
        return slot;
    }
};

// ---------------------------------------------------------------- checks

struct CheckCase {
    const char *what;
    std::function<void(opeditor_record &)> set;
    const char *box;                           // its text, null for none
    std::function<bool(const opeditor_record &)> after; // the working copy afterwards
};

TEST_F(ApplyScene, ChecksRefuseWithTheirBoxAndChangeNothing)
{
    auto inchtool = [](float flute, float total) {
        cam_settool(1, "flat", tool_cylinder, 1, 2, 0.25f, flute, 0.0f, total, 10.0f);
    };
    // Cases that would pass stop at "minimum above maximum" (z_min 5), so
    // the clamps before it are seen without a generator.
    const CheckCase cases[] = {
        {"no tool", [](opeditor_record &r) { r.tool = 0; }, "The operation does not have a valid tool specified!",
         nullptr},
        {"undefined tool", [](opeditor_record &r) { r.tool = 4; },
         "The operation does not have a valid tool specified!", nullptr},
        {"stipple sum", [](opeditor_record &r) { r.type = 5; opeditor_setauxf(r, 1, 0.00004f); opeditor_setauxf(r, 2, 0.00004f); },
         "The stipple operation requires that either minimum size", nullptr},
        {"stipple takes the canvas depth",
         [](opeditor_record &r) { r.type = 5; opeditor_setauxf(r, 1, 0.1f); r.z_max = 0.3f; r.z_min = 5.0f; },
         "The minimum cutting depth is greater", [](const opeditor_record &r) { return r.z_max == 1.0f; }},
        {"max depth cut to canvas minus stock",
         [](opeditor_record &r) { r.z_max = 3.0f; r.stock = 0.1f; r.z_min = 5.0f; },
         "The minimum cutting depth is greater",
         [](const opeditor_record &r) { return std::fabs(r.z_max - 0.9f) < 1e-6f && r.text[opeditor_maxtext] == std::string("0.9"); }},
        {"no depth cut for pocketing", [](opeditor_record &r) { r.type = 10; r.z_max = 3.0f; r.z_min = 5.0f; },
         "The minimum cutting depth is greater", [](const opeditor_record &r) { return r.z_max == 3.0f; }},
        {"depth of cut to the flutes", [](opeditor_record &r) { r.z_doc = 0.9f; r.z_min = 5.0f; },
         "The minimum cutting depth is greater", [](const opeditor_record &r) { return r.z_doc == 0.5f; }},
        {"medial axis keeps its depth of cut", [](opeditor_record &r) { r.type = 6; r.z_doc = 0.9f; r.z_min = 5.0f; },
         "The minimum cutting depth is greater", [](const opeditor_record &r) { return r.z_doc == 0.9f; }},
        {"ignore tool lengths", [](opeditor_record &r) { r.z_doc = 0.9f; r.ignoretool = 1; r.z_min = 5.0f; },
         "The minimum cutting depth is greater", [](const opeditor_record &r) { return r.z_doc == 0.9f; }},
        {"zero stepover", [](opeditor_record &r) { r.step = 0.00005f; },
         "The selected operation type cannot have a cut stepover size of zero!", nullptr},
        {"zero stepover of finishing", [](opeditor_record &r) { r.type = 7; r.step = 0.0f; r.z_min = 5.0f; },
         "The minimum cutting depth is greater", nullptr},
        {"tessellation without shape", [](opeditor_record &r) { r.type = 13; r.aux[0] = 3u << 16; r.aux[1] = 0x00020002u; },
         "No cutpath shape selected for tessellated carving operation!", nullptr},
        {"tessellation without rows", [](opeditor_record &r) { r.type = 13; r.aux[0] = (3u << 16) | 1u; r.aux[1] = 0x00000002u; },
         "Number of cuts, cols, and rows must be non-zero", nullptr},
        {"tessellation without cuts", [](opeditor_record &r) { r.type = 13; r.aux[0] = 1u; r.aux[1] = 0x00020002u; },
         "Number of cuts, cols, and rows must be non-zero", nullptr},
        {"paths-layer not chosen", [](opeditor_record &r) { r.type = 10; r.contourmode = 1; r.aux[2] = 0; },
         "A valid paths-layer is not selected for the operation!", nullptr},
        {"profile's paths-layer in its first word", [](opeditor_record &r) { r.type = 8; r.contourmode = 1; r.aux[0] = 0; r.aux[2] = 7; },
         "A valid paths-layer is not selected for the operation!", nullptr},
        {"group without paths-layers", [](opeditor_record &r) { r.type = 15; r.contourmode = 2; r.aux[2] = 3; },
         "The selected Layer Group does not contain any paths-layers!", nullptr},
        {"paths carving without its layer", [](opeditor_record &r) { r.type = 12; r.aux[0] = 0xFFFFFFFFu; },
         "A valid paths-layer is not selected for the operation!", nullptr},
        {"contour mode of a type without contours",
         [](opeditor_record &r) { r.contourmode = 2; r.z_min = 5.0f; },
         "The minimum cutting depth is greater", [](const opeditor_record &r) { return r.contourmode == 0; }},
        {"depth of cut too small", [](opeditor_record &r) { r.z_doc = 0.00005f; },
         "The specified cut-depth is too small to generate viable cutpaths!", nullptr},
        {"stipples need no depth of cut", [](opeditor_record &r) { r.type = 11; r.z_doc = 0.0f; r.z_min = 5.0f; },
         "The minimum cutting depth is greater", nullptr},
        {"minimum above maximum", [](opeditor_record &r) { r.z_min = 0.2f; r.z_max = 0.1f; },
         "The minimum cutting depth is greater than the maximum cutting depth!", nullptr},
    };
    for (const CheckCase &c : cases) {
        inchtool(0.5f, 1.5f);
        setworkingcopy(1);
        c.set(opeditor);
        harness_rec.boxes.clear();
        EXPECT_EQ(project_operation(), 0) << c.what;
        ASSERT_EQ(harness_rec.boxes.size(), 1u) << c.what;
        EXPECT_EQ(harness_rec.boxes[0].rfind("Kerfmill|", 0), 0u) << c.what;
        EXPECT_NE(harness_rec.boxes[0].find(c.box), std::string::npos) << c.what << ": " << harness_rec.boxes[0];
        if (c.after)
            EXPECT_TRUE(c.after(opeditor)) << c.what;
        EXPECT_EQ(usedrecords(), 0) << c.what;
        EXPECT_EQ(project.ops[1].camop, -1) << c.what;
        EXPECT_EQ(cam_generatingop, -1) << c.what;
    }
}

TEST_F(ApplyScene, TypeNoneAsksToRemoveOnlyAnAppliedOperation)
{
    opeditor.type = 0;
    EXPECT_EQ(project_operation(), 0);
    ASSERT_EQ(harness_rec.boxes.size(), 1u);
    EXPECT_EQ(harness_rec.boxes[0], "Kerfmill|No operation type has been selected yet!|0|4");
    setworkingcopy(1);
    ASSERT_GE(applyandwait(), 0);
    struct Case {
        int answer;
        bool removed;
    };
    for (const Case c : {Case{0, false}, Case{1, true}}) {
        gui_selectedop = 1;
        opeditor.type = 0;
        harness_rec.boxes.clear();
        harness_rec.boxanswer = c.answer;
        project_operation();
        ASSERT_EQ(harness_rec.boxes.size(), 1u);
        EXPECT_EQ(harness_rec.boxes[0], "Kerfmill|Are you sure you want to remove this operation?|2|4");
        EXPECT_EQ(project.ops[1].camop == -1, c.removed) << c.answer;
        EXPECT_EQ(gui_selectedop == -1, c.removed) << c.answer;
    }
    harness_rec.boxanswer = 1;
}

// ---------------------------------------------------------------- apply

TEST_F(ApplyScene, ApplyQueuesTheGeneratorAndTheFrameReportsItCalculated)
{
    testlog_capture log;
    opeditor_record &r = opeditor;
    r.sort = 1;
    r.percent = 0;
    r.outline = 1; // type 8's switch: never reaches a Parallel Carving
    opeditor_setauxf(r, 0, 45.0f);
    const int slot = applyandwait();
    ASSERT_GE(slot, 0);
    EXPECT_NE(std::string(sys_statustext).find("...toolpath calculated ("), std::string::npos) << sys_statustext;
    EXPECT_EQ(cam_generatingop, -1);
    const camop &op = cam_ops[slot];
    EXPECT_EQ(op.progress.load(), 1.0f);
    EXPECT_GE(op.toolpath, 0);
    EXPECT_GT(toolpaths[op.toolpath].num_paths, 0u);
    // The record equals the working copy, field by field.
    EXPECT_EQ(op.type, r.type);
    EXPECT_EQ(op.coolant, r.coolant);
    EXPECT_EQ(op.tool, r.tool);
    EXPECT_EQ(op.engagefeed, r.engagefeed);
    EXPECT_EQ(op.feed, r.feed);
    EXPECT_EQ(op.speed, r.speed);
    EXPECT_EQ(op.dir, r.dir);
    EXPECT_EQ(op.entry, r.entry);
    EXPECT_EQ(op.stock, r.stock);
    EXPECT_EQ(op.step, r.step);
    EXPECT_EQ(op.z_doc, r.z_doc);
    EXPECT_EQ(op.z_max, r.z_max);
    EXPECT_EQ(op.z_min, r.z_min);
    EXPECT_EQ(op.z_safe, r.z_safe);
    EXPECT_EQ(0, memcmp(op.aux, r.aux, sizeof(op.aux)));
    EXPECT_EQ(op.flags, 0x0002u);
    EXPECT_EQ(op.group, 0);
    // The entry and the tool's list.
    const projop &e = project.ops[1];
    EXPECT_EQ(e.camop, slot);
    EXPECT_STREQ(e.name, "operation02");
    EXPECT_EQ(e.tool, 1);
    EXPECT_EQ(e.include, 1u);
    EXPECT_EQ(e.show, 1u);
    EXPECT_EQ(project.tools[0].ops[0], 1);
    EXPECT_EQ(gui_unappliedchanges, 0);
    EXPECT_TRUE(log.contains("tool 1 += op1"));
    EXPECT_TRUE(log.contains("created cam operation index[0]"));
    // The two lines of the record.
    EXPECT_TRUE(log.contains("op[0]: cam_parallel =\n\t\ttool1 cool1 feed60 engage20 speed12000 dir0 entry0"));
    EXPECT_TRUE(log.contains("op[0]: cam_parallel =\n\t\tflags0002 Stock0.000000, Step0.500000\n\t\tZ_DOC0.250000 "
                             "Z_MIN0.000000 Z_MAX0.250000 Z_SAFE0.100000 AUX[ x42340000:45.000000 x00000000:0.000000 "
                             "x00000000:0.000000 ]"));
    EXPECT_TRUE(log.contains("maxdot:"));
    // The remembered defaults.
    EXPECT_EQ(cfg_geti(cfg_oplasttype), 1);
    EXPECT_EQ(cfg_geti(cfg_opfeed), 60);
    EXPECT_EQ(cfg_geti(cfg_opengagefeed), 20);
    EXPECT_EQ(cfg_geti(cfg_opspeed), 12000);
    EXPECT_EQ(cfg_geti(cfg_optool), 1);
    EXPECT_EQ(cfg_geti(cfg_opsort), 1);
    EXPECT_EQ(cfg_getf(cfg_opstep), 0.5f);
    EXPECT_EQ(cfg_getf(cfg_opdoc), 0.25f);
    EXPECT_EQ(cfg_getf(cfg_opsafe), 0.1f);
    uint32_t remembered;
    cfg_getbytes(cfg_opvalues, &remembered, 4);
    EXPECT_EQ(remembered, r.aux[0]);
}

TEST_F(ApplyScene, ApplyAgainReplacesTheEntrysRecord)
{
    const int first = applyandwait();
    ASSERT_GE(first, 0);
    gui_selectedop = 1;
    const int second = applyandwait();
    ASSERT_GE(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(cam_ops[first].type, 0) << "the old record is freed";
    EXPECT_EQ(usedrecords(), 1);
    EXPECT_EQ(project.tools[0].ops[0], 1);
    EXPECT_EQ(project.tools[0].ops[1], -1);
}

// A record's model field names a preview-mesh slot; Apply once freed the
// render model of that number, a loaded layer's mesh among them.
TEST_F(ApplyScene, ApplyLeavesRenderModelsOfThePreviewSlotsNumberAlone)
{
    const int held = mdl_alloc();
    ASSERT_GE(held, 0);
    ASSERT_TRUE(mdl_reserve(3, 1));
    for (camop &op : cam_ops)
        if (op.type == 0)
            op.model = held;
    ASSERT_GE(applyandwait(), 0);
    EXPECT_GT(models[held].sz_verts, 0u) << "the mesh of that number is still there";
    mdl_free(held);
}

// Hidden toolpaths come back with a new one only when the user wants it.
TEST_F(ApplyScene, ApplyShowsHiddenToolpathsOnlyWithAutoUnhide)
{
    for (int unhide : {1, 0}) {
        SCOPED_TRACE(unhide);
        cfg_seti(cfg_autounhide, unhide);
        view_toolpathsvisible = 0;
        gui_selectedop = 0;
        ASSERT_GE(applyandwait(), 0);
        EXPECT_EQ(view_toolpathsvisible, unhide);
    }
    view_toolpathsvisible = 1;
}

TEST_F(ApplyScene, HoleDrillingWithoutRetractTurnsOnFullRetract)
{
    struct Case {
        float stock, doc, max;
        int link;
        bool box;
    };
    const Case cases[] = {
        {0.0f, 0.1f, 0.25f, 0, true},
        {0.05f, 0.1f, 0.25f, 0, false}, // a retract distance
        {0.0f, 0.25f, 0.25f, 0, false}, // one peck
        {0.0f, 0.1f, 0.25f, 1, false},  // already on
    };
    for (const Case &c : cases) {
        setworkingcopy(1);
        opeditor_record &r = opeditor;
        r.type = 16;
        r.contourmode = 1;
        r.aux[2] = 0x1234;
        r.stock = c.stock;
        r.z_doc = c.doc;
        r.z_max = c.max;
        r.link = c.link;
        // Every record taken: Apply stops after the retract check.
        for (camop &op : cam_ops)
            op.type = 1;
        harness_rec.boxes.clear();
        project_operation();
        for (camop &op : cam_ops)
            op.type = 0;
        EXPECT_EQ(boxes("Retraction Distance"), c.box ? 1 : 0) << c.stock << " " << c.doc << " " << c.link;
        EXPECT_EQ(r.link, c.box || c.link ? 1 : 0);
    }
}

TEST_F(ApplyScene, RestMachiningOnTheFirstEntryIsSwitchedOffSilently)
{
    setworkingcopy(0);
    opeditor.rest = 1;
    ASSERT_GE(applyandwait(), 0);
    EXPECT_EQ(cam_ops[project.ops[0].camop].flags & 1u, 0u);
    EXPECT_EQ(cam_restsurface, nullptr);
    EXPECT_EQ(boxes("Kerfmill"), 0);
}

// The plain twin of a rest run, held at each of its levels' ends (the
// generators' seam) until the window's thread has loaded the operation's
// record `loads` times while it stands there: however fast or loaded the
// machine, the loads are made while the twin runs. The twin's record is
// outside cam_ops; the rest run's own levels go on unheld. The hold's
// number is odd while the twin stands, so that a load counts only when it
// began and ended within one hold.
struct twin_holds {
    static constexpr int loads = 8;
    static inline std::atomic<int> hold{0}, under{0}, held{0}, cut{0}; // cut: let go by the bound
    static void seam(const camop *op)
    {
        for (const camop &r : cam_ops)
            if (&r == op)
                return;
        const int before = under.load();
        hold.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (under.load() < before + loads && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        (under.load() < before + loads ? cut : held).fetch_add(1);
        hold.fetch_add(1);
    }
    twin_holds()
    {
        hold = under = held = cut = 0;
        cam_levelended = seam;
    }
    ~twin_holds()
    {
        cam_levelended = nullptr;
        under = INT_MAX / 2; // a twin still standing goes on
    }
};

// A rest run times itself against its plain twin, generated on the run's
// own thread after the rest pass: meanwhile the operations panel may load
// the operation (its flags) and the view draws its working contour, from
// the record, every frame. The window's thread loads the record over and
// over while the run and its twin go on: every load shows Rest-Machining
// on, and the contour is there, never shrinks, and its published
// polylines hold no more points than it published. The twin stands at
// each level's end until loads were made there.
TEST_F(ApplyScene, PanelLoadsWhileTheRestRunsTwinGoesOnSeeTheRecordAsApplied)
{
    setworkingcopy(0);
    opeditor.z_max = 0.1f;
    ASSERT_GE(applyandwait(), 0);
    // A finer stepover and depth of cut than the other tests: the twin
    // makes several levels, and stands at the end of each.
    setworkingcopy(1);
    opeditor.z_max = 0.25f;
    opeditor.z_doc = 0.05f;
    opeditor.step = 0.05f;
    opeditor.rest = 1;
    twin_holds holds;
    ASSERT_TRUE(project_operation());
    const int slot = project.ops[1].camop;
    ASSERT_GE(slot, 0);
    const camop &op = cam_ops[slot];
    int wrong = 0, made = 0, beside = 0;
    uint32_t seen = 0;
    const auto t0 = std::chrono::steady_clock::now();
    while (op.generating.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() - t0 < std::chrono::seconds(120)) {
        const int hold = twin_holds::hold.load();
        const double from = sys_seconds();
        operations_loadeditor(1);
        const contour *c = op.cont;
        uint32_t n = 0;
        uint64_t held = 0, published = 0;
        if (c) {
            const cont_reading r(c);
            n = r.polys;
            published = r.verts;
            for (uint32_t i = 0; i < n; i++)
                held += c->vertcount[i];
        }
        made++;
        if (hold % 2 == 1 && twin_holds::hold.load() == hold) {
            beside++;
            twin_holds::under.fetch_add(1);
        }
        const bool ok = opeditor.rest == 1 && c && n >= seen && held <= published;
        seen = std::max(seen, n);
        if (!ok && wrong++ < 3)
            ADD_FAILURE() << "load " << made << " at " << from << " s: rest " << opeditor.rest << ", contour "
                          << (c ? "there" : "gone") << ", " << n << " polylines (" << seen << " before) holding "
                          << held << " of " << published << " points";
    }
    ASSERT_TRUE(waitfor([&] { return !op.generating.load() && sys_jobspending.load() == 0; }, 60.0));
    EXPECT_EQ(wrong, 0) << "of " << made << " loads";
    EXPECT_GE(twin_holds::held.load(), 3) << "levels the twin ended";
    EXPECT_EQ(twin_holds::cut.load(), 0) << "levels at which the twin stood without the loads made";
    EXPECT_GE(beside, 20) << "loads made while the twin stood, of " << made;
    operations_loadeditor(1);
    EXPECT_EQ(opeditor.rest, 1);
    EXPECT_EQ(op.flags & camop_rest, camop_rest);
}

// Eleven records for ten entries: a removed operation whose generator still
// runs keeps its record until the job "clearop" ends.
TEST_F(ApplyScene, ElevenRecordsServeTenEntries)
{
    // From counter 5 over free records: the walk takes 5, 6, ... and wraps.
    cam_slotcounter = 5;
    for (int k = 0; k < cam_maxops; k++) {
        const int s = cam_takeslot();
        EXPECT_EQ(s, (5 + k) % cam_maxops) << k;
        EXPECT_EQ(cam_slotcounter, 5 + k) << k;
        cam_ops[s].type = 1;
    }
    EXPECT_EQ(cam_takeslot(), -1);
    EXPECT_EQ(cam_slotcounter, 15 + cam_maxops);
    for (camop &op : cam_ops)
        op.type = 0;

    // Ten entries on records 0..9; entry 3's generator runs.
    for (int i = 0; i < 10; i++) {
        cam_ops[i].type = 1;
        project.ops[i].camop = i;
        snprintf(project.ops[i].name, project_maxname, "op%d", i);
    }
    cam_ops[3].generating = 1;
    cam_ops[3].cont = cont_new();
    const double savedlimit = cam_clearlimit;
    cam_clearlimit = 30.0;
    ASSERT_EQ(cam_removeoperation(3, 0), 1);
    cam_slotcounter = 0;
    EXPECT_EQ(cam_takeslot(), 10);
    cam_ops[10].type = 1;
    EXPECT_EQ(cam_takeslot(), -1) << "record 3 is held by its generator";
    cam_ops[3].generating = 0;
    // Polled as the window polls, while the job may still be clearing it.
    EXPECT_TRUE(waitfor([] {
        cam_slotcounter = 0;
        return cam_takeslot() == 3;
    }, 30.0));
    EXPECT_EQ(cam_ops[3].cont, nullptr) << "a record is free only once its contour is gone";
    const int32_t before = cam_slotcounter;
    EXPECT_EQ(cam_takeslot(), 3);
    EXPECT_EQ(cam_slotcounter % cam_maxops, 3);
    EXPECT_LT(cam_slotcounter - before, cam_maxops);
    EXPECT_TRUE(waitfor([] { return sys_jobspending.load() == 0; }, 30.0));
    cam_clearlimit = savedlimit;
}

TEST_F(ApplyScene, FullBufferStopsWithItsNotice)
{
    for (camop &op : cam_ops)
        op.type = 1;
    testlog_capture log;
    gui_unappliedchanges = 1;
    EXPECT_EQ(project_operation(), 0);
    EXPECT_TRUE(log.contains("Operations buffer overflow!"));
    EXPECT_EQ(gui_unappliedchanges, 0);
    EXPECT_EQ(project.ops[1].camop, -1);
    for (camop &op : cam_ops)
        op.type = 0;
}

// ---------------------------------------------------------------- labels

TEST_F(ApplyScene, ApplyLabelsSpinAtTheirRates)
{
    struct Case {
        const char *what;
        std::function<void()> set;
        double t;
        const char *label;
    };
    auto idle = [] {
        project_savebusy = 0;
        project.ops[2].simbusy = 0;
        cam_generatingop = -1;
    };
    const Case cases[] = {
        {"idle", idle, 0.0, "Apply"},
        {"save", [] { project_savebusy = 1; }, 0.0, "Working... -"},
        {"save", [] { project_savebusy = 1; }, 0.05, "Working... \\"},
        {"save", [] { project_savebusy = 1; }, 0.11, "Working... |"},
        {"save", [] { project_savebusy = 1; }, 0.16, "Working... /"},
        {"save", [] { project_savebusy = 1; }, 0.21, "Working... -"},
        {"cut depthmap", [] { project.ops[2].simbusy = 1; }, 0.06, "Working... \\"},
        {"save wins", [] { project_savebusy = 1; cam_generatingop = 2; }, 0.06, "Working... \\"},
        {"generating", [] { cam_generatingop = 2; }, 0.0, "Calculating... -"},
        {"generating", [] { cam_generatingop = 2; }, 0.06, "Calculating... -"},
        {"generating", [] { cam_generatingop = 2; }, 0.21, "Calculating... \\"},
        {"generating", [] { cam_generatingop = 2; }, 0.41, "Calculating... |"},
        {"generating", [] { cam_generatingop = 2; }, 0.65, "Calculating... /"},
    };
    for (const Case &c : cases) {
        idle();
        c.set();
        char text[32];
        const int plain = opapply_applylabel(text, sizeof(text), c.t);
        EXPECT_STREQ(text, c.label) << c.what << " " << c.t;
        EXPECT_EQ(plain, std::string(c.label) == "Apply") << c.what;
        harness_frame();
        EXPECT_EQ(harness_present("op_apply"), std::string(c.label) == "Apply") << c.what;
    }
    idle();
}

TEST_F(ApplyScene, HeadAndButtonsAreNamedElements)
{
    harness_frame();
    for (const char *name : {"op_name", "op_type", "op_tool", "op_loadtool", "op_layergroup1", "op_layergroup9",
                             "op_apply", "op_done"})
        EXPECT_TRUE(harness_present(name)) << name;
    EXPECT_FALSE(harness_present("op_layergroup0")) << "the editor's group is a label";
    harness_click("op_layergroup4");
    EXPECT_EQ(opeditor.group, 4);
    EXPECT_EQ(project_layergroup, 4);
    EXPECT_EQ(project_canvasjob.mode.load(), (uint32_t)canvas_view);
    EXPECT_EQ(project_canvasjob.group.load(), 4u);
}

// The column does not scroll: with every type's most rows shown (each
// contour mode, the profile's outline and tabs), Apply and Done stay above
// the status strip, where a user can press them: at 1280 x 800, where 2D
// Profile Milling's rows end 4 px above the strip, and at 1280 x 720, where
// at full height they went under it. Rows keep their height where they fit.
TEST_F(ApplyScene, ApplyAndDoneStayAboveTheStatusStripForEveryType)
{
    auto rect = [](const char *name) -> const gui_rect * {
        for (const rec_element &e : harness_elements)
            if (e.name == name)
                return &e.rect;
        return nullptr;
    };
    for (int height : {800, 720}) {
        sys_drawable[1] = height;
        const float strip = (float)height - mainwindow_statusheight;
        float least = 1.0f;
        for (int t = 1; t < camop_types; t++) {
            for (int mode : {0, 1, 2}) {
                if (mode && !opeditor_is(t, {6, 8, 10, 15, 16, 17}))
                    continue;
                SCOPED_TRACE(std::to_string(height) + " px, type " + std::to_string(t) + ", contour mode " +
                             std::to_string(mode));
                settype(t);
                opeditor.contourmode = mode;
                if (t == 8) {
                    opeditor.outline = 1;
                    opeditor.aux[1] = (uint32_t)opcodes_encode(opcodes_spacing, 3.0f, 1.0f) << 16;
                }
                // The fit is taken from the frame before: two frames settle it.
                for (int f = 0; f < 3; f++)
                    harness_frame();
                for (const char *name : {"op_apply", "op_done"}) {
                    const gui_rect *r = rect(name);
                    ASSERT_NE(r, nullptr) << name;
                    EXPECT_LE(r->y + r->h, strip) << name << " at " << r->y;
                    EXPECT_GE(r->y, 0.0f) << name;
                }
                if (t == 1 && height == 800)
                    EXPECT_EQ(opeditor_fit, 1.0f) << "Parallel Carving's rows fit at full height";
                least = std::min(least, opeditor_fit);
            }
        }
        if (height == 720)
            EXPECT_LT(least, 1.0f) << "some type's rows were drawn smaller";
    }
    sys_drawable[1] = 800;
    // The fit follows a settled column: twice the height it needs at 1
    // keeps 1, half of it halves the rows.
    EXPECT_EQ(opeditor_nextfit(600.0f, 300.0f, 1.0f), 1.0f);
    EXPECT_NEAR(opeditor_nextfit(601.0f, 1200.0f, 1.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(opeditor_nextfit(601.0f, 600.0f, 0.5f), 0.5f, 1e-6f);
    EXPECT_EQ(opeditor_nextfit(0.0f, 300.0f, 1.0f), 1.0f);
}

TEST_F(ApplyScene, PickingAToolAppliesItsClamps)
{
    struct Case {
        const char *what;
        int type, ignore;
        float corner; // tool 2's corner radius
        float doc, max;
    };
    const Case cases[] = {
        {"flute and total length", 1, 0, 0.0f, 0.3f, 0.4f},
        {"ignore tool lengths", 1, 1, 0.0f, 0.9f, 0.9f},
        {"medial axis with a cylinder: the corner radius", 6, 0, -0.05f, 0.05f, 0.4f},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(cam_settool(2, "short", tool_cylinder, 1, 2, 0.25f, 0.3f, c.corner, 0.4f, 10.0f), 1);
        setworkingcopy(1);
        opeditor.type = c.type;
        opeditor.ignoretool = c.ignore;
        opeditor.z_doc = opeditor.z_max = 0.9f;
        harness_frame();
        if (!harness_present("op_tool02"))
            ASSERT_EQ(harness_click("op_tool"), 1) << c.what;
        ASSERT_EQ(harness_click("op_tool02"), 1) << c.what;
        EXPECT_EQ(opeditor.tool, 2) << c.what;
        EXPECT_NEAR(opeditor.z_doc, c.doc, 1e-6) << c.what;
        EXPECT_NEAR(opeditor.z_max, c.max, 1e-6) << c.what;
        EXPECT_EQ(gui_unappliedchanges, 1) << c.what;
        gui_openid = -1;
    }
}

TEST_F(ApplyScene, DoneAsksOnlyWithUnappliedChanges)
{
    struct Case {
        int changes, answer;
        bool deselected;
        int asked;
    };
    for (const Case c : {Case{0, 0, true, 0}, Case{1, 0, false, 1}, Case{1, 1, true, 1}}) {
        gui_selectedop = 1;
        gui_sidepanel = 6;
        gui_unappliedchanges = c.changes;
        harness_rec.boxanswer = c.answer;
        harness_rec.boxes.clear();
        harness_frame();
        harness_click("op_done");
        EXPECT_EQ(boxes("Discard Operation Changes?"), c.asked) << c.changes << c.answer;
        EXPECT_EQ(gui_selectedop == -1, c.deselected) << c.changes << c.answer;
    }
    harness_rec.boxanswer = 1;
}

TEST_F(ApplyScene, LoadToolTakesTheFirstToolNoOtherOperationUses)
{
    testlog_capture log;
    project.tools[0].ops[0] = 0; // tool 1: entry 0
    project.tools[1].ops[3] = 1; // tool 2: the selected entry itself
    gui_selectedop = 1;
    EXPECT_EQ(opapply_unusedtool(), 2);
    for (int n = 0; n < project_maxtools; n++)
        project.tools[n].ops[5] = 7;
    EXPECT_EQ(opapply_unusedtool(), 0);
    harness_frame();
    harness_click("op_loadtool");
    EXPECT_TRUE(log.contains("failed to find unused tool slot!"));
}

// ---------------------------------------------------------------- waits

// Apply waits on the main thread (step 11) for a save and for an earlier
// operation's cut depthmap being made (its job reads the records Apply
// replaces), both held open here by a test gate; the gate opening or the
// quit ends the wait.
TEST_F(ApplyScene, HeldWorkMakesApplyWaitAndQuitEndsIt)
{
    struct Case {
        const char *what;
        bool map; // else a save
        bool quit;
        int result;
        const char *logged;
    };
    const Case cases[] = {
        {"the save ends", false, false, 1, "project_operation: waiting for the jobs that read the operations to complete..."},
        {"quit during a save", false, true, 0, "project_operation: waiting for the jobs that read the operations to complete..."},
        {"quit during a cut depthmap", true, true, 0,
         "project_operation: waiting for the jobs that read the operations to complete..."},
    };
    for (const Case &c : cases) {
        testlog_capture log;
        setworkingcopy(1);
        std::atomic<int32_t> &gate = c.map ? project.ops[0].simbusy : project_savebusy;
        if (c.map) {
            cam_ops[0].type = 1;
            project.ops[0].camop = 0;
            project.ops[0].include = 1;
            opeditor.rest = 1;
        }
        gate = 1;
        std::thread opener([&] {
            SDL_Delay(300);
            if (c.quit)
                sys_quit = 1;
            else
                gate = 0;
        });
        const auto t0 = std::chrono::steady_clock::now();
        const int result = project_operation();
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        opener.join();
        sys_quit = 0;
        gate = 0;
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_GE(waited, 0.25) << c.what;
        EXPECT_LT(waited, 10.0) << c.what;
        EXPECT_TRUE(log.contains(c.logged)) << c.what;
        EXPECT_EQ(project.ops[1].camop >= 0, c.result == 1) << c.what;
        if (result)
            waitfor([] { return !cam_ops[project.ops[1].camop].generating.load(); }, 60.0);
        frame_toolpathstatus();
        resetrecords();
    }
}

// ---------------------------------------------------------------- reference

TEST_F(ApplyScene, TheReferenceIsTheInstalledCanvasAtFullQuality)
{
    // A new project at the default quality: nothing else would compose it.
    ASSERT_GE(applyandwait(), 0);
    EXPECT_EQ(project_canvasjob.requested.load(), 0u);
    // A layer moved: the view installed another canvas.
    installcanvas(0.25f);
    gui_selectedop = 1;
    ASSERT_TRUE(project_operation());
    const image *ref = img_refimage.load();
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(ref->width, canvasw);
    ASSERT_EQ(ref->height, canvash);
    EXPECT_EQ(0, memcmp(ref->pixels, project_canvas.img->pixels, (size_t)canvasw * canvash * 4));
    EXPECT_EQ(project_canvasjob.requested.load(), 0u);
}

TEST_F(ApplyScene, OtherwiseTheGroupsCompositionIsRequested)
{
    struct Case {
        const char *what;
        float quality;
        int32_t current; // project_layergroup
        bool stale;
    };
    const Case cases[] = {
        {"half quality", 0.5f, 0, false},
        {"another group shown", 1.0f, 2, false},
        {"a stale layer", 1.0f, 0, true},
    };
    for (const Case &c : cases) {
        resetrecords();
        setworkingcopy(1);
        cfg_setf(cfg_canvasquality, c.quality);
        project_layergroup = c.current;
        project.layers[5].type = c.stale ? layer_raster : layer_free;
        project.layers[5].groups = 1;
        project.layers[5].stale = 1;
        project_canvasjob.requested = 0;
        ASSERT_TRUE(project_operation()) << c.what;
        EXPECT_EQ(project_canvasjob.requested.load(), 1u) << c.what;
        EXPECT_EQ(project_canvasjob.mode.load(), (uint32_t)canvas_operation) << c.what;
        EXPECT_EQ(project_canvasjob.group.load(), 0u) << c.what;
        EXPECT_EQ(img_refimage.load(), nullptr) << c.what;
        // The composition arrives, as the view installs it.
        const int slot = project.ops[1].camop;
        img_setrefimage(project_canvas.img, project.size, project.originfrac, 1.0f, 0, sys_seconds());
        EXPECT_TRUE(waitfor([&] { return !cam_ops[slot].generating.load(); }, 60.0)) << c.what;
        frame_toolpathstatus();
        EXPECT_NE(std::string(sys_statustext).find("...toolpath calculated"), std::string::npos) << c.what;
    }
    project.layers[5].type = layer_free;
    project.layers[5].stale = 0;
}

// ---------------------------------------------------------------- rest

std::string floats(const float *v, size_t n)
{
    std::ostringstream s;
    s.precision(9);
    for (size_t i = 0; i < n; i++)
        s << (i ? "," : "") << v[i];
    return s.str();
}

// Three earlier operations whose cut depthmaps nobody has made: Apply has
// the simulation's job make them, blends, inverts and dilates; the hash it
// logs and the surface it keeps are python3's (numpy, scipy.ndimage).
TEST_F(ApplyScene, RestMachiningOverThreeEarlierOperations)
{
    const float depths[3] = {0.1f, 0.2f, 0.15f};
    const float steps[3] = {0.5f, 0.75f, 0.6f};
    for (int i = 0; i < 3; i++) {
        setworkingcopy(i);
        opeditor.z_max = depths[i];
        opeditor.step = steps[i];
        ASSERT_GE(applyandwait(), 0) << i;
        ASSERT_EQ(project.ops[i].simulation, nullptr);
    }
    testlog_capture log;
    setworkingcopy(3);
    opeditor.rest = 1;
    ASSERT_GE(applyandwait(), 0);
    // Each map is the job's own (its log line), whether or not the wait
    // found it still running: a 64 x 32 map is often made before the first
    // look, and then the wait has nothing to say.
    for (int i = 0; i < 3; i++) {
        ASSERT_NE(project.ops[i].simulation, nullptr) << "the job made op" << i << "'s map";
        const std::string name = "operation0" + std::to_string(i + 1);
        EXPECT_TRUE(log.contains("...generated opsimimages \"" + name + "\"")) << name;
        EXPECT_TRUE(log.contains("blending " + name + " with rest depth...")) << name;
    }
    EXPECT_EQ(cam_ops[project.ops[3].camop].flags & 1u, 1u);
    ASSERT_NE(cam_restsurface, nullptr);
    const size_t logged = log.text().find("cam_setrest: depth hash = ");
    ASSERT_NE(logged, std::string::npos);
    const std::string hash = log.text().substr(logged + 26, 8);

    image *profile = cam_gentoolprofile(0, project.size, sim_width, project.size[2]);
    ASSERT_NE(profile, nullptr);
    std::ostringstream q;
    q << "{\"w\":" << sim_width << ",\"h\":" << sim_height << ",\"maps\":[";
    for (int i = 0; i < 3; i++)
        q << (i ? "," : "") << "[" << floats((const float *)project.ops[i].simulation->pixels, (size_t)sim_width * sim_height) << "]";
    q << "],\"kw\":" << profile->width << ",\"kh\":" << profile->height << ",\"kernel\":["
      << floats((const float *)profile->pixels, (size_t)profile->width * profile->height) << "]}";
    img_free(profile);
    const std::vector<double> answer = testchild_asknumbers("mainwindow/opapply_scipy.py", q.str());
    ASSERT_EQ(answer.size(), 1u + (size_t)sim_width * sim_height) << "the reference (python3-numpy, -scipy) did not answer";
    char want[16];
    snprintf(want, sizeof(want), "%08X", (uint32_t)answer[0]);
    EXPECT_EQ(hash, want);
    ASSERT_EQ(cam_restsurface->width, sim_width);
    ASSERT_EQ(cam_restsurface->height, sim_height);
    const float *got = (const float *)cam_restsurface->pixels;
    double worst = 0.0;
    for (size_t k = 0; k < (size_t)sim_width * sim_height; k++)
        worst = std::fmax(worst, std::fabs(got[k] - answer[k + 1]));
    EXPECT_LT(worst, 1e-6);
}

// ---------------------------------------------------------------- defaults

// A new operation's working copy as the editor makes it for type t from the
// remembered defaults of a fresh configuration (25 percent stepover).
// A project of the given size whose installed canvas is w x h pixels, to
// be filled through the pointer returned.
float *newcanvas(float sx, float sy, float sz, int w, int h)
{
    project.size[0] = sx;
    project.size[1] = sy;
    project.size[2] = sz;
    img_free(project_canvas.img);
    project_canvas.img = img_allocfloat("canvas", w, h);
    return (float *)project_canvas.img->pixels;
}

void newworkingcopy(int t)
{
    opeditor_record &r = opeditor;
    r = opeditor_record{};
    r.feed = 40;
    r.engagefeed = 20;
    r.speed = 12000;
    r.coolant = 1;
    r.tool = 1;
    r.z_doc = 0.125f;
    r.step = 25.0f;
    r.percent = 1;
    r.z_safe = 0.1f;
    r.z_max = 0.25f;
    snprintf(r.name, sizeof(r.name), "operation02");
    gui_selectedop = 1;
    optypes_settype(t);
}

// Horizontal Milling and Conformal with their defaults (ramped entries, link
// cuts for the first) on a 2 x 1 x 0.25 inch canvas at 50 pixels an inch: a
// raised disc of 1/8 inch and a ramp, cut with a 1/8 inch cylinder. With a
// ramp angle each ramp is whole and none is built into another ramp; with
// the angle of a tool never given one (0) the cuts are plunged into at once
// instead of ramps filling their vertex budget.
TEST_F(ApplyScene, RampedTypesApplyWithTheirDefaults)
{
    const int w = 100, h = 50;
    float *v = newcanvas(2.0f, 1.0f, 0.25f, w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const float dx = (x + 0.5f - 25.0f) / 50.0f, dy = (y + 0.5f - 25.0f) / 50.0f;
            const bool disc = dx * dx + dy * dy <= 0.0625f * 0.0625f;
            v[y * w + x] = disc ? 1.0f : 0.2f + 0.6f * std::fmax(0.0f, (x - 50.0f) / 50.0f);
        }
    struct Case {
        int type;
        float rampangle;
        const char *logged; // a line every such run logs
    };
    const Case cases[] = {
        {7, 15.0f, "...generated ramp"},
        {7, 0.0f, "toolpath_addramp: no ramp at slope 0.000000"},
        {9, 15.0f, "...generated ramp"},
        {9, 0.0f, "toolpath_addramp: no ramp at slope 0.000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " ramp angle " << c.rampangle);
        resetrecords();
        ASSERT_EQ(cam_settool(1, "Cylinder", tool_cylinder, 1, 2, 0.125f, 0.5f, 0.0f, 1.5f, c.rampangle), 1);
        newworkingcopy(c.type);
        ASSERT_EQ(opeditor.entry, 1);
        testlog_capture log;
        const int slot = applyandwait();
        ASSERT_GE(slot, 0);
        EXPECT_EQ(cam_ops[slot].progress.load(), 1.0f);
        ASSERT_GE(cam_ops[slot].toolpath, 0);
        const toolpath &tp = toolpaths[cam_ops[slot].toolpath];
        EXPECT_GT(tp.num_paths, 0u);
        EXPECT_EQ(tp.num_sorted, tp.num_paths);
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_FALSE(log.contains("overflow"));
        EXPECT_FALSE(log.contains("failed to generate ramp"));
        // No entry cut leads into another entry cut.
        bool previousentry = false;
        for (uint32_t k = 0; k < tp.num_sorted; k++) {
            const bool entry = tp.paths[toolpath_sortedpath(tp.sorted[k])].flags & ENGAGE_RAMP;
            if (c.type == 7)
                EXPECT_FALSE(entry && previousentry) << "sorted " << k;
            previousentry = entry;
        }
    }
}


// A 4 x 2 x 0.5 inch canvas at 50 pixels an inch: a ramp on the left that
// stays below half the depth (no contour runs into the edges), and
// on the right a raised disc with a hole of holediameter in it.
void installshapes(float holediameter)
{
    const int w = 200, h = 100;
    float *v = newcanvas(4.0f, 2.0f, 0.5f, w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const float px = (x + 0.5f) / 50.0f, py = (y + 0.5f) / 50.0f;
            const float r = std::hypot(px - 3.0f, py - 1.0f);
            v[y * w + x] = px < 2.0f ? 0.2f + 0.14f * px : r <= 0.5f * holediameter ? 0.0f : r <= 0.6f ? 1.0f : 0.3f;
        }
}

// A new operation of type t from a new user's configuration, with tool 2
// (a V-bit) for the stippling types: a flat end mill cuts no dot smaller
// than itself.
void newoperation(int t)
{
    ASSERT_EQ(cam_settool(2, "vee", tool_vbit, 1, 2, 0.25f, 0.0f, 90.0f, 1.5f, 10.0f), 1);
    cfg_setbytes(0, cfg_defaults, cfg_size);
    cfg_setf(cfg_canvasquality, 1.0f);
    harness_rec.boxes.clear();
    for (sys_notice left; sys_takenotice(&left);)
        ;
    operations_new();
    if (t == 5 || t == 11)
        opeditor.tool = 2;
    operations_choosetype(t);
}

// Every type from a new operation: the values the editor starts from pass
// Apply's checks and make a toolpath on the shapes above, the hole of the
// fixture's quarter-inch cylinder (the stippling types with the V-bit).
// Paths Carving alone needs a paths-layer the canvas does not have, and
// says so.
TEST_F(ApplyScene, EveryTypeAppliesWithTheValuesANewOperationStartsFrom)
{
    installshapes(0.25f);
    for (int t = 1; t < camop_types; t++) {
        SCOPED_TRACE(testing::Message() << "type " << t << " " << camop_typenames[t]);
        resetrecords();
        newoperation(t);
        ASSERT_EQ(opeditor.type, t);
        testlog_capture log;
        if (t == 12) {
            EXPECT_EQ(project_operation(), 0);
            ASSERT_EQ(harness_rec.boxes.size(), 1u);
            EXPECT_NE(harness_rec.boxes[0].find("A valid paths-layer is not selected"), std::string::npos);
            continue;
        }
        const int slot = applyandwait(120.0);
        ASSERT_GE(slot, 0);
        for (const std::string &b : harness_rec.boxes)
            ADD_FAILURE() << b;
        for (sys_notice notice; sys_takenotice(&notice);)
            ADD_FAILURE() << notice.caption << ": " << notice.text;
        EXPECT_NE(std::string(sys_statustext).find("...toolpath calculated ("), std::string::npos) << sys_statustext;
        ASSERT_GE(cam_ops[slot].toolpath, 0) << log.text();
        EXPECT_GT(toolpaths[cam_ops[slot].toolpath].num_paths, 0u);
    }
}

// A new Hole Drilling operation traced from a paths layer pecks without a
// retract distance unless Full Retract is on: its defaults must be what its
// own Apply accepts, so the first Apply shows no retract notice.
TEST_F(ApplyScene, NewHoleDrillingFromPathsAppliesWithoutTheRetractNotice)
{
    resetrecords();
    newoperation(16);
    ASSERT_EQ(opeditor.type, 16);
    opeditor.contourmode = 1;
    opeditor.aux[2] = 0x1234;
    // Every record taken: Apply stops after the retract check.
    for (camop &op : cam_ops)
        op.type = 1;
    project_operation();
    for (camop &op : cam_ops)
        op.type = 0;
    EXPECT_EQ(boxes("Retraction Distance"), 0);
    EXPECT_EQ(opeditor.link, 1);
}

// A run that finds nothing to cut is a failure that says why, never
// "calculated": drilling without a hole of the tool's size, dithering whose
// threshold places no stipple.
TEST_F(ApplyScene, AnEmptyToolpathIsAFailureThatSaysWhy)
{
    struct Case {
        int type;
        std::function<void(opeditor_record &)> set;
        const char *why;
    };
    const Case cases[] = {
        {16, [](opeditor_record &) {}, "no circle of diameter 0.250\" (the tool's) within the deviation of 10.0%"},
        {11, [](opeditor_record &r) { opeditor_setauxf(r, 0, 0.0f); }, "no stipples: "},
    };
    installshapes(0.5f);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        resetrecords();
        newoperation(c.type);
        c.set(opeditor);
        const int slot = applyandwait(120.0);
        ASSERT_GE(slot, 0);
        EXPECT_STREQ(sys_statustext, "...toolpath calculation failed!");
        EXPECT_EQ(cam_ops[slot].toolpath, -1);
        sys_notice notice{};
        ASSERT_TRUE(sys_takenotice(&notice));
        EXPECT_NE(std::string(notice.text).find("The operation made no toolpath: "), std::string::npos) << notice.text;
        EXPECT_NE(std::string(notice.text).find(c.why), std::string::npos) << notice.text;
        EXPECT_FALSE(sys_takenotice(&notice)) << notice.text;
    }
}

} // namespace
