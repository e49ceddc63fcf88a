// What a rest pass costs against the plain pass it spares, over the rest
// surface the program makes after a real roughing (the roughing generated,
// its cut depthmap drawn by the simulation's job, then cam_setrest): the
// rest pass's own estimate, before the run weighs it against its plain
// twin, is never above the plain pass's, the plain pass it was timed
// against is the plain pass, and the carve of each from the roughed stock
// shows that the rest pass leaves no more. The roughings leave stock in
// places a clean stretch apart along every row or ring: slots a large flat
// end mill leaves full across a floor sloping into a wall, grooves whose
// bottoms a large ball misses, notches in a pocket's walls, ribs and a boss
// in a pocket. With a ramp (or a helix, which the line types enter as a
// ramp) the entry the ordering lays on a piece is dearer than one descent
// at the ramp's slope where the piece starts in a slot, and a row whose
// clean ends are dropped loses the links that feed the plain rows into
// each other; where little is left the rest pass must still save time.
#include "cam/applyop.h"
#include "cam/chevron.h"
#include "cam/labyrinth.h"
#include "cam/pocketing.h"
#include "cam/simsize.h"
#include "cam/simulate.h"
#include "restfixture.h"
#include "sys/config.h"
#include "testlog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
// A plate 50 x 36 mm, 10 mm high: a pocket 44 x 30 mm, 8 mm deep, with
// three ribs 3 mm wide standing from its lower wall to the top, 5 and 7 mm
// apart, and a round boss of 8 mm.
double rc_pocket(double u, double v)
{
    const double x = 50 * u - 25, y = 18 - 36 * v;
    if (std::fabs(x) > 22 || std::fabs(y) > 15)
        return 1.0;
    for (double rib : {-14.0, -6.0, 4.0})
        if (x >= rib && x <= rib + 3 && y < 2)
            return 1.0;
    if (std::hypot(x - 14, y - 6) < 4)
        return 1.0;
    return 0.2;
}

// A plate 60 x 40 mm, 10 mm high: a pocket 48 x 28 mm, 8 mm deep, with
// notches 4 mm wide cut 5 mm further into its long walls, four a wall: a
// 6 mm roughing leaves them full, a 3 mm flat fits.
double rc_notches(double u, double v)
{
    const double x = 60 * u - 30, y = 20 - 40 * v;
    if (std::fabs(x) <= 24 && std::fabs(y) <= 14)
        return 0.2;
    for (double n : {-15.0, -3.0, 9.0, 19.0})
        if (std::fabs(x - n) < 2 && std::fabs(y) <= 19)
            return 0.2;
    return 1.0;
}

// A floor 80 x 24 mm sloping from 1 mm to 3 mm deep (of 8) into a wall
// that stands to the top along the right, crossed by slots 4 mm wide and
// 3 mm deeper, 25 mm apart: a 6 mm roughing leaves them full, a 3 mm ball
// fits.
double rc_slots(double u, double)
{
    const double x = 80 * u - 40;
    if (x > 34)
        return 1.0;
    const double floor = 1.0 + 2.0 * (x + 40) / 74;
    for (double slot : {-27.0, -2.0, 23.0})
        if (std::fabs(x - slot) < 2)
            return (8.0 - floor - 3.0) / 8;
    return (8.0 - floor) / 8;
}

// A floor 5 mm down (of 6), 60 x 30 mm, with grooves 2.5 mm wide and 2 mm
// deep along y, 20 mm apart: a 3 mm ball leaves their bottoms, a 1.5 mm
// ball reaches them.
double rc_grooves(double u, double)
{
    const double x = 60 * u - 30;
    for (double g : {-20.0, 0.0, 20.0})
        if (std::fabs(x - g) < 1.25)
            return 0.5 / 6;
    return 1.0 / 6;
}

struct rc_tool {
    float dia, corner; // a ball has corner dia / 2, a flat end mill 0
};

struct rc_case {
    const char *name;
    int w, h;
    float size[3];
    double (*height)(double u, double v);
    float zmax;
    // The roughing, tool 1.
    int roughtype;
    rc_tool rough;
    float roughstep, roughdoc;
    // The finish, tool 2, plain and with rest machining.
    int type;
    rc_tool finish;
    float step, doc;
    float aux[3];
    int entry;
    float ramp;     // the ramp's angle, degrees
    uint32_t flags; // link cuts, sorted paths
    bool less;      // the roughing leaves little: the rest pass saves time
};
} // namespace

