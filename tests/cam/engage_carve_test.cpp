// Entries judged by the independent carve simulator: the moves of every
// generator that enters its cuts by ramp or helix are carved in order into
// a block of stock, and each move that goes down steeper than the ramp angle
// (a plunge) must end where the stock left at that moment lets the cutter
// stand. Only a ramp or a helix may take the tool down into material.
#include "sys/config.h"

#include "carvetest.h"
#include "engagefixture.h"
#include "gentest.h"
#include "pathsfixture.h"

#include <algorithm>
#include <iterator>

class EntryCarve : public PathsTest {};

TEST_F(EntryCarve, NoPlungeEndsInsideTheStock)
{
    const int entries[] = {1, 2};
    cfg_setf(cfg_trochoidstep, 10.0f);
    testlog_capture log;
    int failed = 0; // ramps that failed in the runs before
    for (const engagefix_case &c : engagefix_cases) {
        const carve_toolcase &t = c.tool;
        const carve_relief &r = c.relief;
        carve_settool(t);
        usecanvas(carve_makecanvas(64, 64, engagefix_size, engagefix_frac, r.height));
        for (const engagefix_gen &g : engagefix_gens)
            for (int entry : entries) {
                resetop();
                engagefix_setop(op, g.type, g.aux, g.edge, entry);
                const std::string name =
                    std::string(g.name) + ", " + t.name + ", " + r.name + (entry == 1 ? ", ramp" : ", helix");
                ASSERT_TRUE(rungenerator(nullptr, 120.0)) << name;
                ASSERT_GE(op.toolpath, 0) << name;
                ASSERT_NE(toolpaths[op.toolpath].moves, nullptr) << name;
                const engagefix_plunges p = engagefix_judge(carve_frommoves(op.toolpath), canvas,
                                                            carve_toolof(1, op.z_max), engage_slope, 0.01);
                EXPECT_GT(p.count, 0) << name;
                EXPECT_EQ(p.into, 0) << name << ": " << engagefix_describe(p);
                EXPECT_EQ(log.count("failed to generate ramp"), failed) << name;
                failed = log.count("failed to generate ramp");
                toolpath_free(op.toolpath);
            }
    }
}

// The line generators, entered by ramps on every relief: the cut that
// follows an entry finds the stretch it starts on already cleared down to
// its level, so neither the plunge to the ramp's top nor the cut's first
// drop ends inside the stock. Only the entries are judged: a cut that
// follows a relief goes down its walls beside the level above's stock.
// Parallel orders its cuts by pockets, which must leave no piece of a level
// for the next level's ramp to start inside.
TEST_F(EntryCarve, LineRampsEndAboveTheStock)
{
    testlog_capture log;
    int failed = 0; // ramps that failed in the runs before
    for (size_t ci = 0; ci < std::size(engagefix_cases); ci++) {
        const engagefix_case &c = engagefix_cases[ci];
        carve_settool(c.tool);
        usecanvas(carve_makecanvas(64, 64, engagefix_size, engagefix_frac, c.relief.height));
        if (slot < 0)
            ASSERT_NO_FATAL_FAILURE(addlayer());
        for (const engagefix_rampgen &g : engagefix_rampgens) {
            resetop();
            engagefix_setop(op, g.gen.type, g.gen.aux, false, 1);
            op.flags |= g.flags;
            if (op.type == 12)
                memcpy(&op.aux[0], &uid, sizeof(uid));
            const std::string name = std::string(g.gen.name) + ", " + c.tool.name + ", " + c.relief.name;
            ASSERT_TRUE(rungenerator(nullptr, 120.0)) << name;
            ASSERT_GE(op.toolpath, 0) << name;
            const engagefix_plunges p = engagefix_judge(carve_frommoves(op.toolpath), canvas,
                                                        carve_toolof(1, op.z_max), engage_slope, 0.01,
                                                        engagefix_entries);
            EXPECT_GT(p.count, 0) << name;
            EXPECT_EQ(p.into, 0) << name << ": " << engagefix_describe(p);
            EXPECT_EQ(log.count("failed to generate ramp"), failed) << name;
            failed = log.count("failed to generate ramp");
            toolpath_free(op.toolpath);
            cam_ops[0].toolpath = -1;
        }
    }
}

