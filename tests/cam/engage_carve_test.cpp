// Entries judged by the independent carve simulator: the moves of every
// generator that enters its cuts by ramp or helix are carved in order into
// a block of stock, and each move that goes down steeper than the ramp angle
// (a plunge) must end where the stock left at that moment lets the cutter
// stand. Only a ramp or a helix may take the tool down into material.
#include "sys/config.h"

#include "carvetest.h"
#include "gentest.h"

#include <bit>
#include <cmath>

namespace {
const float canvas_size[3] = {2, 2, 0.5f}, canvas_frac[3] = {0, 0, 1}; // top at z = 0

// A dome over the whole canvas, on a floor.
double dome(double u, double v)
{
    const double r2 = ((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5)) / 0.16;
    return r2 < 1.0 ? 0.1 + 0.8 * std::sqrt(1.0 - r2) : 0.1;
}

struct entrygen {
    const char *name;
    int type;
    float aux[3];
    bool edge = false; // profiling offset by the cutter's radius: its edge on the outline
};

// Profiling: rings out to 0.2 from the outline (the width's code), no tabs.
const uint32_t profiling_width = 10362u;

const entrygen gens[] = {
    {"offset", 7, {0, 0, 0}},
    {"profiling", 8, {0.25f, std::bit_cast<float>(profiling_width), 0}, true},
    {"pocketing", 10, {0.25f, 0, 0}},
    {"trochoidal", 14, {0, 0, 0}},
    {"trochoidal 2D", 15, {0.25f, 0, 0}},
};

// The deepest the cutter with its tip at p reaches into what stands in g.
double intrusion(const carve_grid &g, const carve_tool &t, const carve_point &p)
{
    double worst = -1e9;
    const int i0 = std::max(0, (int)std::floor((p.x - t.radius - g.x0) / g.px));
    const int i1 = std::min(g.w - 1, (int)std::ceil((p.x + t.radius - g.x0) / g.px));
    const int j0 = std::max(0, (int)std::floor((g.y0 - p.y - t.radius) / g.py));
    const int j1 = std::min(g.h - 1, (int)std::ceil((g.y0 - p.y + t.radius) / g.py));
    for (int j = j0; j <= j1; j++)
        for (int i = i0; i <= i1; i++) {
            const double r = std::hypot(g.cx(i) - p.x, g.cy(j) - p.y);
            if (r <= t.radius)
                worst = std::max(worst, g.at(i, j) - (p.z + t.height(r)));
        }
    return worst;
}

struct plunges {
    int count = 0, into = 0;
    double deepest = 0;
    carve_point at{};
};

// Carves the moves in order into a block of stock up to the canvas's top;
// every move down steeper than slope is a plunge, and one whose end leaves
// the cutter (less half a pixel all round, for the stamps' sampling) more
// than tol into the stock left is counted.
plunges judge(const std::vector<carve_point> &moves, const carve_canvas &canvas, const carve_tool &t, double slope,
              double tol)
{
    carve_grid stock = canvas.grid(canvas.top());
    const carve_tool inner = carve_grow(t, -0.5 * std::hypot(stock.px, stock.py));
    plunges out;
    for (size_t k = 1; k < moves.size(); k++) {
        const carve_point &a = moves[k - 1], &b = moves[k];
        const double drop = a.z - b.z, run = std::hypot(b.x - a.x, b.y - a.y);
        if (drop > 1e-6 && drop > 1.02 * slope * run + 1e-6) {
            out.count++;
            const double in = intrusion(stock, inner, b);
            if (in > tol) {
                out.into++;
                if (in > out.deepest)
                    out.deepest = in, out.at = b;
            }
        }
        carve_run(stock, t, {carve_point{carve_point::start, a.x, a.y, a.z}, b});
    }
    return out;
}

} // namespace

class EntryCarve : public CarveTest {};

TEST_F(EntryCarve, NoPlungeEndsInsideTheStock)
{
    const carve_toolcase flat{"flat 1/8", tool_cylinder, 0.125f, 1.0f, 0.0f};
    const carve_toolcase ball{"ball 1/8", tool_cylinder, 0.125f, 1.0f, 0.0625f};
    // A ball's rounded side leaves stock above a level beside its cuts; a
    // dome's slopes move every level's outline.
    const struct {
        const carve_toolcase &tool;
        carve_relief relief;
    } pairs[] = {{flat, {"blocks", carve_blocks}}, {ball, {"blocks", carve_blocks}}, {flat, {"dome", dome}}};
    const int entries[] = {1, 2};
    cfg_setf(cfg_trochoidstep, 10.0f);
    testlog_capture log;
    for (const auto &pr : pairs) {
        const carve_toolcase &t = pr.tool;
        const carve_relief &r = pr.relief;
        carve_settool(t);
        usecanvas(carve_makecanvas(64, 64, canvas_size, canvas_frac, r.height));
        for (const entrygen &g : gens)
            for (int entry : entries) {
                resetop();
                op.type = g.type;
                op.step = 0.05f, op.z_max = 0.4f, op.z_doc = 0.15f, op.z_min = 0.0f;
                op.flags = camop_anydoc | camop_linkcuts, op.entry = entry, op.dir = 2;
                memcpy(op.aux, g.aux, sizeof(op.aux));
                if (g.edge)
                    op.stock = 0.5f * cam_tools[0].flutediameter;
                const std::string name =
                    std::string(g.name) + ", " + t.name + ", " + r.name + (entry == 1 ? ", ramp" : ", helix");
                ASSERT_TRUE(rungenerator(nullptr, 120.0)) << name;
                ASSERT_GE(op.toolpath, 0) << name;
                ASSERT_NE(toolpaths[op.toolpath].moves, nullptr) << name;
                const plunges p =
                    judge(carve_frommoves(op.toolpath), canvas, carve_toolof(1, op.z_max), engage_slope, 0.01);
                EXPECT_GT(p.count, 0) << name;
                EXPECT_EQ(p.into, 0) << name << ": " << p.into << " of " << p.count
                                     << " plunges end inside the stock, the deepest " << p.deepest << " at "
                                     << p.at.x << "," << p.at.y << "," << p.at.z;
                toolpath_free(op.toolpath);
            }
    }
}
