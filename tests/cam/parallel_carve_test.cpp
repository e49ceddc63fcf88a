// Parallel carving judged by the independent carve simulator: the compiled
// moves of every cutter type, in both emission modes, with and without leave
// stock, never cut below the relief (plus stock); a ball nose leaves no more
// than its scallop; cuts stay between the levels and entries start where
// they should; pocket emission loses no clipped piece silently. Nothing is
// thinned (maxdot 1, minlen 0) unless a test says so.
#include "cam/parallel.h"

#include "cam/compile.h"
#include "cam/spiral.h"
#include "parallelfixture.h"
#include "testlog.h"
#include "teststock.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace {
const double parallel_pixel = 2.0 / 64;

const carve_relief parallel_fixtures[] = {
    {"dome",
     [](double u, double v) {
         const double r2 = (u - 0.5) * (u - 0.5) + (v - 0.45) * (v - 0.45);
         return 0.2 + 0.7 * std::sqrt(std::max(0.0, 0.16 - r2)) / 0.4;
     }},
    {"ridge", [](double u, double v) { return std::max(0.1, 0.9 - 3.0 * std::fabs(u - v)); }},
    {"sine",
     [](double u, double v) { return 0.5 + 0.3 * std::sin(2 * M_PI * 2 * u) * std::cos(2 * M_PI * 1.5 * v); }},
    // A square plateau whose walls rise one unit per unit (0.5 of depth per field unit).
    {"45-degree walls",
     [](double u, double v) {
         const double e = 0.6 - std::max(std::fabs(2 * u - 1), std::fabs(2 * v - 1));
         return (std::clamp(e, 0.0, 0.35) + 0.05) / 0.5;
     }},
};

const carve_toolcase parallel_tools[] = {
    {"flat 1/8", tool_cylinder, 0.125f, 1.0f, 0.0f},
    {"ball 1/8", tool_cylinder, 0.125f, 1.0f, 0.0625f},
    {"tapered 1/32 tip 10deg", tool_tapered, 0.03125f, 1.0f, 10.0f},
    {"V 90deg 1/4", tool_vbit, 0.25f, 0.0f, 90.0f},
    {"tapered ball r1/64 5deg", tool_taperball, 0.015625f, 1.0f, 5.0f},
};

} // namespace

class ParallelCarve : public ParallelTest {
protected:
    // Carves the compiled toolpath with tool 1 as an analytic cutter.
    carve_grid carve(double maxdepth)
    {
        carve_grid g = canvas.grid(canvas.top() + 1.0);
        carve_run(g, carve_toolof(1, maxdepth), carve_frommoves(op.toolpath));
        return g;
    }
    // The deepest the carve goes below the relief raised by the stock.
    carve_gouge gouge(const carve_grid &carved, double stock)
    {
        carve_grid floor = canvas.world();
        for (double &z : floor.z)
            z += stock;
        return carve_deepest(carved, floor);
    }
    // The rest surface the stock in roughed leaves for cutter t: the
    // carve dilated by the cutter, as 0..1 heights of the canvas, made
    // cam_restsurface.
    bool userest(const carve_grid &roughed, const carve_tool &t)
    {
        const carve_grid rest = carve_dilate(roughed, t);
        image *img = img_allocfloat("rest", rest.w, rest.h);
        if (img)
            for (size_t k = 0; k < rest.z.size(); k++)
                ((float *)img->pixels)[k] = (float)((rest.z[k] + canvas.originz()) / canvas.size[2]);
        cam_restsurface = img;
        return img;
    }
    static void droprest()
    {
        img_free(cam_restsurface);
        cam_restsurface = nullptr;
    }
    void setop(int tool, uint32_t flags, float stock)
    {
        (void)tool;
        resetop();
        // Two levels, whatever the flutes: the second is cut from the first.
        op.step = 0.06f, op.z_max = 0.45f, op.z_doc = 0.25f, op.z_min = 0.0f;
        op.flags = flags | camop_anydoc, op.stock = stock, op.entry = 1, op.dir = 2;
    }
};

