// The along-paths preview on the recording call table: when it is built and
// thrown away (target and paths-layer, crop, selection, Null mode), what it
// keeps of the curves, the band's geometry and texture coordinates on a
// straight path, the Double-Path pairing, a scale of 0, and the band
// against the layer "genrasteralongpaths" makes from the same paths,
// rasterised independently (python3 numpy, alongpreview_iou.py).
#include "viewfixture.h"

#include "testchild.h"
#include "testfolder.h"

#include "geom/contour.h"
#include "geom/poly.h"
#include "project/alongpaths.h"
#include "project/transform.h"
#include "render/draw.h"
#include "render/texture.h"
#include "view/alongpreview.h"
#include "view/canvasinstall.h"

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// A copy of one texture upload the preview asks for, kept whole so a test can still read its name,
// clamp flag and bytes after the preview has freed or rebuilt its textures.
struct ap_upload {
    std::string name;
    int clamp;
    int width, height, bpp;
    std::vector<uint8_t> pixels;
};
// One entry per upload since SetUp, in call order; entry i was answered with slot ap_firstslot +
// i.
std::vector<ap_upload> ap_uploads;
// The slots handed to the free hook, in call order, so a test can check that both preview textures
// were freed and in which order.
std::vector<int> ap_frees;
// Fake slots are numbered from here so a test can tell which upload a strip has bound: the first
// upload is 700 and the second is 701.
constexpr int ap_firstslot = 700;

// Records the upload by copying width * height * bytesperpixel bytes and returns the next fake
// slot; for example, the second call returns 700 + 2 - 1 = 701.
int ap_recordupload(const char *name, const image *img, int clamp)
{
    ap_uploads.push_back({name, clamp, img->width, img->height, img->bytesperpixel,
                          std::vector<uint8_t>((const uint8_t *)img->pixels, (const uint8_t *)img->pixels +
                                               (size_t)img->width * img->height * img->bytesperpixel)});
    return ap_firstslot + (int)ap_uploads.size() - 1;
}
void ap_recordfree(int slot) { ap_frees.push_back(slot); }
// Captures the real upload hook at static initialisation, before any SetUp replaces it, so that
// TearDown can put it back.
int (*const ap_realupload)(const char *, const image *, int) = view_alonguploadtexture;

// A knot of a curve: its point and both handles, in the layer's unit space.
struct ap_knot {
    float x, y, h1x, h1y, h2x, h2y;
};
// A knot whose two handles both lie on its point; every fixture path below is built from these
// unless it sets its own handles.
ap_knot corner(float x, float y) { return {x, y, x, y, x, y}; }

// Swaps the preview's texture hooks for the recorders and builds layers directly in the project,
// so each test drives the preview one frame at a time and inspects what was drawn and uploaded.
class AlongPreview : public ViewProject {
public:
    // Several tests call SetUp again for each row of a case table, so everything the preview keeps
    // between frames is reset here and not only at construction.
    void SetUp() override
    {
        ViewProject::SetUp();
        ap_uploads.clear();
        ap_frees.clear();
        view_alonguploadtexture = ap_recordupload;
        view_freetexture = ap_recordfree;
        // The hooks are swapped first, so any preview left by an earlier case is freed through the
        // recorder and not through the renderer.
        view_alongpreviewfree();
        alongpaths_source = -1;
        // Drops the frees that the cleanup above recorded, so a test counts only its own.
        ap_frees.clear();
        alongpath = {};
    }
    void TearDown() override
    {
        // Frees while the recorders are still installed, and only then restores the real upload
        // and free functions.
        view_alongpreviewfree();
        alongpaths_source = -1;
        view_alonguploadtexture = ap_realupload;
        view_freetexture = r_freetexture;
        ViewProject::TearDown();
    }
    // A paths-layer centred at (cx, cy) of size w x h.
    static int paths(const std::vector<std::vector<ap_knot>> &curves, const std::vector<int> &closed, float cx,
                     float cy, float w, float h)
    {
        // Each curve gets its knots through path_prependknot, which takes only the point; the
        // handles are written into the knot afterwards.
        int s = project_layeralloc(layer_paths);
        path *p = path_new();
        for (size_t c = 0; c < curves.size(); c++) {
            int d = path_newcurve(p);
            for (const ap_knot &k : curves[c]) {
                const float pt[3] = {k.x, k.y, 0.0f};
                int n = path_prependknot(p, d, pt);
                p->knots[n].h1[0] = k.h1x, p->knots[n].h1[1] = k.h1y;
                p->knots[n].h2[0] = k.h2x, p->knots[n].h2[1] = k.h2y;
            }
            // A curve with no entry in closed is left open, so passing {} makes every curve open.
            p->curves[d].closed = c < closed.size() ? closed[c] : 0;
        }
        project_layer &l = project.layers[s];
        l.data.pth = p;
        // The knots are in unit space and the layer's position and size place them: with w = 10
        // and cx = 6, a knot at x = -0.5 lands at 1 and one at 0.5 lands at 11.
        l.pos[0] = cx, l.pos[1] = cy;
        l.size[0] = w, l.size[1] = h;
        return s;
    }
    // A raster-layer of w x h units whose image is iw x ih pixels of value.
    static int raster(float w, float h, int iw, int ih, float value)
    {
        int s = project_layeralloc(layer_raster);
        image *img = img_allocfloat("along", iw, ih);
        // One float per pixel is filled, so every pixel of the image holds value.
        std::fill((float *)img->pixels, (float *)img->pixels + iw * ih, value);
        project_layer &l = project.layers[s];
        l.data.img = img;
        l.size[0] = w, l.size[1] = h;
        return s;
    }
    // The target selected and the panel on.
    static void target(int slot, int mode)
    {
        alongpath.layer = slot;
        project_selectedlayer = slot;
        alongpath.mode = mode;
    }
    static void frame()
    {
        // The recorder is cleared before each frame, so a test only ever sees what the last frame
        // drew.
        vrec.clear();
        view_alongpreview();
    }
    static std::vector<const vrec_prim *> bands()
    {
        // Strips come first; the Double-Path band is drawn as a plain triangle list and is
        // appended after them.
        std::vector<const vrec_prim *> out = vrec.of(r_trianglestrip);
        for (const vrec_prim *p : vrec.of(r_triangles))
            out.push_back(p);
        return out;
    }
    // A straight path of length 10 along x at y = 3, from x = 1.
    static int straightpath()
    {
        // Two corner knots at -0.5 and 0.5 on a layer 10 wide centred at (6, 3) give the segment
        // from (1, 3) to (11, 3).
        return paths({{corner(-0.5f, 0.0f), corner(0.5f, 0.0f)}}, {0}, 6.0f, 3.0f, 10.0f, 2.0f);
    }
};

