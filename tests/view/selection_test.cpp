// Raster area selection in the view: drawn shapes through frames of the
// recording call table (a 12 x 6 canvas filling a 1000 x 500 window, 10
// canvas pixels a unit), the Shift and Ctrl shaping, the modes folding a
// pending image into the map with their undo events, the height range and
// the contiguous fill against a plain breadth-first search and against
// scipy's labelling (python3), polygon areas against shapely's, and the bad
// input: fills started on and off the canvas's edge, endless polygons, no
// canvas.
#include "viewfixture.h"

#include "mainwindow/importfixtures.h"
#include "testfolder.h"

#include "img/image.h"
#include "project/transform.h"
#include "render/gl.h"
#include "sys/frame.h"
#include "view/mouse.h"
#include "view/selection.h"

#include <array>
#include <cmath>
#include <fstream>
#include <queue>
#include <random>
#include <vector>

namespace {

float *sel_testunproject(float *out, const float *in)
{
    vrec_unproject(out, in);
    return out;
}

class Selection : public ViewProject {
public:
    int slot = -1;
    void SetUp() override
    {
        ViewProject::SetUp();
        transform_unproject = sel_testunproject;
        orthocamera(3.0, 6.0, 3.0);
        project.pixelwidth = 120;
        project.pixelheight = 60;
        slot = rasterlayer(0.5f);
        project_layer &l = project.layers[slot];
        const float pos[3] = {6.0f, 3.0f, 0.0f}, size[3] = {12.0f, 6.0f, 1.5f};
        memcpy(l.pos, pos, sizeof(pos));
        memcpy(l.size, size, sizeof(size));
        gui_selectedlayer = project_selectedlayer = slot;
        project_rastertool = 1;
        selection_tool = 2;
        view_selshape = 0;
        view_selnum = 0;
        cfg_seti(cfg_selectmode, 0);
        cfg_setf(cfg_selectopacity, 1.0f);
        cfg_seti(cfg_selectsolid, 0);
    }
    void TearDown() override
    {
        img_free(project_canvas.img);
        project_canvas.img = nullptr;
        img_free(view_pendingsel);
        view_pendingsel = nullptr;
        transform_unproject = r_unproject;
        project_rastertool = -1;
        ViewProject::TearDown();
    }
    static void moveto(float x, float y)
    {
        input_mouse[0] = (int)std::lround(x / 12.0 * 1000.0);
        input_mouse[1] = (int)std::lround((1.0 - y / 6.0) * 500.0);
    }
    static void frame(int button, int now, int before)
    {
        key(button, now, before);
        view_selection();
    }
    // A left drag from one canvas point to another, released there.
    static void drag(float x0, float y0, float x1, float y1)
    {
        moveto(x0, y0);
        frame(key_mouseleft, 1, 0);
        moveto(x1, y1);
        frame(key_mouseleft, 1, 1);
        frame(key_mouseleft, 0, 1);
        key(key_mouseleft, 0, 0);
    }
    static void click(float x, float y)
    {
        moveto(x, y);
        frame(key_mouseleft, 1, 0);
        frame(key_mouseleft, 0, 1);
        key(key_mouseleft, 0, 0);
    }
    static uint32_t events() { return event_position; }
    static double sum(const image *img)
    {
        double s = 0.0;
        for (int i = 0; i < img->width * img->height; i++)
            s += ((const float *)img->pixels)[i];
        return s;
    }
    static image *constant(float v)
    {
        image *img = img_allocfloat("pending", 120, 60);
        std::fill((float *)img->pixels, (float *)img->pixels + 7200, v);
        return img;
    }
};

TEST_F(Selection, RectangleDragSelectsItsAreaAsOneEvent)
{
    const uint32_t before = events();
    view_redraw = 0;
    drag(2.0f, 1.0f, 6.0f, 4.0f);
    EXPECT_EQ(view_redraw.load(), 1) << "the canvas is drawn again to show the selection";
    EXPECT_EQ(log.count("started raster selection"), 1);
    EXPECT_STREQ(sys_statustext, "selected area") << "the status line no longer says a selection is under way";
    EXPECT_EQ(events(), before + 1);
    EXPECT_EQ(event_ring[before % event_slots].type, event_rasterselection);
    EXPECT_EQ(event_ring[before % event_slots].oldsize, 0u); // replace from nothing
    ASSERT_NE(selectionmap, nullptr);
    EXPECT_NEAR(sum(selectionmap), 4.0 * 3.0 * 100.0, 12.0);
    const float *m = (const float *)selectionmap->pixels;
    EXPECT_EQ(m[35 * 120 + 40], 1.0f); // canvas (4, 2.5)
    EXPECT_EQ(m[35 * 120 + 80], 0.0f); // canvas (8, 2.5)
    EXPECT_EQ(view_selshape, 0);
    EXPECT_EQ(view_dragstates[0], 0u);
}

TEST_F(Selection, EllipseAreaAndCentroid)
{
    selection_tool = 3;
    drag(3.0f, 1.0f, 9.0f, 5.0f); // rx 3, ry 2 around (6, 3)
    ASSERT_NE(selectionmap, nullptr);
    double area = 0.0, mx = 0.0, my = 0.0;
    const float *m = (const float *)selectionmap->pixels;
    for (int y = 0; y < 60; y++)
        for (int x = 0; x < 120; x++) {
            area += m[y * 120 + x];
            mx += m[y * 120 + x] * (x + 0.5);
            my += m[y * 120 + x] * (y + 0.5);
        }
    // 64 vertices cut the circle's area by sin(2 pi / 63) 63 / (2 pi) = 0.998.
    EXPECT_NEAR(area, M_PI * 30.0 * 20.0, 0.01 * M_PI * 600.0);
    EXPECT_NEAR(mx / area, 60.0, 0.5);
    EXPECT_NEAR(my / area, 30.0, 0.5);
}

TEST_F(Selection, ShiftAndCtrlShaping)
{
    struct Case {
        float qx, qy;
        int shift, ctrl;
        float box[4]; // x0, y0, x1, y1
    } cases[] = {
        {30, 20, 0, 0, {10, 10, 30, 20}},
        {30, 20, 1, 0, {10, 10, 30, 30}},
        {-10, 20, 1, 0, {-10, 10, 10, 30}},
        {30, 10, 1, 0, {10, 10, 30, 30}}, // a zero extent counts as positive
        {30, 20, 0, 1, {-10, 0, 30, 20}},
        {30, 20, 1, 1, {-10, -10, 30, 30}},
    };
    for (const Case &c : cases) {
        const float p[2] = {10, 10}, q[2] = {c.qx, c.qy};
        float out[64][2];
        ASSERT_EQ(view_selshapepoints(2, p, q, c.shift, c.ctrl, out), 5);
        EXPECT_EQ(out[0][0], c.box[0]) << c.qx << "," << c.qy << " shift " << c.shift << " ctrl " << c.ctrl;
        EXPECT_EQ(out[0][1], c.box[1]);
        EXPECT_EQ(out[2][0], c.box[2]);
        EXPECT_EQ(out[2][1], c.box[3]);
        EXPECT_EQ(out[4][0], out[0][0]);
    }
    const float p[2] = {0, 0}, q[2] = {20, 10};
    float out[64][2];
    ASSERT_EQ(view_selshapepoints(3, p, q, 0, 0, out), 64);
    EXPECT_FLOAT_EQ(out[63][0], out[0][0]);
    EXPECT_FLOAT_EQ(out[63][1], out[0][1]);
}

TEST_F(Selection, PolygonClosesNearItsFirstPointOnly)
{
    selection_tool = 4;
    const uint32_t before = events();
    click(2.0f, 1.0f);
    click(8.0f, 1.0f);
    EXPECT_EQ(view_selshape, 4); // two points: nothing yet
    click(8.0f, 5.0f);
    click(2.1f, 1.2f); // 8.3 and 10 pixels away: still open
    EXPECT_EQ(view_selshape, 4);
    EXPECT_EQ(events(), before);
    moveto(2.0f, 1.0f);
    input_mouse[0] += 3; // within 5 pixels
    frame(key_mouseleft, 1, 0);
    frame(key_mouseleft, 0, 1);
    EXPECT_EQ(view_selshape, 0);
    EXPECT_EQ(events(), before + 1);
    ASSERT_NE(selectionmap, nullptr);
    // (2,1) (8,1) (8,5) (2.1,1.2): 12.4 square units, 1,240 canvas pixels;
    // the window points are whole pixels, 0.012 units apart.
    EXPECT_NEAR(sum(selectionmap), 1240.0, 0.02 * 1240.0);
}

TEST_F(Selection, EndlessPolygonIsCappedAndStillCloses)
{
    selection_tool = 4;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(1.0f, 5.0f);
    for (int i = 0; i < 5000; i++) {
        moveto(i == 0 ? 1.0f : 2.0f + u(rng), i == 0 ? 1.0f : u(rng));
        frame(key_mouseleft, 1, 0);
        frame(key_mouseleft, 0, 1);
    }
    EXPECT_EQ(view_selnum, view_selcapacity);
    EXPECT_GE(log.count("selection holds 4096 points"), 1);
    click(1.0f, 1.0f);
    EXPECT_EQ(view_selshape, 0);
    EXPECT_NE(selectionmap, nullptr);
}

TEST_F(Selection, StartsAndCancels)
{
    // A press off the layer starts nothing.
    project.layers[slot].size[0] = 4.0f;
    moveto(10.0f, 3.0f);
    frame(key_mouseleft, 1, 0);
    EXPECT_EQ(view_selshape, 0);
    frame(key_mouseleft, 0, 1);
    // A right release cancels a drawn shape.
    moveto(5.0f, 3.0f);
    frame(key_mouseleft, 1, 0);
    EXPECT_EQ(view_selshape, 2);
    EXPECT_EQ(view_dragstates[0], 1u);
    frame(key_mouseright, 0, 1);
    EXPECT_EQ(view_selshape, 0);
    EXPECT_EQ(log.count("cancelled selection"), 1);
    key(key_mouseright, 0, 0);
    frame(key_mouseleft, 0, 1);
    EXPECT_EQ(selectionmap, nullptr);
    // Without a canvas a shape is refused, logged, and nothing is queued.
    const uint32_t before = events();
    project.pixelwidth = project.pixelheight = 0;
    drag(4.5f, 2.0f, 5.5f, 4.0f);
    EXPECT_EQ(events(), before);
    EXPECT_EQ(view_selshape, 0);
    EXPECT_EQ(log.count("no canvas"), 1);
}

TEST_F(Selection, ModesFoldThePendingImage)
{
    struct Case {
        int mode;
        float opacity;
        float old; // the map before; -1 none
        float pending;
        float want;
        bool oldblob;
    } cases[] = {
        {0, 1.0f, -1.0f, 0.8f, 0.8f, false}, {0, 0.5f, 0.3f, 0.8f, 0.4f, true},
        {1, 1.0f, -1.0f, 0.2f, 1.0f, false}, {1, 0.5f, 0.1f, 0.8f, 0.4f, true},
        {2, 1.0f, -1.0f, 1.0f, 0.0f, false}, {2, 0.5f, 1.0f, 1.0f, 0.5f, true},
        {2, 1.0f, 0.7f, 0.0f, 0.7f, true},   {3, 1.0f, -1.0f, 0.6f, 0.6f, false},
        {3, 0.5f, 0.9f, 1.0f, 0.5f, true},
    };
    for (const Case &c : cases) {
        img_free(selectionmap);
        selectionmap = c.old < 0.0f ? nullptr : constant(c.old);
        const uint32_t before = events();
        view_selapply(constant(c.pending), c.mode, c.opacity, slot);
        ASSERT_NE(selectionmap, nullptr);
        EXPECT_NEAR(((const float *)selectionmap->pixels)[1234], c.want, 1e-6) << "mode " << c.mode;
        ASSERT_EQ(events(), before + 1);
        const event &e = event_ring[before % event_slots];
        EXPECT_EQ(e.type, event_rasterselection);
        EXPECT_EQ(e.aux, slot);
        EXPECT_EQ(e.oldsize > 0, c.oldblob) << "mode " << c.mode;
        // Undo puts back the map before, or none.
        ASSERT_EQ(project_applystate(1, e.type, e.aux, (int32_t)e.oldsize, e.olddata), 1);
        if (c.old < 0.0f)
            EXPECT_EQ(selectionmap, nullptr);
        else
            EXPECT_NEAR(((const float *)selectionmap->pixels)[1234], c.old, 2e-3);
    }
}

// The 4-connected cells within r of the start's height, by a plain search.
std::vector<uint8_t> component(const std::vector<float> &v, int w, int h, int sx, int sy, float r)
{
    std::vector<uint8_t> in(v.size(), 0);
    const float h0 = v[(size_t)sy * w + sx];
    std::queue<std::pair<int, int>> q;
    q.push({sx, sy});
    in[(size_t)sy * w + sx] = 1;
    while (!q.empty()) {
        auto [x, y] = q.front();
        q.pop();
        const int nb[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
        for (const auto &n : nb) {
            if (n[0] < 0 || n[1] < 0 || n[0] >= w || n[1] >= h)
                continue;
            size_t i = (size_t)n[1] * w + n[0];
            if (!in[i] && std::fabs(v[i] - h0) <= r) {
                in[i] = 1;
                q.push({n[0], n[1]});
            }
        }
    }
    return in;
}

TEST_F(Selection, ContiguousFillTakesExactlyTheComponent)
{
    const int w = 300, h = 200;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int round = 0; round < 6; round++) {
        // A smooth field: a few random waves.
        std::vector<float> v((size_t)w * h);
        float a[4][3];
        for (auto &k : a)
            k[0] = 0.01f + 0.05f * u(rng), k[1] = 0.01f + 0.05f * u(rng), k[2] = 6.0f * u(rng);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                float s = 0.0f;
                for (auto &k : a)
                    s += std::sin(k[0] * x + k[2]) * std::cos(k[1] * y - k[2]);
                v[(size_t)y * w + x] = 0.5f + 0.12f * s;
            }
        image *canvas = img_allocfloat("canvas", w, h);
        memcpy(canvas->pixels, v.data(), v.size() * sizeof(float));
        const int sx = (int)(u(rng) * w), sy = (int)(u(rng) * h);
        const float h0 = v[(size_t)sy * w + sx], r = 0.02f + 0.1f * u(rng);
        image *sel = view_selcontiguous(canvas, sx, sy, h0, r, 0);
        ASSERT_NE(sel, nullptr);
        const std::vector<uint8_t> in = component(v, w, h, sx, sy, r);
        const float *s = (const float *)sel->pixels;
        // Nothing outside the component is selected. The fill writes
        // 1 - |v - h0| / r and is thresholded at 0.001: where a cell's whole
        // 3 x 3 window is over that level the mask is 1 and the value the
        // ramps' product ((v - h0 + r) / r times (h0 + r - v) / r); at the
        // mask's edge it is a share of it.
        auto over = [&](int x, int y) {
            if (x < 0 || y < 0 || x >= w || y >= h)
                return true;
            const size_t i = (size_t)y * w + x;
            return in[i] && 1.0f - std::fabs(v[i] - h0) / r >= 0.001f;
        };
        int wrong = 0, core = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const size_t i = (size_t)y * w + x;
                const float ramp = std::clamp((v[i] - (h0 - r)) / r, 0.0f, 1.0f) *
                                   std::clamp(((h0 + r) - v[i]) / r, 0.0f, 1.0f);
                bool full = true;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++)
                        full = full && over(x + dx, y + dy);
                core += full;
                if (!in[i] ? s[i] != 0.0f : full ? std::fabs(s[i] - ramp) > 4e-6f : s[i] > ramp + 4e-6f)
                    wrong++;
            }
        EXPECT_GT(core, 0);
        EXPECT_EQ(wrong, 0) << "round " << round << " start " << sx << "," << sy << " r " << r;
        // The height range takes every cell of the canvas within r.
        image *range = view_selrange(canvas, h0, r, 0);
        int missing = 0;
        for (size_t i = 0; i < v.size(); i++)
            if ((std::fabs(v[i] - h0) < r * 0.999f) && !(((const float *)range->pixels)[i] > 0.0f))
                missing++;
            else if (std::fabs(v[i] - h0) > r && ((const float *)range->pixels)[i] != 0.0f)
                missing++;
        EXPECT_EQ(missing, 0) << "round " << round;
        img_free(range);
        img_free(sel);
        img_free(canvas);
    }
}