TEST_F(ParallelCarve, NoCutterGougesTheRelief)
{
    // Every cutter meets all four pairings of emission and stock, one per
    // fixture, and every fixture meets each pairing at least once.
    const struct {
        uint32_t flags;
        float stock;
    } pairings[4] = {{0u, 0.0f}, {camop_sortpaths | camop_linkcuts, 0.03f},
                     {camop_sortpaths | camop_linkcuts, 0.0f}, {0u, 0.03f}};
    for (int fi = 0; fi < 4; fi++) {
        const carve_relief &f = parallel_fixtures[fi];
        usecanvas(carve_makecanvas(64, 64, canvas_size, canvas_frac, f.height));
        const double tol = carve_pixelchange(canvas.world()) + 1e-4;
        for (int ti = 0; ti < 5; ti++) {
            const carve_toolcase &t = parallel_tools[ti];
            const auto &pair = pairings[(fi + ti) % 4];
            carve_settool(t);
            setop(1, pair.flags, pair.stock);
            if (!(pair.flags & camop_sortpaths))
                op.z_doc = op.z_max; // plain emission: one level is enough
            ASSERT_TRUE(runparallel()) << f.name << " " << t.name;
            const carve_gouge g = gouge(carve(op.z_max), pair.stock);
            EXPECT_LE(g.depth, tol) << f.name << ", " << t.name << (pair.flags ? ", pockets" : ", plain")
                                    << ", stock " << pair.stock << " at pixel " << g.i << "," << g.j;
            toolpath_free(op.toolpath);
        }
    }
}

// Between two passes a ball of radius R leaves a cusp of s^2 / 8R; the
// clip's one-pixel sampling may add s p / 2R.
TEST_F(ParallelCarve, BallNoseResidualStaysWithinTheScallop)
{
    struct Case {
        const char *name;
        double (*height)(double u, double v);
        float zmax;
    };
    const Case cases[] = {
        {"flat floor", [](double, double) { return 0.0; }, 0.3f},
        {"gentle dome",
         [](double u, double v) { return 0.3 + 0.2 * (1.0 - 2.0 * ((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5))); },
         0.5f},
    };
    const double r = 0.0625, s = 0.05;
    cam_settool(1, "ball 1/8", tool_cylinder, 1, 2, 2 * r, 1.0f, r, 1.5f, 20.0f);
    for (const Case &c : cases) {
        usecanvas(carve_makecanvas(64, 64, canvas_size, canvas_frac, c.height));
        resetop();
        op.step = (float)s, op.z_max = c.zmax, op.z_doc = 0.5f;
        ASSERT_TRUE(runparallel()) << c.name;
        const carve_grid carved = carve(op.z_max);
        carve_grid target = canvas.world();
        for (double &z : target.z)
            z = std::max(z, canvas.top() - c.zmax);
        double worst = 0;
        for (int j = 0; j < carved.h; j++)
            for (int i = 0; i < carved.w; i++) {
                const double x = carved.cx(i), y = carved.cy(j);
                if (x < 0.15 || x > 1.8 || y < 0.15 || y > 1.85)
                    continue; // the ends of the lines and the outermost lines
                worst = std::max(worst, carved.at(i, j) - target.at(i, j));
            }
        EXPECT_LE(worst, s * s / (8 * r) + s * parallel_pixel / (2 * r)) << c.name;
        EXPECT_GT(worst, 0.0) << c.name << ": a scallop is there at all";
        toolpath_free(op.toolpath);
    }
}

