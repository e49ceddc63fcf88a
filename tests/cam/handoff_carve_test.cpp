// Generators queued on the workers as the window queues them: two Parallel
// runs on two layer groups back to back, the second group's composition
// installed while the first still cuts, or before the first's comes. Each run must cut the relief of its
// own group, judged by the independent carve simulator, and the install must
// free nothing the first run reads (the address checker watches).
#include "cam/parallel.h"

#include "carvetest.h"
#include "sys/main.h"
#include "sys/mem.h"
#include "sys/thread.h"
#include "teststock.h"

#include <cmath>

namespace {

double handoff_dome(double u, double v)
{
    const double r2 = (u - 0.5) * (u - 0.5) + (v - 0.45) * (v - 0.45);
    return 0.2 + 0.7 * std::sqrt(std::max(0.0, 0.16 - r2)) / 0.4;
}

double handoff_ridge(double u, double v)
{
    return std::max(0.1, 0.9 - 3.0 * std::fabs(u - v));
}
} // namespace

class HandoffCarve : public CarveTest {
protected:
    camop first{}, second{};
    // The allocator's lock, as the runs and the installs allocate together.
    static inline bool madememlock = false;
    static void SetUpTestSuite()
    {
        sys_threadsinit();
        madememlock = sys_memmutex < 0;
        if (madememlock)
            sys_holdmutex(&sys_memmutex);
        sys_threadsstart(2);
    }
    static void TearDownTestSuite()
    {
        sys_threadsquit();
        sys_threadsdone();
        if (madememlock) {
            sys_destroymutex(sys_memmutex);
            sys_memmutex = -1;
        }
    }
    // A run left waiting by a failed check (for a canvas never installed)
    // is ended as a quit ends it, before its record goes with the test. A
    // run still logs and frees after it lets its record go: the test's log
    // closes only once the jobs are done.
    void TearDown() override
    {
        if (first.generating.load() || second.generating.load()) {
            sys_quit = 1;
            until([&] { return !first.generating.load() && !second.generating.load(); }, 120.0);
            sys_quit = 0;
        }
        until([] { return sys_jobspending.load() == 0; }, 120.0);
    }
    // A Parallel operation of many thin levels, so that its run lasts.
    void parallelop(camop &o)
    {
        resetop();
        op.type = 1;
        op.step = 0.02f, op.z_max = 0.45f, op.z_doc = 0.03f, op.z_min = 0.0f;
        op.flags = camop_anydoc | camop_sortpaths | camop_linkcuts;
        o.type = op.type, o.coolant = op.coolant, o.tool = op.tool, o.engagefeed = op.engagefeed;
        o.feed = op.feed, o.speed = op.speed, o.dir = op.dir, o.entry = op.entry, o.stock = op.stock;
        o.step = op.step, o.z_doc = op.z_doc, o.z_max = op.z_max, o.z_min = op.z_min, o.z_safe = op.z_safe;
        o.flags = op.flags;
        o.cont = nullptr, o.model = -1, o.toolpath = -1;
    }
    static void install(const carve_canvas &c, int32_t group)
    {
        image *img = img_allocfloat("composed", c.w, c.h);
        ASSERT_NE(img, nullptr);
        memcpy(img->pixels, c.field.data(), c.field.size() * sizeof(float));
        img_setrefimage(img, c.size, c.frac, 1.0f, group, sys_seconds());
        img_free(img);
    }
    static bool until(const std::function<bool()> &done, double seconds)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            SDL_Delay(1);
        }
        return true;
    }
    carve_canvas dome{}, ridge{};
    // The tool, the two groups' reliefs and the two runs' operations.
    void prepare()
    {
        cam_settool(1, "flat 1/8", tool_cylinder, 1, 2, 0.125f, 1.0f, 0.0f, 1.5f, 20.0f);
        dome = carve_makecanvas(96, 96, canvas_size, canvas_frac, handoff_dome);
        ridge = carve_makecanvas(96, 96, canvas_size, canvas_frac, handoff_ridge);
        parallelop(first);
        parallelop(second);
    }
    // Both runs made toolpaths and each cuts no deeper than its own group's
    // relief, within tol, a pixel's change of either.
    void expectowncuts(double &tol)
    {
        ASSERT_GE(first.toolpath, 0);
        ASSERT_GE(second.toolpath, 0);
        tol = std::max(carve_pixelchange(dome.world()), carve_pixelchange(ridge.world())) + 1e-4;
        EXPECT_LE(gouge(first.toolpath, dome), tol) << "the first group's run";
        EXPECT_LE(gouge(second.toolpath, ridge), tol) << "the second group's run";
    }
    // How deep the slot's cut reaches below relief c.
    static double gouge(int slot, const carve_canvas &c)
    {
        carve_grid g = c.grid(c.top() + 1.0);
        carve_run(g, carve_toolof(1, 0.45), carve_frommoves(slot));
        return carve_deepest(g, c.world()).depth;
    }
};

TEST_F(HandoffCarve, EachRunCutsItsOwnGroupsRelief)
{
    prepare();
    ASSERT_GE(camop_queue(&first, 1), 0);
    ASSERT_GE(camop_queue(&second, 2), 0);
    install(dome, 1);
    // Generous: the first progress of a sanitized run comes in a second or
    // two, but took over a minute once at a load of 40 on eight cores.
    ASSERT_TRUE(until([&] { return first.progress.load() > 0.0f || !first.generating.load(); }, 240.0));
    EXPECT_EQ(first.generating.load(), 1u) << "the install must come while the first run cuts";
    install(ridge, 2);
    ASSERT_TRUE(until([&] { return !first.generating.load() && !second.generating.load(); }, 120.0));
    double tol = 0.0;
    expectowncuts(tol);
    // The two reliefs differ enough that a run cutting the other's shows.
    EXPECT_GT(gouge(first.toolpath, ridge), 3 * tol);
    EXPECT_GT(gouge(second.toolpath, dome), 3 * tol);
    cont_free(first.cont);
    cont_free(second.cont);
}

// The second group's canvas comes first: its run goes ahead while the first
// run still waits for its own, instead of both waiting on each other until
// the first gives up.
TEST_F(HandoffCarve, ARunWhoseCanvasComesFirstGoesFirst)
{
    prepare();
    ASSERT_GE(camop_queue(&first, 1), 0);
    // The first run is waiting for its canvas before the second is queued.
    SDL_Delay(200);
    ASSERT_GE(camop_queue(&second, 2), 0);
    install(ridge, 2);
    // Far below the canvas wait's limit of 300 s, and generous for a
    // sanitized run on a loaded machine.
    ASSERT_TRUE(until([&] { return !second.generating.load(); }, 150.0)) << "the second run waits on the first";
    EXPECT_EQ(first.generating.load(), 1u) << "the first run has no canvas yet";
    install(dome, 1);
    ASSERT_TRUE(until([&] { return !first.generating.load(); }, 150.0));
    double tol = 0.0;
    expectowncuts(tol);
    cont_free(first.cont);
    cont_free(second.cont);
}