// -------------------------------------------------------------- lifecycle

TEST_F(AlongPreview, NothingWithoutAPathsLayerBelowTheTarget)
{
    struct Case {
        const char *what;
        std::vector<int> below; // layer types from slot 0 up, then the target
    } cases[] = {
        {"the target at slot 0", {}},
        {"only raster-layers below", {layer_raster, layer_raster}},
    };
    for (const Case &c : cases) {
        SetUp();
        for (int type : c.below)
            type == layer_raster ? raster(1, 1, 4, 4, 1.0f) : straightpath();
        const int t = raster(2, 1, 8, 4, 1.0f);
        // A paths-layer above the target is not below it.
        straightpath();
        target(t, 1);
        // Three frames show that nothing is built on later frames either, not just on the frame
        // that would have built it.
        for (int f = 0; f < 3; f++) {
            frame();
            EXPECT_TRUE(vrec.primitives.empty()) << c.what;
        }
        EXPECT_FALSE(alongpaths_built) << c.what;
        EXPECT_EQ(alongpaths_source, -1) << c.what;
        EXPECT_TRUE(ap_uploads.empty()) << c.what;
        // Lacking a source does not turn the mode to Null; only a change of selection does that.
        EXPECT_EQ(alongpath.mode, 1) << c.what;
    }
}

TEST_F(AlongPreview, BuiltOnTheFirstFrameDrawnFromTheSecond)
{
    const int p = straightpath();
    const int t = raster(2, 1, 8, 4, 1.0f);
    target(t, 1);
    // The preview is built in one frame and drawn from the next.
    frame();
    EXPECT_TRUE(vrec.primitives.empty()) << "the build frame draws nothing";
    ASSERT_TRUE(alongpaths_built);
    EXPECT_EQ(alongpaths_source, p);
    ASSERT_EQ(ap_uploads.size(), 2u);
    EXPECT_EQ(ap_uploads[0].name, "alongwrap");
    EXPECT_EQ(ap_uploads[0].clamp, 1);
    EXPECT_EQ(ap_uploads[1].name, "alongclamp");
    EXPECT_EQ(ap_uploads[1].clamp, 0);
    EXPECT_EQ(alongpaths_tex[0], ap_firstslot);
    EXPECT_EQ(alongpaths_tex[1], ap_firstslot + 1);
    // The layer's 8 x 4 image inside a border of zeros, in the two greys.
    const ap_upload &u = ap_uploads[0];
    // The 8 x 4 image gains one pixel of border on each side: 8 + 2 = 10 and 4 + 2 = 6, with three
    // bytes per pixel.
    ASSERT_EQ(u.width, 10);
    ASSERT_EQ(u.height, 6);
    ASSERT_EQ(u.bpp, 3);
    // The corner at (0, 0) lies in the border, whose zeros become 191; the layer's 1s at (1, 1)
    // become 102, and (9, 5) is the opposite border corner.
    EXPECT_EQ(u.pixels[0], 191);
    EXPECT_EQ(u.pixels[(1 * 10 + 1) * 3], 102);
    EXPECT_EQ(u.pixels[(5 * 10 + 9) * 3], 191);
    frame();
    // The second frame draws one strip for the band and one line strip for the path's outline.
    EXPECT_EQ(vrec.of(r_trianglestrip).size(), 1u);
    EXPECT_EQ(vrec.of(r_linestrip).size(), 1u);
    EXPECT_EQ(ap_uploads.size(), 2u) << "kept, not built again";
}

