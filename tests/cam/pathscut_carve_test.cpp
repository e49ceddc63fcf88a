// Paths Carving draped on the canvas widened by the cutter, judged by the
// independent carve simulator: the compiled moves (ramps and links
// included) never cut below the relief plus the leave stock, for a ball and
// a wide V cutter, both of which would gouge the slopes with their tip on
// the relief; and a rectangle over a plate turned against it, whose closing
// side, seam and walls must not cut into the plate.
#include "pathsfixture.h"
#include "teststock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

double ridges(double u, double v)
{
    return 0.55 + 0.2 * std::sin(2 * M_PI * 1.5 * u) * std::cos(2 * M_PI * v);
}
} // namespace

class PathsCarve : public PathsTest {};

TEST_F(PathsCarve, DrapedWithTheCutterNeverGouges)
{
    usecanvas(carve_makecanvas(64, 64, canvas_size, canvas_frac, ridges));
    addlayer();
    struct Case {
        const char *what;
        int type;
        float diameter, aux;
        float stock;
    };
    const Case cases[] = {
        {"ball 1/2, stock 0.02", tool_cylinder, 0.5f, 0.25f, 0.02f},
        {"V 150deg 1/4, no stock", tool_vbit, 0.25f, 150.0f, 0.0f},
    };
    const double tol = carve_pixelchange(canvas.world()) + 1e-4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cam_settool(1, c.what, c.type, 1, 2, c.diameter, 1.0f, c.aux, 1.5f, 20.0f);
        resetop();
        op.type = 12, op.z_max = 0.4f, op.z_doc = 0.15f, op.stock = c.stock, op.entry = 1, op.dir = 2;
        std::memcpy(&op.aux[0], &uid, sizeof(uid));
        const uint32_t bits = pathscut_surface | pathscut_cutter;
        std::memcpy(&op.aux[1], &bits, sizeof(bits));
        ASSERT_TRUE(rungenerator());
        ASSERT_GE(op.toolpath, 0);
        ASSERT_NE(toolpaths[op.toolpath].moves, nullptr);
        carve_grid carved = canvas.grid(canvas.top() + 1.0);
        carve_run(carved, carve_toolof(1, op.z_max), carve_frommoves(op.toolpath));
        carve_grid floor = canvas.world();
        for (double &z : floor.z)
            z += c.stock;
        const carve_gouge g = carve_deepest(carved, floor);
        EXPECT_LE(g.depth, tol) << "gouge at pixel " << g.i << ", " << g.j;
        int cut = 0;
        for (size_t k = 0; k < carved.z.size(); k++)
            cut += carved.z[k] < canvas.top() - 0.05;
        EXPECT_GT(cut, 100) << "the curves are carved";
        toolpath_free(op.toolpath);
    }
}

// A 300 x 120 mm canvas, 8 mm deep, with a plate 80 x 50 mm standing 5 mm
// proud of the floor, turned 25 degrees, and over it a paths-layer holding
// a 100 x 40 mm rectangle turned 20 degrees: its long sides run off the
// plate, across it and off again, its ends lie on the floor. The last side,
// back to the first corner, is one of the long ones.
class PathsOverPlate : public CarveTest {
protected:
    float unit = 1.0f; // project units per millimetre

