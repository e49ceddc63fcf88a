// The area-selection actions on the project: New Layer From Selection puts
// the selected pixels, weighted by the mask, into a new layer over the same
// spot of the canvas (also for a layer moved off the canvas's frame), and
// with every slot taken it refuses without keeping its crop.
#include "project/brush.h"
#include "project/canvas.h"
#include "project/layer.h"
#include "project/rasterselect.h"
#include "project/transform.h"
#include "undofixture.h"

#include <cmath>

namespace {

class RasterSelect : public UndoProject {
public:
    void SetUp() override
    {
        UndoProject::SetUp();
        project.scale = 1.0f;
        project.ppi = 10;
        project.size[0] = project.size[1] = 10.0f;
        project.size[2] = 1.0f;
    }
    // A 100 x 100 raster-layer of size w x h units centred at (cx, cy),
    // pixel (x, y) holding x + 1000 y, selected.
    static int layer(float cx, float cy, float w, float h)
    {
        int s = project_layeralloc(layer_raster);
        image *img = img_allocfloat("src", 100, 100);
        float *p = (float *)img->pixels;
        for (int y = 0; y < 100; y++)
            for (int x = 0; x < 100; x++)
                p[y * 100 + x] = (float)x + 1000.0f * (float)y;
        project_layer &l = project.layers[s];
        l.data.img = img;
        l.pos[0] = cx;
        l.pos[1] = cy;
        l.size[0] = w;
        l.size[1] = h;
        l.size[2] = 1.0f;
        project_selectedlayer = s;
        return s;
    }
    // A canvas-sized mask (100 x 100 pixels here) with one square of
    // weight v; row 0 is the canvas's top.
    static void mask(int x0, int y0, int side, float v)
    {
        img_free(selectionmap);
        selectionmap = img_allocfloat("sel", 100, 100);
        float *p = (float *)selectionmap->pixels;
        for (int y = y0; y < y0 + side; y++)
            for (int x = x0; x < x0 + side; x++)
                p[y * 100 + x] = v;
    }
};

TEST_F(RasterSelect, NewLayerIsTheSelectedSquareAtItsPlace)
{
    struct Case {
        const char *what;
        float cx, cy, w, h; // the source layer
        int maskx, masky;   // the selected 10 x 10 canvas pixels
        int px, py, side;   // the layer pixels expected in the crop
    };
    const Case cases[] = {
        {"layer over the canvas", 5.0f, 5.0f, 10.0f, 10.0f, 30, 50, 30, 50, 10},
        {"layer moved by a unit right and down", 6.0f, 4.0f, 10.0f, 10.0f, 60, 20, 50, 10, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const int src = layer(c.cx, c.cy, c.w, c.h);
        mask(c.maskx, c.masky, 10, 0.5f);
        const int slot = selection_newlayer();
        ASSERT_GE(slot, 0);
        const int from = slot == src ? src - 1 : src;
        EXPECT_EQ(project.layers[from].data.img->width, 100) << "the source keeps its raster";
        const project_layer &l = project.layers[slot];
        EXPECT_EQ(l.type, layer_raster);
        EXPECT_NEAR(l.size[0], 1.0f, 1e-4) << "one tenth of the canvas";
        EXPECT_NEAR(l.size[1], 1.0f, 1e-4);
        EXPECT_NEAR(l.pos[0], 0.1f * ((float)c.maskx + 5.0f), 1e-4);
        EXPECT_NEAR(l.pos[1], 10.0f - 0.1f * ((float)c.masky + 5.0f), 1e-4) << "canvas y runs up";
        ASSERT_NE(l.data.img, nullptr);
        ASSERT_EQ(l.data.img->width, c.side);
        ASSERT_EQ(l.data.img->height, c.side);
        const float *p = (const float *)l.data.img->pixels;
        EXPECT_FLOAT_EQ(p[0], 0.5f * ((float)c.px + 1000.0f * (float)c.py)) << "weighted by the mask";
        EXPECT_FLOAT_EQ(p[c.side * c.side - 1],
                        0.5f * ((float)(c.px + c.side - 1) + 1000.0f * (float)(c.py + c.side - 1)));
        EXPECT_EQ(event_ring[(event_position - 1) % event_slots].type, event_layeraddremove);
    }
}

TEST_F(RasterSelect, FullTableRefusesAndKeepsNoCrop)
{
    const int src = layer(5.0f, 5.0f, 10.0f, 10.0f);
    while (project_layeralloc(layer_paths) >= 0) {
    }
    project_selectedlayer = src;
    mask(30, 50, 10, 1.0f);
    const int images = img_count, layers = numlayers, events = (int)(event_end - event_oldest);
    testlog_capture errors;
    EXPECT_EQ(selection_newlayer(), -1);
    EXPECT_EQ(img_count, images) << "the crop is freed";
    EXPECT_EQ(numlayers, layers);
    EXPECT_EQ((int)(event_end - event_oldest), events) << "nothing queued";
    EXPECT_TRUE(errors.contains("canvas layers overflow")) << errors.text();
}

TEST_F(RasterSelect, NothingSelectedOnTheLayerMakesNoLayer)
{
    layer(2.5f, 5.0f, 5.0f, 10.0f);
    mask(70, 20, 10, 1.0f); // on the canvas's right half, off the layer
    const int images = img_count;
    EXPECT_EQ(selection_newlayer(), -1);
    EXPECT_EQ(img_count, images);
    project_selectedlayer = -1;
    testlog_capture errors;
    EXPECT_EQ(selection_newlayer(), -1);
    EXPECT_TRUE(errors.contains("Selected layer is null!"));
}

} // namespace
