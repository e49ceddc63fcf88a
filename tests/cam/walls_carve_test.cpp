// Upright walls cut by a flat end mill, judged by the carve simulator: the
// cuts neither nick the top edge of a wall nor leave its foot standing more
// than a pixel wide. The judge is an exact drape of the toolpath's own
// paths: each walked at an eighth of a pixel with the tip at the lowest
// height where the cutter, grown by three quarters of a pixel, touches no
// pixel centre of the relief (never below the last level). What the chosen
// lines cannot reach (between two rows, past a row's end) is no fault.
// Then the walls a cone's rim makes of stock taller than the cone, judged
// against the model itself.
#include "cam/chevron.h"
#include "cam/spiral.h"
#include "geom/contour.h"
#include "geom/drape.h"
#include "img/image.h"

#include "parallelfixture.h"
#include "testlog.h"

#include <cmath>
#include <memory>
#include <string>

class WallCarve : public ParallelTest {
protected:
    // The lowest the tip of t may stand at (x, y) touching no pixel centre of relief.
    static double lowest(const carve_grid &relief, const carve_tool &t, double x, double y)
    {
        const double r2 = t.radius * t.radius;
        const int i0 = std::max(0, (int)std::floor((x - t.radius - relief.x0) / relief.px - 0.5));
        const int i1 = std::min(relief.w - 1, (int)std::ceil((x + t.radius - relief.x0) / relief.px - 0.5));
        const int j0 = std::max(0, (int)std::floor((relief.y0 - (y + t.radius)) / relief.py - 0.5));
        const int j1 = std::min(relief.h - 1, (int)std::ceil((relief.y0 - (y - t.radius)) / relief.py - 0.5));
        double best = -1e30;
        for (int j = j0; j <= j1; j++)
            for (int i = i0; i <= i1; i++) {
                const double dx = relief.cx(i) - x, dy = relief.cy(j) - y;
                if (dx * dx + dy * dy <= r2 && relief.at(i, j) > best)
                    best = std::max(best, relief.at(i, j) - t.height(std::sqrt(dx * dx + dy * dy)));
            }
        return best;
    }
    // The exact drape of the slot's paths down to zfinal, carved by t: its
    // heights those of t grown by three quarters of a pixel, for a drape
    // sampled once a pixel cannot find where a line only grazes the
    // cutter's room or its step lies between two samples.
    carve_grid exactcarve(const carve_tool &t, double zfinal)
    {
        const carve_grid relief = canvas.world();
        carve_grid g = canvas.grid(canvas.top() + 1.0);
        const carve_tool judge = carve_grow(t, 0.75 * std::max(g.px, g.py));
        const double step = 0.125 * std::min(g.px, g.py);
        for (uint32_t p = 0; p < numpaths(); p++) {
            const std::vector<vert> v = pathverts(p);

            for (size_t k = 0; k + 1 < v.size(); k++) {
                const double len = std::hypot(v[k + 1][0] - v[k][0], v[k + 1][1] - v[k][1]);
                const int n = std::max(1, (int)std::ceil(len / step));
                for (int s = 0; s <= n; s++) {
                    const double x = v[k][0] + (v[k + 1][0] - v[k][0]) * s / n;
                    const double y = v[k][1] + (v[k + 1][1] - v[k][1]) * s / n;
                    carve_stamp(g, t, x, y, std::max(lowest(relief, judge, x, y), zfinal));
                }
            }
        }
        return g;
    }
    // Pixels the toolpath leaves more than tol above the exact drape's
    // carve, and the deepest the carve goes below the relief.
    struct verdict {
        int skin = 0, si = -1, sj = -1;
        double skinheight = 0;
        carve_gouge gouge;
    };
    verdict judge(double zfinal, double tol)
    {
        const carve_tool t = carve_toolof(1, canvas.size[2]);
        carve_grid carved = canvas.grid(canvas.top() + 1.0);
        carve_run(carved, t, carve_frommoves(op.toolpath));
        const carve_grid exact = exactcarve(t, zfinal);
        verdict v;
        for (int j = 0; j < carved.h; j++)
            for (int i = 0; i < carved.w; i++) {
                const double over = carved.at(i, j) - exact.at(i, j);
                if (over > tol) {
                    v.skin++;
                    if (over > v.skinheight)
                        v.skinheight = over, v.si = i, v.sj = j;
                }
            }
        v.gouge = carve_deepest(carved, canvas.world());
        return v;
    }
    // The canvas wide x 40 mm (5 pixels a mm), 5 mm deep, in mm or inches.
    void mmcanvas(bool metric, double (*height)(double x, double y), int wide = 60)
    {
        const float unit = metric ? 1.0f : 1.0f / 25.4f;
        const float size[3] = {wide * unit, 40 * unit, 5 * unit}, frac[3] = {0.5f, 0.5f, 1};
        project.units = metric ? 2 : 1;
        project.scale = metric ? 1.0f / 25.4f : 1.0f;
        canvas = carve_makecanvas(5 * wide, 200, size, frac, [height, wide](double u, double v) {
            return height(wide * (u - 0.5), 20 - 40 * v);
        });
        setcanvas(canvas.field, canvas.w, canvas.h, canvas.size, canvas.frac, project.scale);
        cam_settool(1, "flat 6mm", tool_cylinder, metric ? 2 : 1, 2, metric ? 6.0f : 6.0f / 25.4f,
                    metric ? 20.0f : 0.8f, 0.0f, metric ? 40.0f : 1.5f, 20.0f);
    }
};