class RestCostCarve : public RestFixture {
protected:
    float savedrapid = 0, savedaccel = 0;
    void SetUp() override
    {
        RestFixture::SetUp();
        savedrapid = cfg_getf(cfg_rapidfeed), savedaccel = cfg_getf(cfg_rapidaccel);
        // The machine a new configuration describes (inches a minute, a
        // second squared): retracts and traverses take their time.
        cfg_setf(cfg_rapidfeed, 100.0f);
        cfg_setf(cfg_rapidaccel, 25.0f);
        cam_maxdot = 1.0f - (float)std::pow(0.5 * 0.15, 2.5);
        cam_minlen = 0.001f;
        cam_maxlen = 0.25f;
        project.units = 2;
        project.scale = 1.0f / 25.4f;
    }
    void TearDown() override
    {
        cfg_setf(cfg_rapidfeed, savedrapid);
        cfg_setf(cfg_rapidaccel, savedaccel);
        RestFixture::TearDown();
    }
    // op as type with tool n, feeds a router runs in millimetres.
    void setop(int type, int n, float step, float zmax, float doc, int entry)
    {
        resetop();
        op.type = type, op.tool = n;
        op.feed = 1500, op.engagefeed = 500;
        op.step = step, op.z_max = zmax, op.z_doc = doc, op.z_safe = 2.5f;
        op.flags = camop_anydoc, op.entry = entry, op.dir = 2;
    }
    // The case's plate roughed by tool 1 (its slot in roughing) and carved
    // into roughed, its cut depthmap made and the rest surface set for tool
    // 2, the finish, whose ramp angle the operation editor would set.
    void rough(const rc_case &c, carve_grid &roughed, int &roughing)
    {
        const float frac[3] = {0.5f, 0.5f, 1};
        canvas = carve_makecanvas(c.w, c.h, c.size, frac, c.height);
        setcanvas(canvas.field, canvas.w, canvas.h, canvas.size, canvas.frac, project.scale);
        useprojectbox();
        cfg_seti(cfg_simresolution, (int)std::lround(std::sqrt((double)c.w * c.h)));
        cam_settool(1, "rough", tool_cylinder, 2, 2, c.rough.dia, 25.4f, c.rough.corner, 38.1f, 20);
        setop(c.roughtype, 1, c.roughstep, c.zmax, c.roughdoc, 0);
        op.aux[0] = c.roughtype == 10 ? c.aux[0] : 0.0f;
        ASSERT_TRUE(rungenerator());
        ASSERT_GE(op.toolpath, 0);
        roughing = op.toolpath;
        op.toolpath = -1;
        roughed = canvas.grid(canvas.top());
        carve_run(roughed, carve_toolof(1, c.zmax), carve_frommoves(roughing));
        ASSERT_TRUE(makemap(roughing));
        cam_settool(2, "finish", tool_cylinder, 2, 2, c.finish.dia, 25.4f, c.finish.corner, 38.1f, c.ramp);
        engage_slope = (float)std::tan(c.ramp * M_PI / 180.0);
        ASSERT_EQ(cam_setrest(1, 2), 1);
    }
    void unrough(int roughing)
    {
        toolpath_free(roughing);
        sim_freesteps(project.ops[0]);
        img_free(cam_restsurface);
        cam_restsurface = nullptr;
    }
    struct pass {
        carve_grid cut; // the roughed stock after it
        float eta = 0;
        double retract = 0; // the last move's time, the rapid up that ends every pass
    };
    // op as the case's finish on tool 2, with flags besides the case's.
    void finishop(const rc_case &c, uint32_t flags)
    {
        setop(c.type, 2, c.step, c.zmax, c.doc, c.entry);
        op.flags |= flags | c.flags;
        std::memcpy(op.aux, c.aux, sizeof(op.aux));
        if (c.type == 4) {
            const uint32_t symmetry = 0x1; // a word of bits
            std::memcpy(&op.aux[2], &symmetry, sizeof(symmetry));
        }
    }
    pass run(const rc_case &c, uint32_t flags, const carve_grid &roughed)
    {
        finishop(c, flags);
        pass out{roughed};
        if (rungenerator() && op.toolpath >= 0 && toolpaths[op.toolpath].moves) {
            const std::vector<carve_point> moves = carve_frommoves(op.toolpath);
            carve_run(out.cut, carve_toolof(2, c.zmax), moves);
            out.eta = op.eta;
            const carve_point &a = moves[moves.size() - 2], &b = moves.back();
            const cam_rates r = cam_oprates(op, project.scale);
            out.retract = toolpath_etarapid(std::hypot(b.x - a.x, b.y - a.y, b.z - a.z), r.rapid, r.accel);
        }
        toolpath_free(op.toolpath);
        op.toolpath = -1;
        return out;
    }
    // The rest run's one line: the rest pass's own time, the plain pass's
    // it was timed against and whether it was kept; own -1 without it.
    struct verdict {
        float own = -1, twin = -1;
        bool kept = false;
    };
    static verdict told(const std::string &text)
    {
        verdict v;
        const size_t at = text.find(": rest machining ");
        if (at == std::string::npos ||
            std::sscanf(text.c_str() + at, ": rest machining %fs, the plain pass %fs", &v.own, &v.twin) != 2)
            return verdict{};
        v.kept = text.find(": keeping the rest pass", at) != std::string::npos;
        return v;
    }
    // The seconds the rest run gave each level's pieces it cut, summed over
    // its levels (the lines before its twin's); -1 without any.
    static double levels(const std::string &text)
    {
        const size_t end = text.find(": rest machining ");
        double sum = -1;
        for (size_t at = text.find(": level @z "); at < end; at = text.find(": level @z ", at + 1)) {
            float z, rest, plain;
            char kept[16] = "";
            if (std::sscanf(text.c_str() + at, ": level @z %f: rest pieces %fs, plain pieces %fs: cutting the %15s",
                            &z, &rest, &plain, kept) != 4)
                return -1;
            sum = std::max(sum, 0.0) + (std::string(kept) == "rest" ? rest : plain);
        }
        return sum;
    }
};