// The texture shows the layer as the canvas does: mirrored, cropped and
// inverted, a text-layer's rendered text as heights, inside a border of 0.
TEST_F(AlongPreview, TheTextureShowsTheLayerAsItIsShown)
{
    // Each expected high pixel is the layer's single 1 moved by one pixel of border: the image
    // pixel (0, 0) lands at (1, 1) when plain, at column 4 when mirrored in X (4 - 1 - 0 + 1), and
    // at row 2 when mirrored in Y.
    struct Case {
        const char *what;
        uint32_t flags;
        float crop[4];
        bool text;
        int width, height; // of the texture
        std::vector<std::array<int, 2>> high; // texture pixels of the layer's 1s
    } cases[] = {
        {"plain", 0, {0, 0, 1, 1}, false, 6, 4, {{1, 1}}},
        {"mirrored in X", layer_mirrorx, {0, 0, 1, 1}, false, 6, 4, {{4, 1}}},
        {"mirrored in Y", layer_mirrory, {0, 0, 1, 1}, false, 6, 4, {{1, 2}}},
        {"inverted", layer_invert, {0, 0, 1, 1}, false, 6, 4, {{2, 1}, {3, 1}, {4, 1}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}},
        // The upper left quarter: layer y runs up, image rows down.
        {"cropped", 0, {0, 0.5f, 0.5f, 1}, false, 4, 3, {{1, 1}}},
        {"a text-layer", 0, {0, 0, 1, 1}, true, 6, 4, {{1, 1}}},
    };
    for (const Case &c : cases) {
        SetUp();
        straightpath();
        int t;
        if (c.text) {
            t = textlayer("Kerf", 0);
            image *img = img_alloc("txt", 4, 2, 3);
            // Only the first pixel's three bytes are set to 255, and that pixel is expected to be
            // the only high one, at (1, 1).
            memset(img->pixels, 255, 3);
            text_objects[project.layers[t].data.text].img = img;
            project.layers[t].size[0] = 2, project.layers[t].size[1] = 1;
        } else {
            t = raster(2, 1, 4, 2, 0.0f);
            ((float *)project.layers[t].data.img->pixels)[0] = 1.0f;
        }
        // Flags and crop are set after the layer is made but before the first frame, so the build
        // already sees them.
        project.layers[t].flags = c.flags;
        memcpy(project.layers[t].crop, c.crop, sizeof(c.crop));
        target(t, 1);
        frame();
        ASSERT_EQ(ap_uploads.size(), 2u) << c.what;
        for (const ap_upload &u : ap_uploads) {
            ASSERT_EQ(u.width, c.width) << c.what;
            ASSERT_EQ(u.height, c.height) << c.what;
            for (int y = 0; y < u.height; y++)
                for (int x = 0; x < u.width; x++) {
                    bool high = false;
                    for (const auto &h : c.high)
                        high |= h[0] == x && h[1] == y;
                    // Only the first byte of each three-byte pixel is compared.
                    EXPECT_EQ(u.pixels[((size_t)y * u.width + x) * 3], high ? 102 : 191)
                        << c.what << " " << x << "," << y;
                }
        }
        // The two uploads differ only in their clamp flag; their pixels are the same.
        EXPECT_EQ(ap_uploads[0].pixels, ap_uploads[1].pixels) << c.what;
    }
}

TEST_F(AlongPreview, ALayerWithoutAnImageGetsAPlainBand)
{
    straightpath();
    const int t = raster(2, 1, 8, 4, 1.0f);
    // The image is freed and its pointer cleared, so the layer exists but has nothing to upload.
    img_free(project.layers[t].data.img);
    project.layers[t].data.img = nullptr;
    target(t, 1);
    frame();
    EXPECT_TRUE(log.contains("no image of layer"));
    EXPECT_TRUE(ap_uploads.empty());
    frame();
    const auto strips = vrec.of(r_trianglestrip);
    ASSERT_FALSE(strips.empty());
    // With nothing uploaded, the band is still drawn, with no texture bound.
    EXPECT_EQ(strips[0]->state.textures[0], -1);
}

TEST_F(AlongPreview, DrawState)
{
    struct Case {
        int repeat;
        int texture; // slot index bound for the band
    } cases[] = {{0, ap_firstslot}, {1, ap_firstslot + 1}};
    for (const Case &c : cases) {
        SetUp();
        const int p = straightpath();
        // The rotation and depth of the paths-layer must show up in the outline's modelview.
        project.layers[p].rotation = 30.0f;
        project.layers[p].pos[2] = 0.25f;
        const int t = raster(2, 1, 8, 4, 1.0f);
        target(t, 1);
        alongpath.repeat = c.repeat;
        frame();
        frame();
        const auto strips = vrec.of(r_trianglestrip);
        ASSERT_FALSE(strips.empty());
        for (const vrec_prim *s : strips) {
            const vrec_state &b = s->state;
            EXPECT_EQ(b.caps[vcap_depthtest], 0);
            EXPECT_EQ(b.caps[vcap_blend], 1);
            EXPECT_EQ(b.blendsrc, 0x0306) << "multiplied over the view";
            EXPECT_EQ(b.blenddst, 0x0300);
            EXPECT_EQ(b.textures[0], c.texture);
            EXPECT_FLOAT_EQ(b.linewidth, 1.5f);
            for (const view_vertex &v : s->verts)
                EXPECT_EQ(v.a, 51);
        }
        const auto lines = vrec.of(r_linestrip);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]->state.blendsrc, vgl_srcalpha);
        EXPECT_EQ(lines[0]->state.blenddst, vgl_oneminussrcalpha);
        EXPECT_EQ(lines[0]->state.textures[0], -1);
        // In the paths-layer's frame: placed and turned as the layer.
        const double *m = lines[0]->modelview;
        EXPECT_NEAR(m[12], 6.0, 1e-6);
        EXPECT_NEAR(m[13], 3.0, 1e-6);
        EXPECT_NEAR(m[14], 0.25, 1e-6);
        EXPECT_NEAR(m[1], -std::sin(30.0 * M_PI / 180.0), 1e-6);
        // After the preview draws, depth testing is back on and the matrix stack is back to a
        // single entry.
        EXPECT_EQ(vrec.state.caps[vcap_depthtest], 1);
        EXPECT_EQ(vrec.stack.size(), 1u);
    }
}

