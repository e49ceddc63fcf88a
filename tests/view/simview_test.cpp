// The simulation pass on the recording table with a fake clock: the queue,
// the tool models and the texture uploads are recorded, the depth-map job
// is played by hand (on the map it was handed, a new one when none, then
// its record finished), so each frame's bookkeeping is checked on its own.
#include "viewfixture.h"

#include "cam/tool.h"
#include "cam/toolpath.h"
#include "simviewseams.h"

#include <array>
#include <functional>

namespace {
struct simv_job {
    std::string name;
    void (*function)(void *);
    void *argument;
};
std::vector<simv_job> simv_jobs;
int simv_refuse = 0;
int simv_toolmodels = 0;
int simv_fulls = 0;
std::vector<std::array<int, 6>> simv_subs; // slot, x, y, w, h, mipmaps
} // namespace

class SimView : public ViewProject {
public:
    int slot = -1;
    simview_seams saved; // put back by TearDown, which the base's SetUp runs first

    void SetUp() override
    {
        ViewProject::SetUp();
        sim_resetview();
        saved.save();
        simv_jobs.clear(), simv_subs.clear();
        simv_refuse = simv_toolmodels = simv_fulls = 0;
        sim_queuejob = [](const char *n, void (*f)(void *), void *a) {
            if (simv_refuse)
                return -1;
            simv_jobs.push_back({n, f, a});
            return (int)simv_jobs.size();
        };
        sim_maketoolmodel = [](const tool &, const float *) { return 100 + simv_toolmodels++; };
        sim_uploaddepth = [](const image *, int) {
            simv_fulls++;
            return 7;
        };
        sim_replacedepth = [](int s, const image *img, int x, int y, int mipmaps) {
            simv_subs.push_back({s, x, y, img->width, img->height, mipmaps});
            return 1;
        };
        view_freetexture = [](int) {};
        sim_playing = 0, sim_progress = 0.0, sim_regenerate = 0, sim_simop = -1, sim_updating = 0;
        sim_speed = 0.5, sim_drawtool = 1, sim_texturefilter = 1, sim_toolnumber = -1;
        sim_toolmodels[0] = sim_toolmodels[1] = -1;
        sim_state.busy = 0, sim_state.numrects = 0, sim_state.remaining = 0.0;
        cam_simgenerating = 0;
        sim_jobcount = 0;
        cfg_seti(cfg_simresolution, 32);
        project_canvas.img = img_alloc("canvas", 8, 4, 4);
        slot = toolpath_new();
        const float line[6] = {0, 1, -0.1f, 10, 1, -0.1f};
        toolpath_pushsorted(slot, (uint32_t)toolpath_appendverts(slot, 0, 2, line, 0, 1), 1);
        toolpaths[slot].feeds = 10.0;
        cam_ops[0].toolpath = slot, cam_ops[0].tool = 1, cam_ops[0].generating = 0;
        cam_tools[0].type = tool_cylinder;
        project.ops[0].camop = 0, project.ops[0].include = 1, project.ops[0].created = 5.0f;
        projectmode = 4;
        gui_selectedop = 0;
        view_rebuilt = 1;
    }
    void TearDown() override
    {
        // The seam never runs the jobs it took, so nothing counts them down:
        // a later suite in this process would see step images still queued.
        sim_jobcount = 0;
        simview_release();
        toolpath_free(slot);
        slot = -1;
        cam_ops[0].toolpath = -1, cam_ops[0].tool = 0;
        saved.restore();
        ViewProject::TearDown();
    }
    // How many jobs of that name were queued.
    static int queued(const std::string &name)
    {
        return (int)std::count_if(simv_jobs.begin(), simv_jobs.end(), [&](const simv_job &j) { return j.name == name; });
    }
    // The depth-map slot the last queued depth-map job was handed.
    static image *&handed()
    {
        static image *none = nullptr;
        for (auto j = simv_jobs.rbegin(); j != simv_jobs.rend(); j++)
            if (j->name == "project_gensimulation")
                return *(image **)j->argument;
        ADD_FAILURE() << "no depth-map job was queued";
        return none;
    }
    // The depth-map job ends: a map when it was handed none (or one grow
    // pixels wider than the one it was handed), rects dirty rectangles, its
    // record finished.
    static void endjob(int rects = 1, int grow = 0)
    {
        image *&map = handed();
        if (grow) {
            img_free(map);
            map = nullptr;
        }
        if (!map)
            map = img_alloc("sim_image", sim_width + grow, sim_height, 4);
        sim_state.numrects = rects;
        for (int k = 0; k < rects; k++) {
            const int32_t r[4] = {k % sim_cells, k / sim_cells, k % sim_cells, k / sim_cells};
            memcpy(sim_state.rects[k], r, sizeof(r));
        }
        sys_finishframejob(sim_state.job);
    }
    // Step-image jobs end with no images made.
    static void endimagejobs()
    {
        for (projop &e : project.ops)
            if (e.simbusy) {
                e.simbusy = 0;
                sim_jobcount--;
            }
    }
    // One frame a tenth of a second after the last.
    static void frame()
    {
        sys_time = sys_time + 0.1;
        vrec.clear();
        view_simulation();
        view_simulationupdate();
    }
    // Frames until the playback settles after a restart.
    void restarted()
    {
        frame();
        ASSERT_EQ(sim_state.busy.load(), 1);
        endjob();
        endimagejobs();
        frame();
    }
};

