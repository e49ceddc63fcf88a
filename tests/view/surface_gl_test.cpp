// The canvas and simulation surfaces on the real renderer, seen straight
// down orthographically so that window pixels fall on texel centres: the
// read-back colours of a tilted plane, a dome and a groove cut into a
// depth-map against tests/view/surface_shading.py, which works out the
// lighting from the same heights with numpy; the simulated stock's front
// side, seen from in front, alike from every slice stack; and direct mode's
// read-back of the window at a new size.
#include "render/glcontext.h"
#include "view/surfacescene.h"

#include "cam/simulate.h"
#include "img/image.h"
#include "img/imagetex.h"
#include "project/canvas.h"
#include "project/project.h"
#include "project/surfaceshaders.h"
#include "render/draw.h"
#include "render/texture.h"
#include "sys/config.h"
#include "sys/main.h"
#include "testchild.h"
#include "testtemp.h"
#include "view/backup.h"
#include "view/canvasinstall.h"
#include "view/modes.h"
#include "view/surface.h"
#include "view/view.h"
#include "view/viewcalls.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

namespace {

constexpr int surfw = 64, surfh = 48; // canvas pixels = window pixels
const float surfsize[3] = {4.0f, 3.0f, 1.0f};

class SurfaceGl : public GlTest {
protected:
    gltest_target target;
    void SetUp() override
    {
        GlTest::SetUp();
        startdraw();
        ASSERT_EQ(target.make(surfw, surfh, 4, 0, true), 1);
        target.bindasrenderer(surfw, surfh);
        cfg_setbytes(0, cfg_defaults, cfg_size);
        cfg_seti(cfg_highquality, 0);
        ASSERT_EQ(project_loadshaders(), 1);
        ASSERT_GE(surfacescene_set(surfsize, surfw, surfh), 0);
        project_canvasdisplay = view_showcanvas;
    }
    void TearDown() override
    {
        project_canvasdisplay = nullptr;
        for (int32_t &m : project_canvas.models)
            if (m != -1) {
                r_modelfree(m);
                m = -1;
            }
        if (project_canvas.img) {
            img_free(project_canvas.img);
            project_canvas.img = nullptr;
        }
        project_canvas.depthtexture = project_canvas.simtexture = project_canvas.selectiontexture = -1;
        freetextures();
        project_freeshaders();
        target.free();
    }
    // The heights through the install, as a finished composition is taken.
    static void install(image *img)
    {
        project_canvasjob.pendingcanvas.store(img);
        jobmode.store(canvas_view);
        jobrebuild.store(1);
        project_setcanvasdepth();
        view_canvasmodels();
    }
    // One surface pass seen from above into the window-sized target.
    static std::vector<uint8_t> draw()
    {
        glViewport(0, 0, surfw, surfh);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0.0, surfsize[0], 0.0, surfsize[1], -10.0, 10.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        view_drawsurface();
        std::vector<uint8_t> rgb((size_t)surfw * surfh * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, surfw, surfh, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        return rgb;
    }
};

image *surface_field(const std::function<float(double, double)> &f)
{
    image *img = img_allocfloat("field", surfw, surfh);
    for (int r = 0; r < surfh; r++)
        for (int c = 0; c < surfw; c++)
            ((float *)img->pixels)[r * surfw + c] = f((c + 0.5) / surfw, (r + 0.5) / surfh);
    return img;
}

struct surface_sample {
    int col, row; // image
    int x, y;     // window, from the bottom
};

// The numpy evaluation of the samples: r, g, b (0..255) each, empty when the
// script could not run.
std::vector<float> surface_expected(const std::vector<float> &heights, int slices, float sign, float isizez,
                                    const float *rgb1, const float *rgb2, float curve,
                                    const std::vector<surface_sample> &samples)
{
    const std::string in = testtemp_file("surfin"), out = testtemp_file("surfout");
    {
        std::ofstream f(in, std::ios::binary);
        const int32_t head[4] = {surfw, surfh, slices, (int32_t)samples.size()};
        f.write((const char *)head, sizeof(head));
        f.write((const char *)heights.data(), (std::streamsize)(heights.size() * 4));
        const view_framesetuprecord &v = view_setup;
        const float spec[3] = {v.glossexponent, v.glossstrength, v.gloss};
        std::vector<float> vals(v.light, v.light + 3);
        vals.insert(vals.end(), spec, spec + 3);
        vals.insert(vals.end(), rgb1, rgb1 + 3);
        vals.insert(vals.end(), rgb2, rgb2 + 3);
        vals.push_back(view_bendcolor(curve));
        vals.push_back(cfg_getf(cfg_shadecontrast));
        vals.push_back(sign);
        vals.push_back(isizez);
        vals.insert(vals.end(), v.camvec, v.camvec + 3);
        f.write((const char *)vals.data(), (std::streamsize)(vals.size() * 4));
        for (const surface_sample &s : samples) {
            const int32_t q[4] = {s.col, s.row, s.x, s.y};
            f.write((const char *)q, sizeof(q));
        }
    }
    std::vector<float> result;
    if (testchild_run({"/usr/bin/python3", KERFMILL_TESTS_DIR "/view/surface_shading.py", in, out}, 120) == 0) {
        result.resize(samples.size() * 3);
        std::ifstream f(out, std::ios::binary);
        f.read((char *)result.data(), (std::streamsize)(result.size() * 4));
        if (!f)
            result.clear();
    }
    remove(in.c_str());
    remove(out.c_str());
    return result;
}

// Samples away from the edges, where the normal reads its own neighbours.
std::vector<surface_sample> surface_samples()
{
    std::vector<surface_sample> out;
    for (int y = 6; y < surfh - 6; y += 7)
        for (int x = 6; x < surfw - 6; x += 9)
            out.push_back({x, surfh - 1 - y, x, y});
    return out;
}

void surface_check(const std::vector<uint8_t> &rgb, const std::vector<float> &expected,
                   const std::vector<surface_sample> &samples)
{
    ASSERT_EQ(expected.size(), samples.size() * 3) << "/usr/bin/python3 tests/view/surface_shading.py failed";
    for (size_t i = 0; i < samples.size(); i++) {
        const surface_sample &s = samples[i];
        const uint8_t *px = &rgb[3 * ((size_t)s.y * surfw + s.x)];
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(px[k], expected[3 * i + k], 3.0) << "pixel " << s.x << "," << s.y << " channel " << k;
    }
}

} // namespace

TEST_F(SurfaceGl, LitCanvasMatchesTheShading)
{
    struct Case {
        const char *name;
        std::function<float(double, double)> f;
    };
    const Case cases[] = {
        {"tilted plane", [](double u, double v) { return (float)(0.15 + 0.5 * u + 0.2 * v); }},
        {"dome", [](double u, double v) {
             double du = (u - 0.5) * 4.0 / 3.0, dv = v - 0.5;
             return (float)std::sqrt(std::max(0.0, 0.36 - du * du - dv * dv)) + 0.1f;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        image *img = surface_field(c.f);
        std::vector<float> heights((float *)img->pixels, (float *)img->pixels + surfw * surfh);
        install(img);
        ASSERT_GE(project_canvas.depthtexture, 0);
        std::vector<uint8_t> rgb = draw();
        const std::vector<surface_sample> samples = surface_samples();
        float isizez = 1.0f / (surfw * surfsize[2] / surfsize[0]);
        surface_check(rgb,
                      surface_expected(heights, project_canvas.slices[2], 1.0f, isizez, project.canvascolor[0],
                                       project.canvascolor[1], project.colorcurve[0], samples),
                      samples);
    }
}

// The simulation pass on a hand-made depth-map: a groove 0.6 deep with
// sloped walls across the stock. Seen from above, the floor must show at its
// depth and the uncut stock at the top, each lit and coloured as a depth-map
// (a negative isize.z) is.
TEST_F(SurfaceGl, SimulatedGrooveMatchesTheShading)
{
    image *depth = surface_field([](double u, double) {
        double off = std::fabs(u - 0.5);
        return (float)(off < 0.15 ? 0.6 : off < 0.3 ? 0.6 * (0.3 - off) / 0.15 : 0.0);
    });
    std::vector<float> depths((float *)depth->pixels, (float *)depth->pixels + surfw * surfh);
    project_canvas.simtexture = img_texture("simdepth", depth, 1);
    img_free(depth);
    ASSERT_GE(project_canvas.simtexture, 0);
    const int saved[3] = {sim_width, sim_height, project_canvas.simslices[2]};
    sim_width = surfw;
    sim_height = surfh;
    project_canvas.simslices[2] = 64;
    projectmode = 4;
    std::vector<uint8_t> rgb = draw();
    projectmode = 1;
    sim_width = saved[0];
    sim_height = saved[1];
    project_canvas.simslices[2] = saved[2];
    // The floor and the uncut stock, where the normal's neighbours two texels
    // away lie on the same flat; the walls' slopes are the canvas test's.
    std::vector<surface_sample> samples = surface_samples();
    std::erase_if(samples, [](const surface_sample &s) {
        double off = std::fabs((s.col + 0.5) / surfw - 0.5);
        return off > 0.15 - 3.0 / surfw && off < 0.3 + 3.0 / surfw;
    });
    ASSERT_GE(samples.size(), 12u);
    float isizez = 1.0f / (surfw * -surfsize[2] / surfsize[0]);
    std::vector<float> expected = surface_expected(depths, 64, -1.0f, isizez, project.simcolor[0],
                                                   project.simcolor[1], project.colorcurve[1], samples);
    surface_check(rgb, expected, samples);
    // The samples hold both the floor and the stock, and they differ.
    const uint8_t *floor = &rgb[3 * ((size_t)(surfh / 2) * surfw + surfw / 2)];
    const uint8_t *stock = &rgb[3 * ((size_t)(surfh / 2) * surfw + 4)];
    EXPECT_GT(std::abs((int)floor[0] - (int)stock[0]) + std::abs((int)floor[2] - (int)stock[2]), 30)
        << "floor and stock coloured alike";
}

// Direct mode's read-back follows the window: a new size makes both
// textures anew at that size, holding what the window shows.
TEST_F(SurfaceGl, DirectReadBackFollowsTheWindowSize)
{
    const int saved[2] = {sys_drawable[0], sys_drawable[1]};
    struct Case {
        int w, h;
        float grey;
    };
    const Case cases[] = {{surfw, surfh, 0.25f}, {surfw / 2, surfh / 2, 0.75f}, {surfw / 2, surfh / 2, 0.5f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        sys_drawable[0] = c.w;
        sys_drawable[1] = c.h;
        glClearColor(c.grey, c.grey, c.grey, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        view_readback();
        ASSERT_GE(view_rgbtexture, 0);
        ASSERT_GE(view_readdepthtexture, 0);
        for (int slot : {view_rgbtexture, view_readdepthtexture}) {
            EXPECT_EQ(r_textures[slot].width, (uint32_t)c.w);
            EXPECT_EQ(r_textures[slot].height, (uint32_t)c.h);
        }
        std::vector<uint8_t> rgb((size_t)c.w * c.h * 3);
        r_bindtexture(view_rgbtexture, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        r_unbindtexture(0);
        EXPECT_NEAR(rgb[0], c.grey * 255.0f, 1.0f);
        EXPECT_NEAR(rgb[rgb.size() - 1], c.grey * 255.0f, 1.0f);
    }
    sys_drawable[0] = saved[0];
    sys_drawable[1] = saved[1];
}

namespace {

constexpr int sidew = 256, sideh = 96; // the front side framed in a wide window
constexpr float sidepitch = 30.0f;     // degrees, just above the change of stack

// The simulated stock, uncut, seen orthographically from in front and
// pitched down by sidepitch, its front side filling the lower half of the
// window; dirclass picks the slice stack that draws it.
std::vector<uint8_t> surface_drawside(int dirclass, int slices)
{
    const float rad = sidepitch * (float)M_PI / 180.0f;
    view_framesetuprecord &v = view_setup;
    v.camvec[0] = 0.0f, v.camvec[1] = std::cos(rad), v.camvec[2] = -std::sin(rad);
    view_dirclass = dirclass;
    for (int32_t &n : project_canvas.simslices)
        n = slices;
    glViewport(0, 0, sidew, sideh);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const double up = (surfsize[0] + 0.2) * sideh / sidew;
    glOrtho(-0.1, surfsize[0] + 0.1, -0.2, up - 0.2, -10.0, 10.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(sidepitch - 90.0f, 1.0f, 0.0f, 0.0f);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    view_drawsurface();
    std::vector<uint8_t> rgb((size_t)sidew * sideh * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, sidew, sideh, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
}

} // namespace

// The stock's front side is one face of the block, whichever slices draw
// it. Seen from above the pitch where the view changes stacks, the stack
// across Z draws it with the slices' edges just behind it, and how far
// behind follows the slice count; below that pitch the stack across Y
// draws it with its last slice, which lies on the face. Both must show the
// same pixels: the face's own colour, grain and light. Grain taken where a
// slice lies behind the face sampled the wood's rings and pores inside the
// stock, a speckle that moved with the slice count; a cap laid over the
// last slice won the equal depth after it and lit the side as a top.
TEST_F(SurfaceGl, SimulatedFrontSideIsTheSameFromEveryStack)
{
    gltest_target side;
    ASSERT_EQ(side.make(sidew, sideh, 4, 0, true), 1);
    side.bindasrenderer(sidew, sideh);
    constexpr int mapw = 256, maph = 192;
    image *depth = img_allocfloat("simdepth", mapw, maph);
    memset(depth->pixels, 0, (size_t)mapw * maph * sizeof(float));
    project_canvas.simtexture = img_texture("simdepth", depth, 1);
    img_free(depth);
    ASSERT_GE(project_canvas.simtexture, 0);
    const int saved[2] = {sim_width, sim_height};
    sim_width = mapw, sim_height = maph;
    projectmode = 4;
    // The Walnut preset over the default grain.
    const float walnut[2][3] = {{160 / 255.0f, 110 / 255.0f, 75 / 255.0f}, {100 / 255.0f, 70 / 255.0f, 60 / 255.0f}};
    memcpy(project.woodcolor, walnut, sizeof(walnut));
    for (int i = 0; i < (int)std::size(project.rendersettings); i++)
        project.rendersettings[i] = i == render_grainscale || (i >= render_freq && i < render_tubes + 2) ? 0.5f : 0.0f;
    // The face without its edges, where a pixel may show the top or the
    // background in one drawing and the side in another.
    const double perunit = sidew / (surfsize[0] + 0.2), top = std::cos(sidepitch * M_PI / 180.0) * surfsize[2];
    const int x0 = 10, x1 = sidew - 10, y0 = (int)(0.2 * perunit) + 3, y1 = (int)((0.2 + top) * perunit) - 3;
    struct Case {
        const char *name;
        uint32_t style;
        int dirclass, slices;
    };
    const Case cases[] = {
        {"wood grain, fewer slices across Z", 1, 5, 101},
        {"wood grain, the stack across Y", 1, 1, 144},
        {"gradient, fewer slices across Z", 0, 5, 101},
        {"gradient, the stack across Y", 0, 1, 144},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        project.renderstyle = c.style;
        const std::vector<uint8_t> want = surface_drawside(5, 144), got = surface_drawside(c.dirclass, c.slices);
        int dark = 0, apart = 0, worst = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                const uint8_t *a = &want[((size_t)y * sidew + x) * 3], *b = &got[((size_t)y * sidew + x) * 3];
                dark += a[0] + a[1] + a[2] == 0;
                const int d = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
                worst = std::max(worst, d);
                apart += d > 6;
            }
        EXPECT_EQ(dark, 0) << "the rectangle is not all on the stock: the framing moved";
        EXPECT_EQ(apart, 0) << apart << " of " << (x1 - x0) * (y1 - y0) << " pixels of the face differ, by up to "
                            << worst;
    }
    project.renderstyle = 0;
    projectmode = 1;
    sim_width = saved[0], sim_height = saved[1];
    side.free();
    target.bindasrenderer(surfw, surfh);
}
