// Rest finishes judged by the carve simulator over the rest surface the
// program makes: the roughing is the project's first operation, the
// simulation's job draws its cut depthmap and cam_setrest turns that into
// the surface the finish is clipped by. Each finish runs plain and with
// rest machining, and the carve of each judges the rest finish: it cuts
// the model nowhere the plain finish does not, leaves no pixel higher than
// the plain finish by more than the clip's margin, and where the roughing
// left little it feeds far less.
#include "cam/applyop.h"
#include "cam/chevron.h"
#include "cam/simsize.h"
#include "cam/simulate.h"
#include "cam/spiral.h"
#include "engagefixture.h"
#include "parallelfixture.h"
#include "sys/config.h"

#include <cmath>
#include <cstdio>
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

// A relief and its roughing (tool 1, Parallel rows at 0 degrees), and the
// finishes that follow it.
struct restfin_case {
    const char *name;
    bool metric;
    int w, h;
    float size[3], frac[3];
    double (*height)(double u, double v);
    float zmax;
    float roughdia, roughcorner, roughstep, roughdoc;
    std::vector<restfin_finish> finishes;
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
} // namespace

class RestFinishCarve : public ParallelTest {
protected:
    int savedres = 0;
    void SetUp() override
    {
        ParallelTest::SetUp();
        savedres = cfg_geti(cfg_simresolution);
    }
    void TearDown() override
    {
        sim_freesteps(project.ops[0]);
        project.ops[0].camop = -1;
        project.ops[0].include = 0;
        cam_ops[0].toolpath = -1;
        img_free(cam_restsurface);
        cam_restsurface = nullptr;
        cfg_seti(cfg_simresolution, savedres);
        ParallelTest::TearDown();
    }
    // The roughing's slot as project operation 0 on tool 1, its cut
    // depthmap made by the simulation's job.
    static bool makemap(int slot)
    {
        cam_ops[0].toolpath = slot, cam_ops[0].tool = 1, cam_ops[0].generating = 0;
        projop &e = project.ops[0];
        e.camop = 0, e.include = 1, e.created = 1.0f;
        sim_depthmapsize();
        sim_jobcount = 1;
        e.simbusy = 1;
        job_projgenopsimimage(&e);
        return e.simulation != nullptr;
    }
    struct finish {
        carve_grid own; // the finish alone, from above the stock
        double fed = 0;
        float eta = 0;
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
// pixels a side.
TEST_F(RestFinishCarve, RestFinishCutsNoMoreOfTheModelAndLeavesNoMoreThanThePlainFinish)
{
    const restfin_case cases[] = {
        {"plate", true, 400, 250, {80, 50, 6}, {0.5f, 0.5f, 1}, restfin_plate, 6, 6, 0, 2.4f, 3,
         {{"3 mm ball", 3, 1.5f, 0.4f, true}, {"3 mm flat", 3, 0, 1.2f, true}}},
        {"steps", true, 200, 150, {40, 30, 6}, {0.5f, 0.5f, 1}, restfin_steps, 6, 3, 1.5f, 1.2f, 3,
         {{"1.5 mm ball", 1.5f, 0.75f, 0.3f, false}}},
        {"lettering", false, 100, 100, {2, 2, 0.5f}, {0, 0, 1}, engagefix_lettering, 0.45f, 0.125f, 0, 0.05f, 0.15f,
         {{"1/16 ball", 0.0625f, 0.03125f, 0.02f, true}}},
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
            for (const restfin_pass &p : restfin_passes) {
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
