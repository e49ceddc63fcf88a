// Links judged by the independent carve simulator: a link is a straight
// feed at depth from one cut to the next, not a cut, so re-carving only the
// links of every generator that makes them must leave the relief whole
// where raised features stand between the cuts (the fillet: the round-over
// it carves); on a flat canvas, where no link can cut anything, each
// generator keeps the links it made before they were checked.
#include "cam/compile.h"
#include "cam/engage.h"
#include "cam/tessellate.h"
#include "sys/config.h"

#include "carvetest.h"
#include "gentest.h"
#include "teststock.h"

#include <array>
#include <bit>
#include <cmath>

namespace {

struct linkgen {
    const char *name;
    int type;
    float aux[3];
    uint32_t flags;
    int flatlinks; // links on the flat canvas, counted before links were checked
    // Generators that work from the outline of the canvas at the height
    // aux[0]: their flat canvas is one raised disc, which every ring runs
    // round and no link needs to cross.
    bool levels = false;
    bool edge = false; // profiling offset by the cutter's radius: its edge on the outline
    bool roundover = false; // judged by the round-over it carves, not by the relief
    int entry = 0;          // 1: entered by ramps, whose moves onto the cut are judged as links
    int dir = 2;            // cutting direction: 0 conventional, 1 climb, 2 mixed
    float rampangle = 0.0f; // the ramp angle (degrees) when not the fixture's
    double (*field)(double u, double v) = nullptr; // the relief when not the blocks
};

// The plain canvas of the level generators: a raised disc of 0.4 radius in
// the middle.
double disc(double u, double v)
{
    return std::hypot(u - 0.5, v - 0.5) < 0.2 ? 0.8 : 0.1;
}

// Round pits sunk in a plateau on a staggered grid: each is a pocket of its
// own, and a link from one to the next crosses the plateau.
double pits(double u, double v)
{
    const double cu = std::fmod(u * 3.0 + (std::fmod(v * 3.0, 2.0) < 1.0 ? 0.0 : 0.5), 1.0);
    const double cv = std::fmod(v * 3.0, 1.0);
    return std::hypot(cu - 0.5, cv - 0.5) < 0.32 ? 0.1 : 0.8;
}

// Profiling: rings out to 0.2 from the outline (the width's code), no tabs.
const uint32_t profiling_width = 10362u;

// Tessellation: hexagons with a gap, two rings a shape.
const uint32_t tess_aux0 = tess_hexagons | 2u << 16, tess_aux1 = 3u | 2u << 16;

// Every generator that links, with the links it makes on the flat canvas.
const linkgen gens[] = {
    {"parallel", 1, {30, 0, 0}, 0, 86},
    {"parallel pockets", 1, {30, 0, 0}, camop_sortpaths, 86},
    // Rows along y swept pocket by pocket, each entered by a ramp unless it
    // is linked. No flat count: there every ramp's move onto its cut is one
    // more link.
    {"parallel pockets ramp", 1, {90, 0, 0}, camop_sortpaths, -1, false, false, false, 1},
    {"chevron", 2, {25, 0.3f, 0.2f}, 0, 56},
    {"spiral", 3, {0.1f, -0.05f, 0}, camop_sortpaths, 36},
    {"labyrinth", 4, {0, 2, 0}, camop_sortpaths, 0},
    {"offset", 7, {0, 0, 0}, 0, 30},
    {"conformal", 9, {30, 1.5f, 0}, 0, 0},
    {"conformal sorted", 9, {30, 1.5f, 0}, camop_sortpaths, 36},
    // A ramp round a closed piece that climbs over the relief may end far
    // from the piece's start; the move on from it must not cross a block.
    // No flat count: there every ramp's move onto its cut is one more link.
    {"conformal ramp", 9, {30, 1.5f, 0}, 0, -1, false, false, false, 1},
    {"conformal ramp sorted", 9, {30, 1.5f, 0}, camop_sortpaths, -1, false, false, false, 1},
    {"tessellated", 13, {std::bit_cast<float>(tess_aux0), std::bit_cast<float>(tess_aux1), 0.05f}, 0, 2},
    {"trochoidal", 14, {0, 0, 0}, 0, 52},
    // The level generators keep the raised blocks (half the canvas's
    // height) and cut the floor round them; the blocks stand above every
    // level, so a link that crosses one cuts into it. The fillet rounds the
    // blocks over, down to the bottom round them. Where a flat count
    // differs from the one before the check, the row says why.
    {"profiling", 8, {0.25f, std::bit_cast<float>(profiling_width), 0}, 0, 8, true, true},
    // One ring round each block, ramped into level by level in one
    // direction: each level's ramp must start where the level above ended,
    // or the link to it runs across the block.
    {"profiling ramp climb", 8, {0.25f, 0, 0}, 0, -1, true, true, false, 1, 1},
    {"profiling ramp conventional", 8, {0.25f, 0, 0}, 0, -1, true, true, false, 1, 0},
    {"pocketing", 10, {0.25f, 0, 0}, 0, 16, true},
    // Each pit entered by a helix; at a ramp angle too shallow for the
    // helix's points, by the ramp it falls back on, fed to from where the
    // cutter stands in the pit before: that link must be the one judged,
    // not one from the helix's spot.
    {"pocketing helix", 10, {0.25f, 0, 0}, 0, -1, true, false, false, 2, 2, 0.0f, pits},
    {"pocketing helix shallow", 10, {0.25f, 0, 0}, 0, -1, true, false, false, 2, 2, 0.5f, pits},
    // 19 before: each level's sort now starts where the cutter stands.
    {"pocketing sorted", 10, {0.25f, 0, 0}, camop_sortpaths, 18, true},
    // 184 before: two long links passed 0.05 px outside the outline.
    {"trochoidal 2D", 15, {0.25f, 0, 0}, 0, 92, true},
    // 84 before, 58 of them below the round-over; the surface's pixel
    // bound keeps 18 of the 26 that were not.
    {"fillet", 17, {0.25f, 0, 0}, 0, 18, true, false, true},
};

// What a fillet of height h leaves: inside the region (the pixels at or
// above level) the quarter circle rising from bottom at the region's edge,
// which runs along the sides of its pixels and the canvas's edge; the
// bottom outside it.
carve_grid roundover(const carve_canvas &c, double level, double bottom, double h)
{
    carve_grid g = c.grid(bottom);
    const auto in = [&](int i, int j) { return c.field[(size_t)j * c.w + i] >= level; };
    for (int j = 0; j < c.h; j++)
        for (int i = 0; i < c.w; i++) {
            if (!in(i, j))
                continue;
            const double x = g.cx(i), y = g.cy(j);
            double d = std::min({x - g.x0, g.x0 + c.w * g.px - x, g.y0 - y, y - (g.y0 - c.h * g.py)});
            for (int l = 0; l < c.h; l++)
                for (int k = 0; k < c.w; k++)
                    if (!in(k, l)) {
                        const double dx = std::max(std::fabs(g.cx(k) - x) - 0.5 * g.px, 0.0);
                        const double dy = std::max(std::fabs(g.cy(l) - y) - 0.5 * g.py, 0.0);
                        d = std::min(d, std::hypot(dx, dy));
                    }
            const double t = std::min(d / h, 1.0);
            g.at(i, j) = bottom + h * std::sqrt(1.0 - (1.0 - t) * (1.0 - t));
        }
    return g;
}

} // namespace