TEST_F(Selection, ContiguousFillStaysOnItsSideAndOnTheCanvas)
{
    // Two plateaus at 0.5 split by a ridge at 0.9: the same height further
    // on is not reached.
    const int w = 40, h = 10;
    image *canvas = img_allocfloat("canvas", w, h);
    float *v = (float *)canvas->pixels;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            v[y * w + x] = x == 20 ? 0.9f : 0.5f;
    image *sel = view_selcontiguous(canvas, 3, 4, 0.5f, 0.1f, 1);
    ASSERT_NE(sel, nullptr);
    const float *s = (const float *)sel->pixels;
    EXPECT_EQ(s[4 * w + 10], 1.0f);
    EXPECT_EQ(s[4 * w + 30], 0.0f);
    // Solid: 0 or 1 except on the anti-aliased edge next to the ridge.
    for (int x = 0; x < w; x++)
        if (x < 19 || x > 21)
            EXPECT_TRUE(s[4 * w + x] == 0.0f || s[4 * w + x] == 1.0f) << x;
    img_free(sel);
    // A start on the far edge (x = width, y = height) fills nothing.
    const int starts[][2] = {{w, 0}, {0, h}, {w, h}, {-1, 2}};
    for (const auto &st : starts) {
        testlog_capture local;
        sys_statustext[0] = 0;
        EXPECT_EQ(view_selcontiguous(canvas, st[0], st[1], 0.5f, 0.1f, 0), nullptr);
        EXPECT_EQ(local.count("selected nothing"), 1);
    }
    img_free(canvas);
}

