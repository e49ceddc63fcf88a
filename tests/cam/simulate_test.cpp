// The simulation jobs: the depth-map size and its clamps, the four step
// images, dirty rectangles from touched cells, full builds and updates
// played in stretches against one rasterisation of the summed length, the
// bounded waits for step images that never come, and a job that throws.
#include "cam/simulate.h"

#include "cam/compile.h"
#include "img/blend.h"
#include "cam/simraster.h"
#include "simtest.h"
#include "sys/config.h"
#include "sys/main.h"

#include "project/busy.h"

#include <cmath>
#include <random>
#include <stdexcept>
#include <thread>

namespace {
// Cut paths over a 5 x 3 x 1 canvas: a ramp into a linked line, a reverse
// slope, a closed square and a helix-like spiral that dives as it turns.
std::vector<sim_poly> mixedpaths()
{
    // Each path is in world units on this fixture's 5 x 3 x 1 box. The linked path starts at (1.3,
    // 0.4, 0.8), exactly where the ramp ends, so the link joins the two without a gap.
    std::vector<sim_poly> p;
    p.push_back({{{0.3f, 0.3f, 1.0f}, {1.3f, 0.4f, 0.8f}}, 1, 0});
    p.push_back({{{1.3f, 0.4f, 0.8f}, {4.6f, 0.5f, 0.8f}, {4.6f, 1.0f, 0.75f}}, 1, PATH_LINK});
    // Direction -1: this path is cut from (4.0, 2.5, 0.85) back to (0.4, 2.6, 0.7).
    p.push_back({{{0.4f, 2.6f, 0.7f}, {2.0f, 1.2f, 0.9f}, {4.0f, 2.5f, 0.85f}}, -1, PATH_LINK});
    // A closed 0.5 x 0.5 square whose first vertex is repeated at the end.
    p.push_back({{{3.0f, 1.5f, 0.6f}, {3.5f, 1.5f, 0.6f}, {3.5f, 2.0f, 0.6f}, {3.0f, 2.0f, 0.6f}, {3.0f, 1.5f, 0.6f}},
                 1, PATH_CLOSED});
    sim_poly spiral;
    for (int k = 0; k <= 48; k++) {
        // 49 vertices a sixteenth of a turn apart make three turns (a reaches 6π). The radius
        // shrinks from 0.4 to 0.16 while z drops from 0.95 to 0.71.
        const double a = k * M_PI / 8, r = 0.4 - 0.005 * k;
        spiral.v.push_back({(float)(1.5 + r * std::cos(a)), (float)(1.8 + r * std::sin(a)), (float)(0.95 - 0.005 * k)});
    }
    p.push_back(spiral);
    return p;
}

// Sums the 3D segment lengths of every polyline, links included, whatever its direction. For
// example, the ramp alone gives sqrt(1 + 0.01 + 0.04) ≈ 1.025.
double pathslength(const std::vector<sim_poly> &polys)
{
    double sum = 0;
    for (const sim_poly &p : polys)
        for (size_t k = 1; k < p.v.size(); k++)
            sum += std::sqrt(std::pow(p.v[k][0] - p.v[k - 1][0], 2.0) + std::pow(p.v[k][1] - p.v[k - 1][1], 2.0) +
                             std::pow(p.v[k][2] - p.v[k - 1][2], 2.0));
    return sum;
}

// Largest per-pixel absolute difference between two float maps. It takes its pixel count from a
// alone, so both maps must share the same width and height.
float maxdiff(const image *a, const image *b)
{
    float worst = 0;
    const float *pa = (const float *)a->pixels, *pb = (const float *)b->pixels;
    for (size_t i = 0; i < (size_t)a->width * a->height; i++)
        worst = std::max(worst, std::fabs(pa[i] - pb[i]));
    return worst;
}
} // namespace