// Parting a row where the rest surface leaves a stretch clean costs a
// retract, a traverse and an entry; cutting on across it costs its length
// at the feed. An entry costs what the ordering makes of it, and the plain
// rows' links count.
TEST_F(RestCostCarve, RestPassCostsNoMoreAndLeavesNoMoreThanThePlainPass)
{
    const uint32_t links = camop_linkcuts, sorted = camop_sortpaths;
    const rc_case cases[] = {
        {"2D pocketing, 6 mm flat then 3 mm flat, ribs", 75, 54, {50, 36, 10}, rc_pocket, 8, 10, {6, 0}, 2.4f, 4, 10,
         {3, 0}, 1.2f, 4, {5, 0, 0}, 1, 20, 0, false},
        {"Parallel 45, 3 mm ball then 1.5 mm ball, grooves", 90, 45, {60, 30, 6}, rc_grooves, 5, 1, {3, 1.5f}, 0.6f, 5,
         1, {1.5f, 0.75f}, 0.5f, 5, {45, 0, 0}, 1, 20, 0, false},
        {"Parallel 0, 6 mm flat then 3 mm ball, slots, links, ramp 5", 120, 36, {80, 24, 8}, rc_slots, 6, 1, {6, 0},
         2.4f, 6, 1, {3, 1.5f}, 0.6f, 6, {0, 0, 0}, 1, 5, links, false},
        {"Parallel 0, 6 mm flat then 3 mm flat, notches, links, helix 5", 90, 60, {60, 40, 10}, rc_notches, 8, 1,
         {6, 0}, 2.4f, 4, 1, {3, 0}, 1.2f, 4, {0, 0, 0}, 2, 5, links, false},
        {"Parallel 0, 6 mm flat then 3 mm flat, notches, sorted, links, ramp 20", 90, 60, {60, 40, 10}, rc_notches, 8,
         1, {6, 0}, 2.4f, 4, 1, {3, 0}, 1.2f, 4, {0, 0, 0}, 1, 20, sorted | links, false},
        {"Chevron, 6 mm flat then 3 mm ball, slots, ramp 20", 120, 36, {80, 24, 8}, rc_slots, 6, 1, {6, 0}, 2.4f, 6, 2,
         {3, 1.5f}, 0.6f, 6, {0, 10, 6}, 1, 20, 0, true},
        {"Chevron, 6 mm flat then 3 mm ball, slots, links, helix 20", 120, 36, {80, 24, 8}, rc_slots, 6, 1, {6, 0},
         2.4f, 6, 2, {3, 1.5f}, 0.6f, 6, {0, 10, 6}, 2, 20, links, false},
        {"Labyrinth, 6 mm flat then 3 mm ball, slots, ramp 5", 120, 36, {80, 24, 8}, rc_slots, 6, 1, {6, 0}, 2.4f, 6,
         4, {3, 1.5f}, 4, 6, {0, 4, 0}, 1, 5, 0, false},
        {"Labyrinth, 6 mm flat then 3 mm ball, slots, helix 20", 120, 36, {80, 24, 8}, rc_slots, 6, 1, {6, 0}, 2.4f, 6,
         4, {3, 1.5f}, 4, 6, {0, 4, 0}, 2, 20, 0, true},
    };
    for (const rc_case &c : cases) {
        SCOPED_TRACE(c.name);
        carve_grid roughed;
        int roughing = -1;
        rough(c, roughed, roughing);
        if (HasFatalFailure())
            return;
        const pass plain = run(c, 0, roughed);
        testlog_capture log;
        const pass rest = run(c, camop_rest, roughed);
        ASSERT_GT(plain.eta, 0.0f);
        ASSERT_GT(rest.eta, 0.0f);
        const verdict v = told(log.text());
        ASSERT_GT(v.own, 0.0f) << "no line tells the rest pass's time against the plain pass's";
        EXPECT_NEAR(v.twin, plain.eta, 0.05f + 1e-4f * plain.eta) << "the plain pass timed is not the plain pass";
        // The rest pass on its own merit: no dearer than the plain pass, so
        // the pass cut is the rest pass itself; cheaper where little is left.
        EXPECT_LE(v.own, plain.eta + 0.05f);
        if (c.less)
            EXPECT_LT(v.own, 0.99f * plain.eta);
        EXPECT_TRUE(v.kept);
        EXPECT_NEAR(rest.eta, v.own, 0.05f + 1e-4f * v.own);
        // What the line types' levels were weighed by is what the compile
        // made of them: the levels' figures and the last retract are the
        // pass's estimate.
        if (c.type != 10)
            EXPECT_NEAR(levels(log.text()) + rest.retract, rest.eta, 1e-3 * rest.eta);
        printf("%s: rest pass %.1f s, plain pass %.1f s, rest/plain %.2f\n", c.name, v.own, plain.eta,
               v.own / plain.eta);
        // The clip keeps what lies 0.002 inch below the rest surface: no
        // more than that may stand above what the plain pass leaves.
        int higher = 0;
        double most = 0;
        for (size_t k = 0; k < roughed.z.size(); k++) {
            const double left = rest.cut.z[k] - plain.cut.z[k];
            higher += left > 0.0508 + 1e-4;
            most = std::max(most, left);
        }
        EXPECT_EQ(higher, 0) << "pixels left higher than by the plain pass, by up to " << most << " mm";
        unrough(roughing);
    }
}