TEST_F(Selection, HeightRangeSolidIsZeroOrOne)
{
    const int w = 64, h = 4;
    image *canvas = img_allocfloat("canvas", w, h);
    float *v = (float *)canvas->pixels;
    for (int i = 0; i < w * h; i++)
        v[i] = (float)(i % w) / (w - 1);
    image *sel = view_selrange(canvas, 0.5f, 0.1f, 1);
    ASSERT_NE(sel, nullptr);
    int edge = 0;
    for (int x = 0; x < w; x++) {
        float s = ((const float *)sel->pixels)[2 * w + x];
        if (s != 0.0f && s != 1.0f)
            edge++;
    }
    EXPECT_LE(edge, 4); // two cells on either side of the band at most
    img_free(sel);
    img_free(canvas);
}

TEST_F(Selection, PickOnTheFarEdgeSelectsNothing)
{
    project.pixelwidth = 120;
    project_canvas.img = img_allocfloat("canvas", 120, 60);
    memset(project_canvas.img->pixels, 0, 120 * 60 * sizeof(float));
    selection_tool = 6;
    const uint32_t before = events();
    moveto(12.0f, 3.0f); // x = width exactly
    frame(key_mouseleft, 1, 0);
    view_selpick[0] = 12.0f;
    view_selpick[1] = 3.0f;
    frame(key_mouseleft, 0, 1);
    EXPECT_EQ(events(), before);
    EXPECT_EQ(view_selshape, 0);
    EXPECT_GE(log.count("selected nothing"), 1);
    // The middle of the same flat canvas selects all of it.
    moveto(6.0f, 3.0f);
    frame(key_mouseleft, 1, 0);
    frame(key_mouseleft, 0, 1);
    ASSERT_EQ(events(), before + 1);
    EXPECT_NEAR(sum(selectionmap), 7200.0, 1e-3);
}