// A plate whose two end walls stand across Parallel's rows, and a plate
// holding 12 mm pockets under Spiral: every line climbs and comes down
// upright walls. The foot of each wall is cut to within a pixel and no top
// edge is nicked, in both units; the plate below the stock top in one
// level and at the top in four 1 mm levels. A line that climbed at the
// last drape sample before the wall's step left the foot up to a sample
// wide standing, up to the whole wall high. Pins a pixel wide under rows
// at 30 degrees: the exact heights near a pixel centre left out pixels
// the flat bottom reaches from three of the four centres round them, and
// a row came down through a pin.
TEST_F(WallCarve, FlatEndMillCutsTheFootOfWallsAcrossItsLines)
{
    struct Case {
        const char *name;
        int type;
        camop_generator fn;
        double (*height)(double x, double y); // 0..1 of the 5 mm depth at (x, y) mm
        float zmax, doc;                       // mm
        int wide = 60;                         // the canvas's width, mm
        float angle = 0;                       // of Parallel's rows, degrees
    };
    auto endwalls = [](double x, double y) { return std::fabs(x) < 20 && std::fabs(y) < 14 ? 0.8 : 0.2; };
    auto plateattop = [](double x, double y) { return std::fabs(x) < 20 && std::fabs(y) < 14 ? 1.0 : 0.2; };
    auto pockets = [](double x, double y) {
        const bool round = std::hypot(x + 14, y - 5) < 6 || std::hypot(x - 3, y + 7) < 6;
        const bool square = std::fabs(x - 17) < 6 && std::fabs(y - 6) < 6;
        return round || square ? 0.2 : 1.0;
    };
    // Pins a pixel wide standing on the floor, on a lattice at an angle to
    // the rows, each at another place between the pixel centres round the
    // lines' samples.
    auto pins = [](double x, double y) {
        const double u = 0.96 * x + 0.28 * y, v = -0.28 * x + 0.96 * y;
        const double du = u - 7.3 * std::round(u / 7.3), dv = v - 7.3 * std::round(v / 7.3);
        return std::fabs(du) < 0.1 && std::fabs(dv) < 0.1 ? 1.0 : 0.2;
    };
    const Case cases[] = {
        {"parallel, end walls, one level", 1, camop_parallel, endwalls, 4.5f, 4.5f},
        // The same cutter over a wider canvas right after: what the exact
        // heights keep for a cutter is no good for rows of another length.
        {"parallel, end walls, a wider canvas", 1, camop_parallel, endwalls, 4.5f, 4.5f, 72},
        {"parallel, end walls, four levels", 1, camop_parallel, plateattop, 4.0f, 1.0f},
        {"spiral, 12 mm pockets, one level", 3, camop_spiral, pockets, 4.0f, 4.0f},
        {"parallel, pins, one level", 1, camop_parallel, pins, 4.0f, 4.0f, 30, 30},
    };
    for (const Case &c : cases)
        for (bool metric : {true, false}) {
            const float unit = metric ? 1.0f : 1.0f / 25.4f;
            mmcanvas(metric, c.height, c.wide);
            resetop();
            op.type = c.type;
            op.step = 1.0f * unit, op.z_max = c.zmax * unit, op.z_doc = c.doc * unit, op.z_safe = 2.0f * unit;
            op.flags = camop_anydoc, op.entry = 1, op.dir = 2;
            op.aux[0] = c.angle;
            testlog_capture log;
            ASSERT_TRUE(rungenerator(c.fn)) << c.name;
            ASSERT_GE(op.toolpath, 0) << c.name;
            const std::string name = std::string(c.name) + (metric ? ", metric" : ", inch");
            const verdict v = judge(canvas.top() - op.z_max, 0.05 * unit);
            EXPECT_EQ(v.skin, 0) << name << ": the highest " << v.skinheight / unit << " mm at pixel " << v.si << ","
                                 << v.sj;
            EXPECT_LE(v.gouge.depth, 1e-4) << name << " at pixel " << v.gouge.i << "," << v.gouge.j;
            EXPECT_EQ(log.count("vertices coincide"), 0) << name;
            toolpath_free(op.toolpath);
        }
}

