// Rest passes judged by the carve simulator over the rest surface the
// program makes: the roughing is the project's first operation, the
// simulation's job draws its cut depthmap and cam_setrest turns that into
// the surface the pass is clipped by. Each pass runs plain and with rest
// machining, and the carve of each judges the rest pass: it cuts the model
// nowhere the plain pass does not, leaves no pixel higher than the plain
// pass by more than the clip's margin, and where the roughing left little
// it feeds far less. The finishes follow a Parallel roughing; every type
// that offers rest machining, in every entry, follows a 2D pocketing.
#include "cam/applyop.h"
#include "cam/cam.h"
#include "cam/chevron.h"
#include "cam/simsize.h"
#include "cam/simulate.h"
#include "cam/spiral.h"
#include "engagefixture.h"
#include "restfixture.h"
#include "sys/config.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {
// A plate 80 x 50 mm whose top is the stock top: round holes of 5, 8 and
// 12 mm 6 mm deep, off the grid of the finish's rows, and a terrace 3 mm
// down along the right.
double restfin_plate(double u, double v)
{
    const double x = 80 * u - 40, y = 25 - 50 * v;
    if (std::hypot(x + 25, y - 5) < 2.5 || std::hypot(x + 10, y - 5) < 4 || std::hypot(x + 8, y + 12) < 6)
        return 0.0;
    return x > 15 ? 0.5 : 1.0;
}

// A base 6 mm below the stock top, 40 x 30 mm, with seven raised features
// 0.5 to 5.5 mm high: blocks of 0.5, 1, 2, 3 and 5 mm, a round boss of
// 4 mm and a staircase of treads from 1.5 to 5.5 mm.
double restfin_steps(double u, double v)
{
    const double x = 40 * u - 20, y = 15 - 30 * v;
    auto in = [&](double x0, double y0, double x1, double y1) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
    const double blocks[5][2] = {{-18, 0.5}, {-11, 1}, {-4, 2}, {3, 3}, {10, 5}};
    for (const auto &b : blocks)
        if (in(b[0], 5, b[0] + 4.5, 12))
            return b[1] / 6;
    if (std::hypot(x + 12, y + 5) < 4)
        return 4.0 / 6;
    if (in(-3, -12, 17, -1))
        return (1.5 + std::min(4.0, std::floor((x + 3) / 4))) / 6;
    return 0.0;
}

// A finishing cutter (tool 2) over all levels of the relief, and whether
// the roughing leaves it little but in corners: the rest finish then feeds
// under two thirds of the plain one. A ball's roughing leaves its
// scallops everywhere, and the rest finish goes over them.
struct restfin_finish {
    const char *name;
    float dia, corner, step;
    bool leaveslittle;
};

// A relief and its roughing (tool 1, Parallel rows at 0 degrees), the
// finishes that follow it and the passes each takes (bit i: restfin_passes[i]).
struct restfin_case {
    const char *name;
    bool metric;
    int w, h;
    float size[3], frac[3];
    double (*height)(double u, double v);
    float zmax;
    float roughdia, roughcorner, roughstep, roughdoc;
    std::vector<restfin_finish> finishes;
    unsigned passes;
};

// The types that offer rest machining in the operation editor, with the
// type-specific values a pass of a 3 mm cutter takes over a plate a few
// centimetres across; contour: aux[0] is the plate's contour height.
// Levels: the offset types clear the plate in levels, each ring entered
// anew on each; the line types follow the surface and are cut in one.
struct restent_type {
    const char *name;
    int type;
    float aux[3];
    bool contour, levels;
};
const restent_type restent_types[] = {
    {"parallel", optype_parallel, {0, 0, 0}, false, false},
    {"chevron", optype_chevron, {30, 10, 10}, false, false},
    {"spiral", optype_spiral, {0, 0, 0}, false, false},
    {"labyrinth", optype_labyrinth, {0, 4, 0}, false, false},
    {"medial axis", optype_medial, {0, 0, 0}, true, false},
    {"2.5D offset", optype_offset25, {0, 0, 0}, false, true},
    {"conformal", optype_conformal, {30, 1, 0}, false, false},
    {"2D pocketing", optype_offset2d, {0, 0, 0}, true, true},
};
const char *const restent_entries[] = {"plunge", "ramp", "helix"};