// Cutting moves stay between the final depth and the start of the first
// level; entry ramps begin no higher than 0.04 inch above it.
TEST_F(ParallelCarve, CutsStayBetweenTheLevelsAndEntriesStartLow)
{
    usecanvas(carve_makecanvas(64, 64, canvas_size, canvas_frac, parallel_fixtures[2].height));
    cam_settool(1, "ball 1/8", tool_cylinder, 1, 2, 0.125f, 1.0f, 0.0625f, 1.5f, 20.0f);
    for (uint32_t flags : {0u, camop_sortpaths}) {
        // Plunged entries: every feed move that is no plunge is a cut.
        setop(1, flags, 0.0f);
        op.z_min = 0.05f, op.entry = 0;
        ASSERT_TRUE(runparallel());
        const double ztop = canvas.top() - op.z_min, zfinal = canvas.top() - op.z_max;
        const toolpath &tp = toolpaths[op.toolpath];
        float pos[3] = {0, 0, 0};
        size_t at = 0;
        int cuts = 0;
        for (uint32_t m = 0; m < tp.num_moves; m++) {
            const move &mv = tp.moves[m];
            for (uint32_t k = 0; k < mv.count; k++) {
                for (int axis = 0; axis < 3; axis++)
                    if (mv.code & (1u << axis))
                        pos[axis] = tp.parms[at++];
                if (mv.kind != move_feed || (mv.code & move_engage))
                    continue;
                cuts++;
                EXPECT_LE(pos[2], ztop + 1e-5) << "cut move " << m;
                EXPECT_GE(pos[2], zfinal - 1e-5) << "cut move " << m;
            }
        }
        EXPECT_GT(cuts, 100);
        toolpath_free(op.toolpath);

        // Ramped entries: the ramps are paths of their own, starting up to
        // 0.04 above the level before theirs.
        op.entry = 1;
        ASSERT_TRUE(runparallel());
        float highest = -1e9f;
        for (uint32_t i = 0; i < numpaths(); i++)
            for (const vert &p : pathverts(i)) {
                EXPECT_LE(p[2], ztop + 0.04 + 1e-5) << "path " << i;
                EXPECT_GE(p[2], zfinal - 1e-5) << "path " << i;
                highest = std::max(highest, p[2]);
            }
        EXPECT_GT(highest, ztop + 0.02) << "ramps start above the first level's top";
        toolpath_free(op.toolpath);
    }
}

// Pocket emission adds every clipped piece that plain emission adds, each
// once, except those it logs as having no pocket.
TEST_F(ParallelCarve, PocketEmissionEmitsEachPieceOnceOrLogsIt)
{
    using key = std::array<int, 4>;
    auto keyof = [&](uint32_t i) {
        std::vector<vert> v = pathverts(i);
        key a = {(int)std::lround(v.front()[0] * 1e4), (int)std::lround(v.front()[1] * 1e4),
                 (int)std::lround(v.back()[0] * 1e4), (int)std::lround(v.back()[1] * 1e4)};
        key b = {a[2], a[3], a[0], a[1]};
        return std::min(a, b);
    };
    cam_settool(1, "V 90", tool_vbit, 1, 2, 0.25f, 0.0f, 90.0f, 1.5f, 20.0f);
    for (const carve_relief &f : parallel_fixtures) {
        usecanvas(carve_makecanvas(64, 64, canvas_size, canvas_frac, f.height));
        std::map<key, int> plain;
        setop(1, 0, 0.0f);
        op.entry = 0;
        ASSERT_TRUE(runparallel());
        for (uint32_t i = 0; i < numpaths(); i++)
            plain[keyof(i)]++;
        toolpath_free(op.toolpath);

        setop(1, camop_sortpaths, 0.0f);
        op.entry = 0;
        testlog_capture log;
        ASSERT_TRUE(runparallel());
        for (uint32_t i = 0; i < numpaths(); i++) {
            auto it = plain.find(keyof(i));
            ASSERT_TRUE(it != plain.end() && it->second > 0) << f.name << ": path " << i << " is no piece, or twice";
            it->second--;
        }
        int left = 0;
        for (const auto &e : plain)
            left += e.second;
        EXPECT_EQ(left, log.count("has no pocket!")) << f.name;
        toolpath_free(op.toolpath);
    }
}