class Simulate : public SimTest {
protected:
    // Replaces SimTest's 4 x 4 box with a 5 x 3 box at 100 x 60 pixels, 0.05 per pixel both ways.
    // The tool becomes a 1/8 ball, and project entry 0 points at operation record 0. The name
    // "mixed" is the one the failure log quotes.
    void SetUp() override
    {
        SimTest::SetUp();
        const float size[3] = {5, 3, 1}, frac[3] = {0, 0, 0};
        usebox(size, frac, 100, 60);
        cam_settool(1, "ball 1/8", tool_cylinder, 1, 2, 0.125f, 1.0f, 0.0625f, 1.5f, 20.0f);
        project.ops[0].camop = 0;
        project.ops[0].include = 1;
        snprintf(project.ops[0].name, sizeof(project.ops[0].name), "mixed");
    }
    // One rasterisation of the first length of the slot, from the start.
    static image *whole(double length)
    {
        float size[3], origin[3];
        sim_canvasbox(size, origin);
        int path = 0, move = 0;
        double fraction = 0.0;
        return cam_rasteroplength(0, &path, &move, &fraction, &length, size, origin, nullptr, nullptr, 0, nullptr);
    }
    // Playback of operation 0 from the very start. Each test sets remaining, the length one update
    // may advance.
    static void startplayback()
    {
        sim_state.op = 0, sim_state.fraction = 1.0, sim_state.playback = 1;
        sim_state.path = 0, sim_state.move = 0, sim_state.position = 0.0;
    }
    // Sets the counters the queue would set before the step-image job, then runs the job on the
    // calling thread. The job is expected to bring both counters back to 0.
    static void makesteps()
    {
        sim_jobcount = 1;
        project.ops[0].simbusy = 1;
        job_projgenopsimimage(&project.ops[0]);
    }
};

TEST_F(Simulate, DepthmapSizeFollowsTheBudgetAndClamps)
{
    // The budget setting is global, so it is saved here and restored after the cases.
    const int saved = cfg_geti(cfg_simresolution);
    struct Case {
        int n;
        float aspect;
        int w, h; // 0: clamped, only checked against the bounds
    };
    // Aspect is height over width. For n = 1024 at aspect 2: 1024 / √2 ≈ 724 wide and 1448 high,
    // 1,048,352 pixels, about 1024². The zero, absent, huge and NaN inputs are checked only
    // against the bounds.
    const Case cases[] = {
        {1024, 2.0f, 724, 1448}, {1024, 1.0f, 1024, 1024}, {1024, 0.5f, 1448, 724}, {0, 1.0f, 0, 0},
        {1024, 0.0f, 0, 0},     {100000, 1.0f, 0, 0},    {1024, 1e9f, 0, 0},      {1024, NAN, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " at aspect " << c.aspect);
        cfg_seti(cfg_simresolution, c.n);
        project.aspect = c.aspect;
        sim_depthmapsize();
        if (c.w) {
            EXPECT_EQ(sim_width, c.w);
            EXPECT_EQ(sim_height, c.h);
        }
        EXPECT_GE(sim_width, 1);
        EXPECT_GE(sim_height, 1);
        // The product is taken in 64 bits so the check itself cannot overflow.
        EXPECT_LE((int64_t)sim_width * sim_height, sim_maxpixels);
    }
    cfg_seti(cfg_simresolution, saved);
}

