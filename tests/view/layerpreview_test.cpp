// The selected layer's preview and its box outline on the recording
// harness: the untextured quad of a texture not yet made, red for a layer
// the composition leaves out, mirroring in place with the tilt kept, the
// tilt's height, the contrast alpha while a handle is dragged, the selected
// knots' handles; the box green inside the canvas block and red outside,
// split exactly where an edge crosses a limit, the outside faces clipped,
// and the crop outline.
#include "viewfixture.h"

#include "project/editor.h"
#include "project/layer.h"
#include "project/layertex.h"
#include "view/layerbox.h"
#include "view/layerfollow.h"
#include "view/layerpreview.h"

#include <cmath>

namespace {

class LayerPreview : public ViewProject {
public:
    int slot = -1;
    void SetUp() override
    {
        ViewProject::SetUp();
        view_layertexture = -1;
        layer_texrefreshes = 0;
        cfg_seti(cfg_boostcontrast, 0);
        cfg_seti(cfg_pathoverlap, 0);
        gizmo_layergrab = 0;
    }
    void TearDown() override
    {
        view_layertexture = -1;
        gizmo_layergrab = 0;
        ViewProject::TearDown();
    }
    // A selected layer at (4, 3, pz), 2 x 1 x sz, in the editor.
    void layer(int type, float pz = 0.0f, float sz = 0.5f)
    {
        slot = anylayer(type, 0.3f);
        project_layer &l = project.layers[slot];
        l.groups = 1;
        const float pos[3] = {4.0f, 3.0f, pz}, size[3] = {2.0f, 1.0f, sz};
        memcpy(l.pos, pos, sizeof(pos));
        memcpy(l.size, size, sizeof(size));
        project_selectedlayer = slot;
        layer_loadeditor(&l);
    }
    static std::vector<const vrec_prim *> prims(int kind)
    {
        std::vector<const vrec_prim *> out;
        for (const vrec_prim &p : vrec.primitives)
            if (p.kind == kind)
                out.push_back(&p);
        return out;
    }
    static std::array<int, 4> rgba(const view_vertex &v) { return {v.r, v.g, v.b, v.a}; }
};

TEST_F(LayerPreview, RasterWithoutTextureIsADarkTranslucentQuad)
{
    layer(layer_raster);
    view_layerpreview();
    auto fans = prims(r_trianglefan);
    ASSERT_EQ(fans.size(), 1u);
    EXPECT_EQ(fans[0]->state.textures[0], -1);
    for (const view_vertex &v : fans[0]->verts)
        EXPECT_EQ(rgba(v), (std::array<int, 4>{0, 0, 0, 51})) << "alpha 0.1 raised by 0.1";
    // A texture being remade counts as not ready too.
    vrec.reset();
    view_layertexture = 5;
    layer_texrefreshes = 1;
    view_layerpreview();
    EXPECT_EQ(prims(r_trianglefan)[0]->state.textures[0], -1);
    vrec.reset();
    layer_texrefreshes = 0;
    view_layerpreview();
    EXPECT_EQ(prims(r_trianglefan)[0]->state.textures[0], 5);
    EXPECT_EQ(rgba(prims(r_trianglefan)[0]->verts[0]), (std::array<int, 4>{255, 255, 255, 51}));
}

// The refresh job hands its texture over (and the handover asks for a
// redraw) before it stops counting as running: the redrawn frame between
// draws the quad dark. The first frame that finds the texture ready asks
// for one more redraw, once, or the buffer keeps the dark quad.
TEST_F(LayerPreview, ADarkQuadIsRedrawnOnceTheTextureIsReady)
{
    layer(layer_raster);
    view_layertexture = 5;
    layer_texrefreshes = 1;
    view_redraw = 0;
    view_rebuilt = 1;
    view_layerpreview();
    ASSERT_EQ(prims(r_trianglefan)[0]->state.textures[0], -1);
    view_rebuilt = 0;
    view_layerpreview();
    EXPECT_EQ(view_redraw, 0) << "still being made: nothing to redraw yet";
    layer_texrefreshes = 0;
    view_layerpreview();
    EXPECT_EQ(view_redraw, 1);
    vrec.reset();
    view_redraw = 0;
    view_rebuilt = 1;
    view_layerpreview();
    EXPECT_EQ(prims(r_trianglefan)[0]->state.textures[0], 5);
    view_rebuilt = 0;
    view_layerpreview();
    EXPECT_EQ(view_redraw, 0) << "drawn textured: owed nothing";
}

// The view buffer is painted over the whole window every frame: the preview
// goes into it in redrawn frames, and is not drawn at all in frames that
// only copy it. A raster's tint and axes, a paths layer's curve and the
// knots under path editing alike.
TEST_F(LayerPreview, DrawnIntoTheViewBufferInRedrawnFrames)
{
    struct Case {
        const char *what;
        int type;
        bool pathedit;
    };
    const Case cases[] = {
        {"raster", layer_raster, false},
        {"paths", layer_paths, false},
        {"paths under path editing", layer_paths, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        layer(c.type);
        if (c.pathedit) {
            path *p = project.layers[slot].data.pth;
            p_clearselection(p);
            ASSERT_EQ(path_selectcurve(p, p->ctail), 1);
        }
        project_pathslayeredit = c.pathedit ? slot : -1;
        view_rebuilt = 0;
        view_layerpreview();
        EXPECT_TRUE(vrec.primitives.empty() && vrec.paths.empty()) << "a frame that only copies the view";
        view_rebuilt = 1;
        view_layerpreview();
        project_pathslayeredit = -1;
        ASSERT_FALSE(vrec.primitives.empty() && vrec.paths.empty());
        for (const vrec_prim &p : vrec.primitives)
            EXPECT_EQ(p.state.viewbound, 1) << "primitive kind " << p.kind;
        for (const vrec_pathdraw &p : vrec.paths)
            EXPECT_EQ(p.state.viewbound, 1);
        EXPECT_EQ(vrec.paths.size(), c.type == layer_paths ? 1u : 0u);
        EXPECT_EQ(vrec.state.viewbound, 0) << "the window is bound again after it";
        TearDown();
    }
}

TEST_F(LayerPreview, LayersLeftOutOfTheCompositionAreRed)
{
    struct Case {
        const char *what;
        uint32_t flags, groups;
        float colour[4];
    };
    const Case cases[] = {
        {"visible in the group", 0, 1, {0, 1, 1, 0.9f}},
        {"hidden", layer_hidden, 1, {1, 0, 0, 0.7f}},
        {"another group", 0, 2, {1, 0, 0, 0.7f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        layer(layer_paths);
        project.layers[slot].flags = c.flags;
        project.layers[slot].groups = c.groups;
        view_layerpreview();
        ASSERT_EQ(vrec.paths.size(), 1u);
        for (int i = 0; i < 4; i++)
            EXPECT_FLOAT_EQ(vrec.paths[0].colour[i], c.colour[i]);
        // Every stroke counts into the stencil for the overlap marks.
        EXPECT_EQ(vrec.paths[0].state.caps[vcap_stencil], 1);
        EXPECT_EQ(vrec.paths[0].state.stencilpass, vgl_incr);
        TearDown();
    }
}

TEST_F(LayerPreview, MirroringReversesTextureAndTiltTogether)
{
    layer(layer_raster);
    layer_editor.tilt[0] = 20.0f;
    layer_editor.tilt[1] = 45.0f;
    view_layerpreview();
    std::vector<view_vertex> plain = prims(r_trianglefan)[0]->verts;
    // A 45-degree tilt about Y: the right edge half the width (1.0) above
    // the centre, the left edge as far below; about X the top rises
    // tan(20) x height / 2.
    float ky = 0.5f * std::tan(20.0f * (float)M_PI / 180.0f) * 1.0f;
    for (const view_vertex &v : plain)
        EXPECT_NEAR(v.z, (v.x > 0 ? 1.0f : -1.0f) + (v.y > 0 ? ky : -ky), 1e-5f);
    vrec.reset();
    layer_editor.mirrorx = layer_editor.mirrory = 1;
    view_layerpreview();
    std::vector<view_vertex> mirrored = prims(r_trianglefan)[0]->verts;
    ASSERT_EQ(mirrored.size(), plain.size());
    for (size_t i = 0; i < plain.size(); i++) {
        EXPECT_EQ(mirrored[i].x, plain[i].x);
        EXPECT_EQ(mirrored[i].y, plain[i].y);
        EXPECT_EQ(mirrored[i].z, plain[i].z) << "the slope stays where the composition puts it";
        EXPECT_EQ(mirrored[i].u, 1.0f - plain[i].u);
        EXPECT_EQ(mirrored[i].v, 1.0f - plain[i].v);
    }
}

// The composition lays the picture's first row along the layer's back edge
// (+Y) and its first column along the left edge, each reversed by its
// mirror; the texture's (0, 0) is the picture's first pixel, so the quad's
// corner must carry the texture coordinates of the picture corner the
// relief shows there.
TEST_F(LayerPreview, PictureCornersLieWhereTheReliefHasThem)
{
    struct Case {
        int mirrorx, mirrory;
        float backleft[2]; // u, v at the corner (-0.5, +0.5)
    };
    const Case cases[] = {{0, 0, {0, 0}}, {1, 0, {1, 0}}, {0, 1, {0, 1}}, {1, 1, {1, 1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mirror x " << c.mirrorx << " y " << c.mirrory);
        SetUp();
        layer(layer_raster);
        layer_editor.mirrorx = c.mirrorx;
        layer_editor.mirrory = c.mirrory;
        view_layerpreview();
        int seen = 0;
        for (const view_vertex &v : prims(r_trianglefan)[0]->verts) {
            const float u = v.x < 0 ? c.backleft[0] : 1.0f - c.backleft[0];
            const float t = v.y > 0 ? c.backleft[1] : 1.0f - c.backleft[1];
            EXPECT_EQ(v.u, u) << "at " << v.x << ", " << v.y;
            EXPECT_EQ(v.v, t) << "at " << v.x << ", " << v.y;
            seen++;
        }
        EXPECT_EQ(seen, 4);
        TearDown();
    }
}

TEST_F(LayerPreview, ContrastAlphaWhileAHandleIsDragged)
{
    struct Case {
        int boost, grabbed;
        float alpha;
    };
    const Case cases[] = {{0, 0, 0.2f}, {1, 0, 0.1f}, {0, 1, std::sqrt(0.2f)}, {1, 1, std::sqrt(0.1f)}};
    layer(layer_raster);
    for (const Case &c : cases) {
        cfg_seti(cfg_boostcontrast, c.boost);
        gizmo_layergrab = c.grabbed;
        float colour[4];
        view_previewcolour(project.layers[slot], colour);
        EXPECT_NEAR(colour[3], c.alpha, 2e-3f) << c.boost << c.grabbed;
    }
    for (float a : {0.01f, 0.2f, 0.5f, 1.0f, 4.0f})
        EXPECT_NEAR(view_fastsqrt(a), std::sqrt(a), std::sqrt(a) * 2e-3f) << a;
    EXPECT_EQ(view_fastsqrt(0.0f), 0.0f);
    EXPECT_EQ(view_fastsqrt(-1.0f), 0.0f);
}

TEST_F(LayerPreview, SelectedKnotsGetHandleLinesAndPoints)
{
    layer(layer_paths);
    path *p = project.layers[slot].data.pth;
    // The first open curve: knots tail -> head; select its middle knot.
    int c = p->ctail;
    int k = p->knots[p->curves[c].tail].next;
    p_clearselection(p);
    ASSERT_GE(p_selectknot(p, c, k), 0);
    view_layerpreview();
    auto lines = prims(r_lines);
    const knot &n = p->knots[k];
    bool tohandle2 = false, tohandle1 = false;
    for (const vrec_prim *l : lines)
        for (size_t i = 0; i + 1 < l->verts.size(); i += 2) {
            const view_vertex &a = l->verts[i], &b = l->verts[i + 1];
            if (a.x == n.pos[0] && a.y == n.pos[1] && b.x == n.h2[0] && b.y == n.h2[1])
                tohandle2 = true;
            if (a.x == n.pos[0] && a.y == n.pos[1] && b.x == n.h1[0] && b.y == n.h1[1])
                tohandle1 = true;
        }
    EXPECT_TRUE(tohandle1);
    EXPECT_TRUE(tohandle2);
    auto points = prims(r_points);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0]->verts.size(), 3u);
    EXPECT_FLOAT_EQ(points[0]->state.pointsize, 1.0f + view_thickness(cfg_pathsthickness));
    ASSERT_EQ(vrec.paths.size(), 1u);
}

// The knots of a selected curve are seen before one is picked: white
// squares where each knot lies, around the selected knot's green point.
TEST_F(LayerPreview, SelectedCurvesShowTheirKnots)
{
    layer(layer_paths);
    path *p = project.layers[slot].data.pth;
    int c = p->ctail;
    p_clearselection(p);
    ASSERT_EQ(path_selectcurve(p, c), 1);
    std::vector<int> knots;
    for (int k = p->curves[c].tail, n = 0; k != -1 && n < p->ksz; k = p->knots[k].next, n++)
        if (!(p->curves[c].closed && k == p->curves[c].head))
            knots.push_back(k);
    ASSERT_GE(knots.size(), 2u);
    ASSERT_GE(p_selectknot(p, c, knots[1]), 0);
    view_layerpreview();
    auto points = prims(r_points);
    ASSERT_EQ(points.size(), 2u);
    const vrec_prim &ring = *points[0];
    ASSERT_EQ(ring.verts.size(), knots.size());
    for (int k : knots) {
        const knot &n = p->knots[k];
        EXPECT_EQ(std::count_if(ring.verts.begin(), ring.verts.end(),
                                [&](const view_vertex &v) {
                                    return v.x == n.pos[0] && v.y == n.pos[1] && v.r == 255 && v.g == 255 &&
                                           v.b == 255;
                                }),
                  1)
            << "knot " << k;
    }
    EXPECT_EQ(points[1]->verts.size(), 3u);
    EXPECT_GT(ring.state.pointsize, points[1]->state.pointsize) << "the green point shows inside the white one";
    EXPECT_EQ(points[1]->verts[0].r, 0);
    EXPECT_EQ(points[1]->verts[0].g, 255);

    // No curve selected, no knot shown.
    p_clearselection(p);
    vrec.reset();
    view_layerpreview();
    EXPECT_TRUE(prims(r_points).empty());
}

// ------------------------------------------------------------ the box

// The box's line pieces: green (0, 255, 0, 128) or red (255, 0, 0, 128).
static bool green(const view_vertex &v) { return v.r == 0 && v.g == 255 && v.b == 0; }
static bool red(const view_vertex &v) { return v.r == 255 && v.g == 0 && v.b == 0 && v.a == 128; }

TEST_F(LayerPreview, BoxColoursWhereItLeavesTheCanvas)
{
    struct Case {
        const char *what;
        float pz, sz, tilty;
        int redpieces; // line pieces drawn red
        int basefan, topfan; // points of the outside faces
    };
    const Case cases[] = {
        {"inside the block", 0.2f, 0.5f, 0.0f, 0, 0, 0},
        {"raised above the top", 1.2f, 0.5f, 0.0f, 8, 0, 4},
        {"tilted across the bottom", 0.0f, 0.5f, 10.0f, 5, 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        layer(layer_raster, c.pz, c.sz);
        layer_editor.tilt[1] = c.tilty;
        view_layerbox();
        auto lines = prims(r_lines);
        ASSERT_EQ(lines.size(), 1u);
        int reds = 0;
        for (size_t i = 0; i < lines[0]->verts.size(); i += 2) {
            const view_vertex &a = lines[0]->verts[i];
            EXPECT_TRUE(green(a) || red(a));
            reds += red(a);
        }
        EXPECT_EQ(reds, c.redpieces);
        auto fans = prims(r_trianglefan);
        int base = 0, top = 0;
        for (const vrec_prim *f : fans)
            (f->verts[0].z < 0.25f ? base : top) = (int)f->verts.size();
        EXPECT_EQ(base, c.basefan);
        EXPECT_EQ(top, c.topfan);
        EXPECT_EQ(lines[0]->state.caps[vcap_cullface], 0);
        EXPECT_EQ(lines[0]->state.viewbound, 1);
        TearDown();
    }
}

TEST_F(LayerPreview, TiltedBaseChangesColourAtTheCrossing)
{
    // The base edge from (-0.5, -0.5) to (0.5, -0.5), tilted by 10 degrees
    // about Y, runs from -0.176 to +0.176: it crosses the canvas bottom
    // (low = -0.0001) just right of its middle.
    layer_editorrecord e = {};
    e.size[0] = 2.0f;
    e.size[1] = 1.0f;
    e.size[2] = 0.5f;
    e.tilt[1] = 10.0f;
    float base[4][3], top[4][3];
    view_boxcorners(e, 1, base, top);
    std::vector<view_vertex> pieces;
    float low = -0.0001f, high = 1.5001f;
    view_boxedge(pieces, base[0], base[1], low, high);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_TRUE(red(pieces[0]));
    EXPECT_TRUE(green(pieces[2]));
    EXPECT_NEAR(pieces[1].z, low, 1e-7f);
    EXPECT_NEAR(pieces[2].z, low, 1e-7f);
    float slope = 2.0f * std::tan(10.0f * (float)M_PI / 180.0f);
    EXPECT_NEAR(pieces[1].x, low / slope, 1e-6f);
    // The outside part of the base: corners 0 and 3 and the two crossings.
    float face[8][3];
    int n = view_boxface(base, low, 1, face);
    ASSERT_EQ(n, 4);
    for (int i = 0; i < n; i++)
        EXPECT_LE(face[i][2], low + 1e-6f);
    EXPECT_EQ(view_boxface(top, high, 0, face), 0);
}

TEST_F(LayerPreview, CropOutlineMarksTheCutCorners)
{
    struct Case {
        const char *what;
        float crop[4];
        std::vector<int> orange; // loop vertices in orange
    };
    const Case cases[] = {
        {"uncropped", {0, 0, 1, 1}, {}},
        {"cropped on the left", {0.2f, 0, 1, 1}, {0, 6}},
        {"cropped at the top right", {0, 0, 0.9f, 0.8f}, {2, 4, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        layer(layer_raster, 0.2f);
        memcpy(layer_editor.crop, c.crop, sizeof(c.crop));
        view_layerbox();
        auto loops = prims(r_lineloop);
        if (c.orange.empty()) {
            EXPECT_TRUE(loops.empty());
        } else {
            ASSERT_EQ(loops.size(), 1u);
            ASSERT_EQ(loops[0]->verts.size(), 8u);
            std::vector<int> got;
            for (int i = 0; i < 8; i++) {
                const view_vertex &v = loops[0]->verts[i];
                if (v.r == 255 && v.g == 128 && v.a == 179)
                    got.push_back(i);
                else
                    EXPECT_EQ(v.a, 0) << i;
            }
            EXPECT_EQ(got, c.orange);
        }
        TearDown();
    }
}

} // namespace