TEST_F(AlongPreview, CurvesOfOneAndTwoVerticesStayUnreduced)
{
    // On a layer 0.08 wide a curve is sampled at its knots only, so the
    // vertex counts are the knot counts; three collinear ones are thinned.
    paths({{corner(0.0f, 0.0f)},
           {corner(-0.5f, 0.0f), corner(0.5f, 0.2f)},
           {corner(-0.5f, 0.0f), corner(0.0f, 0.0f), corner(0.5f, 0.0f)}},
          {}, 6.0f, 3.0f, 0.08f, 0.05f);
    // The target is kept tiny as well, 0.02 by 0.01.
    const int t = raster(0.02f, 0.01f, 8, 4, 1.0f);
    target(t, 1);
    frame();
    ASSERT_TRUE(alongpaths_built);
    ASSERT_EQ(alongpaths_preview.counts.size(), 3u);
    // A curve of one knot and a curve of two knots pass through unchanged, while the three
    // collinear knots of the last curve come out as two vertices.
    EXPECT_EQ(alongpaths_preview.counts[0], 1u);
    EXPECT_EQ(alongpaths_preview.counts[1], 2u);
    EXPECT_EQ(alongpaths_preview.counts[2], 2u);
    EXPECT_TRUE(log.contains("generated 1 verts for path[000] (1 raw)"));
    EXPECT_TRUE(log.contains("generated 2 verts for path[001] (2 raw)"));
    EXPECT_TRUE(log.contains("generated 2 verts for path[002] (3 raw)"));
    // The second curve runs from (-0.5, 0) to (0.5, 0.2) in unit space; on a layer 0.08 by 0.05
    // that is 0.08 by 0.2 * 0.05 = 0.01, so its length is hypot(0.08, 0.01).
    EXPECT_NEAR(alongpaths_preview.lengths[1], std::hypot(0.08, 0.01), 1e-6);
    frame();
    // The lone vertex has neither band nor outline.
    EXPECT_EQ(vrec.of(r_trianglestrip).size(), 2u);
    const auto lines = vrec.of(r_linestrip);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->verts.size(), 2u);
}

TEST_F(AlongPreview, OnlyACropAreaChangeRebuilds)
{
    struct Case {
        const char *what;
        float crop[4];
        bool rebuilt;
    } cases[] = {
        {"moved, same area", {0.2f, 0.1f, 0.7f, 0.6f}, false},
        {"area changed by 0.00005", {0.0f, 0.0f, 1.0f, 0.99995f}, false},
        {"area changed by 0.0002", {0.0f, 0.0f, 1.0f, 0.9998f}, true},
    };
    for (const Case &c : cases) {
        SetUp();
        straightpath();
        const int t = raster(2, 1, 8, 4, 1.0f);
        float *crop = project.layers[t].crop;
        const float start[4] = {0.1f, 0.1f, 0.6f, 0.6f};
        // Only the moved case starts from the 0.5 by 0.5 crop; the other rows start from the
        // layer's own crop, and their named area changes are measured against it.
        if (!c.rebuilt && c.crop[0] > 0.0f)
            memcpy(crop, start, sizeof(start));
        target(t, 1);
        frame();
        frame();
        memcpy(crop, c.crop, sizeof(c.crop));
        // The frame that notices the change still draws the old preview, then frees both of its
        // textures.
        frame();
        EXPECT_FALSE(bands().empty()) << c.what << ": drawn in the frame that sees the change";
        EXPECT_EQ(!alongpaths_built, c.rebuilt) << c.what;
        EXPECT_EQ(ap_frees.size(), c.rebuilt ? 2u : 0u) << c.what;
        EXPECT_EQ(log.contains("alongpaths_crop changed..."), c.rebuilt) << c.what;
        frame();
        // The rebuild happens on the following frame, which makes two more uploads (4 in all) and
        // draws nothing, just like a first build.
        EXPECT_EQ(ap_uploads.size(), c.rebuilt ? 4u : 2u) << c.what;
        EXPECT_EQ(bands().empty(), c.rebuilt) << c.what << ": the rebuild frame draws nothing";
    }
}

TEST_F(AlongPreview, AnotherSelectionTurnsTheModeToNull)
{
    const int p = straightpath();
    const int t = raster(2, 1, 8, 4, 1.0f);
    target(t, 2);
    frame();
    frame();
    project_selectedlayer = p;
    // The frame that sees the new selection still draws and turns the mode to 0; the preview is
    // only freed on the frame after that.
    frame();
    EXPECT_EQ(alongpath.mode, 0);
    EXPECT_FALSE(vrec.of(r_linestrip).empty()) << "this frame still draws";
    frame();
    EXPECT_TRUE(vrec.primitives.empty());
    EXPECT_FALSE(alongpaths_built);
    EXPECT_EQ(alongpaths_source, -1);
    // Both textures are freed, in the order they were uploaded.
    EXPECT_EQ(ap_frees, (std::vector<int>{ap_firstslot, ap_firstslot + 1}));
    EXPECT_EQ(alongpaths_tex[0], -1);
    EXPECT_EQ(alongpaths_tex[1], -1);
}

// ------------------------------------------------------------------ band