    void TearDown() override
    {
        freelayers();
        CarveTest::TearDown();
    }
    static void freelayers()
    {
        for (int i = 0; i < project_maxlayers; i++)
            if (project.layers[i].type != layer_free)
                project_layerfree(i);
    }
    // The plate, perpixel pixels to the millimetre.
    void makeplate(bool metric, int perpixel = 1)
    {
        unit = metric ? 1.0f : 1.0f / 25.4f;
        project.units = metric ? 2 : 1;
        project.scale = metric ? 1.0f / 25.4f : 1.0f;
        const float size[3] = {300 * unit, 120 * unit, 8 * unit}, frac[3] = {0.5f, 0.5f, 1.0f};
        const double a = 25 * M_PI / 180, c = std::cos(a), s = std::sin(a);
        canvas = carve_makecanvas(300 * perpixel, 120 * perpixel, size, frac, [&](double u, double v) {
            const double x = -150 + 300 * u, y = 60 - 120 * v;
            return std::fabs(x * c + y * s) < 40 && std::fabs(-x * s + y * c) < 25 ? 1.0 : 3.0 / 8.0;
        });
        setcanvas(canvas.field, canvas.w, canvas.h, canvas.size, canvas.frac, project.scale);
        memcpy(project.size, canvas.size, sizeof(project.size));
    }
    // The rectangle as one closed curve of straight segments: with its
    // last knot on its first one's point, as the editor closes a curve, or
    // with four knots and only the closed flag to say so. With a seam (a
    // fraction of the width from the middle) the curve starts and ends on
    // the first side, that far along it, instead of at the corner.
    void addrectangle(bool lastonfirst, float seam = -0.5f)
    {
        const int slot = project_layeralloc(layer_paths);
        ASSERT_GE(slot, 0);
        project_layer &l = project.layers[slot];
        l.pos[0] = l.pos[1] = l.pos[2] = 0;
        l.size[0] = 100 * unit, l.size[1] = 40 * unit, l.size[2] = 1;
        l.rotation = 20;
        l.data.pth = path_new();
        ASSERT_NE(l.data.pth, nullptr);
        const int k = path_newcurve(l.data.pth);
        std::vector<std::array<float, 3>> knots = {
            {-0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}};
        if (seam != -0.5f) {
            knots.insert(knots.begin(), {seam, -0.5f, 0});
            knots.back() = knots.front();
        }
        if (!lastonfirst)
            knots.pop_back();
        for (const auto &p : knots) {
            const int n = path_prependknot(l.data.pth, k, p.data());
            ASSERT_GE(n, 0);
            knot &kn = l.data.pth->knots[n];
            memcpy(kn.h1, p.data(), sizeof(kn.h1));
            memcpy(kn.h2, p.data(), sizeof(kn.h2));
        }
        l.data.pth->curves[k].closed = 1;
        const uint32_t uid = l.uid, bits = pathscut_surface | pathscut_cutter;
        memcpy(&op.aux[0], &uid, sizeof(uid));
        memcpy(&op.aux[1], &bits, sizeof(bits));
    }
    // Tool 1 a 6 mm end mill with the given corner radius (mm), op the
    // carving of the rectangle to 6 mm in levels of doc mm, ramped in.
    void setop(float corner, float doc)
    {
        cam_settool(1, "6 mm", tool_cylinder, project.units == 2 ? 2 : 1, 2, 6 * unit, 20 * unit, corner * unit,
                    40 * unit, 20.0f);
        resetop();
        op.type = 12, op.z_max = 6 * unit, op.z_doc = doc * unit, op.z_safe = 2 * unit, op.entry = 1;
    }
    carve_grid carve() const
    {
        carve_grid g = canvas.grid(canvas.top() + 1.0);
        carve_run(g, carve_toolof(1, op.z_max), carve_frommoves(op.toolpath));
        return g;
    }
    // Pixels the carve took down more than 0.5 mm below the top: the
    // rectangle's stretches on the floor (on the plate it cuts at the top).
    int cutpixels(const carve_grid &carved) const
    {
        int n = 0;
        for (double z : carved.z)
            n += z < canvas.top() - 0.5 * unit;
        return n;
    }
    // The model with a wall free to move by one pixel: each pixel's lowest
    // height among itself and its eight neighbours.
    carve_grid slackfloor() const
    {
        const carve_grid model = canvas.world();
        carve_grid floor = model;
        for (int j = 0; j < model.h; j++)
            for (int i = 0; i < model.w; i++)
                for (int dj = -1; dj <= 1; dj++)
                    for (int di = -1; di <= 1; di++)
                        floor.at(i, j) = std::min(floor.at(i, j), model.at(std::clamp(i + di, 0, model.w - 1),
                                                                             std::clamp(j + dj, 0, model.h - 1)));
        return floor;
    }
};

// The closing side is draped like the others: cut straight from corner to
// corner it would run 5 mm down through the plate. A flat and a ball, in a
// metric and an inch project, each curve form. The ball's profile is read
// at pixel centres in the program; 0.01 mm allows for it.
TEST_F(PathsOverPlate, DrapedRectangleCutsNoDeeperThanThePlate)
{
    struct Case {
        const char *what;
        float corner; // mm: 0 flat, 3 ball
        bool lastonfirst;
    };
    const Case cases[] = {{"flat, last knot on the first", 0.0f, true},
                          {"flat, closed by its flag", 0.0f, false},
                          {"ball, last knot on the first", 3.0f, true},
                          {"ball, closed by its flag", 3.0f, false}};
    for (bool metric : {true, false})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (metric ? ", mm" : ", inch"));
            makeplate(metric);
            setop(c.corner, 6);
            addrectangle(c.lastonfirst);
            ASSERT_TRUE(rungenerator());
            ASSERT_GE(op.toolpath, 0);
            ASSERT_NE(toolpaths[op.toolpath].moves, nullptr);
            const carve_grid carved = carve();
            const carve_gouge g = carve_deepest(carved, slackfloor());
            EXPECT_LE(g.depth, 0.01 * unit) << "gouge of " << g.depth / unit << " mm at pixel " << g.i << ", " << g.j;
            EXPECT_GT(cutpixels(carved), 600) << "the rectangle is carved";
            toolpath_free(op.toolpath);
            freelayers();
        }
}