// A profile cut round a raised rectangle and a disc in three levels, with
// tabs that stand above the lowest two: a level's outline then runs over
// the tabs, and an entry that met it on one had the cut drop off the tab's
// far side a whole depth of cut into the stock the level above left.
// Asked for a helix, the profile is entered by the ramp along its line; by
// either entry, every entry ends above the stock left.
TEST_F(EntryCarve, ProfileOverTabsEntersAtTheStockLeft)
{
    const auto halves = [](uint32_t lo, uint32_t hi) { return std::bit_cast<float>(lo | hi << 16); };
    usecanvas(carve_makecanvas(128, 128, engagefix_size, engagefix_frac, [](double u, double v) {
        const bool rect = u > 0.15 && u < 0.45 && v > 0.3 && v < 0.7;
        return rect || std::hypot(u - 0.7, v - 0.5) < 0.15 ? 1.0 : 0.0;
    }));
    carve_settool(engagefix_flat);
    testlog_capture log;
    for (int entry : {1, 2}) {
        resetop();
        op.type = 8, op.entry = entry, op.dir = 2;
        op.aux[0] = 0.25f;                               // the outline at half the canvas's height
        op.aux[1] = halves(0, 819), op.aux[2] = halves(6554, 19661); // tabs 0.1 long every 0.3, 0.15 high
        op.stock = 0.5f * engagefix_flat.flutediameter;  // the cutter's edge on the outline
        op.z_doc = 0.1f, op.z_max = 0.3f, op.flags = camop_anydoc | camop_linkcuts;
        const std::string name = entry == 1 ? "ramp" : "helix";
        ASSERT_TRUE(rungenerator(nullptr, 120.0)) << name;
        ASSERT_GE(op.toolpath, 0) << name;
        const engagefix_plunges p = engagefix_judge(carve_frommoves(op.toolpath), canvas, carve_toolof(1, op.z_max),
                                                    engage_slope, 0.01, engagefix_entries);
        EXPECT_GT(p.count, 0) << name;
        EXPECT_EQ(p.into, 0) << name << ": " << engagefix_describe(p);
        toolpath_free(op.toolpath);
    }
    EXPECT_EQ(log.count("failed to generate ramp"), 0);
}

// A profile round a small raised part with Link Cuts and a ramp: each level
// after the first is linked from where the level above ended, so its ramp
// must start there. A ramp that starts anywhere else takes the link straight
// across the loop, through the part. A boss of 3 mm (0.12 in) with a 6 mm
// (1/4 in) cutter, whose links were a chord of the loop; a bar, whose loop
// runs far from its first vertex before the ramp meets it. Judged by the
// carve simulator: no link cuts the part, no entry plunges into stock, and
// the whole run leaves the part as it stands.
TEST_F(EntryCarve, ProfileLinkedLevelsStayOffThePart)
{
    struct Case {
        const char *name;
        bool metric;
        double (*part)(double u, double v); // over the unit square
        int dir;
    };
    const auto boss = [](double u, double v) { return std::hypot(u - 0.5, v - 0.5) < 0.05 ? 1.0 : 0.0; };
    const auto bar = [](double u, double v) { return std::fabs(u - 0.5) < 0.27 && std::fabs(v - 0.5) < 0.05 ? 1.0 : 0.0; };
    const Case cases[] = {
        {"boss, metric, conventional", true, boss, 0}, {"boss, metric, climb", true, boss, 1},
        {"boss, metric, mixed", true, boss, 2},        {"boss, inch, conventional", false, boss, 0},
        {"boss, inch, climb", false, boss, 1},         {"bar, metric, conventional", true, bar, 0},
        {"bar, metric, climb", true, bar, 1},          {"bar, inch, climb", false, bar, 1},
    };
    testlog_capture log;
    for (const Case &c : cases) {
        // 30 mm square and 5 mm deep, or 1.2 in and 0.2 in; levels of 1.5 mm
        // (0.06 in) to 4.5 mm (0.18 in).
        const float unit = c.metric ? 1.0f : 1.0f / 25.4f;
        const float size[3] = {30 * unit, 30 * unit, 5 * unit}, frac[3] = {0, 0, 1};
        project.units = c.metric ? 2 : 1;
        project.scale = c.metric ? 1.0f / 25.4f : 1.0f;
        canvas = carve_makecanvas(128, 128, size, frac, c.part);
        setcanvas(canvas.field, canvas.w, canvas.h, canvas.size, canvas.frac, project.scale);
        cam_settool(1, "flat 6mm", tool_cylinder, c.metric ? 2 : 1, 2, c.metric ? 6.0f : 0.25f,
                    c.metric ? 20.0f : 0.8f, 0.0f, 1.5f, 20.0f);
        resetop();
        op.type = 8, op.entry = 1, op.dir = c.dir;
        op.aux[0] = 0.5f * size[2]; // the outline at half the canvas's height
        op.stock = 0.5f * cam_tools[0].flutediameter; // the cutter's edge on the outline
        op.step = 1.0f * unit, op.z_doc = 1.5f * unit, op.z_max = 4.5f * unit, op.z_safe = 2.0f * unit;
        op.flags = camop_anydoc | camop_linkcuts;
        ASSERT_TRUE(rungenerator(nullptr, 120.0)) << c.name;
        ASSERT_GE(op.toolpath, 0) << c.name << "\n" << log.text();
        // The cutter less half a pixel all round: the ring runs along the
        // part's wall, which the pixels give to within one.
        const carve_tool cutter = carve_toolof(1, op.z_max);
        const carve_tool inner = carve_grow(cutter, -0.5 * std::hypot(size[0] / canvas.w, size[1] / canvas.h));
        const double tol = 0.01 * unit;
        const engagefix_linkcut links = engagefix_judgelinks(op.toolpath, canvas, inner, tol);
        EXPECT_EQ(links.through, 0) << c.name << ": " << links.through << " of " << links.links
                                    << " links cut the part, the deepest by " << links.deepest;
        const std::vector<carve_point> moves = carve_frommoves(op.toolpath);
        const engagefix_plunges p = engagefix_judge(moves, canvas, cutter, engage_slope, tol, engagefix_entries);
        EXPECT_EQ(p.into, 0) << c.name << ": " << engagefix_describe(p);
        carve_grid carved = canvas.grid(canvas.top() + 1.0);
        carve_run(carved, inner, moves);
        const carve_gouge g = carve_deepest(carved, canvas.world());
        EXPECT_LE(g.depth, tol) << c.name << ": the run cuts the part at pixel " << g.i << "," << g.j;
        toolpath_free(op.toolpath);
    }
    EXPECT_EQ(log.count("failed to generate ramp"), 0);
}