// The strip's vertex pairs on the straight path from (1, 3) to (11, 3):
// x of the pair, its along coordinate and the two across offsets.
struct ap_pairpoint {
    // For each pair: x is in world units, y0 and y1 are offsets from the path in the layer's
    // frame, and t0 and t1 are the across texture coordinates of the pair's two vertices.
    double x, along, y0, y1, t0, t1;
};
// The strip alternates the two sides of the band, so vertices 2k and 2k+1 share their x and their
// along coordinate; axis chooses whether that along coordinate is u or v.
std::vector<ap_pairpoint> ap_pairs(const vrec_prim &strip, int axis)
{
    std::vector<ap_pairpoint> out;
    // The i + 1 < size test skips a trailing vertex that has no partner.
    for (size_t i = 0; i + 1 < strip.verts.size(); i += 2) {
        const view_vertex &a = strip.verts[i], &b = strip.verts[i + 1];
        EXPECT_NEAR(a.x, b.x, 1e-5);
        const double along = axis ? a.v : a.u;
        EXPECT_NEAR(along, axis ? b.v : b.u, 1e-6);
        // The vertices are in the paths-layer's frame centred at x = 6, so a vertex at -5 becomes
        // x = 1, the path's start.
        out.push_back({a.x + 6.0, along, a.y, b.y, axis ? a.u : a.v, axis ? b.u : b.v});
    }
    return out;
}

TEST_F(AlongPreview, FourRepetitionsOnLengthTen)
{
    straightpath();
    const int t = raster(2, 1, 8, 4, 1.0f);
    target(t, 1);
    // A reps value of 4.9 gives four copies, so each copy is 10 / 4 = 2.5 long, and the layer's
    // 2:1 shape makes it 1.25 high.
    alongpath.byreps = 1, alongpath.reps = 4.9f; // used truncated
    alongpath.repeat = 1;
    frame();
    frame();
    std::vector<ap_pairpoint> pairs;
    for (const vrec_prim *s : vrec.of(r_trianglestrip))
        for (const ap_pairpoint &q : ap_pairs(*s, 0))
            pairs.push_back(q);
    // r_w 2.5: the copies start where the coordinate is whole, every 2.5;
    // centred, the first starts at (10 - 2.5) / 2 = 3.75 from the start.
    ASSERT_GE(pairs.size(), 5u);
    for (const ap_pairpoint &q : pairs) {
        // For example, at x = 4.75 the distance from the start is 3.75, so u = 0 and along must be
        // a whole number there.
        const double u = (q.x - 1.0 - 3.75) / 2.5;
        EXPECT_NEAR(q.along - u, std::round(q.along - u), 1e-4) << "at x " << q.x;
        // r_h 1.25, centred on the path.
        EXPECT_NEAR(q.y1 - q.y0, 1.25, 1e-5);
        EXPECT_NEAR(q.y0 + q.y1, 0.0, 1e-5);
    }
    int whole = 0;
    for (const ap_pairpoint &q : pairs)
        whole += std::fabs(q.along - std::round(q.along)) < 1e-6;
    // Each of the 4 copies must begin at a vertex pair whose along coordinate is exactly whole.
    EXPECT_GE(whole, 4) << "the strip is cut where each copy starts";
}

TEST_F(AlongPreview, DefaultOffsetCentresAShortLayer)
{
    struct Case {
        const char *what;
        int axis, reverse;
        float w, h;       // of the layer
        double at0, at1;  // distance from the start where along is 0 and 1
        double t0, t1;    // across coordinates of the pair's vertices
        double y0, y1;
    } cases[] = {
        {"X along", 0, 0, 2.0f, 1.0f, 4.0, 6.0, 1.0, 0.0, -0.5, 0.5},
        {"reversed", 0, 1, 2.0f, 1.0f, 6.0, 4.0, 0.0, 1.0, -0.5, 0.5},
        {"Y along", 1, 0, 0.5f, 3.0f, 3.5, 6.5, 0.0, 1.0, -0.25, 0.25},
    };
    for (const Case &c : cases) {
        SetUp();
        straightpath();
        const int t = raster(c.w, c.h, 8, 4, 1.0f);
        target(t, 1);
        alongpath.axis = c.axis;
        alongpath.reverse = c.reverse;
        frame();
        frame();
        const auto strips = vrec.of(r_trianglestrip);
        ASSERT_EQ(strips.size(), 1u) << c.what;
        const auto pairs = ap_pairs(*strips[0], c.axis);
        // The strip has vertices where the layer begins and ends, and the
        // coordinate runs linearly from the one to the other.
        const double slope = 1.0 / (c.at1 - c.at0);
        int ends = 0;
        for (const ap_pairpoint &q : pairs) {
            const double expect = (q.x - 1.0 - c.at0) * slope;
            EXPECT_NEAR(q.along, expect, 1e-4) << c.what << " at x " << q.x;
            ends += std::fabs(q.along) < 1e-9 || std::fabs(q.along - 1.0) < 1e-9;
            EXPECT_NEAR(q.y0, c.y0, 1e-5) << c.what;
            EXPECT_NEAR(q.y1, c.y1, 1e-5) << c.what;
            EXPECT_EQ(q.t0, c.t0) << c.what;
            EXPECT_EQ(q.t1, c.t1) << c.what;
        }
        EXPECT_GE(ends, 2) << c.what;
        // The strip covers the whole path from 1 to 11, even where along falls outside 0 to 1.
        EXPECT_NEAR(pairs.front().x, 1.0, 1e-5) << c.what;
        EXPECT_NEAR(pairs.back().x, 11.0, 1e-5) << c.what;
    }
}

