// Test helper for the entry tests: the generators that enter their cuts by
// ramp or helix, two reliefs to enter them on, and the judge that carves a
// run's moves in order into a block of stock and holds every plunge against
// the stock left at that moment. The carve test feeds it the compiled moves,
// the G-code test the moves rs274 reads from the written program.
#pragma once
#include "cam/cam.h"
#include "cam/generate.h"
#include "cam/pathscut.h"
#include "cam/tessellate.h"
#include "cam/tool.h"
#include "carvesim.h"
#include "carvetest.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The canvas of every entry test: 2 x 2 x 0.5 inch, its top at z = 0.
inline const float engagefix_size[3] = {2, 2, 0.5f}, engagefix_frac[3] = {0, 0, 1};

// A dome over the whole canvas, on a floor.
inline double engagefix_dome(double u, double v)
{
    const double r2 = ((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5)) / 0.16;
    return r2 < 1.0 ? 0.1 + 0.8 * std::sqrt(1.0 - r2) : 0.1;
}

// The dome as the canvas of an inch or a metric project, the same part in
// either; the unit the caller scales its lengths by (25.4 in a metric one).
inline float engagefix_usedome(carve_canvas &canvas, bool metric)
{
    const float unit = metric ? 25.4f : 1.0f;
    const float size[3] = {engagefix_size[0] * unit, engagefix_size[1] * unit, engagefix_size[2] * unit};
    project.units = metric ? 2 : 1;
    project.scale = 1.0f / unit;
    canvas = carve_makecanvas(64, 64, size, engagefix_frac, engagefix_dome);
    GenTest::setcanvas(canvas.field, canvas.w, canvas.h, canvas.size, canvas.frac, project.scale);
    return unit;
}

struct engagefix_gen {
    const char *name;
    int type;
    float aux[3];
    bool edge = false; // profiling offset by the cutter's radius: its edge on the outline
};

// Profiling: rings out to 0.2 from the outline (the width's code), no tabs.
constexpr uint32_t engagefix_profilingwidth = 10362u;

// The generators that offer both a ramp and a helix.
inline const engagefix_gen engagefix_gens[] = {
    {"offset", 7, {0, 0, 0}},
    {"profiling", 8, {0.25f, std::bit_cast<float>(engagefix_profilingwidth), 0}, true},
    {"pocketing", 10, {0.25f, 0, 0}},
    {"trochoidal", 14, {0, 0, 0}},
    {"trochoidal 2D", 15, {0.25f, 0, 0}},
};

// The generators that enter their cuts by ramp only, on the values their
// own tests use, with the flags each adds to the fixture's. Paths carving
// carves the paths layer of the test's fixture (its uid goes into aux[0]).
struct engagefix_rampgen {
    engagefix_gen gen;
    uint32_t flags;
};
inline const uint32_t engagefix_tessaux0 = tess_hexagons | 2u << 16, engagefix_tessaux1 = 3u | 2u << 16;
inline const engagefix_rampgen engagefix_rampgens[] = {
    {{"parallel", 1, {30, 0, 0}}, camop_sortpaths},
    {{"parallel, plain order", 1, {30, 0, 0}}, 0},
    {{"chevron", 2, {25, 0.3f, 0.2f}}, 0},
    {{"spiral", 3, {0.1f, -0.05f, 0}}, camop_sortpaths},
    {{"labyrinth", 4, {0, 2, 0}}, camop_sortpaths},
    {{"conformal", 9, {30, 1.5f, 0}}, camop_sortpaths},
    {{"paths", 12, {0, std::bit_cast<float>(pathscut_surface | pathscut_cutter), 0}}, 0},
    {{"tessellated", 13, {std::bit_cast<float>(engagefix_tessaux0), std::bit_cast<float>(engagefix_tessaux1), 0.05f}},
     0},
};

// Raised lettering on a floor: a T, an O and an L in strokes 0.07 of the
// canvas wide, their walls upright.
inline double engagefix_lettering(double u, double v)
{
    auto in = [&](double x0, double y0, double x1, double y1) { return u >= x0 && u <= x1 && v >= y0 && v <= y1; };
    const double r = std::hypot(u - 0.5, v - 0.5);
    const bool t = in(0.06, 0.3, 0.34, 0.37) || in(0.165, 0.3, 0.235, 0.7);
    const bool o = r >= 0.08 && r <= 0.15;
    const bool l = in(0.68, 0.3, 0.75, 0.7) || in(0.68, 0.63, 0.94, 0.7);
    return t || o || l ? 0.8 : 0.1;
}

// The cutters and reliefs the entries are tried on: a ball's rounded side
// leaves stock above a level beside its cuts, a V's cone the more the
// deeper; a dome's slopes move every level's outline; lettering stands in
// narrow strokes with gaps the cutters just fit into.
inline const carve_toolcase engagefix_flat{"flat 1/8", tool_cylinder, 0.125f, 1.0f, 0.0f};
inline const carve_toolcase engagefix_ball{"ball 1/8", tool_cylinder, 0.125f, 1.0f, 0.0625f};
inline const carve_toolcase engagefix_vee{"V 90deg 1/4", tool_vbit, 0.25f, 0.5f, 90.0f};
struct engagefix_case {
    const carve_toolcase &tool;
    carve_relief relief;
};
inline const carve_relief engagefix_blocks{"blocks", carve_blocks}, engagefix_domed{"dome", engagefix_dome},
    engagefix_letters{"lettering", engagefix_lettering};