TEST_F(Simulate, StepImagesCoverEachQuarter)
{
    const std::vector<sim_poly> polys = mixedpaths();
    const int slot = makeslot(polys);
    useslot(slot);
    // The slot must compile before its feed length can be read.
    ASSERT_EQ(toolpath_compile(slot, 1.2f), 1);
    const double feeds = toolpaths[slot].feeds;
    ASSERT_GT(feeds, 0.0);
    makesteps();
    const projop &e = project.ops[0];
    EXPECT_EQ(e.simbusy.load(), 0);
    EXPECT_EQ(sim_jobcount.load(), 0);
    // The fourth step's image is the operation's simulation itself. That shared pointer is why
    // SimTest's TearDown frees simulation only when it differs from steps[3].img.
    ASSERT_EQ(e.simulation, e.steps[3].img);
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(k + 1);
        ASSERT_NE(e.steps[k].img, nullptr);
        // Step k covers (k + 1) / 4 of the feed length. With feeds = 12, for example, the steps
        // are 3, 6, 9 and 12.
        EXPECT_NEAR(e.steps[k].length, (k + 1) * feeds / 4, 1e-9);
        if (k < 3) {
            // The reference length is capped at the summed polyline length.
            image *ref = whole(std::min((k + 1) * feeds / 4, pathslength(polys)));
            ASSERT_NE(ref, nullptr);
            EXPECT_LE(maxdiff(e.steps[k].img, ref), 1e-6f);
            img_free(ref);
        }
    }
    // The last step stores path -1 and is compared with the rasterisation of the whole slot.
    EXPECT_EQ(e.steps[3].path, -1);
    image *ref = whole(1e9);
    EXPECT_LE(maxdiff(e.steps[3].img, ref), 1e-6f);
    img_free(ref);
}

TEST_F(Simulate, AnEmptyToolpathGetsFourBlankSteps)
{
    // The slot holds no paths and is never compiled. Each of the four steps must still be a zeroed
    // "blksim" image of the map's size.
    useslot(makeslot({}));
    makesteps();
    const projop &e = project.ops[0];
    for (const projsimstep &s : e.steps) {
        ASSERT_NE(s.img, nullptr);
        EXPECT_STREQ(s.img->name, "blksim");
        EXPECT_EQ(s.img->width, sim_width);
        EXPECT_EQ(s.img->height, sim_height);
        const float *px = (const float *)s.img->pixels;
        EXPECT_TRUE(std::all_of(px, px + (size_t)sim_width * sim_height, [](float v) { return v == 0.0f; }));
    }
}