TEST_F(SimView, FractionRequestsRestartFromTheirPoint)
{
    struct Case {
        double progress;
        int32_t request;
        double fraction;   // handed to the job
        double remaining;  // feed length 10
        bool resetlogged;
        double progressafter;
    };
    const Case cases[] = {
        {0.0, 1, 0.0, 0.0, false, 0.0},
        {0.25, 1, 0.25, 2.5, false, 0.25},
        {-1.0, 0, 0.0, 0.0, true, 0.0},  // stale: starts over
        {-1.0, 1, -1.0, 0.0, false, 1.0}, // asked for: the whole operation
        {1.0, 1, 1.0, 10.0, false, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.progress);
        SetUp();
        const int resets = log.count("resetting sim progress to zero...");
        project_canvas.simulation = img_alloc("sim_image", 4, 4, 4);
        sim_progress = c.progress, sim_regenerate = c.request;
        frame();
        EXPECT_EQ(queued("project_gensimulation"), 1);
        EXPECT_EQ(handed(), nullptr); // freed: a full build
        EXPECT_EQ(sim_state.op, 0);
        EXPECT_DOUBLE_EQ(sim_state.fraction, c.fraction);
        EXPECT_DOUBLE_EQ(sim_state.remaining, c.remaining);
        EXPECT_EQ(sim_state.playback, c.remaining > 0.0);
        EXPECT_EQ(sim_state.path, 0);
        EXPECT_EQ(sim_state.busy.load(), 1);
        EXPECT_EQ(sim_updating, 1);
        EXPECT_EQ(sim_regenerate, 0);
        EXPECT_EQ(log.count("resetting sim progress to zero...") - resets, c.resetlogged ? 1 : 0);
        EXPECT_EQ(sim_progress, c.progressafter);
        TearDown();
    }
}

// A fraction request outside the simulation mode waits for the mode without
// a log line each frame, and is taken, logged once, when the mode is entered.
TEST_F(SimView, FractionRequestWaitsQuietlyOutsideTheMode)
{
    sim_regenerate = 1;
    projectmode = 3;
    for (int i = 0; i < 5; i++)
        frame();
    EXPECT_EQ(log.count("triggering simulation_update"), 0);
    EXPECT_EQ(queued("project_gensimulation"), 0);
    EXPECT_EQ(sim_regenerate, 1);
    projectmode = 4;
    frame();
    EXPECT_EQ(log.count("triggering simulation_update"), 1);
    EXPECT_EQ(queued("project_gensimulation"), 1);
    EXPECT_EQ(sim_regenerate, 0);
}

// While the job runs nothing of its record moves; once it posts, the
// fraction moves on by one step and is held at 1.0, where playing stops
// and the tool is no longer drawn.
TEST_F(SimView, PlayingAdvancesOneStepPerPostAndClampsAtOne)
{
    restarted();
    const double step = sim_steplengthof(0.5, 1.0f);
    sim_playing = 1;
    frame();
    ASSERT_EQ(queued("project_gensimulation"), 2);
    EXPECT_DOUBLE_EQ(sim_state.remaining, step);
    frame(); // busy: no second job
    EXPECT_EQ(queued("project_gensimulation"), 2);
    EXPECT_EQ(vrec.drawnmodels.size(), 2u);
    endjob();
    sim_state.remaining = 0.0;
    frame();
    EXPECT_NEAR(sim_progress, step / 10.0, 1e-12);
    sim_progress = 1.0 - step / 20.0;
    endjob();
    frame(); // the last step posts: held at 1.0
    EXPECT_EQ(sim_progress, 1.0);
    EXPECT_EQ(sim_playing, 0);
    EXPECT_TRUE(vrec.drawnmodels.empty());
}

TEST_F(SimView, FeedLengthZeroDoesNotAdvance)
{
    toolpaths[slot].feeds = 0.0;
    restarted();
    sim_progress = 0.4;
    sim_playing = 1;
    // A post of a run asked for by hand, then frames with nothing to play
    // along.
    ASSERT_EQ(sim_queueupdate(sim_queuejob), 1);
    endjob();
    for (int k = 0; k < 3; k++)
        frame();
    EXPECT_EQ(sim_progress, 0.4);
    EXPECT_EQ(queued("project_gensimulation"), 2);
}