TEST_F(AlongPreview, AnOddPolylineInDoublePathModeHasNoBand)
{
    // On a layer 2 high, the curves lie at y = -0.6, 0 and 0.6 in the paths-layer's frame.
    paths({{corner(-0.5f, -0.3f), corner(0.5f, -0.3f)},
           {corner(-0.5f, 0.0f), corner(0.5f, 0.0f)},
           {corner(-0.5f, 0.3f), corner(0.5f, 0.3f)}},
          {}, 6.0f, 3.0f, 10.0f, 2.0f);
    const int t = raster(2, 1, 8, 4, 1.0f);
    target(t, 2);
    frame();
    frame();
    const auto tris = vrec.of(r_triangles);
    ASSERT_EQ(tris.size(), 1u);
    ASSERT_FALSE(tris[0]->verts.empty());
    EXPECT_EQ(tris[0]->verts.size() % 3, 0u);
    // The band lies only between the curves at -0.6 and 0; the third curve has no partner and gets
    // no band.
    for (const view_vertex &v : tris[0]->verts) {
        EXPECT_GE(v.y, -0.6f - 1e-5f);
        EXPECT_LE(v.y, 0.0f + 1e-5f);
    }
    EXPECT_EQ(vrec.of(r_linestrip).size(), 3u) << "every path keeps its outline";
}

// A scale of 0 gives a repetition of no length: the mapping would divide by
// it in every strip. Only the outlines are drawn, and it is said once.
TEST_F(AlongPreview, ScaleFactorZeroDrawsOnlyTheOutlines)
{
    struct Case {
        const char *what;
        int mode;
        float scale;
        int repeat;
        float spacing;
    } cases[] = {
        {"single, scale 0", 1, 0.0f, 1, 0.5f},
        {"double, scale 0", 2, 0.0f, 0, 0.0f},
        {"single, negative scale", 1, -1.0f, 0, 0.0f},
        {"single, scale not a number", 1, NAN, 1, 0.0f},
    };
    // The log keeps its lines across rows, so the expected count goes up by one per row: each row
    // says it once, however many frames it runs.
    int said = 0;
    for (const Case &c : cases) {
        SetUp();
        paths({{corner(-0.5f, -0.3f), corner(0.5f, -0.3f)}, {corner(-0.5f, 0.0f), corner(0.5f, 0.0f)}}, {}, 6.0f,
              3.0f, 10.0f, 2.0f);
        const int t = raster(2, 1, 8, 4, 1.0f);
        target(t, c.mode);
        alongpath.scale = c.scale;
        alongpath.repeat = c.repeat;
        alongpath.spacing = c.spacing;
        // Four frames cover the build, the first draw and two more draws.
        for (int f = 0; f < 4; f++)
            frame();
        EXPECT_TRUE(bands().empty()) << c.what;
        EXPECT_EQ(vrec.of(r_linestrip).size(), 2u) << c.what;
        for (const vrec_prim &p : vrec.primitives)
            for (const view_vertex &v : p.verts)
                EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.u) && std::isfinite(v.v))
                    << c.what;
        EXPECT_EQ(log.count("only the paths are shown"), ++said) << c.what;
        // Back to a usable scale, the band returns at once.
        alongpath.scale = 1.0f;
        // A single frame is enough to bring the band back.
        frame();
        EXPECT_FALSE(bands().empty()) << c.what;
    }
}

// Past 8 repetitions a repeating coordinate would leave the renderer's
// 16-bit range: the strip starts again nearer 0.
TEST_F(AlongPreview, ManyRepetitionsKeepTheirCoordinatesSmall)
{
    straightpath();
    const int t = raster(2, 1, 8, 4, 1.0f);
    target(t, 1);
    // With 32 copies each copy is 10 / 32 = 0.3125 long, so the first starts (10 - 0.3125) / 2 =
    // 4.84375 from the start.
    alongpath.byreps = 1, alongpath.reps = 32.0f, alongpath.repeat = 1;
    frame();
    frame();
    const auto strips = vrec.of(r_trianglestrip);
    ASSERT_GT(strips.size(), 1u);
    double last = -1e9;
    for (const vrec_prim *s : strips)
        for (size_t i = 0; i < s->verts.size(); i += 2) {
            // Every u stays below 6 in size, even though more than 8 copies lie along the path.
            EXPECT_LT(std::fabs(s->verts[i].u), 6.0f);
            const double x = s->verts[i].x + 6.0 - 1.0;
            // Whole where a copy starts, 10 / 32 apart; centred, the first
            // starts (10 - 10 / 32) / 2 from the path's start.
            const double rw = 10.0 / 32.0, u = (x - (10.0 - rw) / 2.0) / rw;
            EXPECT_NEAR(s->verts[i].u - u, std::round(s->verts[i].u - u), 1e-3);
            // The distance from the start never goes back, across vertices or across strips.
            EXPECT_GE(x, last - 1e-6);
            last = x;
        }
}

// ----------------------------------------------- against the generator