// A pocket 8 mm deep in a plate 40 x 28 mm (top at 0, floor at -8) round
// bosses of 5, 8 and 12 mm standing to the top, 1.2 to 5.7 mm from each
// other and the walls: gaps a 6 mm roughing leaves, that a 3 mm cutter
// reaches, just reaches or does not.
double restent_islands(double u, double v)
{
    const double x = 40 * u - 20, y = 14 - 28 * v;
    if (std::fabs(x) > 17 || std::fabs(y) > 11)
        return 1.0;
    if (std::hypot(x + 10, y - 3) < 2.5 || std::hypot(x, y + 4) < 4 || std::hypot(x - 9.5, y - 2) < 6)
        return 1.0;
    return 4.0 / 12;
}

// Seven ribs 3 mm wide and 12 mm long standing 10 mm from a pocket's floor
// with slots of 2 to 7 mm between them, a channel of 4 mm round them.
double restent_ribs(double u, double v)
{
    const double x = 58 * u - 29, y = 12 - 24 * v;
    if (std::fabs(x) > 28 || std::fabs(y) > 10)
        return 1.0;
    if (std::fabs(y) > 6)
        return 0.0;
    double left = -24;
    for (int k = 0; k < 7; k++) {
        if (x >= left && x < left + 3)
            return 1.0;
        left += 3 + (k + 2); // the slot after rib k
    }
    return 0.0;
}

// A pocket stepping down in terraces 2 mm wide and 2 mm high, from 21 x
// 20 mm at 2 mm deep to 9 x 8 mm at 8 mm, in a plate 26 x 24 mm, 10 mm
// high: a 6 mm cutter clears little more than the middle of the deepest
// step, and a pass in levels of 2 mm goes round the steps on four.
double restent_terrace(double u, double v)
{
    const double x = 26 * u - 13, y = 12 - 24 * v;
    int k = -1;
    while (k < 3 && std::fabs(x) <= 10.5 - 2 * (k + 1) && std::fabs(y) <= 10 - 2 * (k + 1))
        k++;
    return k < 0 ? 1.0 : (8 - 2 * k) / 10.0;
}

// A pocket 24 x 16 mm, 6 mm deep, in a plate 30 x 22 mm, 8 mm high, with
// notches 4 mm wide and 2.5 mm deep in its walls: a 6 mm cutter reaches
// none of them, a 3 mm one goes round each in a few millimetres, far less
// than a ramp down a level needs.
double restent_notch(double u, double v)
{
    const double x = 30 * u - 15, y = 11 - 22 * v;
    const bool pocket = std::fabs(x) <= 12 && std::fabs(y) <= 8;
    bool notch = std::fabs(y) <= 2 && std::fabs(x) > 12 && std::fabs(x) <= 14.5;
    for (double at : {-6.0, 6.0})
        notch = notch || (std::fabs(x - at) <= 2 && std::fabs(y) > 8 && std::fabs(y) <= 10.5);
    return pocket || notch ? 2.0 / 8 : 1.0;
}

// Three pockets 7 x 9 mm, 8 mm deep, in a row in a plate 30 x 14 mm, 10 mm
// high, behind walls 1.5 mm thin: a 6 mm roughing clears little more than
// their middles, and leaves stock in every corner and down most of every
// wall. Pixels of 0.35 mm: in those of 0.2 to 0.35 mm the 2D pocketing
// rest pass linked its wall rings down a level into the corners, in those
// of 0.5 mm it made no such link to catch.
double restent_walls(double u, double v)
{
    const double x = 30 * u - 15, y = 7 - 14 * v;
    if (std::fabs(x) > 12 || std::fabs(y) > 4.5 || std::fmod(x + 12, 8.5) > 7)
        return 1.0;
    return 2.0 / 10;
}

// A compiled slot's moves with what compilation made of each feed: a move
// at the engage feed (a link, a plunge, a ramp or a helix) or not.
struct restent_move {
    carve_point p;
    bool engage;
};