// A helix stored for a type that cuts open paths over the surface (a
// project of an older version, a file written by hand): the editor offers
// none there, and a helix round the start of an open path stands beside
// it, over stock the path was to leave. The run takes the entry the editor
// would give the type, a ramp, says so once, and enters its cuts as its
// ramp run does: no entry plunges into the stock, no link runs below the
// dome. Metric and inch projects.
TEST_F(EntryCarve, HelixOnSurfaceTypesEntersAsTheEditorWould)
{
    struct Case {
        const engagefix_rampgen &gen;
        const carve_toolcase &tool;
    };
    const Case cases[] = {{engagefix_rampgens[0], engagefix_ball}, {engagefix_rampgens[3], engagefix_vee}};
    for (const Case &c : cases)
        for (const bool metric : {false, true}) {
            const std::string name = std::string(c.gen.gen.name) + ", " + c.tool.name + (metric ? ", metric" : ", inch");
            const float unit = engagefix_usedome(canvas, metric);
            cam_settool(1, c.tool.name, c.tool.type, metric ? 2 : 1, 2, c.tool.flutediameter * unit,
                        c.tool.flutelength * unit, c.tool.type == tool_vbit ? c.tool.aux : c.tool.aux * unit, 1.5f,
                        20.0f);
            resetop();
            engagefix_setop(op, c.gen.gen.type, c.gen.gen.aux, false, 2);
            op.flags |= c.gen.flags;
            op.step *= unit, op.z_max *= unit, op.z_doc *= unit, op.z_safe *= unit;
            testlog_capture log;
            ASSERT_TRUE(rungenerator(nullptr, 120.0)) << name;
            ASSERT_GE(op.toolpath, 0) << name << "\n" << log.text();
            const carve_tool cutter = carve_toolof(1, op.z_max);
            const double tol = 0.01 * unit;
            const engagefix_plunges p = engagefix_judge(carve_frommoves(op.toolpath), canvas, cutter, engage_slope,
                                                        tol, engagefix_entries);
            EXPECT_GT(p.count, 0) << name;
            EXPECT_EQ(p.into, 0) << name << ": " << engagefix_describe(p);
            const engagefix_linkcut links = engagefix_judgelinks(op.toolpath, canvas, cutter, tol);
            EXPECT_EQ(links.through, 0) << name << ": " << links.through << " of " << links.links
                                        << " links run below the dome, the deepest by " << links.deepest;
            EXPECT_EQ(log.count("is not offered for"), 1) << name;
            EXPECT_EQ(log.count("failed to generate ramp"), 0) << name;
            toolpath_free(op.toolpath);
        }
}