class LinkCarve : public CarveTest {
protected:
    void runcase(const linkgen &g)
    {
        resetop();
        op.type = g.type;
        op.step = 0.06f, op.z_max = 0.4f, op.z_doc = 0.2f, op.z_min = 0.0f;
        op.flags = camop_anydoc | camop_linkcuts | g.flags, op.entry = g.entry, op.dir = g.dir;
        memcpy(op.aux, g.aux, sizeof(op.aux));
        if (g.edge)
            op.stock = 0.5f * cam_tools[0].flutediameter;
        const float slope = engage_slope;
        if (g.rampangle > 0.0f)
            engage_slope = std::tan(g.rampangle * (float)M_PI / 180.0f);
        const bool done = rungenerator(nullptr, 120.0);
        engage_slope = slope;
        ASSERT_TRUE(done) << g.name;
        ASSERT_GE(op.toolpath, 0) << g.name;
        ASSERT_NE(toolpaths[op.toolpath].moves, nullptr) << g.name;
    }
};

TEST_F(LinkCarve, NoLinkCutsIntoTheRelief)
{
    const carve_toolcase tools[] = {
        {"ball 1/8", tool_cylinder, 0.125f, 1.0f, 0.0625f},
        {"V 90deg 1/4", tool_vbit, 0.25f, 0.0f, 90.0f},
    };
    cfg_setf(cfg_trochoidstep, 10.0f);
    testlog_capture log;
    for (const carve_toolcase &t : tools) {
        carve_settool(t);
        const carve_canvas blocks = carve_makecanvas(64, 64, canvas_size, canvas_frac, carve_blocks);
        for (const linkgen &g : gens) {
            usecanvas(g.field ? carve_makecanvas(64, 64, canvas_size, canvas_frac, g.field) : blocks);
            const carve_grid relief = canvas.world();
            runcase(g);
            const double bottom = canvas.top() - op.z_max;
            const carve_grid target =
                g.roundover ? roundover(canvas, g.aux[0] / canvas.size[2], bottom, op.z_max - op.z_min) : relief;
            const auto links = carve_links(op.toolpath);
            carve_grid carved = canvas.grid(canvas.top() + 1.0);
            for (const auto &l : links)
                carve_run(carved, carve_toolof(1, op.z_max), {l[0], l[1]});
            const carve_gouge gouge = carve_deepest(carved, target);
            EXPECT_LE(gouge.depth, 1e-4) << g.name << ", " << t.name << ": a link cuts at pixel " << gouge.i << ","
                                         << gouge.j << " (" << links.size() << " links)";
            toolpath_free(op.toolpath);
        }
    }
}