TEST_F(Simulate, TouchedCellsBecomeMergedRectangles)
{
    struct Case {
        const char *name;
        std::vector<std::array<int, 2>> cells; // column, row
        std::vector<std::array<int, 4>> rects;
    };
    // Rectangles are {first column, first row, last column, last row}, inclusive. In these cases a
    // run merges with the run in the row below only when the two are equal and adjacent. So the L
    // shape gives two rectangles, and equal runs two rows apart stay apart. The last case implies
    // a 16 x 16 grid.
    const Case cases[] = {
        {"nothing touched", {}, {}},
        {"three rows of one column", {{5, 2}, {5, 3}, {5, 4}}, {{5, 2, 5, 4}}},
        {"two runs in a row", {{1, 0}, {2, 0}, {5, 0}}, {{1, 0, 2, 0}, {5, 0, 5, 0}}},
        {"an L shape", {{3, 0}, {3, 1}, {3, 2}, {4, 2}, {5, 2}, {6, 2}}, {{3, 0, 3, 1}, {3, 2, 6, 2}}},
        {"equal runs two rows apart", {{2, 0}, {2, 2}}, {{2, 0, 2, 0}, {2, 2, 2, 2}}},
        {"two columns side by side", {{1, 7}, {1, 8}, {3, 7}, {3, 8}}, {{1, 7, 1, 8}, {3, 7, 3, 8}}},
        {"the whole grid", {}, {{0, 0, 15, 15}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t cells[sim_cells * sim_cells] = {};
        for (const auto &p : c.cells)
            cells[p[1] * sim_cells + p[0]] = 1;
        // The whole-grid case marks every cell with 2 rather than listing cells, so any nonzero
        // value must count as touched.
        if (c.rects.size() == 1 && c.cells.empty())
            std::fill(cells, cells + sim_cells * sim_cells, 2);
        int32_t rects[sim_maxrects][4];
        const int n = sim_dirtyrects(cells, sim_cells, rects);
        ASSERT_EQ(n, (int)c.rects.size());
        for (int k = 0; k < n; k++)
            EXPECT_EQ((std::array<int, 4>{rects[k][0], rects[k][1], rects[k][2], rects[k][3]}), c.rects[k]) << k;
    }
}

// Played in stretches through the update path, the map equals one
// rasterisation of the summed length; the map is 100 x 60, so cells do not
// fall on whole pixels.
TEST_F(Simulate, StretchesAddUpToOneRasterisation)
{
    const std::vector<sim_poly> polys = mixedpaths();
    useslot(makeslot(polys));
    const double total = pathslength(polys);
    // The seed is fixed so the random stretches are the same on every run.
    std::mt19937 rng(34);
    std::vector<std::vector<double>> plays;
    // Plays of 1, 3 and 7 equal stretches, each summing to 0.9 of the paths' length.
    for (int k : {1, 3, 7})
        plays.push_back(std::vector<double>(k, 0.9 * total / k));
    std::uniform_real_distribution<double> any(0.001, 0.2 * total);
    std::vector<double> random;
    // Random stretches continue until their sum reaches 0.95 of the total. The last one may push
    // the sum past the total.
    for (double sum = 0; sum < 0.95 * total; sum += random.back())
        random.push_back(any(rng));
    plays.push_back(random);
    for (const std::vector<double> &play : plays) {
        SCOPED_TRACE(testing::Message() << play.size() << " stretches");
        // Each play starts on a fresh 4-byte-per-pixel map.
        img_free(project_canvas.simulation);
        project_canvas.simulation = img_alloc("sim_image", sim_width, sim_height, 4);
        startplayback();
        double sum = 0;
        for (double len : play) {
            sim_state.remaining = len;
            simtest_update();
            EXPECT_EQ(cam_simgenerating.load(), 0u);
            sum += len;
        }
        // The map after all the stretches must equal one rasterisation of their summed length.
        image *ref = whole(sum);
        ASSERT_NE(ref, nullptr);
        EXPECT_LE(maxdiff(project_canvas.simulation, ref), 1e-6f);
        img_free(ref);
    }
}

TEST_F(Simulate, TinyRemainderAddsNothing)
{
    useslot(makeslot(mixedpaths()));
    project_canvas.simulation = img_alloc("sim_image", sim_width, sim_height, 4);
    startplayback();
    // For these remainders the update must add no rectangle and leave the cursor where it was, so
    // the map stays all zero.
    for (double len : {0.0001, 0.00005, 0.0}) {
        sim_state.remaining = len;
        simtest_update();
        EXPECT_EQ(sim_state.numrects, 0);
        EXPECT_EQ(sim_state.path, 0);
        EXPECT_EQ(sim_state.position, 0.0);
    }
    const float *px = (const float *)project_canvas.simulation->pixels;
    EXPECT_TRUE(std::all_of(px, px + (size_t)sim_width * sim_height, [](float v) { return v == 0.0f; }));
}

// A full build takes the earlier operations whole (those included), jumps
// by the last step the playback covers and rasterises the rest.
TEST_F(Simulate, FullBuildUsesStepsAndIncludedOperations)
{
    const std::vector<sim_poly> polys = mixedpaths();
    const int slot = makeslot(polys);
    useslot(slot);
    ASSERT_EQ(toolpath_compile(slot, 1.2f), 1);
    // The steps are made first so the full build has step images to jump by.
    makesteps();
    const double feeds = toolpaths[slot].feeds;
    struct Case {
        const char *name;
        int include0;
        double fraction, remaining;
        double expect; // length of the one rasterisation it must equal, -1: all blank
    };
    // A remainder of 0.6 is past step 2 (0.5), so the build starts from step 2's image. A
    // remainder of 0.1 is inside step 1 (0.25), so it is rasterised from the start. Fraction -1
    // plays the selected operation whole, which gives blank output once the operation is excluded.
    const Case cases[] = {
        {"playback past step 2", 1, 1.0, 0.6 * feeds, 0.6 * feeds},
        {"playback inside step 1", 1, 1.0, 0.1 * feeds, 0.1 * feeds},
        {"no playback", 1, 1.0, 0.0, -1},
        {"a tiny remainder", 1, 1.0, 0.0001, -1},
        {"through the selected operation", 1, -1.0, 0.0, 1e9},
        {"excluded operation played whole", 0, -1.0, 0.0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        img_free(project_canvas.simulation);
        // With no map, the update does a full build, which reports one rectangle.
        project_canvas.simulation = nullptr;
        project.ops[0].include = c.include0;
        startplayback();
        sim_state.fraction = c.fraction, sim_state.remaining = c.remaining;
        simtest_update();
        ASSERT_NE(project_canvas.simulation, nullptr);
        EXPECT_EQ(sim_state.numrects, 1);
        image *ref = c.expect < 0 ? img_alloc("blank", sim_width, sim_height, 4) : whole(c.expect);
        ASSERT_NE(ref, nullptr);
        EXPECT_LE(maxdiff(project_canvas.simulation, ref), 1e-6f);
        img_free(ref);
    }
}

// Step images that never come: the build gives up after the wait limit
// with the error, and at once when the program quits.
TEST_F(Simulate, WaitForStepImagesIsBounded)
{
    testlog_capture log;
    // Short limits keep each run near 0.3 s. They are restored to 30 and 0.5 at the end.
    sim_waitlimit = 0.3, sim_waitpoll = 0.05;
    // Operation 0 is marked busy with no job running, so its step images never come. Operation 1
    // is selected, so the build waits for operation 0 as an earlier operation.
    project.ops[0].simbusy = 1;
    project.ops[1].camop = 1;
    sim_state.op = 1, sim_state.fraction = 1.0, sim_state.playback = 0;
    // With quit 0 the wait runs out at the limit; with quit 1 it gives up at once.
    for (int quit : {0, 1}) {
        SCOPED_TRACE(quit ? "quit" : "limit");
        sys_quit = quit;
        sim_freemap();
        // The job gets its own thread so this thread can poll it, bounded at 10 s.
        ASSERT_EQ(sim_queueupdate(simtest_onthread), 1);
        const double t0 = sys_seconds();
        while (sys_framejobrunning(sim_state.job) && sys_seconds() - t0 < 10.0)
            SDL_Delay(5);
        const bool ended = !sys_framejobrunning(sim_state.job);
        // The thread is joined only once its job has ended. Otherwise it is detached, so a failing
        // run does not hang here.
        ended ? simtest_thread.join() : simtest_thread.detach();
        ASSERT_TRUE(ended);
        EXPECT_TRUE(sim_takeupdate());
        EXPECT_TRUE(log.contains("...op0 had no simulation image, skipping..."));
        EXPECT_EQ(log.count("cut depthmap for operation \"mixed\" failed to generate"), 1);
    }
    sys_quit = 0;
    project.ops[0].simbusy = 0;
    sim_waitlimit = 30.0, sim_waitpoll = 0.5;
}

// A depth-map job whose body throws (the queue's seam puts such a body on
// the workers) ends as a failure its owner sees, not as a simulation that
// runs for good: the record finished and marked failed, the busy table no
// longer counting the simulation, and the map handed to the job back with
// the frame's take, ready for the next run.
TEST_F(Simulate, AJobThatThrowsEndsAsAFailureTheFrameTakes)
{
    testlog_capture log;
    sim_freemap();
    // A small map is handed to the job; after the take, the very same pointer must be back.
    image *handed = project_canvas.simulation = img_allocfloat("simdepth", 8, 8);
    ASSERT_NE(handed, nullptr);
    const bool ended = onworkers(1, [] {
        // The seam queues a body that throws in place of the depth-map job's own.
        auto throwing = [](const char *name, void (*)(void *), void *argument) {
            return sys_threadjob(name, [](void *) { throw std::runtime_error("the depth map's own fault"); }, argument);
        };
        if (sim_queueupdate(throwing) != 1)
            return false;
        const double t0 = sys_seconds();
        while (sys_framejobrunning(sim_state.job) && sys_seconds() - t0 < 10.0)
            SDL_Delay(2);
        return !sys_framejobrunning(sim_state.job);
    });
    ASSERT_TRUE(ended) << "the owner would wait for good";
    // No simulation may still be counted in the busy table.
    EXPECT_EQ(project_running(owner_simulation), 0u);
    EXPECT_TRUE(sim_takeupdate());
    EXPECT_TRUE(sys_framejobfailed(sim_state.job));
    EXPECT_EQ(project_canvas.simulation, handed);
    EXPECT_TRUE(log.contains("sys_workerthread: job \"project_gensimulation\" failed: the depth map's own fault"))
        << log.text();
    EXPECT_EQ(log.count("[ ERROR ]"), 1) << "one box, the take's";
    EXPECT_TRUE(log.contains("[ ERROR ] The simulation could not be made: the depth map's own fault.")) << log.text();
    // Notices left by the failure are drained so they do not reach later tests.
    sys_notice n;
    while (sys_takenotice(&n)) {
    }
}

// Step-image jobs of three operations run beside the depth-map job that
// waits for them; the map is the deepest of the three whole operations.
TEST_F(Simulate, StepJobsAndTheDepthMapJobRunTogether)
{
    const std::vector<sim_poly> polys = mixedpaths();
    std::vector<image *> whole3;
    int slots[3];
    // Each copy is shifted 0.2 * k in x, capped at 4.9, and cut 0.05 * k lower, so the three maps
    // differ.
    for (int k = 0; k < 3; k++) {
        std::vector<sim_poly> shifted = polys;
        for (sim_poly &p : shifted)
            for (auto &v : p.v)
                v[0] = std::min(4.9f, v[0] + 0.2f * k), v[2] -= 0.05f * k;
        const int slot = slots[k] = makeslot(shifted);
        ASSERT_EQ(toolpath_compile(slot, 1.2f), 1);
        // The reference is made through record 0 before the three records are set up together
        // below.
        useslot(slot);
        whole3.push_back(whole(1e9));
        project.ops[k].camop = k, project.ops[k].include = 1;
        project.ops[k].simbusy = 1;
    }
    for (int k = 0; k < 3; k++)
        cam_ops[k].toolpath = slots[k], cam_ops[k].tool = 1, cam_ops[k].generating = 0;
    // Counters are set as three queued step jobs would set them. Selecting entry 3, with no
    // operation, at fraction 1 and without playback makes the map out of the three earlier
    // operations whole.
    sim_jobcount = 3;
    sim_state.op = 3, sim_state.fraction = 1.0, sim_state.playback = 0;
    project.ops[3].camop = -1;
    sim_waitpoll = 0.01;
    ASSERT_EQ(sim_queueupdate(simtest_onthread), 1);
    std::vector<std::thread> jobs;
    // The three step-image jobs run on threads beside the depth-map job, which polls for their
    // images.
    for (int k = 0; k < 3; k++)
        jobs.emplace_back(job_projgenopsimimage, &project.ops[k]);
    const double t0 = sys_seconds();
    // Waits for both the depth-map job and the step counter, bounded at 30 s.
    while ((sys_framejobrunning(sim_state.job) || sim_jobcount.load()) && sys_seconds() - t0 < 30.0)
        SDL_Delay(5);
    const bool ended = !sys_framejobrunning(sim_state.job) && sim_jobcount.load() == 0;
    jobs.push_back(std::move(simtest_thread));
    for (std::thread &t : jobs)
        ended ? t.join() : t.detach();
    sim_waitpoll = 0.5;
    ASSERT_TRUE(ended);
    EXPECT_TRUE(sim_takeupdate());
    ASSERT_NE(project_canvas.simulation, nullptr);
    // The expected map starts blank and keeps each pixel's largest value over the three whole
    // operations.
    image *want = img_alloc("deepest", sim_width, sim_height, 4);
    for (image *w : whole3) {
        img_scalarblend(want, w, img_blendmaximum, 1.0f);
        img_free(w);
    }
    EXPECT_LE(maxdiff(project_canvas.simulation, want), 1e-6f);
    img_free(want);
    // Records 1 and 2 are reset here; SimTest's TearDown resets record 0.
    for (int k = 1; k < 3; k++)
        cam_ops[k].toolpath = -1;
}