std::vector<restent_move> restent_moves(int slot)
{
    const std::vector<carve_point> points = carve_frommoves(slot);
    std::vector<restent_move> out;
    out.reserve(points.size());
    const toolpath &tp = toolpaths[slot];
    for (uint32_t m = 0; m < tp.num_moves; m++)
        for (uint32_t k = 0; k < tp.moves[m].count; k++)
            out.push_back({points[out.size()], tp.moves[m].kind == move_feed && (tp.moves[m].code & move_engage)});
    return out;
}

// The drops of a pass into the stock it meets: feeds at the engage rate
// that go down steeper than the ramp and end with the cutter in what the
// roughing and the pass's earlier moves left.
struct restent_drops {
    int count = 0;
    double deepest = 0;
    carve_point at{};
};

// Carves the moves in order into stock; an engage feed down steeper than
// slope whose end leaves the cutter (less half a pixel all round, for the
// stamps' sampling) more than tol into the stock left is a drop. Cuts are
// not judged: a cut that follows a relief goes down its walls.
restent_drops restent_judgedrops(const std::vector<restent_move> &moves, carve_grid stock, const carve_tool &t,
                                 double slope, double tol)
{
    const carve_tool inner = carve_grow(t, -0.5 * std::hypot(stock.px, stock.py));
    restent_drops out;
    for (size_t k = 1; k < moves.size(); k++) {
        const carve_point &a = moves[k - 1].p, &b = moves[k].p;
        const double drop = a.z - b.z, run = std::hypot(b.x - a.x, b.y - a.y);
        if (moves[k].engage && drop > 1.02 * slope * run + 1e-6) {
            const double in = engagefix_intrusion(stock, inner, b);
            if (in > tol) {
                out.count++;
                if (in > out.deepest)
                    out.deepest = in, out.at = b;
            }
        }
        carve_run(stock, t, {carve_point{carve_point::start, a.x, a.y, a.z}, b});
    }
    return out;
}

std::string restent_describe(const restent_drops &d)
{
    char text[160];
    snprintf(text, sizeof(text), "%d drops into the stock, the deepest %.2f mm at %.2f,%.2f,%.2f", d.count, d.deepest,
             d.at.x, d.at.y, d.at.z);
    return text;
}

// The length fed with the tip at or above free (the lowest the tip may go
// at each pixel without touching the stock) less margin: cut through air.
double restent_air(const std::vector<carve_point> &moves, const carve_grid &free, double margin)
{
    double air = 0;
    for (size_t k = 1; k < moves.size(); k++) {
        const carve_point &a = moves[k - 1], &b = moves[k];
        if (b.kind != carve_point::feed)
            continue;
        const double len = std::hypot(b.x - a.x, b.y - a.y, b.z - a.z);
        const int n = std::max(1, (int)std::ceil(4 * std::hypot(b.x - a.x, b.y - a.y) / free.px));
        for (int s = 0; s < n; s++) {
            const double t = (s + 0.5) / n, x = a.x + t * (b.x - a.x), y = a.y + t * (b.y - a.y);
            const int i = std::clamp((int)std::floor((x - free.x0) / free.px), 0, free.w - 1);
            const int j = std::clamp((int)std::floor((free.y0 - y) / free.py), 0, free.h - 1);
            air += a.z + t * (b.z - a.z) >= free.at(i, j) - margin ? len / n : 0.0;
        }
    }
    return air;
}

// The types a plate is cut by: every type that offers rest machining, the
// line types following the surface in one level or, like the others, in
// the plate's levels; or only the types that cut in levels.
enum restent_scope { restent_everytype, restent_linelevels, restent_leveltypes };

// A plate, its roughing with a 6 mm flat end mill (2D pocketing at the
// plate's contour height, or 2.5D offset over the terraces) in levels of
// doc, the depth of both passes, the longest segment its traced lines keep
// (0: any), the types and the entries (bit e: entry e) it is cut by. The
// plates made for the drops into the stock take the entries that must not
// drop.
struct restent_plate {
    const char *name;
    int w, h;
    float size[3];
    double (*height)(double u, double v);
    int roughing;
    float contour, depth, doc, maxlen;
    restent_scope scope;
    unsigned entries;
};