// A flat end mill's cut surface steps a pixel out from the plate's edge:
// fed straight up or down that step, the cutter's rim would cut into the
// plate's top edge while its tip is still low. Judged without slack, in one
// level and in levels of 2 mm, where the plate breaks the rectangle into
// pieces each ramped into, in every direction and order.
TEST_F(PathsOverPlate, FlatEndMillLeavesThePlateRimWhole)
{
    struct Case {
        const char *what;
        float doc; // mm
        int dir;
        uint32_t flags;
    };
    const Case cases[] = {{"one level", 6.0f, 0, 0u},
                          {"levels of 2 mm, reversed, sorted", 2.0f, 1, camop_sortpaths},
                          {"levels of 2 mm, alternating", 2.0f, 2, 0u}};
    for (bool metric : {true, false})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (metric ? ", mm" : ", inch"));
            makeplate(metric);
            setop(0.0f, c.doc);
            op.dir = c.dir, op.flags = c.flags;
            addrectangle(true);
            ASSERT_TRUE(rungenerator());
            ASSERT_GE(op.toolpath, 0);
            const carve_grid carved = carve();
            const carve_gouge g = carve_deepest(carved, canvas.world());
            EXPECT_LE(g.depth, 1e-4 * unit) << "gouge of " << g.depth / unit << " mm at pixel " << g.i << ", " << g.j;
            EXPECT_GT(cutpixels(carved), 600) << "the rectangle is carved";
            toolpath_free(op.toolpath);
            freelayers();
        }
}

// The rectangle started and ended part way along its side, at points in
// half millimetre steps across where that side climbs onto the plate: at
// one of them the ring's first and last points straddle the step of the
// flat end mill's cut surface. Going round, the ring holds the step's high
// side only at the end it meets after the step; its other end must take
// that height too, or the cut closing the ring drops down the step. One
// level or levels of 2 mm and each direction by turns.
TEST_F(PathsOverPlate, RingClosedBesideAWallHoldsItsHighSide)
{
    for (int k = 0; k <= 12; k++) {
        const float seam = -0.45f + 0.005f * k;
        SCOPED_TRACE("seam at " + std::to_string(seam));
        makeplate(true);
        setop(0.0f, k % 2 ? 6.0f : 2.0f);
        op.dir = k % 3;
        addrectangle(true, seam);
        ASSERT_TRUE(rungenerator());
        ASSERT_GE(op.toolpath, 0);
        const carve_gouge g = carve_deepest(carve(), canvas.world());
        EXPECT_LE(g.depth, 1e-4) << "gouge of " << g.depth << " mm at pixel " << g.i << ", " << g.j;
        toolpath_free(op.toolpath);
        freelayers();
    }
}

// A 6 mm V-bit's cone is 3 mm tall and the plate 5: its rim steps the cut
// surface 2 mm up between two pixels beside the plate, and a feed straight
// up or down that step swept the rim through the plate's top edge. In
// pixels of half a millimetre (in whole ones a pixel of slack hides the
// nick), the carve may lie below the plate by what the cone rises over one
// pixel, in one level and in levels of 2 mm.
TEST_F(PathsOverPlate, ShortVLeavesThePlateRimWhole)
{
    for (float doc : {6.0f, 2.0f}) {
        SCOPED_TRACE("levels of " + std::to_string(doc) + " mm");
        makeplate(true, 2);
        setop(0.0f, doc);
        cam_settool(1, "V 90 6 mm", tool_vbit, 2, 2, 6.0f, 0.0f, 90.0f, 40.0f, 20.0f);
        addrectangle(true);
        ASSERT_TRUE(rungenerator());
        ASSERT_GE(op.toolpath, 0);
        const carve_grid carved = carve();
        const carve_gouge g = carve_deepest(carved, canvas.world());
        EXPECT_LE(g.depth, carve_toolof(1, op.z_max).maxrise(0.5) + 1e-4)
            << "gouge of " << g.depth << " mm at pixel " << g.i << ", " << g.j;
        EXPECT_GT(cutpixels(carved), 600) << "the rectangle is carved";
        toolpath_free(op.toolpath);
        freelayers();
    }
}