// With every other toolpath slot held by other operations, the rest run
// still times its plain pass (in its own slot, the rest pass waiting aside)
// and keeps the cheaper; the slots held are left as they were.
TEST_F(RestCostCarve, EveryOtherSlotTakenTheRestRunStillTimesThePlainPass)
{
    const rc_case c = {"Labyrinth, 6 mm flat then 3 mm ball, slots, ramp 5", 120, 36, {80, 24, 8}, rc_slots, 6, 1,
                       {6, 0}, 2.4f, 6, 4, {3, 1.5f}, 4, 6, {0, 4, 0}, 1, 5, 0, false};
    carve_grid roughed;
    int roughing = -1;
    rough(c, roughed, roughing);
    if (HasFatalFailure())
        return;
    const pass plain = run(c, 0, roughed);
    std::vector<int> held;
    while (toolpath_count < toolpath_maxslots - 1) {
        const int slot = toolpath_new();
        ASSERT_GE(slot, 0);
        held.push_back(slot);
    }
    testlog_capture log;
    finishop(c, camop_rest);
    ASSERT_TRUE(rungenerator());
    ASSERT_GE(op.toolpath, 0);
    EXPECT_EQ(toolpath_count, toolpath_maxslots);
    const verdict v = told(log.text());
    EXPECT_GT(v.own, 0.0f) << "the plain pass was not timed";
    EXPECT_NEAR(v.twin, plain.eta, 0.05f + 1e-4f * plain.eta);
    EXPECT_NEAR(op.eta, std::min(v.own, v.twin), 0.05f);
    pass rest{roughed};
    carve_run(rest.cut, carve_toolof(2, c.zmax), carve_frommoves(op.toolpath));
    double deepest = 0;
    for (size_t k = 0; k < roughed.z.size(); k++)
        deepest = std::min(deepest, rest.cut.z[k] - roughed.z[k]);
    EXPECT_LT(deepest, -0.1) << "the pass kept cuts nothing the roughing left";
    for (int slot : held) {
        EXPECT_EQ(toolpaths[slot].num_paths, 0u) << slot;
        toolpath_free(slot);
    }
    toolpath_free(op.toolpath);
    op.toolpath = -1;
    unrough(roughing);
}
