// Column/row and circular tiling take the panels' records as listed, and a
// tiling's preview is what its Apply makes: the depth map drawn with the
// preview against the depth map of the applied layer, on a real worker pool.
#include "project/brush.h"
#include "project/layer.h"
#include "project/layerdepth.h"
#include "project/rasteredit.h"
#include "undofixture.h"
#include "workerpool.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int rt_w = 160, rt_h = 80; // depth maps over the 16 x 8 canvas

class RasterTiling : public UndoProject {
public:
    static void SetUpTestSuite() { workerpool_start(2); }
    static void TearDownTestSuite() { workerpool_stop(); }
    void SetUp() override
    {
        UndoProject::SetUp();
        project.scale = 1.0f;
        project.ppi = 10;
        project.size[0] = 16.0f;
        project.size[1] = 8.0f;
        project.size[2] = 1.0f;
        project.pixelwidth = rt_w;
        project.pixelheight = rt_h;
        layer_gentex.store(0);
        brush_busy.store(0);
    }
    void TearDown() override
    {
        project_rastertool = -1;
        UndoProject::TearDown();
    }
    // A 40 x 20 raster of 4 x 2 units in the canvas's middle, in 2 x 2
    // blocks so that any halving reads the same heights.
    static int layer()
    {
        int s = project_layeralloc(layer_raster);
        image *img = img_allocfloat("tile", 40, 20);
        float *p = (float *)img->pixels;
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 40; x++)
                p[y * 40 + x] = 0.3f + 0.02f * (float)x + 0.01f * (float)y;
        project_layer &l = project.layers[s];
        l.data.img = img;
        const float pos[3] = {8.0f, 4.0f, 0.0f}, size[3] = {4.0f, 2.0f, 1.0f};
        memcpy(l.pos, pos, sizeof(pos));
        memcpy(l.size, size, sizeof(size));
        l.crop[0] = l.crop[1] = 0.0f;
        l.crop[2] = l.crop[3] = 1.0f;
        project_selectedlayer = s;
        return s;
    }
};

TEST_F(RasterTiling, RecordsReachThePipelineAsTheyAreListed)
{
    project_rastertool = 6;
    const float grid[4] = {3.5f, 0.8f, 2.5f, 0.6f};
    raster_settoolparams(4, grid);
    EXPECT_FLOAT_EQ(rasteredit_tilecount, 3.5f);
    EXPECT_FLOAT_EQ(rasteredit_tilefill[0], 0.8f);
    EXPECT_FLOAT_EQ(rasteredit_tilerows, 2.5f);
    EXPECT_FLOAT_EQ(rasteredit_tilefill[1], 0.6f);
    project_rastertool = 7;
    const float ring[4] = {5.5f, 1.25f, 0.5f, 0.25f};
    raster_settoolparams(4, ring);
    EXPECT_FLOAT_EQ(rasteredit_tilecount, 5.5f);
    EXPECT_FLOAT_EQ(rasteredit_tileradius, 1.25f);
    EXPECT_FLOAT_EQ(rasteredit_ringscale, 0.5f);
    EXPECT_FLOAT_EQ(rasteredit_ringphase, 0.25f);
    EXPECT_FLOAT_EQ(rasteredit_tilefill[0], 0.8f) << "the ring leaves the grid's fills alone";
    project_rastertool = 8;
    const float quant[2] = {3.0f, 1.0f};
    raster_settoolparams(2, quant);
    EXPECT_FLOAT_EQ(rasteredit_quantlevels, 3.0f);
    EXPECT_EQ(rasteredit_quanthq, 1);
}

// What a tiling previews is what its Apply makes: the depth map drawn with
// the preview equals, pixel for pixel, the depth map of the applied layer,
// for grids and rings of every setting the panels offer, on layers that are
// cropped, mirrored or tilted (a mirrored crop shows the image's other
// side, which is the part that must be tiled).
TEST_F(RasterTiling, PreviewIsWhatApplyMakes)
{
    struct Case {
        const char *what;
        int tool;
        float record[4]; // as the panel sends them
        bool cropped;    // to part, below
        uint32_t mirror; // layer_mirrorx, layer_mirrory
        float tilt[2];
    };
    const float part[4] = {0.1f, 0.2f, 0.6f, 0.9f}; // x0, y0, x1, y1 of the footprint, y from the bottom
    const Case cases[] = {
        {"grid 3 x 2, gaps", 6, {3.5f, 0.8f, 2.5f, 0.6f}, false, 0, {0, 0}},
        {"grid 2 x 4, gaps", 6, {2.5f, 0.5f, 4.5f, 0.9f}, false, 0, {0, 0}},
        {"grid 1 x 1", 6, {1.5f, 1.0f, 1.5f, 1.0f}, false, 0, {0, 0}},
        {"grid 16 x 16, fine gaps", 6, {16.0f, 0.9f, 16.0f, 0.95f}, false, 0, {0, 0}},
        {"grid of a crop", 6, {3.0f, 0.7f, 2.0f, 1.0f}, true, 0, {0, 0}},
        {"grid of a crop mirrored in x", 6, {3.0f, 0.7f, 2.0f, 1.0f}, true, layer_mirrorx, {0, 0}},
        {"grid of a crop mirrored in y", 6, {2.0f, 1.0f, 3.0f, 0.7f}, true, layer_mirrory, {0, 0}},
        {"grid tilted", 6, {2.0f, 0.8f, 2.0f, 0.8f}, false, 0, {3.0f, -2.0f}},
        {"ring", 7, {5.0f, 1.25f, 0.5f, 0.25f}, false, 0, {0, 0}},
        {"ring mirrored by its radius", 7, {3.0f, -1.0f, 1.0f, 0.0f}, false, 0, {0, 0}},
        {"ring of a crop mirrored in x and y", 7, {4.0f, 1.5f, 0.8f, 0.5f}, true,
         layer_mirrorx | layer_mirrory, {0, 0}},
        {"ring tilted", 7, {6.0f, 2.0f, 0.9f, 0.0f}, false, 0, {2.0f, 4.0f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const int s = layer();
        project_layer &l = project.layers[s];
        if (c.cropped)
            memcpy(l.crop, part, sizeof(l.crop));
        l.flags |= c.mirror;
        l.tilt[0] = c.tilt[0];
        l.tilt[1] = c.tilt[1];
        const image *before = l.data.img;
        project_rastertool = c.tool;
        raster_settoolparams(4, c.record);
        l.stale = 1;
        image *preview = layer_gendepth(s, rt_w, rt_h, canvas_editnow());
        ASSERT_NE(preview, nullptr);
        layer_processraster();
        ASSERT_NE(l.data.img, before) << "Apply made no tiling";
        project_rastertool = -1;
        l.stale = 1;
        image *applied = layer_gendepth(s, rt_w, rt_h, canvas_editnow());
        ASSERT_NE(applied, nullptr);
        const float *a = (const float *)preview->pixels, *b = (const float *)applied->pixels;
        int filled = 0, apart = 0;
        float worst = 0.0f;
        for (int i = 0; i < rt_w * rt_h; i++) {
            filled += b[i] > 0.01f;
            apart += a[i] != b[i];
            worst = std::max(worst, std::fabs(a[i] - b[i]));
        }
        EXPECT_GT(filled, 100);
        EXPECT_EQ(apart, 0) << "largest difference " << worst;
        img_free(preview);
        img_free(applied);
    }
}

} // namespace