// The curves of the generator's request, as the main window makes them.
contour *ap_requestpolys(int slot)
{
    const path *p = project.layers[slot].data.pth;
    // Pixels per unit at the project's scale; its inverse, the length of one pixel in units, is
    // passed to poly_vertdot.
    const float ppu = (float)project.ppi * project.scale;
    contour *k = cont_new();
    for (int32_t c = p->ctail; c != -1; c = p->curves[c].next) {
        int count = 0;
        float *v = path_curveverts(p, c, 0.05f, &count);
        // A curve that gives no vertices is skipped.
        if (!v)
            continue;
        for (int i = 0; i < count; i++)
            layer_localtoworld(v + 3 * i, v + 3 * i, slot);
        int m = count > 2 ? poly_vertdot(count, v, 0.9999f, 1.0f / ppu, 1e30f) : count;
        cont_addpoly(k, v, (uint32_t)m, (uint32_t)p->curves[c].closed, -1, "ap_requestpolys");
        sys_free(v);
    }
    return k;
}

// The generated layer's pixels above 0, placed back on the request's grid.
std::vector<uint8_t> ap_generate(int source, int target, int W, int H)
{
    layer_genrequest = {};
    layer_genrequestrecord &r = layer_genrequest;
    r.polylines = ap_requestpolys(source);
    r.centre[0] = 0.5f * project.size[0], r.centre[1] = 0.5f * project.size[1];
    r.size[0] = project.size[0], r.size[1] = project.size[1], r.size[2] = 1.0f;
    r.width = W, r.height = H, r.samples = 1.0f;
    alongpath.layer = target;
    layer_genkind = 6, layer_gendone = 0;
    // The generator takes its settings from alongpath_copy(), so alongpath.layer is set to the
    // target just before.
    layer_rasteralongpaths(alongpath_copy());
    std::vector<uint8_t> mask((size_t)W * H, 0);
    image *img = r.result;
    EXPECT_NE(img, nullptr);
    if (img) {
        // The request is centred on the project and as large as it, so x0 = lround(0) = 0 and y0 =
        // lround((size1 - size1) / size1 * H) = 0; the y offset is taken from the top because
        // image rows run downward.
        const int x0 = (int)std::lround((r.centre[0] - r.size[0] / 2) / project.size[0] * W);
        const int y0 = (int)std::lround((project.size[1] - (r.centre[1] + r.size[1] / 2)) / project.size[1] * H);
        EXPECT_EQ(img->width, (int)std::lround(r.size[0] / project.size[0] * W));
        for (int y = 0; y < img->height; y++)
            for (int x = 0; x < img->width; x++)
                if (((const float *)img->pixels)[(size_t)y * img->width + x] > 0.0f && y + y0 < H && x + x0 < W)
                    mask[(size_t)(y + y0) * W + x + x0] = 1;
    }
    img_free(img);
    // The record's pointer is cleared once the image is freed, and the generator state is reset,
    // so the next request starts clean.
    r.result = nullptr;
    layer_genkind = 0, layer_gendone = 0;
    return mask;
}

// The band's triangles in world units (x, y, s, t per vertex).
std::vector<float> ap_worldtriangles()
{
    std::vector<float> out;
    auto put = [&out](const vrec_prim &p, const view_vertex &v) {
        double in[4] = {v.x, v.y, v.z, 1.0}, w[4];
        // Each vertex goes through its own primitive's modelview.
        vrec_apply(w, p.modelview, in);
        out.insert(out.end(), {(float)w[0], (float)w[1], v.u, v.v});
    };
    // Every run of three consecutive strip vertices is one triangle, so a strip of n vertices
    // gives n - 2 triangles; their winding alternates, which has no effect on what they cover.
    for (const vrec_prim *p : vrec.of(r_trianglestrip))
        for (size_t i = 0; i + 2 < p->verts.size(); i++)
            for (size_t k = 0; k < 3; k++)
                put(*p, p->verts[i + k]);
    for (const vrec_prim *p : vrec.of(r_triangles))
        for (const view_vertex &v : p->verts)
            put(*p, v);
    return out;
}

// A smooth wave across the layer at height y.
std::vector<ap_knot> ap_wave(float y)
{
    std::vector<ap_knot> out;
    for (int i = 0; i < 4; i++) {
        const float x = -0.45f + 0.3f * (float)i, yy = y + (i % 2 ? 0.12f : -0.12f);
        out.push_back({x, yy, x - 0.1f, yy, x + 0.1f, yy});
    }
    return out;
}
// A circle of radius r about the layer's centre, from angle 0, closed.
std::vector<ap_knot> ap_circle(float r)
{
    // 0.5523 r is the usual handle length for drawing a quarter circle as one cubic Bézier.
    const float k = 0.5523f * r;
    std::vector<ap_knot> out;
    // Five knots: the fifth repeats angle 0 through i % 4, so the curve ends where it began.
    for (int i = 0; i <= 4; i++) {
        const float a = (float)(i % 4) * (float)M_PI / 2.0f, c = std::cos(a), s = std::sin(a);
        // Both handles lie on the tangent at the knot, k away on either side.
        out.push_back({r * c, r * s, r * c + k * s, r * s - k * c, r * c - k * s, r * s + k * c});
    }
    return out;
}
// Six corner knots with x from -0.45 to 0.45 in steps of 0.18, alternating 0.1 below and above y.
std::vector<ap_knot> ap_zigzag(float y)
{
    std::vector<ap_knot> out;
    for (int i = 0; i < 6; i++)
        out.push_back(corner(-0.45f + 0.18f * (float)i, y + (i % 2 ? 0.1f : -0.1f)));
    return out;
}