TEST_F(LinkCarve, FlatCanvasKeepsItsLinks)
{
    cfg_setf(cfg_trochoidstep, 10.0f);
    carve_settool({"ball 1/8", tool_cylinder, 0.125f, 1.0f, 0.0625f});
    const carve_canvas flat = carve_makecanvas(64, 64, canvas_size, canvas_frac, [](double, double) { return 0.1; });
    const carve_canvas plain = carve_makecanvas(64, 64, canvas_size, canvas_frac, disc);
    testlog_capture log;
    for (const linkgen &g : gens) {
        if (g.flatlinks < 0)
            continue;
        usecanvas(g.levels ? plain : flat);
        runcase(g);
        EXPECT_EQ((int)carve_links(op.toolpath).size(), g.flatlinks) << g.name;
        toolpath_free(op.toolpath);
    }
}

// A plane falling 10 or 30 degrees (slantwise to the lines) and a relief
// whose slopes reach 30 degrees, over a canvas deep enough to hold them,
// cut in one level (the 2.5D types, whose levels are their cuts, in levels
// of 0.4). The rows follow the surface, and a link from one row to
// the next runs along it: each generator whose cuts follow the relief
// links its rows as on the level canvas, bar the few where the cutter's
// surface really bends between them (along the canvas's uphill edges,
// where it cannot reach past the edge; on a plane at least three links in
// four), and on the relief wherever the surface does not bulge between
// them (there at least one in two). No link goes below the relief by
// more than a cut may, a pixel's change of it (the parallel carving
// suite's bound). The level generators cut flat levels from an outline and
// judge their links by their rings alone: NoLinkCutsIntoTheRelief holds
// them.
TEST_F(LinkCarve, SlopesAndReliefsAreLinked)
{
    // World heights over the 2 x 2 canvas: a plane through -0.7 at the
    // middle falling at degrees, 20 degrees off the x axis; the relief
    // when degrees is negative.
    struct Surface {
        const char *name;
        double degrees;
        double share; // of the level canvas's links, at least
        double height(double u, double v) const
        {
            if (degrees < 0)
                return -0.8 + 0.26 * (std::cos(M_PI * u) + std::cos(M_PI * v));
            const double a = 20.0 * M_PI / 180.0, fall = std::tan(degrees * M_PI / 180.0) * 2.0;
            return -0.7 - fall * ((u - 0.5) * std::cos(a) + (v - 0.5) * std::sin(a));
        }
    };
    const Surface level = {"level", 0, 0};
    const Surface surfaces[] = {{"10-degree plane", 10, 0.75}, {"30-degree plane", 30, 0.75}, {"relief", -1, 0.5}};
    const carve_toolcase tools[] = {
        {"ball 1/8", tool_cylinder, 0.125f, 1.0f, 0.0625f},
        {"flat 1/8", tool_cylinder, 0.125f, 1.0f, 0.0f},
    };
    const float size[3] = {2, 2, 1.6f};
    cfg_setf(cfg_trochoidstep, 10.0f);
    testlog_capture log;
    // The links each generator makes on the surface, the relief's deepest
    // cut below it by any one of them; all in one level.
    const auto links = [&](const Surface &s, const linkgen &g, carve_gouge *gouge) {
        usecanvas(carve_makecanvas(64, 64, size, canvas_frac,
                                   [&](double u, double v) { return (s.height(u, v) + size[2]) / size[2]; }));
        resetop();
        op.type = g.type;
        op.step = 0.06f, op.z_max = 1.55f, op.z_doc = 1.55f, op.z_min = 0.0f;
        if (g.type == optype_offset25 || g.type == optype_trochoid25)
            op.z_doc = 0.4f; // their levels are their cuts
        op.flags = camop_anydoc | camop_linkcuts | g.flags, op.entry = g.entry, op.dir = g.dir;
        memcpy(op.aux, g.aux, sizeof(op.aux));
        if (!rungenerator(nullptr, 120.0) || op.toolpath < 0) {
            ADD_FAILURE() << s.name << ", " << g.name << ": no toolpath";
            return 0;
        }
        const auto made = carve_links(op.toolpath);
        carve_grid carved = canvas.grid(canvas.top() + 1.0);
        for (const auto &l : made)
            carve_run(carved, carve_toolof(1, op.z_max), {l[0], l[1]});
        *gouge = carve_deepest(carved, canvas.world());
        toolpath_free(op.toolpath);
        return (int)made.size();
    };
    for (const carve_toolcase &t : tools) {
        carve_settool(t);
        int onlevel = 0;
        carve_gouge gouge;
        for (const linkgen &g : gens)
            if (!g.levels)
                onlevel += links(level, g, &gouge);
        ASSERT_GT(onlevel, 100) << t.name;
        for (const Surface &s : surfaces) {
            int made = 0;
            for (const linkgen &g : gens) {
                if (g.levels)
                    continue;
                made += links(s, g, &gouge);
                const double tol = carve_pixelchange(canvas.world()) + 1e-4;
                EXPECT_LE(gouge.depth, tol) << s.name << ", " << g.name << ", " << t.name << ": a link cuts at pixel "
                                            << gouge.i << "," << gouge.j;
            }
            EXPECT_GE(made, s.share * onlevel) << s.name << ", " << t.name << ": " << made << " links of "
                                               << onlevel << " on the level canvas";
        }
    }
}
