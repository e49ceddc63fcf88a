// The settings worked while the jobs that read them run: a trochoidal
// operation generated while CNC/CAM Settings and the Config menu are
// worked one element at a time, and a simulation built while View Settings
// and the Config menu are. Each job must make what it makes undisturbed
// with the settings it was queued with. Built with ThreadSanitizer, a job
// reading what the window writes is a report.
#include "cam/generate.h"
#include "cam/simulate.h"
#include "cam/toolpath.h"
#include "img/image.h"
#include "mainwindow/opapply.h"
#include "opeditorscene.h"
#include "settingswork.h"
#include "sys/config.h"
#include "sys/thread.h"
#include "sys/waits.h"
#include "testconfig.h"
#include "testops.h"
#include "workerpool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

namespace {

// What a generation leaves, compared whole.
struct cb_result {
    std::vector<float> verts;
    uint32_t paths = 0, moves = 0;
    float eta = 0.0f;
    bool operator==(const cb_result &) const = default;
    friend std::ostream &operator<<(std::ostream &o, const cb_result &r)
    {
        return o << r.verts.size() / 3 << " vertices, " << r.paths << " paths, " << r.moves << " moves, eta " << r.eta;
    }
};

// A trochoidal clearing of a round pocket, 2 inches across, sunk half an
// inch into a 12 x 6 x 1 inch canvas, cut by a quarter-inch flat end mill
// in four levels; two workers.
class ConfigBeside : public EditorScene {
protected:
    static constexpr int cb_w = 96, cb_h = 48;
    std::vector<uint8_t> savedcfg;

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
        harness_rec.boxanswer = 1;
        project.scale = 1.0f;
        project_layergroup = 0;
        // Not the defaults, which the menu's reset brings back.
        cfg_setf(cfg_canvasquality, 1.0f);
        cfg_setf(cfg_trochoidstep, 12.0f);
        cfg_setf(cfg_rapidfeed, 150.0f);
        cfg_setf(cfg_rapidaccel, 20.0f);
        ASSERT_EQ(cam_settool(1, "flat", tool_cylinder, 1, 2, 0.25f, 1.0f, 0.0f, 1.5f, 10.0f), 1);
        snprintf(project.tools[0].name, project_maxname, "flat");
        img_free(project_canvas.img);
        project_canvas.img = img_allocfloat("canvas", cb_w, cb_h);
        float *v = (float *)project_canvas.img->pixels;
        for (int y = 0; y < cb_h; y++)
            for (int x = 0; x < cb_w; x++)
                v[y * cb_w + x] = std::hypot(x + 0.5f - cb_w / 2.0f, y + 0.5f - cb_h / 2.0f) < 8.0f ? 0.5f : 1.0f;
        sim_width = 64;
        sim_height = 32;
        sim_state.op = -1;
    }
    void TearDown() override
    {
        if (savedcfg.size() != (size_t)cfg_size) { // the base's SetUp tears down first
            EditorScene::TearDown();
            return;
        }
        gui_setdialog(0);
        settle();
        clear();
        img_free(project_canvas.img);
        project_canvas.img = nullptr;
        const float none[3] = {1, 1, 1};
        img_setrefimage(nullptr, none, none, 1.0f, 0, 0.0);
        project_canvasjob.requested = 0;
        cfg_setbytes(0, savedcfg.data(), cfg_size);
        savedcfg.clear();
        EditorScene::TearDown();
    }
    static bool settle()
    {
        return sys_waituntil(
                   [] {
                       for (const camop &op : cam_ops)
                           if (op.generating.load())
                               return false;
                       return sys_jobspending.load() == 0 && !sys_framejobrunning(sim_state.job);
                   },
                   60.0, "configbeside test") == 1;
    }
    static void clear()
    {
        sim_freemap();
        testops_clearall();
    }
    // Applies the operation on entry 1 as the panel's Apply does.
    static int apply()
    {
        opeditor_record &r = opeditor;
        r = opeditor_record{};
        r.type = optype_trochoid25;
        r.tool = 1;
        r.engagefeed = 20;
        r.feed = 60;
        r.speed = 12000;
        r.step = 0.05f;
        r.z_doc = 0.125f;
        r.z_max = 0.5f;
        r.z_safe = 0.1f;
        r.entry = 2;
        snprintf(r.name, sizeof(r.name), "pocket");
        opeditor_settexts(&r, 1);
        gui_selectedop = 1;
        if (!project_operation())
            return -1;
        return project.ops[1].camop;
    }
    static cb_result generated(int slot)
    {
        cb_result r;
        const camop &op = cam_ops[slot];
        if (op.toolpath < 0)
            return r;
        const toolpath &t = toolpaths[op.toolpath];
        r.verts.assign(&t.verts[0], &t.verts[0] + 3 * (size_t)t.num_verts);
        r.paths = t.num_paths;
        r.moves = t.num_moves;
        r.eta = op.eta;
        return r;
    }
    // Works the script while busy() says the job runs, one element at a
    // time (2,000 elements at most).
    static void work(settingswork &w, const std::function<bool()> &busy)
    {
        for (int i = 0; i < 2000 && busy(); i++)
            w.next();
    }
};