TEST_F(AlongPreview, BandMatchesTheGeneratedLayer)
{
    struct Case {
        const char *what;
        int shape; // 0 waves, 1 rings, 2 zigzags (layer turned and mirrored)
        int mode, axis, reverse, byreps;
        float reps, scale;
        int repeat;
        float spacing, lateral;
        int fixed;
        float angle;
        int swap;
        float w, h; // of the target layer
    } cases[] = {
        {"waves, single, one centred copy", 0, 1, 0, 0, 0, 1, 1.0f, 0, 0.0f, 0.5f, 0, 0.0f, 0, 3.0f, 0.6f},
        {"waves, double, 3 repetitions spaced", 0, 2, 0, 0, 1, 3, 1.0f, 1, 0.25f, 0.5f, 0, 0.0f, 0, 3.0f, 0.6f},
        {"rings, single, Y along, repeated", 1, 1, 1, 0, 0, 1, 1.0f, 1, 0.5f, 0.3f, 0, 0.0f, 0, 0.5f, 2.0f},
        {"rings, double, one copy", 1, 2, 0, 1, 0, 1, 1.0f, 0, 0.0f, 0.5f, 0, 0.0f, 0, 3.0f, 0.6f},
        {"zigzags, single, fixed angle", 2, 1, 0, 1, 0, 1, 0.5f, 1, 0.0f, 0.3f, 1, 45.0f, 0, 3.0f, 0.8f},
        {"zigzags, double, swapped", 2, 2, 0, 0, 1, 4, 1.0f, 1, 0.5f, 0.5f, 0, 0.0f, 1, 3.0f, 0.6f},
    };
    testfolder work{"alongiou"};
    // The comparison grid has project.ppi pixels per unit over the whole project.
    const int W = (int)(project.size[0] * (float)project.ppi), H = (int)(project.size[1] * (float)project.ppi);
    for (const Case &c : cases) {
        SetUp();
        int p;
        if (c.shape == 0) {
            p = paths({ap_wave(-0.05f), ap_wave(0.15f)}, {0, 0}, 6.0f, 3.0f, 10.0f, 5.0f);
        } else if (c.shape == 1) {
            p = paths({ap_circle(0.4f), ap_circle(0.25f)}, {1, 1}, 6.0f, 3.0f, 5.0f, 5.0f);
        } else {
            p = paths({ap_zigzag(-0.1f), ap_zigzag(0.15f)}, {0, 0}, 6.0f, 3.0f, 9.0f, 4.0f);
            project.layers[p].rotation = 20.0f;
            project.layers[p].flags |= layer_mirrorx;
        }
        // A 200 x 40 image full of 1s, so the generated layer is high wherever the band is placed.
        const int t = raster(c.w, c.h, 200, 40, 1.0f);
        target(t, c.mode);
        alongpath.axis = c.axis, alongpath.reverse = c.reverse;
        alongpath.byreps = c.byreps, alongpath.reps = c.reps, alongpath.scale = c.scale;
        alongpath.repeat = c.repeat, alongpath.spacing = c.spacing, alongpath.lateral = c.lateral;
        // Each row sets every alongpath field, so nothing is carried over from the row before.
        alongpath.fixed = c.fixed, alongpath.angle = c.angle, alongpath.swap = c.swap;
        frame();
        frame();
        ASSERT_EQ(ap_uploads.size(), 2u) << c.what;
        const std::vector<float> tris = ap_worldtriangles();
        ASSERT_FALSE(tris.empty()) << c.what;
        // The texture used is the one the band binds: the second upload when repeat is on and the
        // first when it is off.
        const ap_upload &tex = ap_uploads[c.repeat ? 1 : 0];
        const std::vector<uint8_t> mask = ap_generate(p, t, W, H);
        // Raw bytes with no header are written to files that the script reads by name.
        auto write = [&work](const char *name, const void *data, size_t bytes) {
            std::ofstream(work.at(name), std::ios::binary).write((const char *)data, (std::streamsize)bytes);
        };
        write("tris.f32", tris.data(), tris.size() * sizeof(float));
        write("tex.u8", tex.pixels.data(), tex.pixels.size());
        write("mask.u8", mask.data(), mask.size());
        const std::string out = work.at("iou.txt");
        const std::string script = std::string(KERFMILL_TESTS_DIR) + "/view/alongpreview_iou.py";
        // Passes the folder, the grid size, the project's extent, the texture size, and a flag
        // that is 1 when repeat is off; the script's report is written to iou.txt.
        const int status = testchild_run({"/usr/bin/python3", script, work.path.string(), std::to_string(W),
                                          std::to_string(H), "0", std::to_string(project.size[1]),
                                          std::to_string(project.size[0]), std::to_string(project.size[1]),
                                          std::to_string(tex.width), std::to_string(tex.height), c.repeat ? "0" : "1"},
                                         120, out);
        ASSERT_EQ(status, 0) << c.what << ": /usr/bin/python3 with python3-numpy is needed";
        std::ifstream in(out);
        std::string word;
        double iou = 0.0;
        long band = 0, layer = 0;
        in >> word >> iou >> band >> layer;
        EXPECT_EQ(word, "iou") << c.what;
        // A lower bound on the generated layer's pixel count, so an IoU cannot pass when the layer
        // is empty or nearly empty.
        EXPECT_GT(layer, 2000) << c.what << ": the generated layer covers something";
        EXPECT_GE(iou, 0.95) << c.what << " (band " << band << " px, layer " << layer << " px)";
    }
}

} // namespace