// A line along a wall's step, every sample straddling it and taking the
// height the exact heights give: 0.5 of the depth, except a dip to 0.45
// narrower than a sample at one of them. The straight feeds either side of
// a lone low sample would pass under what the cutter needs between the
// samples; the drape fills the sample to its neighbours' height. Judged at
// an eighth of a pixel against the exact heights themselves.
static float walls_dip(float u)
{
    return std::fabs(u - 7.0f) < 0.25f ? 0.45f : 0.5f;
}

TEST(DrapeWalls, LoneLowSampleOnAWallIsFilled)
{
    const int w = 16, h = 4;
    image *field = img_allocfloat("wall", w, h);
    ASSERT_NE(field, nullptr);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++)
            ((float *)field->pixels)[j * w + i] = j < 2 ? 0.0f : 1.0f;
    const con_clearance clearance = {[](const void *, float u, float, float, float) { return walls_dip(u); },
                                     nullptr};
    contour *line = cont_new();
    ASSERT_NE(line, nullptr);
    const float pts[6] = {0.5f, 2.0f, 0, 15.5f, 2.0f, 0};
    ASSERT_TRUE(cont_addpoly(line, pts, 2, 0, 0, "test"));
    const float size[3] = {(float)w, (float)h, 1.0f}, origin[3] = {0, 0, 0};
    contour *k = con_simplifywalls(field, line, size, origin, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.1f, &clearance);
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->numpolys, 1u);
    double worst = 0;
    for (uint32_t v = 0; v + 1 < k->vertcount[0]; v++) {
        const float *a = k->verts + 3 * v, *b = a + 3;
        for (int s = 0; s <= 8; s++) {
            const float f = s / 8.0f, x = a[0] + (b[0] - a[0]) * f, z = a[2] + (b[2] - a[2]) * f;
            worst = std::max(worst, (double)(walls_dip(x - 0.5f) - z));
        }
    }
    EXPECT_LE(worst, 1e-6) << "the line passes under the heights the cutter needs";
    cont_free(k);
    cont_free(line);
    img_free(field);
}