// The generator is held at its start by the CAM mutex (as by a generation
// still running) while the whole script runs once, then it runs while the
// script goes on: neither the angle step it reads at its start and at every
// level nor the rapid rates of its estimate may come from the dialog.
TEST_F(ConfigBeside, ATrochoidalCutIsMadeWithTheSettingsItWasQueuedWith)
{
    const int first = apply();
    ASSERT_GE(first, 0);
    ASSERT_TRUE(settle());
    const cb_result undisturbed = generated(first);
    ASSERT_GT(undisturbed.verts.size(), 0u) << sys_statustext;
    clear();

    settingswork w;
    settingswork::cam(w);
    settingswork::config(w);
    const float queuedstep = cfg_getf(cfg_trochoidstep), queuedrapid = cfg_getf(cfg_rapidfeed);
    int slot = -1;
    {
        sys_mutexguard held(cam_mutex);
        slot = apply();
        for (size_t i = 0; slot >= 0 && i < w.steps.size(); i++)
            w.next();
    }
    ASSERT_GE(slot, 0);
    EXPECT_NE(cfg_getf(cfg_trochoidstep), queuedstep) << "the dialog turned the angle step";
    EXPECT_NE(cfg_getf(cfg_rapidfeed), queuedrapid) << "and the rapid speed";
    work(w, [slot] { return cam_ops[slot].generating.load(); });
    gui_setdialog(0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(generated(slot), undisturbed);
}

// What the depth-map job reports besides the map: the time of its last
// update, its run time, the dirty rectangles and the tool's position.
struct cb_outputs {
    float stamp, runtime;
    int32_t numrects;
    float toolpos[3];
    bool operator==(const cb_outputs &) const = default;
    friend std::ostream &operator<<(std::ostream &o, const cb_outputs &r)
    {
        return o << "stamp " << r.stamp << ", run time " << r.runtime << ", " << r.numrects << " rectangles";
    }
};
cb_outputs cb_outputsnow()
{
    const sim_staterecord &s = sim_state;
    return {s.stamp, s.runtime, s.numrects, {s.toolpos[0], s.toolpos[1], s.toolpos[2]}};
}

// Step-image jobs kept back by the simulation's refresh, queued later.
struct cb_heldjob {
    std::string name; // the queuer's name may live on its stack
    void (*function)(void *);
    void *argument;
};
std::vector<cb_heldjob> cb_held;

int cb_holdjob(const char *name, void (*function)(void *), void *argument)
{
    cb_held.push_back({name, function, argument});
    return 0;
}

// The depth-map of a partial playback of the operation, its job waiting
// for the operation's step images, whose job waits in the queue while View
// Settings and the Config menu are worked once through; the work goes on
// while both run, and once more after they end, when it must leave what
// the depth-map job reported alone.
TEST_F(ConfigBeside, ASimulationIsMadeAsUndisturbedWhileViewSettingsAreWorked)
{
    const int slot = apply();
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(settle());
    ASSERT_GE(cam_ops[slot].toolpath, 0);
    const double feeds = toolpaths[cam_ops[slot].toolpath].feeds;
    auto simulate = [feeds](settingswork *w) {
        std::vector<float> tried(project_maxops, 0.0f);
        cb_held.clear();
        EXPECT_EQ(sim_refreshsteps(tried.data(), cb_holdjob), 1);
        sim_state.op = 1;
        sim_state.fraction = 0.6;
        sim_state.remaining = 0.6 * feeds;
        sim_state.playback = 1;
        sim_state.path = sim_state.move = 0;
        sim_state.position = 0.0;
        EXPECT_EQ(sim_queueupdate(sys_threadjob), 1);
        for (size_t i = 0; w && i < w->steps.size(); i++)
            w->next();
        for (const cb_heldjob &j : cb_held)
            EXPECT_GE(sys_threadjob(j.name.c_str(), j.function, j.argument), 0);
        if (w)
            work(*w, [] { return sys_framejobrunning(sim_state.job); });
        gui_setdialog(0);
        EXPECT_TRUE(settle());
        EXPECT_TRUE(sim_takeupdate());
        if (w) {
            // With no run in flight the window writes nothing of what the
            // job reports, the stamp of its last update above all: the
            // dialog stamped it too, racing the job.
            const cb_outputs reported = cb_outputsnow();
            settingswork again;
            settingswork::view(again);
            settingswork::config(again);
            for (size_t i = 0; i < again.steps.size(); i++)
                again.next();
            gui_setdialog(0);
            EXPECT_EQ(cb_outputsnow(), reported);
        }
        const image *s = project_canvas.simulation;
        std::vector<float> map;
        if (s)
            map.assign((const float *)s->pixels, (const float *)s->pixels + (size_t)s->width * s->height);
        sim_freemap();
        sim_freesteps(project.ops[1]);
        return map;
    };
    const std::vector<float> undisturbed = simulate(nullptr);
    ASSERT_EQ(undisturbed.size(), (size_t)sim_width * sim_height);
    EXPECT_GT(*std::max_element(undisturbed.begin(), undisturbed.end()), 0.0f) << "the playback cut something";
    settingswork w;
    settingswork::view(w);
    settingswork::config(w);
    EXPECT_EQ(simulate(&w), undisturbed);
}

} // namespace