struct restfin_pass {
    const char *name;
    int type;
    camop_generator fn;
    float angle;
};
const restfin_pass restfin_passes[] = {
    {"parallel 0", 1, camop_parallel, 0}, {"parallel 30", 1, camop_parallel, 30}, {"spiral", 3, camop_spiral, 0},
    {"chevron 0", 2, camop_chevron, 0},   {"chevron 30", 2, camop_chevron, 30},
};
// One angle of each line type, the other angle of each, both with the spiral.
constexpr unsigned restfin_oneway = 0x1 | 0x4 | 0x10, restfin_otherway = 0x2 | 0x4 | 0x8;
} // namespace

class RestFinishCarve : public RestFixture {
protected:
    struct finish {
        carve_grid own; // the finish alone, from above the stock
        double fed = 0;
        float eta = 0;
        std::vector<carve_point> moves;
        std::vector<restent_move> coded; // the moves with their feeds' kinds
    };
    // Finishing pass p with tool 2 over the whole depth, rest machining as
    // flags say, carved by cutter.
    finish runfinish(const restfin_case &c, const restfin_finish &f, const restfin_pass &p, const carve_tool &cutter,
                     uint32_t flags)
    {
        const float per = c.metric ? 25.4f : 1.0f; // project units an inch
        resetop();
        op.type = p.type, op.tool = 2;
        op.step = f.step, op.z_max = c.zmax, op.z_doc = c.zmax, op.z_safe = 0.1f * per;
        op.flags = camop_anydoc | flags, op.entry = 1, op.dir = 2;
        op.aux[0] = p.angle;
        if (p.type == 2)
            op.aux[1] = 0.4f * per, op.aux[2] = 0.24f * per; // chevron width and height
        finish out{canvas.grid(canvas.top() + 1.0)};
        if (rungenerator(p.fn) && op.toolpath >= 0 && toolpaths[op.toolpath].moves) {
            const std::vector<carve_point> moves = carve_frommoves(op.toolpath);
            carve_run(out.own, cutter, moves);
            for (size_t k = 1; k < moves.size(); k++)
                if (moves[k].kind == carve_point::feed)
                    out.fed += std::hypot(moves[k].x - moves[k - 1].x, moves[k].y - moves[k - 1].y,
                                          moves[k].z - moves[k - 1].z);
            out.eta = op.eta;
        }
        toolpath_free(op.toolpath);
        op.toolpath = -1;
        return out;
    }
    // A pass of type with tool 2 in the given entry down to zmax, in levels
    // doc apart, carved by cutter from above the stock.
    finish runpass(const restent_type &t, int entry, float zmax, float doc, float contour,
                   const carve_tool &cutter, uint32_t flags)
    {
        resetop();
        op.type = t.type, op.tool = 2, op.entry = entry, op.dir = 2;
        op.step = 1.2f, op.z_max = zmax, op.z_doc = doc, op.z_safe = 2.5f;
        op.flags = camop_anydoc | camop_linkcuts | flags;
        for (int i = 0; i < 3; i++)
            op.aux[i] = t.aux[i];
        if (t.contour)
            op.aux[0] = contour;
        finish out{canvas.grid(canvas.top() + 1.0)};
        if (rungenerator() && op.toolpath >= 0 && toolpaths[op.toolpath].moves) {
            out.moves = carve_frommoves(op.toolpath);
            out.coded = restent_moves(op.toolpath);
            carve_run(out.own, cutter, out.moves);
            out.eta = op.eta;
        }
        toolpath_free(op.toolpath);
        op.toolpath = -1;
        return out;
    }
};