inline const engagefix_case engagefix_cases[] = {
    {engagefix_flat, engagefix_blocks}, {engagefix_ball, engagefix_blocks}, {engagefix_vee, engagefix_blocks},
    {engagefix_flat, engagefix_domed},  {engagefix_ball, engagefix_domed},  {engagefix_vee, engagefix_domed},
    {engagefix_flat, engagefix_letters}, {engagefix_ball, engagefix_letters}, {engagefix_vee, engagefix_letters}};

// The operation every entry test runs: levels 0.15 deep down to 0.4, cuts
// linked, the given type, its values and the entry (1 ramp, 2 helix).
inline void engagefix_setop(camop &op, int type, const float aux[3], bool edge, int entry)
{
    op.type = type;
    op.step = 0.05f, op.z_max = 0.4f, op.z_doc = 0.15f, op.z_min = 0.0f;
    op.flags = camop_anydoc | camop_linkcuts, op.entry = entry, op.dir = 2;
    memcpy(op.aux, aux, sizeof(op.aux));
    if (edge)
        op.stock = 0.5f * cam_tools[0].flutediameter;
}

// The deepest the cutter with its tip at p reaches into what stands in g.
inline double engagefix_intrusion(const carve_grid &g, const carve_tool &t, const carve_point &p)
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

struct engagefix_plunges {
    int count = 0, into = 0;
    double deepest = 0;
    carve_point at{};
};

// Which plunges the judge holds against the stock: every one, or only
// those of an entry, from a rapid until the cutter first reaches the lowest
// point of the feeds that follow it. A cut that follows a relief goes down
// its walls beside the stock of the level above as it must; its entry
// must not.
enum engagefix_scope { engagefix_every, engagefix_entries };

// The index of the first move after each rapid (and after the start) at
// which the feeds up to the next rapid first reach their lowest point.
inline std::vector<size_t> engagefix_entryends(const std::vector<carve_point> &moves)
{
    std::vector<size_t> ends(moves.size(), 0);
    for (size_t k = 0; k < moves.size();) {
        size_t e = k + 1, low = k;
        for (; e < moves.size() && moves[e].kind == carve_point::feed; e++)
            if (moves[e].z < moves[low].z - 1e-6)
                low = e;
        for (size_t q = k; q < e; q++)
            ends[q] = low;
        k = e;
    }
    return ends;
}

// Carves the moves in order into a block of stock up to the canvas's top;
// every move down steeper than slope is a plunge, and one whose end leaves
// the cutter (less half a pixel all round, for the stamps' sampling) more
// than tol into the stock left is counted.
inline engagefix_plunges engagefix_judge(const std::vector<carve_point> &moves, const carve_canvas &canvas,
                                         const carve_tool &t, double slope, double tol,
                                         engagefix_scope scope = engagefix_every)
{
    carve_grid stock = canvas.grid(canvas.top());
    const carve_tool inner = carve_grow(t, -0.5 * std::hypot(stock.px, stock.py));
    const std::vector<size_t> ends = engagefix_entryends(moves);
    engagefix_plunges out;
    for (size_t k = 1; k < moves.size(); k++) {
        const carve_point &a = moves[k - 1], &b = moves[k];
        const double drop = a.z - b.z, run = std::hypot(b.x - a.x, b.y - a.y);
        const bool judged = scope == engagefix_every || b.kind != carve_point::feed || k <= ends[k - 1];
        if (judged && drop > 1e-6 && drop > 1.02 * slope * run + 1e-6) {
            out.count++;
            const double in = engagefix_intrusion(stock, inner, b);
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

// What a failed judge says: how many plunges went in, the deepest and where.
inline std::string engagefix_describe(const engagefix_plunges &p)
{
    return std::to_string(p.into) + " of " + std::to_string(p.count) + " plunges end inside the stock, the deepest " +
           std::to_string(p.deepest) + " at " + std::to_string(p.at.x) + "," + std::to_string(p.at.y) + "," +
           std::to_string(p.at.z);
}

// How the links of a slot meet the part: how many cut into the relief, and
// the deepest by which one does.
struct engagefix_linkcut {
    int links = 0, through = 0;
    double deepest = 0;
};

inline engagefix_linkcut engagefix_judgelinks(int slot, const carve_canvas &canvas, const carve_tool &t, double tol)
{
    const carve_grid relief = canvas.world();
    engagefix_linkcut out;
    for (const auto &l : carve_links(slot)) {
        carve_grid carved = canvas.grid(canvas.top() + 1.0);
        carve_run(carved, t, {l[0], l[1]});
        const carve_gouge g = carve_deepest(carved, relief);
        out.links++;
        if (g.depth > tol) {
            out.through++;
            out.deepest = std::max(out.deepest, g.depth);
        }
    }
    return out;
}