// The contiguous fill against scipy.ndimage.label on smooth random fields
// made by the reference script: the selected cells are exactly the labelled
// component that holds the start (three of them start on corners), and
// inside it, away from the threshold's soft edge, each value is the product
// of the two ramps around h0 within a millionth.
TEST_F(Selection, ContiguousFillMatchesScipyLabel)
{
    testfolder work{"selscipy"};
    const std::vector<fixture_record> cases =
        fixtures_make(work.path.string(), {"fill", work.path.string(), "8", "68"}, "../view/selection_scipy.py");
    ASSERT_EQ(cases.size(), 8u) << "/usr/bin/python3 with python3-scipy is needed";
    const int w = 300, h = 200;
    for (const fixture_record &c : cases) {
        const int sx = std::stoi(c.fields.at(2)), sy = std::stoi(c.fields.at(3));
        const float r = std::stof(c.fields.at(4)), h0 = std::stof(c.fields.at(5));
        std::vector<float> v((size_t)w * h);
        std::vector<uint8_t> in((size_t)w * h);
        std::ifstream(c.fields.at(6), std::ios::binary).read((char *)v.data(), (std::streamsize)(v.size() * 4));
        std::ifstream(c.fields.at(7), std::ios::binary).read((char *)in.data(), (std::streamsize)in.size());
        ASSERT_EQ(v[(size_t)sy * w + sx], h0);
        image *canvas = img_allocfloat("canvas", w, h);
        memcpy(canvas->pixels, v.data(), v.size() * sizeof(float));
        image *sel = view_selcontiguous(canvas, sx, sy, h0, r, 0);
        ASSERT_NE(sel, nullptr);
        const float *s = (const float *)sel->pixels;
        // The mask is thresholded at 0.001 of the fill's 1 - |v - h0| / r:
        // a cell whose 3 x 3 window is all over it has the mask's full 1.
        auto over = [&](int x, int y) {
            if (x < 0 || y < 0 || x >= w || y >= h)
                return true;
            const size_t i = (size_t)y * w + x;
            return in[i] && 1.0 - std::fabs((double)v[i] - h0) / r >= 0.001;
        };
        int outside = 0, off = 0, core = 0, selected = 0;
        double worst = 0.0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const size_t i = (size_t)y * w + x;
                const double product = std::clamp(((double)v[i] - (h0 - (double)r)) / r, 0.0, 1.0) *
                                       std::clamp(((h0 + (double)r) - v[i]) / r, 0.0, 1.0);
                selected += s[i] > 0.0f;
                if (!in[i]) {
                    outside += s[i] != 0.0f;
                    continue;
                }
                bool full = true;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++)
                        full = full && over(x + dx, y + dy);
                if (full) {
                    core++;
                    worst = std::max(worst, std::fabs(s[i] - product));
                } else if (s[i] > product + 1e-6) {
                    off++;
                }
            }
        const std::string what = "case " + c.fields.at(1) + " start " + std::to_string(sx) + "," +
                                 std::to_string(sy) + " r " + c.fields.at(4);
        EXPECT_EQ(outside, 0) << what;
        EXPECT_EQ(off, 0) << what;
        EXPECT_GT(core, 0) << what;
        EXPECT_LE(worst, 1e-6) << what;
        char text[32];
        snprintf(text, sizeof(text), "%.3g", worst);
        RecordProperty("worst" + c.fields.at(1), text);
        img_free(sel);
        img_free(canvas);
    }
}

