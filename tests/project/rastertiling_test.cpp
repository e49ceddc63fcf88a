// Column/row and circular tiling take the panels' records as listed, and the
// tiles of a column/row preview lie where the applied layer's tiles lie: the
// depth map drawn with the preview against the depth map of the applied
// layer, on a real worker pool.
#include "project/brush.h"
#include "project/layer.h"
#include "project/layerdepth.h"
#include "project/rasteredit.h"
#include "undofixture.h"
#include "workerpool.h"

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

// The preview is made from the layer at the canvas's resolution, the Apply
// from a doubled copy scaled back, so heights at a tile's rim differ by the
// resampling; where the tiles lie must not (to a depth pixel).
TEST_F(RasterTiling, GridPreviewLandsWhereTheAppliedTilesLand)
{
    const float records[][4] = {{3.5f, 0.8f, 2.5f, 0.6f}, {2.5f, 0.5f, 4.5f, 0.9f}, {1.5f, 1.0f, 1.5f, 1.0f}};
    for (const float *rec : records) {
        SCOPED_TRACE(std::to_string(rec[0]) + " x " + std::to_string(rec[2]));
        SetUp();
        const int s = layer();
        project_rastertool = 6;
        raster_settoolparams(4, rec);
        project.layers[s].stale = 1;
        image *preview = layer_gendepth(s, rt_w, rt_h);
        ASSERT_NE(preview, nullptr);
        layer_processraster();
        project_rastertool = -1;
        project.layers[s].stale = 1;
        image *applied = layer_gendepth(s, rt_w, rt_h);
        ASSERT_NE(applied, nullptr);
        const float *a = (const float *)preview->pixels, *b = (const float *)applied->pixels;
        auto fillednear = [](const float *m, int x, int y) {
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int xx = std::clamp(x + dx, 0, rt_w - 1), yy = std::clamp(y + dy, 0, rt_h - 1);
                    if (m[yy * rt_w + xx] > 0.01f)
                        return true;
                }
            return false;
        };
        int filled = 0, apart = 0;
        for (int y = 0; y < rt_h; y++)
            for (int x = 0; x < rt_w; x++) {
                const bool fa = a[y * rt_w + x] > 0.01f, fb = b[y * rt_w + x] > 0.01f;
                filled += fa;
                apart += (fa && !fillednear(b, x, y)) || (fb && !fillednear(a, x, y));
            }
        EXPECT_GT(filled, 100);
        EXPECT_EQ(apart, 0);
        img_free(preview);
        img_free(applied);
    }
}

} // namespace