// A clip that missed where a line left the rest surface (an upright
// segment has no length across to sample) joined the pieces either side
// by a straight feed through the part: from an 8 mm hole's floor through
// the plate to the terrace, across blocks and treads at the base's height,
// and from hole to hole with a flat end mill, up to 6 mm below the model.
// The roughing's depthmap draws its cut up to half a pixel off, and on
// the lettering's steep flanks the rest surface stood below the stock
// left, so the rest finish passed over it. The depthmaps are as fine as
// the canvas, as the default resolution makes them for a canvas of 1024
// pixels a side. Every case takes each type of pass, at one angle of
// Parallel and of Chevron; the steps at the other.
TEST_F(RestFinishCarve, RestFinishCutsNoMoreOfTheModelAndLeavesNoMoreThanThePlainFinish)
{
    const restfin_case cases[] = {
        {"plate", true, 400, 250, {80, 50, 6}, {0.5f, 0.5f, 1}, restfin_plate, 6, 6, 0, 2.4f, 3,
         {{"3 mm ball", 3, 1.5f, 0.4f, true}, {"3 mm flat", 3, 0, 1.2f, true}}, restfin_oneway},
        {"steps", true, 200, 150, {40, 30, 6}, {0.5f, 0.5f, 1}, restfin_steps, 6, 3, 1.5f, 1.2f, 3,
         {{"1.5 mm ball", 1.5f, 0.75f, 0.3f, false}}, restfin_otherway},
        {"lettering", false, 100, 100, {2, 2, 0.5f}, {0, 0, 1}, engagefix_lettering, 0.45f, 0.125f, 0, 0.05f, 0.15f,
         {{"1/16 ball", 0.0625f, 0.03125f, 0.02f, true}}, restfin_oneway},
    };
    // The thinning an operation gets by default.
    cam_maxdot = 1.0f - (float)std::pow(0.5 * 0.15, 2.5);
    cam_minlen = 0.001f;
    cam_maxlen = 0.25f;
    for (const restfin_case &c : cases) {
        SCOPED_TRACE(c.name);
        project.units = c.metric ? 2 : 1;
        project.scale = c.metric ? 1.0f / 25.4f : 1.0f;
        const float per = c.metric ? 25.4f : 1.0f;
        canvas = carve_makecanvas(c.w, c.h, c.size, c.frac, c.height);
        setcanvas(canvas.field, canvas.w, canvas.h, canvas.size, canvas.frac, project.scale);
        useprojectbox();
        cfg_seti(cfg_simresolution, (int)std::lround(std::sqrt((double)c.w * c.h)));
        cam_settool(1, "rough", tool_cylinder, project.units, 2, c.roughdia, per, c.roughcorner, 1.5f * per, 20);
        resetop();
        op.step = c.roughstep, op.z_max = c.zmax, op.z_doc = c.roughdoc, op.z_safe = 0.1f * per;
        op.flags = camop_anydoc, op.entry = 1, op.dir = 2;
        ASSERT_TRUE(runparallel());
        const int roughing = op.toolpath;
        op.toolpath = -1;
        carve_grid roughed = canvas.grid(canvas.top());
        carve_run(roughed, carve_toolof(1, c.zmax), carve_frommoves(roughing));
        ASSERT_TRUE(makemap(roughing));
        const carve_grid model = canvas.world();
        for (const restfin_finish &f : c.finishes) {
            SCOPED_TRACE(f.name);
            cam_settool(2, "finish", tool_cylinder, project.units, 2, f.dia, per, f.corner, 1.5f * per, 20);
            ASSERT_EQ(cam_setrest(1, 2), 1);
            const carve_tool cutter = carve_toolof(2, c.zmax);
            for (size_t i = 0; i < std::size(restfin_passes); i++) {
                const restfin_pass &p = restfin_passes[i];
                if (!(c.passes >> i & 1))
                    continue;
                SCOPED_TRACE(p.name);
                const finish plain = runfinish(c, f, p, cutter, 0), rest = runfinish(c, f, p, cutter, camop_rest);
                ASSERT_GT(plain.fed, 0.0);
                ASSERT_GT(rest.fed, 0.0);
                int gouged = 0, higher = 0;
                double beyond = 0, more = 0;
                for (size_t k = 0; k < model.z.size(); k++) {
                    const double below = std::min(model.z[k], plain.own.z[k]) - rest.own.z[k];
                    gouged += below > 0.0005 * per;
                    beyond = std::max(beyond, below);
                    const double left =
                        std::min(roughed.z[k], rest.own.z[k]) - std::min(roughed.z[k], plain.own.z[k]);
                    higher += left > 0.002 * per;
                    more = std::max(more, left);
                }
                const carve_gouge g = carve_deepest(rest.own, model);
                EXPECT_EQ(gouged, 0) << "pixels cut below the model and the plain finish, by up to " << beyond;
                // The drape samples the cut surface a pixel apart: the
                // finish may come lower by the cutter's rise across one
                // pixel.
                EXPECT_LE(g.depth, cutter.maxrise(roughed.px) + 1e-4 * per) << "at pixel " << g.i << "," << g.j;
                EXPECT_EQ(higher, 0) << "pixels left higher than by the plain finish, by up to " << more;
                if (f.leaveslittle)
                    EXPECT_LT(rest.fed, 2.0 / 3.0 * plain.fed);
                EXPECT_LE(rest.eta, plain.eta);
                printf("%s, %s, %s: fed %.0f of the plain finish's %.0f, %.0f s of %.0f s; %d pixels cut below "
                       "the model beyond the plain finish, the deepest %.4f below the model\n",
                       c.name, f.name, p.name, rest.fed, plain.fed, rest.eta, plain.eta, gouged, g.depth);
            }
        }
        toolpath_free(roughing);
        sim_freesteps(project.ops[0]);
        img_free(cam_restsurface);
        cam_restsurface = nullptr;
    }
}