// With the thinning an operation gets by default (simplify 50 %, minimum
// and maximum segments 0.001 and 0.25), thinned cuts may cross the relief a
// little; the deepest such gouge is a figure to watch, not a limit.
TEST_F(ParallelCarve, DeepestGougeWithDefaultThinning)
{
    cam_maxdot = 1.0f - (float)std::pow(0.5 * 0.15, 2.5);
    cam_minlen = 0.001f;
    cam_maxlen = 0.25f;
    double deepest = 0;
    std::string where;
    for (const carve_relief &f : parallel_fixtures) {
        usecanvas(carve_makecanvas(64, 64, canvas_size, canvas_frac, f.height));
        for (const carve_toolcase &t : {parallel_tools[1], parallel_tools[3]}) {
            carve_settool(t);
            setop(1, 0, 0.0f);
            ASSERT_TRUE(runparallel());
            const carve_gouge g = gouge(carve(op.z_max), 0.0);
            if (g.depth > deepest)
                deepest = g.depth, where = std::string(f.name) + ", " + t.name;
            toolpath_free(op.toolpath);
        }
    }
    printf("deepest gouge with default thinning: %.5f (%s)\n", deepest, where.c_str());
    RecordProperty("deepest_gouge", std::to_string(deepest));
}

// With a maximum segment length of 0 the thinning leaves copies of a kept
// point in place of the points it drops; none of them becomes a move.
TEST_F(ParallelCarve, ThinningWithoutAMaximumLengthLeavesNoEmptyMoves)
{
    cam_maxdot = 1.0f - (float)std::pow(0.5 * 0.15, 2.5);
    cam_minlen = 0.001f;
    cam_maxlen = 0.0f;
    usecanvas(carve_makecanvas(64, 64, canvas_size, canvas_frac, parallel_fixtures[0].height));
    carve_settool(parallel_tools[1]);
    setop(1, 0, 0.0f);
    ASSERT_TRUE(runparallel());
    const std::vector<carve_point> moves = carve_frommoves(op.toolpath);
    EXPECT_EQ(carve_zeromoves(moves), 0) << "of " << moves.size() << " moves";
    toolpath_free(op.toolpath);
}

// Rest machining after a roughing: the stock a 1/4 flat end mill leaves on a
// dome (carved by the simulator), dilated by a 1/16 ball, is the rest
// surface the ball's finish is clipped by. The clipped finish must leave at
// most the clip's margin (0.002) more than the whole finish, cut less than
// a third of its length in air, and take less time.
TEST_F(ParallelCarve, RestFinishCutsWhatTheRoughingLeft)
{
    // The thinning an operation gets by default: the lines over the floor
    // the roughing left keep points every 0.25.
    cam_maxdot = 1.0f - (float)std::pow(0.5 * 0.15, 2.5);
    cam_minlen = 0.001f;
    cam_maxlen = 0.25f;
    const float size[3] = {1, 1, 0.25f}, frac[3] = {0, 0, 1};
    usecanvas(carve_makecanvas(64, 64, size, frac, parallel_fixtures[0].height));
    useprojectbox();
    carve_settool({"flat 1/4", tool_cylinder, 0.25f, 1.0f, 0.0f});
    resetop();
    op.step = 0.05f, op.z_max = 0.25f, op.z_doc = 0.05f, op.flags = camop_anydoc, op.dir = 2;
    ASSERT_TRUE(runparallel());
    carve_grid roughed = canvas.grid(canvas.top());
    carve_run(roughed, carve_toolof(1, op.z_max), carve_frommoves(op.toolpath));
    toolpath_free(op.toolpath);

    carve_settool({"ball 1/16", tool_cylinder, 0.0625f, 1.0f, 0.03125f});
    const carve_tool ball = carve_toolof(1, 0.25);
    ASSERT_TRUE(userest(roughed, ball));

    struct finish {
        std::vector<carve_point> moves;
        float eta;
    };
    auto runfinish = [&](uint32_t flags) {
        resetop();
        op.step = 0.02f, op.z_max = 0.25f, op.z_doc = 0.25f, op.flags = camop_anydoc | flags, op.dir = 2;
        finish f{};
        if (runparallel())
            f = {carve_frommoves(op.toolpath), op.eta};
        toolpath_free(op.toolpath);
        return f;
    };
    const finish whole = runfinish(0), clipped = runfinish(camop_rest);
    droprest();
    ASSERT_FALSE(whole.moves.empty());
    ASSERT_FALSE(clipped.moves.empty());

    carve_grid afterwhole = roughed, afterclipped = roughed;
    carve_run(afterwhole, ball, whole.moves);
    double more = 0;
    // The clipped finish move by move: a feed at or below the top that
    // lowers no pixel by a thousandth cuts air.
    double cut = 0, air = 0;
    for (size_t k = 1; k < clipped.moves.size(); k++) {
        const carve_point &a = clipped.moves[k - 1], &b = clipped.moves[k];
        const std::vector<double> before = afterclipped.z;
        carve_run(afterclipped, ball, {carve_point{carve_point::start, a.x, a.y, a.z}, b});
        if (b.kind != carve_point::feed || a.z > canvas.top() || b.z > canvas.top())
            continue;
        const double len = std::hypot(b.x - a.x, b.y - a.y, b.z - a.z);
        bool removed = false;
        for (size_t i = 0; i < before.size() && !removed; i++)
            removed = before[i] - afterclipped.z[i] > 1e-3;
        cut += len;
        air += removed ? 0.0 : len;
    }
    // The rest surface holds at pixel centres only: the comparison allows
    // what the whole finish's own sampling cuts below the relief.
    const carve_grid relief = canvas.world();
    double stray = 0;
    for (size_t i = 0; i < afterwhole.z.size(); i++) {
        more = std::max(more, afterclipped.z[i] - afterwhole.z[i]);
        stray = std::max(stray, relief.z[i] - afterwhole.z[i]);
    }
    EXPECT_LE(more, 0.002 + stray + 1e-4) << "left by the clipped finish beyond the whole one";
    ASSERT_GT(cut, 0);
    EXPECT_LT(air / cut, 1.0 / 3.0) << air << " of " << cut << " cut in air";
    EXPECT_LT(clipped.eta, whole.eta);
}