// Filled polygons against shapely's area: star-shaped outlines of up to 23
// window points, cast onto the layer and filled at the canvas resolution,
// here 600 x 300 (0.6 canvas pixels a window pixel). The ring repeats its
// first point, as the outlines the tool draws do.
TEST_F(Selection, PolygonAreaMatchesShapely)
{
    testfolder work{"selshapely"};
    const std::vector<fixture_record> cases =
        fixtures_make(work.path.string(), {"polygon", work.path.string(), "12", "68"}, "../view/selection_scipy.py");
    ASSERT_GE(cases.size(), 8u) << "/usr/bin/python3 with python3-shapely is needed";
    project.pixelwidth = 600;
    project.pixelheight = 300;
    for (const fixture_record &c : cases) {
        const double area = c.num(2) * 0.6 * 0.6;
        const int n = std::stoi(c.fields.at(3));
        ASSERT_EQ((int)c.fields.size(), 4 + 2 * n);
        std::vector<std::array<float, 2>> ring(n + 1);
        for (int k = 0; k < n; k++)
            ring[k] = {(float)c.num(4 + 2 * k), (float)c.num(5 + 2 * k)};
        ring[n] = ring[0];
        image *fill = view_selfillpolygon((const float(*)[2])ring.data(), n + 1);
        ASSERT_NE(fill, nullptr);
        EXPECT_NEAR(sum(fill), area, 0.01 * area) << "polygon " << c.fields.at(1) << " of " << n << " points";
        char text[32];
        snprintf(text, sizeof(text), "%.4f", sum(fill) / area - 1.0);
        RecordProperty("error" + c.fields.at(1), text);
        img_free(fill);
    }
}

} // namespace