// Every type with every stored entry method (the three, and values a file
// written by hand may hold): the run enters its cuts only as the type
// offers, and as the editor shows for that stored value. Ramp for every
// type but the stipples, medial axis, the trochoidal types, drilling and
// fillets; a helix for the offset and trochoidal pockets only; a ramp the
// trochoidal types lack is their helix, a helix the others lack their ramp,
// anything else a plunge. Judged on the toolpath's entry cuts: a run
// entered by plunges has none, a ramp run no helix and at least one ramp,
// a helix run at least one helix.
TEST_F(EntryCarve, EveryTypeCutsTheEntryItOffers)
{
    const bool ramps[camop_types] = {1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0};
    const bool helixes[camop_types] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0};
    struct typecase {
        int type;
        float aux[3];
    };
    const typecase types[] = {
        {1, {30, 0, 0}},
        {2, {25, 0.3f, 0.2f}},
        {3, {0.1f, -0.05f, 0}},
        {4, {0, 2, 0}},
        {5, {0, 0.02f, 0.1f}},
        {6, {0.25f, 0, 0}},
        {7, {0, 0, 0}},
        {8, {0.25f, std::bit_cast<float>(engagefix_profilingwidth), 0}},
        {9, {30, 1.5f, 0}},
        {10, {0.25f, 0, 0}},
        {11, {0.5f, 0.5f, 0.5f}},
        {12, {0, std::bit_cast<float>(pathscut_surface | pathscut_cutter), 0}},
        {13, {std::bit_cast<float>(engagefix_tessaux0), std::bit_cast<float>(engagefix_tessaux1), 0.05f}},
        {14, {0, 0, 0}},
        {15, {0.25f, 0, 0}},
        {16, {0.25f, 0.1f, 0}},
        {17, {0.25f, 0, 0}},
    };
    cfg_setf(cfg_trochoidstep, 10.0f);
    carve_settool(engagefix_flat);
    // A round pocket in a plateau, blocks standing on its floor: a pocket
    // for the helixes, pieces for the ramps.
    usecanvas(carve_makecanvas(64, 64, engagefix_size, engagefix_frac, [](double u, double v) {
        return std::hypot(u - 0.5, v - 0.5) < 0.3 ? carve_blocks(u, v) : 0.9;
    }));
    ASSERT_NO_FATAL_FAILURE(addlayer());
    for (const typecase &t : types)
        for (const int stored : {0, 1, 2, 3, -1}) {
            const int offered = stored == 1 ? (ramps[t.type] ? 1 : helixes[t.type] ? 2 : 0)
                                : stored == 2 ? (helixes[t.type] ? 2 : ramps[t.type] ? 1 : 0)
                                              : 0;
            const std::string name = std::string(camop_typenames[t.type]) + ", stored " + std::to_string(stored);
            EXPECT_EQ(cam_entryfortype(t.type, stored), offered) << name;
            resetop();
            engagefix_setop(op, t.type, t.aux, t.type == 8, stored);
            if (t.type == 12)
                memcpy(&op.aux[0], &uid, sizeof(uid));
            ASSERT_TRUE(rungenerator(nullptr, 120.0)) << name;
            if (op.toolpath < 0)
                continue; // nothing to cut on this canvas: nothing entered
            int ramped = 0, helixed = 0;
            const toolpath &tp = toolpaths[op.toolpath];
            for (uint32_t i = 0; i < tp.num_paths; i++) {
                ramped += (tp.paths[i].flags & ENGAGE_RAMP) != 0;
                helixed += (tp.paths[i].flags & ENGAGE_HELIX) != 0;
            }
            EXPECT_EQ(helixed > 0, offered == 2) << name << ": " << helixed << " helixes";
            if (offered == 0)
                EXPECT_EQ(ramped, 0) << name;
            if (offered == 1)
                EXPECT_GT(ramped, 0) << name;
            toolpath_free(op.toolpath);
            op.toolpath = -1;
        }
}

// A ramp angle next to nothing: no ramp can descend along any ring within
// its vertex budget. Each ring is then entered as a plunge entry enters it,
// so the pocket is cut to its depth, in both orderings, and the log says
// where it was plunged.
TEST_F(EntryCarve, RingsNoRampCanEnterAreCut)
{
    carve_settool(engagefix_flat);
    usecanvas(carve_makecanvas(64, 64, engagefix_size, engagefix_frac,
                               [](double u, double v) { return std::hypot(u - 0.5, v - 0.5) < 0.3 ? 0.1 : 0.9; }));
    for (const uint32_t sort : {0u, (uint32_t)camop_sortpaths}) {
        const std::string name = sort ? "nearest-next" : "generation order";
        resetop();
        const float aux[3] = {0.25f, 0, 0};
        engagefix_setop(op, optype_offset2d, aux, false, 1);
        op.flags |= sort;
        engage_slope = 1e-8f;
        testlog_capture log;
        ASSERT_TRUE(rungenerator(nullptr, 120.0)) << name;
        ASSERT_GE(op.toolpath, 0) << name << "\n" << log.text();
        EXPECT_GT(log.count("entered by a plunge at"), 0) << name;
        carve_grid carved = canvas.grid(canvas.top());
        carve_run(carved, carve_toolof(1, op.z_max), carve_frommoves(op.toolpath));
        EXPECT_NEAR(carved.at(32, 32), canvas.top() - op.z_max, 1e-3) << name << ": the pocket's middle";
        EXPECT_NEAR(carved.at(32 + 12, 32), canvas.top() - op.z_max, 1e-3) << name << ": beside it";
        toolpath_free(op.toolpath);
        op.toolpath = -1;
    }
}