// A flat end mill over a plate with a round hole and a square pocket, their
// walls vertical: where a line climbs out of the hole the drape samples lie
// one pixel apart on either side of the wall's offset step, and a straight
// feed between them would sweep the cutter's rim through the rim of the
// hole while its tip is still low. Parallel at raster angles that cross the
// pixel grid aslant, and Spiral, must leave both rims whole.
TEST_F(ParallelCarve, FlatEndMillLeavesTheRimsOfHolesWhole)
{
    usecanvas(carve_makecanvas(80, 80, canvas_size, canvas_frac, [](double u, double v) {
        const bool hole = (u - 0.32) * (u - 0.32) + (v - 0.35) * (v - 0.35) < 0.09 * 0.09;
        const bool pocket = std::fabs(u - 0.68) < 0.15 && std::fabs(v - 0.62) < 0.11;
        return hole || pocket ? 0.3 : 0.9;
    }));
    carve_settool({"flat 1/4", tool_cylinder, 0.25f, 1.0f, 0.0f});
    struct Case {
        const char *name;
        int type;
        camop_generator fn;
        float angle;
    };
    const Case cases[] = {
        {"parallel 0", 1, camop_parallel, 0},   {"parallel 15", 1, camop_parallel, 15},
        {"parallel 30", 1, camop_parallel, 30}, {"parallel 45", 1, camop_parallel, 45},
        {"parallel 60", 1, camop_parallel, 60}, {"spiral", 3, camop_spiral, 0},
    };
    // Thinning after the drape must not put back the chord either: each
    // case once unthinned and once with the thinning an operation gets by
    // default.
    for (const Case &c : cases)
        for (uint32_t flags : {0u, camop_sortpaths | camop_linkcuts}) {
            const bool thinned = flags != 0;
            cam_maxdot = thinned ? 1.0f - (float)std::pow(0.5 * 0.15, 2.5) : 1.0f;
            cam_minlen = thinned ? 0.001f : 0.0f;
            cam_maxlen = thinned ? 0.25f : 0.0f;
            resetop();
            op.type = c.type;
            op.step = 0.05f, op.z_max = 0.45f, op.z_doc = 0.25f, op.z_min = 0.0f;
            op.flags = flags | camop_anydoc, op.entry = 1, op.dir = 2;
            op.aux[0] = c.angle;
            ASSERT_TRUE(rungenerator(c.fn)) << c.name;
            ASSERT_GE(op.toolpath, 0) << c.name;
            const carve_gouge g = gouge(carve(op.z_max), 0.0);
            EXPECT_LE(g.depth, 1e-4) << c.name << (flags ? ", pockets, thinned" : ", plain") << " at pixel " << g.i
                                     << "," << g.j;
            toolpath_free(op.toolpath);
        }
}