// Every type that offers rest machining, in every entry it offers, after a
// 6 mm roughing of bosses in a pocket, of ribs with narrow slots, of
// terraces, of notches and of thin walls, against its plain twin. A 2D
// pocketing rest pass entered the pieces of its clipped rings across the
// islands they go round (the walk itself is held in
// NodeWalk.RestPiecesAreEnteredAlongThemselves), a 2D pocketing helix could
// turn through a rib at a slot's mouth (held in
// Engage.HelixOnlyWhereItKeepsOffThePart), and 2.5D offset ignored rest
// machining: its rest pass was its plain pass again. The rest pass must cut
// the model nowhere beyond the pixel either side of a wall that the carve's
// pixels and the depthmap's may disagree on, and leave nothing higher than
// its plain twin by more than the clip's margin, and, as a rest pass is to
// save machine time, never be estimated longer than it. Neither pass may
// go down into the stock it meets but by a ramp or a helix at the tool's
// angle, unless its entry is a plunge: a 2D pocketing rest pass, whose
// inner rings leave nothing at a new level, linked the wall ring straight
// down from the level above into the corner stock the roughing left.
// A suite of its own, so that CTest runs it beside the finishes: each is a
// long run under the sanitizers.
class RestEntryCarve : public RestFinishCarve {
protected:
    // The roughing of plate p (tool 1), carved from the stock's top into
    // roughed, its cut depthmap made and the rest surface of tool 2 set.
    void rough(const restent_plate &p, carve_grid &roughed)
    {
        const float frac[3] = {0.5f, 0.5f, 1};
        canvas = carve_makecanvas(p.w, p.h, p.size, frac, p.height);
        setcanvas(canvas.field, canvas.w, canvas.h, canvas.size, canvas.frac, project.scale);
        useprojectbox();
        cfg_seti(cfg_simresolution, (int)std::lround(std::sqrt((double)p.w * p.h)));
        resetop();
        op.type = p.roughing, op.tool = 1, op.entry = 1, op.dir = 2;
        op.step = 2.4f, op.z_max = p.depth, op.z_doc = p.doc, op.z_safe = 2.5f, op.aux[0] = p.contour;
        op.flags = camop_anydoc | camop_linkcuts;
        ASSERT_TRUE(rungenerator());
        ASSERT_TRUE(op.toolpath >= 0 && toolpaths[op.toolpath].moves);
        roughing = op.toolpath;
        op.toolpath = -1;
        roughed = canvas.grid(canvas.top());
        carve_run(roughed, carve_toolof(1, p.depth), carve_frommoves(roughing));
        ASSERT_TRUE(makemap(roughing));
        ASSERT_EQ(cam_setrest(1, 2), 1);
    }
    int roughing = -1; // the roughing's slot, freed with every slot at the end
};