// A cone (a V or a tapered mill, plain or ball-tipped) whose flutes end
// short of the depth stands on a rim: beside stock taller than the cone its
// offset surface steps up by the rest of the stock's height between two
// pixel centres, and a line followed straight from the low sample to the
// high one swept the rim through the stock's top edge (a 6 mm V nicked a
// boss 0.5 mm deep). A pocket 6 mm deep holds a boss at the stock top, a
// block 4 mm tall and a boss 2.5 mm tall that every cone reaches over; the
// outer walls stand at the top too. The carve may lie below a pixel centre
// of the model by no more than the cutter rises over a pixel (a pixel of
// lateral slack). Each cutter runs once plain in one level and once as a
// rest pass over stock left 1 mm thick in two levels, and the 6 mm V at
// the finest pixels both ways in both, under Parallel; the 6 mm V also
// under the line generators that share its drape. A flat end mill's rim
// and a V deeper than the pocket, which have their own ways, are held to
// it too.
TEST_F(WallCarve, ShortConeCutsNothingBelowTheModelBesideTallStock)
{
    struct Case {
        const char *name;
        int type;
        float diameter, flutes, aux; // mm, degrees
        int gen = 1;                 // Parallel 1, Chevron 2, Spiral 3
        double pixel = 0;            // only at this pixel size (mm), else at each
        double every = 0;            // all four runs at this pixel size, else plain in one level and rest in two
    };
    const Case cases[] = {
        {"V 90 6 mm", tool_vbit, 6.0f, 20.0f, 90.0f, 1, 0, 0.2},
        {"V 90 6 mm, chevron", tool_vbit, 6.0f, 20.0f, 90.0f, 2, 0.32},
        {"V 90 6 mm, spiral", tool_vbit, 6.0f, 20.0f, 90.0f, 3, 0.32},
        {"tapered 1 mm tip 10 deg, 2 mm flutes", tool_tapered, 1.0f, 2.0f, 10.0f},
        {"tapered ball r0.5 10 deg, 2 mm flutes", tool_taperball, 0.5f, 2.0f, 10.0f},
        {"flat 3 mm", tool_cylinder, 3.0f, 20.0f, 0.0f, 1, 0.25},
        {"V 60 12 mm", tool_vbit, 12.0f, 20.0f, 60.0f, 1, 0.32},
    };
    static const camop_generator gens[4] = {nullptr, camop_parallel, camop_chevron, camop_spiral};
    // x -14..14, y -10..10 mm, 8 mm deep; heights in mm from the top.
    auto relief = [](double x, double y) {
        double z = std::fabs(x) < 12 && std::fabs(y) < 8.5 ? -6.0 : 0.0;
        if (std::hypot(x + 5, y - 2) < 4)
            z = 0.0; // 6 mm tall: the short cones stand on their rims beside it
        if (std::fabs(x - 5.5) < 2.5 && y > -8 && y < -2)
            z = -2.0; // 4 mm tall: the 6 mm V's rim 1 mm under its top
        if (std::hypot(x - 6, y - 4) < 2.5)
            z = -3.5; // 2.5 mm tall
        return (z + 8.0) / 8.0;
    };
    project.units = 2;
    project.scale = 1.0f / 25.4f;
    const float size[3] = {28, 20, 8}, frac[3] = {0.5f, 0.5f, 1};
    for (double pixel : {0.2, 0.25, 0.32}) {
        canvas = carve_makecanvas((int)std::lround(28 / pixel), (int)std::lround(20 / pixel), size, frac,
                                  [&](double u, double v) { return relief(28 * (u - 0.5), 10 - 20 * v); });
        setcanvas(canvas.field, canvas.w, canvas.h, canvas.size, canvas.frac, project.scale);
        const carve_grid model = canvas.world();
        carve_grid left = model; // the stock a roughing left: 1 mm over the model
        for (double &z : left.z)
            z = std::min(z + 1.0, canvas.top());
        // The rest surfaces, each made once for the cutters of the same shape.
        std::unique_ptr<image, void (*)(image *)> restimg(nullptr, img_free);
        const Case *restcase = nullptr;
        for (const Case &c : cases) {
            if (c.pixel > 0 && c.pixel != pixel)
                continue;
            cam_settool(1, c.name, c.type, 2, 2, c.diameter, c.flutes, c.aux, 40.0f, 20.0f);
            const carve_tool t = carve_toolof(1, 6.0);
            const double tol = t.maxrise(std::max(model.px, model.py)) + 1e-4;
            for (bool rest : {false, true}) {
                if (rest && !(restcase && restcase->type == c.type && restcase->diameter == c.diameter &&
                              restcase->flutes == c.flutes && restcase->aux == c.aux)) {
                    const carve_grid surface = carve_dilate(left, t);
                    restimg.reset(img_allocfloat("rest", surface.w, surface.h));
                    ASSERT_NE(restimg, nullptr);
                    for (size_t k = 0; k < surface.z.size(); k++)
                        ((float *)restimg->pixels)[k] = (float)((surface.z[k] + canvas.originz()) / canvas.size[2]);
                    restcase = &c;
                }
                cam_restsurface = rest ? restimg.get() : nullptr;
                for (float doc : {6.0f, 3.0f}) {
                    if (c.every != pixel && rest != (doc < 6.0f))
                        continue;
                    resetop();
                    op.type = c.gen;
                    op.step = 0.5f, op.z_max = 6.0f, op.z_doc = doc, op.z_safe = 2.0f;
                    op.flags = camop_anydoc | (rest ? camop_rest : 0u), op.entry = 1, op.dir = 2;
                    if (c.gen == 2)
                        op.aux[1] = 8.0f, op.aux[2] = 4.0f; // the chevrons' width and height
                    const std::string name = std::string(c.name) + ", pixel " + std::to_string(pixel) +
                                             (rest ? ", rest" : ", plain") + (doc < 6 ? ", two levels" : ", one level");
                    ASSERT_TRUE(rungenerator(gens[c.gen])) << name;
                    ASSERT_GE(op.toolpath, 0) << name;
                    carve_grid carved = canvas.grid(canvas.top() + 1.0);
                    carve_run(carved, t, carve_frommoves(op.toolpath));
                    int below = 0;
                    for (size_t k = 0; k < carved.z.size(); k++)
                        below += model.z[k] - carved.z[k] > tol;
                    const carve_gouge g = carve_deepest(carved, model);
                    EXPECT_EQ(below, 0) << name << ": " << g.depth << " mm below the model at pixel " << g.i << ","
                                        << g.j << " (allowed " << tol << ")";
                    toolpath_free(op.toolpath);
                }
            }
            cam_restsurface = nullptr;
        }
    }
}