// A plate 3 mm high whose edge runs along the rows, a 6 mm flat end mill a
// row every millimetre: the row 3 mm off the edge is the only one that
// cuts the strip along the wall, its cutter's rim on the wall. It runs
// along the offset surface's step, between the pixel rows either side of
// it; it must still cut the strip down to the floor, in both units, for a
// plate below the stock top cut in one level and for one whose top is the
// stock top cut in levels of 1 mm.
TEST_F(ParallelCarve, RowAlongAWallCutsTheStripBesideIt)
{
    struct Case {
        const char *name;
        float plate, floor; // 0..1 of the 5 mm depth
        float doc;          // mm
    };
    const Case cases[] = {{"plate 1 mm down, one level", 0.8f, 0.2f, 4.5f},
                          {"plate at the top, 1 mm levels", 1.0f, 0.4f, 1.0f}};
    for (const Case &c : cases)
        for (bool metric : {true, false}) {
            const float unit = metric ? 1.0f : 1.0f / 25.4f;
            const float size[3] = {60 * unit, 40 * unit, 5 * unit}, frac[3] = {0.5f, 0.5f, 1};
            project.units = metric ? 2 : 1;
            project.scale = metric ? 1.0f / 25.4f : 1.0f;
            // x -30..30, y -20..20 mm; the plate from x = -29 to 7 and y = -14 up.
            canvas = carve_makecanvas(300, 200, size, frac, [&c](double u, double v) {
                const double x = -30 + 60 * u, y = 20 - 40 * v;
                return x > -29 && x < 7 && y > -14 ? c.plate : c.floor;
            });
            setcanvas(canvas.field, canvas.w, canvas.h, canvas.size, canvas.frac, project.scale);
            cam_settool(1, "flat 6mm", tool_cylinder, metric ? 2 : 1, 2, metric ? 6.0f : 6.0f / 25.4f,
                        metric ? 20.0f : 0.8f, 0.0f, metric ? 40.0f : 1.5f, 20.0f);
            for (int entry : {0, 1}) {
                resetop();
                op.step = 1.0f * unit, op.z_max = 4.5f * unit, op.z_doc = c.doc * unit, op.z_safe = 2.0f * unit;
                op.flags = camop_anydoc, op.entry = entry, op.dir = 2;
                testlog_capture log;
                ASSERT_TRUE(runparallel());
                const carve_grid carved = carve(op.z_max);
                const carve_grid target = canvas.world();
                int left = 0, strip = 0;
                for (int j = 0; j < carved.h; j++)
                    for (int i = 0; i < carved.w; i++) {
                        const double x = carved.cx(i) / unit, y = carved.cy(j) / unit;
                        if (x < -26 || x > 4 || y < -15 || y > -14)
                            continue;
                        strip++;
                        left += carved.at(i, j) - target.at(i, j) > 0.05 * unit;
                    }
                const std::string name =
                    std::string(c.name) + (metric ? ", metric" : ", inch") + ", entry " + std::to_string(entry);
                EXPECT_GT(strip, 700) << name;
                EXPECT_EQ(left, 0) << name << ": of " << strip << " pixels of the strip";
                EXPECT_EQ(log.count("vertices coincide"), 0) << name;
                EXPECT_LE(gouge(carved, 0.0).depth, 1e-4) << name;
                toolpath_free(op.toolpath);
            }
        }
}