TEST_F(RestEntryCarve, EveryRestTypeAndEntryStaysOffThePartAndEntersNoStockButByItsEntry)
{
    const restent_plate plates[] = {
        {"islands", 80, 56, {40, 28, 12}, restent_islands, optype_offset2d, 10, 8, 4, 0.25f, restent_everytype, 7},
        {"ribs", 145, 60, {58, 24, 10}, restent_ribs, optype_offset2d, 5, 10, 4, 0.25f, restent_everytype, 7},
        {"notch", 60, 44, {30, 22, 8}, restent_notch, optype_offset2d, 7, 6, 3, 0, restent_linelevels, 6},
        {"terrace", 65, 60, {26, 24, 10}, restent_terrace, optype_offset25, 3, 8, 2, 0, restent_leveltypes, 2},
        {"walls", 86, 40, {30, 14, 10}, restent_walls, optype_offset2d, 9, 8, 4, 0, restent_leveltypes, 2},
    };
    project.units = 2;
    project.scale = 1.0f / 25.4f;
    cam_maxdot = 1.0f - (float)std::pow(0.5 * 0.15, 2.5);
    cam_minlen = 0.001f;
    cam_settool(1, "rough", tool_cylinder, project.units, 2, 6, 25.4f, 0, 40, 20);
    cam_settool(2, "rest", tool_cylinder, project.units, 2, 3, 25.4f, 0, 40, 20);
    for (const restent_plate &p : plates) {
        SCOPED_TRACE(p.name);
        cam_maxlen = p.maxlen;
        carve_grid roughed;
        ASSERT_NO_FATAL_FAILURE(rough(p, roughed));
        const carve_grid model = canvas.world(), block = canvas.grid(canvas.top());
        // The lowest the model stands within a pixel: a wall's pixel may
        // be cut by a carve that draws it half a pixel the other way.
        carve_grid floor = model;
        for (int j = 0; j < model.h; j++)
            for (int i = 0; i < model.w; i++)
                for (int dj = -1; dj <= 1; dj++)
                    for (int di = -1; di <= 1; di++) {
                        const int x = std::clamp(i + di, 0, model.w - 1), y = std::clamp(j + dj, 0, model.h - 1);
                        floor.at(i, j) = std::min(floor.at(i, j), model.at(x, y));
                    }
        const carve_tool cutter = carve_toolof(2, p.depth);
        const carve_grid free = carve_dilate(roughed, cutter);
        for (const restent_type &t : restent_types)
            for (int entry = 0; entry < 3; entry++) {
                if (!cam_entryoffered(t.type, entry) || !(p.entries >> entry & 1) ||
                    (p.scope == restent_leveltypes && !t.levels))
                    continue;
                SCOPED_TRACE(std::string(t.name) + ", " + restent_entries[entry]);
                const float doc = t.levels || p.scope == restent_linelevels ? p.doc : p.depth;
                const finish plain = runpass(t, entry, p.depth, doc, p.contour, cutter, 0);
                const finish rest = runpass(t, entry, p.depth, doc, p.contour, cutter, camop_rest);
                ASSERT_GT(plain.eta, 0.0f);
                int below[2] = {0, 0}, higher = 0;
                double deepest[2] = {0, 0}, more = 0;
                for (size_t k = 0; k < model.z.size(); k++) {
                    const finish *pass[2] = {&plain, &rest};
                    for (int r = 0; r < 2; r++) {
                        const double under = floor.z[k] - pass[r]->own.z[k];
                        below[r] += under > 0.01;
                        deepest[r] = std::max(deepest[r], under);
                    }
                    // Where the plain pass cuts into the model, the rest
                    // pass need not follow it.
                    const double left = std::min(roughed.z[k], rest.own.z[k]) -
                                        std::max(model.z[k], std::min(roughed.z[k], plain.own.z[k]));
                    higher += left > 0.0508;
                    more = std::max(more, left);
                }
                EXPECT_EQ(below[1], 0) << "pixels cut below the model, by up to " << deepest[1] << " mm";
                EXPECT_EQ(higher, 0) << "pixels left higher than by the plain pass, by up to " << more << " mm";
                EXPECT_LE(rest.eta, plain.eta) << "the rest pass takes longer than the pass it spares";
                // The plain pass meets the whole stock, the rest pass what
                // the roughing left.
                const restent_drops drops[2] = {restent_judgedrops(plain.coded, block, cutter, engage_slope, 0.05),
                                                restent_judgedrops(rest.coded, roughed, cutter, engage_slope, 0.05)};
                if (entry != 0) {
                    EXPECT_EQ(drops[0].count, 0) << "plain: " << restent_describe(drops[0]);
                    EXPECT_EQ(drops[1].count, 0) << "rest: " << restent_describe(drops[1]);
                }
                const double air[2] = {restent_air(plain.moves, free, 0.0508), restent_air(rest.moves, free, 0.0508)};
                // 2.5D offset's rest pass was its plain pass, all of it
                // again; here the roughing cleared most of the plate.
                if (t.type == optype_offset25)
                    EXPECT_LT(air[1], 0.75 * air[0]) << "fed through air, of the plain pass's";
                printf("%s, %s, %s: rest %d px below the model (%.2f mm), plain %d px (%.2f mm); %d px left above "
                       "the plain pass (%.2f mm); fed through air %.0f mm rest, %.0f mm plain; estimate %.0f s rest, "
                       "%.0f s plain; drops %d (%.2f mm) rest, %d (%.2f mm) plain\n",
                       p.name, t.name, restent_entries[entry], below[1], deepest[1], below[0], deepest[0], higher,
                       more, air[1], air[0], rest.eta, plain.eta, drops[1].count, drops[1].deepest, drops[0].count,
                       drops[0].deepest);
            }
        toolpath_free(roughing);
        roughing = -1;
        sim_freesteps(project.ops[0]);
        img_free(cam_restsurface);
        cam_restsurface = nullptr;
    }
}