// The first upload is whole; dirty rectangles then replace their pixels,
// one replace each, until the size or the filtering changes.
TEST_F(SimView, DirtyRectanglesUploadPartsUntilSizeOrFilterChanges)
{
    restarted();
    EXPECT_EQ(simv_fulls, 1);
    EXPECT_TRUE(simv_subs.empty());
    sim_playing = 1;
    struct Case {
        const char *what;
        std::function<void()> change;
        int rects;
        int fulls, subs; // added
    };
    const Case cases[] = {
        {"three rects", [] {}, 3, 0, 3},
        {"all 256", [] {}, 256, 0, 256},
        {"filter", [] { sim_texturefilter = 0; }, 2, 1, 0},
        {"none dirty", [] {}, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int fulls = simv_fulls, subs = (int)simv_subs.size();
        c.change();
        frame(); // queues the step
        endjob(c.rects);
        frame(); // takes it
        EXPECT_EQ(simv_fulls - fulls, c.fulls);
        EXPECT_EQ((int)simv_subs.size() - subs, c.subs);
    }
    // The mipmaps are made again once a frame, with its last rectangle.
    EXPECT_EQ(std::count_if(simv_subs.begin(), simv_subs.end(), [](const auto &s) { return s[5] != 0; }), 2);
    EXPECT_NE(simv_subs[2][5], 0);
    EXPECT_NE(simv_subs.back()[5], 0);
    // Each replace is the pixels the job blended for that cell rectangle
    // (the map is out with the next step's job now).
    const image *map = handed();
    for (const auto &s : simv_subs) {
        EXPECT_EQ(s[0], 7);
        EXPECT_GE(s[1], 0);
        EXPECT_LE(s[1] + s[3], map->width);
        EXPECT_LE(s[2] + s[4], map->height);
    }
    // A map of another size takes the whole upload.
    const int fulls = simv_fulls;
    frame();
    endjob(2, 1);
    frame();
    EXPECT_EQ(simv_fulls - fulls, 1);
}

TEST_F(SimView, CellRectanglesMapToTheBlendedPixels)
{
    struct Case {
        int32_t cells[4];
        int w, h;
        int32_t pixels[4];
    };
    const Case cases[] = {
        {{0, 0, 15, 15}, 64, 32, {0, 0, 64, 32}},
        {{0, 0, 0, 0}, 64, 32, {0, 30, 4, 32}},   // row 0 of cells is the bottom of the map
        {{3, 15, 4, 15}, 100, 60, {18, 0, 32, 4}}, // 3/16 x 100 = 18.75 down, 5/16 x 100 = 31.25 up
    };
    for (const Case &c : cases) {
        int32_t out[4];
        sim_cellpixels(c.cells, c.w, c.h, out);
        EXPECT_EQ(std::vector<int32_t>(out, out + 4), std::vector<int32_t>(c.pixels, c.pixels + 4));
    }
}

// The stacks are sized by the geometry setting; the six model slots stay
// empty (the stacks are drawn from their counts), so axis 2 has none.
TEST_F(SimView, SliceCountsFollowTheGeometry)
{
    cfg_setf(cfg_simgeometry, 1.0f);
    cfg_seti(cfg_highquality, 0);
    frame();
    const project_canvasrecord &pc = project_canvas;
    EXPECT_EQ(pc.simslices[2], 256);
    const double v = 256 / 3.0 / project.size[2];
    EXPECT_EQ(pc.simslices[0], (int)std::floor(project.size[0] * v));
    EXPECT_EQ(pc.simslices[1], (int)std::floor(project.size[1] * v));
    for (int m : pc.simmodels)
        EXPECT_EQ(m, -1);
    int32_t counts[3];
    const float size[3] = {1, 1, 1};
    sim_slicecounts(0.0f, size, counts);
    EXPECT_EQ(counts[2], 32);
    EXPECT_TRUE(log.contains("slicestacks: X#"));
}

// Another operation rebuilds everything: new tool models, the tool 1 unit
// above the canvas top at the machine origin, whatever the origin.
TEST_F(SimView, OperationChangeRegeneratesAndResetsTheTool)
{
    const float fracs[2][3] = {{0, 0, 0}, {0.5f, 0.5f, 1}};
    for (const auto &f : fracs) {
        SCOPED_TRACE(f[2]);
        SetUp();
        for (int i = 0; i < 3; i++) {
            project.originfrac[i] = f[i];
            project.originoffset[i] = -f[i] * project.size[i];
        }
        frame();
        EXPECT_EQ(sim_simop, 0);
        EXPECT_EQ(simv_toolmodels, 2);
        EXPECT_EQ(sim_toolnumber, 1);
        EXPECT_NEAR(sim_toolpos[0], 0.0f, 1e-6);
        EXPECT_NEAR(sim_toolpos[1], 0.0f, 1e-6);
        EXPECT_NEAR(sim_toolpos[2], project.originoffset[2] + project.size[2] + 1.0f, 1e-6);
        endjob();
        frame();
        // Drawn after the origin offset is taken off: at the drawing frame's
        // origin fractions x size, 1 above the top.
        ASSERT_EQ(vrec.modeldrawrecs.size(), 2u);
        const double *m = vrec.modeldrawrecs[0].modelview;
        EXPECT_NEAR(m[12], f[0] * project.size[0], 1e-5);
        EXPECT_NEAR(m[14], project.size[2] + 1.0, 1e-5);
        EXPECT_EQ(vrec.modeldrawrecs[1].state.depthfunc, vgl_greater);
        gui_selectedop = 1;
        project.ops[1].camop = 0;
        frame();
        EXPECT_EQ(sim_simop, 1);
        EXPECT_EQ(simv_toolmodels, 4);
        EXPECT_TRUE(log.contains("regenerating simulation..."));
        TearDown();
    }
}

TEST_F(SimView, ARefusedJobClearsTheBusyFlag)
{
    simv_refuse = 1;
    frame();
    EXPECT_EQ(sim_state.busy.load(), 0);
    EXPECT_EQ(sim_updating, 0);
    EXPECT_TRUE(log.contains("project_gensimulation refused"));
    EXPECT_EQ(project.ops[0].simbusy.load(), 0); // the image job was refused too
    EXPECT_EQ(sim_jobcount.load(), 0);
    simv_refuse = 0;
    frame(); // tries again, as a restart
    EXPECT_EQ(queued("project_gensimulation"), 1);
    EXPECT_EQ(sim_state.busy.load(), 1);
}

// Images made for an older toolpath or another size are freed and made
// again, but never while the depth-map job, which blends them, or a save,
// which writes them into the file, reads them.
TEST_F(SimView, StaleImagesFreedOnlyWhileNoJobReadsThem)
{
    struct Reader {
        const char *what;
        std::function<void(int)> set;
    };
    const Reader readers[] = {
        {"the depth-map job",
         [](int on) {
             cam_simgenerating = on;
             sim_state.busy = on;
         }},
        {"a save", [](int on) { project_savebusy = on; }},
    };
    struct Case {
        const char *what;
        float simtime; // created is 5
        int grow;      // pixels the images differ from the map's size
    };
    const Case cases[] = {{"older toolpath", 1.0f, 0}, {"other size", 5.0f, 3}};
    for (const Reader &r : readers) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(r.what);
            SetUp();
            const int freed = log.count("cut simulation images");
            sim_depthmapsize();
            projop &e = project.ops[0];
            e.simtime = c.simtime;
            e.steps[3].img = img_alloc("step", sim_width + c.grow, sim_height, 4);
            e.simulation = e.steps[3].img;
            for (uint32_t running : {1u, 0u}) {
                SCOPED_TRACE(running);
                r.set((int)running);
                if (!running && sys_framejobrunning(sim_state.job))
                    endjob(); // the depth-map job the first frame queued
                frame();
                EXPECT_EQ(e.simulation != nullptr, running != 0);
                EXPECT_EQ(queued("simimgjob( 0)"), running ? 0 : 1);
            }
            EXPECT_EQ(e.simbusy.load(), 1);
            EXPECT_EQ(e.simtime, e.created);
            EXPECT_EQ(sim_jobcount.load(), 1);
            EXPECT_EQ(log.count("freeing op 0 cut simulation images") - freed, 1);
            // A job that made nothing is not queued again for the same toolpath.
            endimagejobs();
            endjob();
            frame();
            EXPECT_EQ(queued("simimgjob( 0)"), 1);
            TearDown();
        }
    }
}

// Bad input: a tool number past the table is no tool, and nothing is drawn.
TEST_F(SimView, ToolNumberElevenIsNoTool)
{
    for (int n : {11, -3, 0}) {
        SCOPED_TRACE(n);
        SetUp();
        const int said = log.count("outside 1..10: no tool");
        cam_ops[0].tool = n;
        frame();
        endjob();
        frame();
        EXPECT_EQ(sim_toolnumber, -1);
        EXPECT_EQ(simv_toolmodels, 0);
        EXPECT_TRUE(vrec.drawnmodels.empty());
        EXPECT_EQ(log.count("outside 1..10: no tool") - said, n != 0 ? 1 : 0);
        TearDown();
    }
}