// A square-cornered pocket 30 x 20 x 8 mm in a plate 60 x 40 mm, roughed by
// a 6 mm flat 2D pocketing in levels of 4 mm, then a 3 mm flat 2D pocketing
// rest pass with a ramp of 10 degrees and Link Cuts, in levels of 4 and of
// 2 mm. At every level but the first, the rest pass cut the wall ring, then
// linked straight down a whole level into the corner stock the roughing
// cannot reach: its inner rings leave nothing, and the ring's straight
// sides, traced whole, start it at a corner. Pixels of 0.4 mm show it as
// 0.2 mm ones do.
TEST_F(RestEntryCarve, RestPocketRampsIntoTheCornersOnEveryLevel)
{
    const restent_plate plate = {"pocket", 150, 100, {60, 40, 10}, [](double u, double v) {
                                     return std::fabs(60 * u - 30) <= 15 && std::fabs(20 - 40 * v) <= 10 ? 0.2 : 1.0;
                                 }, optype_offset2d, 9, 8, 4, 0, restent_leveltypes, 2};
    project.units = 2;
    project.scale = 1.0f / 25.4f;
    cam_maxdot = 1.0f - (float)std::pow(0.5 * 0.15, 2.5);
    cam_minlen = 0.001f;
    cam_maxlen = plate.maxlen;
    cam_settool(1, "rough", tool_cylinder, project.units, 2, 6, 25.4f, 0, 40, 10);
    cam_settool(2, "rest", tool_cylinder, project.units, 2, 3, 25.4f, 0, 40, 10);
    engage_slope = std::tan(10 * (float)M_PI / 180);
    carve_grid roughed;
    ASSERT_NO_FATAL_FAILURE(rough(plate, roughed));
    const carve_tool cutter = carve_toolof(2, plate.depth);
    const restent_type &pocketing = restent_types[std::size(restent_types) - 1];
    for (const float doc : {4.0f, 2.0f}) {
        SCOPED_TRACE(doc);
        const finish plain = runpass(pocketing, 1, plate.depth, doc, plate.contour, cutter, 0);
        const finish rest = runpass(pocketing, 1, plate.depth, doc, plate.contour, cutter, camop_rest);
        ASSERT_GT(rest.eta, 0.0f);
        const restent_drops drops[2] = {restent_judgedrops(plain.coded, canvas.grid(canvas.top()), cutter,
                                                           engage_slope, 0.05),
                                        restent_judgedrops(rest.coded, roughed, cutter, engage_slope, 0.05)};
        EXPECT_EQ(drops[1].count, 0) << "rest: " << restent_describe(drops[1]);
        EXPECT_EQ(drops[0].count, 0) << "plain: " << restent_describe(drops[0]);
        printf("pocket, levels of %.0f mm: rest %s (estimate %.0f s), plain %s (%.0f s)\n", doc,
               restent_describe(drops[1]).c_str(), rest.eta, restent_describe(drops[0]).c_str(), plain.eta);
    }
}
